#pragma once

#include "searcher.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace archiva::contentindex {

// Searches off the GUI thread, on a worker with connections of its own (the
// Searcher's): a search over most of 100,000 documents takes longer than a
// window may freeze. The newest request wins; one still running when a
// newer arrives is stopped. Lives on the GUI thread; ready() is emitted
// there, for the newest request only.
class BackgroundSearch : public QObject
{
    Q_OBJECT

public:
    // With a server (a libpq connection string), its index is searched
    // rather than the file at indexPath.
    explicit BackgroundSearch(const QString& indexPath, QObject* parent = nullptr,
                              const QString& server = {});
    ~BackgroundSearch() override;

    void request(const QString& typed);
    // Until the newest request's answer has been handed over.
    bool busy() const { return m_busy; }

signals:
    void ready(const QString& typed, const archiva::contentindex::SearchResult& result);

private:
    void run();

    QString m_path;
    QString m_server;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QString m_typed;      // the newest request
    quint64 m_wanted = 0; // its number
    quint64 m_taken = 0;  // the number the worker last took
    bool m_quit = false;
    std::atomic<quint64> m_newest{0};
    bool m_busy = false;
    std::thread m_thread;
};

} // namespace archiva::contentindex
