/*
 * Tests copying a local catalogue or encrypted directory store onto a PostgreSQL server through
 * migrate::copyToServer, and the migrate command-line tool. init creates a fresh database before
 * each case and opens m_target on it. catalogue and directory build the source files, and
 * serverRows reads tables back as text for comparison. Cases check the copied rows and column
 * types, identity keys and change notifications after a copy, and refusals that must leave the
 * server unchanged. Others cover two runs at once, search indexes with and without the right to
 * install pg_trgm, and the --upgrade mode.
 */
#include "common/data/cipherformat.h"
#include "common/data/dataerror.h"
#include "common/data/pg/pgconnection.h"
#include "support/dbfixture.h"
#include "support/errorof.h"
#include "support/pgserver.h"
#include "tools/migrate.h"
#include "tools/schema.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using data::DataError;
using data::PgConnection;
using testsupport::errorOf;

namespace {

// Gaps in the keys, texts that COPY must escape, null apart from empty.
const char* const catalogueRows = R"sql(
INSERT INTO sheng (编号, sheng) VALUES (1, '国内电视'), (7, 'a	tab\back'), (8, NULL);
INSERT INTO diqu (编号, diqu, sheng) VALUES (3, '北京', '国内电视'), (4, '', '国内电视');
INSERT INTO diantai (编号, dt_ming, dt_wangzhi, diqu) VALUES
    (10, '混凝土结构设计规范', 'doc\GB50010.doc', '北京'),
    (11, 'line1' || char(10) || 'line2', NULL, '北京'),
    (12, 'O''Neil "quoted" \N', 'x', '');
)sql";

// Row 2's jj holds a CR LF. Row 5 has a NULL lxr beside an empty jj, so the copy must keep null
// apart from empty. The columns not listed stay NULL.
const char* const directoryRows = R"sql(
INSERT INTO cominfo (id, name, lxr, jj) VALUES
    (2, '甲建筑公司', '张三', '主营：' || char(13) || char(10) || '钢结构'),
    (5, 'Steel Co.', NULL, '');
)sql";

} // namespace

class TestMigrate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void copiesTheCatalogue();
    void copiesTheEncryptedDirectory();
    void keysContinueAfterTheCopiedOnes();
    void refusesNonEmptyTablesUnlessReplacing();
    void failureMidwayLeavesTheServerAsItWas_data();
    void failureMidwayLeavesTheServerAsItWas();
    void refusesWhatTheServerCannotHold_data();
    void refusesWhatTheServerCannotHold();
    void refusesFilesThatAreNoStore();
    void existingTableMustBeOurs_data();
    void existingTableMustBeOurs();
    void twoRunsAtOnce();
    void commandLinePrintsCounts();
    void makesTheSearchIndexes();
    void withoutTheRightToInstallTrgm();
    void upgradeAddsWhatIsMissing();

private:
    // The names of the search indexes on the server.
    QStringList searchIndexes();
    // Each call writes a new numbered file. The static counter runs across cases while m_dir lives
    // as long as the test object, so names never clash. extra is SQL run after the rows, which
    // lets a case alter them.
    QString catalogue(const QString& extra = {});
    // Always the same path, removed first so makeDatabase starts from nothing. The file gets a
    // memo column beyond the schema and is encrypted with the programs' key.
    QString directory();
    // Every row of a table on the server, key first, "<null>" for null.
    QStringList serverRows(const QString& table, const QString& key);

    // Set by init; used by cases that open further connections or run the tool.
    pgtest::Server* m_server = nullptr;
    // Name of the database created for the current case.
    QString m_db;
    QTemporaryDir m_dir;
    // Reassigned in init for each case, which destroys the previous case's connection object.
    std::unique_ptr<PgConnection> m_target;
};

// Qt Test calls init before every case, so each case copies into an empty database of its own.
void TestMigrate::init()
{
    PGTEST_SERVER(server);
    m_server = server;
    m_db = server->createDatabase();
    m_target = std::make_unique<PgConnection>(server->connectionString(m_db));
}

