/*
 * Qt Test cases for TFrmUrl, a three-tab window that adds, modifies and deletes rows in the
 * catalogue tables sheng, diqu and diantai, where each level names a row of the level above.
 * init() makes a fresh program folder for every test, start() fills a catalogue from sampleRows,
 * connects a CatalogueStore and opens the window over it, and cleanup() destroys window, store and
 * folder in that order. The level() and controls() tables map a tab index to its table facts and
 * its widgets, so one data-driven test body runs the same steps on every tab. Message boxes are
 * answered through MessageBox's scripted answers, and its history is what the tests count and
 * compare.
 */
#include "archiva/programfolder.h"

#include "archiva/cataloguestore.h"
#include "archiva/maintenance/frmurl.h"
#include "common/ui/dbgrid.h"
#include "common/ui/dblookupcombobox.h"
#include "common/ui/messagebox.h"
#include "common/ui/skin.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using archiva::TFrmUrl;
using ui::MessageBox;

namespace {

// Three rows a level; 编号 1..3 in this order.
const char* const sampleRows = R"sql(
INSERT INTO sheng (sheng) VALUES ('设计规范'), ('施工技术'), ('质量验收');
INSERT INTO diqu (diqu, sheng) VALUES
    ('混凝土结构', '设计规范'), ('钢结构', '设计规范'), ('模板工程', '施工技术');
INSERT INTO diantai (dt_ming, dt_wangzhi, diqu) VALUES
    ('梁板裂缝控制', '资料\梁板裂缝控制.doc', '混凝土结构'),
    ('钢结构节点', '资料\钢结构节点.doc', '钢结构'),
    ('模板支撑', '资料\模板支撑.doc', '模板工程');
)sql";

// What the tests need to know of a tab: the description's table of
// differences, and the tab's controls.
struct Level
{
    // Catalogue table this tab edits; stored() and count() build their queries from it.
    QString table;
    // Column the tab's name edit writes to, read back by stored() after Add or Modify.
    QString nameColumn;
    // Tabs 1 and 2 store the value picked in their lookup list here; tab 0 has no list.
    QString parentColumn;  // empty: none
    QString addressColumn; // empty: none
    // Listed in 编号 order, so names[k] is the row whose key is k + 1; most tests click names[1],
    // the row with key 2.
    QStringList names;     // of the rows 编号 1..3
    // Compared whole with QCOMPARE, so the two trailing spaces are part of the expected box text.
    QString duplicateMessage;
    // The level below and its column naming this level; empty: none.
    QString childTable;
    // Used with childTable to count the lower-level rows that still name a row after it is renamed
    // or deleted.
    QString childColumn;
    // A parent that the fixture's rows do not use, to pick in the tab's list.
    QString otherParent;
};

// Returns a fixed entry from a static array; tab must be 0, 1 or 2, as no bounds are checked.
const Level& level(int tab)
{
    // For tabs 1 and 2, otherParent differs from the parent of the row with key 2 (设计规范 and 钢结构),
    // so modify() can see the parent change in the file.
    static const Level levels[3] = {
        {QStringLiteral("sheng"),
         QStringLiteral("sheng"),
         {},
         {},
         {QStringLiteral("设计规范"), QStringLiteral("施工技术"), QStringLiteral("质量验收")},
         QStringLiteral("已有相同菜单!!  "),
         QStringLiteral("diqu"),
         QStringLiteral("sheng"),
         {}},
        {QStringLiteral("diqu"),
         QStringLiteral("diqu"),
         QStringLiteral("sheng"),
         {},
         {QStringLiteral("混凝土结构"), QStringLiteral("钢结构"), QStringLiteral("模板工程")},
         QStringLiteral("已有相同内容!!  "),
         QStringLiteral("diantai"),
         QStringLiteral("diqu"),
         QStringLiteral("质量验收")},
        {QStringLiteral("diantai"),
         QStringLiteral("dt_ming"),
         QStringLiteral("diqu"),
         QStringLiteral("dt_wangzhi"),
         {QStringLiteral("梁板裂缝控制"), QStringLiteral("钢结构节点"), QStringLiteral("模板支撑")},
         QStringLiteral("已有相同内容!!  "),
         {},
         {},
         QStringLiteral("模板工程")},
    };
    return levels[tab];
}

// The widgets of one tab, gathered so a test can drive any tab alike; parent and address are null
// on tabs that lack them.
struct Controls
{
    QLineEdit* name;
    ui::DBLookupComboBox* parent;
    QLineEdit* address;
    QPushButton* add;
    QPushButton* modify;
    QPushButton* remove;
    ui::DBGrid* grid;
    // The dataset behind the tab's grid; tests read its currentRow() and state() to see where the
    // window left it.
    data::TableDataset* dataset;
    // Pointer to the tab's row-click slot, so rowClickOnAnEmptyTable can call it when the grid has
    // no cell to click.
    void (TFrmUrl::*rowClick)();
};

// The widget numbering does not follow the tab order: tab 0 uses Edit2, Button4 to Button6 and
// DBGrid2, tab 1 uses Edit1, Button1 to Button3 and DBGrid1. Any tab other than 0 or 1 gets the
// third tab's widgets.
Controls controls(TFrmUrl& w, int tab)
{
    switch (tab) {
    case 0:
        return {w.Edit2,   nullptr,       nullptr,
                w.Button4, w.Button5,     w.Button6,
                w.DBGrid2, w.DataSource1, &TFrmUrl::DBGrid2CellClick};
    case 1:
        return {w.Edit1,   w.DBLookupComboBox1, nullptr,
                w.Button1, w.Button2,           w.Button3,
                w.DBGrid1, w.DataSource2,       &TFrmUrl::DBGrid1CellClick};
    default:
        return {w.Edit3,   w.DBLookupComboBox3, w.Edit4,
                w.Button7, w.Button8,           w.Button9,
                w.DBGrid3, w.DataSource3,       &TFrmUrl::DBGrid3CellClick};
    }
}

// Every data-driven test declares this column first, so each data row must stream the tab index
// before its other values.
void addTabColumn()
{
    QTest::addColumn<int>("tab");
}

// Serves both as data row names, which QTest takes as const char*, and as the expected tab
// captions, which windowAsDescribed reads with fromUtf8.
const char* tabName(int tab)
{
    static const char* const names[3] = {"主菜单", "二级菜单", "三级目录"};
    return names[tab];
}

