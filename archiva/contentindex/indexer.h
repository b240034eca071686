#pragma once

#include "index.h"
#include "sync.h"

#include <QObject>

#include <atomic>

class QThread;
class QTimer;

namespace archiva::contentindex {

// Keeps the index current in the background: one run at a time on a thread
// of its own, with its own connections. Lives on the GUI thread and tells it
// how far the run is; destroying it cancels the run and waits for it.
class BackgroundIndexer : public QObject
{
    Q_OBJECT

public:
    enum class Phase { Indexing, Merging, Checking, Repairing };

    explicit BackgroundIndexer(const QString& programFolder, QObject* parent = nullptr);
    ~BackgroundIndexer() override;

    // Starts a check; asked during a run, a new check follows it.
    void start();
    // The same, checking the index for damage first: a search found some.
    void checkIndex();
    // Keep the index on this server (a libpq connection string) rather than
    // the file beside the catalogue, the catalogue read from there too.
    void setServer(const QString& connectionString) { m_server = connectionString; }
    QString server() const { return m_server; }
    // Tests swap an extractor for a stand-in, before start().
    void setExtractTools(const ExtractTools& tools) { m_tools = tools; }
    void cancelAndWait();

    bool running() const { return m_thread != nullptr; }
    int done() const { return m_done; }
    int total() const { return m_total; }
    Phase phase() const { return m_phase; }
    // After the files: the engine's segments are being merged.
    bool merging() const { return running() && m_phase == Phase::Merging; }
    // Another program was writing the index; a run follows later.
    bool waiting() const;
    const SyncReport& lastReport() const { return m_report; }
    QString indexFile() const { return indexPath(m_folder); }

    // What the status bar says of the index now; empty when nothing is
    // under way.
    QString statusText() const;
    // "正在建立全文索引 1234/100000", or while merging "正在整理全文索引"
    static QString progressText(int done, int total, bool merging = false);

    // How long to wait before trying again while another program writes.
    void setRetryInterval(int ms);

signals:
    void progressChanged(int done, int total);
    void finished();

private:
    void run(bool check);
    void runFinished(const SyncReport& report);
    void setPhase(Phase phase);

    QString m_folder;
    QString m_server;
    ExtractTools m_tools = ExtractTools::standard();
    QThread* m_thread = nullptr;
    QTimer* m_retry;
    std::atomic<bool> m_cancel{false};
    bool m_again = false;
    bool m_checkNext = false; // the next run checks the index first
    bool m_runChecks = false; // the run under way does
    int m_done = 0;
    int m_total = 0;
    Phase m_phase = Phase::Indexing;
    SyncReport m_report;
};

} // namespace archiva::contentindex
