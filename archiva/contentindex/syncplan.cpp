#include "syncplan.h"

#include "catalogue.h"
#include "text.h"

#include "archiva/documents.h"

#include <QElapsedTimer>
#include <QFile>

#include <sys/stat.h>

#include <iterator>

namespace archiva::contentindex {

namespace {

// Which files the index reads: the same folder rule as opening a document,
// so whatever the menus open can be found by its contents. Reading runs no
// code, so the rest of the opening rule does not apply here. Sets full to
// the file's path, empty when it may not be read.
FileState fileState(const QString& key, QString* full, QString* problem)
{
    *full = pathInsideProgramFolder(key);
    if (full->isEmpty()) {
        *problem = QStringLiteral("文档不在程序文件夹内，不建立索引");
        return {-2, 0};
    }
    struct stat st;
    if (::stat(QFile::encodeName(*full).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *problem = QStringLiteral("找不到文档文件");
        return {-1, 0};
    }
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000};
}

// Text read per batch at most, before it is written.
constexpr qint64 batchTextBytes = qint64(64) << 20;

} // namespace

bool readIndexedEntries(CatalogueSource& catalogue, std::vector<IndexedEntry>* entries,
                        QString* error)
{
    std::vector<CatalogueEntry> read;
    if (!catalogue.readEntries(&read, error))
        return false;
    entries->reserve(read.size());
    for (CatalogueEntry& e : read) {
        // One key per path the menus open; an entry without an address has none.
        const QString path = e.address.isEmpty() ? QString() : documentKey(e.address);
        entries->push_back({e.key, std::move(e.name), std::move(e.second), std::move(e.first),
                            std::move(e.address), path});
    }
    return true;
}

SyncPlan planSync(const std::vector<IndexedEntry>& entries,
                  const QHash<QString, Recorded>& recorded)
{
    SyncPlan plan;
    // Files that could not be read are tried again at every check, after
    // the changed ones: what failed may have been the reader, a permission
    // or the share rather than the file.
    std::vector<FileWork> retries;
    QHash<QString, bool> wanted;
    for (const IndexedEntry& e : entries) {
        if (e.path.isEmpty() || wanted.contains(e.path))
            continue;
        wanted.insert(e.path, true);
        FileWork w;
        w.key = e.path;
        w.state = fileState(e.path, &w.full, &w.problem);
        const auto it = recorded.constFind(e.path);
        if (it != recorded.cend() && it->state.size == w.state.size &&
            it->state.mtime == w.state.mtime) {
            // Still missing or outside the folder: nothing new to learn.
            if (!it->failed || (!w.problem.isEmpty() && it->reason == w.problem))
                continue;
            w.failedBefore = &*it;
            retries.push_back(std::move(w));
            continue;
        }
        plan.work.push_back(std::move(w));
    }
    plan.work.insert(plan.work.end(), std::make_move_iterator(retries.begin()),
                     std::make_move_iterator(retries.end()));
    plan.files = int(wanted.size());
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it)
        if (!wanted.contains(it.key()))
            plan.gone.push_back(it->id);
    return plan;
}

std::vector<ReadFile> readBatch(const std::vector<FileWork>& work, std::size_t* next,
                                const SyncOptions& options, SyncReport& report)
{
    auto cancelled = [&] {
        return options.cancel && options.cancel->load();
    };
    const int total = int(work.size());
    std::vector<ReadFile> batch;
    qint64 textBytes = 0;
    QElapsedTimer batchTime;
    batchTime.start();
    while (
        *next < work.size() && int(batch.size()) < options.batchFiles &&
        (batch.empty() || (batchTime.elapsed() < options.batchMs && textBytes < batchTextBytes)) &&
        !cancelled()) {
        const FileWork& w = work[(*next)++];
        Extraction extraction;
        if (w.problem.isEmpty())
            extraction = extractDocument(w.full, options.limits, options.tools, options.cancel);
        else
            extraction.reason = w.problem;
        if (extraction.cancelled)
            break; // not read, so not written: the next run reads it
        ++report.indexed;
        if (!extraction.ok)
            ++report.failed;
        // The same failure as before: nothing to write.
        if (!extraction.ok && w.failedBefore && w.failedBefore->reason == extraction.reason)
            continue;
        ReadFile file;
        file.key = w.key;
        file.state = w.state;
        file.ok = extraction.ok;
        file.reason = extraction.reason;
        file.recognised = extraction.recognised;
        if (extraction.ok)
            file.text = cleanText(extraction.text).toUtf8();
        textBytes += file.text.size();
        batch.push_back(std::move(file));
        if (options.progress && *next < work.size())
            options.progress(int(*next), total);
    }
    return batch;
}

} // namespace archiva::contentindex