QString TestMigrate::catalogue(const QString& extra)
{
    static int n = 0;
    const QString path = m_dir.filePath(QStringLiteral("tvurl%1.dat").arg(++n));
    fixture::makeDatabase(path, QString::fromUtf8(schema::catalogue) +
                                    QString::fromUtf8(catalogueRows) + extra);
    return path;
}

QString TestMigrate::directory()
{
    const QString path = m_dir.filePath(QStringLiteral("com.mdb"));
    QFile::remove(path);
    fixture::makeDatabase(path,
                          QString::fromUtf8(schema::directory) +
                              QStringLiteral("ALTER TABLE cominfo ADD COLUMN memo TEXT;") +
                              QString::fromUtf8(directoryRows) +
                              QStringLiteral("UPDATE cominfo SET memo = 'extra' WHERE id = 5;"),
                          QString::fromLatin1(data::directoryKey));
    return path;
}

// Puts the key cell first, then the other columns in server order, joined by a bar. For example,
// the diqu row with key 3 gives 3|北京|国内电视. If no column has the key's name, keyColumn stays 0 and
// the first column leads.
QStringList TestMigrate::serverRows(const QString& table, const QString& key)
{
    // Both names go through quoteIdentifier because they may be non-ASCII, such as 编号.
    const data::PgResult r = m_target->exec(
        QStringLiteral("SELECT * FROM %1 ORDER BY %2")
            .arg(PgConnection::quoteIdentifier(table), PgConnection::quoteIdentifier(key)));
    QStringList rows;
    int keyColumn = 0;
    for (int c = 0; c < r.columns(); ++c) {
        if (r.columnName(c) == key)
            keyColumn = c;
    }
    for (int i = 0; i < r.rows(); ++i) {
        QStringList cells{r.text(i, keyColumn)};
        for (int c = 0; c < r.columns(); ++c) {
            if (c != keyColumn)
                cells << (r.isNull(i, c) ? QStringLiteral("<null>") : r.text(i, c));
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// counts hold one entry per table in schema order, with sheng first. The keys keep their gaps (1,
// 7, 8). The tab and backslash arrive unchanged, the \N text in row 12 stays text and does not
// become null, and empty strings stay empty.
void TestMigrate::copiesTheCatalogue()
{
    const auto counts = migrate::copyToServer(catalogue(), *m_target, {});
    QCOMPARE(counts.size(), std::size_t(3));
    QCOMPARE(counts[0].table, QStringLiteral("sheng"));
    QCOMPARE(counts[0].rows, 3);
    QCOMPARE(counts[2].rows, 3);
    QCOMPARE(serverRows(QStringLiteral("sheng"), QStringLiteral("编号")),
             QStringList({"1|国内电视", "7|a\ttab\\back", "8|<null>"}));
    QCOMPARE(serverRows(QStringLiteral("diqu"), QStringLiteral("编号")),
             QStringList({"3|北京|国内电视", "4||国内电视"}));
    QCOMPARE(serverRows(QStringLiteral("diantai"), QStringLiteral("编号")),
             QStringList({"10|混凝土结构设计规范|doc\\GB50010.doc|北京",
                          "11|line1\nline2|<null>|北京", "12|O'Neil \"quoted\" \\N|x|"}));
    // The same column sizes.
    const data::PgResult sizes = m_target->exec(
        QStringLiteral("SELECT table_name || '.' || column_name || ' ' || data_type || ' ' || "
                       "coalesce(character_maximum_length::text, '-') || ' ' || is_identity "
                       "FROM information_schema.columns WHERE table_schema = 'public' "
                       "AND table_name NOT LIKE 'buildoc%' ORDER BY 1"));
    QStringList columns;
    for (int i = 0; i < sizes.rows(); ++i)
        columns << sizes.text(i, 0);
    // Text columns arrive as varchar with the store's lengths. Only each 编号 key is an identity
    // column.
    QCOMPARE(columns,
             QStringList({"diantai.diqu character varying 50 NO",
                          "diantai.dt_ming character varying 50 NO",
                          "diantai.dt_wangzhi character varying 100 NO",
                          "diantai.编号 integer - YES", "diqu.diqu character varying 50 NO",
                          "diqu.sheng character varying 50 NO", "diqu.编号 integer - YES",
                          "sheng.sheng character varying 50 NO", "sheng.编号 integer - YES"}));
    // The full-text index's tables beside it, empty.
    QCOMPARE(m_target->exec(QStringLiteral("SELECT count(*) FROM buildoc_ft_doc")).text(0, 0),
             QStringLiteral("0"));
}

void TestMigrate::copiesTheEncryptedDirectory()
{
    // The directory store holds the one table cominfo. Its memo column, absent from the schema, is
    // created on the server as text and filled: NULL for row 2, extra for row 5.
    const auto counts = migrate::copyToServer(directory(), *m_target, {});
    QCOMPARE(counts.size(), std::size_t(1));
    QCOMPARE(counts[0].rows, 2);
    // A further column of the file comes along as text.
    QCOMPARE(
        serverRows(QStringLiteral("cominfo"), QStringLiteral("id")),
        QStringList({"2|甲建筑公司|张三|<null>|<null>|<null>|<null>|<null>|<null>|主营：\r\n钢结构|"
                     "<null>",
                     "5|Steel Co.|<null>|<null>|<null>|<null>|<null>|<null>|<null>||extra"}));
    QCOMPARE(m_target
                 ->exec(QStringLiteral("SELECT character_maximum_length FROM "
                                       "information_schema.columns WHERE table_name = 'cominfo' "
                                       "AND column_name = 'address'"))
                 .text(0, 0),
             QStringLiteral("200"));
}

// The file's highest keys are 12 in diantai and 8 in sheng. The next inserts get 13 and 9, which
// shows the identity sequences were moved past the copied keys.
void TestMigrate::keysContinueAfterTheCopiedOnes()
{
    migrate::copyToServer(catalogue(), *m_target, {});
    // The second connection listens before the insert, so the notification cannot be missed.
    PgConnection other(m_server->connectionString(m_db));
    other.listen(PgConnection::notificationChannel(QStringLiteral("diantai")));
    const qint64 key =
        m_target->insertReturningKey(QStringLiteral("diantai"), {QStringLiteral("dt_ming")},
                                     {QStringLiteral("新")}, QStringLiteral("编号"));
    QCOMPARE(key, 13);
    QCOMPARE(m_target->insertReturningKey(QStringLiteral("sheng"), {}, {}, QStringLiteral("编号")),
             9);
    // The table's trigger tells other clients, and the log says what
    // changed; the copy itself left one "read again" entry per table, not
    // one per row.
    QVERIFY(QTest::qWaitFor([&] { return other.notified(); }, 10000));
    const data::PgResult log = m_target->exec(
        QStringLiteral("SELECT tbl || ' ' || coalesce(key::text, '-') || ' ' || kind::text "
                       "FROM buildoc_change_log ORDER BY seq"));
    QStringList entries;
    for (int i = 0; i < log.rows(); ++i)
        entries << log.text(i, 0);
    QCOMPARE(entries,
             QStringList({"sheng - r", "diqu - r", "diantai - r", "diantai 13 i", "sheng 9 i"}));
}

// A second copy into filled tables stops at sheng, the first table, and reports its 3 rows and the
// --replace option. diantai, including a row that exists only on the server, is left as it was.
void TestMigrate::refusesNonEmptyTablesUnlessReplacing()
{
    const QString file = catalogue();
    migrate::copyToServer(file, *m_target, {});
    m_target->exec(QStringLiteral("INSERT INTO diantai (dt_ming) VALUES ('只在服务器上')"));
    const QStringList before = serverRows(QStringLiteral("diantai"), QStringLiteral("编号"));

    const QString message = errorOf([&] { migrate::copyToServer(file, *m_target, {}); });
    QVERIFY2(message.contains(QStringLiteral("服务器上的数据表“sheng”已有 3 条记录")),
             qPrintable(message));
    QVERIFY(message.contains(QStringLiteral("--replace")));
    QCOMPARE(serverRows(QStringLiteral("diantai"), QStringLiteral("编号")), before);

    // With replace set, the file's rows take the place of the server's: diantai holds the file's 3
    // rows, and the server-only row is gone.
    migrate::Options replace;
    replace.replace = true;
    const auto counts = migrate::copyToServer(file, *m_target, replace);
    QCOMPARE(counts[2].rows, 3);
    QCOMPARE(serverRows(QStringLiteral("diantai"), QStringLiteral("编号")).size(), 3);
}

// failAfterRows makes the copy fail after that many rows. The file has 3, 2 and 3 rows, so 4 falls
// in the second table and 7 is the last row.
void TestMigrate::failureMidwayLeavesTheServerAsItWas_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<int>("failAfter");
    QTest::newRow("new tables, first row") << false << 0;
    QTest::newRow("new tables, second table") << false << 4;
    QTest::newRow("replacing, last row") << true << 7;
}

void TestMigrate::failureMidwayLeavesTheServerAsItWas()
{
    QFETCH(bool, existing);
    QFETCH(int, failAfter);
    QStringList before;
    if (existing) {
        // The existing server data comes from a file with diqu emptied. It therefore differs from
        // the new file, and a partly applied replace would show.
        migrate::copyToServer(catalogue(QStringLiteral("DELETE FROM diqu;")), *m_target, {});
        before = serverRows(QStringLiteral("sheng"), QStringLiteral("编号")) +
                 serverRows(QStringLiteral("diqu"), QStringLiteral("编号")) +
                 serverRows(QStringLiteral("diantai"), QStringLiteral("编号"));
    }
    migrate::Options options;
    options.replace = true;
    options.failAfterRows = failAfter;
    const QString message =
        errorOf([&] { migrate::copyToServer(catalogue(), *m_target, options); });
    QVERIFY2(message.contains(QStringLiteral("服务器上的数据没有改变")), qPrintable(message));
    const QString tables =
        m_target->exec(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"))
            .text(0, 0);
    // With no earlier tables, the rollback must also remove the tables it made, so public holds
    // none.
    if (!existing) {
        QCOMPARE(tables, QStringLiteral("0"));
        return;
    }
    QCOMPARE(serverRows(QStringLiteral("sheng"), QStringLiteral("编号")) +
                 serverRows(QStringLiteral("diqu"), QStringLiteral("编号")) +
                 serverRows(QStringLiteral("diantai"), QStringLiteral("编号")),
             before);
}

// Each row changes one value in the file so that the server column cannot hold it. The expected
// message names the table, key and column.
void TestMigrate::refusesWhatTheServerCannotHold_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    // 混凝土结构设计规范 has 9 characters, and the appended text adds 44, giving 53. Length is counted in
    // characters, not bytes.
    QTest::newRow("too long")
        << QStringLiteral("UPDATE diantai SET dt_ming = dt_ming || "
                          "'附加文字附加文字附加文字附加文字附加文字附加"
                          "文字附加文字附加文字附加文字附加文字附加文字' WHERE 编号 = 10;")
        << QStringLiteral("数据表“diantai”中编号为 10 的记录的字段“dt_ming”"
                          "有 53 个字符，服务器上的字段最多 50 个字符");
    // A PostgreSQL text value cannot hold a NUL character.
    QTest::newRow("NUL") << QStringLiteral("UPDATE sheng SET sheng = 'a' || char(0) || 'b' "
                                           "WHERE 编号 = 7;")
                         << QStringLiteral("数据表“sheng”中编号为 7 的记录的字段“sheng”含有空字符");
    QTest::newRow("invalid UTF-8")
        << QStringLiteral("UPDATE diqu SET sheng = CAST(X'E6B741' AS TEXT) WHERE 编号 = 4;")
        << QStringLiteral("数据表“diqu”中编号为 4 的记录的字段“sheng”不是有效的 UTF-8 文字");
    // 4294967296 is 2^32, beyond a 32-bit integer. The message names the record by this new key.
    QTest::newRow("key beyond 32 bits")
        << QStringLiteral("UPDATE diqu SET 编号 = 4294967296 WHERE 编号 = 4;")
        << QStringLiteral("数据表“diqu”中编号为 4294967296 的记录的字段“编号”不是 32 位整数");
}

void TestMigrate::refusesWhatTheServerCannotHold()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    // Every refusal leaves the server without any table in public.
    const QString message = errorOf([&] { migrate::copyToServer(catalogue(sql), *m_target, {}); });
    QVERIFY2(message.contains(expected), qPrintable(message));
    QVERIFY(message.contains(QStringLiteral("服务器上的数据没有改变")));
    QCOMPARE(
        m_target->exec(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"))
            .text(0, 0),
        QStringLiteral("0"));
}

// Four refusals: a missing file, 4096 bytes that are no database, a wrong password, and a database
// whose tables belong to neither store kind.
void TestMigrate::refusesFilesThatAreNoStore()
{
    const QString missing = m_dir.filePath(QStringLiteral("nosuch.dat"));
    QCOMPARE(errorOf([&] { migrate::copyToServer(missing, *m_target, {}); }),
             QStringLiteral("找不到数据库文件“%1”").arg(missing));
    const QString garbage = m_dir.filePath(QStringLiteral("garbage.dat"));
    fixture::writeFile(garbage, QByteArray(4096, 'x'));
    QVERIFY(errorOf([&] {
                migrate::copyToServer(garbage, *m_target, {});
            }).contains(QStringLiteral("不是有效的数据库文件，或数据库密码不正确")));
    migrate::Options wrongKey;
    // password takes the place of the programs' key for the encrypted directory file.
    wrongKey.password = QStringLiteral("nope");
    QVERIFY(errorOf([&] {
                migrate::copyToServer(directory(), *m_target, wrongKey);
            }).contains(QStringLiteral("数据库密码不正确")));
    const QString other = m_dir.filePath(QStringLiteral("other.dat"));
    fixture::makeDatabase(other, QStringLiteral("CREATE TABLE x (a TEXT);"));
    QVERIFY(errorOf([&] {
                migrate::copyToServer(other, *m_target, {});
            }).contains(QStringLiteral("既不是目录数据库")));
}

void TestMigrate::existingTableMustBeOurs_data()
{
    // An existing empty table made by someone else: our definition with one
    // part replaced. Empty `expected`: it takes the rows as they are.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("expected");
    const QString key =
        QStringLiteral("\"id\" integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    QTest::newRow("blank-padded text") << "\"name\" varchar(100)"
                                       << "\"name\" char(100)"
                                       << "字段“name”的类型是 character(100)，应为 varchar(100)";
    QTest::newRow("narrower") << "\"lxr\" varchar(50)"
                              << "\"lxr\" varchar(20)"
                              << "字段“lxr”的类型是 character varying(20)，应为 varchar(50)";
    QTest::newRow("limited memo") << "\"jj\" text"
                                  << "\"jj\" varchar(10)"
                                  << "字段“jj”的类型是 character varying(10)，应为 text";
    // The comma and space are included so that removing fax leaves valid SQL.
    QTest::newRow("missing column") << "\"fax\" varchar(100), "
                                    << ""
                                    << "数据表“cominfo”中没有字段“fax”";
    QTest::newRow("not null") << "\"tel\" varchar(100)"
                              << "\"tel\" varchar(100) NOT NULL"
                              << "字段“tel”不允许为空（NOT NULL）";
    QTest::newRow("plain integer key") << key << "\"id\" integer PRIMARY KEY"
                                       << "字段“id”不是服务器生成的自动编号";
    QTest::newRow("wider key") << key
                               << "\"id\" bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"
                               << "字段“id”的类型是 bigint，应为 integer";
    QTest::newRow("key not the primary key")
        << key << "\"id\" integer GENERATED BY DEFAULT AS IDENTITY UNIQUE"
        << "字段“id”不是数据表的主键";
    // A NOT NULL column without a default is refused, because rows added later could not fill it.
    // With a default, it is accepted.
    QTest::newRow("a column of its own that needs a value")
        << key << key + ", region text NOT NULL"
        << "字段“region”不允许为空，也没有默认值";
    QTest::newRow("the file's further column of another type")
        << key << key + ", memo integer"
        << "字段“memo”的类型是 integer，应为 text";
    // A serial key has a sequence default rather than an identity, yet it is accepted.
    QTest::newRow("serial key") << key << "\"id\" serial PRIMARY KEY"
                                << "";
    QTest::newRow("a column of its own with a default")
        << key << key + ", region text NOT NULL DEFAULT '华东'"
        << "";
}

// Refused before a row is copied, naming the column: the rows would come
// back changed, or the programs could not add any.
void TestMigrate::existingTableMustBeOurs()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, expected);
    QString create = migrate::createTableStatement(schema::directoryTables[0]);
    // Checked first, so a fragment that does not occur fails the case instead of quietly creating
    // the standard table.
    QVERIFY(create.contains(from));
    m_target->exec(create.replace(from, to));
    const QString message = errorOf([&] { migrate::copyToServer(directory(), *m_target, {}); });
    // Accepted cases take both rows into the table made here.
    if (expected.isEmpty()) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(m_target->exec(QStringLiteral("SELECT count(*) FROM cominfo")).text(0, 0),
                 QStringLiteral("2"));
        return;
    }
    QVERIFY2(message.contains(expected), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("服务器上的数据没有改变")), qPrintable(message));
    // Refused cases leave that table empty.
    QCOMPARE(m_target->exec(QStringLiteral("SELECT count(*) FROM cominfo")).text(0, 0),
             QStringLiteral("0"));
}

