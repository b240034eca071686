/*
 * Exercises the main window end to end against temporary program folders and catalogues. It covers
 * the fixed command menu, menus built from the catalogue and what their entries open, and the
 * notices and error boxes for bad or vanished data. It also covers the local-document dialog, the
 * command windows, the status-bar clock, the background full-text index check, and the installed
 * layout where a settings file names the data folder. init swaps the ui::Opener handler so
 * m_opened records paths instead of launching anything. Boxes go into MessageBox history and, with
 * auto-answer on, are dismissed without blocking. Each test prepares its data before create, since
 * the window reads the catalogue while being built.
 */
#include "programfolder.h"
#include "support/installedtree.h"

#include "archiva/cataloguestore.h"
#include "archiva/contentindex/indexer.h"
#include "archiva/frmmain.h"
#include "archiva/maintenance/frmurl.h"
#include "archiva/startup.h"
#include "common/ui/filedialog.h"
#include "common/ui/messagebox.h"
#include "common/ui/opener.h"
#include "common/ui/skin.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using archiva::TFrmMain;
using ui::MessageBox;

namespace {

// The menu bar as lines, one per item, indented by level; "+" marks an item
// that drops down a menu.
void describe(const QList<QAction*>& actions, int level, QStringList& out)
{
    // Separators and hidden items are skipped, so dividers and the hidden maintenance item never
    // appear. For example, a menu 【规范】 holding 钢结构 yields "【规范】 +" then "  钢结构".
    for (QAction* action : actions) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        out << QString(level * 2, QLatin1Char(' ')) + action->text() +
                   (action->menu() ? QStringLiteral(" +") : QString());
        if (action->menu())
            describe(action->menu()->actions(), level + 1, out);
    }
}

// With no catalogue menus only the fixed menu is on the bar, and the result is an empty list.
QStringList describe(const TFrmMain& window)
{
    QStringList out;
    const QList<QAction*> bar = window.menuBar()->actions();
    // The fixed command menu has tests of its own.
    describe(bar.mid(1), 0, out);
    return out;
}

// The item reached through these captions, as the user reads them.
QAction* item(const TFrmMain& window, const QStringList& path)
{
    QList<QAction*> actions = window.menuBar()->actions();
    QAction* found = nullptr;
    // Captions are matched exactly at each level, including any doubled '&'. The result is nullptr
    // as soon as one caption is absent or the path continues below an item with no drop-down.
    for (const QString& caption : path) {
        found = nullptr;
        for (QAction* action : actions) {
            if (action->text() == caption) {
                found = action;
                break;
            }
        }
        if (!found)
            return nullptr;
        actions = found->menu() ? found->menu()->actions() : QList<QAction*>();
    }
    return found;
}

// Every action in the window that carries valid data counts as an entry. catalogueMenus checks
// entryName against each of them.
QList<QAction*> entries(const TFrmMain& window)
{
    QList<QAction*> out;
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->data().isValid())
            out << action;
    }
    return out;
}

} // namespace

class TestFrmMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fixedMenu();
    void catalogueMenus_data();
    void catalogueMenus();
    void plainItemsDoNothing();
    void entriesOpenTheirOwnFile_data();
    void entriesOpenTheirOwnFile();
    void documentPaths_data();
    void documentPaths();
    void entryRemovedSinceStart();
    void queryFailureGoesToErrorBox();
    void missingCatalogue();
    void failureAfterOpening();
    void localDocument_data();
    void localDocument();
    void exitCloses();
    void commandWindows_data();
    void commandWindows();
    void maintenanceReachesMenusAfterRestart();
    void clock_data();
    void clock();
    void clockTicks();
    void contentIndexCheckInPanel1();
    void installedReadsTheNamedFolder();
    void installedFindingNothingSaysWhere();

private:
    std::unique_ptr<TFrmMain> create();

    // Paths the Opener handler received, in trigger order, cleared before each test.
    QStringList m_opened;
};

// Runs once before any test, so it sees the state before the first window is created.
void TestFrmMain::initTestCase()
{
    // The skin comes with the main window, not before.
    QVERIFY(!ui::skinApplied());
}

void TestFrmMain::init()
{
    m_opened.clear();
    // Recording replaces real opening, so tests compare m_opened without launching any viewer.
    ui::Opener::setHandler([this](const QString& path) { m_opened << path; });
    MessageBox::clearHistory();
    MessageBox::setAutoAnswer(false);
}

