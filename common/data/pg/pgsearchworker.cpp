/*
 * Runs server searches on a thread of their own. start() and cancel(), called from the owner's
 * thread, post or clear a single pending Request under m_mutex and set m_wanted. run() takes the
 * request and sets m_running; while the two numbers differ, the search counts as stopped. That
 * test feeds both the connection's interrupt and the piece callback, and the eventfd wakes a
 * server wait so it looks at m_wanted again. Pieces and errors reach m_deliver on the worker
 * thread.
 */
#include "pgsearchworker.h"

#include "common/data/dataerror.h"
#include "pgbackend.h"

#include <libpq-fe.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace data {

// eventfd can fail and leave -1; wake() and the destructor both check for it.
PgSearchWorker::PgSearchWorker(const QString& connectionString, Deliver deliver)
    : m_connectionString(connectionString), m_deliver(std::move(deliver)),
      m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    m_thread = std::thread([this] { run(); });
}

// Setting m_wanted to 0 makes any running search count as stopped. The notify frees a thread idle
// in wait, and wake() frees one waiting on the server. The fd is closed only after join, because
// run() uses it.
PgSearchWorker::~PgSearchWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_next.reset();
        m_wanted = 0;
    }
    m_changed.notify_one();
    wake();
    m_thread.join();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void PgSearchWorker::wake()
{
    // Writing adds 1 to the eventfd counter, which makes it readable. The result of the write is
    // not acted on.
    const std::uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0)
        return;
}

void PgSearchWorker::start(quint64 number, const LikeSearch& search, const QString& describe,
                           const QString& what)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Overwrites any request the worker has not yet taken, so only the newest one runs.
        m_next = Request{number, search, describe, what};
        m_wanted = number;
    }
    m_changed.notify_one();
    wake();
}

// There is no notify here, because there is nothing new to take. The wake only matters for a
// search that is already running.
void PgSearchWorker::cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_next.reset();
        m_wanted = 0;
    }
    wake();
}

void PgSearchWorker::run()
{
    // Made here, so that the connection is the worker's alone; connected at
    // the first search.
    PgBackend backend(m_connectionString);
    const auto stopped = [this] {
        // For example, with search 5 running, start(6) sets wanted to 6 and cancel() sets it to 0;
        // both make this true.
        return m_wanted.load() != m_running.load();
    };
    backend.server().setInterrupt(stopped, m_wakeFd);
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_quit || m_next.has_value(); });
            if (m_quit)
                return;
            request = std::move(*m_next);
            m_next.reset();
            // This is set under the same lock that start() uses, so right after taking the
            // request, m_running equals m_wanted.
            m_running = request.number;
        }
        bool delivered = false;
        // A cancel sent for the search before may reach the server late and
        // stop this one: it runs once more then.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                PgConnection& server = backend.server();
                // Cleared so that the catch block reads only this attempt's SQLSTATE.
                server.clearLastErrorState();
                // A search that ended early can leave the connection inside a transaction, so that
                // transaction is rolled back before the next search.
                if (server.connected() && PQtransactionStatus(server.handle()) != PQTRANS_IDLE)
                    server.exec(QStringLiteral("ROLLBACK"));
                backend.searchInPieces(request.search, request.describe, request.what, firstPiece,
                                       laterPiece, [&](FetchedRows&& rows, bool first, bool last) {
                                           // Gives back false instead of delivering once a newer
                                           // search or a cancel has arrived.
                                           if (stopped())
                                               return false;
                                           SearchPiece piece;
                                           piece.number = request.number;
                                           piece.rows = std::move(rows);
                                           piece.first = first;
                                           piece.last = last;
                                           delivered = true;
                                           m_deliver(std::move(piece));
                                           return true;
                                       });
                break;
            } catch (const std::exception& e) {
                // 57014 is query_canceled. A retry happens only on the first attempt, only while
                // the search is still wanted, and only if no piece has gone out, so the grid never
                // receives a first piece twice.
                const bool cancelled = backend.server().lastErrorState() == "57014";
                if (!stopped() && cancelled && !delivered && attempt == 0)
                    continue;
                // A cancelled search says nothing: a newer one, or none, is
                // wanted.
                if (!stopped()) {
                    SearchPiece piece;
                    piece.number = request.number;
                    const auto* error = dynamic_cast<const DataError*>(&e);
                    piece.error = error ? error->message() : QString::fromUtf8(e.what());
                    m_deliver(std::move(piece));
                }
                break;
            }
        }
        // Cleared after each request, so stopped() stays true while m_wanted is nonzero until the
        // next request is taken.
        m_running = 0;
    }
}

} // namespace data