// The second of two runs started together is told that the first is making
// the tables, and leaves them to it; before, it waited on the first's new
// tables and then failed on the server's own catalogue.
void TestMigrate::twoRunsAtOnce()
{
    const QString conninfo = m_server->connectionString(m_db);
    const QString firstFile = catalogue();
    const QString secondFile = catalogue();
    // tablesMade signals that the first run has made its tables. goOn holds the first run there
    // until the second has ended or is waiting on a lock.
    QSemaphore tablesMade;
    QSemaphore goOn;
    QString firstError;
    std::thread first([&] {
        PgConnection c(conninfo);
        migrate::Options options;
        bool held = false;
        // Its tables are made, its transaction open: it waits here.
        options.progress = [&](const QString&) {
            // std::exchange lets only the first progress call block, so the first run's later
            // progress passes freely.
            if (!std::exchange(held, true)) {
                tablesMade.release();
                goOn.acquire();
            }
        };
        firstError = errorOf([&] { migrate::copyToServer(firstFile, c, options); });
    });
    QString secondError;
    std::atomic<bool> secondDone = false;
    std::thread second;
    // If the first run does not reach that point within 60 seconds, the second never starts and
    // the checks below fail.
    if (tablesMade.tryAcquire(1, 60000)) {
        second = std::thread([&] {
            PgConnection c(conninfo);
            secondError = errorOf([&] { migrate::copyToServer(secondFile, c, {}); });
            secondDone = true;
        });
        // Done, or waiting for the first's locks.
        const bool settled = QTest::qWaitFor(
            [&] {
                // A backend of this database waiting on a lock is the second run held up behind
                // the first run's transaction.
                return secondDone ||
                       m_target->exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                                     "WHERE datname = $1 AND wait_event_type = "
                                                     "'Lock'"),
                                      {m_db})
                               .text(0, 0) != QLatin1String("0");
            },
            30000);
        QVERIFY2(settled || secondDone, "the second run neither ended nor waited");
    }
    // Released whatever happened before, so the first thread can finish and join does not hang.
    goOn.release();
    first.join();
    if (second.joinable())
        second.join();
    QVERIFY2(firstError.isEmpty(), qPrintable(firstError));
    QVERIFY2(secondError.contains(QStringLiteral("另有一次复制或建表正在进行")),
             qPrintable(secondError));
    QVERIFY(secondError.contains(QStringLiteral("服务器上的数据没有改变")));
    // The server holds only the first run's 3 diantai rows.
    QCOMPARE(serverRows(QStringLiteral("diantai"), QStringLiteral("编号")).size(), 3);
}

