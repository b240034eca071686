#include "rangeread.h"

#include "connection.h"
#include "dataerror.h"
#include "programfolder.h"
#include "rowstore.h"
#include "sqlerror.h"
#include "sqlite3_shim.h"
#include "sqlitebackend.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace data::rangeread {

namespace {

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
        if (open && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        open = false;
    }
};

struct Range
{
    qint64 first;
    qint64 last;
};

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

// Pieces of the row ids per process: enough that the last one taken is
// short beside the whole read.
constexpr int piecesPerProcess = 64;

std::atomic<int> s_failingRange{-1};
std::atomic<bool> s_crash{false};

// What the caller tells a helper, on its standard input: the key travels
// inside the connection string, never on a command line.
struct Request
{
    QString connectionString;
    QString what;
    QByteArray sql;
    QStringList columns;
    // The row ids first..last, cut by splitRange(first, last, pieces).
    qint64 first = 0;
    qint64 last = -1;
    qint32 pieces = 0;
    // The piece this helper reads first; the others it takes as they come.
    qint32 own = 0;
    // For tests: 1 stops the read as an engine error would, 2 kills the helper.
    qint32 fail = 0;
};

QByteArray encode(const Request& r)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << r.connectionString << r.what << r.sql << r.columns << r.first << r.last << r.pieces
        << r.own << r.fail;
    return bytes;
}

bool decode(const QByteArray& bytes, Request& r)
{
    QDataStream in(bytes);
    in >> r.connectionString >> r.what >> r.sql >> r.columns >> r.first >> r.last >> r.pieces >>
        r.own >> r.fail;
    return in.status() == QDataStream::Ok;
}

