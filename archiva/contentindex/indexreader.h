#pragma once

#include "index.h"
#include "text.h"

#include <QList>
#include <QString>

#include <memory>

namespace archiva::contentindex {

// The rest of a hit, read when it is shown.
struct Description
{
    QString name;   // dt_ming
    QString second; // diqu
    QString first;  // sheng
    QString address;
};

struct FailedFile
{
    QString address;
    QString reason;
};

// What the search window reads while it draws the hits and when asked:
// short reads on the window's thread, through a connection of its own.
class ServerIndexReader;

class IndexReader
{
public:
    explicit IndexReader(const QString& indexPath);
    ~IndexReader();
    // Reads the server's index (a libpq connection string) from now on.
    void useServer(const QString& connectionString);

    // Each sets *error when the index cannot be read; the answer is then
    // empty.
    Description describe(qint64 key, QString* error = nullptr);
    // The text around the first hit in a document, the hit in 【】.
    Snippet snippet(qint64 doc, const QString& typed, QString* error = nullptr);
    // A document's whole stored (cleaned) text. Up to the extractors' output
    // cap: read it off the window's thread, through a reader of its own.
    QString documentText(qint64 doc, QString* error = nullptr);
    // Whether a document's text was recognised from a scan.
    bool recognised(qint64 doc, QString* error = nullptr);
    QList<FailedFile> failedFiles(QString* error = nullptr);
    // Whether a read since the last call found the index file damaged.
    bool takeDamage();

private:
    bool ensureOpen(QString* error);
    // The message for a read that failed; when it met damage, the connection
    // is closed, to open the file afresh next time.
    QString readFailure();

    QString m_path;
    IndexConnection m_connection;
    bool m_damageSeen = false;
    std::unique_ptr<ServerIndexReader> m_server;
};

} // namespace archiva::contentindex
