/*
 * Tests the document search window against a real catalogue in a temporary program folder, driving
 * it with simulated mouse and key input. Each test checks some mix of the grid rows, the count
 * label, the rows actually stored in the catalogue and the message boxes that were recorded. A
 * Fixture builds the folder, connects the store and creates the window in that order, and each
 * test or data row builds its own, so nothing carries over between runs. init routes every open
 * request into m_opened and makes message boxes record and answer themselves; cleanup undoes both.
 * Tests that depend on focus or key handling first show the window and wait until it is active.
 */
#include "../programfolder.h"

#include "archiva/cataloguestore.h"
#include "archiva/search/frm_wdcx.h"
#include "common/data/dataerror.h"
#include "common/data/querydataset.h"
#include "common/ui/dbgrid.h"
#include "common/ui/messagebox.h"
#include "common/ui/opener.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using archiva::TFrm_wdcx;
using ui::MessageBox;

namespace {

// Row keys 1..7 in this order; row 3 has no name.
const char* const catalogueRows = R"sql(
INSERT INTO diantai (dt_ming, dt_wangzhi, diqu) VALUES
    ('混凝土结构设计要点', '资料\混凝土.doc', '混凝土结构'),
    ('钢结构连接节点做法', '资料\钢结构.doc', '钢结构'),
    (NULL, '资料\无名.doc', '钢结构'),
    ('Concrete Mix GB50164', '资料\mix.doc', '混凝土结构'),
    ('屋面防水"三道"做法', '资料\防水.doc', '防水'),
    ('O''Neil 桩基手册', '资料\桩基.doc', '地基'),
    ('钢筋100%检测', '资料\检测.doc', '检测');
)sql";

// A program folder with the catalogue above, a connected store and a search
// window on it. The window goes before the store, the store before the folder.
struct Fixture
{
    archivatest::ProgramFolder folder;
    archiva::CatalogueStore store;
    // Held by pointer so it can be created in the constructor body after the store connects; as
    // the last member it is destroyed first.
    std::unique_ptr<TFrm_wdcx> window;

    Fixture()
    {
        // The rows get keys 1..7 in insert order, which stored() and the expected data rely on.
        folder.makeCatalogue(QString::fromUtf8(catalogueRows));
        // Only three of the seven entries get a file on disk, so opening an entry such as the
        // pile-foundation handbook reports a missing file. The paths here use forward slashes
        // while the catalogue stores backslashes, so the open checks show the window resolving a
        // backslash address against the folder.
        for (const char* file : {"资料/混凝土.doc", "资料/钢结构.doc", "资料/mix.doc"})
            folder.addFile(QString::fromUtf8(file));
        // The store must be connected before the window is built on it.
        store.connectToCatalogue();
        window = std::make_unique<TFrm_wdcx>(store);
    }

    // Reads a column straight from the catalogue file rather than through the window's query, so a
    // test sees what was really written. For example, key 2 is the steel connection row. Tests
    // expect the text <no row> once the key is gone.
    QString stored(const QString& column, int key) const
    {
        return fixture::scalar(
            folder.catalogue(),
            QStringLiteral("SELECT %1 FROM diantai WHERE 编号 = %2").arg(column).arg(key));
    }

    // Key events and focus checks need an active window; a false result fails the calling QVERIFY.
    bool showActive()
    {
        window->show();
        return QTest::qWaitForWindowActive(window.get());
    }

    // Runs a search the way a user does, by typing and clicking the search button; Enter is
    // covered separately.
    void search(const QString& text)
    {
        window->Edit1->setText(text);
        QTest::mouseClick(window->Button1, Qt::LeftButton);
    }

    // Column 0 holds dt_ming. Row 3 never appears here, because LIKE does not match its NULL name.
    QStringList names() const
    {
        QStringList out;
        const QAbstractItemModel* model = window->DBGrid1->model();
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, 0).data().toString();
        return out;
    }

    // Gives viewport coordinates, so clicks built from it must be sent to the grid's viewport, not
    // to the grid itself.
    QPoint cellCentre(int row, int column) const
    {
        const QAbstractItemModel* model = window->DBGrid1->model();
        return window->DBGrid1->visualRect(model->index(row, column)).center();
    }

    // Puts a new value into a cell as the cell editor does.
    void typeInto(int row, int column, const QString& text)
    {
        // The cell is made current first so the dataset's current row is the one that gets edited.
        QAbstractItemModel* model = window->DBGrid1->model();
        window->DBGrid1->setCurrentIndex(model->index(row, column));
        // Writes through the model without opening a cell editor.
        QVERIFY(model->setData(model->index(row, column), text, Qt::EditRole));
        // The change is only pending in Edit state; each test then chooses how it gets stored or
        // cancelled.
        QCOMPARE(window->ADOQuery1->state(), data::Dataset::State::Edit);
    }
};

// Expected texts are built from this with MessageBox::errorText and matched by prefix.
QString closedQueryMessage()
{
    // What the window says when there is no result to open from.
    return QStringLiteral("还没有查询结果，请先输入文档名称并点击“查询”");
}

} // namespace

