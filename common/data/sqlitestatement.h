#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace data {

// One prepared statement, finalised on scope exit. Failures come back as the
// engine's result codes: the datasets raise them with throwEngineError, the
// listing's helpers and the index's workers report them as values.
class SqliteStatement
{
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3* db, const QByteArray& sql) { prepare(db, sql); }
    SqliteStatement(sqlite3* db, const char* sql) { prepare(db, QByteArray(sql)); }
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Finalises what was prepared before; returns the engine's code.
    int prepare(sqlite3* db, const QByteArray& sql);
    int prepare(sqlite3* db, const QString& sql) { return prepare(db, sql.toUtf8()); }
    // The code of the last prepare.
    int result() const { return m_result; }
    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }

    // Back to the first row, values unbound.
    void reset();

    void bind(int index, qint64 value);
    // A null string binds NULL.
    void bind(int index, const QString& value);
    // The bytes as text, copied: held cells are the engine's own bytes, not
    // always valid UTF-8.
    void bindBytes(int index, const QByteArray& value);
    void bindText(int index, std::string_view value);
    void bindNull(int index);
    // A dataset's value: an integer as a number, a QByteArray as its bytes,
    // anything else as its text, invalid or null as NULL.
    void bind(int index, const QVariant& value);
    void bindAll(const QVariantList& values);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    qint64 integer(int column) const;
    QString text(int column) const;
    QByteArray bytes(int column) const;

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_result = 0;
};

// A transaction that ends however the scope ends: committed by commit(),
// rolled back otherwise.
class SqliteTransaction
{
public:
    enum class Kind { Deferred, Immediate };
    explicit SqliteTransaction(sqlite3* db, Kind kind = Kind::Deferred);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // The code of BEGIN: nothing is open unless it is SQLITE_OK.
    int result() const { return m_result; }
    bool active() const { return m_open; }
    // Returns the engine's code; on failure the transaction is rolled back.
    int commit();
    void rollback();

private:
    sqlite3* m_db;
    int m_result = 0;
    bool m_open = false;
};

// Keys a handle just opened for an encrypted file of our format (see
// cipherformat.h): the key, then the page size. Returns the engine's code;
// an error in a build whose engine reads no encrypted file.
int sqliteKey(sqlite3* db, const QByteArray& key, int pageSize);

// The engine's data version: changes when another connection commits.
// -1 when it cannot be read.
qint64 sqliteDataVersion(sqlite3* db);

// The smallest and largest value of an indexed integer column. Two
// subqueries: the engine takes min() or max() from the index only when it
// stands alone, and reads the whole table for both at once.
struct IdRange
{
    qint64 first = 0;
    qint64 last = -1;
    bool empty() const { return last < first; }
};
int sqliteIdRange(sqlite3* db, const QString& table, const QString& column, IdRange* range);

} // namespace data