void TestFrmMain::cleanup()
{
    ui::Opener::reset();
    MessageBox::setAutoAnswer(false);
    MessageBox::clearHistory();
}

std::unique_ptr<TFrmMain> TestFrmMain::create()
{
    // Any box creation shows would be recorded, not shown.
    MessageBox::setAutoAnswer(true);
    auto window = archiva::createMainWindow();
    // Turned off after creation; tests that expect a box switch it on themselves before
    // triggering.
    MessageBox::setAutoAnswer(false);
    return window;
}

void TestFrmMain::fixedMenu()
{
    archivatest::ProgramFolder folder;
    // One top-level row, so the bar holds exactly the fixed menu and one catalogue menu.
    folder.makeCatalogue(QStringLiteral("INSERT INTO sheng(sheng) VALUES ('甲');"));
    const auto window = create();
    QVERIFY(MessageBox::history().isEmpty());
    QVERIFY(ui::skinApplied());

    QCOMPARE(window->windowTitle(), QStringLiteral("Buildoc"));
    QVERIFY(window->windowState().testFlag(Qt::WindowMaximized));

    const QList<QAction*> bar = window->menuBar()->actions();
    QCOMPARE(bar.size(), 2);
    QCOMPARE(bar.at(0)->menu(), window->aa1);
    QCOMPARE(bar.at(0)->text(), QStringLiteral("【操作】"));
    // Catalogue menus are captioned with the stored name inside 【】.
    QCOMPARE(bar.at(1)->text(), QStringLiteral("【甲】"));

    QStringList names, captions, visible;
    for (QAction* action : window->aa1->actions()) {
        names << action->objectName();
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (action->isVisible())
            visible << action->objectName();
        // No command carries a keyboard shortcut.
        QVERIFY(action->shortcut().isEmpty());
    }
    QCOMPARE(names, (QStringList{"N1", "N111", "N6", "contentSearchItem", "N3", "N2", "N221"}));
    QCOMPARE(captions, (QStringList{"本地文档资料", "修改数据库", "查询资料", "全文检索", "-",
                                    "关于我们", "退出"}));
    // The maintenance item is present in the menu but hidden unless the program was started with
    // its option.
    QCOMPARE(visible, (QStringList{"N1", "N6", "contentSearchItem", "N3", "N2", "N221"}));
}

