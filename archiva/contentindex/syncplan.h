#pragma once

#include "sync.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstddef>
#include <vector>

namespace archiva::contentindex {

class CatalogueSource;

// What both stores of the index do alike when they are brought up to date:
// the catalogue's entries with the names the menus give their files, which
// files changed since they were recorded, and the reading of a batch. The
// file index and the server's differ only in where they write.

// A catalogue entry as the index mirrors it, with the name it gives the
// entry's file.
struct IndexedEntry
{
    qint64 key = 0;
    QString name, second, first, address, path;
    bool operator==(const IndexedEntry& o) const = default;
};

bool readIndexedEntries(CatalogueSource& catalogue, std::vector<IndexedEntry>* entries,
                        QString* error);

// What the index knows of a file, and what the disk says now.
struct FileState
{
    qint64 size = 0;  // -1 absent, -2 outside the program folder
    qint64 mtime = 0; // ms since the epoch
};

// A file as the index recorded it.
struct Recorded
{
    qint64 id = 0;
    FileState state;
    bool failed = false;
    QString reason;
};

// A file to be read.
struct FileWork
{
    QString key;
    QString full;
    QString problem;
    FileState state;
    // A failure already recorded for the file as it is now: written again
    // only when the reason changed.
    const Recorded* failedBefore = nullptr;
};

struct SyncPlan
{
    std::vector<FileWork> work;
    std::vector<qint64> gone; // ids of files no entry names any more
    int files = 0;            // files the catalogue names
};

// The catalogue's files against what the index recorded (by path): changed
// ones first, then the failed ones tried again. `recorded` must outlive the
// plan.
SyncPlan planSync(const std::vector<IndexedEntry>& entries,
                  const QHash<QString, Recorded>& recorded);

// What was read of one file, waiting to be written.
struct ReadFile
{
    QString key;
    FileState state;
    bool ok = false;
    QByteArray text; // cleaned, UTF-8
    QString reason;
    bool recognised = false;
};

// Reads the next batch of plan.work from *next on (outside any
// transaction): up to options.batchFiles files, a batch's time or its text
// cap; counts into report and tells options.progress. A cancelled read is
// left out (the next run reads it).
std::vector<ReadFile> readBatch(const std::vector<FileWork>& work, std::size_t* next,
                                const SyncOptions& options, SyncReport& report);

} // namespace archiva::contentindex
