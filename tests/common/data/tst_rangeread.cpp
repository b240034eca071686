#include "enginefixture.h"

#include "common/data/cipherformat.h"
#include "common/data/connection.h"
#include "common/data/dataerror.h"
#include "common/data/querydataset.h"
#include "common/data/rangeread.h"
#include "common/data/sqlite3_shim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include <sys/wait.h>

using data::Connection;
using data::DataError;
using data::QueryDataset;
namespace rangeread = data::rangeread;

namespace {

// The whole directory, as Firmbook lists it.
data::LikeSearch wholeTable(const QString& table = QStringLiteral("cominfo"))
{
    data::LikeSearch search{table, {}};
    search.blanksAfterFrom = QStringLiteral("  ");
    return search;
}

const QString listing = wholeTable().text();

// A handle of the test's own, as another program would open the file.
struct Other
{
    sqlite3* db = nullptr;
    explicit Other(const QString& path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
#if defined(DATA_ENGINE_SQLCIPHER)
        const QByteArray key =
            "PRAGMA key = '" + engine::password().toUtf8() +
            "'; PRAGMA cipher_page_size = " + QByteArray::number(data::cipherPageSize) + ";";
        sqlite3_exec(db, key.constData(), nullptr, nullptr, nullptr);
#endif
    }
    ~Other()
    {
        sqlite3_close(db);
    }
    int exec(const QString& sql)
    {
        return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    }
    // Every row of a statement, each cell as text ("<null>" for null).
    QStringList rows(const QString& sql)
    {
        QStringList out;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList cells;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                cells << (t ? QString::fromUtf8(t) : QStringLiteral("<null>"));
            }
            out << cells.join(QLatin1Char('|'));
        }
        sqlite3_finalize(stmt);
        return out;
    }
};

QStringList rowsOf(QueryDataset& q)
{
    QStringList out;
    for (int r = 0; r < q.rowCount(); ++r) {
        QStringList cells;
        for (int f = 0; f < q.fieldCount(); ++f)
            cells << (q.isNull(r, f) ? QStringLiteral("<null>") : q.text(r, f));
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// `count` companies with ids 1..count, then `remove` deleted.
QString companies(int count, const QString& remove = {})
{
    QString sql = QString::fromUtf8(schema::directory);
    if (count > 0)
        sql += QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < COUNT) INSERT INTO cominfo(id, name, lxr, tel, jj) "
                              "SELECT i, '公司' || i, CASE WHEN i % 5 = 0 THEN NULL ELSE '王' "
                              "END, '', printf('%0*d', i % 300, 0) FROM n;")
                   .replace(QStringLiteral("COUNT"), QString::number(count));
    if (!remove.isEmpty())
        sql += QStringLiteral("DELETE FROM cominfo WHERE %1;").arg(remove);
    return sql;
}

} // namespace

class TestRangeRead : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sameRowsAsTheStatement_data();
    void sameRowsAsTheStatement();
    void helperReadsWhatTheCallerDoesNot();
    void otherStatementsReadTheOrdinaryWay_data();
    void otherStatementsReadTheOrdinaryWay();
    void writerWaitsForTheSnapshot();
    void writerWaitingAtTheStartIsLetThrough();
    void failingRangeFailsTheListing_data();
    void failingRangeFailsTheListing();
    void nothingOfTheHelpersIsLeft();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("com.mdb")); }
    // A search, or a statement when the search names no table.
    void open(const data::LikeSearch& search, const QString& sql = {})
    {
        m_connection = std::make_unique<Connection>();
        m_connection->setConnectionString(engine::connectionString(path()));
        m_query = std::make_unique<QueryDataset>(QStringLiteral("ADOQuery1"), m_connection.get());
        if (search.table.isEmpty())
            m_query->setSql(sql);
        else
            m_query->setSearch(search);
        m_query->open();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<QueryDataset> m_query;
    std::atomic<int> m_ranges{0};
};

void TestRangeRead::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_ranges = 0;
    rangeread::setMinimumFileSize(0);
    rangeread::setHook([this](int range, sqlite3*) {
        if (range >= 0)
            ++m_ranges;
    });
}