void TestFrmMain::catalogueMenus_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QStringList>("menus");

    // An empty sheng table gives no menus beyond the fixed one.
    QTest::newRow("empty sheng") << QString() << QStringList();

    // A top-level item gets a drop-down only when some diqu row points to it. The same holds one
    // level down for diantai rows.
    QTest::newRow("no drop-down without children")
        << QStringLiteral("INSERT INTO sheng(sheng) VALUES ('空'), ('规范');"
                          "INSERT INTO diqu(diqu, sheng) VALUES ('钢结构', '规范');")
        << QStringList{"【空】", "【规范】 +", "  钢结构"};

    // Rows are matched by name only, so a second-level name used under two menus shows the same
    // children in both.
    QTest::newRow("shared second-level name")
        << QStringLiteral("INSERT INTO sheng(sheng) VALUES ('设计'), ('施工');"
                          "INSERT INTO diqu(diqu, sheng) VALUES ('钢结构', '设计'), "
                          "('钢结构', '施工');"
                          "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                          "('节点', 'a.doc', '钢结构');")
        << QStringList{"【设计】 +", "  钢结构 +", "    节点",
                       "【施工】 +", "  钢结构 +", "    节点"};

    // Rows naming a parent that does not exist are dropped without any box.
    QTest::newRow("orphans never shown")
        << QStringLiteral("INSERT INTO sheng(sheng) VALUES ('设计');"
                          "INSERT INTO diqu(diqu, sheng) VALUES ('孤儿', '无此菜单');"
                          "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                          "('失散', 'x.doc', '孤儿'), ('无主', 'y.doc', '无此分类');")
        << QStringList{"【设计】"};

    // Shown as stored: '&' is doubled so that Qt draws it instead of
    // taking it for a mnemonic marker.
    QTest::newRow("ampersand and quote")
        << QStringLiteral("INSERT INTO sheng(sheng) VALUES ('A&B');"
                          "INSERT INTO diqu(diqu, sheng) VALUES ('O''Neil', 'A&B');"
                          "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                          "('R&D 说明', 'a.doc', 'O''Neil'), ('&&', 'b.doc', 'O''Neil');")
        << QStringList{"【A&&B】 +", "  O'Neil +", "    R&&D 说明", "    &&&&"};
}

void TestFrmMain::catalogueMenus()
{
    QFETCH(QString, rows);
    QFETCH(QStringList, menus);
    archivatest::ProgramFolder folder;
    folder.makeCatalogue(rows);
    const auto window = create();
    QVERIFY(MessageBox::history().isEmpty());
    QCOMPARE(describe(*window), menus);
    // entryName must give back the stored name. Undoing the doubling of each '&' in the caption
    // must reproduce it; for example, a caption of "&&&&" gives "&&".
    for (QAction* entry : entries(*window)) {
        QString shown = entry->text();
        shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
        QCOMPARE(TFrmMain::entryName(entry), shown);
    }
}

void TestFrmMain::plainItemsDoNothing()
{
    archivatest::ProgramFolder folder;
    folder.makeCatalogue(
        QStringLiteral("INSERT INTO sheng(sheng) VALUES ('空'), ('规范');"
                       "INSERT INTO diqu(diqu, sheng) VALUES ('钢结构', '规范');"));
    const auto window = create();
    // Items with no document behind them, with or without a submenu, neither open anything nor
    // show a box.
    item(*window, {"【空】"})->trigger();
    item(*window, {"【规范】", "钢结构"})->trigger();
    QVERIFY(m_opened.isEmpty());
    QVERIFY(MessageBox::history().isEmpty());
}

void TestFrmMain::entriesOpenTheirOwnFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("节点做法");
    QTest::newRow("ampersand") << QStringLiteral("R&D 说明");
    QTest::newRow("single quote") << QStringLiteral("O'Neil 说明");
}

// Every item opens the file of its own row, even when two entries share a
// name.
void TestFrmMain::entriesOpenTheirOwnFile()
{
    QFETCH(QString, name);
    archivatest::ProgramFolder folder;
    // Quotes are doubled for the SQL literal; the caption later doubles '&' instead, the form Qt
    // shows.
    QString sqlName = name;
    sqlName.replace(QLatin1Char('\''), QStringLiteral("''"));
    folder.makeCatalogue(QStringLiteral("INSERT INTO sheng(sheng) VALUES ('设计');"
                                        "INSERT INTO diqu(diqu, sheng) VALUES ('一', '设计'), "
                                        "('二', '设计');"
                                        "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                                        "('%1', '资料\\first.doc', '一'), "
                                        "('%1', '资料\\second.doc', '二'), "
                                        "('%1', '资料\\third.doc', '二');")
                             .arg(sqlName));
    const QString first = folder.addFile(QStringLiteral("资料/first.doc"));
    const QString second = folder.addFile(QStringLiteral("资料/second.doc"));
    const QString third = folder.addFile(QStringLiteral("资料/third.doc"));
    const auto window = create();

    QString caption = name;
    caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // Under 二 the two same-named entries keep insertion order. Triggering them in reverse shows
    // each opens its own row, not the first match by name.
    const QList<QAction*> two = item(*window, {"【设计】", "二"})->menu()->actions();
    QCOMPARE(two.size(), 2);
    two.at(1)->trigger();
    two.at(0)->trigger();
    item(*window, {"【设计】", "一", caption})->trigger();

    // The expected order follows the triggers: third, second, first.
    QCOMPARE(m_opened, (QStringList{third, second, first}));
    QVERIFY(MessageBox::history().isEmpty());
}

void TestFrmMain::documentPaths_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("opened"); // relative to the folder; empty: nothing
    QTest::addColumn<QString>("notice"); // a part of the notice; empty: none

    QTest::newRow("present") << "资料/a.doc"
                             << "资料/a.doc" << QString();
    QTest::newRow("backslashes") << "资料\\a.doc"
                                 << "资料/a.doc" << QString();
    QTest::newRow("missing") << "资料\\b.doc" << QString() << "资料/b.doc";
    // An empty stored path is not opened and gives a notice of its own.
    QTest::newRow("empty") << QString() << QString() << "没有登记文档文件";
    QTest::newRow("a folder") << "资料" << QString() << "资料";
    // Still appended to the program folder, where no such file is.
    QTest::newRow("absolute") << "ABSOLUTE" << QString() << "ABSOLUTE";
    // Crafted entries: refused with a notice naming the entry.
    const QString refused = QStringLiteral("“文档”登记的文件不能打开");
    // The refusal notice carries the reason after the entry's name, here the one for leaving the
    // folder.
    QTest::newRow("out of the folder") << "..\\..\\..\\..\\..\\etc\\passwd" << QString()
                                       << refused + QStringLiteral("：路径指向程序文件夹之外");
    QTest::newRow("link to a program") << "资料\\x.doc" << QString() << refused;
    QTest::newRow("desktop launcher") << "资料\\规范.desktop" << QString() << refused;
    QTest::newRow("executable script") << "资料\\说明.doc.sh" << QString() << refused;
}

