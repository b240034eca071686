/*
 * Runs searches on a single worker thread that the constructor starts. request stores the text
 * under the mutex, raises m_wanted, and copies it into the atomic m_newest. The worker sleeps
 * until m_wanted differs from m_taken, takes only the latest text, and passes a stop check that
 * turns true as soon as m_newest moves on. The result is posted back to the object's own thread
 * and dropped there if a newer request has arrived meanwhile. The destructor sets m_quit, makes
 * m_newest match no number, wakes the worker and joins it.
 */
#include "backgroundsearch.h"

#include "serversearch.h"

#include <memory>

namespace archiva::contentindex {

BackgroundSearch::BackgroundSearch(const QString& indexPath, QObject* parent, const QString& server)
    : QObject(parent), m_path(indexPath), m_server(server)
{
    m_thread = std::thread([this] { run(); });
}

BackgroundSearch::~BackgroundSearch()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    // A search under way stops at its next check.
    m_newest = ~quint64(0);
    m_wake.notify_one();
    m_thread.join();
}

void BackgroundSearch::request(const QString& typed)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_typed = typed;
        m_newest = ++m_wanted;
    }
    m_busy = true;
    m_wake.notify_one();
}

void BackgroundSearch::run()
{
    // Made on the worker, so that its connections are the worker's.
    std::unique_ptr<Searcher> onFile;
    std::unique_ptr<ServerSearcher> onServer;
    if (m_server.isEmpty())
        onFile = std::make_unique<Searcher>(m_path);
    else
        onServer = std::make_unique<ServerSearcher>(m_server);
    for (;;) {
        QString typed;
        quint64 number = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || m_wanted != m_taken; });
            if (m_quit)
                return;
            typed = m_typed;
            // Requests made while the worker was busy are skipped: after three quick requests,
            // only the third is searched.
            number = m_taken = m_wanted;
        }
        const auto stop = [this, number] {
            return m_newest != number;
        };
        SearchResult result = onFile ? onFile->search(typed, stop) : onServer->search(typed, stop);
        if (result.cancelled)
            continue;
        QMetaObject::invokeMethod(
            this,
            [this, number, typed, result = std::move(result)] {
                if (number != m_newest)
                    return;
                m_busy = false;
                emit ready(typed, result);
            },
            Qt::QueuedConnection);
    }
}

} // namespace archiva::contentindex
