/*
 * Checks that the main window, the content search and the catalogue maintenance all work against a
 * PostgreSQL catalogue chosen through buildoc.ini in a scratch program folder. init() starts the
 * test server and rebuilds the "archiva" database from the catalogue schema plus the sample rows.
 * It also routes document opening into m_opened and empties the message-box history, so a case can
 * see what was opened and what was shown; cleanup() undoes both. Each case writes the settings
 * file with chooseServer before calling create(), because the window reads the settings while it
 * is being built. The failure cases break one thing each and expect exactly one error box and a
 * window with a single menu.
 */
#include "programfolder.h"

#include "archiva/cataloguestore.h"
#include "archiva/contentindex/catalogue.h"
#include "archiva/contentindex/indexer.h"
#include "archiva/contentindex/servertables.h"
#include "archiva/contentsearch/clausepane.h"
#include "archiva/contentsearch/contentsearchwindow.h"
#include "archiva/frmmain.h"
#include "archiva/maintenance/cataloguelevel.h"
#include "archiva/search/frm_wdcx.h"
#include "archiva/startup.h"
#include "common/ui/messagebox.h"
#include "common/ui/opener.h"
#include "support/pgserver.h"
#include "support/pgstore.h"

#include "common/data/pg/pgconnection.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>

using archiva::TFrmMain;
using ui::MessageBox;

namespace {

// init() recreates this database for every case, so no case sees another case's writes.
const QString database = QStringLiteral("archiva");

// Two top-level rows, each with its own 'diqu' rows, and three entries whose paths use
// backslashes. The menu test expects exactly this tree. The entries carrying "Design" and "design"
// are the two that a case-folded search for DESIGN must find.
const char* const rows = R"sql(
INSERT INTO sheng(sheng) VALUES ('设计规范'), ('施工技术');
INSERT INTO diqu(diqu, sheng) VALUES ('混凝土', '设计规范'), ('模板', '施工技术');
INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES
    ('梁板 Design', '资料\a.doc', '混凝土'), ('柱', '资料\b.doc', '混凝土'),
    ('支模 design', '资料\c.doc', '模板');
)sql";

// Replaces any buildoc.ini in the folder with a single [archiva] server line. If the file cannot
// be opened, qFatal ends the whole test run rather than failing one case.
void chooseServer(const archivatest::ProgramFolder& folder, const QString& connection)
{
    QFile ini(folder.path() + QStringLiteral("buildoc.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        qFatal("cannot write buildoc.ini");
    ini.write("[archiva]\nserver=" + connection.toUtf8() + "\n");
}

// Turns the menu bar into indented text: top-level titles at no indent, their items at two spaces,
// and submenu entries at four. The first bar action is left out. That is the one action still
// present when the catalogue cannot be loaded, as failuresNameTheServer checks.
QStringList menus(const TFrmMain& window)
{
    QStringList out;
    const QList<QAction*> bar = window.menuBar()->actions();
    for (QAction* first : bar.mid(1)) {
        out << first->text();
        // An item without a submenu is listed by its text alone.
        if (!first->menu())
            continue;
        for (QAction* second : first->menu()->actions()) {
            out << QStringLiteral("  ") + second->text();
            if (!second->menu())
                continue;
            for (QAction* entry : second->menu()->actions())
                out << QStringLiteral("    ") + entry->text();
        }
    }
    return out;
}

// Startup boxes are answered automatically so creation cannot block on a dialog. They are still
// recorded in the history that the cases read afterwards. Auto-answer is switched off again
// straight away, so a box shown later in a case is not silently accepted.
std::unique_ptr<TFrmMain> create()
{
    MessageBox::setAutoAnswer(true);
    auto window = archiva::createMainWindow();
    MessageBox::setAutoAnswer(false);
    return window;
}

} // namespace

class TestServerStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void menusFromTheServerCatalogue();
    void contentSearchOnTheServer();
    void maintenanceOnTheServer();
    void failuresNameTheServer_data();
    void failuresNameTheServer();

private:
    // Paths passed to the opener during the current case, in order. init() empties this list and
    // installs a handler that appends here instead of opening anything.
    QStringList m_opened;
};

