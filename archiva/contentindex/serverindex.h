#pragma once

#include "sync.h"

#include <QString>

#include <functional>

namespace archiva::contentindex {

class CatalogueSource;

// The full-text index on a PostgreSQL server (servertables.h): the same
// texts, cleaning and rules for what a word is as the file index, searched
// by every Archiva of the office and kept by one writer at a time.

// "另一台计算机正在建立全文索引" and the server.
QString serverBusyText(const QString& server);

// Brings the server's index up to date with the catalogue, as syncIndex does
// the file: the same files read through the program folder, by size and
// time. Holds the server's writer lock for the run; when another session
// holds it, nothing is done and report.busy is set. Makes the tables when
// missing. Never throws.
SyncReport syncServerIndex(CatalogueSource& catalogue, const QString& connectionString,
                           const SyncOptions& options = {});

struct CopyReport
{
    bool ok = false;
    bool busy = false; // another session writes the server's index
    QString error;
    int documents = 0; // rows of files copied
};

// Puts the file index at indexPath on the server in place of what is
// there, in one transaction, so that nobody waits for a first build there:
// the next sync reads only the files changed since. Never throws.
CopyReport copyIndexToServer(const QString& indexPath, const QString& connectionString,
                             const std::function<void(int done, int total)>& progress = {});

} // namespace archiva::contentindex
