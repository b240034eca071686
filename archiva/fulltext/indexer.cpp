/*
 * Runs one syncIndex pass from the program folder's catalogue into its full-text index on a worker
 * thread, and reports back to the thread that owns this object. start() captures the paths and
 * tools by value. The worker then posts progress, the merging notice and the final report as
 * queued calls. runFinished() joins and deletes the thread before it emits finished(). A start()
 * during a run only sets m_again, so one more pass follows unless the run was cancelled.
 * cancelAndWait() sets the atomic m_cancel, which syncIndex reads, and blocks until the thread
 * ends.
 */
#include "indexer.h"

#include <QElapsedTimer>
#include <QThread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace archiva::fulltext {

BackgroundIndexer::BackgroundIndexer(const QString& programFolder, QObject* parent)
    : QObject(parent), m_folder(programFolder)
{
}

BackgroundIndexer::~BackgroundIndexer()
{
    // The worker reaches this object through m_cancel and queued calls, so it must have returned
    // before the members go away.
    cancelAndWait();
}

// For example, done 1234 and total 100000 give the counted text; merging ignores both numbers.
QString BackgroundIndexer::progressText(int done, int total, bool merging)
{
    if (merging)
        return QStringLiteral("正在整理全文索引");
    return QStringLiteral("正在建立全文索引 %1/%2").arg(done).arg(total);
}

void BackgroundIndexer::start()
{
    if (m_thread) {
        // m_again is a flag, so any number of calls during one run produce exactly one further
        // pass.
        m_again = true;
        return;
    }
    // This is reset before the thread exists, so a cancel left from an earlier run cannot stop the
    // new one.
    m_cancel = false;
    m_done = 0;
    m_total = 0;
    m_merging = false;
    const QString catalogue = cataloguePath(m_folder);
    const QString index = indexPath(m_folder);
    // Copies of the paths and tools are captured, so a later setExtractTools() does not reach a
    // pass already under way.
    m_thread = QThread::create([this, catalogue, index, tools = m_tools] {
        // Behind the GUI thread for the processor, on a busy machine too;
        // the extractors started from here inherit it. (On Linux the nice
        // value is per thread.)
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
        SyncOptions options;
        options.cancel = &m_cancel;
        options.tools = tools;
        QElapsedTimer since;
        since.start();
        // since lives on the worker's stack and is used only by syncIndex, which returns before it
        // goes out of scope. Example: an update of 500/1000 arriving 40 ms after the last one is
        // dropped, but 0 and total always pass.
        options.progress = [this, &since](int done, int total) {
            // A few updates a second are enough for the status bar.
            if (done != 0 && done != total && since.elapsed() < 100)
                return;
            since.restart();
            // The counters are written only inside this queued call, on the object's own thread,
            // so the getters read them without locking.
            QMetaObject::invokeMethod(
                this,
                [this, done, total] {
                    m_done = done;
                    m_total = total;
                    emit progressChanged(done, total);
                },
                Qt::QueuedConnection);
        };
        options.merging = [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_merging = true;
                    emit progressChanged(m_done, m_total);
                },
                Qt::QueuedConnection);
        };
        const SyncReport report = syncIndex(catalogue, index, options);
        // This is the worker's last action, so the wait() in runFinished returns almost at once.
        QMetaObject::invokeMethod(
            this, [this, report] { runFinished(report); }, Qt::QueuedConnection);
    });
    m_thread->setObjectName(QStringLiteral("fulltext-index"));
    m_thread->start(QThread::LowPriority);
}

void BackgroundIndexer::runFinished(const SyncReport& report)
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    m_merging = false;
    m_report = report;
    emit finished();
    // A pass is not repeated after cancelling, even if a start() arrived during the run.
    if (m_again && !m_cancel) {
        m_again = false;
        // start() clears m_cancel and the counters again, so the repeat run reports progress from
        // zero.
        start();
    }
}

void BackgroundIndexer::cancelAndWait()
{
    // Cleared first, so the finished call still queued from the worker cannot start a new pass.
    m_again = false;
    if (!m_thread)
        return;
    m_cancel = true;
    // The worker's queued runFinished may still arrive later; with m_thread already null, it only
    // stores the report and emits finished().
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

} // namespace archiva::fulltext