// Each *_data slot supplies the rows for the test slot of the same name, and the test slot is run
// once per row.
class TestFrmWdcx : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statement();
    void design();
    void search_data();
    void search();
    void secondSearchReplacesFirst();
    void failedSearchKeepsCount();
    void enterSearches_data();
    void enterSearches();
    void escCloses_data();
    void escCloses();
    void escCancelsPendingEdit();
    void focusOnShow();
    void focusAfterEmptyResult();
    void open_data();
    void open();
    void editStored_data();
    void editStored();
    void editSurvivesRestart();
    void editRefused_data();
    void editRefused();
    void refusedStoreKeepsTheWindowOpen_data();
    void refusedStoreKeepsTheWindowOpen();
    void deleteRow_data();
    void deleteRow();
    void modalFromOwner();
    void craftedEntryRefused();

private:
    // Paths handed to the opener during the current test. Because it stays empty, refused or
    // failed opens can be seen.
    QStringList m_opened;
};

void TestFrmWdcx::initTestCase()
{
    // Set once for the run; message boxes use it as their caption, as focusAfterEmptyResult
    // checks.
    ui::setApplicationTitle(QStringLiteral("Buildoc"));
}

void TestFrmWdcx::init()
{
    m_opened.clear();
    // The handler only records the path, so no document is really launched.
    ui::Opener::setHandler([this](const QString& path) { m_opened << path; });
    MessageBox::clearHistory();
    // A box nobody expected is recorded, not shown.
    MessageBox::setAutoAnswer(true);
}

void TestFrmWdcx::cleanup()
{
    // Restores the opener before the next test installs its own handler.
    ui::Opener::reset();
    MessageBox::setAutoAnswer(false);
    MessageBox::clearHistory();
}

void TestFrmWdcx::statement()
{
    // The typed text is bound exactly as typed: not trimmed, nothing escaped.
    const QString typed = QStringLiteral(" 5%_\"'\\ ");
    const data::LikeSearch s = archiva::searchStatement(typed);
    QCOMPARE(s.text(), QStringLiteral("select * from diantai where dt_ming like ? "));
    QCOMPARE(s.values(), QVariantList{QStringLiteral("% 5%_\"'\\ %")});
    // For example, 12 is put into the count sentence as is.
    QCOMPARE(archiva::resultCountText(12), QStringLiteral("共找到查询结果 12 条"));
}

// Checks the fixed layout. Equal minimum and maximum sizes make the window non-resizable.
void TestFrmWdcx::design()
{
    Fixture f;
    TFrm_wdcx& w = *f.window;

    QCOMPARE(w.windowTitle(), QStringLiteral("文档查询"));
    QCOMPARE(w.size(), QSize(742, 529));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(!w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(w.font().family(), QStringLiteral("宋体"));
    QCOMPARE(w.font().pixelSize(), 15);

    QCOMPARE(w.Label1->text(), QStringLiteral("请输入需要查询的文档名称   "));
    QCOMPARE(w.Label1->buddy(), w.Edit1);
    QVERIFY(w.Edit1->text().isEmpty());
    QCOMPARE(w.Button1->text(), QStringLiteral("查询"));
    QCOMPARE(w.Button2->text(), QStringLiteral("打开指定文档"));
    QCOMPARE(w.BitBtn3->text(), QStringLiteral("关闭(Esc)"));
    QCOMPARE(w.BitBtn3->iconSize(), QSize(32, 32));
    QVERIFY(!w.BitBtn3->icon().isNull());
    // No push button is default or autoDefault, so Enter in the edit cannot click one.
    for (const QPushButton* button : w.findChildren<QPushButton*>()) {
        QVERIFY2(!button->autoDefault() && !button->isDefault(), qPrintable(button->text()));
        QVERIFY(w.rect().contains(button->geometry()));
    }
    QVERIFY(w.Label2->text().isEmpty());
    // The query stays closed until the first search. The grid then has no rows but still has its
    // three titled columns.
    QVERIFY(!w.ADOQuery1->active());

    QCOMPARE(w.DBGrid1->toolTip(), QStringLiteral("双击打开指定文档资料"));
    QCOMPARE(w.DBGrid1->size(), QSize(729, 433));
    QVERIFY(!w.DBGrid1->isReadOnly());
    QVERIFY(!w.DBGrid1->verticalHeader()->isHidden());
    QVERIFY(!w.DBGrid1->accessibleName().isEmpty());
    QCOMPARE(w.DBGrid1->model()->rowCount(), 0);
    QStringList titles;
    QList<int> widths;
    for (int c = 0; c < w.DBGrid1->model()->columnCount(); ++c) {
        titles << w.DBGrid1->model()->headerData(c, Qt::Horizontal).toString();
        widths << w.DBGrid1->columnWidth(c);
    }
    // Titles and widths are compared in column order: name, address, menu.
    QCOMPARE(titles, (QStringList{"文档名称", "文档地址", "所在菜单"}));
    QCOMPARE(widths, (QList<int>{453, 184, 334}));
}

// Expected names are listed in table (insert) order. Empty text binds "%%", which matches all six
// non-NULL names. Latin letters match in any case. "Mix  " with two blanks matches nothing,
// because the stored name has one blank after Mix.
void TestFrmWdcx::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("empty: every named entry")
        << QString()
        << QStringList{"混凝土结构设计要点",   "钢结构连接节点做法", "Concrete Mix GB50164",
                       "屋面防水\"三道\"做法", "O'Neil 桩基手册",    "钢筋100%检测"};
    QTest::newRow("substring in the middle") << "连接" << QStringList{"钢结构连接节点做法"};
    QTest::newRow("two matches in table order")
        << "结构" << QStringList{"混凝土结构设计要点", "钢结构连接节点做法"};
    QTest::newRow("no match") << "不存在的文档" << QStringList();
    QTest::newRow("% is a wildcard") << "结构%做法" << QStringList{"钢结构连接节点做法"};
    QTest::newRow("_ is a wildcard") << "钢_构" << QStringList{"钢结构连接节点做法"};
    QTest::newRow("double quote") << "\"三道\"" << QStringList{"屋面防水\"三道\"做法"};
    QTest::newRow("single quote") << "O'Neil" << QStringList{"O'Neil 桩基手册"};
    QTest::newRow("Latin letters in other case")
        << "concrete mix gb" << QStringList{"Concrete Mix GB50164"};
    QTest::newRow("blanks are not trimmed") << "Mix  " << QStringList();
}

