#pragma once

#include "indexreader.h"
#include "searcher.h"
#include "sync.h"

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace data {
class PgConnection;
}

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

// The search on the server: each word decided by its parts' lists
// (postings.h), read from the server and merged here; texts written since
// their lists were made checked on the server. One connection, made on
// first use.
class ServerSearcher
{
public:
    explicit ServerSearcher(const QString& connectionString);
    ~ServerSearcher();

    // As Searcher::search; stop is asked while the server works and cancels
    // the statement there.
    SearchResult search(const QString& typed, const std::function<bool()>& stop = {});

private:
    // Opens the search's read-only view and the settings its statement
    // wants; reads the entries again when the index changed. False with
    // result->error when there is no index.
    bool beginView(SearchResult* result);
    std::unique_ptr<data::PgConnection> m_server;
    // (document, catalogue entry) pairs by document, as of m_generation on
    // the connection's session m_session.
    std::vector<std::pair<qint64, qint64>> m_entries;
    // The blocks of their documents' ids, as an integer[] value.
    QByteArray m_blocks;
    qint64 m_generation = -1;
    quint64 m_session = 0;
};

// What the search window reads of the server's index while it draws.
class ServerIndexReader
{
public:
    explicit ServerIndexReader(const QString& connectionString);
    ~ServerIndexReader();

    Description describe(qint64 key, QString* error = nullptr);
    // A document's whole stored (cleaned) text.
    QString documentText(qint64 doc, QString* error = nullptr);
    // Whether a document's text was recognised from a scan.
    bool recognised(qint64 doc, QString* error = nullptr);
    QList<FailedFile> failedFiles(QString* error = nullptr);

private:
    std::unique_ptr<data::PgConnection> m_server;
};

} // namespace archiva::contentindex
