#include "limitedrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace archiva::contentindex {

namespace {

constexpr qsizetype errorTailBytes = 4096;

// How often a wait for a quiet program looks at the cancel flag: closing
// Archiva waits a few times this for the indexer. The waits end early
// when the program writes or exits, so reading costs nothing more.
constexpr int cancelCheckMs = 10;

void keepTail(QByteArray& tail, const QByteArray& more)
{
    tail += more;
    if (tail.size() > errorTailBytes)
        tail = tail.right(errorTailBytes);
}

} // namespace

RunResult runLimited(const QString& program, const QStringList& arguments,
                     const ExtractLimits& limits, const std::atomic<bool>* cancel, bool lowPriority)
{
    RunResult result;
    if (cancel && cancel->load()) {
        result.status = RunResult::Cancelled;
        return result;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // Whatever a tool might leave behind goes to the temporary folder, never
    // into the program's or the document's.
    process.setWorkingDirectory(QDir::tempPath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Tesseract's threads would each take a processor for one page.
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    const rlim_t memory = rlim_t(std::max<qint64>(limits.memoryBytes, 0));
    // Runs in the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([memory, lowPriority] {
        ::setpgid(0, 0);
        if (lowPriority)
            ::setpriority(PRIO_PROCESS, 0, 19);
        if (memory > 0) {
            const struct rlimit as
            {
                memory, memory
            };
            ::setrlimit(RLIMIT_AS, &as);
        }
        const struct rlimit noCore
        {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &noCore);
    });

    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted(std::max(limits.timeoutMs, 1000))) {
        result.status = RunResult::FailedToStart;
        result.errorTail = process.errorString().toUtf8();
        return result;
    }
    const qint64 pid = process.processId();
    // The group, so that whatever the program started dies with it.
    const auto killGroup = [pid] {
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
    };

    bool stopped = false;
    while (process.state() != QProcess::NotRunning) {
        if (cancel && cancel->load()) {
            result.status = RunResult::Cancelled;
            stopped = true;
            break;
        }
        const qint64 left = limits.timeoutMs - clock.elapsed();
        if (left <= 0) {
            result.status = RunResult::TimedOut;
            stopped = true;
            break;
        }
        const int wait = int(std::min<qint64>(left, cancel ? cancelCheckMs : 100));
        if (!process.waitForReadyRead(wait) && process.state() != QProcess::NotRunning)
            process.waitForFinished(wait); // stdout closed or quiet: wait for the exit
        result.output += process.readAllStandardOutput();
        keepTail(result.errorTail, process.readAllStandardError());
        if (result.output.size() > limits.maxOutputBytes) {
            result.status = RunResult::OutputTooLarge;
            stopped = true;
            break;
        }
    }
    killGroup();
    if (stopped) {
        process.waitForFinished(5000);
        result.output.clear();
        return result;
    }
    result.output += process.readAllStandardOutput();
    keepTail(result.errorTail, process.readAllStandardError());
    if (result.output.size() > limits.maxOutputBytes) {
        result.status = RunResult::OutputTooLarge;
        result.output.clear();
        return result;
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        result.status = RunResult::Crashed;
        result.signal = process.exitCode(); // Qt gives the signal number here
        return result;
    }
    result.status = RunResult::Finished;
    result.exitCode = process.exitCode();
    return result;
}

} // namespace archiva::contentindex
