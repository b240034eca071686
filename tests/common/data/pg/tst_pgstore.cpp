/*
 * Tests the server-backed data store against a live database server. The checks cover how
 * statements are rewritten into the server's dialect and which connection strings select the
 * server. They also cover what happens when two clients edit or delete the same row, and when a
 * QueryDataset may answer a LIKE search from rows it already holds. Finally they check the error
 * text for a missing table, an unreachable server and a server stopped mid-edit. init rebuilds the
 * com.mdb store from the directory schema plus three rows before every test except the
 * statement-rewriting ones. Each Client pairs its own Connection with an open TableDataset on
 * cominfo, so two Clients behave like two users.
 */
#include "common/data/connection.h"
#include "common/data/dataerror.h"
#include "common/data/pg/pgstatement.h"
#include "common/data/querydataset.h"
#include "common/data/tabledataset.h"
#include "support/errorof.h"
#include "support/pgserver.h"
#include "support/pgstore.h"
#include "tools/schema.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using data::Connection;
using data::DataError;
using data::QueryDataset;
using data::TableDataset;
using testsupport::errorOf;

namespace {

// Three rows, which the tests expect to receive ids 1, 2 and 3. Two of the names contain 建, which
// is the count the %建% searches start from.
const char* const rows = R"sql(
INSERT INTO cominfo(name, lxr, tel) VALUES
    ('恒基建材', '于海兰', '0591-1'), ('通达建筑', '苏春', '029-2'), ('博远电气', '周楠', '0551-3');
)sql";

// Store name handed to pgstore for every connection string and query. It also shows up in error
// messages ending in /com.mdb.
const QString file = QStringLiteral("com.mdb");

// One user of the directory: a connection and the table the window edits.
struct Client
{
    // The table is opened in the constructor, so a Client can locate rows as soon as it exists.
    Client()
    {
        connection.setConnectionString(pgstore::connectionString(file));
        table = std::make_unique<TableDataset>(QStringLiteral("ADOTable1"), &connection,
                                               QStringLiteral("cominfo"),
                                               QStringList{"name", "lxr", "tel", "id"});
        table->open();
    }
    // Locates the row by the text of its key. It returns false when no row has that id.
    bool moveToKey(int id) { return table->locate(QStringLiteral("id"), QString::number(id)); }

    Connection connection;
    // Declared after connection, so it is destroyed first and is built only once the connection
    // has its string.
    std::unique_ptr<TableDataset> table;
};

} // namespace

class TestPgStore : public QObject
{
    Q_OBJECT

private slots:
    void statementsInTheServersSpelling_data();
    void statementsInTheServersSpelling();
    void init();
    void connectionStringChoosesTheStore_data();
    void connectionStringChoosesTheStore();
    void twoClientsEditTheSameRow();
    void rowDeletedByAnotherClient();
    void notificationMakesHeldSearchAskTheServer();
    void tableWithoutTriggerIsAlwaysAsked();
    void changedTableShapeIsAChange_data();
    void changedTableShapeIsAChange();
    void missingTableNamesTheServer();
    // Last: it stops the server.
    void serverStoppedInTheMiddle();
};

