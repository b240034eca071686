/*
 * Keeps the content index up to date on one worker thread at a time and reports its progress to
 * the object's own thread. run() resets the counters and starts a QThread that calls syncIndex, or
 * syncServerIndex when a server is set. The sync's callbacks post progress and phase changes back
 * to this object through queued calls. runFinished() joins and deletes the thread, keeps the
 * report, and either arms the retry timer (another writer was busy) or starts a follow-up run
 * asked for meanwhile. Check requests gather in m_checkNext until a run takes them;
 * cancelAndWait() raises the shared cancel flag and joins.
 */
#include "indexer.h"

#include "catalogue.h"
#include "serverindex.h"

#include "common/data/pg/pgconnection.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace archiva::contentindex {

BackgroundIndexer::BackgroundIndexer(const QString& programFolder, QObject* parent)
    : QObject(parent), m_folder(programFolder), m_retry(new QTimer(this))
{
    m_retry->setSingleShot(true);
    m_retry->setInterval(30000);
    // On timeout the pending check request goes with the retry, so a check asked before a busy run
    // is not lost.
    connect(m_retry, &QTimer::timeout, this, [this] { run(m_checkNext); });
}

BackgroundIndexer::~BackgroundIndexer()
{
    // The worker's lambda captures this, so the thread must be joined before the object goes.
    cancelAndWait();
}

QString BackgroundIndexer::progressText(int done, int total, bool merging)
{
    if (merging)
        return QStringLiteral("正在整理全文索引");
    return QStringLiteral("正在建立全文索引 %1/%2").arg(done).arg(total);
}

QString BackgroundIndexer::statusText() const
{
    if (waiting() && !m_server.isEmpty())
        return serverBusyText(data::PgConnection(m_server).serverName());
    if (waiting())
        return QStringLiteral("另一个程序正在写入全文索引 %1，稍后再试")
            .arg(QFileInfo(indexFile()).fileName());
    if (!running())
        return QString();
    switch (m_phase) {
    case Phase::Checking:
        return QStringLiteral("正在检查全文索引");
    case Phase::Repairing:
        // Before the first progress report the total is 0, so no counts are shown.
        if (m_total <= 0)
            return QStringLiteral("全文索引已损坏，正在重建");
        return QStringLiteral("全文索引已损坏，正在重建 %1/%2").arg(m_done).arg(m_total);
    case Phase::Merging:
        return progressText(m_done, m_total, true);
    case Phase::Indexing:
        break;
    }
    // While indexing with no total reported yet, the status bar stays empty.
    return m_total > 0 ? progressText(m_done, m_total) : QString();
}

bool BackgroundIndexer::waiting() const
{
    // A running thread takes precedence: waiting is only the gap between runs while the retry
    // timer is pending.
    return !running() && m_retry->isActive();
}

void BackgroundIndexer::setRetryInterval(int ms)
{
    m_retry->setInterval(ms);
}

void BackgroundIndexer::start()
{
    run(false);
}

void BackgroundIndexer::checkIndex()
{
    run(true);
}

void BackgroundIndexer::setPhase(Phase phase)
{
    m_phase = phase;
    // The counts are unchanged; the signal is sent so listeners read statusText() again.
    emit progressChanged(m_done, m_total);
}

void BackgroundIndexer::run(bool check)
{
    // Requests accumulate: a check asked during a run, or before a retry, is carried into the next
    // run.
    m_checkNext = m_checkNext || check;
    // Only one thread at a time; runFinished() starts the follow-up when m_again is set.
    if (m_thread) {
        m_again = true;
        return;
    }
    m_retry->stop();
    check = m_checkNext;
    m_checkNext = false;
    // Remembered so that a busy result can hand the check on to the retry.
    m_runChecks = check;
    m_cancel = false;
    m_done = 0;
    m_total = 0;
    m_phase = Phase::Indexing;
    const QString catalogue = cataloguePath(m_folder);
    const QString index = indexPath(m_folder);
    // tools and server are captured by value, so setters called during the run affect only later
    // runs.
    m_thread = QThread::create([this, catalogue, index, check, tools = m_tools, server = m_server] {
        // Behind the GUI thread for the processor, on a busy machine too;
        // the extractors started from here inherit it. (On Linux the nice
        // value is per thread.)
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
        SyncOptions options;
        options.cancel = &m_cancel;
        options.tools = tools;
        options.check = check;
        QElapsedTimer since;
        since.start();
        options.progress = [this, &since](int done, int total) {
            // A few updates a second are enough for the status bar.
            if (done != 0 && done != total && since.elapsed() < 100)
                return;
            since.restart();
            // Queued to this object's thread, so m_done, m_total and m_phase are written only
            // there.
            QMetaObject::invokeMethod(
                this,
                [this, done, total] {
                    // Files come after the check.
                    if (m_phase == Phase::Checking)
                        m_phase = Phase::Indexing;
                    m_done = done;
                    m_total = total;
                    emit progressChanged(done, total);
                },
                Qt::QueuedConnection);
        };
        auto phase = [this](Phase p) {
            QMetaObject::invokeMethod(
                this, [this, p] { setPhase(p); }, Qt::QueuedConnection);
        };
        options.merging = [phase] {
            phase(Phase::Merging);
        };
        options.checking = [phase] {
            phase(Phase::Checking);
        };
        options.repairing = [phase] {
            phase(Phase::Repairing);
        };
        SyncReport report;
        if (server.isEmpty()) {
            report = syncIndex(catalogue, index, options);
        } else {
            CatalogueReader onServer(server);
            report = syncServerIndex(onServer, server, options);
        }
        // The queued call can arrive while the thread is still leaving its lambda, hence the
        // wait() in runFinished().
        QMetaObject::invokeMethod(
            this, [this, report] { runFinished(report); }, Qt::QueuedConnection);
    });
    m_thread->setObjectName(QStringLiteral("content-index"));
    m_thread->start(QThread::LowPriority);
}

void BackgroundIndexer::runFinished(const SyncReport& report)
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    m_phase = Phase::Indexing;
    m_report = report;
    // Another program is writing: once it is done, it is our turn.
    if (report.busy && !m_cancel) {
        m_again = false;
        m_checkNext = m_checkNext || m_runChecks;
        m_retry->start();
    }
    // Emitted before any follow-up run, so listeners see this run's report in lastReport().
    emit finished();
    if (m_again && !m_cancel) {
        m_again = false;
        run(false);
    }
}

void BackgroundIndexer::cancelAndWait()
{
    // No follow-up or retry may start after a cancel.
    m_again = false;
    m_retry->stop();
    if (!m_thread)
        return;
    // The sync reads this flag through options.cancel.
    m_cancel = true;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

} // namespace archiva::contentindex