// A search with results, or with none, must show no box. The label count must equal the number of
// rows found.
void TestFrmWdcx::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);

    Fixture f;
    f.search(text);

    QVERIFY(MessageBox::history().isEmpty());
    QCOMPARE(f.names(), names);
    QCOMPARE(f.window->Label2->text(), QStringLiteral("共找到查询结果 %1 条").arg(names.size()));
    // The first row is current.
    QCOMPARE(f.window->ADOQuery1->currentRow(), names.isEmpty() ? -1 : 0);
}

// The current row is moved to 1 before the second search, to show that a new result starts again
// on row 0.
void TestFrmWdcx::secondSearchReplacesFirst()
{
    Fixture f;
    f.search(QStringLiteral("结构"));
    QCOMPARE(f.names().size(), 2);
    f.window->DBGrid1->setCurrentIndex(f.window->DBGrid1->model()->index(1, 0));

    f.search(QStringLiteral("CONCRETE"));
    QCOMPARE(f.names(), QStringList{"Concrete Mix GB50164"});
    QCOMPARE(f.window->Label2->text(), QStringLiteral("共找到查询结果 1 条"));
    QCOMPARE(f.window->ADOQuery1->currentRow(), 0);
    // The address comes back with the backslash exactly as stored.
    QCOMPARE(f.window->ADOQuery1->fieldText(QStringLiteral("dt_wangzhi")),
             QStringLiteral("资料\\mix.doc"));
}

// A search that fails leaves the previous count in the label, even though the result is closed and
// the grid is emptied.
void TestFrmWdcx::failedSearchKeepsCount()
{
    Fixture f;
    f.search(QStringLiteral("结构"));
    QCOMPARE(f.window->Label2->text(), QStringLiteral("共找到查询结果 2 条"));

    // Another program takes the table away.
    fixture::execute(f.folder.catalogue(), QStringLiteral("ALTER TABLE diantai RENAME TO old;"));
    // The query now fails because the table no longer exists under its name.
    f.search(QStringLiteral("钢"));

    QCOMPARE(MessageBox::history().size(), 1);
    QCOMPARE(MessageBox::history().at(0).kind, MessageBox::Kind::Error);
    QVERIFY2(MessageBox::history().at(0).text.contains(QStringLiteral("diantai")),
             qPrintable(MessageBox::history().at(0).text));
    // Still 2 from the earlier search: the label changes only on success.
    QCOMPARE(f.window->Label2->text(), QStringLiteral("共找到查询结果 2 条"));
    QVERIFY(!f.window->ADOQuery1->active());
    QCOMPARE(f.window->DBGrid1->model()->rowCount(), 0);

    // Nothing to open now: the closed result is reported.
    MessageBox::clearHistory();
    // With the result closed, the open button reports an error instead of opening the first row.
    QTest::mouseClick(f.window->Button2, Qt::LeftButton);
    QCOMPARE(MessageBox::history().size(), 1);
    QCOMPARE(MessageBox::history().at(0).kind, MessageBox::Kind::Error);
    QVERIFY(m_opened.isEmpty());
}

// Both Enter keys are checked, since the keypad sends a different key code.
void TestFrmWdcx::enterSearches_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

