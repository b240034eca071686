#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

struct sqlite3;

// The helper processes of a whole-table read, both sides: the caller starts
// and collects them, each reads pieces in a process of its own; see
// rangeread.h.
namespace data {
class RowStore;
}

namespace data::rangeread {

// What the caller tells a helper, on its standard input: the key travels
// inside the address, never on a command line.
struct Request
{
    // The store's address, serialized once by the caller.
    QByteArray address;
    QString what;
    QByteArray sql;
    QStringList columns;
    // The row ids first..last, cut by splitRange(first, last, pieces).
    qint64 first = 0;
    qint64 last = -1;
    qint32 pieces = 0;
    // The piece this helper reads first; the others it takes as they come.
    qint32 own = 0;

    QByteArray encode() const;
    static bool decode(const QByteArray& bytes, Request* request);
};

// The pieces that nobody has begun yet, counted in memory the caller and its
// helpers share: whoever is free takes the next one, so that a process that
// starts late or gets less of a core reads less, and none waits long for
// another at the end.
class Claims
{
public:
    // The caller's side: the first `taken` pieces are handed out already.
    explicit Claims(qint64 taken);
    // A helper's side: the memory at descriptor `fd`.
    Claims(int fd, bool);
    ~Claims();
    Claims(const Claims&) = delete;
    Claims& operator=(const Claims&) = delete;

    bool valid() const { return m_next != nullptr; }
    int fd() const { return m_fd; }
    qint64 take();

private:
    bool map();

    int m_fd = -1;
    qint64* m_next = nullptr;
};

// A piece as one process read it: which, and how many rows it gave.
struct Piece
{
    qint64 index = 0;
    quint64 rows = 0;
};

// One helper process reading pieces, as the caller sees it; killed and
// reaped however the read ends, unless already reaped.
class HelperProcess
{
public:
    HelperProcess() = default;
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Starts `program` with the encoded request and the claims' memory.
    // False when it cannot be started: the caller reads the ordinary way.
    bool start(const QString& program, const QByteArray& request, int claims);
    // Waits for the answer. A helper closes its output once it has
    // answered, before it lets go of its memory and ends.
    void receive();
    // Waits for the helper to end.
    void reap();

    bool answered() const;
    // The table is not what the caller saw, or a writer waits: the caller
    // reads the ordinary way.
    bool fellBack() const;
    // Answered and ended well; after reap().
    bool succeeded() const;
    // The message of a failed helper, as the ordinary read would give it.
    QString failure(const QString& what) const;

    // Maps the helper's rows into `store` and appends their addresses to
    // `rows`, and the pieces it read, in its order, to `pieces`.
    bool adopt(RowStore& store, std::vector<const char*>& rows, std::vector<Piece>& pieces);

private:
    pid_t m_pid = -1;
    int m_output = -1;
    int m_memory = -1;
    QByteArray m_answer;
    int m_status = 0;
};

// For stand-ins in tests: called in the helper with its connection and the
// piece it reads first, once it holds its snapshot and before it reads.
using HelperHook = void (*)(sqlite3* db, qint64 ownPiece);

// The helper program's body: reads the request on standard input, takes
// pieces through the count shared at descriptor 4, writes their rows into
// the shared memory at descriptor 3, answers on standard output.
int helperMain(HelperHook hook = nullptr);

} // namespace data::rangeread