// The pieces that nobody has begun yet, counted in memory the caller and its
// helpers share: whoever is free takes the next one, so that a process that
// starts late or gets less of a core reads less, and none waits long for
// another at the end.
class Claims
{
public:
    // The caller's side: the first `taken` pieces are handed out already.
    explicit Claims(qint64 taken)
    {
        m_fd = int(::memfd_create("rangeread-claims", MFD_CLOEXEC));
        if (m_fd < 0 || ::ftruncate(m_fd, sizeof(qint64)) != 0 || !map())
            return;
        next().store(taken);
    }
    // A helper's side: the memory at descriptor `fd`.
    explicit Claims(int fd, bool) : m_fd(fd) { map(); }
    ~Claims()
    {
        if (m_next)
            ::munmap(m_next, sizeof(qint64));
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Claims(const Claims&) = delete;
    Claims& operator=(const Claims&) = delete;

    bool valid() const { return m_next != nullptr; }
    int fd() const { return m_fd; }
    qint64 take() { return next().fetch_add(1); }

private:
    static_assert(std::atomic_ref<qint64>::is_always_lock_free,
                  "the count is shared between processes: it has to be free of locks");

    bool map()
    {
        void* p = ::mmap(nullptr, sizeof(qint64), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        m_next = p == MAP_FAILED ? nullptr : static_cast<qint64*>(p);
        return m_next != nullptr;
    }
    std::atomic_ref<qint64> next() { return std::atomic_ref<qint64>(*m_next); }

    int m_fd = -1;
    qint64* m_next = nullptr;
};

// A helper's answers, the first line of its standard output.
constexpr char answerRows[] = "rows";
// The table is not what the caller saw, or a writer waits: read the ordinary way.
constexpr char answerFallBack[] = "fallback";
// Followed by the message on the next line.
constexpr char answerError[] = "error";

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool writeAll(int fd, const char* data, std::size_t size, bool socket)
{
    while (size) {
        const ssize_t n = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

QByteArray readAll(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

// A piece as one process read it: which, and how many rows it gave.
struct Piece
{
    qint64 index = 0;
    quint64 rows = 0;
};

// One helper process reading pieces; killed and reaped however the read
// ends, unless already reaped.
struct Helper
{
    pid_t pid = -1;
    int output = -1;
    int memory = -1;
    QByteArray answer;
    int status = 0;

    Helper() = default;
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            reap();
        }
        closeFd(output);
        closeFd(memory);
    }

    // Waits for the helper to end.
    void reap()
    {
        if (pid <= 0)
            return;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }

    // False when the helper cannot be started: the caller reads the ordinary way.
    bool start(const QString& program, const Request& request, int claims)
    {
        memory = int(::memfd_create("rangeread", MFD_CLOEXEC));
        int input[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (memory < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
            return false;
        struct Fds
        {
            int* fds;
            ~Fds()
            {
                closeFd(fds[0]);
                closeFd(fds[1]);
            }
        } closeInput{input}, closeOut{out};
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return false;
        posix_spawn_file_actions_adddup2(&actions, input[1], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, memory, 3);
        posix_spawn_file_actions_adddup2(&actions, claims, 4);
        const QByteArray path = QFile::encodeName(program);
        char* argv[] = {const_cast<char*>(path.constData()), nullptr};
        const int rc = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid = -1;
            return false;
        }
        closeFd(input[1]);
        closeFd(out[1]);
        output = out[0];
        out[0] = -1;
        const QByteArray bytes = encode(request);
        // A helper that died at once shows in its answer.
        writeAll(input[0], bytes.constData(), std::size_t(bytes.size()), true);
        return true;
    }

    // Waits for the answer. A helper closes its output once it has
    // answered, before it lets go of its memory and ends.
    void receive()
    {
        answer = readAll(output);
        closeFd(output);
    }

    bool answered() const { return answer.startsWith(answerRows); }
    bool fellBack() const { return answer.startsWith(answerFallBack); }
    // Answered and ended well; after reap().
    bool succeeded() const
    {
        return pid < 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && answered();
    }
    // The message of a failed helper, as the ordinary read would give it.
    QString failure(const QString& what) const
    {
        if (answer.startsWith(answerError)) {
            const qsizetype nl = answer.indexOf('\n');
            const QString message = QString::fromUtf8(answer.mid(nl + 1)).trimmed();
            if (nl >= 0 && !message.isEmpty())
                return message;
        }
        if (WIFSIGNALED(status))
            return what + QStringLiteral("：读取进程意外终止（信号 %1）").arg(WTERMSIG(status));
        return what + QStringLiteral("：读取进程出错（退出码 %1）")
                          .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }

    // Maps the helper's rows into `store` and appends their addresses to
    // `rows`, and the pieces it read, in its order, to `pieces`.
    bool adopt(RowStore& store, std::vector<const char*>& rows, std::vector<Piece>& pieces)
    {
        // "rows <count> <text bytes> <table offset>", then "<piece>:<rows>" for each piece.
        const QList<QByteArray> lines = answer.split('\n');
        const QList<QByteArray> fields = lines.value(0).split(' ');
        bool ok = fields.size() == 4;
        const quint64 count = ok ? fields[1].toULongLong(&ok) : 0;
        const quint64 text = ok ? fields[2].toULongLong(&ok) : 0;
        const quint64 table = ok ? fields[3].toULongLong(&ok) : 0;
        quint64 inPieces = 0;
        for (const QByteArray& read : lines.value(1).split(' ')) {
            const QList<QByteArray> numbers = read.split(':');
            if (!ok || numbers.size() != 2)
                return false;
            Piece piece;
            piece.index = numbers[0].toLongLong(&ok);
            piece.rows = ok ? numbers[1].toULongLong(&ok) : 0;
            inPieces += piece.rows;
            pieces.push_back(piece);
        }
        struct stat info;
        if (!ok || inPieces != count || ::fstat(memory, &info) != 0 || table % 8 || table < text ||
            quint64(info.st_size) != table + count * 8 || (count == 0) != (text == 0))
            return false;
        if (count == 0)
            return true;
        const std::size_t size = std::size_t(info.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, memory, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        char* base = static_cast<char*>(mapped);
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        const std::size_t kept = std::min(size, (std::size_t(text) + page - 1) / page * page);
        const auto* offsets = reinterpret_cast<const quint64*>(base + table);
        rows.reserve(rows.size() + count);
        for (quint64 i = 0; i < count; ++i) {
            if (offsets[i] >= text) {
                ::munmap(base, size);
                return false;
            }
            rows.push_back(base + offsets[i]);
        }
        // The table of offsets is not kept.
        if (kept < size) {
            ::munmap(base + kept, size - kept);
            if (::ftruncate(memory, off_t(kept)) != 0) {
            }
        }
        store.adoptMapping(base, kept);
        return true;
    }
};

// The helper's side: rows written straight into the shared memory, which
// grows in large steps; the row offsets follow the rows at the end.
class SharedSink final : public RowSink
{
public:
    explicit SharedSink(int fd) : m_fd(fd)
    {
        void* p =
            ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        m_base = static_cast<char*>(p);
    }
    ~SharedSink() { ::munmap(m_base, reserved); }
    SharedSink(const SharedSink&) = delete;
    SharedSink& operator=(const SharedSink&) = delete;

    char* reserve(std::size_t bytes) override
    {
        ensure(m_used + bytes);
        if (m_used + bytes > m_populated) {
            const std::size_t to = std::min(m_size, m_used + bytes + populateStep);
            RowStore::populate(m_base + m_populated, m_base + to);
            m_populated = to;
        }
        return m_base + m_used;
    }
    void commit(std::size_t bytes) override
    {
        m_offsets.push_back(m_used);
        m_used += bytes;
    }
    std::size_t rows() const { return m_offsets.size(); }
    // The answer for the caller.
    QByteArray finish(const std::vector<Piece>& pieces)
    {
        const std::size_t text = m_used;
        const std::size_t table = (text + 7) / 8 * 8;
        const std::size_t end = table + m_offsets.size() * 8;
        ensure(end);
        std::memcpy(m_base + table, m_offsets.data(), m_offsets.size() * 8);
        if (::ftruncate(m_fd, off_t(end)) != 0)
            throw std::bad_alloc();
        QByteArray answer =
            QByteArray(answerRows) + ' ' + QByteArray::number(quint64(m_offsets.size())) + ' ' +
            QByteArray::number(quint64(text)) + ' ' + QByteArray::number(quint64(table)) + '\n';
        for (const Piece& piece : pieces) {
            answer += QByteArray::number(piece.index) + ':' + QByteArray::number(piece.rows) +
                      (&piece == &pieces.back() ? "" : " ");
        }
        return answer;
    }

private:
    static constexpr std::size_t reserved = std::size_t(1) << 40;
    static constexpr std::size_t step = std::size_t(64) << 20;
    static constexpr std::size_t populateStep = std::size_t(512) << 10;

    void ensure(std::size_t bytes)
    {
        if (bytes <= m_size)
            return;
        const std::size_t size = (bytes + step - 1) / step * step;
        if (size > reserved || ::ftruncate(m_fd, off_t(size)) != 0)
            throw std::bad_alloc();
        m_size = size;
    }

    int m_fd;
    char* m_base = nullptr;
    std::size_t m_size = 0;
    std::size_t m_used = 0;
    std::size_t m_populated = 0;
    std::vector<quint64> m_offsets;
};

int stopNow(void*)
{
    return 1;
}

// Takes the shared lock of a read transaction on `db`. False when another
// program waits to write.
bool beginRead(sqlite3* db, const QString& what)
{
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        throwEngineError(db, sqlite3_errcode(db), what);
    Statement probe;
    int rc = prepare(db, "SELECT 1 FROM sqlite_master LIMIT 1", probe);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(probe.stmt);
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        return false;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throwEngineError(db, rc, what);
    return true;
}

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

void setFailingRange(int range, bool crash)
{
    s_failingRange.store(range);
    s_crash.store(crash);
}

QString helperPath()
{
#if defined(DATA_ENGINE_SQLCIPHER)
    const QString name = QStringLiteral("rangeread_sqlcipher");
#else
    const QString name = QStringLiteral("rangeread_sqlite");
#endif
    return ProgramFolder::helperProgram(name);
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
    const QString program = helperPath();
    if (!QFileInfo(program).isExecutable())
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
    const QByteArray rangeSql =
        QStringLiteral("SELECT * FROM %1 WHERE %2 BETWEEN ?1 AND ?2").arg(from, rowid).toUtf8();
    Hook hook;
    {
        std::lock_guard lock(s_hookMutex);
        hook = s_hook;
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
        // One aggregate per query: the engine then looks each end up in the
        // b-tree; min and max in one query read the whole table.
        const QByteArray sql =
            QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2)")
                .arg(rowid, from)
                .toUtf8();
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
        !walksTableForwards(db, rangeSql, root))
        return false;
    if (last < first) {
        // No rows: nothing for the helpers to do.
        return true;
    }
    const qint64 version = dataVersion(db);
    if (hook)
        hook(-1, db);

    const std::vector<Range> pieces = splitRange(first, last, count * piecesPerProcess);
    // Each process reads one piece of its own first: piece 0 here, piece r by
    // helper r. Then each takes the next piece nobody has begun.
    const int processes = int(std::min(pieces.size(), std::size_t(count)));
    Claims claims(processes);
    if (!claims.valid())
        return false;
    std::vector<std::unique_ptr<Helper>> helpers;
    Request request;
    request.connectionString = connection.connectionString();
    request.what = what;
    request.sql = rangeSql;
    request.columns = names;
    request.first = first;
    request.last = last;
    request.pieces = count * piecesPerProcess;
    for (int r = 1; r < processes; ++r) {
        request.own = r;
        request.fail = s_failingRange.load() != r ? 0 : s_crash.load() ? 2 : 1;
        helpers.push_back(std::make_unique<Helper>());
        if (!helpers.back()->start(program, request, claims.fd()))
            return false;
    }
    if (hook)
        hook(0, db);
    // Where each piece's rows are: the process (0 this one, h + 1 helper h)
    // and the place of its first row among that process's rows.
    struct Place
    {
        int process = -1;
        std::size_t first = 0;
        std::size_t rows = 0;
    };
    std::vector<Place> places(pieces.size());
    RowStore own;
    std::vector<const char*> ownRows;
    {
        Statement s;
        if (prepare(db, rangeSql, s) != SQLITE_OK || columnNames(s.stmt) != names)
            return false;
        for (qint64 piece = 0; piece < qint64(pieces.size()); piece = claims.take()) {
            sqlite3_reset(s.stmt);
            sqlite3_bind_int64(s.stmt, 1, pieces[std::size_t(piece)].first);
            sqlite3_bind_int64(s.stmt, 2, pieces[std::size_t(piece)].last);
            const std::size_t before = ownRows.size();
            fetchRows(s.stmt, own, ownRows, what);
            places[std::size_t(piece)] = {0, before, ownRows.size() - before};
        }
    }
    bool fallBack = false;
    for (auto& helper : helpers) {
        helper->receive();
        if (helper->fellBack()) {
            fallBack = true;
        } else if (!helper->answered()) {
            // The others are stopped as the helpers go.
            helper->reap();
            throw DataError(helper->failure(what));
        }
    }
    const bool unchanged = version >= 0 && dataVersion(db) == version;
    transaction.end();
    if (fallBack || !unchanged)
        return false;

    RowStore joined;
    joined.adopt(own);
    std::vector<std::vector<const char*>> helperRows(helpers.size());
    try {
        for (std::size_t h = 0; h < helpers.size(); ++h) {
            std::vector<Piece> read;
            // Every piece read exactly once, by one process.
            bool ok = helpers[h]->adopt(joined, helperRows[h], read);
            std::size_t at = 0;
            for (std::size_t i = 0; ok && i < read.size(); ++i) {
                const Piece& piece = read[i];
                ok = piece.index >= 0 && piece.index < qint64(places.size()) &&
                     places[std::size_t(piece.index)].process < 0;
                if (ok)
                    places[std::size_t(piece.index)] = {int(h) + 1, at, std::size_t(piece.rows)};
                at += std::size_t(piece.rows);
            }
            if (!ok)
                throw DataError(helpers[h]->failure(what));
        }
        std::size_t total = rows.size();
        for (const Place& place : places) {
            if (place.process < 0)
                throw DataError(helpers.front()->failure(what));
            total += place.rows;
        }
        // The helpers end while their rows are mapped here.
        for (auto& helper : helpers) {
            helper->reap();
            if (!helper->succeeded())
                throw DataError(helper->failure(what));
        }
        rows.reserve(total);
        for (const Place& place : places) {
            const std::vector<const char*>& from =
                place.process == 0 ? ownRows : helperRows[std::size_t(place.process - 1)];
            rows.insert(rows.end(), from.begin() + std::ptrdiff_t(place.first),
                        from.begin() + std::ptrdiff_t(place.first + place.rows));
        }
    } catch (const std::bad_alloc&) {
        throw DataError(what + QStringLiteral("：") + describeResult(SQLITE_NOMEM));
    }
    store.adopt(joined);
    return true;
}

int helperMain()
{
    auto answer = [](const QByteArray& text) {
        writeAll(1, text.constData(), std::size_t(text.size()), false);
    };
    Request request;
    if (!decode(readAll(0), request) || request.pieces < 1 || request.first > request.last) {
        answer(QByteArray(answerError) + "\n");
        return 2;
    }
    const std::vector<Range> pieces = splitRange(request.first, request.last, request.pieces);
    Claims claims(4, true);
    if (request.own < 0 || request.own >= qint64(pieces.size()) || !claims.valid()) {
        answer(QByteArray(answerError) + "\n");
        return 2;
    }
    try {
        // Never wait on the file: a writer that waits for the caller's lock
        // to go keeps every new reader out, and would keep this one out for
        // good. A connection that cannot open (busy, or anything else) sends
        // the caller to the ordinary read, which reports what is wrong.
        Connection connection;
        connection.setConnectionString(request.connectionString);
        connection.setBusyTimeout(0);
        sqlite3* db = nullptr;
        try {
            db = connection.handle();
        } catch (const DataError&) {
            answer(answerFallBack);
            return 0;
        }
        if (!beginRead(db, request.what)) {
            answer(answerFallBack);
            return 0;
        }
        Statement s;
        if (prepare(db, request.sql, s) != SQLITE_OK || columnNames(s.stmt) != request.columns) {
            answer(answerFallBack);
            return 0;
        }
        if (request.fail == 2)
            ::raise(SIGKILL);
        if (request.fail == 1)
            sqlite3_progress_handler(db, 1, stopNow, nullptr);
        SharedSink sink(3);
        std::vector<Piece> read;
        for (qint64 piece = request.own; piece < qint64(pieces.size()); piece = claims.take()) {
            sqlite3_reset(s.stmt);
            sqlite3_bind_int64(s.stmt, 1, pieces[std::size_t(piece)].first);
            sqlite3_bind_int64(s.stmt, 2, pieces[std::size_t(piece)].last);
            const std::size_t before = sink.rows();
            SqliteBackend::fetchRows(s.stmt, sink, request.what);
            read.push_back({piece, quint64(sink.rows() - before)});
        }
        answer(sink.finish(read));
        // The caller goes on at once, not when this process has let go of
        // its memory.
        ::close(1);
        return 0;
    } catch (const DataError& e) {
        answer(QByteArray(answerError) + "\n" + e.message().toUtf8());
    } catch (const std::bad_alloc&) {
        answer(QByteArray(answerError) + "\n" +
               (request.what + QStringLiteral("：") + describeResult(SQLITE_NOMEM)).toUtf8());
    }
    return 1;
}

} // namespace data::rangeread