void TestServerStore::init()
{
    // Skips the case when PostgreSQL is not installed, and fails it when the server does not
    // start.
    PGTEST_SERVER(server);
    // The maintenance case relies on this fresh load: it expects '柱' to have server key 2 and the
    // next added row to get key 4.
    pgstore::make(database, QString::fromUtf8(schema::catalogue) + QString::fromUtf8(rows));
    m_opened.clear();
    ui::Opener::setHandler([this](const QString& path) { m_opened << path; });
    // Cleared so that history checks see only the boxes from this case's own window creation.
    MessageBox::clearHistory();
}

void TestServerStore::cleanup()
{
    // Drops the handler, which captures this, so no later opening reaches a finished case.
    ui::Opener::reset();
    MessageBox::setAutoAnswer(false);
    MessageBox::clearHistory();
}

void TestServerStore::menusFromTheServerCatalogue()
{
    archivatest::ProgramFolder folder;
    // Only b.doc exists in the folder; the trigger check below opens exactly that file.
    chooseServer(folder, pgstore::connectionString(database));
    folder.addFile(QStringLiteral("资料/b.doc"));

    const auto window = create();

    // On failure, the text of the first unexpected box is printed.
    QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));
    QVERIFY(window->store()->ADOConnection1->isServer());
    // Top-level names appear in brackets, and the order follows the order in which the sample rows
    // were inserted.
    QCOMPARE(menus(*window), (QStringList{"【设计规范】", "  混凝土", "    梁板 Design", "    柱",
                                          "【施工技术】", "  模板", "    支模 design"}));

    // An entry opens its document by the key the server gave it.
    for (QAction* action : window->findChildren<QAction*>()) {
        // The sample has one entry named '柱'. Its stored path '资料\b.doc' reaches the opener as the
        // folder path followed by '资料/b.doc'.
        if (action->text() == QStringLiteral("柱"))
            action->trigger();
    }
    QCOMPARE(m_opened, QStringList{folder.path() + QStringLiteral("资料/b.doc")});

    // The search window's statement, ASCII letters folded as in the file.
    const data::LikeSearch search = archiva::searchStatement(QStringLiteral("DESIGN"));
    // The statement runs on the window's own query, so the count comes from the server connection.
    data::QueryDataset& query = *window->store()->ADOQuery1;
    query.setSearch(search);
    query.open();
    QCOMPARE(query.recordCount(), 2);

    // The full-text index is kept on the catalogue's server.
    QVERIFY(archiva::contentindex::whyUnavailable(*window->store()->ADOConnection1).isEmpty());
    QCOMPARE(window->contentIndexer()->server(), pgstore::connectionString(database));
}

