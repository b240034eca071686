#include "rangeread.h"

#include "connection.h"
#include "dataerror.h"
#include "rowstore.h"
#include "sqlerror.h"
#include "sqlite3_shim.h"

#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace data::rangeread {

namespace {

// Ranges per worker: a worker that finishes early takes the next range, so
// gaps in the row ids cost little balance.
constexpr int rangesPerWorker = 4;

std::atomic<int> s_workers{0};
std::atomic<qint64> s_minimumFileSize{qint64(128) << 20};
std::mutex s_hookMutex;
Hook s_hook;

struct Statement
{
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

QString utf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

int prepare(sqlite3* db, const QByteArray& sql, Statement& s)
{
    return sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &s.stmt, nullptr);
}

QStringList columnNames(sqlite3_stmt* stmt)
{
    QStringList names;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c)
        names << utf8(sqlite3_column_name(stmt, c));
    return names;
}

// Whether the engine's program for `sql` walks one b-tree only, the one at
// page `root` of the main file, forwards: then the rows come in that
// b-tree's order, which for a rowid table is row-id order.
bool walksTableForwards(sqlite3* db, const QByteArray& sql, int root)
{
    Statement s;
    if (prepare(db, "EXPLAIN " + sql, s) != SQLITE_OK)
        return false;
    int opened = 0;
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        const QByteArray op(reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 1)));
        if (op == "OpenRead") {
            if (sqlite3_column_int(s.stmt, 3) != root || sqlite3_column_int(s.stmt, 4) != 0)
                return false;
            ++opened;
        } else if (op.startsWith("Open") || op == "ReopenIdx" || op == "SorterOpen" ||
                   op == "VOpen" || op == "Last" || op == "Prev" || op == "SeekLT" ||
                   op == "SeekLE") {
            return false;
        }
    }
    return rc == SQLITE_DONE && opened == 1;
}

qint64 dataVersion(sqlite3* db)
{
    Statement s;
    if (prepare(db, "PRAGMA data_version", s) != SQLITE_OK || sqlite3_step(s.stmt) != SQLITE_ROW)
        return -1;
    return sqlite3_column_int64(s.stmt, 0);
}

// Ends the caller's read transaction however the read ends.
struct ReadTransaction
{
    sqlite3* db;
    bool open = false;
    ~ReadTransaction() { end(); }
    void end()
    {
        if (open)
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        open = false;
    }
};

struct Range
{
    qint64 first;
    qint64 last;
};

struct Part
{
    RowStore store;
    std::vector<const char*> rows;
};

// What the caller and its workers share.
struct Job
{
    QString what;
    FetchRows fetchRows = nullptr;
    Hook hook;
    QByteArray rangeSql;
    QStringList columns;
    int workers = 0;
    // One per worker, each used by its worker only; those left fit for
    // another read go back to the pool.
    std::vector<std::unique_ptr<Connection>> connections;
    std::unique_ptr<bool[]> reusable;

    std::mutex mutex;
    std::condition_variable changed;
    int connected = 0;
    bool connectFailed = false;
    bool go = false;
    bool abandon = false;

    std::vector<Range> ranges;
    std::vector<Part> parts;
    std::atomic<int> next{0};
    // Set on the first failure: the other workers stop at their next check.
    std::atomic<bool> stop{false};
    // Another program waits to write, or the table is not what the caller
    // saw: the caller reads the ordinary way.
    bool fallBack = false;
    QString error;

    void fail(const QString& message)
    {
        std::lock_guard lock(mutex);
        if (!stop.exchange(true))
            error = message;
    }
    void giveUp()
    {
        std::lock_guard lock(mutex);
        if (!stop.exchange(true))
            fallBack = true;
    }
};

int stopRequested(void* job)
{
    return static_cast<Job*>(job)->stop.load(std::memory_order_relaxed) ? 1 : 0;
}

