/*
 * Reads a table's rows by key range in helper processes and hands the rows back through shared
 * memory. The caller encodes a Request, and HelperProcess::start spawns the helper with the
 * request on a socket at fd 0, its answer pipe at fd 1, a memfd for rows at fd 3 and a shared
 * counter of pieces (Claims) at fd 4. helperMain runs in the helper: it opens the file without
 * waiting and checks that the statement still has the caller's columns. It then reads its own
 * piece and claims further pieces from the counter until none remain, writing rows and then an
 * offset table into the memfd. The caller reads the answer with receive(), reaps the helper, and
 * adopt() maps the rows into a RowStore.
 */
#include "rangehelper.h"

#include "dataerror.h"
#include "rangeplan.h"
#include "rowstore.h"
#include "sqlerror.h"
#include "sqlite3_shim.h"
#include "sqlitebackend.h"
#include "sqlitestatement.h"
#include "storeaddress.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn hands the caller's environment on to the helper.
extern char** environ;

namespace data::rangeread {

namespace {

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
    // fd is left at -1, so a second call, or a destructor, does nothing.
    fd = -1;
}

bool writeAll(int fd, const char* data, std::size_t size, bool socket)
{
    while (size) {
        // The loop covers partial writes and EINTR, and a zero or failed write ends with false. On
        // a socket, MSG_NOSIGNAL makes a closed peer an error return rather than SIGPIPE.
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
        // End of file or an error both end the read with what came so far; the checks on the
        // answer then judge it.
        if (n <= 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

std::atomic_ref<qint64> counter(qint64* at)
{
    // The count lives in memory mapped by several processes, and a lock held inside one process's
    // atomic would not be seen by the others.
    static_assert(std::atomic_ref<qint64>::is_always_lock_free,
                  "the count is shared between processes: it has to be free of locks");
    return std::atomic_ref<qint64>(*at);
}

QStringList columnNames(const SqliteStatement& s)
{
    QStringList names;
    for (int c = 0; c < s.columnCount(); ++c)
        names << s.columnName(c);
    return names;
}

// The helper's side: rows written straight into the shared memory, which
// grows in large steps; the row offsets follow the rows at the end.
class SharedSink final : public RowSink
{
public:
    explicit SharedSink(int fd) : m_fd(fd)
    {
        // A large address range is reserved once, without backing, so m_base never moves as the
        // file grows. Only ensure()'s ftruncate gives the file a real size.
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
        // populate is asked for the range from the last populated end up to a step past the row,
        // capped at the file's size.
        if (m_used + bytes > m_populated) {
            const std::size_t to = std::min(m_size, m_used + bytes + populateStep);
            RowStore::populate(m_base + m_populated, m_base + to);
            m_populated = to;
        }
        return m_base + m_used;
    }
    void commit(std::size_t bytes) override
    {
        // Only the row's start is recorded, because rows are packed back to back.
        m_offsets.push_back(m_used);
        m_used += bytes;
    }
    std::size_t rows() const { return m_offsets.size(); }
    // The answer for the caller.
    QByteArray finish(const std::vector<Piece>& pieces)
    {
        const std::size_t text = m_used;
        // Example: 100 text bytes and 3 rows put the offset table at 104 and cut the file to 128.
        // The answer reads "rows 3 100 104", then a line of index:rows for each piece read.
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
    // This is address space only and is the most ensure() will grow the file to.
    static constexpr std::size_t reserved = std::size_t(1) << 40;
    static constexpr std::size_t step = std::size_t(64) << 20;
    static constexpr std::size_t populateStep = std::size_t(512) << 10;

    void ensure(std::size_t bytes)
    {
        if (bytes <= m_size)
            return;
        // The size is rounded up to whole steps: a need of 70 MiB sets the file to 128 MiB. Going
        // past the reserved range, or a failed ftruncate, is thrown as bad_alloc, which helperMain
        // answers as out of memory.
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

// Takes the shared lock of the read transaction. False when another
// program waits to write.
bool beginRead(sqlite3* db, const SqliteTransaction& transaction, const QString& what)
{
    if (transaction.result() != SQLITE_OK)
        throwEngineError(db, transaction.result(), what);
    SqliteStatement probe(db, "SELECT 1 FROM sqlite_master LIMIT 1");
    // The probe is what takes the lock. Only the low byte is tested, so extended busy and locked
    // codes also mean falling back rather than failing.
    const int rc = probe ? probe.step() : probe.result();
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        return false;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throwEngineError(db, rc, what);
    return true;
}

} // namespace

QByteArray Request::encode() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The field order must match decode() exactly.
    out << address << what << sql << columns << first << last << pieces << own;
    return bytes;
}

bool Request::decode(const QByteArray& bytes, Request* request)
{
    QDataStream in(bytes);
    Request& r = *request;
    in >> r.address >> r.what >> r.sql >> r.columns >> r.first >> r.last >> r.pieces >> r.own;
    // A short or malformed stream leaves the status other than Ok.
    return in.status() == QDataStream::Ok;
}

Claims::Claims(qint64 taken)
{
    // This is the caller's side: a fresh memfd holds the next piece to hand out, starting at
    // `taken`, since each helper starts with a piece of its own. On any failure m_next stays null.
    m_fd = int(::memfd_create("rangeread-claims", MFD_CLOEXEC));
    if (m_fd < 0 || ::ftruncate(m_fd, sizeof(qint64)) != 0 || !map())
        return;
    counter(m_next).store(taken);
}

Claims::Claims(int fd, bool) : m_fd(fd)
{
    // This is the helper's side: it maps an inherited descriptor (fd 4 in helperMain) and closes
    // it on destruction.
    map();
}

Claims::~Claims()
{
    if (m_next)
        ::munmap(m_next, sizeof(qint64));
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 Claims::take()
{
    // fetch_add returns the old value, so each number goes to one process only. Numbers past the
    // last piece end a helper's loop.
    return counter(m_next).fetch_add(1);
}

bool Claims::map()
{
    void* p = ::mmap(nullptr, sizeof(qint64), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    m_next = p == MAP_FAILED ? nullptr : static_cast<qint64*>(p);
    return m_next != nullptr;
}

HelperProcess::~HelperProcess()
{
    // A helper still running is killed and then waited for, so it does not linger as a zombie.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        reap();
    }
    closeFd(m_output);
    closeFd(m_memory);
}

void HelperProcess::reap()
{
    if (m_pid <= 0)
        return;
    // The wait is retried when a signal interrupts it. m_status then holds what succeeded() and
    // failure() read.
    while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

bool HelperProcess::start(const QString& program, const QByteArray& request, int claims)
{
    m_memory = int(::memfd_create("rangeread", MFD_CLOEXEC));
    int input[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (m_memory < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        return false;
    // This closes both ends of each pair on every return; ends that are handed on are set to -1
    // first.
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
    // The child gets fixed descriptor numbers. The originals are close-on-exec, so only these
    // numbers reach the helper.
    posix_spawn_file_actions_adddup2(&actions, input[1], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, m_memory, 3);
    posix_spawn_file_actions_adddup2(&actions, claims, 4);
    const QByteArray path = QFile::encodeName(program);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    const int rc = posix_spawn(&m_pid, path.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    // The child's ends are closed here so that end of file on out[0] comes only when the helper
    // closes its output.
    closeFd(input[1]);
    closeFd(out[1]);
    m_output = out[0];
    out[0] = -1;
    // A helper that died at once shows in its answer.
    writeAll(input[0], request.constData(), std::size_t(request.size()), true);
    // Returning closes input[0] through closeInput, and that ends the helper's readAll(0).
    return true;
}

void HelperProcess::receive()
{
    // This blocks until the helper closes fd 1, which helperMain does right after a rows answer.
    m_answer = readAll(m_output);
    closeFd(m_output);
}

bool HelperProcess::answered() const
{
    return m_answer.startsWith(answerRows);
}

bool HelperProcess::fellBack() const
{
    return m_answer.startsWith(answerFallBack);
}

bool HelperProcess::succeeded() const
{
    // This needs reap() to have run, because m_pid is -1 only after the wait.
    return m_pid < 0 && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0 && answered();
}

QString HelperProcess::failure(const QString& what) const
{
    // The helper's own message is preferred. An error answer with no text falls through to the
    // exit status.
    if (m_answer.startsWith(answerError)) {
        const qsizetype nl = m_answer.indexOf('\n');
        const QString message = QString::fromUtf8(m_answer.mid(nl + 1)).trimmed();
        if (nl >= 0 && !message.isEmpty())
            return message;
    }
    if (WIFSIGNALED(m_status))
        return what + QStringLiteral("：读取进程意外终止（信号 %1）").arg(WTERMSIG(m_status));
    return what + QStringLiteral("：读取进程出错（退出码 %1）")
                      .arg(WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1);
}

bool HelperProcess::adopt(RowStore& store, std::vector<const char*>& rows,
                          std::vector<Piece>& pieces)
{
    // "rows <count> <text bytes> <table offset>", then "<piece>:<rows>" for each piece.
    const QList<QByteArray> lines = m_answer.split('\n');
    const QList<QByteArray> fields = lines.value(0).split(' ');
    bool ok = fields.size() == 4;
    const quint64 count = ok ? fields[1].toULongLong(&ok) : 0;
    const quint64 text = ok ? fields[2].toULongLong(&ok) : 0;
    const quint64 table = ok ? fields[3].toULongLong(&ok) : 0;
    quint64 inPieces = 0;
    // Every listed piece must parse. An empty second line splits into one empty field and is
    // refused.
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
    // The memfd must be exactly the text, padded to the 8-aligned table, plus 8 bytes a row, and
    // no rows must mean no text. Anything else refuses the answer.
    if (!ok || inPieces != count || ::fstat(m_memory, &info) != 0 || table % 8 || table < text ||
        quint64(info.st_size) != table + count * 8 || (count == 0) != (text == 0))
        return false;
    if (count == 0)
        return true;
    const std::size_t size = std::size_t(info.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, m_memory, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    char* base = static_cast<char*>(mapped);
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // Only the text, rounded up to whole pages, stays mapped: 5000 text bytes with 4096-byte pages
    // keep 8192.
    const std::size_t kept = std::min(size, (std::size_t(text) + page - 1) / page * page);
    const auto* offsets = reinterpret_cast<const quint64*>(base + table);
    rows.reserve(rows.size() + count);
    for (quint64 i = 0; i < count; ++i) {
        // Each offset must fall inside the text, since the rows become pointers into this mapping.
        if (offsets[i] >= text) {
            ::munmap(base, size);
            return false;
        }
        rows.push_back(base + offsets[i]);
    }
    // The table of offsets is not kept.
    if (kept < size) {
        ::munmap(base + kept, size - kept);
        if (::ftruncate(m_memory, off_t(kept)) != 0) {
        }
    }
    // The row pointers point into this mapping, which is handed to the store.
    store.adoptMapping(base, kept);
    return true;
}

// Exit code 2 is for a request that cannot be used, 1 for an error sent with its message, and 0
// for rows or a fall back.
int helperMain(HelperHook hook)
{
    auto answer = [](const QByteArray& text) {
        writeAll(1, text.constData(), std::size_t(text.size()), false);
    };
    Request request;
    StoreAddress address;
    if (!Request::decode(readAll(0), &request) || request.pieces < 1 ||
        request.first > request.last || !StoreAddress::deserialize(request.address, &address)) {
        answer(QByteArray(answerError) + "\n");
        return 2;
    }
    const std::vector<Range> pieces = splitRange(request.first, request.last, request.pieces);
    Claims claims(4, true);
    // own is this helper's first piece and must name one of the pieces.
    if (request.own < 0 || request.own >= qint64(pieces.size()) || !claims.valid()) {
        answer(QByteArray(answerError) + "\n");
        return 2;
    }
    try {
        // Never wait on the file: a writer that waits for the caller's lock
        // to go keeps every new reader out, and would keep this one out for
        // good. A file that cannot open (busy, or anything else) sends the
        // caller to the ordinary read, which reports what is wrong.
        SqliteBackend file(address, 0);
        sqlite3* db = nullptr;
        try {
            db = file.handle();
        } catch (const DataError&) {
            answer(answerFallBack);
            return 0;
        }
        const SqliteTransaction transaction(db);
        if (!beginRead(db, transaction, request.what)) {
            answer(answerFallBack);
            return 0;
        }
        SqliteStatement s(db, request.sql);
        // A failed prepare, or different column names, means the table is not what the caller saw,
        // so the ordinary read takes over.
        if (!s || columnNames(s) != request.columns) {
            answer(answerFallBack);
            return 0;
        }
        if (hook)
            hook(db, request.own);
        SharedSink sink(3);
        std::vector<Piece> read;
        // The helper starts at its own piece and then takes numbers from the shared counter until
        // they pass the last piece, so a faster helper reads more pieces.
        for (qint64 piece = request.own; piece < qint64(pieces.size()); piece = claims.take()) {
            s.reset();
            // Parameters 1 and 2 of the statement are the piece's first and last key.
            s.bind(1, pieces[std::size_t(piece)].first);
            s.bind(2, pieces[std::size_t(piece)].last);
            const std::size_t before = sink.rows();
            SqliteBackend::fetchRows(s.get(), sink, request.what);
            // Rows are counted per piece, so the answer says which rows belong to which piece.
            read.push_back({piece, quint64(sink.rows() - before)});
        }
        answer(sink.finish(read));
        // The caller goes on at once, not when this process has let go of
        // its memory.
        ::close(1);
        return 0;
    } catch (const DataError& e) {
        // Errors from the file and running out of memory both become an error answer with a
        // message, and the exit code is 1.
        answer(QByteArray(answerError) + "\n" + e.message().toUtf8());
    } catch (const std::bad_alloc&) {
        answer(QByteArray(answerError) + "\n" +
               (request.what + QStringLiteral("：") + describeResult(SQLITE_NOMEM)).toUtf8());
    }
    return 1;
}

} // namespace data::rangeread