void TestFrmWdcx::enterSearches()
{
    QFETCH(int, key);
    Fixture f;
    QVERIFY(f.showActive());
    f.window->Edit1->setText(QStringLiteral("节点"));
    // The key goes to the edit itself. Only the search runs: no button fires, the window stays,
    // and focus stays in the edit.
    QTest::keyClick(f.window->Edit1, Qt::Key(key));

    QCOMPARE(f.window->Label2->text(), QStringLiteral("共找到查询结果 1 条"));
    QCOMPARE(f.names(), QStringList{"钢结构连接节点做法"});
    // Enter presses no button: nothing opened, nothing closed.
    QVERIFY(f.window->isVisible());
    QVERIFY(m_opened.isEmpty());
    QVERIFY(MessageBox::history().isEmpty());
    QCOMPARE(QApplication::focusWidget(), f.window->Edit1);
}

// Names of the widgets, found with findChild, that hold focus when Esc is pressed.
void TestFrmWdcx::escCloses_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("in the edit") << "Edit1";
    QTest::newRow("in the grid") << "DBGrid1";
    QTest::newRow("on a button") << "Button2";
}

void TestFrmWdcx::escCloses()
{
    QFETCH(QString, focus);
    Fixture f;
    QVERIFY(f.showActive());
    f.search(QStringLiteral("结构"));
    auto* target = f.window->findChild<QWidget*>(focus);
    QVERIFY(target);
    target->setFocus();
    // Waits, because a focus change may only take effect after events are processed.
    QTRY_COMPARE(QApplication::focusWidget(), target);

    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!f.window->isVisible());
    // Esc hides the window and sets its result to closeResult, whichever widget has focus.
    QCOMPARE(f.window->result(), TFrm_wdcx::closeResult);
}

// With an edit pending, the first Esc only cancels it and restores the name. The second Esc closes
// the window, and the catalogue keeps the old name.
void TestFrmWdcx::escCancelsPendingEdit()
{
    Fixture f;
    QVERIFY(f.showActive());
    f.search(QStringLiteral("连接"));
    f.window->DBGrid1->setFocus();
    f.typeInto(0, 0, QStringLiteral("改过的名称"));

    QTest::keyClick(f.window->DBGrid1, Qt::Key_Escape);
    QVERIFY(f.window->isVisible());
    QCOMPARE(f.window->ADOQuery1->state(), data::Dataset::State::Browse);
    QCOMPARE(f.names(), QStringList{"钢结构连接节点做法"});

    QTest::keyClick(f.window->DBGrid1, Qt::Key_Escape);
    QVERIFY(!f.window->isVisible());
    QCOMPARE(f.stored(QStringLiteral("dt_ming"), 2), QStringLiteral("钢结构连接节点做法"));
}

// Showing the window puts focus in the search edit.
void TestFrmWdcx::focusOnShow()
{
    Fixture f;
    QVERIFY(f.showActive());
    QCOMPARE(QApplication::focusWidget(), f.window->Edit1);
    // Showing makes no button the default one either.
    for (const QPushButton* button : f.window->findChildren<QPushButton*>())
        QVERIFY2(!button->isDefault(), qPrintable(button->text()));
}

// Opening from an empty result shows a plain box with no icon and the app title as caption. Focus
// then goes back to the edit, ready for a new search.
void TestFrmWdcx::focusAfterEmptyResult()
{
    Fixture f;
    QVERIFY(f.showActive());
    f.search(QStringLiteral("不存在的文档"));
    QCOMPARE(f.window->Label2->text(), QStringLiteral("共找到查询结果 0 条"));

    QTest::mouseClick(f.window->Button2, Qt::LeftButton);
    QCOMPARE(MessageBox::history().size(), 1);
    const MessageBox::Record& box = MessageBox::history().at(0);
    QCOMPARE(box.kind, MessageBox::Kind::Plain);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.caption, QStringLiteral("Buildoc"));
    QCOMPARE(box.text, QStringLiteral("没有找到您要查询的记录，请重新查询！"));
    QCOMPARE(QApplication::focusWidget(), f.window->Edit1);
    QVERIFY(m_opened.isEmpty());
}