void TestMigrate::commandLinePrintsCounts()
{
    // The tool prints each table with its row count, separated by a tab, then the total of 8. It
    // exits 0 on success, 1 when the tables already hold rows (with --replace in its error
    // output), and 2 for an unknown option.
    QProcess tool;
    tool.start(QStringLiteral(MIGRATE_TOOL), {catalogue(), m_server->connectionString(m_db)});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("sheng\t3\ndiqu\t2\ndiantai\t3\n共复制 8 条记录到 ")),
             qPrintable(out));

    tool.start(QStringLiteral(MIGRATE_TOOL), {catalogue(), m_server->connectionString(m_db)});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(QString::fromUtf8(tool.readAllStandardError()).contains(QStringLiteral("--replace")));

    tool.start(QStringLiteral(MIGRATE_TOOL), {QStringLiteral("--bogus")});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 2);
}

QStringList TestMigrate::searchIndexes()
{
    // The backslash makes _ literal, since LIKE otherwise treats it as any single character.
    const data::PgResult r = m_target->exec(QStringLiteral(
        "SELECT indexname FROM pg_indexes WHERE indexname LIKE '%\\_trgm' ORDER BY 1"));
    QStringList names;
    for (int i = 0; i < r.rows(); ++i)
        names << r.text(i, 0);
    return names;
}