void readRanges(Job& job, sqlite3* db)
{
    // Never wait here: a writer that waits for the caller's lock to go keeps
    // every new reader out, and would keep this one out for good.
    sqlite3_busy_timeout(db, 0);
    sqlite3_progress_handler(db, 1000, stopRequested, &job);
    if (job.hook)
        job.hook(-1, db);
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        throwEngineError(db, sqlite3_errcode(db), job.what);
    // The first read takes this worker's shared lock for the whole read.
    {
        Statement probe;
        int rc = prepare(db, "SELECT 1 FROM sqlite_master LIMIT 1", probe);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(probe.stmt);
        if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
            job.giveUp();
            return;
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throwEngineError(db, rc, job.what);
    }
    Statement s;
    if (prepare(db, job.rangeSql, s) != SQLITE_OK || columnNames(s.stmt) != job.columns) {
        job.giveUp();
        return;
    }
    for (int r; !job.stop.load() && (r = job.next.fetch_add(1)) < int(job.ranges.size());) {
        if (job.hook)
            job.hook(r, db);
        Part& part = job.parts[std::size_t(r)];
        sqlite3_bind_int64(s.stmt, 1, job.ranges[std::size_t(r)].first);
        sqlite3_bind_int64(s.stmt, 2, job.ranges[std::size_t(r)].last);
        job.fetchRows(s.stmt, part.store, part.rows, job.what);
        sqlite3_reset(s.stmt);
    }
}

void work(Job& job, int index)
{
    // A connection of this worker's own, keyed as the caller's is; opened
    // before the caller takes its lock, so that opening never waits on it.
    Connection& connection = *job.connections[std::size_t(index)];
    sqlite3* db = nullptr;
    try {
        db = connection.handle();
    } catch (...) {
        db = nullptr;
    }
    {
        std::unique_lock lock(job.mutex);
        ++job.connected;
        if (!db)
            job.connectFailed = true;
        job.changed.notify_all();
        job.changed.wait(lock, [&] { return job.go || job.abandon; });
        // Abandoned before the start: the caller reads the ordinary way.
        if (!db)
            return;
        if (!job.go) {
            job.reusable[index] = true;
            return;
        }
    }
    bool clean = false;
    try {
        readRanges(job, db);
        clean = true;
    } catch (const DataError& e) {
        job.fail(e.message());
    } catch (const std::bad_alloc&) {
        job.fail(job.what + QStringLiteral("：") + describeResult(SQLITE_NOMEM));
    } catch (...) {
        job.fail(job.what);
    }
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    const bool ended = sqlite3_get_autocommit(db) ||
                       sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
    job.reusable[index] = clean && ended;
}

// Keyed worker connections kept between reads through the same connection,
// for keying one costs tens of milliseconds; closed with that connection.
class Pool
{
public:
    std::unique_ptr<Connection> take(Connection& owner)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_idle.find(&owner);
        while (it != m_idle.end() && !it->second.empty()) {
            std::unique_ptr<Connection> c = std::move(it->second.back());
            it->second.pop_back();
            if (c->connectionString() == owner.connectionString())
                return c;
        }
        auto c = std::make_unique<Connection>();
        c->setConnectionString(owner.connectionString());
        c->setBusyTimeout(owner.busyTimeout());
        return c;
    }
    void give(Connection& owner, std::unique_ptr<Connection> c)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_idle.find(&owner);
        if (it == m_idle.end()) {
            it = m_idle.emplace(&owner, std::vector<std::unique_ptr<Connection>>()).first;
            Connection* key = &owner;
            QObject::connect(&owner, &Connection::disconnecting, [this, key] { drop(key, false); });
            QObject::connect(&owner, &QObject::destroyed, [this, key] { drop(key, true); });
        }
        it->second.push_back(std::move(c));
    }