// searched runs the search first. chosenRow -1 means no row is clicked, so the first row stays
// current. opened is the expected path relative to the folder, or empty for nothing opened.
// boxKind -1 means no box is expected, and boxText is the expected start of the box text.
void TestFrmWdcx::open_data()
{
    QTest::addColumn<bool>("searched");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("chosenRow");
    // "button", or where the grid is double-clicked: "cell", "empty", "title",
    // "indicator" (of the chosen row), "corner".
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<int>("boxKind");
    QTest::addColumn<QString>("boxText");

    const int none = -1;
    const int notice = int(MessageBox::Kind::Notice);
    const int plain = int(MessageBox::Kind::Plain);
    const int error = int(MessageBox::Kind::Error);
    // Built the same way as the window's error text, so a prefix match is exact.
    const QString closed = MessageBox::errorText(closedQueryMessage());

    // "结构" returns keys 1 and 2, so row 0 opens the concrete document and row 1 opens the steel
    // one.
    QTest::newRow("first row when none chosen") << true << "结构" << -1 << "button"
                                                << "资料/混凝土.doc" << none << QString();
    QTest::newRow("the chosen row") << true << "结构" << 1 << "button"
                                    << "资料/钢结构.doc" << none << QString();
    QTest::newRow("double-click on a row") << true << "结构" << 1 << "cell"
                                           << "资料/钢结构.doc" << none << QString();
    // A double-click on the column titles opens the current row rather than doing anything to the
    // header.
    QTest::newRow("double-click on the title row") << true << "结构" << -1 << "title"
                                                   << "资料/混凝土.doc" << none << QString();
    QTest::newRow("double-click on the title row, a row chosen")
        << true << "结构" << 1 << "title"
        << "资料/钢结构.doc" << none << QString();
    QTest::newRow("double-click on a row indicator") << true << "结构" << 1 << "indicator"
                                                     << "资料/钢结构.doc" << none << QString();
    QTest::newRow("double-click on the corner") << true << "结构" << -1 << "corner"
                                                << "资料/混凝土.doc" << none << QString();
    // "桩基" finds key 6, whose file the Fixture never created, so a notice is shown instead of an
    // open.
    QTest::newRow("missing file") << true << "桩基" << -1 << "button" << QString() << notice
                                  << QStringLiteral("找不到文档文件");
    QTest::newRow("empty result, double-click")
        << true << "不存在的文档" << -1 << "empty" << QString() << plain
        << QStringLiteral("没有找到您要查询的记录");
    // Without a search there is nothing to open; every way of asking gives the closed-result
    // error.
    QTest::newRow("no search yet")
        << false << QString() << -1 << "button" << QString() << error << closed;
    QTest::newRow("no search yet, double-click")
        << false << QString() << -1 << "empty" << QString() << error << closed;
    QTest::newRow("no search yet, double-click on the title row")
        << false << QString() << -1 << "title" << QString() << error << closed;
}

void TestFrmWdcx::open()
{
    QFETCH(bool, searched);
    QFETCH(QString, text);
    QFETCH(int, chosenRow);
    QFETCH(QString, how);
    QFETCH(QString, opened);
    QFETCH(int, boxKind);
    QFETCH(QString, boxText);

    Fixture f;
    QVERIFY(f.showActive());
    if (searched)
        f.search(text);
    ui::DBGrid* grid = f.window->DBGrid1;
    QWidget* viewport = grid->viewport();
    // A row is chosen by a single click in its cell, except in the indicator case, where the
    // double-click on the indicator itself does the choosing.
    if (chosenRow >= 0 && how != QLatin1String("indicator"))
        QTest::mouseClick(viewport, Qt::LeftButton, {}, f.cellCentre(chosenRow, 0));
    if (how == QLatin1String("button")) {
        QTest::mouseClick(f.window->Button2, Qt::LeftButton);
    } else if (how == QLatin1String("cell")) {
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, f.cellCentre(chosenRow, 0));
    } else if (how == QLatin1String("empty")) {
        // This point is below any row. The cases using it have empty grids, so it always lands on
        // empty space.
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(200, 300));
    } else if (how == QLatin1String("title")) {
        QHeaderView* title = grid->horizontalHeader();
        // 20 pixels into the second section, at half the header's height, lands on a column title.
        QTest::mouseDClick(title->viewport(), Qt::LeftButton, {},
                           QPoint(title->sectionViewportPosition(1) + 20, title->height() / 2));
    } else if (how == QLatin1String("indicator")) {
        QHeaderView* indicator = grid->verticalHeader();
        const QPoint where(indicator->width() / 2, indicator->sectionViewportPosition(chosenRow) +
                                                       indicator->sectionSize(chosenRow) / 2);
        // A user's double-click starts with a press, which QTest leaves out.
        QTest::mouseClick(indicator->viewport(), Qt::LeftButton, {}, where);
        QTest::mouseDClick(indicator->viewport(), Qt::LeftButton, {}, where);
    } else {
        QVERIFY(how == QLatin1String("corner"));
        // The grid's only QAbstractButton child is expected to be the corner button where the two
        // headers meet; it is visible because both headers are shown.
        auto* corner = grid->findChild<QAbstractButton*>();
        QVERIFY(corner && corner->isVisible());
        QTest::mouseDClick(corner, Qt::LeftButton);
    }

    // The expected path is the folder path plus the forward-slash form of the stored address.
    QCOMPARE(m_opened, opened.isEmpty() ? QStringList() : QStringList{f.folder.path() + opened});
    if (boxKind < 0) {
        QVERIFY(MessageBox::history().isEmpty());
    } else {
        QCOMPARE(MessageBox::history().size(), 1);
        QCOMPARE(int(MessageBox::history().at(0).kind), boxKind);
        QVERIFY2(MessageBox::history().at(0).text.startsWith(boxText),
                 qPrintable(MessageBox::history().at(0).text));
    }
    // Opening never closes the window.
    QVERIFY(f.window->isVisible());
}

// Each data row is one way a pending change to the address of key 2 gets stored.
void TestFrmWdcx::editStored_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Enter in the grid") << "enter";
    QTest::newRow("another row chosen") << "row";
    QTest::newRow("focus to the edit") << "focus";
    QTest::newRow("cell editor, Enter") << "editor";
    QTest::newRow("window closed by its frame") << "close";
    QTest::newRow("window closed, cell editor open") << "close editor";
}