void TestRangeRead::cleanup()
{
    rangeread::setHook({});
    rangeread::setHelperProgram({});
    qunsetenv("RANGEREAD_STANDIN_FAIL");
    rangeread::setWorkers(0);
    m_query.reset();
    m_connection.reset();
    m_dir.reset();
}

void TestRangeRead::sameRowsAsTheStatement_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<QString>("sql");

    QTest::newRow("empty") << 2 << companies(0);
    QTest::newRow("one row") << 3 << companies(1);
    QTest::newRow("fewer rows than ranges") << 2 << companies(5);
    QTest::newRow("divides evenly") << 2 << companies(800);
    QTest::newRow("does not divide") << 3 << companies(1001);
    QTest::newRow("gaps") << 3
                          << companies(1000,
                                       QStringLiteral("id % 7 = 0 OR id BETWEEN 100 AND 600"));
    QTest::newRow("one end of the ids only") << 2 << companies(1000, QStringLiteral("id > 10"));
    // The whole range of row ids, negative ones and the largest among them.
    QTest::newRow("extreme ids")
        << 4
        << companies(50) +
               QStringLiteral(
                   "INSERT INTO cominfo(id, name) VALUES (-9223372036854775807 - 1, 'min'), "
                   "(-3, 'neg'), (9223372036854775807, 'max');");
    // The engine may walk the index instead of the table.
    QTest::newRow("index holding every column")
        << 2
        << companies(500, QStringLiteral("id % 3 = 0")) +
               QStringLiteral("CREATE INDEX every ON cominfo(name, lxr, tel, fax, address, "
                              "postcode, email, url, jj, id);");
    QTest::newRow("table without integer key")
        << 2
        << QStringLiteral("CREATE TABLE cominfo (name TEXT, jj TEXT);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 300) INSERT INTO cominfo SELECT 'c' || i, NULL FROM n;"
                          "DELETE FROM cominfo WHERE rowid % 3 = 1;");
}

void TestRangeRead::sameRowsAsTheStatement()
{
    QFETCH(int, workers);
    QFETCH(QString, sql);
    engine::make(path(), sql);
    rangeread::setWorkers(workers);
    open(wholeTable());

    Other other(path());
    const QStringList expected = other.rows(listing);
    QCOMPARE(rowsOf(*m_query), expected);
    QCOMPARE(m_query->recordCount(), expected.size());
    if (!QByteArray(QTest::currentDataTag()).startsWith("index"))
        QVERIFY(m_ranges > 0 || expected.isEmpty());

    // A search right after is answered from the rows held.
    m_query->setSearch(
        {QStringLiteral("cominfo"), {{QStringLiteral("name"), QStringLiteral("%1%")}}});
    m_query->open();
    QVERIFY(m_query->answeredFromMemory());
    QCOMPARE(rowsOf(*m_query),
             other.rows(QStringLiteral("select * from cominfo where name like '%1%'")));
}

void TestRangeRead::helperReadsWhatTheCallerDoesNot()
{
    engine::make(path(), companies(1000, QStringLiteral("id % 11 = 0 OR id BETWEEN 300 AND 340")));
    // This process stays in its first piece until the helper has ended: the
    // helper reads every other piece, and the rows still come in order.
    std::atomic<bool> armed{true};
    rangeread::setHook([&armed](int range, sqlite3* db) {
        if (range != 0)
            return;
        sqlite3_progress_handler(
            db, 50,
            [](void* flag) {
                if (static_cast<std::atomic<bool>*>(flag)->exchange(false)) {
                    for (;;) {
                        siginfo_t info{};
                        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                            info.si_pid != 0)
                            break;
                        QThread::yieldCurrentThread();
                    }
                }
                return 0;
            },
            &armed);
    });
    rangeread::setWorkers(2);
    open(wholeTable());
    sqlite3_progress_handler(m_connection->handle(), 0, nullptr, nullptr);
    QVERIFY(!armed);

    Other other(path());
    QCOMPARE(rowsOf(*m_query), other.rows(listing));
    m_query->setSearch(
        {QStringLiteral("cominfo"), {{QStringLiteral("jj"), QStringLiteral("%00%")}}});
    m_query->open();
    QVERIFY(m_query->answeredFromMemory());
    QCOMPARE(rowsOf(*m_query),
             other.rows(QStringLiteral("select * from cominfo where jj like '%00%'")));
}