// The catalogue gets one trigram index, on dt_ming, and progress reports it once. The directory
// adds one index for each of its nine text columns from the schema; memo, the file's own extra
// column, gets none.
void TestMigrate::makesTheSearchIndexes()
{
    QStringList said;
    migrate::Options options;
    options.progress = [&](const QString& line) {
        said << line;
    };
    migrate::copyToServer(catalogue(), *m_target, options);
    QCOMPARE(searchIndexes(), QStringList{"diantai_dt_ming_trgm"});
    QVERIFY2(said.filter(QStringLiteral("搜索索引 diantai_dt_ming_trgm（数据表“diantai”的字段“"
                                        "dt_ming”）："))
                     .size() == 1,
             qPrintable(said.join(QLatin1Char('\n'))));
    // The test server's databases are made under "C": told.
    QCOMPARE(said.filter(QStringLiteral("LC_CTYPE")).size(), 1);

    migrate::copyToServer(directory(), *m_target, {});
    QCOMPARE(searchIndexes(),
             QStringList({"cominfo_address_trgm", "cominfo_email_trgm", "cominfo_fax_trgm",
                          "cominfo_jj_trgm", "cominfo_lxr_trgm", "cominfo_name_trgm",
                          "cominfo_postcode_trgm", "cominfo_tel_trgm", "cominfo_url_trgm",
                          "diantai_dt_ming_trgm"}));
}