void TestFrmMain::documentPaths()
{
    QFETCH(QString, stored);
    QFETCH(QString, opened);
    QFETCH(QString, notice);
    archivatest::ProgramFolder folder;
    folder.addFile(QStringLiteral("资料/a.doc"));
    // A link to /bin/sh, a launcher with an Exec line and an executable script, each of which must
    // be refused rather than opened.
    QFile::link(QStringLiteral("/bin/sh"), folder.path() + QStringLiteral("资料/x.doc"));
    fixture::writeFile(folder.path() + QStringLiteral("资料/规范.desktop"),
                       "[Desktop Entry]\nType=Application\nExec=sh -c id\n");
    const QString script = folder.path() + QStringLiteral("资料/说明.doc.sh");
    fixture::writeFile(script, "#!/bin/sh\nid\n");
    QFile(script).setPermissions(QFile(script).permissions() | QFile::ExeOwner);
    QTemporaryDir elsewhere;
    const QString absolute = elsewhere.filePath(QStringLiteral("abs.doc"));
    // Creates an empty file outside the folder. The absolute stored path is still joined to the
    // program folder, so the row expects a notice, not an open.
    QFile(absolute).open(QIODevice::WriteOnly);
    // The placeholder is replaced in both the stored path and the expected notice before the
    // catalogue is written.
    stored.replace(QStringLiteral("ABSOLUTE"), absolute);
    notice.replace(QStringLiteral("ABSOLUTE"), absolute);
    QString sqlStored = stored;
    sqlStored.replace(QLatin1Char('\''), QStringLiteral("''"));
    folder.makeCatalogue(QStringLiteral("INSERT INTO sheng(sheng) VALUES ('设计');"
                                        "INSERT INTO diqu(diqu, sheng) VALUES ('一', '设计');"
                                        "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                                        "('文档', '%1', '一');")
                             .arg(sqlStored));
    const auto window = create();

    // Switched on after create so the notice is recorded and dismissed instead of waiting for a
    // click.
    MessageBox::setAutoAnswer(true);
    item(*window, {"【设计】", "一", "文档"})->trigger();

    // Opened paths are absolute: the program folder path plus the row's relative path with forward
    // slashes.
    QCOMPARE(m_opened, opened.isEmpty() ? QStringList() : QStringList{folder.path() + opened});
    if (notice.isEmpty()) {
        QVERIFY(MessageBox::history().isEmpty());
    } else {
        QCOMPARE(MessageBox::history().size(), 1);
        const MessageBox::Record& box = MessageBox::history().first();
        QCOMPARE(box.kind, MessageBox::Kind::Notice);
        QCOMPARE(box.caption, QStringLiteral("提示"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QVERIFY2(box.text.contains(notice), qPrintable(box.text));
    }
}

void TestFrmMain::entryRemovedSinceStart()
{
    archivatest::ProgramFolder folder;
    folder.addFile(QStringLiteral("a.doc"));
    folder.makeCatalogue(QStringLiteral("INSERT INTO sheng(sheng) VALUES ('设计');"
                                        "INSERT INTO diqu(diqu, sheng) VALUES ('一', '设计');"
                                        "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                                        "('文档', 'a.doc', '一');"));
    const auto window = create();
    // The menus were built at start-up, so the entry still shows. Triggering it must look the row
    // up again and, finding none, give a notice naming the entry.
    fixture::execute(folder.catalogue(), QStringLiteral("DELETE FROM diantai;"));

    MessageBox::setAutoAnswer(true);
    item(*window, {"【设计】", "一", "文档"})->trigger();
    QVERIFY(m_opened.isEmpty());
    QCOMPARE(MessageBox::history().size(), 1);
    QCOMPARE(MessageBox::history().first().kind, MessageBox::Kind::Notice);
    QVERIFY(MessageBox::history().first().text.contains(QStringLiteral("文档")));
}

void TestFrmMain::queryFailureGoesToErrorBox()
{
    archivatest::ProgramFolder folder;
    folder.addFile(QStringLiteral("a.doc"));
    folder.makeCatalogue(QStringLiteral("INSERT INTO sheng(sheng) VALUES ('设计');"
                                        "INSERT INTO diqu(diqu, sheng) VALUES ('一', '设计');"
                                        "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                                        "('文档', 'a.doc', '一');"));
    const auto window = create();
    window->show();
    // Dropping the table makes the lookup itself fail, which must reach an error box naming the
    // table rather than a notice.
    fixture::execute(folder.catalogue(), QStringLiteral("DROP TABLE diantai;"));

    MessageBox::setAutoAnswer(true);
    QAction* entry = item(*window, {"【设计】", "一", "文档"});
    entry->trigger();
    QVERIFY(m_opened.isEmpty());
    QCOMPARE(MessageBox::history().size(), 1);
    const MessageBox::Record& box = MessageBox::history().first();
    QCOMPARE(box.kind, MessageBox::Kind::Error);
    QCOMPARE(box.caption, QStringLiteral("Buildoc"));
    QVERIFY2(box.text.contains(QStringLiteral("diantai")), qPrintable(box.text));

    // The program goes on: the entry works once the table is back.
    fixture::execute(folder.catalogue(),
                     QStringLiteral("CREATE TABLE diantai (dt_ming TEXT(50), dt_wangzhi "
                                    "TEXT(100), diqu TEXT(50), 编号 INTEGER PRIMARY KEY "
                                    "AUTOINCREMENT);"
                                    "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                                    "('文档', 'a.doc', '一');"));
    // The same action is triggered again, so each trigger looks the row up anew instead of keeping
    // the first result.
    entry->trigger();
    QCOMPARE(m_opened, QStringList{folder.path() + QStringLiteral("a.doc")});
    QVERIFY(window->isVisible());
}

// The error box comes while the main window is still hidden; the window then
// shows with only the fixed command menu.
void TestFrmMain::missingCatalogue()
{
    archivatest::ProgramFolder folder;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool windowVisible = true;
    // The zero-delay timer fires inside the box's own modal loop while createMainWindow is still
    // running. It records the box and whether any main window is visible, then clicks OK so
    // creation can return.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        windowVisible = false;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<TFrmMain*>(widget) && widget->isVisible())
                windowVisible = true;
        }
        box->button(QMessageBox::Ok)->click();
    });
    // Called directly, without create, so auto-answer stays off and the real box appears.
    const auto window = archiva::createMainWindow();

    QCOMPARE(caption, QStringLiteral("Buildoc"));
    QCOMPARE(text, QStringLiteral("找不到数据库文件“%1”.").arg(folder.catalogue()));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!windowVisible);

    window->show();
    QCOMPARE(window->menuBar()->actions().size(), 1);
    QCOMPARE(window->menuBar()->actions().first()->text(), QStringLiteral("【操作】"));
    QVERIFY(!window->store()->ADOConnection1->connected());
    // A failed start must not create the catalogue file.
    QVERIFY(!QFile::exists(folder.catalogue()));
}

// A failure after the datasets were opened leaves them open.
void TestFrmMain::failureAfterOpening()
{
    archivatest::ProgramFolder folder;
    // The catalogue lacks the diantai table, so start-up fails only after the sheng and diqu
    // datasets have opened.
    fixture::makeDatabase(folder.catalogue(),
                          QStringLiteral("CREATE TABLE sheng (sheng TEXT(50), 编号 INTEGER "
                                         "PRIMARY KEY AUTOINCREMENT);"
                                         "CREATE TABLE diqu (diqu TEXT(50), sheng TEXT(50), "
                                         "编号 INTEGER PRIMARY KEY AUTOINCREMENT);"
                                         "INSERT INTO sheng(sheng) VALUES ('甲');"));
    const auto window = create();
    QCOMPARE(MessageBox::history().size(), 1);
    QCOMPARE(MessageBox::history().first().kind, MessageBox::Kind::Error);
    QVERIFY(MessageBox::history().first().text.contains(QStringLiteral("diantai")));
    // Only the fixed menu remains when building the catalogue menus fails.
    QCOMPARE(window->menuBar()->actions().size(), 1);
    QVERIFY(window->store()->ADOsheng->active());
    QVERIFY(window->store()->ADOdiqu->active());
}

void TestFrmMain::localDocument_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("refused");
    // Handed on as chosen, without looking for the file.
    QTest::newRow("chosen") << QStringLiteral("/no/such/folder/报告 1.doc") << false;
    QTest::newRow("cancelled") << QString() << false;
    QTest::newRow("a document anywhere") << QStringLiteral("DOCUMENT") << false;
    // A file outside the folder is fine, one that would run is not.
    QTest::newRow("a program named .doc") << QStringLiteral("PROGRAM") << true;
}

void TestFrmMain::localDocument()
{
    QFETCH(QString, chosen);
    QFETCH(bool, refused);
    archivatest::ProgramFolder folder;
    folder.makeCatalogue();
    QTemporaryDir elsewhere;
    const QString document = elsewhere.filePath(QStringLiteral("报告.doc"));
    fixture::writeFile(document, "document");
    const QString program = elsewhere.filePath(QStringLiteral("报告2.doc"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), program));
    // The copied program loses its execute bit, so only its content marks it as a program.
    QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    chosen.replace(QStringLiteral("DOCUMENT"), document);
    chosen.replace(QStringLiteral("PROGRAM"), program);
    const auto window = create();
    MessageBox::setAutoAnswer(true);
    // The dialog returns the queued name; an empty name acts as a cancel and opens nothing.
    ui::FileDialog::setNextFileName(chosen);
    window->N1->trigger();
    // The dialog must have been offered .doc files only.
    QCOMPARE(ui::FileDialog::lastFilter(), QStringLiteral("*.doc (*.doc)"));
    QCOMPARE(m_opened, chosen.isEmpty() || refused ? QStringList() : QStringList{chosen});
    if (refused) {
        QCOMPARE(MessageBox::history().size(), 1);
        QCOMPARE(MessageBox::history().first().kind, MessageBox::Kind::Notice);
        QVERIFY2(MessageBox::history().first().text.contains(QStringLiteral("报告2.doc")),
                 qPrintable(MessageBox::history().first().text));
    } else {
        QVERIFY(MessageBox::history().isEmpty());
    }
}

void TestFrmMain::exitCloses()
{
    archivatest::ProgramFolder folder;
    folder.makeCatalogue();
    const auto window = create();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Triggering the exit item must hide the shown window.
    window->N221->trigger();
    QVERIFY(!window->isVisible());
}

void TestFrmMain::commandWindows_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("window");
    QTest::newRow("查询资料") << "N6"
                              << "Frm_wdcx";
    QTest::newRow("修改数据库") << "N111"
                                << "FrmUrl";
    QTest::newRow("关于我们") << "N2"
                              << "Mac_About";
}

void TestFrmMain::commandWindows()
{
    QFETCH(QString, item);
    QFETCH(QString, window);
    archivatest::ProgramFolder folder;
    folder.makeCatalogue(QStringLiteral("INSERT INTO sheng(sheng) VALUES ('甲');"));
    const auto main = create();
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main.get()));
    auto* action = main->findChild<QAction*>(item);
    QVERIFY(action);

    // Each choice makes a new modal window owned by the main window, gone
    // once it closes.
    QList<QWidget*> seen;
    // Two rounds show each trigger builds a fresh window rather than reusing the first.
    for (int round = 0; round < 2; ++round) {
        // The single shot fires inside the modal window's loop. It checks the window's name,
        // parent and modality, then closes it so trigger can return.
        QTimer::singleShot(0, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            QVERIFY(modal);
            seen << modal;
            QCOMPARE(modal->objectName(), window);
            QCOMPARE(modal->parentWidget(), main.get());
            QVERIFY(!main->isEnabled() || modal->isModal());
            modal->close();
        });
        action->trigger();
        QCOMPARE(seen.size(), round + 1);
        // findChild finding nothing shows the closed window did not stay on as a child of the main
        // window.
        QVERIFY(!main->findChild<QWidget*>(window));
    }
    QVERIFY(MessageBox::history().isEmpty());
}