void TestRangeRead::otherStatementsReadTheOrdinaryWay_data()
{
    QTest::addColumn<QString>("sql");
    // The whole table read as a search, or else a statement.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("statement");

    const QString table = companies(200, QStringLiteral("id % 3 = 0"));
    // Other orders than the row ids', or other rows than the whole table's.
    QTest::newRow("view") << table + QStringLiteral("CREATE VIEW v AS SELECT * FROM cominfo "
                                                    "WHERE id > 100;")
                          << "v" << QString();
    QTest::newRow("without rowid")
        << QStringLiteral("CREATE TABLE cominfo (name TEXT PRIMARY KEY, id INTEGER) WITHOUT ROWID;"
                          "INSERT INTO cominfo VALUES ('b', 1), ('a', 2), ('c', 3);")
        << "cominfo" << QString();
    QTest::newRow("where") << table << QString() << listing + QStringLiteral(" where id > 50");
    QTest::newRow("order") << table << QString() << listing + QStringLiteral(" order by name");
    // A file in WAL mode: a shared lock there keeps no writer out.
    QTest::newRow("wal") << table + QStringLiteral("PRAGMA journal_mode = WAL;") << "cominfo"
                         << QString();
}

void TestRangeRead::otherStatementsReadTheOrdinaryWay()
{
    QFETCH(QString, sql);
    QFETCH(QString, table);
    QFETCH(QString, statement);
    engine::make(path(), sql);
    rangeread::setWorkers(2);
    const data::LikeSearch search = table.isEmpty() ? data::LikeSearch() : wholeTable(table);
    open(search, statement);

    Other other(path());
    QCOMPARE(rowsOf(*m_query), other.rows(table.isEmpty() ? statement : search.text()));
    QCOMPARE(int(m_ranges), 0);
}

void TestRangeRead::writerWaitsForTheSnapshot()
{
    engine::make(path(), companies(1000));
    Other other(path());
    const QStringList before = other.rows(listing);
    const QString change =
        QStringLiteral("UPDATE cominfo SET name = 'changed' WHERE id IN (1, 999);"
                       "DELETE FROM cominfo WHERE id = 500; INSERT INTO cominfo(id, name) "
                       "VALUES (5000, 'new')");
    // While the ranges are read another program tries to write: it cannot
    // commit until the listing is done.
    std::atomic<int> writes{0};
    std::atomic<int> result{SQLITE_OK};
    // After the helpers start, before this process reads its own range.
    rangeread::setHook([&](int range, sqlite3*) {
        if (range == 0 && writes++ == 0) {
            Other writer(path());
            result = writer.exec(change);
        }
    });
    rangeread::setWorkers(2);
    open(wholeTable());
    QCOMPARE(int(writes), 1);
    QCOMPARE(int(result), SQLITE_BUSY);
    QCOMPARE(rowsOf(*m_query), before);

    // Afterwards it can, and the next listing shows the change.
    QCOMPARE(other.exec(change), SQLITE_OK);
    m_query->close();
    m_query->open();
    QVERIFY(!m_query->answeredFromMemory());
    const QStringList after = other.rows(listing);
    QVERIFY(after != before);
    QCOMPARE(rowsOf(*m_query), after);
}

void TestRangeRead::writerWaitingAtTheStartIsLetThrough()
{
    engine::make(path(), companies(300));
    Other other(path());
    // A writer that already waits to commit when the helpers start keeps
    // every new reader out; the listing does not wait on it forever but
    // lets it through and reads after it.
    std::atomic<bool> started{false};
    std::thread writerThread;
    rangeread::setHook([&](int range, sqlite3*) {
        if (range != -1 || started.exchange(true))
            return;
        writerThread = std::thread([this] {
            Other writer(path());
            sqlite3_busy_timeout(writer.db, 20000);
            writer.exec(QStringLiteral("UPDATE cominfo SET name = 'changed' WHERE id = 7"));
        });
        // Until the writer holds its pending lock, a new reader gets in.
        for (;;) {
            Other reader(path());
            if (reader.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) == SQLITE_BUSY)
                break;
            QThread::yieldCurrentThread();
        }
    });
    rangeread::setWorkers(2);
    open(wholeTable());
    if (writerThread.joinable())
        writerThread.join();
    QVERIFY(started);
    QCOMPARE(rowsOf(*m_query), other.rows(listing));
    // Read after the writer's commit.
    QVERIFY(rowsOf(*m_query).join(QLatin1Char('\n')).contains(QStringLiteral("changed")));
}

