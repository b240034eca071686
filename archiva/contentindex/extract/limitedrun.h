#pragma once

#include "extract.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>

namespace archiva::contentindex {

struct RunResult
{
    enum Status { Finished, FailedToStart, TimedOut, Crashed, OutputTooLarge, Cancelled };
    Status status = FailedToStart;
    int exitCode = 0;
    // The signal that ended the process, when it crashed.
    int signal = 0;
    QByteArray output;
    // The end of what the process wrote on stderr.
    QByteArray errorTail;
};

// Runs one program without a shell, in a process group of its own, under
// the limits: past the time or the output cap, or once cancel is set, the
// whole group is killed; the address space is capped in the child itself.
// lowPriority: the child runs at the lowest processor priority, for long
// work (recognition) that must not slow the user's programs.
RunResult runLimited(const QString& program, const QStringList& arguments,
                     const ExtractLimits& limits, const std::atomic<bool>* cancel = nullptr,
                     bool lowPriority = false);

} // namespace archiva::contentindex