void TestMigrate::withoutTheRightToInstallTrgm()
{
    // A role that may make tables but not install an extension in the
    // database: the copy is stored, without indexes, and the tool says why
    // and what to do.
    const QString role = QStringLiteral("clerk_") + m_db;
    // The role can create tables in public but cannot install extensions.
    m_server->execute(m_db, QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'pw'; "
                                           "GRANT CREATE ON SCHEMA public TO %1")
                                .arg(role));
    PgConnection clerk(m_server->connectionString(m_db).replace(
        QStringLiteral("user=buildoc"), QStringLiteral("user=%1 password=pw").arg(role)));
    QStringList said;
    migrate::Options options;
    options.progress = [&](const QString& line) {
        said << line;
    };
    const auto counts = migrate::copyToServer(directory(), clerk, options);
    QCOMPARE(counts[0].rows, 2);
    QCOMPARE(serverRows(QStringLiteral("cominfo"), QStringLiteral("id")).size(), 2);
    // No trigram index exists anywhere in the database, yet the rows were stored.
    QCOMPARE(searchIndexes(), QStringList());
    const QStringList refused = said.filter(QStringLiteral("无法安装扩展 pg_trgm"));
    QVERIFY2(refused.size() == 1, qPrintable(said.join(QLatin1Char('\n'))));
    QVERIFY(refused[0].contains(QStringLiteral("migrate_to_server --upgrade")));
    // The message does not echo the password from the connection string.
    QVERIFY(!refused[0].contains(QStringLiteral("pw")));
}