// Makes an SQL string literal for the count() filters: each quote is doubled and the whole is
// wrapped, so O'Brien becomes 'O''Brien'. The argument is copied first because QString::replace
// changes the string in place.
QString quoted(const QString& value)
{
    return QLatin1Char('\'') + QString(value).replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

} // namespace

class TestFrmUrl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowAsDescribed();
    void openingShowsEveryRowAndClosingClosesTheTables();
    void showMaintenanceWindowIsModalOverItsOwner();
    void closingStoresAPendingChange_data();
    void closingStoresAPendingChange();

    void add_data();
    void add();
    void duplicateAdd_data();
    void duplicateAdd();
    void modify_data();
    void modify();
    void modifyChangesTheClickedRow_data();
    void modifyChangesTheClickedRow();
    void remove_data();
    void remove();
    void deleteBeforeAnyClick_data();
    void deleteBeforeAnyClick();
    void rowClickOnAnEmptyTable_data();
    void rowClickOnAnEmptyTable();
    void tooLongTextIsRefused_data();
    void tooLongTextIsRefused();

    void listsAndGridsShareTheCurrentRow();
    void firstLevelFilterNarrowsBothTabsUntilClosed();
    void filterHidesNoRowFromTheSecondTab();
    void firstLevelPickGoesToTheFirstRow();
    void tableWithoutRowKeyStoresNothing();
    void namesWithQuotes();

private:
    // rowClickOnAnEmptyTable passes no rows; every other caller takes the sample rows by default.
    void start(const QString& rows = QString::fromUtf8(sampleRows));
    void reopen();
    void clickRow(int tab, int row);
    void pick(ui::DBLookupComboBox* list, const QString& value);
    // Reads the file through fixture::scalar rather than the window's datasets, so the assertions
    // see what really reached the catalogue; the tests expect "<no row>" once the key is gone.
    QString stored(int tab, const QString& column, qint64 key) const;
    // The count comes back as text, which is why the tests compare it with strings such as "3".
    QString count(const QString& table, const QString& where = {}) const;

    // Destroyed last in cleanup(): the catalogue file lives in this folder.
    std::unique_ptr<archivatest::ProgramFolder> m_folder;
    std::unique_ptr<archiva::CatalogueStore> m_store;
    // Constructed over *m_store, so it must go before the store does.
    std::unique_ptr<TFrmUrl> m_window;
};

// Runs once for the whole case, so the auto answer and the skin hold for every test.
void TestFrmUrl::initTestCase()
{
    // A box nobody prepared an answer for is not left open on the screen.
    MessageBox::setAutoAnswer(true);
    // The program's look, as the main window puts it over every window.
    ui::applySkin();
}

void TestFrmUrl::init()
{
    // Each test starts with an empty history, so the box counts it checks are its own alone.
    MessageBox::clearHistory();
    m_folder = std::make_unique<archivatest::ProgramFolder>();
}

void TestFrmUrl::cleanup()
{
    // Closing and destroying the window first lets it close the store's tables while the store and
    // the file still exist.
    m_window.reset();
    m_store.reset();
    m_folder.reset();
}

void TestFrmUrl::start(const QString& rows)
{
    // The filters set next use values that do not match the rows the window should show, so
    // openingShowsEveryRowAndClosingClosesTheTables can tell that opening switches them off.
    m_folder->makeCatalogue(rows);
    m_store = std::make_unique<archiva::CatalogueStore>();
    m_store->connectToCatalogue();
    // As the main window's start-up leaves them: closed, filters set.
    m_store->ADOdiqu->setFilter(QStringLiteral("sheng"), QStringLiteral("质量验收"));
    m_store->ADOdiqu->setFiltered(true);
    m_store->ADOpindao->setFilter(QStringLiteral("diqu"), QStringLiteral("模板工程"));
    m_store->ADOpindao->setFiltered(true);
    reopen();
}

void TestFrmUrl::reopen()
{
    // The old window is closed before the new one is built, so its closing work on the shared
    // tables happens first; the assignment then destroys it.
    if (m_window)
        m_window->close();
    m_window = std::make_unique<TFrmUrl>(*m_store);
    m_window->show();
}