void TestPgStore::statementsInTheServersSpelling_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("parameters");
    // Expected rewrite of a single LIKE. Both sides are cast to text in the C collation and
    // lowered, and an empty ESCAPE means no escape character is used.
    const auto like = [](const QString& v, const QString& p) {
        return QStringLiteral("(lower((%1)::text COLLATE \"C\") LIKE lower((%2)::text COLLATE "
                              "\"C\") ESCAPE '')")
            .arg(v, p);
    };
    // Each ? outside quotes becomes $n, counting from 1. The parameters column is the number of
    // such marks.
    QTest::newRow("marks") << "select * from diantai where 编号=? and x <> ?"
                           << "select * from diantai where 编号=$1 and x <> $2" << 2;
    QTest::newRow("marks in quotes stay") << "select '?', \"a?\" from t where a = ?"
                                          << "select '?', \"a?\" from t where a = $1" << 1;
    QTest::newRow("doubled quote") << "select 'it''s ?' , ?"
                                   << "select 'it''s ?' , $1" << 1;
    // Bracketed names become double-quoted identifiers.
    QTest::newRow("bracket name") << "select [dt ming] from [t]"
                                  << "select \"dt ming\" from \"t\"" << 0;
    QTest::newRow("one like") << "select * from  cominfo where name like ?"
                              << "select * from  cominfo where " + like("name", "$1") << 1;
    QTest::newRow("like chain") << "select * from cominfo where name like ? and lxr LIKE ?"
                                << "select * from cominfo where " + like("name", "$1") + " and " +
                                       like("lxr", "$2")
                                << 2;
    // NOT LIKE becomes the same rewritten LIKE wrapped in (NOT ...).
    QTest::newRow("not like") << "select * from t where a not like 'x%'"
                              << "select * from t where (NOT " + like("a", "'x%'") + ")" << 0;
    // The left side keeps its table qualifier. The right side may be any expression, here a call
    // that contains the parameter.
    QTest::newRow("qualified and call") << "select * from t where t.a like lower(?)"
                                        << "select * from t where " + like("t.a", "lower($1)") << 1;
    QTest::newRow("like in text stays") << "select 'a like b' from t"
                                        << "select 'a like b' from t" << 0;
}

void TestPgStore::statementsInTheServersSpelling()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QFETCH(int, parameters);
    const data::ServerStatement s = data::serverStatement(sql);
    QCOMPARE(s.text, expected);
    QCOMPARE(s.parameters, parameters);
}

void TestPgStore::init()
{
    // Rewriting statements needs no server, so those test functions skip the server setup.
    if (QByteArray(QTest::currentTestFunction()).startsWith("statements"))
        return;
    PGTEST_SERVER(server);
    // Starts the server again if an earlier test, such as serverStoppedInTheMiddle, left it
    // stopped.
    if (!server->running())
        server->start();
    pgstore::make(file, QString::fromUtf8(schema::directory) + QString::fromUtf8(rows));
}

void TestPgStore::connectionStringChoosesTheStore_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("server");
    QTest::newRow("jet file") << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a\\tvurl.dat"
                              << false;
    QTest::newRow("file only") << "Data Source=/x/com.mdb" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("libpq") << "host=/tmp dbname=buildoc" << true;
    QTest::newRow("service") << "service=buildoc" << true;
    QTest::newRow("address") << "postgresql://db.example.org/buildoc?sslmode=require" << true;
}

void TestPgStore::connectionStringChoosesTheStore()
{
    QFETCH(QString, text);
    QFETCH(bool, server);
    QCOMPARE(data::StoreAddress::parse(text).isServer(), server);
}

// One wins; the other is told, keeps what was typed, and stores it after
// reading the row again: nothing is lost.
void TestPgStore::twoClientsEditTheSameRow()
{
    // Both clients read row 2 before either one writes to it.
    Client a, b;
    QVERIFY(a.moveToKey(2));
    QVERIFY(b.moveToKey(2));
    a.table->edit();
    a.table->setFieldText(QStringLiteral("name"), QStringLiteral("通达建筑集团"));
    b.table->edit();
    b.table->setFieldText(QStringLiteral("tel"), QStringLiteral("029-9"));
    // a posts first, so a's change is the one that is stored.
    a.table->post();

    // b's post fails because the row changed after b read it. b stays in Edit with its typed tel,
    // while the stored row has a's name and the old tel 029-2.
    const QString error = errorOf([&] { b.table->post(); });
    QVERIFY2(error.contains(QStringLiteral("已被其他用户修改或删除")), qPrintable(error));
    QCOMPARE(b.table->state(), data::Dataset::State::Edit);
    QCOMPARE(b.table->fieldText(QStringLiteral("tel")), QStringLiteral("029-9"));
    QCOMPARE(pgstore::scalar(file, QStringLiteral("select name || '/' || tel from cominfo "
                                                  "where id = 2")),
             QStringLiteral("通达建筑集团/029-2"));

    // Cancel drops b's edit and refresh reads a's change. After that, b's retyped tel posts
    // without a conflict.
    b.table->cancel();
    b.table->refresh();
    QVERIFY(b.moveToKey(2));
    QCOMPARE(b.table->fieldText(QStringLiteral("name")), QStringLiteral("通达建筑集团"));
    b.table->edit();
    b.table->setFieldText(QStringLiteral("tel"), QStringLiteral("029-9"));
    b.table->post();
    QCOMPARE(pgstore::scalar(file, QStringLiteral("select name || '/' || tel from cominfo "
                                                  "where id = 2")),
             QStringLiteral("通达建筑集团/029-9"));
}

