#pragma once

#include "indexreader.h"
#include "searcher.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace data {
class PgConnection;
}

namespace archiva::contentindex {

// What every Archiva of an office reads of the full-text index on the
// server (servertables.h); serverindex.h keeps it.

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