// 全文检索 on the server: this Archiva indexes the documents through its
// program folder and searches the server's index; while another machine
// holds the writer's lock, it only searches and says so.
void TestServerStore::contentSearchOnTheServer()
{
    using archiva::contentindex::BackgroundIndexer;
    archivatest::ProgramFolder folder;
    const QString server = pgstore::connectionString(database);
    chooseServer(folder, server);
    // Both files hold the same sentence and the 资料 folder is created first. b.doc is left absent,
    // so the run counts 3 files with 1 failed.
    for (const char* name : {"资料/a.doc", "资料/c.doc"}) {
        QFile file(folder.path() + QString::fromUtf8(name));
        QDir().mkpath(QFileInfo(file).path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("地下室底板设置后浇带，两侧采用C30混凝土。");
    }
    const auto window = create();
    BackgroundIndexer* indexer = window->contentIndexer();
    // The indexer retries at a short interval, and the case waits for any run under way to end
    // before starting its own.
    indexer->setRetryInterval(20);
    QTRY_VERIFY_WITH_TIMEOUT(!indexer->running(), 30000);
    indexer->start();
    QTRY_VERIFY_WITH_TIMEOUT(!indexer->running() && indexer->lastReport().ok, 30000);
    QCOMPARE(indexer->lastReport().files, 3);
    QCOMPARE(indexer->lastReport().failed, 1); // b.doc is not there

    archiva::ContentSearchWindow search(indexer->indexFile(), indexer);
    // The query has two words with a lowercase c30, and both documents contain both words. The
    // c.doc entry is listed second, and the first row's column 4 shows the match in brackets.
    search.words()->setText(QStringLiteral("c30混凝土 后浇带"));
    search.search();
    QTRY_COMPARE(search.countLabel()->text(), QStringLiteral("共找到 2 个文档"));
    QCOMPARE(search.grid()->model()->index(1, 0).data().toString(), QStringLiteral("支模 design"));
    QVERIFY(search.grid()->model()->index(0, 4).data().toString().contains(
        QStringLiteral("【C30混凝土】")));
    // The chosen document's text comes from the server's index too.
    archiva::ClausePane* pane = search.clausePane();
    // Waits until the pane has chosen a document and finished loading. Its text marks both hits,
    // and the counter shows the first of two.
    QTRY_VERIFY(pane->document() >= 0 && !pane->loading());
    QCOMPARE(pane->view()->toPlainText(),
             QStringLiteral("地下室底板设置【后浇带】，两侧采用【C30混凝土】。"));
    QCOMPARE(pane->countLabel()->text(), QStringLiteral("第 1 处，共 2 处"));

    // Another machine writes: nothing done here but the search.
    data::PgConnection other(server);
    // The advisory lock is held by a separate session, so the indexer cannot take
    // serverWriterLock. It waits, retrying at the interval set above, and both status texts say
    // so.
    other.exec(QStringLiteral("SELECT pg_advisory_lock($1)"),
               {archiva::contentindex::serverWriterLock});
    indexer->start();
    QTRY_VERIFY_WITH_TIMEOUT(indexer->waiting(), 30000);
    QVERIFY(indexer->statusText().startsWith(QStringLiteral("另一台计算机正在建立")));
    QTRY_VERIFY(search.statusLabel()->text().startsWith(QStringLiteral("另一台计算机正在建立")));
    search.words()->setText(QStringLiteral("两侧"));
    // While the writer waits, searches are still answered from the index already built.
    search.search();
    QTRY_COMPARE(search.countLabel()->text(), QStringLiteral("共找到 2 个文档"));
    // Releasing every advisory lock of that session lets the waiting indexer take the lock and
    // finish a successful run.
    other.exec(QStringLiteral("SELECT pg_advisory_unlock_all()"));
    QTRY_VERIFY_WITH_TIMEOUT(!indexer->waiting() && !indexer->running() && indexer->lastReport().ok,
                             30000);
}

// The maintenance window's statements: the duplicate check, add, modify and
// delete by the key the server gives.
void TestServerStore::maintenanceOnTheServer()
{
    archivatest::ProgramFolder folder;
    chooseServer(folder, pgstore::connectionString(database));
    // The store connects through the buildoc.ini just written. The level's values are given in the
    // order dt_ming, diqu, dt_wangzhi.
    archiva::CatalogueStore store;
    store.connectToCatalogue();
    archiva::CatalogueLevel level(
        store.ADOpindao,
        {QStringLiteral("dt_ming"), QStringLiteral("diqu"), QStringLiteral("dt_wangzhi")});
    using Outcome = archiva::CatalogueLevel::Outcome;

    // Returns the server key of the row with that name. Passing key 2 as the second argument
    // leaves that row out, so no other '柱' is found; modify relies on the same exclusion.
    QCOMPARE(level.findName(QStringLiteral("柱")), std::optional<qint64>(2));
    QCOMPARE(level.findName(QStringLiteral("柱"), 2), std::nullopt);
    // An existing name is refused, whatever the other fields hold.
    QCOMPARE(level.add({QStringLiteral("柱"), QStringLiteral("模板"), QStringLiteral("x.doc")}),
             Outcome::Duplicate);
    QCOMPARE(
        level.add({QStringLiteral("墙"), QStringLiteral("模板"), QStringLiteral("资料\\d.doc")}),
        Outcome::Stored);
    // The new row got key 4 after the three sample rows, and its values were stored as given,
    // giving the concatenation '4模板资料\d.doc'.
    QCOMPARE(pgstore::scalar(database, QStringLiteral("select \"编号\" || diqu || dt_wangzhi "
                                                      "from diantai where dt_ming = '墙'")),
             QStringLiteral("4模板资料\\d.doc"));
    // Renaming row 4 to an existing name is refused, even with an empty path.
    QCOMPARE(level.modify(4, {QStringLiteral("柱"), QStringLiteral("模板"), QString()}),
             Outcome::Duplicate);
    QCOMPARE(
        level.modify(4, {QStringLiteral("墙体"), QStringLiteral("模板"), QStringLiteral("e.doc")}),
        Outcome::Stored);
    // Row 4 becomes current, removeCurrent deletes it and returns its key, and the count drops
    // back to the 3 sample rows.
    QVERIFY(level.showRow(4));
    QCOMPARE(level.removeCurrent(), std::optional<qint64>(4));
    QCOMPARE(pgstore::scalar(database, QStringLiteral("select count(*) from diantai")),
             QStringLiteral("3"));
}

void TestServerStore::failuresNameTheServer_data()
{
    // kind picks what to break; cause is the text the error box must contain.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause");
    // A host path that does not exist, so the connection fails and the message quotes the server.
    QTest::newRow("unreachable") << "unreachable"
                                 << "无法连接数据库服务器“/nonexistent/buildoc”";
    QTest::newRow("missing table") << "table"
                                   << "/archiva”中没有数据表 diqu";
    QTest::newRow("key not server-made")
        << "key"
        << "数据表 sheng 不能使用：“编号”列不是服务器生成的自动编号";
    QTest::newRow("password in settings") << "password"
                                          << "密码不能写在设置文件中";
    QTest::newRow("settings line not understood") << "settings"
                                                  << "buildoc.ini”第 2 行：不认识的设置项“sever”";
}

// As with a missing file: the error box, then the window with only its
// fixed menu. The catalogue beside the program is never used instead.
void TestServerStore::failuresNameTheServer()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    archivatest::ProgramFolder folder;
    // The program folder also gets a catalogue file with its own row. A failure must show the
    // error rather than opening this file.
    folder.makeCatalogue(QStringLiteral("INSERT INTO sheng(sheng) VALUES ('文件');"));
    QString server = pgstore::connectionString(database);
    // The last branch serves both "password" and "settings". In the "settings" case the string
    // carries the password as well, but the misspelt key is what must be reported.
    if (kind == QLatin1String("unreachable"))
        server = QStringLiteral("host=/nonexistent dbname=buildoc");
    else if (kind == QLatin1String("table"))
        pgstore::execute(database, QStringLiteral("DROP TABLE diqu"));
    else if (kind == QLatin1String("key"))
        pgstore::execute(database,
                         QStringLiteral("ALTER TABLE sheng ALTER COLUMN \"编号\" DROP IDENTITY"));
    else
        server += QStringLiteral(" password=secret");
    chooseServer(folder, server);
    if (kind == QLatin1String("settings")) {
        // A misspelt key: an error, never the file beside the program.
        QFile ini(folder.path() + QStringLiteral("buildoc.ini"));
        // Truncate replaces what chooseServer wrote, keeping the same string under the wrong key.
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[archiva]\nsever=" + server.toUtf8() + "\n");
    }

    const auto window = create();

    // Exactly one box is shown, of the error kind and with the program's caption.
    QCOMPARE(MessageBox::history().size(), 1);
    const MessageBox::Record box = MessageBox::history().at(0);
    QCOMPARE(box.kind, MessageBox::Kind::Error);
    QCOMPARE(box.caption, QStringLiteral("Buildoc"));
    QVERIFY2(box.text.contains(cause), qPrintable(box.text));
    // The password given in the connection string must not be echoed in the message.
    QVERIFY(!box.text.contains(QStringLiteral("secret")));
    window->show();
    // Only the fixed first menu remains; no catalogue menus were built.
    QCOMPARE(window->menuBar()->actions().size(), 1);
}

QTEST_MAIN(TestServerStore)
#include "tst_serverstore.moc"
