/*
 * Builds the main window: an MDI area painted with a stretched background picture, a status bar of
 * two panels (a one-second timer writes the clock into the first), and a fixed command menu. After
 * that, FormCreate walks the catalogue store with a MenuBuilder visitor, which turns first-level
 * names into menu-bar items, second-level names into their drop-down items, and entries into
 * leaves carrying a row key and the stored name. Clicking a leaf looks its key up again in the
 * store and opens the document. The full-text indexer is made on first use and reports into the
 * second panel.
 */
#include "frmmain.h"

#include "artwork.h"
#include "cataloguestore.h"
#include "cataloguewalk.h"
#include "contentindex/catalogue.h"
#include "contentindex/indexer.h"
#include "contentsearch/contentsearchwindow.h"
#include "maintenance/frmurl.h"
#include "opendocument.h"
#include "search/frm_wdcx.h"

#include "common/about/macabout.h"
#include "common/data/programfolder.h"
#include "common/ui/art/art.h"
#include "common/ui/art/placement.h"
#include "common/ui/clocktext.h"
#include "common/ui/filedialog.h"
#include "common/ui/guard.h"
#include "common/ui/messagebox.h"
#include "common/ui/skin.h"

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>

namespace archiva {

namespace {

// Property holding each catalogue item's name unescaped, so entryName gives the name as stored
// rather than the menu text with doubled ampersands.
const char* const storedNameProperty = "storedName";

// Menus show a name as stored: '&' would otherwise mark a mnemonic.
QString menuText(const QString& name)
{
    QString text = name;
    // Example: "R&D" becomes "R&&D", which the menu then displays as "R&D".
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

QFont windowFont()
{
    return ui::songti(14);
}

// The MDI client area with the background picture stretched over it.
class BackgroundArea : public QMdiArea
{
public:
    using QMdiArea::QMdiArea;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QSize size = viewport()->size();
        // Rendered again only when the viewport's size changes; repaints at an unchanged size
        // reuse the cached picture.
        if (m_picture.size() != size)
            m_picture = artwork::render(artwork::background, size);
        QPainter painter(viewport());
        painter.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
};

} // namespace

// Visitor driven by walkCatalogue. It remembers the latest first- and second-level items so each
// later call attaches beneath them, which relies on the walk calling firstLevel, then secondLevel,
// before any entry.
class TFrmMain::MenuBuilder : public CatalogueVisitor
{
public:
    explicit MenuBuilder(TFrmMain& window) : m_window(window) {}

