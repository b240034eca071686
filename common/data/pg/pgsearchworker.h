#pragma once

#include "common/data/backend.h"
#include "common/data/likesearch.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace data {

// Searches on the server from a thread of their own, over a connection of
// their own (same settings as the window's), made on the worker when its
// first search starts. One search at a time: the newest wins, and one still
// running is cancelled on the server (PQcancel) as soon as a newer one or
// cancel() arrives.
class PgSearchWorker final : public SearchWorker
{
public:
    PgSearchWorker(const QString& connectionString, Deliver deliver);
    ~PgSearchWorker() override;

    void start(quint64 number, const LikeSearch& search, const QString& describe,
               const QString& what) override;
    void cancel() override;

    // About a screenful, then larger pieces: the grid shows the first rows
    // as soon as the server has them, and the rest costs few hand-overs.
    static constexpr int firstPiece = 100;
    static constexpr int laterPiece = 10000;

private:
    struct Request
    {
        quint64 number = 0;
        LikeSearch search;
        QString describe;
        QString what;
    };

    void run();
    void wake();

    QString m_connectionString;
    Deliver m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Request> m_next;
    bool m_quit = false;
    // The search that may run (0: none) and the one running.
    std::atomic<quint64> m_wanted{0};
    std::atomic<quint64> m_running{0};
    // Readable when the worker should look at m_wanted while it waits for
    // the server.
    int m_wakeFd = -1;
    std::thread m_thread;
};

} // namespace data