void TestFrmMain::maintenanceReachesMenusAfterRestart()
{
    archivatest::ProgramFolder folder;
    folder.makeCatalogue(QStringLiteral("INSERT INTO sheng(sheng) VALUES ('甲');"));
    const auto main = create();
    // Works the maintenance window from inside its modal loop, then closes it so trigger returns.
    QTimer::singleShot(0, this, [] {
        auto* maintenance = qobject_cast<archiva::TFrmUrl*>(QApplication::activeModalWidget());
        QVERIFY(maintenance);
        maintenance->Edit2->setText(QStringLiteral("新菜单"));
        maintenance->Button4->click();
        maintenance->close();
    });
    main->N111->trigger();
    // The new row reaches the catalogue at once, but the running window keeps its menus; only a
    // window created afterwards shows it.
    QCOMPARE(fixture::scalar(folder.catalogue(), QStringLiteral("SELECT count(*) FROM sheng")),
             QStringLiteral("2"));
    QCOMPARE(main->menuBar()->actions().size(), 2); // built once, at the start

    const auto restarted = create();
    const QList<QAction*> bar = restarted->menuBar()->actions();
    // The fresh window lists the fixed menu, 【甲】 and then the new menu.
    QCOMPARE(bar.size(), 3);
    QCOMPARE(bar.at(2)->text(), QStringLiteral("【新菜单】"));
}

