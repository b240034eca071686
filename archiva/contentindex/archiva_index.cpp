// archiva_index: keeps the full-text index on the office's server current,
// without a window, on the machine that holds the documents (fit for a
// timer). Reads each catalogued file through the program folder as the
// menus do; one writer at a time, by the server's lock.
//
//   archiva_index [--server CONNINFO] [--program-folder DIR] [--copy-from tvurl.idx]
//
// Exit status 0 when the index is current (or another machine is writing
// it), 1 on an error.

#include "catalogue.h"
#include "index.h"
#include "indexer.h"
#include "serverindex.h"
#include "serversearch.h"

#include "common/data/pg/conninfo.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/pg/serversettings.h"
#include "common/data/programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>

using namespace archiva::contentindex;

namespace {

// The signal handler sets this flag, and the sync polls it through options.cancel. It is atomic so
// that the handler's write is seen by the indexing code.
std::atomic<bool> stopRequested{false};

// The handler does nothing but set the flag; stopping is left to the sync at its next check.
void onSignal(int)
{
    stopRequested = true;
}

// Each line is flushed at once, so progress shows up promptly even when stdout is a pipe or a log
// file.
void say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Returns 1 so that main can use it directly as the exit status.
int fail(const QString& message)
{
    std::fputs(message.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
    return 1;
}

const char* const usage =
    "用法：archiva_index [--server 连接串] [--program-folder 文件夹] [--copy-from tvurl.idx]\n"
    "  --server          目录和全文索引所在的数据库服务器（libpq 连接串）；\n"
    "                    不给出时读 buildoc.ini 的 [archiva] server=\n"
    "  --program-folder  目录中文档地址所相对的程序文件夹；\n"
    "                    不给出时用 buildoc.ini 的 folder=\n"
    "  --copy-from       先把已有的全文索引文件复制到服务器，再只读取改动过的文档\n";

// Progress lines: at most one every two seconds, and the last one.
class Progress
{
public:
    // The first call always prints, because the timer is not yet valid. After that, calls are
    // skipped while fewer than 2000 ms have passed, unless done has reached total. For example,
    // calls at 0.5 s and 1 s are skipped, one at 2.1 s prints and restarts the timer, and the
    // final done == total always prints.
    void operator()(int done, int total)
    {
        if (m_timer.isValid() && m_timer.elapsed() < 2000 && done < total)
            return;
        m_timer.start();
        say(BackgroundIndexer::progressText(done, total));
    }

private:
    QElapsedTimer m_timer;
};

} // namespace

int main(int argc, char* argv[])
{
    prepareEngine();
    QCoreApplication app(argc, argv);
    QString server, folder, copyFrom;
    // mid(1) drops the program's own name.
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option given as the last argument has no value. It falls through to the last branch,
        // which prints the usage and exits with 1; "--server" at the very end is one example.
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--server") && hasValue)
            server = args[++i];
        else if (a == QLatin1String("--program-folder") && hasValue)
            folder = args[++i];
        else if (a == QLatin1String("--copy-from") && hasValue)
            copyFrom = args[++i];
        else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fputs(usage, stderr);
            return fail(QStringLiteral("不认识的参数“%1”").arg(a));
        }
    }
    // The folder is made absolute and given a trailing '/', because document and catalogue paths
    // are built by plain concatenation onto it.
    if (!folder.isEmpty()) {
        folder = QDir(folder).absolutePath();
        if (!QFileInfo(folder).isDir())
            return fail(QStringLiteral("程序文件夹“%1”不存在").arg(folder));
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
    }
    // A portable folder's settings file is beside its program.
    const data::ServerSetting setting =
        data::serverSetting(QStringLiteral("archiva"),
                            folder.isEmpty() ? data::ProgramFolder::programFolder() : folder);
    // The settings file matters only when something is missing. An error in it is ignored when
    // both --server and --program-folder were given.
    if (server.isEmpty() || folder.isEmpty()) {
        if (!setting.error.isEmpty())
            return fail(setting.error);
        if (server.isEmpty())
            server = setting.connectionString;
        if (folder.isEmpty())
            folder = setting.folder;
    }
    if (server.isEmpty())
        return fail(QStringLiteral("没有指定数据库服务器：请给出 --server，"
                                   "或在 buildoc.ini 的 [archiva] 中写 server="));
    if (folder.isEmpty())
        return fail(QStringLiteral("没有指定程序文件夹：请给出 --program-folder，"
                                   "或在 buildoc.ini 中写 folder="));
    // The connection string is checked before anything connects, so a malformed one fails here
    // with the checker's message.
    if (const QString problem = data::connectionStringProblem(server); !problem.isEmpty())
        return fail(problem);

    // Our readers are found beside this program, before the documents'
    // folder takes the program folder's place.
    SyncOptions options;
    options.tools = ExtractTools::standard();
    data::ProgramFolder::setOverride(folder);
    // The handlers are installed before any copying or syncing starts, so Ctrl-C at any stage sets
    // the flag.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    options.cancel = &stopRequested;
    Progress progress;
    options.progress = [&progress](int done, int total) {
        progress(done, total);
    };

    // The server's name is used only in the messages.
    const QString name = data::PgConnection(server).serverName();
    if (!copyFrom.isEmpty()) {
        say(QStringLiteral("正在把全文索引文件 %1 复制到数据库服务器“%2”").arg(copyFrom, name));
        // The copy reports every 5000 documents and once more at the end.
        const CopyReport copy = copyIndexToServer(copyFrom, server, [](int done, int total) {
            if (done == total || done % 5000 == 0)
                say(QStringLiteral("已复制 %1/%2").arg(done).arg(total));
        });
        // When another machine is writing, the program returns with 0 before the sync as well, so
        // a timer run that finds the index busy does not count as a failure.
        if (copy.busy) {
            say(serverBusyText(name) + QStringLiteral("，没有复制"));
            return 0;
        }
        if (!copy.ok)
            return fail(copy.error);
        say(QStringLiteral("已把全文索引文件 %1 的 %2 个文档复制到数据库服务器“%3”")
                .arg(copyFrom)
                .arg(copy.documents)
                .arg(name));
    }

    say(QStringLiteral("正在按数据库服务器“%1”上的目录更新全文索引，文档在 %2").arg(name, folder));
    CatalogueReader catalogue(server);
    const SyncReport report = syncServerIndex(catalogue, server, options);
    if (report.busy) {
        say(serverBusyText(name) + QStringLiteral("，本次不更新"));
        return 0;
    }
    if (!report.ok)
        return fail(report.error);
    // Exits with 1 even though the documents read so far were kept.
    if (report.cancelled)
        return fail(QStringLiteral("已中止：已读取的文档已写入，下次从这里继续"));
    say(QStringLiteral("全文索引已更新：%1 个文档，本次读取 %2 个，删除 %3 个，未能读取 %4 个")
            .arg(report.files)
            .arg(report.indexed)
            .arg(report.removed)
            .arg(report.failed));
    // The failed files' addresses and reasons are read back from the server's index, not from this
    // run.
    if (report.failed > 0) {
        ServerIndexReader reader(server);
        QString error;
        for (const FailedFile& f : reader.failedFiles(&error))
            say(QStringLiteral("  未能读取 %1：%2").arg(f.address, f.reason));
        // When the list could not be read, the program exits with 1 after printing whatever
        // entries it did get.
        if (!error.isEmpty())
            return fail(error);
    }
    return 0;
}