void TestPgStore::rowDeletedByAnotherClient()
{
    Client a, b;
    QVERIFY(a.moveToKey(3));
    QVERIFY(b.moveToKey(3));
    // a deletes row 3, leaving 2 rows.
    a.table->remove();
    QCOMPARE(a.table->recordCount(), 2);

    b.table->edit();
    b.table->setFieldText(QStringLiteral("lxr"), QStringLiteral("周"));
    // b's row is gone on the server, so editing it fails with the same message as a changed row.
    // Deleting it afterwards fails with the 没有删除 message instead.
    QVERIFY(errorOf([&] { b.table->post(); }).contains(QStringLiteral("已被其他用户修改或删除")));
    b.table->cancel();
    QVERIFY(errorOf([&] { b.table->remove(); }).contains(QStringLiteral("没有删除")));
    // Nothing came back, nothing else went.
    QCOMPARE(pgstore::scalar(file, QStringLiteral("select count(*) from cominfo")),
             QStringLiteral("2"));

    // A row added by one is seen by the other at its next read, with the
    // key the server gave it.
    a.table->insert();
    a.table->setFieldText(QStringLiteral("name"), QStringLiteral("新公司"));
    a.table->post();
    // The server hands out id 4 even though row 3 was deleted, and the dataset reads the key back
    // after the post.
    QCOMPARE(a.table->fieldText(QStringLiteral("id")), QStringLiteral("4"));
    b.table->refresh();
    QVERIFY(b.moveToKey(4));
    QCOMPARE(b.table->fieldText(QStringLiteral("name")), QStringLiteral("新公司"));
}

// Without the change log (switched off), any change drops the held rows.
void TestPgStore::notificationMakesHeldSearchAskTheServer()
{
    qputenv("BUILDOC_CHANGE_LOG", "off");
    // The guard unsets the variable even when a failed check leaves the test early.
    const auto restore = qScopeGuard([] { qunsetenv("BUILDOC_CHANGE_LOG"); });
    Connection connection;
    connection.setConnectionString(pgstore::connectionString(file));
    QueryDataset query(QStringLiteral("ADOQuery1"), &connection);
    // whole has no conditions. search asks for %建% in name.
    const data::LikeSearch whole{QStringLiteral("cominfo"), {}};
    const data::LikeSearch search{whole.table, {{QStringLiteral("name"), QStringLiteral("%建%")}}};
    query.setSearch(whole);
    query.open();
    QCOMPARE(query.recordCount(), 3);

    query.setSearch(search);
    query.open();
    // After a whole read, the narrower search is answered from the held rows: 2 of the 3 match.
    QVERIFY(query.answeredFromMemory());
    QCOMPARE(query.recordCount(), 2);

    // Another client adds a match: the held rows are no longer the answer.
    pgstore::execute(file, QStringLiteral("insert into cominfo(name) values ('建工集团')"));
    query.setSearch(search);
    query.open();
    QVERIFY(!query.answeredFromMemory());
    QCOMPARE(query.recordCount(), 3);

    // Read again whole, searches come from memory again, in the same order
    // as the server gives.
    query.setSearch(whole);
    query.open();
    query.setSearch(search);
    query.open();
    QVERIFY(query.answeredFromMemory());
    QStringList names;
    for (query.first(); !query.eof(); query.next())
        names << query.fieldText(QStringLiteral("name"));
    // Rows come back in the order the server gave for the whole read.
    QCOMPARE(names, (QStringList{"恒基建材", "通达建筑", "建工集团"}));
}