void TestFrmMain::clock_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");
    // Sub-second parts are ignored. At exactly midnight, and half a second past it, only the date
    // shows; from one whole second on, the time is appended as hh:mm:ss.
    QTest::newRow("midnight") << QTime(0, 0, 0) << QStringLiteral("当前时间：2024/3/5");
    QTest::newRow("half a second past")
        << QTime(0, 0, 0, 500) << QStringLiteral("当前时间：2024/3/5");
    QTest::newRow("one second past")
        << QTime(0, 0, 1) << QStringLiteral("当前时间：2024/3/5 00:00:01");
    QTest::newRow("afternoon") << QTime(14, 5, 9) << QStringLiteral("当前时间：2024/3/5 14:05:09");
}

void TestFrmMain::clock()
{
    QFETCH(QTime, time);
    QFETCH(QString, text);
    archivatest::ProgramFolder folder;
    folder.makeCatalogue();
    // The default locale is saved and restored around create and showClock, so the Chinese date
    // format holds only while the text is made.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const auto window = create();
    // Panel 0 stays empty until the first clock update.
    QCOMPARE(window->statusPanel(0)->text(), QString());
    window->showClock(QDateTime(QDate(2024, 3, 5), time));
    QLocale::setDefault(previous);
    QCOMPARE(window->statusPanel(0)->text(), text);
}