private:
    // `forget`: the owner is gone, and another may take its address.
    void drop(Connection* owner, bool forget)
    {
        std::vector<std::unique_ptr<Connection>> closing;
        std::lock_guard lock(m_mutex);
        auto it = m_idle.find(owner);
        if (it == m_idle.end())
            return;
        closing = std::move(it->second);
        it->second.clear();
        if (forget)
            m_idle.erase(it);
    }

    std::mutex m_mutex;
    std::map<Connection*, std::vector<std::unique_ptr<Connection>>> m_idle;
};

Pool& pool()
{
    static Pool instance;
    return instance;
}

// Inclusive row-id ranges covering first..last, about equally wide.
std::vector<Range> splitRange(qint64 first, qint64 last, int count)
{
    // Offsets from `first`, unsigned: the span of all row ids fits.
    const quint64 span = quint64(last) - quint64(first);
    const quint64 n = span < quint64(count) ? span + 1 : quint64(count);
    const quint64 width = span / n + 1;
    std::vector<Range> ranges;
    for (quint64 start = 0;;) {
        const quint64 end = span - start < width ? span : start + width - 1;
        ranges.push_back({qint64(quint64(first) + start), qint64(quint64(first) + end)});
        if (end == span)
            break;
        start = end + 1;
    }
    return ranges;
}

// The threads of one read; joined however the read ends.
struct Workers
{
    Job& job;
    std::vector<std::thread> threads;
    ~Workers() { join(); }
    void release(bool go)
    {
        std::lock_guard lock(job.mutex);
        (go ? job.go : job.abandon) = true;
        job.changed.notify_all();
    }
    void join()
    {
        if (threads.empty())
            return;
        release(false);
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    }
};

} // namespace

int workers()
{
    const int count = s_workers.load();
    return count > 0 ? count : QThread::idealThreadCount();
}

void setWorkers(int count)
{
    s_workers.store(std::max(0, count));
}

void setMinimumFileSize(qint64 bytes)
{
    s_minimumFileSize.store(bytes);
}

void setHook(Hook hook)
{
    std::lock_guard lock(s_hookMutex);
    s_hook = std::move(hook);
}