// Without the change trigger nothing would announce a change: the server
// answers every search.
void TestPgStore::tableWithoutTriggerIsAlwaysAsked()
{
    // The trigger is dropped before this connection reads anything, so no change notice for
    // cominfo can ever reach it.
    pgstore::execute(file, QStringLiteral("DROP TRIGGER buildoc_changed ON cominfo"));
    Connection connection;
    connection.setConnectionString(pgstore::connectionString(file));
    QueryDataset query(QStringLiteral("ADOQuery1"), &connection);
    query.setSearch({QStringLiteral("cominfo"), {}});
    query.open();
    query.setSearch(
        {QStringLiteral("cominfo"), {{QStringLiteral("name"), QStringLiteral("%建%")}}});
    query.open();
    // Even right after a whole read, the search is sent to the server.
    QVERIFY(!query.answeredFromMemory());
    QCOMPARE(query.recordCount(), 2);
}

void TestPgStore::changedTableShapeIsAChange_data()
{
    // Changes of a table's definition or storage send no notification: the
    // held rows must not answer after them. -1: the search fails (the
    // column is gone). `blind`: the table no longer announces its changes,
    // so no later search is answered from memory either.
    QTest::addColumn<QString>("ddl");
    // The number of %建% rows expected after the change, or -1 when the search must fail.
    QTest::addColumn<int>("found");
    QTest::addColumn<bool>("blind");
    const QString trigger =
        QStringLiteral("CREATE TRIGGER buildoc_changed AFTER INSERT OR UPDATE OR DELETE OR "
                       "TRUNCATE ON cominfo FOR EACH STATEMENT EXECUTE FUNCTION "
                       "buildoc_notify_change();");
    // The USING clause strips 建 from every name, so nothing matches afterwards.
    QTest::newRow("type change rewriting the rows")
        << "ALTER TABLE cominfo ALTER COLUMN name TYPE varchar(120) USING replace(name, '建', '')"
        << 0 << false;
    QTest::newRow("type change in place")
        << "ALTER TABLE cominfo ALTER COLUMN name TYPE varchar(200)" << 2 << false;
    QTest::newRow("column renamed")
        << "ALTER TABLE cominfo RENAME COLUMN name TO title" << -1 << false;
    QTest::newRow("column dropped") << "ALTER TABLE cominfo DROP COLUMN tel" << 2 << false;
    QTest::newRow("column added") << "ALTER TABLE cominfo ADD COLUMN memo text DEFAULT '建'" << 2
                                  << false;
    QTest::newRow("truncated") << "TRUNCATE cominfo" << 0 << false;
    // The old rows move to old_cominfo. The empty new table gets the trigger again, so it is not
    // blind.
    QTest::newRow("replaced by an empty copy")
        << "ALTER TABLE cominfo RENAME TO old_cominfo; "
           "CREATE TABLE cominfo AS SELECT * FROM old_cominfo WHERE false; " +
               trigger
        << 0 << false;
    QTest::newRow("renamed away") << "ALTER TABLE cominfo RENAME TO firms" << -1 << false;
    QTest::newRow("trigger disabled") << "ALTER TABLE cominfo DISABLE TRIGGER buildoc_changed; "
                                         "INSERT INTO cominfo(name) VALUES ('建工集团')"
                                      << 3 << true;
    QTest::newRow("trigger dropped") << "DROP TRIGGER buildoc_changed ON cominfo; "
                                        "INSERT INTO cominfo(name) VALUES ('建工集团')"
                                     << 3 << true;
    QTest::newRow("trigger for replicas only")
        << "ALTER TABLE cominfo ENABLE REPLICA TRIGGER buildoc_changed; "
           "INSERT INTO cominfo(name) VALUES ('建工集团')"
        << 3 << true;
    // The insert happens while no trigger exists, and then the trigger is recreated. Later
    // searches may use held rows again, but the next one must not answer from rows read before
    // this change.
    QTest::newRow("trigger made again around a change")
        << "DROP TRIGGER buildoc_changed ON cominfo; "
           "INSERT INTO cominfo(name) VALUES ('建工集团'); " +
               trigger
        << 3 << false;
}