// "结构" gives keys 1 and 2, so model cell (1, 1) is the address of key 2. The name of that row must
// stay untouched.
void TestFrmWdcx::editStored()
{
    QFETCH(QString, how);
    Fixture f;
    QVERIFY(f.showActive());
    f.search(QStringLiteral("结构"));
    ui::DBGrid* grid = f.window->DBGrid1;
    grid->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), grid);

    const QString typed = QStringLiteral("资料\\新版.doc");
    if (how.contains(QLatin1String("editor"))) {
        // F2 opens a QLineEdit inside the grid, which then holds focus.
        grid->setCurrentIndex(grid->model()->index(1, 1));
        QTest::keyClick(grid, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QVERIFY(grid->isAncestorOf(editor));
        editor->setText(typed);
        if (how == QLatin1String("editor"))
            QTest::keyClick(editor, Qt::Key_Return);
        else
            f.window->close();
    } else {
        f.typeInto(1, 1, typed);
        if (how == QLatin1String("enter"))
            QTest::keyClick(grid, Qt::Key_Return);
        else if (how == QLatin1String("row"))
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, f.cellCentre(0, 0));
        else if (how == QLatin1String("focus"))
            QTest::mouseClick(f.window->Edit1, Qt::LeftButton);
        else
            f.window->close();
    }

    // The cell editor hands its text over on the next pass of the event loop.
    QTRY_COMPARE(f.stored(QStringLiteral("dt_wangzhi"), 2), typed);
    QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));
    QCOMPARE(f.stored(QStringLiteral("dt_ming"), 2), QStringLiteral("钢结构连接节点做法"));
    QCOMPARE(f.window->ADOQuery1->state(), data::Dataset::State::Browse);
    // Once the window is closed, the grid is not checked.
    if (f.window->isVisible())
        QCOMPARE(grid->model()->index(1, 1).data().toString(), typed);
}

// Edits through a window that is never shown, then closes it and builds a new store and window on
// the same folder. The new window finding the changed menu value shows the change reached the
// catalogue file.
void TestFrmWdcx::editSurvivesRestart()
{
    archivatest::ProgramFolder folder;
    folder.makeCatalogue(QString::fromUtf8(catalogueRows));
    {
        archiva::CatalogueStore store;
        store.connectToCatalogue();
        TFrm_wdcx window(store);
        window.Edit1->setText(QStringLiteral("桩基"));
        window.Button1->click();
        QAbstractItemModel* model = window.DBGrid1->model();
        // Column 2 is the menu column of key 6, the only "桩基" match.
        QVERIFY(model->setData(model->index(0, 2), QStringLiteral("桩基础"), Qt::EditRole));
        // Closing with the button stores the pending edit first.
        window.BitBtn3->click();
    }
    archiva::CatalogueStore store;
    store.connectToCatalogue();
    TFrm_wdcx window(store);
    window.Edit1->setText(QStringLiteral("桩基"));
    window.Button1->click();
    QCOMPARE(window.DBGrid1->model()->index(0, 2).data().toString(), QStringLiteral("桩基础"));
    QVERIFY(MessageBox::history().isEmpty());
}

// elsewhere is SQL run straight on the catalogue after the search and before the edit. Both
// columns of key 2 are checked afterwards.
void TestFrmWdcx::editRefused_data()
{
    QTest::addColumn<QString>("elsewhere");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("nameAfter");
    QTest::addColumn<QString>("addressAfter");

    // 51 copies of one character go over the 50-character limit and are refused; exactly 50 are
    // stored.
    QTest::newRow("name over 50 characters")
        << QString() << QString(51, QChar(0x6587)) << QStringLiteral("最多只能保存 50 个字符")
        << QStringLiteral("钢结构连接节点做法") << QStringLiteral("资料\\钢结构.doc");
    QTest::newRow("name of 50 characters is stored")
        << QString() << QString(50, QChar(0x6587)) << QString() << QString(50, QChar(0x6587))
        << QStringLiteral("资料\\钢结构.doc");
    // The window's copy of the row is now out of date, so its store is refused and the other
    // change remains.
    QTest::newRow("row changed elsewhere")
        << QStringLiteral("UPDATE diantai SET dt_wangzhi = '资料\\他人.doc' WHERE 编号 = 2;")
        << QStringLiteral("我的名称") << QStringLiteral("这条记录在读取之后已被其他用户修改或删除")
        << QStringLiteral("钢结构连接节点做法") << QStringLiteral("资料\\他人.doc");
    QTest::newRow("row deleted elsewhere")
        << QStringLiteral("DELETE FROM diantai WHERE 编号 = 2;") << QStringLiteral("我的名称")
        << QStringLiteral("这条记录在读取之后已被其他用户修改或删除") << QStringLiteral("<no row>")
        << QStringLiteral("<no row>");
}

