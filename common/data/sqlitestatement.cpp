#include "sqlitestatement.h"

#include "sqlerror.h"

// SQLCipher declares its keying call only for builds that ask for it.
#if defined(DATA_ENGINE_SQLCIPHER)
#define SQLITE_HAS_CODEC 1
#endif
#include "sqlite3_shim.h"

#include <QVariant>

#include <utility>

namespace data {

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

// The source is left without a statement, so its destructor finalizes nothing.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_result(other.m_result)
{
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_result = other.m_result;
    }
    return *this;
}

int SqliteStatement::prepare(sqlite3* db, const QByteArray& sql)
{
    // Any earlier statement is released first. After a failure m_stmt is null, and m_result holds
    // the code that step() callers may see.
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_result = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &m_stmt, nullptr);
    if (m_result != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
    return m_result;
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_stmt);
    // Bindings are cleared as well, so a later partial bind leaves no stale values from the
    // previous run.
    sqlite3_clear_bindings(m_stmt);
}

void SqliteStatement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

void SqliteStatement::bind(int index, const QString& value)
{
    if (value.isNull()) {
        sqlite3_bind_null(m_stmt, index);
        return;
    }
    bindBytes(index, value.toUtf8());
}

void SqliteStatement::bindBytes(int index, const QByteArray& value)
{
    // SQLITE_TRANSIENT makes the engine copy the bytes, so the temporary from toUtf8() may be
    // destroyed as soon as this call returns.
    sqlite3_bind_text(m_stmt, index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bindText(int index, std::string_view value)
{
    sqlite3_bind_text(m_stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
}

void SqliteStatement::bind(int index, const QVariant& value)
{
    // Int and LongLong bind as integers and everything else binds as text. For example,
    // QVariant(2.5) binds the text "2.5", and a QByteArray binds as text, not as a blob.
    if (!value.isValid() || value.isNull())
        bindNull(index);
    else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)
        bind(index, value.toLongLong());
    else if (value.typeId() == QMetaType::QByteArray)
        bindBytes(index, value.toByteArray());
    else
        bindBytes(index, value.toString().toUtf8());
}

void SqliteStatement::bindAll(const QVariantList& values)
{
    // Parameter indexes start at 1, so values.at(0) fills the first "?".
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values.at(i));
}

int SqliteStatement::step()
{
    // Without a prepared statement, the engine is never called and SQLITE_MISUSE is returned.
    return m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE;
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString SqliteStatement::columnName(int column) const
{
    const char* name = sqlite3_column_name(m_stmt, column);
    return name ? QString::fromUtf8(name) : QString();
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QString SqliteStatement::text(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, column));
}

QByteArray SqliteStatement::bytes(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return QByteArray(p, sqlite3_column_bytes(m_stmt, column));
}

SqliteTransaction::SqliteTransaction(sqlite3* db, Kind kind) : m_db(db)
{
    // BEGIN IMMEDIATE takes the write lock at once, while plain BEGIN defers locking until the
    // first write.
    m_result = sqlite3_exec(db, kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN", nullptr,
                            nullptr, nullptr);
    m_open = m_result == SQLITE_OK;
}

SqliteTransaction::~SqliteTransaction()
{
    rollback();
}

int SqliteTransaction::commit()
{
    if (!m_open)
        return SQLITE_MISUSE;
    const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    // A failed COMMIT is rolled back here, so the transaction is closed whichever way commit()
    // returns.
    if (rc == SQLITE_OK)
        m_open = false;
    else
        rollback();
    return rc;
}

void SqliteTransaction::rollback()
{
    // A failed statement may already have ended it; ROLLBACK then only
    // reports that no transaction is open.
    if (m_open && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_open = false;
}

int sqliteKey(sqlite3* db, const QByteArray& key, int pageSize)
{
#if defined(DATA_ENGINE_SQLCIPHER)
    // The key as bytes, never spliced into a statement.
    int rc = sqlite3_key(db, key.constData(), int(key.size()));
    // The page size is set only after the key call has succeeded.
    const QByteArray pages = "PRAGMA cipher_page_size = " + QByteArray::number(pageSize);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, pages.constData(), nullptr, nullptr, nullptr);
    return rc;
#else
    Q_UNUSED(db);
    Q_UNUSED(key);
    Q_UNUSED(pageSize);
    return SQLITE_ERROR;
#endif
}

qint64 sqliteDataVersion(sqlite3* db)
{
    SqliteStatement s(db, "PRAGMA data_version");
    // -1 marks a version that cannot be read. SqliteBackend::dataVersion turns it into a value
    // that never matches a held one.
    if (!s || s.step() != SQLITE_ROW)
        return -1;
    return s.integer(0);
}

int sqliteIdRange(sqlite3* db, const QString& table, const QString& column, IdRange* range)
{
    const QString t = quoteIdentifier(table);
    const QString c = quoteIdentifier(column);
    // min and max come back in one row from one statement.
    SqliteStatement s(db,
                      QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2)")
                          .arg(c, t)
                          .toUtf8());
    if (!s)
        return s.result();
    const int rc = s.step();
    if (rc != SQLITE_ROW)
        return rc;
    *range = {};
    // An empty table yields NULL for both, leaving range at its zeroed value with SQLITE_OK.
    if (!s.isNull(0) && !s.isNull(1))
        *range = {s.integer(0), s.integer(1)};
    return SQLITE_OK;
}

} // namespace data