void TestFrmUrl::clickRow(int tab, int row)
{
    // The tab is made current first so its grid is laid out and visualRect gives a real cell
    // rectangle.
    m_window->PageControl1->setCurrentIndex(tab);
    ui::DBGrid* grid = controls(*m_window, tab).grid;
    const QRect cell = grid->visualRect(grid->model()->index(row, 0));
    // A failure here returns only from clickRow; the calling test goes on and fails on its own
    // later checks.
    QVERIFY(cell.isValid());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

void TestFrmUrl::pick(ui::DBLookupComboBox* list, const QString& value)
{
    // Exact match, so a name that is only a prefix of another item is not picked by mistake.
    const int index = list->findText(value, Qt::MatchExactly);
    QVERIFY2(index >= 0, qPrintable(value));
    // Emitting activated runs the window's handler as a user's pick would; setCurrentIndex alone
    // would not emit it.
    emit list->activated(index);
}

QString TestFrmUrl::stored(int tab, const QString& column, qint64 key) const
{
    // For example stored(2, "dt_ming", 4) runs "select dt_ming from diantai where 编号 = 4".
    return fixture::scalar(
        m_folder->catalogue(),
        QStringLiteral("select %1 from %2 where 编号 = %3").arg(column, level(tab).table).arg(key));
}

QString TestFrmUrl::count(const QString& table, const QString& where) const
{
    // For example count("diqu", "sheng = '设计规范'") counts the diqu rows under that first-level
    // name, giving "2" with the sample rows.
    return fixture::scalar(m_folder->catalogue(),
                           QStringLiteral("select count(*) from ") + table +
                               (where.isEmpty() ? QString() : QStringLiteral(" where ") + where));
}

// --- the window

void TestFrmUrl::windowAsDescribed()
{
    start();
    TFrmUrl& w = *m_window;
    QCOMPARE(w.windowTitle(), QStringLiteral("维护文档资料"));
    QCOMPARE(w.size(), QSize(632, 453));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(w.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(w.font().family(), QStringLiteral("宋体"));
    QCOMPARE(w.font().pixelSize(), 14);
    // Everything on the tabs has the tab control's font, under the skin too.
    for (QWidget* onTab :
         {static_cast<QWidget*>(w.PageControl1), static_cast<QWidget*>(w.Label2),
          static_cast<QWidget*>(w.Edit4), static_cast<QWidget*>(w.Button7),
          static_cast<QWidget*>(w.DBLookupComboBox3),
          static_cast<QWidget*>(w.DBLookupComboBox3->view()), static_cast<QWidget*>(w.DBGrid1),
          static_cast<QWidget*>(w.DBGrid3->horizontalHeader())}) {
        // The list covers a popup view and a grid header as well, since those widgets can take
        // their font apart from the tab they sit on; each must have 16 px where the window itself
        // has 14.
        QVERIFY2(onTab->font().family() == QStringLiteral("宋体"),
                 onTab->metaObject()->className());
        QCOMPARE(onTab->font().pixelSize(), 16);
    }
    // The tab control fills the whole client area of the window.
    QCOMPARE(w.PageControl1->geometry(), w.rect());
    QCOMPARE(w.PageControl1->currentIndex(), 0);
    QCOMPARE(w.PageControl1->count(), 3);
    for (int tab = 0; tab < 3; ++tab)
        QCOMPARE(w.PageControl1->tabText(tab), QString::fromUtf8(tabName(tab)));
    QCOMPARE(w.Panel2->height(), 41);
    QCOMPARE(w.Panel1->height(), 73);
    QCOMPARE(w.Panel3->height(), 137);

    // Before any row is clicked, Modify is off on every tab while Add and Remove are on.
    for (int tab = 0; tab < 3; ++tab) {
        const Controls c = controls(w, tab);
        QCOMPARE(c.add->text(), QStringLiteral("添  加"));
        QCOMPARE(c.modify->text(), QStringLiteral("修  改"));
        QCOMPARE(c.remove->text(), QStringLiteral("删  除"));
        QVERIFY(c.add->isEnabled());
        QVERIFY(!c.modify->isEnabled());
        QVERIFY(c.remove->isEnabled());
        QCOMPARE(c.grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(c.grid->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(c.grid->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(c.grid->verticalHeader()->isHidden());
    }

    // Describes each grid column as "header/width", for example "主菜单/143", so one comparison
    // checks both captions and widths.
    const auto columns = [](ui::DBGrid* grid) {
        QStringList out;
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            out << grid->model()->headerData(c, Qt::Horizontal).toString() + QLatin1Char('/') +
                       QString::number(grid->columnWidth(c));
        return out;
    };
    QCOMPARE(w.DBGrid2->model()->columnCount(), 1);
    QCOMPARE(w.DBGrid2->model()->headerData(0, Qt::Horizontal).toString(),
             QStringLiteral("菜单名"));
    QCOMPARE(columns(w.DBGrid1),
             QStringList({QStringLiteral("主菜单/143"), QStringLiteral("二级菜单/444")}));
    QCOMPARE(columns(w.DBGrid3),
             QStringList({QStringLiteral("二级菜单/128"), QStringLiteral("三级菜单/127"),
                          QStringLiteral("文件地址/360")}));

    // The lookup lists: what they list, and nothing picked yet.
    const QList<ui::DBLookupComboBox*> lists{w.DBLookupComboBox1, w.DBLookupComboBox2,
                                             w.DBLookupComboBox3};
    // All three lookup lists start with nothing picked.
    for (ui::DBLookupComboBox* list : lists) {
        QCOMPARE(list->maxVisibleItems(), 15);
        QCOMPARE(list->text(), QString());
    }
    // Lists 1 and 2 both draw from the first-level dataset; list 3 draws its diqu values from the
    // second-level one.
    QCOMPARE(w.DBLookupComboBox1->listSource(), w.DataSource1);
    QCOMPARE(w.DBLookupComboBox2->listSource(), w.DataSource1);
    QCOMPARE(w.DBLookupComboBox3->listSource(), w.DataSource2);
    QCOMPARE(w.DBLookupComboBox3->listField(), QStringLiteral("diqu"));

    // Every input is named by the label beside it.
    const QList<QPair<QLabel*, QString>> labels{
        {w.Label2, QStringLiteral("菜单名")},   {w.Label1, QStringLiteral("主菜单")},
        {w.Label3, QStringLiteral("二级菜单")}, {w.Label4, QStringLiteral("主菜单")},
        {w.Label7, QStringLiteral("二级菜单")}, {w.Label5, QStringLiteral("三级菜单")},
        {w.Label6, QStringLiteral("文件地址")}};
    // Each label has a buddy whose accessible name repeats the label, so the input is announced by
    // the text beside it.
    for (const auto& [label, text] : labels) {
        QCOMPARE(label->text(), text);
        QVERIFY(label->buddy());
        QCOMPARE(label->buddy()->accessibleName(), text);
    }
    QCOMPARE(w.Label6->buddy(), w.Edit4);

    // No cancel button: Esc leaves the window open.
    QTest::keyClick(w.DBGrid2, Qt::Key_Escape);
    // Escape is sent both to a grid and to an edit, as either could hold the focus when a user
    // presses it.
    QTest::keyClick(w.Edit2, Qt::Key_Escape);
    QVERIFY(w.isVisible());
}

void TestFrmUrl::openingShowsEveryRowAndClosingClosesTheTables()
{
    start();
    // All three rows show on each tab although start() left filters on the second and third
    // tables.
    for (int tab = 0; tab < 3; ++tab)
        QCOMPARE(controls(*m_window, tab).grid->model()->rowCount(), 3);
    // Switched off, not cleared.
    QVERIFY(!m_store->ADOdiqu->filtered());
    QCOMPARE(m_store->ADOdiqu->filterExpression(), QStringLiteral("sheng='质量验收'"));
    QVERIFY(!m_store->ADOpindao->filtered());
    QCOMPARE(m_store->ADOpindao->filterExpression(), QStringLiteral("diqu='模板工程'"));

    // Each table records its name when it becomes inactive, so the order the window closes them in
    // can be compared exactly.
    QList<QString> closed;
    for (data::TableDataset* d : {m_store->ADOsheng, m_store->ADOdiqu, m_store->ADOpindao}) {
        connect(d, &data::Dataset::stateChanged, this, [d, &closed] {
            if (!d->active())
                closed << d->name();
        });
    }
    m_window->close();
    QCOMPARE(closed, QList<QString>({QStringLiteral("ADOsheng"), QStringLiteral("ADOpindao"),
                                     QStringLiteral("ADOdiqu")}));
    // A clean close with nothing pending shows no box.
    QVERIFY(MessageBox::history().isEmpty());
}

void TestFrmUrl::closingStoresAPendingChange_data()
{
    QTest::addColumn<int>("length");
    // 50 characters fit the column and are stored on close; 51 are one too many and must stop the
    // close.
    QTest::newRow("stored") << 50;
    QTest::newRow("refused") << 51;
}

void TestFrmUrl::closingStoresAPendingChange()
{
    QFETCH(int, length);
    start();
    // A change left pending on one of the tables the window closes.
    data::TableDataset* pindao = m_store->ADOpindao;
    // The key is read from the dataset's first row so the file can be checked for that same row
    // afterwards.
    pindao->first();
    const qint64 key = pindao->fieldText(QStringLiteral("编号")).toLongLong();
    const QString before = stored(2, QStringLiteral("dt_ming"), key);
    // A string of length copies of one character, so its length in characters is exactly the data
    // row's value.
    const QString typed(length, QChar(0x6587));
    pindao->edit();
    pindao->setFieldText(QStringLiteral("dt_ming"), typed);

    // close() returns false when the window refuses to close, and the test branches on that
    // result.
    const bool closed = m_window->close();
    if (length <= 50) {
        QVERIFY(closed);
        QVERIFY(MessageBox::history().isEmpty());
        QCOMPARE(stored(2, QStringLiteral("dt_ming"), key), typed);
        QVERIFY(!pindao->active());
        return;
    }
    // Refused: the error box says why, the window and its tables stay, and
    // the typed text is still pending.
    QVERIFY(!closed);
    // In the refused case the window and all three tables stay open, and the file keeps the old
    // name.
    QVERIFY(m_window->isVisible());
    QCOMPARE(MessageBox::history().size(), 1);
    QVERIFY2(MessageBox::history().at(0).text.contains(QStringLiteral("最多只能保存 50 个字符")),
             qPrintable(MessageBox::history().at(0).text));
    for (data::TableDataset* d : {m_store->ADOsheng, m_store->ADOdiqu, m_store->ADOpindao})
        QVERIFY(d->active());
    QCOMPARE(pindao->state(), data::Dataset::State::Edit);
    QCOMPARE(pindao->fieldText(QStringLiteral("dt_ming")), typed);
    QCOMPARE(stored(2, QStringLiteral("dt_ming"), key), before);

    // Cancelling drops the pending edit, after which close() succeeds and the table is closed.
    pindao->cancel();
    QVERIFY(m_window->close());
    QVERIFY(!pindao->active());
}

void TestFrmUrl::showMaintenanceWindowIsModalOverItsOwner()
{
    // The store is connected without start(), so no window is open and no filters are set before
    // showMaintenanceWindow builds its own.
    m_folder->makeCatalogue(QString::fromUtf8(sampleRows));
    m_store = std::make_unique<archiva::CatalogueStore>();
    m_store->connectToCatalogue();

    QWidget owner;
    QPixmap picture(32, 32);
    picture.fill(Qt::darkCyan);
    owner.setWindowIcon(QIcon(picture));
    owner.setGeometry(140, 90, 900, 640);
    owner.show();

    // Looked at from inside its event loop, then closed from the title bar.
    bool seen = false;
    // These flags are filled inside the timer callback, because showMaintenanceWindow returns only
    // after the window has closed.
    bool modal = false;
    bool sameIcon = false;
    bool tablesOpen = false;
    QPoint offset;
    // A zero timer fires once the modal event loop inside showMaintenanceWindow runs; if no
    // TFrmUrl child is found then, seen stays false and the test fails.
    QTimer::singleShot(0, this, [&] {
        auto* window = owner.findChild<TFrmUrl*>();
        if (!window)
            return;
        seen = true;
        modal = window->isModal() && QApplication::activeModalWidget() == window;
        sameIcon =
            window->windowIcon().pixmap(32).toImage() == owner.windowIcon().pixmap(32).toImage();
        // The window must sit centred over its owner, within 40 pixels measured as the Manhattan
        // length of this offset.
        offset = window->frameGeometry().center() - owner.frameGeometry().center();
        tablesOpen = m_store->ADOsheng->active() && m_store->ADOdiqu->active() &&
                     m_store->ADOpindao->active();
        window->close();
    });
    archiva::showMaintenanceWindow(&owner, *m_store);

    QVERIFY(seen);
    QVERIFY(modal);
    QVERIFY(sameIcon);
    QVERIFY(tablesOpen);
    QVERIFY2(offset.manhattanLength() <= 40,
             qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    // After the call returns, no TFrmUrl remains under the owner and all three tables are closed
    // again.
    QVERIFY(owner.findChildren<TFrmUrl*>().isEmpty());
    QVERIFY(!m_store->ADOsheng->active());
    QVERIFY(!m_store->ADOdiqu->active());
    QVERIFY(!m_store->ADOpindao->active());
}

// --- the actions of the three tabs

void TestFrmUrl::add_data()
{
    addTabColumn();
    // The rows without a pick check that Add stores whatever the untouched list holds in the
    // parent column.
    QTest::addColumn<bool>("pickParent");

    QTest::newRow("主菜单") << 0 << false;
    QTest::newRow("二级菜单") << 1 << true;
    QTest::newRow("二级菜单, no parent picked") << 1 << false;
    QTest::newRow("三级目录") << 2 << true;
    QTest::newRow("三级目录, no parent picked") << 2 << false;
}

void TestFrmUrl::add()
{
    QFETCH(int, tab);
    QFETCH(bool, pickParent);
    start();
    const Level& l = level(tab);
    const Controls c = controls(*m_window, tab);

    // A row is clicked first so the test can see what Add does to the Modify and Remove buttons it
    // turned on.
    clickRow(tab, 1);
    if (pickParent)
        pick(c.parent, l.otherParent);
    // The leading space checks that Add stores the text as typed, without trimming it.
    c.name->setText(QStringLiteral(" 新的名称"));
    if (c.address)
        c.address->setText(QStringLiteral("资料\\新的名称.doc"));
    c.add->click();

    QVERIFY(MessageBox::history().isEmpty());
    // In the file at once, as typed (not trimmed), with the key from the
    // database.
    QCOMPARE(stored(tab, l.nameColumn, 4), QStringLiteral(" 新的名称"));
    if (!l.parentColumn.isEmpty())
        QCOMPARE(stored(tab, l.parentColumn, 4), pickParent ? l.otherParent : QString());
    if (!l.addressColumn.isEmpty())
        QCOMPARE(stored(tab, l.addressColumn, 4), QStringLiteral("资料\\新的名称.doc"));
    QCOMPARE(count(l.table), QStringLiteral("4"));
    // Read afresh.
    QCOMPARE(c.grid->model()->rowCount(), 4);
    // The first two tabs keep their buttons; on the third the clicked row is
    // no longer the one Modify would change.
    QCOMPARE(c.modify->isEnabled(), tab != 2);
    QCOMPARE(c.remove->isEnabled(), tab != 2);
}

void TestFrmUrl::duplicateAdd_data()
{
    addTabColumn();
    for (int tab = 0; tab < 3; ++tab)
        QTest::newRow(tabName(tab)) << tab;
}

void TestFrmUrl::duplicateAdd()
{
    QFETCH(int, tab);
    start();
    const Level& l = level(tab);
    const Controls c = controls(*m_window, tab);

    // The first row is clicked and the third row's name typed, so the duplicate is found on a row
    // other than the clicked one.
    clickRow(tab, 0);
    c.name->setText(l.names[2]);
    c.add->click();

    QCOMPARE(MessageBox::history().size(), 1);
    const MessageBox::Record box = MessageBox::history().first();
    QCOMPARE(box.caption, QStringLiteral("提示"));
    QCOMPARE(box.text, l.duplicateMessage);
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(count(l.table), QStringLiteral("3"));
    // The existing row is current and shown selected.
    QCOMPARE(c.dataset->currentRow(), 2);
    QCOMPARE(c.grid->currentIndex().row(), 2);
    QVERIFY(c.grid->selectionModel()->isRowSelected(2, {}));
    QVERIFY(c.modify->isEnabled());
}

void TestFrmUrl::modify_data()
{
    addTabColumn();
    QTest::addColumn<bool>("rename");
    for (int tab = 0; tab < 3; ++tab) {
        QTest::addRow("%s, renamed", tabName(tab)) << tab << true;
        QTest::addRow("%s, name unchanged", tabName(tab)) << tab << false;
    }
}

void TestFrmUrl::modify()
{
    QFETCH(int, tab);
    QFETCH(bool, rename);
    start();
    const Level& l = level(tab);
    const Controls c = controls(*m_window, tab);
    // Counted before the change, so the test can show the level below still names the old value
    // afterwards.
    const QString childrenBefore =
        l.childTable.isEmpty() ? QString()
                               : count(l.childTable, l.childColumn + " = " + quoted(l.names[1]));

    clickRow(tab, 1);
    QCOMPARE(c.name->text(), l.names[1]);
    if (c.address)
        QCOMPARE(c.address->text(), QStringLiteral("资料\\钢结构节点.doc"));
    QVERIFY(c.modify->isEnabled());
    QVERIFY(c.remove->isEnabled());

    // In the unchanged case the row keeps its own name, which must not be refused as a duplicate
    // of itself.
    const QString name = rename ? QStringLiteral("改过的名称") : l.names[1];
    c.name->setText(name);
    if (c.parent)
        pick(c.parent, l.otherParent);
    if (c.address)
        c.address->setText(QStringLiteral("资料\\改过的地址.doc"));
    c.modify->click();

    QVERIFY(MessageBox::history().isEmpty());
    QCOMPARE(stored(tab, l.nameColumn, 2), name);
    if (!l.parentColumn.isEmpty())
        QCOMPARE(stored(tab, l.parentColumn, 2), l.otherParent);
    if (!l.addressColumn.isEmpty())
        QCOMPARE(stored(tab, l.addressColumn, 2), QStringLiteral("资料\\改过的地址.doc"));
    // Rows 1 and 3 are checked so a modify that touched the wrong row would fail.
    QCOMPARE(stored(tab, l.nameColumn, 1), l.names[0]);
    QCOMPARE(stored(tab, l.nameColumn, 3), l.names[2]);
    QCOMPARE(count(l.table), QStringLiteral("3"));
    // The level below keeps the old name.
    if (!l.childTable.isEmpty())
        QCOMPARE(count(l.childTable, l.childColumn + " = " + quoted(l.names[1])), childrenBefore);
    // After a successful Modify the button turns off until another row is clicked, while Remove
    // stays on.
    QVERIFY(!c.modify->isEnabled());
    QVERIFY(c.remove->isEnabled());
}

void TestFrmUrl::modifyChangesTheClickedRow_data()
{
    addTabColumn();
    // The first loop covers a refused duplicate on every tab; the second covers an Add on the
    // first two tabs only.
    QTest::addColumn<bool>("afterAdd"); // else after a refused duplicate
    for (int tab = 0; tab < 3; ++tab)
        QTest::addRow("%s, after a refused duplicate", tabName(tab)) << tab << false;
    // The third tab's Add disables Modify.
    for (int tab = 0; tab < 2; ++tab)
        QTest::addRow("%s, after an add", tabName(tab)) << tab << true;
}

void TestFrmUrl::modifyChangesTheClickedRow()
{
    QFETCH(int, tab);
    QFETCH(bool, afterAdd);
    start();
    const Level& l = level(tab);
    const Controls c = controls(*m_window, tab);

    clickRow(tab, 1);
    if (afterAdd) {
        c.name->setText(QStringLiteral("另加的一行"));
        c.add->click();
        // After the add the dataset sits at its first row, yet the Modify below must still change
        // the clicked row with key 2.
        QCOMPARE(c.dataset->currentRow(), 0);
    } else {
        c.name->setText(l.names[2]);
        c.modify->click();
        QCOMPARE(MessageBox::history().size(), 1);
        QCOMPARE(MessageBox::history().first().text, l.duplicateMessage);
        // A refused duplicate leaves the dataset on the row with key 3, the one holding the name;
        // Modify must still change the row with key 2.
        QCOMPARE(c.dataset->currentRow(), 2);
    }
    QVERIFY(c.modify->isEnabled());

    c.name->setText(QStringLiteral("改过的名称"));
    c.modify->click();

    // Whatever row the dataset is on, Modify writes to the row that was clicked, key 2, and to no
    // other.
    QCOMPARE(stored(tab, l.nameColumn, 2), QStringLiteral("改过的名称"));
    QCOMPARE(stored(tab, l.nameColumn, 1), l.names[0]);
    QCOMPARE(stored(tab, l.nameColumn, 3), l.names[2]);
}

void TestFrmUrl::remove_data()
{
    addTabColumn();
    QTest::addColumn<bool>("yes");
    for (int tab = 0; tab < 3; ++tab) {
        QTest::addRow("%s, yes", tabName(tab)) << tab << true;
        QTest::addRow("%s, no", tabName(tab)) << tab << false;
    }
}

void TestFrmUrl::remove()
{
    QFETCH(int, tab);
    QFETCH(bool, yes);
    start();
    const Level& l = level(tab);
    const Controls c = controls(*m_window, tab);
    const QString childrenBefore =
        l.childTable.isEmpty() ? QString()
                               : count(l.childTable, l.childColumn + " = " + quoted(l.names[1]));

    clickRow(tab, 1);
    // The answer is set before the click, so the confirmation box takes it instead of the
    // automatic one.
    MessageBox::setNextAnswer(yes ? QMessageBox::Yes : QMessageBox::No);
    c.remove->click();

    QCOMPARE(MessageBox::history().size(), 1);
    const MessageBox::Record box = MessageBox::history().first();
    QCOMPARE(box.caption, QStringLiteral("警告"));
    QCOMPARE(box.text, QStringLiteral("要删除吗??"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    // The box defaults to No, so pressing Enter does not delete.
    QCOMPARE(box.defaultButton, QMessageBox::No);

    // Yes deletes only the clicked row; No leaves all three in the file and in the grid.
    QCOMPARE(count(l.table), yes ? QStringLiteral("2") : QStringLiteral("3"));
    QCOMPARE(stored(tab, l.nameColumn, 2), yes ? QStringLiteral("<no row>") : l.names[1]);
    QCOMPARE(c.grid->model()->rowCount(), yes ? 2 : 3);
    // Deleting a row leaves the rows of the level below that name it in place.
    if (!l.childTable.isEmpty())
        QCOMPARE(count(l.childTable, l.childColumn + " = " + quoted(l.names[1])), childrenBefore);
    // Remove turns off after either answer until another row is clicked.
    QVERIFY(!c.remove->isEnabled());
    // Modify has no row left to change once the clicked row is gone.
    QCOMPARE(c.modify->isEnabled(), !yes);
}

void TestFrmUrl::deleteBeforeAnyClick_data()
{
    addTabColumn();
    for (int tab = 0; tab < 3; ++tab)
        QTest::newRow(tabName(tab)) << tab;
}

void TestFrmUrl::deleteBeforeAnyClick()
{
    QFETCH(int, tab);
    start();
    const Level& l = level(tab);
    const Controls c = controls(*m_window, tab);

    // No row has been clicked, so Delete takes the dataset's current row, which is the first, with
    // key 1.
    MessageBox::setNextAnswer(QMessageBox::Yes);
    c.remove->click();

    QCOMPARE(MessageBox::history().size(), 1);
    QCOMPARE(MessageBox::history().first().text, QStringLiteral("要删除吗??"));
    QCOMPARE(stored(tab, l.nameColumn, 1), QStringLiteral("<no row>"));
    QCOMPARE(count(l.table), QStringLiteral("2"));
    QVERIFY(!c.remove->isEnabled());
    QVERIFY(!c.modify->isEnabled());
}

void TestFrmUrl::rowClickOnAnEmptyTable_data()
{
    addTabColumn();
    for (int tab = 0; tab < 3; ++tab)
        QTest::newRow(tabName(tab)) << tab;
}

void TestFrmUrl::rowClickOnAnEmptyTable()
{
    QFETCH(int, tab);
    start(QString());
    const Controls c = controls(*m_window, tab);
    // The row-click slot is called directly through rowClick because an empty grid has no cell to
    // click; it must leave the typed name alone and show no box.
    c.name->setText(QStringLiteral("原样"));

    (m_window.get()->*c.rowClick)();

    QCOMPARE(c.name->text(), QStringLiteral("原样"));
    // Modify stays off because no row was loaded into the edits.
    QVERIFY(!c.modify->isEnabled());
    QVERIFY(c.remove->isEnabled());
    QVERIFY(MessageBox::history().isEmpty());
}

void TestFrmUrl::tooLongTextIsRefused_data()
{
    addTabColumn();
    QTest::addColumn<bool>("modify");
    QTest::addColumn<bool>("address"); // else the name
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("refused");

    // Names hold at most 50 characters and addresses at most 100, so 51 and 101 are refused while
    // 50 and 100 still fit.
    QTest::newRow("主菜单 add") << 0 << false << false << 51 << true;
    QTest::newRow("主菜单 modify") << 0 << true << false << 51 << true;
    QTest::newRow("二级菜单 add") << 1 << false << false << 51 << true;
    QTest::newRow("三级目录 add") << 2 << false << false << 51 << true;
    QTest::newRow("三级目录 add, address") << 2 << false << true << 101 << true;
    QTest::newRow("三级目录 modify, address") << 2 << true << true << 101 << true;
    QTest::newRow("主菜单 add, 50 fit") << 0 << false << false << 50 << false;
    QTest::newRow("三级目录 modify, 100 fit") << 2 << true << true << 100 << false;
}

void TestFrmUrl::tooLongTextIsRefused()
{
    QFETCH(int, tab);
    QFETCH(bool, modify);
    QFETCH(bool, address);
    QFETCH(int, length);
    QFETCH(bool, refused);
    start();
    const Level& l = level(tab);
    const Controls c = controls(*m_window, tab);

    clickRow(tab, 1);
    const QString text(length, QChar(u'长'));
    // On Add a valid name is typed first, so in the address rows only the address is too long.
    if (!modify)
        c.name->setText(QStringLiteral("新的名称"));
    (address ? c.address : c.name)->setText(text);
    (modify ? c.modify : c.add)->click();

    const QString column = address ? l.addressColumn : l.nameColumn;
    // Modify writes to the clicked row, key 2, and Add to the new row, key 4.
    const qint64 key = modify ? 2 : 4;
    if (!refused) {
        QVERIFY(MessageBox::history().isEmpty());
        QCOMPARE(stored(tab, column, key), text);
        return;
    }
    QCOMPARE(MessageBox::history().size(), 1);
    const MessageBox::Record box = MessageBox::history().first();
    QCOMPARE(box.kind, MessageBox::Kind::Error);
    // The message names the limit, one less than the typed length: 51 characters give 50 and 101
    // give 100.
    QVERIFY2(box.text.contains(QStringLiteral("最多只能保存 %1 个字符").arg(length - 1)),
             qPrintable(box.text));
    QVERIFY2(box.text.contains(column), qPrintable(box.text));
    // Nothing stored, nothing pending, the table as the file holds it.
    QCOMPARE(count(l.table), QStringLiteral("3"));
    QCOMPARE(stored(tab, l.nameColumn, 2), l.names[1]);
    // Browse state means the refused text was dropped rather than left pending in the dataset.
    QCOMPARE(c.dataset->state(), data::Dataset::State::Browse);
    QCOMPARE(c.grid->model()->rowCount(), 3);
    // The action stopped: Modify is still there to try again.
    QVERIFY(c.modify->isEnabled());
}

// --- the first-level filter

void TestFrmUrl::listsAndGridsShareTheCurrentRow()
{
    start();
    TFrmUrl& w = *m_window;
    // A pick on the second tab moves the first tab's grid.
    pick(w.DBLookupComboBox1, QStringLiteral("质量验收"));
    QCOMPARE(w.DBGrid2->currentIndex().row(), 2);

    // A re-read table returns to the picked value's row, and Delete takes
    // that row.
    w.Edit2->setText(QStringLiteral("新的主菜单"));
    w.Button4->click();
    QCOMPARE(w.DataSource1->recordCount(), 4);
    // After Add re-reads the table, the grid returns to the row of the value picked before, not to
    // the new row.
    QCOMPARE(w.DBGrid2->currentIndex().row(), 2);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    w.Button6->click();
    // The row with key 3 is gone; with the added row the table still holds three rows.
    QCOMPARE(stored(0, QStringLiteral("sheng"), 3), QStringLiteral("<no row>"));
    QCOMPARE(count(QStringLiteral("sheng")), QStringLiteral("3"));
}

void TestFrmUrl::firstLevelFilterNarrowsBothTabsUntilClosed()
{
    start();
    TFrmUrl& w = *m_window;
    w.PageControl1->setCurrentIndex(2);
    pick(w.DBLookupComboBox3, QStringLiteral("模板工程"));
    // Picking in list 2 filters the second-level table to that first-level value.
    pick(w.DBLookupComboBox2, QStringLiteral("设计规范"));

    QCOMPARE(m_store->ADOdiqu->filterExpression(), QStringLiteral("sheng='设计规范'"));
    // With the sample rows only 混凝土结构 and 钢结构 sit under 设计规范, so the grid and list 3 both hold two
    // entries.
    QCOMPARE(w.DBGrid1->model()->rowCount(), 2);
    QCOMPARE(w.DBLookupComboBox3->count(), 2);
    QCOMPARE(w.DBLookupComboBox3->itemText(0), QStringLiteral("混凝土结构"));
    QCOMPARE(w.DBLookupComboBox3->itemText(1), QStringLiteral("钢结构"));
    // A value picked before stays, and is what Add stores.
    QCOMPARE(w.DBLookupComboBox3->text(), QStringLiteral("模板工程"));
    w.Edit3->setText(QStringLiteral("新的文档"));
    w.Button7->click();
    QCOMPARE(stored(2, QStringLiteral("diqu"), 4), QStringLiteral("模板工程"));
    // The document entry stores no first-level name; the grids of the first
    // and third tab are not narrowed.
    QCOMPARE(w.DBGrid2->model()->rowCount(), 3);
    QCOMPARE(w.DBGrid3->model()->rowCount(), 4);

    // A new window switches the filter off again, so all three second-level rows show.
    reopen();
    QCOMPARE(m_window->DBGrid1->model()->rowCount(), 3);
    QCOMPARE(m_window->DBLookupComboBox3->count(), 3);
    QVERIFY(MessageBox::history().isEmpty());
}

void TestFrmUrl::filterHidesNoRowFromTheSecondTab()
{
    start();
    TFrmUrl& w = *m_window;
    // The clicked row is 混凝土结构, the row with key 1, under 设计规范.
    clickRow(1, 0); // 混凝土结构, under 设计规范
    pick(w.DBLookupComboBox2, QStringLiteral("施工技术"));
    // The pick filters the second tab to 施工技术, which leaves only 模板工程 in the grid.
    QCOMPARE(w.DBGrid1->model()->rowCount(), 1);

    // A name the filter hides is still taken.
    w.Edit1->setText(QStringLiteral("钢结构"));
    // Both Add and Modify are refused for 钢结构, although the filter hides that row.
    w.Button1->click();
    w.Button2->click();
    QCOMPARE(MessageBox::history().size(), 2);
    QCOMPARE(MessageBox::history().at(0).text, QStringLiteral("已有相同内容!!  "));
    QCOMPARE(MessageBox::history().at(1).text, QStringLiteral("已有相同内容!!  "));
    QCOMPARE(count(QStringLiteral("diqu")), QStringLiteral("3"));
    QCOMPARE(stored(1, QStringLiteral("diqu"), 1), QStringLiteral("混凝土结构"));

    // The clicked row is changed though the filter now hides it.
    w.Edit1->setText(QStringLiteral("混凝土结构（修订）"));
    // Modify still writes to the row with key 1, which the filter now hides.
    w.Button2->click();
    QCOMPARE(MessageBox::history().size(), 2);
    QCOMPARE(stored(1, QStringLiteral("diqu"), 1), QStringLiteral("混凝土结构（修订）"));
    // List 1 was never picked, so the test expects the row's first-level column to read empty.
    QCOMPARE(stored(1, QStringLiteral("sheng"), 1), QString());
    QCOMPARE(w.DBGrid1->model()->rowCount(), 1);
    QCOMPARE(m_store->ADOdiqu->filterExpression(), QStringLiteral("sheng='施工技术'"));
}

// A second-level value picked before does not pull the filtered table back
// to its row: the table is at its first row, and Delete takes the row the
// grid shows as current.
void TestFrmUrl::firstLevelPickGoesToTheFirstRow()
{
    // This test picks the second-level value 钢结构 in list 3 first, then a first-level value in list
    // 2.
    start();
    TFrmUrl& w = *m_window;
    w.PageControl1->setCurrentIndex(2);
    pick(w.DBLookupComboBox3, QStringLiteral("钢结构"));
    // List 3 draws from the second-level dataset, so picking in it moves that table to the 钢结构
    // row.
    QCOMPARE(m_store->ADOdiqu->fieldText(QStringLiteral("diqu")), QStringLiteral("钢结构"));
    pick(w.DBLookupComboBox2, QStringLiteral("设计规范"));

    QCOMPARE(m_store->ADOdiqu->currentRow(), 0);
    QCOMPARE(m_store->ADOdiqu->fieldText(QStringLiteral("diqu")), QStringLiteral("混凝土结构"));
    QCOMPARE(w.DBGrid1->currentIndex().row(), 0);
    QCOMPARE(w.DBLookupComboBox3->text(), QStringLiteral("钢结构"));

    w.PageControl1->setCurrentIndex(1);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    w.Button3->click();
    // Delete removes the row with key 1, the grid's current row, and keeps the row with key 2 that
    // list 3 still shows.
    QCOMPARE(stored(1, QStringLiteral("diqu"), 1), QStringLiteral("<no row>"));
    QCOMPARE(stored(1, QStringLiteral("diqu"), 2), QStringLiteral("钢结构"));
    QCOMPARE(w.DBGrid1->model()->rowCount(), 1);
}

// A catalogue made elsewhere with 编号 not the row id: a row added here would
// get no 编号 and could not be found again, so nothing is stored.
void TestFrmUrl::tableWithoutRowKeyStoresNothing()
{
    // The schema text is edited so that 编号 in diantai is a plain integer rather than the row key.
    QString sql = QString::fromUtf8(schema::catalogue);
    sql.replace(QStringLiteral("diqu TEXT(50),\n    编号 INTEGER PRIMARY KEY AUTOINCREMENT"),
                QStringLiteral("diqu TEXT(50),\n    编号 INTEGER"));
    // Confirms that the replacement took place, so the test cannot pass over an unchanged schema.
    QVERIFY(sql.contains(QStringLiteral("编号 INTEGER\n")));
    fixture::makeDatabase(m_folder->catalogue(), sql + QString::fromUtf8(sampleRows));
    m_store = std::make_unique<archiva::CatalogueStore>();
    // Connected as another window would find it, past the start-up check.
    m_store->ADOConnection1->setConnectionString(
        archiva::CatalogueStore::connectionString(m_folder->path()));
    m_store->ADOConnection1->open();
    m_window = std::make_unique<TFrmUrl>(*m_store);
    m_window->show();
    TFrmUrl& w = *m_window;

    w.PageControl1->setCurrentIndex(2);
    pick(w.DBLookupComboBox3, QStringLiteral("钢结构"));
    w.Edit3->setText(QStringLiteral("新的文档"));
    w.Edit4->setText(QStringLiteral("资料\\新的文档.doc"));
    w.Button7->click();
    clickRow(2, 0);
    w.Edit3->setText(QStringLiteral("改过的文档"));
    w.Button8->click();

    // Both the Add and the Modify end in an error box that names the table diantai.
    QCOMPARE(MessageBox::history().size(), 2);
    for (const MessageBox::Record& box : MessageBox::history()) {
        QCOMPARE(box.kind, MessageBox::Kind::Error);
        QVERIFY2(box.text.contains(QStringLiteral("数据表 diantai ")), qPrintable(box.text));
    }
    // Nothing was stored: the table still holds three rows and the first row keeps its name.
    QCOMPARE(count(QStringLiteral("diantai")), QStringLiteral("3"));
    QCOMPARE(count(QStringLiteral("diantai"), QStringLiteral("dt_ming = '梁板裂缝控制'")),
             QStringLiteral("1"));
}

void TestFrmUrl::namesWithQuotes()
{
    start();
    TFrmUrl& w = *m_window;
    const QString first = QStringLiteral("O'Brien 规范");
    const QString second = QStringLiteral("Bob's 结构");

    w.Edit2->setText(first);
    w.Button4->click();
    // The second Add of the same name is refused, which shows a name with a quote is still found
    // as a duplicate.
    w.Button4->click();
    QCOMPARE(MessageBox::history().size(), 1);
    QCOMPARE(MessageBox::history().first().text, QStringLiteral("已有相同菜单!!  "));
    QCOMPARE(stored(0, QStringLiteral("sheng"), 4), first);

    // Picking the quoted name in list 1 stores it as the parent of the new second-level row.
    pick(w.DBLookupComboBox1, first);
    w.Edit1->setText(second);
    w.Button1->click();
    QCOMPARE(stored(1, QStringLiteral("sheng"), 4), first);

    pick(w.DBLookupComboBox2, first);
    // Filtering by the quoted name in list 2 leaves exactly the one row added under it.
    QCOMPARE(w.DBGrid1->model()->rowCount(), 1);
    QCOMPARE(w.DBLookupComboBox3->count(), 1);
    QCOMPARE(w.DBLookupComboBox3->itemText(0), second);

    clickRow(1, 0);
    QCOMPARE(w.Edit1->text(), second);
    // A trailing quote is added, so Modify must store a name ending in a quote; the box count
    // staying at one shows it was not refused.
    w.Edit1->setText(second + QStringLiteral("'"));
    w.Button2->click();
    QCOMPARE(stored(1, QStringLiteral("diqu"), 4), second + QStringLiteral("'"));
    QCOMPARE(MessageBox::history().size(), 1);
}

// Creates the application object and runs every private slot; the moc include is needed because
// TestFrmUrl is declared in this source file.
QTEST_MAIN(TestFrmUrl)
#include "tst_frmurl.moc"
