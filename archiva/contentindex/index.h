#pragma once

#include <QString>

struct sqlite3;

namespace data {
class SqliteTransaction;
}

namespace archiva::contentindex {

// To be called first in main(), before any database is opened: the engine's
// count of memory in use takes one lock for the whole process on every
// allocation, which the threads of one search would otherwise queue on.
void prepareEngine();

// The index file beside the catalogue. Deleting it only costs a rebuild.
QString indexPath(const QString& programFolder);

// "全文索引文件 tvurl.idx 已损坏，" and what could not be done.
QString damageText(const QString& indexPath, const QString& consequence);

// A connection to the index file with our tokenizer registered and the
// tables in place. One per thread.
class IndexConnection
{
public:
    IndexConnection() = default;
    ~IndexConnection();
    IndexConnection(const IndexConnection&) = delete;
    IndexConnection& operator=(const IndexConnection&) = delete;

    // create: make the file (or make it again when it is not an index of
    // ours); otherwise an absent file is an error.
    bool open(const QString& path, bool create, QString* error);
    // Opens an existing file to be read, unless it is open already and still
    // the file at its path: one made anew since (after damage, say) is
    // opened afresh. The engine's pages are read in place rather than copied.
    bool openToRead(const QString& path, QString* error);
    void close();
    sqlite3* handle() const { return m_db; }
    bool exec(const char* sql, QString* error = nullptr);
    // The file this connection reads was deleted or replaced since it was
    // opened.
    bool fileMoved() const;

    // Whether the transaction began; otherwise *error says why.
    bool began(const data::SqliteTransaction& transaction, QString* error);
    // Commits; otherwise the transaction is rolled back and *error says why.
    bool commit(data::SqliteTransaction& transaction, QString* error);

    // One value of the index's own state; absent is 0.
    bool state(const char* name, qint64* value);

    // The message for a failure just seen on this connection ("what：the
    // engine's words"); it also notes what kind of failure it was.
    QString failure(const QString& what);
    // Another connection was writing when the last failure came.
    bool busy() const { return m_busy; }
    // A failure since the file was opened came from damage to it.
    bool damaged() const { return m_damaged; }
    // open() found the file unusable (damaged, not an index, of an older
    // kind) and made it anew.
    bool madeAnew() const { return m_madeAnew; }
    // open() found the file damaged (and made it anew when asked to create).
    bool wasDamaged() const { return m_wasDamaged; }

private:
    enum class Schema { Ready, Older, Damaged, Failed };
    Schema prepareSchema(QString* error);
    // A failure with the engine's code, when its message is gone.
    QString failure(const QString& what, int code);
    void noteFailure(int code);
    sqlite3* m_db = nullptr;
    bool m_busy = false;
    bool m_damaged = false;
    bool m_madeAnew = false;
    bool m_wasDamaged = false;
};

} // namespace archiva::contentindex