void TestPgStore::changedTableShapeIsAChange()
{
    QFETCH(QString, ddl);
    QFETCH(int, found);
    QFETCH(bool, blind);
    Connection connection;
    connection.setConnectionString(pgstore::connectionString(file));
    QueryDataset query(QStringLiteral("ADOQuery1"), &connection);
    const data::LikeSearch whole{QStringLiteral("cominfo"), {}};
    const data::LikeSearch search{whole.table, {{QStringLiteral("name"), QStringLiteral("%建%")}}};
    query.setSearch(whole);
    query.open();
    query.setSearch(search);
    query.open();
    // Baseline before each change: the held rows answer the search.
    QVERIFY(query.answeredFromMemory());
    QCOMPARE(query.recordCount(), 2);

    // The change runs on pgstore's separate connection.
    pgstore::execute(file, ddl);
    query.setSearch(search);
    const QString error = errorOf([&] { query.open(); });
    // After every kind of change, this search must go to the server, whether it succeeds or fails.
    QVERIFY(!query.answeredFromMemory());
    if (found < 0) {
        QVERIFY2(!error.isEmpty(), "answered from rows of a table that changed shape");
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(query.recordCount(), found);
    // Cross-checks the count against the server's own LIKE. Case does not matter here because 建
    // has no case.
    QCOMPARE(query.recordCount(),
             pgstore::scalar(file, QStringLiteral("select count(*) from cominfo "
                                                  "where name like '%建%'"))
                 .toInt());

    // Read whole again: held rows answer again, unless the table's changes
    // can no longer be heard of.
    query.setSearch(whole);
    // A whole read after the change refills the held rows.
    query.open();
    query.setSearch(search);
    query.open();
    // Held rows may answer only while the table still announces its changes.
    QCOMPARE(query.answeredFromMemory(), !blind);
    QCOMPARE(query.recordCount(), found);
}

void TestPgStore::missingTableNamesTheServer()
{
    Connection connection;
    connection.setConnectionString(pgstore::connectionString(file));
    // A table named sheng does not exist in the store, so opening it must fail.
    TableDataset table(QStringLiteral("ADOTable1"), &connection, QStringLiteral("sheng"),
                       {QStringLiteral("sheng")});
    const QString error = errorOf([&] { table.open(); });
    // The message starts by naming the server and then names the store path and the missing table.
    QVERIFY2(error.startsWith(QStringLiteral("数据库服务器“")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("/com.mdb”中没有数据表 sheng")), qPrintable(error));

    Connection nowhere;
    // The socket directory does not exist. The message shows it joined with the dbname, and the
    // connection stays closed.
    nowhere.setConnectionString(QStringLiteral("host=/nonexistent/socket dbname=buildoc"));
    const QString refused = errorOf([&] { nowhere.open(); });
    QVERIFY2(refused.contains(QStringLiteral("无法连接数据库服务器“/nonexistent/socket/buildoc”")),
             qPrintable(refused));
    QVERIFY(!nowhere.connected());
}

// The error is clear, nothing typed is lost, and the next action after the
// server is back connects again.
void TestPgStore::serverStoppedInTheMiddle()
{
    QString why;
    // The same shared server that init starts. This test stops it and then starts it again.
    pgtest::Server* server = pgtest::Server::instance(&why);
    Client a;
    QVERIFY(a.moveToKey(1));
    server->stop();

    a.table->edit();
    a.table->setFieldText(QStringLiteral("lxr"), QStringLiteral("于"));
    // The post fails while the server is down. The row stays in Edit and keeps the typed value.
    const QString error = errorOf([&] { a.table->post(); });
    QVERIFY2(error.contains(QStringLiteral("数据库服务器")), qPrintable(error));
    QCOMPARE(a.table->state(), data::Dataset::State::Edit);
    QCOMPARE(a.table->fieldText(QStringLiteral("lxr")), QStringLiteral("于"));

    server->start();
    // Once the server is back, the same post connects again and stores the value.
    a.table->post();
    QCOMPARE(pgstore::scalar(file, QStringLiteral("select lxr from cominfo where id = 1")),
             QStringLiteral("于"));
    a.table->refresh();
    // Refresh reads all three rows from the server again.
    QCOMPARE(a.table->recordCount(), 3);
}

QTEST_MAIN(TestPgStore)
#include "tst_pgstore.moc"
