#pragma once

#include "index.h"

#include <QObject>

#include <atomic>

class QThread;

namespace archiva::fulltext {

// Keeps the index current in the background: one run at a time on a thread
// of its own, with its own connections. Lives on the GUI thread and tells it
// how far the run is; destroying it cancels the run and waits for it.
class BackgroundIndexer : public QObject
{
    Q_OBJECT

public:
    explicit BackgroundIndexer(const QString& programFolder, QObject* parent = nullptr);
    ~BackgroundIndexer() override;

    // Starts a check; asked during a run, a new check follows it.
    void start();
    // Tests swap an extractor for a stand-in, before start().
    void setExtractTools(const ExtractTools& tools) { m_tools = tools; }
    void cancelAndWait();

    bool running() const { return m_thread != nullptr; }
    int done() const { return m_done; }
    int total() const { return m_total; }
    // After the files: the engine's segments are being merged.
    bool merging() const { return m_merging; }
    const SyncReport& lastReport() const { return m_report; }
    QString indexFile() const { return indexPath(m_folder); }

    // "正在建立全文索引 1234/100000", or while merging "正在整理全文索引"
    static QString progressText(int done, int total, bool merging = false);

signals:
    void progressChanged(int done, int total);
    void finished();

private:
    void runFinished(const SyncReport& report);

    QString m_folder;
    ExtractTools m_tools = ExtractTools::standard();
    QThread* m_thread = nullptr;
    std::atomic<bool> m_cancel{false};
    bool m_again = false;
    int m_done = 0;
    int m_total = 0;
    bool m_merging = false;
    SyncReport m_report;
};

} // namespace archiva::fulltext