void TestRangeRead::failingRangeFailsTheListing_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<bool>("crash");
    QTest::addColumn<QString>("message");

    const QString failed = QStringLiteral("执行查询 ADOQuery1失败：");
    // This process's own range, a helper's engine error, a helper killed.
    QTest::newRow("own range") << 0 << false << failed;
    QTest::newRow("helper's range") << 2 << false << failed;
    QTest::newRow("helper killed") << 1 << true << failed + QStringLiteral("读取进程意外终止");
}

void TestRangeRead::failingRangeFailsTheListing()
{
    QFETCH(int, range);
    QFETCH(bool, crash);
    QFETCH(QString, message);
    engine::make(path(), companies(1000));
    if (range == 0) {
        // The engine stops this process's range part way, once.
        rangeread::setHook([this](int r, sqlite3* db) {
            if (r == 0)
                sqlite3_progress_handler(
                    db, 1,
                    [](void* armed) { return static_cast<std::atomic<int>*>(armed)->exchange(0); },
                    &m_ranges);
        });
        m_ranges = 1;
    } else {
        // A helper of ours in all but its failure.
        rangeread::setHelperProgram(QStringLiteral(RANGEREAD_STANDIN));
        qputenv("RANGEREAD_STANDIN_FAIL", QByteArray::number(range) + (crash ? " crash" : " stop"));
    }
    rangeread::setWorkers(3);
    m_connection = std::make_unique<Connection>();
    m_connection->setConnectionString(engine::connectionString(path()));
    m_query = std::make_unique<QueryDataset>(QStringLiteral("ADOQuery1"), m_connection.get());
    m_query->setSearch(wholeTable());
    try {
        m_query->open();
        QFAIL("the listing succeeded");
    } catch (const DataError& e) {
        QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
    }
    QVERIFY(!m_query->active());
    QCOMPARE(m_query->rowCount(), 0);
    QVERIFY_THROWS_EXCEPTION(DataError, m_query->recordCount());
    // Every helper has ended and is reaped.
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);

    // Nothing is left locked or half read: others write, the next listing
    // reads everything.
    Other other(path());
    QVERIFY(sqlite3_get_autocommit(m_connection->handle()));
    QCOMPARE(other.exec(QStringLiteral("UPDATE cominfo SET name = 'x' WHERE id = 1")), SQLITE_OK);
    rangeread::setHook({});
    rangeread::setHelperProgram({});
    m_query->open();
    QCOMPARE(rowsOf(*m_query), other.rows(listing));
}

void TestRangeRead::nothingOfTheHelpersIsLeft()
{
    engine::make(path(), companies(400));
    // The open descriptors of this process naming `target` or starting so.
    auto handles = [](const QString& target, bool prefix) {
        int count = 0;
        for (const QFileInfo& fd :
             QDir(QStringLiteral("/proc/self/fd"))
                 .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString link = fd.symLinkTarget();
            count += (prefix ? link.startsWith(target) : link == target) ? 1 : 0;
        }
        return count;
    };
    const QString file = QFileInfo(path()).canonicalFilePath();
    rangeread::setWorkers(3);
    for (int i = 0; i < 2; ++i) {
        open(wholeTable());
        QCOMPARE(m_query->recordCount(), 400);
        QCOMPARE(int(m_ranges), i + 1);
        // Only the window's connection; the helpers' shared memory is mapped,
        // not held open, and the helpers are gone.
        QCOMPARE(handles(file, false), 1);
        QCOMPARE(handles(QStringLiteral("/memfd:"), true), 0);
        QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
        QCOMPARE(errno, ECHILD);
    }
    m_query.reset();
    m_connection.reset();
    QCOMPARE(handles(file, false), 0);
}

QTEST_GUILESS_MAIN(TestRangeRead)
#include "tst_rangeread.moc"
