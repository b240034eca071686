// The 全文检索 window's document pane on one long text: how long the window
// pauses while the pane fills and while it steps between parts, and the
// snippet's read. bench/clause.sh makes the folder and runs it.
//
//   bench_clause --make FOLDER MB    writes FOLDER/资料/long.txt of MB megabytes
//   bench_clause FOLDER              indexes FOLDER (tvurl.dat beside) and measures
#include "archiva/contentindex/catalogue.h"
#include "archiva/contentindex/indexreader.h"
#include "archiva/contentindex/searcher.h"
#include "archiva/contentindex/sync.h"
#include "archiva/contentsearch/clausepane.h"
#include "archiva/contentsearch/contentsearchwindow.h"
#include "bench/measure.h"
#include "common/data/programfolder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace archiva;

namespace {

int make(const QString& folder, int mb)
{
    QDir().mkpath(folder + QStringLiteral("/资料"));
    QFile file(folder + QStringLiteral("/资料/long.txt"));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    const QByteArray line =
        QStringLiteral("混凝土的浇筑应连续进行，后浇带的混凝土强度等级应提高一级。\n").toUtf8();
    QByteArray block;
    while (block.size() < 1024 * 1024)
        block += line;
    while (file.size() < qint64(mb) * 1024 * 1024)
        file.write(block);
    return 0;
}

// The longest gap between the ticks of a 1 ms timer while work runs: how
// long the window could not answer.
class Pauses
{
public:
    Pauses()
    {
        m_probe.setInterval(1);
        QObject::connect(&m_probe, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_gap.restart()); });
    }
    void start()
    {
        m_longest = 0;
        m_gap.start();
        m_probe.start();
    }
    qint64 stop()
    {
        m_probe.stop();
        return m_longest;
    }

private:
    QTimer m_probe;
    QElapsedTimer m_gap;
    qint64 m_longest = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0)
        return make(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_clause --make FOLDER MB | bench_clause FOLDER\n");
        return 2;
    }
    // Absolute: the extractor is run by this path.
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + QLatin1Char('/');
    data::ProgramFolder::setOverride(folder);
    const QString index = contentindex::indexPath(folder);
    const contentindex::SyncReport report =
        contentindex::syncIndex(contentindex::cataloguePath(folder), index);
    if (!report.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(report.error));
        return 1;
    }
    const contentindex::SearchResult found =
        contentindex::Searcher(index, 1).search(QStringLiteral("后浇带"));
    if (found.hits.size() != 1) {
        std::fprintf(stderr, "the long text was not indexed: %s\n",
                     qPrintable(found.error.isEmpty()
                                    ? QStringLiteral("%1 hits").arg(found.hits.size())
                                    : found.error));
        return 1;
    }
    const qint64 doc = found.hits[0].doc;

    contentindex::IndexReader reader(index);
    bench::Stopwatch whole;
    const QString text = reader.documentText(doc);
    const double readMs = whole.ms();
    bench::Stopwatch snippet;
    reader.snippet(doc, QStringLiteral("后浇带"));
    const double snippetMs = snippet.ms();
    std::printf("text: %lld characters; read whole %.0f ms (the pane's worker); grid's snippet "
                "%.0f ms (the window's thread)\n",
                (long long)text.size(), readMs, snippetMs);
    std::printf("%9s %12s %16s %18s  %s\n", "places", "shown (ms)", "longest pause",
                "pause, 20 steps", "words");

    Pauses pauses;
    for (const char* word : {"后浇带", "混凝土", "的"}) {
        ContentSearchWindow window(index, nullptr);
        window.show();
        ClausePane* pane = window.clausePane();
        window.words()->setText(QString::fromUtf8(word));
        pauses.start();
        bench::Stopwatch shown;
        window.search();
        while (window.searching() || pane->document() < 0 || pane->loading())
            app.processEvents(QEventLoop::AllEvents, 5);
        const double shownMs = shown.ms();
        const qint64 fill = pauses.stop();
        // Steps far apart: each shows another part.
        pauses.start();
        const int count = int(pane->places().size());
        for (int i = 0; i < 20; ++i) {
            pane->showPlace(count - 1 - i * (count / 20));
            app.processEvents();
        }
        const qint64 steps = pauses.stop();
        std::printf("%9d %12.0f %13lld ms %15lld ms  %s\n", count, shownMs, (long long)fill,
                    (long long)steps, word);
    }
    return 0;
}