// On refusal, one error box appears, the catalogue is unchanged and the window stays open.
void TestFrmWdcx::editRefused()
{
    QFETCH(QString, elsewhere);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, nameAfter);
    QFETCH(QString, addressAfter);

    Fixture f;
    QVERIFY(f.showActive());
    f.search(QStringLiteral("连接"));
    if (!elsewhere.isEmpty())
        fixture::execute(f.folder.catalogue(), elsewhere);
    f.window->DBGrid1->setFocus();
    f.typeInto(0, 0, typed);
    QTest::keyClick(f.window->DBGrid1, Qt::Key_Return);

    if (message.isEmpty()) {
        QVERIFY(MessageBox::history().isEmpty());
    } else {
        QCOMPARE(MessageBox::history().size(), 1);
        QCOMPARE(MessageBox::history().at(0).kind, MessageBox::Kind::Error);
        QVERIFY2(MessageBox::history().at(0).text.contains(message),
                 qPrintable(MessageBox::history().at(0).text));
    }
    QCOMPARE(f.stored(QStringLiteral("dt_ming"), 2), nameAfter);
    QCOMPARE(f.stored(QStringLiteral("dt_wangzhi"), 2), addressAfter);
    QVERIFY(f.window->isVisible());
    if (message.isEmpty()) {
        QCOMPARE(f.window->ADOQuery1->state(), data::Dataset::State::Browse);
        return;
    }
    // The typed text stays pending until it is fixed or given up with Esc;
    // the first Esc does not close the window.
    QCOMPARE(f.window->ADOQuery1->state(), data::Dataset::State::Edit);
    QCOMPARE(f.window->DBGrid1->datasetModel()->index(0, 0).data().toString(), typed);
    QTest::keyClick(f.window->DBGrid1, Qt::Key_Escape);
    QCOMPARE(f.window->ADOQuery1->state(), data::Dataset::State::Browse);
    QVERIFY(f.window->isVisible());
    QCOMPARE(MessageBox::history().size(), 1);
}

// closeBox chooses between the window's close box and its close button. editorOpen leaves a cell
// editor open while closing.
void TestFrmWdcx::refusedStoreKeepsTheWindowOpen_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<bool>("editorOpen");
    QTest::newRow("close box") << true << false;
    QTest::newRow("close button") << false << false;
    QTest::newRow("close box, cell editor open") << true << true;
}

// A name too long to store must block closing, whichever way the close is asked for.
void TestFrmWdcx::refusedStoreKeepsTheWindowOpen()
{
    QFETCH(bool, closeBox);
    QFETCH(bool, editorOpen);
    Fixture f;
    QVERIFY(f.showActive());
    f.search(QStringLiteral("连接"));
    ui::DBGrid* grid = f.window->DBGrid1;
    grid->setFocus();
    const QString typed(51, QChar(0x6587));
    if (editorOpen) {
        grid->setCurrentIndex(grid->model()->index(0, 0));
        QTest::keyClick(grid, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        editor->setText(typed);
    } else {
        f.typeInto(0, 0, typed);
    }
    // (A mouse press on the button would store the row as the focus leaves
    // the grid, with a box of its own: the button's action alone here.)
    if (closeBox)
        QVERIFY(!f.window->close());
    else
        f.window->BitBtn3->click();

    QVERIFY(f.window->isVisible());
    QCOMPARE(MessageBox::history().size(), 1);
    QVERIFY2(MessageBox::history().at(0).text.contains(QStringLiteral("最多只能保存 50 个字符")),
             qPrintable(MessageBox::history().at(0).text));
    QCOMPARE(f.window->ADOQuery1->state(), data::Dataset::State::Edit);
    QCOMPARE(grid->model()->index(0, 0).data().toString(), typed);
    QCOMPARE(f.stored(QStringLiteral("dt_ming"), 2), QStringLiteral("钢结构连接节点做法"));

    // Given up with Esc, the window closes.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Escape);
    QCOMPARE(f.window->ADOQuery1->state(), data::Dataset::State::Browse);
    // With the edit given up, closing succeeds and shows no further box.
    QVERIFY(f.window->close());
    QCOMPARE(MessageBox::history().size(), 1);
}

// answer is the button the confirmation box will report.
void TestFrmWdcx::deleteRow_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("namesAfter");
    QTest::addColumn<QString>("storedAfter");

    QTest::newRow("confirmed") << int(QMessageBox::Ok) << QStringList{"混凝土结构设计要点"}
                               << QStringLiteral("<no row>");
    QTest::newRow("not confirmed")
        << int(QMessageBox::Cancel) << QStringList{"混凝土结构设计要点", "钢结构连接节点做法"}
        << QStringLiteral("钢结构连接节点做法");
}