void TestFrmMain::clockTicks()
{
    archivatest::ProgramFolder folder;
    folder.makeCatalogue();
    const auto window = create();
    // Timer1 must run every 1000 ms. Invoking its timeout directly shows it is connected to the
    // clock, without waiting a second.
    QCOMPARE(window->Timer1->interval(), 1000);
    QVERIFY(window->Timer1->isActive());
    QVERIFY(QMetaObject::invokeMethod(window->Timer1, "timeout"));
    QVERIFY(window->statusPanel(0)->text().startsWith(QStringLiteral("当前时间：")));
}

QTEST_MAIN(TestFrmMain)
// The background check of the full-text index: its progress in panel 1, the
// clock keeps panel 0; the maker's line comes back when it ends.
void TestFrmMain::contentIndexCheckInPanel1()
{
    archivatest::ProgramFolder folder;
    // Two diantai rows without a diqu, each naming a file that exists, so the index check has two
    // files to count.
    folder.makeCatalogue(QStringLiteral(
        "INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES ('甲', 'a.txt'), ('乙', 'b.txt');"));
    folder.addFile(QStringLiteral("a.txt"));
    folder.addFile(QStringLiteral("b.txt"));
    const auto window = create();
    const QString maker = window->statusPanel(1)->text();
    archiva::contentindex::BackgroundIndexer* indexer = window->contentIndexer();
    QSignalSpy progress(indexer, &archiva::contentindex::BackgroundIndexer::progressChanged);
    QSignalSpy finished(indexer, &archiva::contentindex::BackgroundIndexer::finished);
    QStringList seen;
    // Panel 1's text is sampled on each progress signal; the first sample must show 0 of 2.
    connect(indexer, &archiva::contentindex::BackgroundIndexer::progressChanged, this,
            [&] { seen << window->statusPanel(1)->text(); });
    window->startContentIndexCheck();
    // Waits up to twenty seconds for the background work to finish.
    QVERIFY(finished.wait(20000));
    QVERIFY(indexer->lastReport().ok);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.first(), QStringLiteral("正在建立全文索引 0/2"));
    // After finishing, panel 1 shows again the text it had before the check started.
    QCOMPARE(window->statusPanel(1)->text(), maker);
    QVERIFY(window->statusPanel(0)->text().isEmpty() ||
            window->statusPanel(0)->text().startsWith(QStringLiteral("当前时间")));
    // The index file is written into the program folder, where the catalogue is.
    QVERIFY(QFileInfo::exists(folder.path() + QStringLiteral("tvurl.idx")));
}