void TestMigrate::upgradeAddsWhatIsMissing()
{
    // Returns -1 if the tool runs past 60 seconds. Standard output and error are joined so that
    // checks can search both.
    auto upgrade = [&](QString* out) {
        QProcess tool;
        tool.start(QStringLiteral(MIGRATE_TOOL),
                   {QStringLiteral("--upgrade"), m_server->connectionString(m_db)});
        if (!tool.waitForFinished(60000))
            return -1;
        *out = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
        return tool.exitCode();
    };
    QString out;
    // On an empty database, --upgrade finds no store tables and exits 1.
    QCOMPARE(upgrade(&out), 1);
    QVERIFY2(out.contains(QStringLiteral("既没有目录的数据表")), qPrintable(out));

    // Tables as an earlier version left them: no indexes, and here no
    // trigger either.
    migrate::copyToServer(directory(), *m_target, {});
    // Internal triggers, such as those behind constraints, are excluded so that only the named
    // trigger is counted.
    const QString trigger = QStringLiteral(
        "SELECT count(*) FROM pg_trigger WHERE tgname = 'buildoc_changed' AND NOT tgisinternal");
    for (const QString& index : searchIndexes())
        m_target->exec(QStringLiteral("DROP INDEX %1").arg(index));
    m_target->exec(QStringLiteral("DROP TRIGGER buildoc_changed ON cominfo"));
    QCOMPARE(m_target->exec(trigger).text(0, 0), QStringLiteral("0"));

    // --upgrade remakes the nine cominfo indexes and the trigger. Each index line ends with
    // seconds to one decimal place, for example ：0.3 秒.
    QCOMPARE(upgrade(&out), 0);
    const QStringList made = out.split(QLatin1Char('\n')).filter(QStringLiteral("搜索索引 "));
    QVERIFY2(made.size() == 9, qPrintable(out));
    // Each with the time it took.
    QVERIFY2(QRegularExpression(QStringLiteral("：\\d+\\.\\d 秒$")).match(made[0]).hasMatch(),
             qPrintable(made[0]));
    QCOMPARE(searchIndexes().size(), 9);
    QCOMPARE(m_target->exec(trigger).text(0, 0), QStringLiteral("1"));

    // Again: nothing missing, nothing made, nothing changed.
    QCOMPARE(upgrade(&out), 0);
    QVERIFY2(!out.contains(QStringLiteral("搜索索引 ")), qPrintable(out));
    QCOMPARE(serverRows(QStringLiteral("cominfo"), QStringLiteral("id")).size(), 2);
}

QTEST_GUILESS_MAIN(TestMigrate)
#include "tst_migrate.moc"