// Ctrl+Delete on the chosen row asks a question. Ok removes key 2 from both grid and catalogue;
// Cancel keeps it. Key 1 is untouched either way.
void TestFrmWdcx::deleteRow()
{
    QFETCH(int, answer);
    QFETCH(QStringList, namesAfter);
    QFETCH(QString, storedAfter);

    Fixture f;
    QVERIFY(f.showActive());
    f.search(QStringLiteral("结构"));
    ui::DBGrid* grid = f.window->DBGrid1;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, f.cellCentre(1, 0));
    // Overrides the automatic answer for the next box only.
    MessageBox::setNextAnswer(QMessageBox::StandardButton(answer));
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);

    QCOMPARE(MessageBox::history().size(), 1);
    QCOMPARE(MessageBox::history().at(0).kind, MessageBox::Kind::Question);
    QCOMPARE(f.names(), namesAfter);
    QCOMPARE(f.stored(QStringLiteral("dt_ming"), 2), storedAfter);
    QCOMPARE(f.stored(QStringLiteral("dt_ming"), 1), QStringLiteral("混凝土结构设计要点"));
    QVERIFY(f.window->isVisible());
}

// showSearchWindow runs the window modally, so the zero-delay timer queued just before it fires
// inside that modal loop. There it finds the window as the active modal widget, records its state,
// searches and closes it.
void TestFrmWdcx::modalFromOwner()
{
    archivatest::ProgramFolder folder;
    folder.makeCatalogue(QString::fromUtf8(catalogueRows));
    archiva::CatalogueStore store;
    store.connectToCatalogue();
    QWidget owner;
    owner.show();

    // Each use gets a new window, owned by the owner, modal, destroyed when
    // it closes; nothing of one use is left in the next.
    QList<QPointer<TFrm_wdcx>> seen;
    QStringList states;
    // Called twice; the second call must see an empty edit, an empty label and no rows, which
    // shows a fresh window.
    auto use = [&](const QString& text) {
        // text is copied into the lambda, which runs later inside showSearchWindow.
        QTimer::singleShot(0, &owner, [&, text] {
            auto* window = qobject_cast<TFrm_wdcx*>(QApplication::activeModalWidget());
            // Records nothing when no search window is modal; the count check on seen then fails.
            if (!window)
                return;
            seen << window;
            states << QStringList{window->parentWidget() == &owner ? "owned" : "not owned",
                                  window->isModal() ? "modal" : "modeless",
                                  window->Edit1->text(),
                                  window->Label2->text(),
                                  QString::number(window->DBGrid1->model()->rowCount()),
                                  window->focusWidget() == window->Edit1 ? "Edit1" : "elsewhere"}
                          .join(QLatin1Char('|'));
            window->Edit1->setText(text);
            window->Button1->click();
            // Closing ends the modal loop and lets showSearchWindow return.
            window->BitBtn3->click();
        });
        archiva::showSearchWindow(&owner, store);
    };
    use(QStringLiteral("结构"));
    use(QString());

    QCOMPARE(seen.size(), 2);
    for (const QPointer<TFrm_wdcx>& window : seen)
        QVERIFY(window.isNull());
    QCOMPARE(states, (QStringList{"owned|modal|||0|Edit1", "owned|modal|||0|Edit1"}));
    QVERIFY(owner.findChildren<TFrm_wdcx*>().isEmpty());
    // The store's query is left closed after use.
    QVERIFY(!store.ADOQuery1->active());
    QVERIFY(MessageBox::history().isEmpty());
}

// A shared catalogue with an entry pointing at a launcher: neither the
// button nor a double-click hands it on, and the notice names the entry.
void TestFrmWdcx::craftedEntryRefused()
{
    // Runs the same check for two added entries: one a launcher file that really exists in the
    // folder, one an address that climbs out of the folder with .. segments.
    Fixture f;
    // The file is created so that the refusal cannot come from a missing file.
    fixture::writeFile(f.folder.path() + QStringLiteral("资料/规范.desktop"),
                       "[Desktop Entry]\nType=Application\nExec=sh -c id\n");
    fixture::execute(f.folder.catalogue(),
                     QStringLiteral("INSERT INTO diantai (dt_ming, dt_wangzhi, diqu) VALUES "
                                    "('防火规范', '资料\\规范.desktop', '规范'), "
                                    "('口令', '..\\..\\..\\..\\..\\etc\\passwd', '规范');"));
    QVERIFY(f.showActive());
    for (const QString& name : {QStringLiteral("防火规范"), QStringLiteral("口令")}) {
        // Cleared per entry, so each entry must produce exactly its own two boxes.
        MessageBox::clearHistory();
        f.search(name);
        QCOMPARE(f.names(), QStringList{name});
        QTest::mouseClick(f.window->Button2, Qt::LeftButton);
        QTest::mouseDClick(f.window->DBGrid1->viewport(), Qt::LeftButton, {}, f.cellCentre(0, 0));
        QVERIFY2(m_opened.isEmpty(), qPrintable(m_opened.join(QLatin1Char(' '))));
        // One notice from the button and one from the double-click, each naming the entry in
        // quotes.
        QCOMPARE(MessageBox::history().size(), 2);
        for (const MessageBox::Record& box : MessageBox::history()) {
            QCOMPARE(box.kind, MessageBox::Kind::Notice);
            QVERIFY2(box.text.contains(QStringLiteral("“%1”").arg(name)), qPrintable(box.text));
        }
    }
}

// QTEST_MAIN creates the QApplication the widgets need. The moc include is required because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestFrmWdcx)
#include "tst_frm_wdcx.moc"
