/*
 * Answers per-document reads from the local SQLite index or, after useServer(), from a
 * ServerIndexReader. Each local method opens the file lazily through ensureOpen(), runs a single
 * statement, and treats a step result other than a row or the end as a failure. readFailure()
 * turns such a failure into a message; when it met damage it also closes the connection and
 * records the damage, which takeDamage() reports once and then clears. On any failure the optional
 * error string is set and the answer stays empty or default.
 */
#include "indexreader.h"

#include "serversearch.h"
#include "text.h"

#include "common/data/sqlitestatement.h"

#include <sqlite3.h>

namespace archiva::contentindex {

IndexReader::IndexReader(const QString& indexPath) : m_path(indexPath)
{
}

IndexReader::~IndexReader() = default;

void IndexReader::useServer(const QString& connectionString)
{
    // From here on every read except snippet's first-part read goes to the server; snippet reaches
    // it through documentText().
    m_server = std::make_unique<ServerIndexReader>(connectionString);
}

bool IndexReader::ensureOpen(QString* error)
{
    if (m_connection.openToRead(m_path, error))
        return true;
    // A failed open may itself be due to damage; it is remembered so takeDamage() reports it
    // although nothing is open.
    m_damageSeen = m_damageSeen || m_connection.wasDamaged();
    return false;
}

QString IndexReader::readFailure()
{
    const QString message = m_connection.failure(QStringLiteral("读取全文索引失败"));
    // A failure without damage leaves the connection open for the next read.
    if (!m_connection.damaged())
        return message;
    m_connection.close();
    m_damageSeen = true;
    return damageText(m_path, QStringLiteral("无法读取"));
}

bool IndexReader::takeDamage()
{
    // Damage flagged on the connection but not yet seen through readFailure() counts too.
    const bool seen = m_damageSeen || m_connection.damaged();
    if (m_connection.damaged())
        m_connection.close();
    // Cleared so that each damage is reported once.
    m_damageSeen = false;
    return seen;
}

Description IndexReader::describe(qint64 key, QString* error)
{
    if (m_server)
        return m_server->describe(key, error);
    Description description;
    QString message;
    if (ensureOpen(&message)) {
        data::SqliteStatement entry(
            m_connection.handle(), "SELECT ming, diqu, sheng, wangzhi FROM entry WHERE entry = ?1");
        entry.bind(1, key);
        const int rc = entry.step();
        // No row (SQLITE_DONE) leaves the description empty and sets no error.
        if (rc == SQLITE_ROW) {
            description.name = entry.text(0);
            description.second = entry.text(1);
            description.first = entry.text(2);
            description.address = entry.text(3);
        } else if (rc != SQLITE_DONE) {
            message = readFailure();
        }
    }
    if (error)
        *error = message;
    return description;
}

Snippet IndexReader::snippet(qint64 doc, const QString& typed, QString* error)
{
    QStringList folded;
    // Folded as the search folds them, so the first word is found in folded text.
    for (const QString& w : searchWords(typed))
        folded.append(foldText(w));
    QString message;
    Snippet snippet;
    // Drawn while the grid paints: a long text is read whole only when its
    // first part does not give the same snippet (the first word's first hit,
    // with the text after it).
    constexpr int firstPart = 16384;
    if (!folded.isEmpty() && !m_server && ensureOpen(&message)) {
        data::SqliteStatement part(m_connection.handle(),
                                   "SELECT substr(body, 1, ?2) FROM body WHERE id = ?1");
        part.bind(1, doc);
        part.bind(2, firstPart);
        const int rc = part.step();
        if (rc == SQLITE_ROW) {
            const QString text = part.text(0);
            const qsizetype at = foldText(text).indexOf(folded.first());
            // Example: a hit near the end of a 16384-character part has too little text after it,
            // so the whole body is read below.
            if (at >= 0 && at + folded.first().size() + snippetAfter < text.size())
                snippet = snippetOf(text, folded);
        } else if (rc != SQLITE_DONE) {
            message = readFailure();
        }
    }
    // A snippet whose mark start is still negative counts as none; a read error skips the
    // whole-text read.
    if (message.isEmpty() && snippet.markStart < 0) {
        // documentText() also serves the server case, where the first-part read is skipped.
        const QString text = documentText(doc, &message);
        if (message.isEmpty())
            snippet = snippetOf(text, folded);
    }
    if (error)
        *error = message;
    return snippet;
}

QString IndexReader::documentText(qint64 doc, QString* error)
{
    if (m_server)
        return m_server->documentText(doc, error);
    QString message;
    QString text;
    if (ensureOpen(&message)) {
        data::SqliteStatement body(m_connection.handle(), "SELECT body FROM body WHERE id = ?1");
        body.bind(1, doc);
        const int rc = body.step();
        if (rc == SQLITE_ROW)
            text = body.text(0);
        else if (rc != SQLITE_DONE)
            message = readFailure();
    }
    if (error)
        *error = message;
    return text;
}

bool IndexReader::recognised(qint64 doc, QString* error)
{
    if (m_server)
        return m_server->recognised(doc, error);
    QString message;
    bool answer = false;
    if (ensureOpen(&message)) {
        data::SqliteStatement query(m_connection.handle(), "SELECT ocr FROM doc WHERE id = ?1");
        query.bind(1, doc);
        const int rc = query.step();
        if (rc == SQLITE_ROW)
            answer = query.integer(0) != 0;
        else if (rc != SQLITE_DONE)
            message = readFailure();
    }
    if (error)
        *error = message;
    return answer;
}

QList<FailedFile> IndexReader::failedFiles(QString* error)
{
    if (m_server)
        return m_server->failedFiles(error);
    QList<FailedFile> files;
    QString message;
    if (ensureOpen(&message)) {
        data::SqliteStatement query(m_connection.handle(),
                                    "SELECT path, reason FROM doc WHERE status <> 0 ORDER BY path");
        int rc;
        while ((rc = query.step()) == SQLITE_ROW)
            files.append({query.text(0), query.text(1)});
        if (rc != SQLITE_DONE) {
            // A part of the list is no list.
            files.clear();
            message = readFailure();
        }
    }
    if (error)
        *error = message;
    return files;
}

} // namespace archiva::contentindex
