#include "indexreader.h"

#include "serverindex.h"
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
    m_server = std::make_unique<ServerIndexReader>(connectionString);
}

bool IndexReader::ensureOpen(QString* error)
{
    if (m_connection.openToRead(m_path, error))
        return true;
    m_damageSeen = m_damageSeen || m_connection.wasDamaged();
    return false;
}

QString IndexReader::readFailure()
{
    const QString message = m_connection.failure(QStringLiteral("读取全文索引失败"));
    if (!m_connection.damaged())
        return message;
    m_connection.close();
    m_damageSeen = true;
    return damageText(m_path, QStringLiteral("无法读取"));
}

bool IndexReader::takeDamage()
{
    const bool seen = m_damageSeen || m_connection.damaged();
    if (m_connection.damaged())
        m_connection.close();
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

QString IndexReader::snippet(qint64 doc, const QString& typed, QString* error)
{
    if (m_server)
        return m_server->snippet(doc, typed, error);
    QString message;
    QString text;
    if (ensureOpen(&message)) {
        data::SqliteStatement body(m_connection.handle(), "SELECT body FROM body WHERE id = ?1");
        body.bind(1, doc);
        const int rc = body.step();
        if (rc == SQLITE_ROW) {
            QStringList folded;
            for (const QString& w : searchWords(typed))
                folded.append(foldText(w));
            text = snippetText(body.text(0), folded);
        } else if (rc != SQLITE_DONE) {
            message = readFailure();
        }
    }
    if (error)
        *error = message;
    return text;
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