// An installed program holds no data beside it: the administrator's settings
// file names the folder of the catalogue, the documents and the index.
void TestFrmMain::installedReadsTheNamedFolder()
{
    fixture::InstalledTree tree;
    // Writes the settings file naming the data folder; the catalogue, documents and index then
    // live there, not beside the program.
    tree.nameDataFolder();
    fixture::makeDatabase(tree.dataFolder() + QStringLiteral("tvurl.dat"),
                          QString::fromUtf8(schema::catalogue) +
                              QStringLiteral("INSERT INTO sheng(sheng) VALUES ('设计');"
                                             "INSERT INTO diqu(diqu, sheng) VALUES ('一', '设计');"
                                             "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) "
                                             "VALUES ('文档', '资料\\a.txt', '一');"));
    fixture::writeFile(tree.dataFolder() + QStringLiteral("资料/a.txt"), "后浇带");
    const auto window = create();
    QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));

    item(*window, {"【设计】", "一", "文档"})->trigger();
    // The stored relative path resolves against the named data folder.
    QCOMPARE(m_opened, QStringList{tree.dataFolder() + QStringLiteral("资料/a.txt")});

    QSignalSpy finished(window->contentIndexer(), &archiva::contentindex::BackgroundIndexer::finished);
    window->startContentIndexCheck();
    QVERIFY(finished.wait(20000));
    QVERIFY(window->contentIndexer()->lastReport().ok);
    QVERIFY(QFileInfo::exists(tree.dataFolder() + QStringLiteral("tvurl.idx")));
    // Nothing is written beside the program itself.
    QVERIFY(!QFileInfo::exists(tree.programFolder() + QStringLiteral("tvurl.idx")));
}

// Neither data nor a settings file: the error box names every place looked
// in, and nothing is read or written relative to the program folder.
void TestFrmMain::installedFindingNothingSaysWhere()
{
    fixture::InstalledTree tree;
    const auto window = create();

    QCOMPARE(MessageBox::history().size(), 1);
    const MessageBox::Record box = MessageBox::history().first();
    QCOMPARE(box.kind, MessageBox::Kind::Error);
    QCOMPARE(box.caption, QStringLiteral("Buildoc"));
    // Every place searched must be named in the box: the program folder, its settings file, the
    // per-user settings file under the tree's root, and the system settings file.
    for (const QString& place :
         {tree.programFolder() + QStringLiteral("（没有 tvurl.dat）"),
          tree.programFolder() + QStringLiteral("buildoc.ini"),
          tree.root() + QStringLiteral("config/buildoc/buildoc.ini"), tree.systemSettings()})
        QVERIFY2(box.text.contains(place), qPrintable(box.text));
    QVERIFY(!window->store()->ADOConnection1->connected());

    MessageBox::setAutoAnswer(true);
    // With no catalogue, only the search shows a box, a notice that full-text search cannot be
    // used, bringing the total to two.
    window->startContentIndexCheck();
    window->showContentSearch();
    QCOMPARE(MessageBox::history().size(), 2);
    QVERIFY2(MessageBox::history().last().text.contains(QStringLiteral("不能使用全文检索")),
             qPrintable(MessageBox::history().last().text));
    // The program folder stays empty: a failed start reads and writes nothing there.
    QCOMPARE(QDir(tree.programFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

#include "tst_frmmain.moc"
