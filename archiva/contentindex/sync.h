#pragma once

#include "archiva/contentindex/extract/extract.h"

#include <QString>

#include <atomic>
#include <functional>

namespace archiva::contentindex {

class CatalogueSource;

struct SyncOptions
{
    const std::atomic<bool>* cancel = nullptr;
    // Called on the indexing thread.
    std::function<void(int done, int total)> progress;
    // Called on the indexing thread when the engine's segments start to be
    // merged, after the files: half a minute after a bulk build.
    std::function<void()> merging;
    // Check the index for damage before anything else, as after a run that
    // ended without saying so.
    bool check = false;
    // Called on the indexing thread when a check starts, and when damage was
    // found and the index is being made again.
    std::function<void()> checking;
    std::function<void()> repairing;
    // For tests: after each file's replace, with its number in the batch.
    std::function<void(int inBatch)> afterFileWritten;
    int batchFiles = 200;
    // The server's lists of a block are made from this much text at a time
    // (the writer's memory); tests make it small.
    qint64 listPieceBytes = qint64(64) << 20;
    int batchMs = 1000;
    ExtractLimits limits;
    // Tests swap an extractor for a stand-in.
    ExtractTools tools = ExtractTools::standard();
};

struct SyncReport
{
    bool ok = false;
    bool cancelled = false;
    // Another program was writing the index: nothing done, to be tried
    // again later. Not an error.
    bool busy = false;
    // The index was checked for damage (asked for, after a run that ended
    // without saying so, or when a read met damage), and mended.
    bool checked = false;
    bool repaired = false;
    QString error;
    int files = 0;   // files the catalogue names
    int indexed = 0; // read again (added or changed)
    int removed = 0;
    int failed = 0;      // of those read again, not readable
    bool merged = false; // the engine's segments merged into one
    qint64 mergeMs = 0;  // of the run, the time that took
};

// Brings the index up to date with the catalogue: files whose size or
// modification time changed are read again, files no entry names any more
// are removed, new ones are added. Each batch of files is one transaction,
// so a run stopped at any point leaves a sound index and the next run goes
// on from there. Never throws.
SyncReport syncIndex(CatalogueSource& catalogue, const QString& indexPath,
                     const SyncOptions& options = {});
// The same for the catalogue file at cataloguePath.
SyncReport syncIndex(const QString& cataloguePath, const QString& indexPath,
                     const SyncOptions& options = {});

} // namespace archiva::contentindex