    void firstLevel(const QString& sheng) override
    {
        m_first = m_window.addFirstLevel(sheng);
        // A new first level ends the previous second level, so no entry can attach to a second
        // level under the wrong first level.
        m_second = nullptr;
    }
    void secondLevel(const QString& diqu) override
    {
        m_second = m_window.addSecondLevel(m_first, diqu);
    }
    void entry(const QString& dtMing, qint64 key) override
    {
        m_window.addEntry(m_second, dtMing, key);
    }

private:
    TFrmMain& m_window;
    QAction* m_first = nullptr;
    QAction* m_second = nullptr;
};

TFrmMain::TFrmMain(QWidget* parent)
    : QMainWindow(parent), Image1(new BackgroundArea(this)), StatusBar1(new QStatusBar(this)),
      Timer1(new QTimer(this)), m_store(new CatalogueStore(this)), m_panel0(new QLabel(this)),
      m_panel1(new QLabel(this))
{
    // One look over every window from here on.
    ui::applySkin();

    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QStringLiteral("Buildoc"));
    setWindowIcon(artwork::icon());
    setFont(windowFont());

    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setCentralWidget(Image1);

    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(26);
    StatusBar1->setSizeGripEnabled(false);
    m_panel0->setObjectName(QStringLiteral("Panel0"));
    m_panel0->setFixedWidth(250);
    m_panel1->setObjectName(QStringLiteral("Panel1"));
    m_panel1->setMinimumWidth(50);
    m_panel1->setText(artwork::makerLine());
    // Both panels get the same sunken frame.
    for (QLabel* panel : {m_panel0, m_panel1})
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar1->addWidget(m_panel0);
    // With stretch 1, panel 1 takes whatever width is left, while panel 0 stays at 250.
    StatusBar1->addWidget(m_panel1, 1);
    setStatusBar(StatusBar1);

    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    // The platform gives menu bars a font of their own.
    menuBar()->setFont(windowFont());
    buildFixedMenu();

    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The clock panel stays empty until the first timeout, one second after start.
    Timer1->setInterval(1000);
    ui::bindEvent(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();

    // Restored: a 632 x 434 client area in the middle of the screen.
    resize(632, menuBar()->sizeHint().height() + 434);
    // The restored size is centred before maximising, so un-maximising returns to a centred 632 x
    // 434 client area.
    ui::centreWindow(this, ui::CentreOn::WorkArea);
    setWindowState(windowState() | Qt::WindowMaximized);

    // Runs after buildFixedMenu, so the catalogue's items are appended to the right of 【操作】 on the
    // menu bar.
    ui::guard(this, [this] { FormCreate(); });
}

TFrmMain::~TFrmMain() = default;

void TFrmMain::buildFixedMenu()
{
    aa1 = menuBar()->addMenu(QStringLiteral("【操作】"));
    aa1->setObjectName(QStringLiteral("aa1"));
    aa1->setFont(windowFont());
    auto item = [this](const char* name, const QString& caption) {
        QAction* action = aa1->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    N1 = item("N1", QStringLiteral("本地文档资料"));
    N111 = item("N111", QStringLiteral("修改数据库"));
    // Hidden, but its handler is still bound below, so making it visible is enough to reach the
    // maintenance window.
    N111->setVisible(false);
    N6 = item("N6", QStringLiteral("查询资料"));
    contentSearchItem = item("contentSearchItem", QStringLiteral("全文检索"));
    N3 = aa1->addSeparator();
    N3->setObjectName(QStringLiteral("N3"));
    N2 = item("N2", QStringLiteral("关于我们"));
    N221 = item("N221", QStringLiteral("退出"));

    ui::bindEvent(N1, &QAction::triggered, this, [this] { N1Click(); });
    ui::bindEvent(N111, &QAction::triggered, this, [this] { N111Click(); });
    ui::bindEvent(N6, &QAction::triggered, this, [this] { N6Click(); });
    ui::bindEvent(contentSearchItem, &QAction::triggered, this, [this] { showContentSearch(); });
    ui::bindEvent(N2, &QAction::triggered, this, [this] { N2Click(); });
    ui::bindEvent(N221, &QAction::triggered, this, [this] { N221Click(); });
}

QMenu* TFrmMain::dropDownOf(QAction* item)
{
    // The drop-down is made on the first child, so an item without children stays a plain action.
    // The menu's parent is the window, which deletes it.
    if (!item->menu()) {
        auto* menu = new QMenu(this);
        menu->setFont(windowFont());
        item->setMenu(menu);
    }
    return item->menu();
}

QAction* TFrmMain::addFirstLevel(const QString& sheng)
{
    // A plain item until it gets a second-level menu: a menu without
    // entries drops nothing down.
    auto* item = new QAction(menuText(QStringLiteral("【") + sheng + QStringLiteral("】")), this);
    item->setProperty(storedNameProperty, sheng);
    menuBar()->addAction(item);
    return item;
}

QAction* TFrmMain::addSecondLevel(QAction* firstLevel, const QString& diqu)
{
    QAction* item = dropDownOf(firstLevel)->addAction(menuText(diqu));
    item->setProperty(storedNameProperty, diqu);
    return item;
}

void TFrmMain::addEntry(QAction* secondLevel, const QString& dtMing, qint64 key)
{
    QAction* item = dropDownOf(secondLevel)->addAction(menuText(dtMing));
    // The row's 编号 key, which MyClick queries by.
    item->setData(key);
    item->setProperty(storedNameProperty, dtMing);
    // The lambda captures the item pointer, so each leaf reports itself to MyClick.
    ui::bindEvent(item, &QAction::triggered, this, [this, item] { MyClick(item); });
}

qint64 TFrmMain::entryKey(const QAction* item)
{
    // Gives 0 when the item holds no numeric data, as for first- and second-level items.
    return item->data().toLongLong();
}

QString TFrmMain::entryName(const QAction* item)
{
    return item->property(storedNameProperty).toString();
}

QLabel* TFrmMain::statusPanel(int index) const
{
    // Any index other than 0 gives panel 1; statusPanel(5) is the maker's line.
    return index == 0 ? m_panel0 : m_panel1;
}

void TFrmMain::FormCreate()
{
    MenuBuilder builder(*this);
    walkCatalogue(*m_store, builder);
}

void TFrmMain::MyClick(QAction* sender)
{
    // By the row's key: entries may share a name, and each item opens its own.
    data::QueryDataset& query = *m_store->ADOQuery1;
    // The store's shared query is cleared first, so no earlier statement is left in its SQL.
    query.clearSql();
    query.addSql(QStringLiteral("select * from diantai where 编号=?"));
    query.setBindValues({entryKey(sender)});
    query.open();
    const bool found = !query.eof();
    // The field is read before close(), since closing the query drops the current row.
    const QString relative = found ? query.fieldText(QStringLiteral("dt_wangzhi")) : QString();
    query.close();
    if (!found) {
        ui::MessageBox::notice(
            this,
            QStringLiteral("目录中已没有“%1”这个条目，它可能已被删除。").arg(entryName(sender)));
        return;
    }
    openDocument(this, relative, entryName(sender));
}

void TFrmMain::N1Click()
{
    // An empty name means the dialog was cancelled.
    const QString name = ui::FileDialog::getOpenFileName(this, QStringLiteral("*.doc (*.doc)"));
    if (!name.isEmpty())
        openLocalDocument(this, name);
}

void TFrmMain::N111Click()
{
    showMaintenanceWindow(this, *m_store);
}

void TFrmMain::N6Click()
{
    showSearchWindow(this, *m_store);
}

void TFrmMain::showContentSearch()
{
    // An empty reason means the index can be used; otherwise the reason is shown and no indexer is
    // created.
    const QString unavailable = contentindex::whyUnavailable(*m_store->ADOConnection1);
    if (!unavailable.isEmpty()) {
        ui::MessageBox::notice(this, unavailable);
        return;
    }
    showContentSearchWindow(this, contentIndexer());
}

contentindex::BackgroundIndexer* TFrmMain::contentIndexer()
{
    // Made once and kept; the signals are connected only here, so they are never connected twice.
    // Its parent is the window, which deletes it.
    if (!m_contentIndexer) {
        m_contentIndexer = new contentindex::BackgroundIndexer(data::ProgramFolder::path(), this);
        // The catalogue's server keeps the office's index.
        const data::StoreAddress& store = m_store->ADOConnection1->address();
        // Only a server address sets a server; a local store leaves the indexer as constructed.
        if (store.isServer())
            m_contentIndexer->setServer(store.server);
        // The index's state while there is something to say, else the maker's line.
        auto show = [this] {
            const QString text = m_contentIndexer->statusText();
            m_panel1->setText(text.isEmpty() ? artwork::makerLine() : text);
        };
        connect(m_contentIndexer, &contentindex::BackgroundIndexer::progressChanged, this, show);
        connect(m_contentIndexer, &contentindex::BackgroundIndexer::finished, this, show);
    }
    return m_contentIndexer;
}

void TFrmMain::startContentIndexCheck()
{
    // A silent check: unlike showContentSearch, an unavailable index shows no message here.
    if (contentindex::whyUnavailable(*m_store->ADOConnection1).isEmpty())
        contentIndexer()->start();
}

void TFrmMain::N2Click()
{
    TMac_About::showArchivaAbout(this);
}

void TFrmMain::N221Click()
{
    // Closing the window goes through the normal close handling rather than ending the program
    // directly.
    close();
}

void TFrmMain::Timer1Timer()
{
    // Kept apart from showClock, so any given moment can be shown without the timer.
    showClock(QDateTime::currentDateTime());
}

void TFrmMain::showClock(const QDateTime& now)
{
    m_panel0->setText(QStringLiteral("当前时间：") + ui::clockText(now));
}

} // namespace archiva
