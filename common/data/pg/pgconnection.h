#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

struct pg_conn;
struct pg_result;

namespace data {

class RowStore;

// Where a result column comes from: the table's oid and the column's number
// (0 for both when it is computed).
struct PgColumnSource
{
    QString name;
    unsigned int table = 0;
    int column = 0;
};

// One result of the server, freed with it. Cells are text (we never ask for
// binary results).
class PgResult
{
public:
    PgResult() = default;
    explicit PgResult(pg_result* result) : m_result(result) {}
    ~PgResult();
    PgResult(PgResult&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }
    PgResult& operator=(PgResult&& other) noexcept;
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;

    int rows() const;
    int columns() const;
    QString columnName(int column) const;
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    // Rows changed by INSERT/UPDATE/DELETE.
    qint64 affectedRows() const;

    // Appends every row to `store` (cells in column order; null stays null,
    // empty stays empty) and their addresses to `out`.
    void appendTo(RowStore& store, std::vector<const char*>& out) const;

    pg_result* handle() const { return m_result; }

private:
    pg_result* m_result = nullptr;
};

// A PostgreSQL database reached through libpq, opened from a libpq connection
// string ("host=… dbname=…", a postgresql:// address, or "service=NAME" from
// pg_service.conf). Statements carry their values as parameters, in text.
// A connection the server dropped is made again at the next action.
class PgConnection
{
public:
    explicit PgConnection(const QString& connectionString = {});
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    QString connectionString() const { return m_connectionString; }
    void setConnectionString(const QString& text);

    // How messages name the server: "host:port/dbname" or "service=NAME";
    // never a password.
    QString serverName() const;

    bool connected() const;
    void open();
    void close();

    // The live handle for the data layer; connects (or reconnects) first.
    pg_conn* handle();

    // Runs one statement with its values bound to $1, $2, … An invalid
    // QVariant is NULL; a QByteArray goes as its bytes; anything else as its
    // text. `what` starts the error message ("保存数据集 X 的记录失败").
    PgResult exec(const QString& sql, const QVariantList& params = {}, const QString& what = {});

    // Named prepared statements, made again after a reconnect.
    void prepare(const QByteArray& name, const QString& sql);
    PgResult execPrepared(const QByteArray& name, const QVariantList& params,
                          const QString& what = {});

    // Runs a SELECT and keeps its rows in `store`.
    void fetch(const QString& sql, const QVariantList& params, RowStore& store,
               std::vector<const char*>& rows, const QString& what = {});
    // The same, telling where each column comes from.
    void fetch(const QString& sql, const QVariantList& params, RowStore& store,
               std::vector<const char*>& rows, const QString& what,
               std::vector<PgColumnSource>* columns);

    // INSERT … RETURNING key: the key the server gave the new row.
    qint64 insertReturningKey(const QString& table, const QStringList& columns,
                              const QVariantList& values, const QString& keyColumn,
                              const QString& what = {});

    // The optimistic check: UPDATE table SET c = $1, … WHERE key = $k AND
    // o IS NOT DISTINCT FROM $m …, where the checked columns carry the values
    // read at the listing. No row changed means someone else changed or
    // deleted the row: DataError with `conflict`.
    static QString checkedUpdateStatement(const QString& table, const QStringList& setColumns,
                                          const QString& keyColumn,
                                          const QStringList& checkColumns);
    static QString checkedDeleteStatement(const QString& table, const QString& keyColumn,
                                          const QStringList& checkColumns);
    void execChecked(const QString& sql, const QVariantList& params, const QString& what,
                     const QString& conflict);

    // For a connection on a worker thread: while a statement runs, `stopped`
    // is asked whenever `wakeFd` is readable, and a statement it stops is
    // cancelled on the server and fails. The cancel is sent again every
    // 100 ms until the statement ends: one that reaches the server before
    // the statement does is lost.
    void setInterrupt(std::function<bool()> stopped, int wakeFd);
    // The SQLSTATE of the last failure raised; empty for none.
    QByteArray lastErrorState() const { return m_lastErrorState; }
    void clearLastErrorState() { m_lastErrorState.clear(); }

    // Transactions; a dropped connection ends one (the server rolled it back).
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }

    // LISTEN on a channel (kept across reconnects).
    void listen(const QString& channel);
    // Whether a notification arrived since the last call. Reads what the
    // server has sent without waiting; a lost connection counts as "maybe
    // changed", and so does a reconnect (notifications may have been missed).
    bool notified();
    // Changes with each connect and reconnect: what a session heard of the
    // server does not carry over to the next.
    quint64 session() const { return m_session; }

    // COPY … FROM STDIN, for bulk loads: begin, send text-format lines,
    // end (returns the rows copied) or abort (the server discards them).
    void copyBegin(const QString& sql, const QString& what = {});
    void copyData(const QByteArray& lines, const QString& what = {});
    qint64 copyEnd(const QString& what = {});
    void copyAbort();

    // The channel a table's change trigger notifies.
    static QString notificationChannel(const QString& table)
    {
        return QStringLiteral("buildoc_") + table;
    }

    // Quotes a name for a statement.
    static QString quoteIdentifier(const QString& name);

private:
    void connectNow();
    // Before an action: a dropped connection is made again, outside a
    // transaction (inside one, the failure is reported).
    void ensureAlive();
    [[noreturn]] void fail(pg_result* result, const QString& what);
    void afterReconnect();
    // With an interrupt: until a result can be read without waiting.
    void awaitResult();
    // PQexec's answer to a statement sent: the last result, or the first
    // failure.
    pg_result* collectResults();

    QString m_connectionString;
    pg_conn* m_conn = nullptr;
    bool m_inTransaction = false;
    bool m_missed = false;
    quint64 m_session = 0;
    QStringList m_channels;
    QHash<QByteArray, QString> m_statements;
    QSet<QByteArray> m_prepared;
    std::function<bool()> m_stopped;
    int m_wakeFd = -1;
    QByteArray m_lastErrorState;
};

// RAII: rolls back unless committed.
class PgTransaction
{
public:
    explicit PgTransaction(PgConnection& connection) : m_connection(connection)
    {
        m_connection.begin();
    }
    ~PgTransaction();
    void commit()
    {
        m_connection.commit();
        m_done = true;
    }

private:
    PgConnection& m_connection;
    bool m_done = false;
};

} // namespace data