bool readWholeTable(Connection& connection, sqlite3_stmt* statement, const QString& named,
                    const QString& what, FetchRows fetchRows, RowStore& store,
                    std::vector<const char*>& rows)
{
    const int count = workers();
    sqlite3* db = connection.handle();
    const int columns = sqlite3_column_count(statement);
    // Not inside a transaction of the caller's: ours has to begin here.
    if (count <= 1 || columns == 0 || !sqlite3_get_autocommit(db) || sqlite3_stmt_busy(statement) ||
        QFileInfo(connection.databasePath()).size() < s_minimumFileSize.load())
        return false;
    // The statement names a table of the main file, not a view over one.
    const QString table = utf8(sqlite3_column_table_name(statement, 0));
    if (table.compare(named, Qt::CaseInsensitive) != 0)
        return false;
    for (int c = 0; c < columns; ++c) {
        if (utf8(sqlite3_column_database_name(statement, c)) != QLatin1String("main") ||
            utf8(sqlite3_column_table_name(statement, c)) != table)
            return false;
    }
    const QStringList names = columnNames(statement);
    // A name the row id goes by that no column hides.
    QString rowid;
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
        if (!names.contains(QLatin1String(alias), Qt::CaseInsensitive)) {
            rowid = QLatin1String(alias);
            break;
        }
    }
    if (table.isEmpty() || rowid.isEmpty())
        return false;
    const QString from = QStringLiteral("\"main\".") + quoteIdentifier(table);

    Job job;
    job.what = what;
    job.fetchRows = fetchRows;
    {
        std::lock_guard lock(s_hookMutex);
        job.hook = s_hook;
    }
    job.rangeSql =
        QStringLiteral("SELECT * FROM %1 WHERE %2 BETWEEN ?1 AND ?2").arg(from, rowid).toUtf8();
    job.columns = names;
    job.workers = count;

    job.reusable = std::make_unique<bool[]>(std::size_t(count));
    for (int i = 0; i < count; ++i)
        job.connections.push_back(pool().take(connection));
    // However the read ends, what is fit goes back for the next one.
    struct GiveBack
    {
        Job& job;
        Connection& owner;
        ~GiveBack()
        {
            for (std::size_t i = 0; i < job.connections.size(); ++i) {
                if (job.reusable[i])
                    pool().give(owner, std::move(job.connections[i]));
            }
        }
    } giveBack{job, connection};
    Workers workers{job, {}};
    try {
        for (int i = 0; i < count; ++i)
            workers.threads.emplace_back(work, std::ref(job), i);
    } catch (const std::system_error&) {
        return false;
    }
    {
        std::unique_lock lock(job.mutex);
        job.changed.wait(lock, [&] { return job.connected == count; });
        if (job.connectFailed)
            return false;
    }

    ReadTransaction transaction{db};
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    transaction.open = true;
    // The first read takes the shared lock that keeps every writer from
    // committing until the transaction ends; the bounds are of this snapshot.
    qint64 first = 0;
    qint64 last = -1;
    {
        Statement bounds;
        const QByteArray sql =
            QStringLiteral("SELECT min(%1), max(%1) FROM %2").arg(rowid, from).toUtf8();
        if (prepare(db, sql, bounds) != SQLITE_OK)
            return false;
        const int rc = sqlite3_step(bounds.stmt);
        if (rc != SQLITE_ROW)
            throwEngineError(db, rc, what);
        if (sqlite3_column_type(bounds.stmt, 0) != SQLITE_NULL) {
            first = sqlite3_column_int64(bounds.stmt, 0);
            last = sqlite3_column_int64(bounds.stmt, 1);
        }
    }
    {
        // In WAL mode a shared lock keeps no writer out.
        Statement mode;
        if (prepare(db, "PRAGMA journal_mode", mode) != SQLITE_OK ||
            sqlite3_step(mode.stmt) != SQLITE_ROW ||
            QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(mode.stmt, 0)))
                    .toLower() == "wal")
            return false;
    }
    int root = 0;
    {
        Statement page;
        // Nothing of the temporary schema may stand in for the table.
        if (prepare(db,
                    "SELECT (SELECT rootpage FROM main.sqlite_master WHERE type = 'table' AND "
                    "name = ?1), (SELECT count(*) FROM sqlite_temp_master WHERE name = ?1 "
                    "COLLATE NOCASE)",
                    page) != SQLITE_OK)
            return false;
        const QByteArray name = table.toUtf8();
        sqlite3_bind_text(page.stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(page.stmt) != SQLITE_ROW || sqlite3_column_int(page.stmt, 1) != 0)
            return false;
        root = sqlite3_column_int(page.stmt, 0);
    }
    if (root <= 0 || !walksTableForwards(db, sqlite3_sql(statement), root) ||
        !walksTableForwards(db, job.rangeSql, root))
        return false;
    if (last < first) {
        // No rows: nothing for the workers to do.
        return true;
    }
    const qint64 version = dataVersion(db);

    job.ranges = splitRange(first, last, count * rangesPerWorker);
    job.parts = std::vector<Part>(job.ranges.size());
    workers.release(true);
    workers.join();
    const bool unchanged = version >= 0 && dataVersion(db) == version;
    transaction.end();

    if (!job.error.isEmpty())
        throw DataError(job.error);
    if (job.fallBack || !unchanged)
        return false;

    std::size_t total = rows.size();
    for (const Part& part : job.parts)
        total += part.rows.size();
    rows.reserve(total);
    for (Part& part : job.parts) {
        rows.insert(rows.end(), part.rows.begin(), part.rows.end());
        store.adopt(part.store);
        part.rows = std::vector<const char*>();
    }
    return true;
}

} // namespace data::rangeread
