/*
 * Wraps libpq for the data layer: PgResult owns one server result and copies its rows into a
 * RowStore, and PgConnection keeps one server connection made lazily and made again when the
 * server drops it. Every statement path first calls ensureAlive, binds its values as text through
 * Params, and sends any failure to fail, which frees the result and throws DataError with a
 * message naming the server. A connect or reconnect starts a new session: the transaction flag and
 * the set of statements prepared on the server are reset, and the LISTEN channels are subscribed
 * again. Once setInterrupt has given a stop check, results are awaited by polling the socket and a
 * wake descriptor, so a stop request can cancel a running statement.
 */
#include "pgconnection.h"

#include "common/data/dataerror.h"
#include "common/data/rowstore.h"
#include "conninfo.h"
#include "pgerror.h"

#include <libpq-fe.h>

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace data {

// --- PgResult

PgResult::~PgResult()
{
    PQclear(m_result);
}

PgResult& PgResult::operator=(PgResult&& other) noexcept
{
    // Without the self-check, a self-move would free the result and then keep the freed pointer.
    if (this != &other) {
        PQclear(m_result);
        m_result = other.m_result;
        other.m_result = nullptr;
    }
    return *this;
}

int PgResult::rows() const
{
    // A default-built or moved-from PgResult reports 0 rows and 0 columns instead of passing a
    // null result on.
    return m_result ? PQntuples(m_result) : 0;
}

int PgResult::columns() const
{
    return m_result ? PQnfields(m_result) : 0;
}

// This and the next two accessors require a held result and indices within rows() and columns().
QString PgResult::columnName(int column) const
{
    return QString::fromUtf8(PQfname(m_result, column));
}

bool PgResult::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) != 0;
}

QString PgResult::text(int row, int column) const
{
    // The reported length is passed, so the text is not cut at the first terminator byte.
    return QString::fromUtf8(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}

qint64 PgResult::affectedRows() const
{
    // For statements that change no rows libpq gives an empty count string, which yields 0; "3"
    // yields 3.
    const char* n = m_result ? PQcmdTuples(m_result) : "";
    return *n ? QByteArray(n).toLongLong() : 0;
}

// Each row takes two passes: the first sums the exact bytes, the second writes into the space
// reserved for that row and commits it. For cells "ab", NULL and "" the sum is varintSize(3)+2,
// then 1, then varintSize(1)+0.
void PgResult::appendTo(RowStore& store, std::vector<const char*>& out) const
{
    if (!m_result)
        return;
    const int rowCount = PQntuples(m_result);
    const int columnCount = PQnfields(m_result);
    // Not for one row at a time: an exact reserve per row would copy the
    // whole vector every row.
    if (rowCount > 1)
        out.reserve(out.size() + std::size_t(rowCount));
    for (int r = 0; r < rowCount; ++r) {
        // A null cell costs one byte, the 0 marker; any other cell costs its length prefix plus
        // its bytes.
        std::size_t bytes = 0;
        for (int c = 0; c < columnCount; ++c) {
            if (PQgetisnull(m_result, r, c)) {
                bytes += 1;
                continue;
            }
            const std::size_t n = std::size_t(PQgetlength(m_result, r, c));
            bytes += RowStore::varintSize(n + 1) + n;
        }
        // Both passes walk the same cells, so the bytes written equal the bytes reserved, and
        // commit receives that count.
        char* p = store.reserve(bytes);
        char* const start = p;
        for (int c = 0; c < columnCount; ++c) {
            // Length + 1, or 0 for null: an empty text is not a null.
            if (PQgetisnull(m_result, r, c)) {
                *p++ = 0;
                continue;
            }
            const std::size_t n = std::size_t(PQgetlength(m_result, r, c));
            p = RowStore::putVarint(p, n + 1);
            std::memcpy(p, PQgetvalue(m_result, r, c), n);
            p += n;
        }
        // commit yields the stored row's address, which is the entry appended to `out`.
        out.push_back(store.commit(std::size_t(p - start)));
    }
}

// --- PgConnection

namespace {

// Values as libpq wants them: text, or a null pointer for NULL.
struct Params
{
    // Each value gets its text in `bytes` and, at the same index, its pointer in `pointers`, in
    // the $1, $2, … order of the statement.
    explicit Params(const QVariantList& values)
    {
        // Reserving the full count means `bytes` is never reallocated while pointers to its
        // elements are being taken.
        bytes.reserve(values.size());
        for (const QVariant& v : values) {
            if (!v.isValid() || v.isNull())
                bytes.push_back(QByteArray());
            else if (v.typeId() == QMetaType::QByteArray)
                bytes.push_back(v.toByteArray());
            else if (v.typeId() == QMetaType::Bool)
                bytes.push_back(v.toBool() ? "true" : "false");
            else
                bytes.push_back(v.toString().toUtf8());
            // A non-null empty value must not read as NULL.
            const bool null = !v.isValid() || v.isNull();
            pointers.push_back(null ? nullptr : bytes.back().constData());
        }
    }
    // Owns the text that `pointers` refers to, so a Params must outlive the libpq call it feeds.
    std::vector<QByteArray> bytes;
    std::vector<const char*> pointers;
};

// An empty statement counts as success, so blank SQL raises no error.
bool succeeded(const PGresult* r)
{
    const ExecStatusType st = PQresultStatus(r);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY;
}

} // namespace

// Nothing connects here; open() or the first action does, through ensureAlive.
PgConnection::PgConnection(const QString& connectionString) : m_connectionString(connectionString)
{
}

PgConnection::~PgConnection()
{
    PQfinish(m_conn);
}

// Only a different string drops the current connection; the next action then connects with the new
// string.
void PgConnection::setConnectionString(const QString& text)
{
    if (text == m_connectionString)
        return;
    close();
    m_connectionString = text;
}

// When connected, the host, port and database come from the live connection; otherwise they come
// from parsing the string. For "host=db1 port=5433 dbname=sales" the name is "db1:5433/sales".
QString PgConnection::serverName() const
{
    QString host, port, dbname, service;
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK) {
        host = QString::fromUtf8(PQhost(m_conn));
        port = QString::fromUtf8(PQport(m_conn));
        dbname = QString::fromUtf8(PQdb(m_conn));
    } else {
        PQconninfoOption* options =
            PQconninfoParse(m_connectionString.toUtf8().constData(), nullptr);
        // A string libpq cannot read names no server: it is shown itself,
        // masked.
        if (!options && !m_connectionString.trimmed().isEmpty())
            return maskedConnectionString(m_connectionString.trimmed());
        // The option array ends at an entry with no keyword; options left unset have no value and
        // are skipped.
        for (PQconninfoOption* o = options; o && o->keyword; ++o) {
            if (!o->val)
                continue;
            const QString value = QString::fromUtf8(o->val);
            // Because "host" is assigned unconditionally while "hostaddr" fills only an empty
            // host, a given host wins whichever option comes first.
            if (!std::strcmp(o->keyword, "host"))
                host = value;
            else if (!std::strcmp(o->keyword, "hostaddr") && host.isEmpty())
                host = value;
            else if (!std::strcmp(o->keyword, "port"))
                port = value;
            else if (!std::strcmp(o->keyword, "dbname"))
                dbname = value;
            else if (!std::strcmp(o->keyword, "service"))
                service = value;
        }
        PQconninfoFree(options);
        // With only a service given, host and database are not known without connecting, so the
        // service is named.
        if (!service.isEmpty() && host.isEmpty() && dbname.isEmpty())
            return QStringLiteral("service=") + service;
    }
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    QString name = host;
    if (!port.isEmpty())
        name += QLatin1Char(':') + port;
    if (!dbname.isEmpty())
        name += QLatin1Char('/') + dbname;
    // A password with an unescaped '/' or '@' is read as a host, a port or
    // a database.
    return withoutSecrets(name, m_connectionString);
}

// True whenever a handle is held, even one the server has dropped; ensureAlive is what checks
// liveness.
bool PgConnection::connected() const
{
    return m_conn != nullptr;
}

// A held but dropped handle is left as it is here; the next action repairs it.
void PgConnection::open()
{
    if (!m_conn)
        connectNow();
}

// Server-side state ends with the connection, so the transaction flag and the prepared set are
// cleared. The channels and the recorded statement texts are kept, so a later connect listens
// again and prepares again.
void PgConnection::close()
{
    PQfinish(m_conn);
    m_conn = nullptr;
    m_inTransaction = false;
    m_prepared.clear();
}

void PgConnection::connectNow()
{
    // The message is built first, so every failure below names the server.
    const QString what = QStringLiteral("无法连接数据库服务器“%1”").arg(serverName());
    if (m_connectionString.trimmed().isEmpty())
        throw DataError(what + QStringLiteral("：没有指定连接字符串"));
    // The string itself is the only name of a server it cannot name.
    const QString problem = connectionStringProblem(m_connectionString);
    if (!problem.isEmpty())
        throw DataError(QStringLiteral("无法连接数据库服务器：") + problem);

    // Verbose errors carry the server's SQLSTATE, which tells a full or
    // starting server from a wrong address in any language; PQreset connects
    // the way PQconnectdb does (connect_timeout, the next host), keeping them.
    PGconn* conn = PQconnectStart(m_connectionString.toUtf8().constData());
    if (conn && PQstatus(conn) != CONNECTION_BAD) {
        PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
        PQreset(conn);
    }
    // Any status other than OK ends here: the handle is freed before the throw, so m_conn stays
    // null.
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString text =
            what + QStringLiteral("：") + describeConnectFailure(conn, m_connectionString);
        PQfinish(conn);
        throw DataError(text);
    }
    // Verbose errors are needed only while connecting; statements report at the default verbosity.
    PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
    // Our texts are UTF-8 whatever the server's default. The server's
    // notices ("terminating connection", "already exists") are not for
    // users; errors reach them as DataError.
    PQsetClientEncoding(conn, "UTF8");
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    m_conn = conn;
    // Each new connection bumps the session counter; the transaction flag and prepared set start
    // fresh because a new server session has neither.
    ++m_session;
    m_inTransaction = false;
    m_prepared.clear();
    // m_conn is already set, so exec finds a live connection; a LISTEN that fails here throws like
    // any other statement.
    for (const QString& channel : std::as_const(m_channels))
        exec(QStringLiteral("LISTEN %1").arg(quoteIdentifier(channel)));
}

// PQreset made a new server session on the same handle, so the encoding is set again, prepared
// statements are forgotten, and m_missed makes the next notified() report a change.
void PgConnection::afterReconnect()
{
    PQsetClientEncoding(m_conn, "UTF8");
    m_prepared.clear();
    m_missed = true;
    ++m_session;
    const bool wasInTransaction = m_inTransaction;
    m_inTransaction = false;
    // LISTEN is re-issued with plain PQexec and its result is ignored, so a failed subscription
    // does not stop the reconnect.
    for (const QString& channel : std::as_const(m_channels)) {
        PGresult* r = PQexec(
            m_conn, QStringLiteral("LISTEN %1").arg(quoteIdentifier(channel)).toUtf8().constData());
        PQclear(r);
    }
    // The server rolled back the open transaction, so the action is reported as failed instead of
    // going on outside a transaction; the flag is already cleared, so a retry can begin again.
    if (wasInTransaction)
        throw DataError(
            QStringLiteral("与数据库服务器“%1”的连接曾经断开，未完成的事务已被服务器撤销，"
                           "本次操作没有完成。请重试")
                .arg(serverName()));
}

void PgConnection::ensureAlive()
{
    // Without a handle, a full connect is made.
    if (!m_conn) {
        connectNow();
        return;
    }
    // Read whatever the server sent while we were idle: a server that shut
    // down has said so and closed the socket.
    if (PQstatus(m_conn) == CONNECTION_OK)
        PQconsumeInput(m_conn);
    if (PQstatus(m_conn) == CONNECTION_OK)
        return;
    PQsetErrorVerbosity(m_conn, PQERRORS_VERBOSE);
    // PQreset reconnects with the parameters of the original connect.
    PQreset(m_conn);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const QString text =
            QStringLiteral("与数据库服务器“%1”的连接已断开，重新连接失败：").arg(serverName()) +
            describeConnectFailure(m_conn, m_connectionString);
        // The broken handle is kept, so the next action tries PQreset again.
        m_inTransaction = false;
        m_prepared.clear();
        throw DataError(text);
    }
    PQsetErrorVerbosity(m_conn, PQERRORS_DEFAULT);
    afterReconnect();
}

pg_conn* PgConnection::handle()
{
    // The caller gets a live handle or a DataError, never a dropped one.
    ensureAlive();
    return m_conn;
}

void PgConnection::fail(PGresult* result, const QString& what)
{
    const ServerError error = ServerError::of(result);
    // The SQLSTATE is recorded before the throw, so lastErrorState() can report it after the
    // DataError is caught.
    m_lastErrorState = error.state;
    const QString detail =
        serverDetail(result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn));
    // The result is freed here; callers pass ownership and must not touch it afterwards.
    PQclear(result);
    const QString server = serverName();
    const QString prefix =
        what.isEmpty() ? QStringLiteral("数据库服务器“%1”上的操作失败").arg(server) : what;
    // Named once: in the caller's words, else in ours.
    const QString named = prefix.contains(QStringLiteral("“%1”").arg(server)) ? QString() : server;
    const QString inParentheses =
        detail.isEmpty() ? QString() : QStringLiteral("（%1）").arg(detail);
    // A failure that dropped the connection also ended any transaction; the message promises a
    // reconnect, which ensureAlive performs at the next action.
    if (PQstatus(m_conn) != CONNECTION_OK) {
        m_inTransaction = false;
        // The server may have said why before it closed the connection.
        const QString why =
            error.state.isEmpty()
                ? QStringLiteral("与数据库服务器“%1”的连接已断开").arg(server)
                : describeServerError(error, server) + QStringLiteral("，连接已断开");
        throw DataError(prefix + QStringLiteral("：") + why +
                        QStringLiteral("，下次操作时将重新连接") + inParentheses);
    }
    throw DataError(prefix + QStringLiteral("：") + describeServerError(error, named) +
                    inParentheses);
}

PgResult PgConnection::exec(const QString& sql, const QVariantList& params, const QString& what)
{
    ensureAlive();
    const Params p(params);
    PGresult* r = nullptr;
    // With an interrupt, the statement is sent without blocking and awaited in collectResults, so
    // a stop can cancel it; otherwise PQexecParams blocks until the statement is done.
    if (m_stopped) {
        if (!PQsendQueryParams(m_conn, sql.toUtf8().constData(), int(p.pointers.size()), nullptr,
                               p.pointers.data(), nullptr, nullptr, 0))
            fail(nullptr, what);
        r = collectResults();
    } else {
        r = PQexecParams(m_conn, sql.toUtf8().constData(), int(p.pointers.size()), nullptr,
                         p.pointers.data(), nullptr, nullptr, 0);
    }
    // A null result and a failed status both go to fail, which throws; only a successful result is
    // returned.
    if (!r || !succeeded(r))
        fail(r, what);
    return PgResult(r);
}

// A negative wakeFd means only the connection socket is polled.
void PgConnection::setInterrupt(std::function<bool()> stopped, int wakeFd)
{
    m_stopped = std::move(stopped);
    m_wakeFd = wakeFd;
}

void PgConnection::awaitResult()
{
    if (!m_stopped)
        return;
    bool cancelSent = false;
    // The loop waits without a timeout until a cancel has been sent; after that it wakes every 100
    // ms so the cancel can be sent again.
    while (PQisBusy(m_conn)) {
        pollfd fds[2] = {{PQsocket(m_conn), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        ::poll(fds, m_wakeFd >= 0 ? 2 : 1, cancelSent ? 100 : -1);
        if (m_wakeFd >= 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            // The wake descriptor is drained with one 8-byte read so it does not stay readable;
            // the value read is not used.
            if (::read(m_wakeFd, &count, sizeof count) < 0)
                count = 0;
        }
        // Every wakeup, from the socket, the wake descriptor or the timeout, asks the stop check;
        // each positive answer sends a new cancel.
        if (m_stopped()) {
            if (PGcancel* cancel = PQgetCancel(m_conn)) {
                char error[256];
                PQcancel(cancel, error, sizeof error);
                PQfreeCancel(cancel);
            }
            cancelSent = true;
        }
        // A broken connection: PQgetResult says so.
        if (!PQconsumeInput(m_conn))
            return;
    }
}

// Results are read until libpq returns null, which is needed before the connection accepts another
// command. The last success or the first failure is kept: for OK, error, OK the error is returned.
PGresult* PgConnection::collectResults()
{
    PGresult* kept = nullptr;
    for (;;) {
        awaitResult();
        PGresult* r = PQgetResult(m_conn);
        if (!r)
            break;
        if (kept && !succeeded(kept)) {
            PQclear(r);
        } else {
            PQclear(kept);
            kept = r;
        }
    }
    return kept;
}

// Only the text is recorded; the server receives it at the first execPrepared of the current
// session.
void PgConnection::prepare(const QByteArray& name, const QString& sql)
{
    m_statements.insert(name, sql);
    m_prepared.remove(name);
}

PgResult PgConnection::execPrepared(const QByteArray& name, const QVariantList& params,
                                    const QString& what)
{
    ensureAlive();
    // m_prepared is cleared on each connect and reconnect, so the statement is prepared again in
    // each new session.
    if (!m_prepared.contains(name)) {
        const auto it = m_statements.constFind(name);
        if (it == m_statements.constEnd())
            throw DataError(QStringLiteral("没有准备好的语句“%1”").arg(QString::fromUtf8(name)));
        PGresult* r =
            PQprepare(m_conn, name.constData(), it.value().toUtf8().constData(), 0, nullptr);
        if (!r || !succeeded(r))
            fail(r, what);
        PQclear(r);
        m_prepared.insert(name);
    }
    const Params p(params);
    PGresult* r = PQexecPrepared(m_conn, name.constData(), int(p.pointers.size()),
                                 p.pointers.data(), nullptr, nullptr, 0);
    if (!r || !succeeded(r))
        fail(r, what);
    return PgResult(r);
}

void PgConnection::fetch(const QString& sql, const QVariantList& params, RowStore& store,
                         std::vector<const char*>& rows, const QString& what)
{
    fetch(sql, params, store, rows, what, nullptr);
}

// Single-row mode must be set right after the send. Each row then arrives as its own result,
// followed by a final result with zero rows.
void PgConnection::fetch(const QString& sql, const QVariantList& params, RowStore& store,
                         std::vector<const char*>& rows, const QString& what,
                         std::vector<PgColumnSource>* columns)
{
    // Row by row: the rows go straight into the store, never held twice
    // (a whole result would cost as much again as the store while copied).
    ensureAlive();
    const Params p(params);
    if (!PQsendQueryParams(m_conn, sql.toUtf8().constData(), int(p.pointers.size()), nullptr,
                           p.pointers.data(), nullptr, nullptr, 0))
        fail(nullptr, what);
    PQsetSingleRowMode(m_conn);
    // Marks where this call's rows begin, so a failure can drop just those rows.
    const std::size_t before = rows.size();
    PGresult* failed = nullptr;
    for (;;) {
        awaitResult();
        PGresult* r = PQgetResult(m_conn);
        if (!r)
            break;
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
            // Column sources are taken from the first result only, and only when the caller's
            // vector starts empty.
            if (columns && columns->empty()) {
                for (int c = 0; c < PQnfields(r); ++c)
                    columns->push_back(
                        {QString::fromUtf8(PQfname(r, c)), PQftable(r, c), PQftablecol(r, c)});
            }
            PgResult(r).appendTo(store, rows);
            continue;
        }
        // The first failure is kept and later ones are freed, but the loop still reads until libpq
        // returns null.
        if (failed)
            PQclear(r);
        else
            failed = r;
    }
    if (failed) {
        // Rows read before the error are no answer.
        rows.resize(before);
        fail(failed, what);
    }
}

// For columns [name, qty] and key id the statement is INSERT INTO "t" ("name","qty") VALUES
// ($1,$2) RETURNING "id"; with no columns, DEFAULT VALUES is used. The result is 0 when no row is
// returned.
qint64 PgConnection::insertReturningKey(const QString& table, const QStringList& columns,
                                        const QVariantList& values, const QString& keyColumn,
                                        const QString& what)
{
    QStringList quoted;
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i) {
        quoted << quoteIdentifier(columns[i]);
        marks << QStringLiteral("$%1").arg(i + 1);
    }
    const QString sql = columns.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2")
                                  .arg(quoteIdentifier(table), quoteIdentifier(keyColumn))
                            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                                  .arg(quoteIdentifier(table), quoted.join(QLatin1Char(',')),
                                       marks.join(QLatin1Char(',')), quoteIdentifier(keyColumn));
    const PgResult r = exec(sql, values, what);
    return r.rows() ? r.text(0, 0).toLongLong() : 0;
}

// Set columns take $1…$s, the key takes the next number, and the checked columns follow. Set [a,
// b], key id and check [a] give … SET "a" = $1, "b" = $2 WHERE "id" = $3 AND "a" IS NOT DISTINCT
// FROM $4, where a NULL value matches NULL.
QString PgConnection::checkedUpdateStatement(const QString& table, const QStringList& setColumns,
                                             const QString& keyColumn,
                                             const QStringList& checkColumns)
{
    QStringList sets;
    int n = 0;
    for (const QString& c : setColumns)
        sets << QStringLiteral("%1 = $%2").arg(quoteIdentifier(c)).arg(++n);
    QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = $%4")
                      .arg(quoteIdentifier(table), sets.join(QStringLiteral(", ")),
                           quoteIdentifier(keyColumn))
                      .arg(++n);
    for (const QString& c : checkColumns)
        sql += QStringLiteral(" AND %1 IS NOT DISTINCT FROM $%2").arg(quoteIdentifier(c)).arg(++n);
    return sql;
}

QString PgConnection::checkedDeleteStatement(const QString& table, const QString& keyColumn,
                                             const QStringList& checkColumns)
{
    // The key is $1 and the checked columns take $2 onward, so the values must be given in that
    // order.
    QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = $1")
                      .arg(quoteIdentifier(table), quoteIdentifier(keyColumn));
    int n = 1;
    for (const QString& c : checkColumns)
        sql += QStringLiteral(" AND %1 IS NOT DISTINCT FROM $%2").arg(quoteIdentifier(c)).arg(++n);
    return sql;
}

void PgConnection::execChecked(const QString& sql, const QVariantList& params, const QString& what,
                               const QString& conflict)
{
    // No affected row means the checked values no longer match, so the caller's conflict message
    // is thrown.
    if (exec(sql, params, what).affectedRows() == 0)
        throw DataError(conflict);
}

void PgConnection::begin()
{
    // Nested transactions are refused; the flag is set only after BEGIN succeeds.
    if (m_inTransaction)
        throw DataError(QStringLiteral("数据库服务器“%1”上已有未完成的事务").arg(serverName()));
    exec(QStringLiteral("BEGIN"), {},
         QStringLiteral("在数据库服务器“%1”上开始事务失败").arg(serverName()));
    m_inTransaction = true;
}

void PgConnection::commit()
{
    if (!m_inTransaction)
        return;
    const QString what = QStringLiteral("在数据库服务器“%1”上提交事务失败").arg(serverName());
    // A failed statement turns COMMIT into a rollback that reports success;
    // that must not pass for a commit.
    const bool aborted = m_conn && PQtransactionStatus(m_conn) == PQTRANS_INERROR;
    // The flag is cleared before COMMIT, so a failing COMMIT does not leave a transaction marked
    // as open.
    m_inTransaction = false;
    exec(QStringLiteral("COMMIT"), {}, what);
    if (aborted)
        throw DataError(what + QStringLiteral("：事务中的语句出错，全部修改已撤销"));
}

void PgConnection::rollback()
{
    if (!m_inTransaction)
        return;
    // Rollback never throws: ROLLBACK goes out only on a live connection, and its result is
    // discarded.
    m_inTransaction = false;
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK) {
        PGresult* r = PQexec(m_conn, "ROLLBACK");
        PQclear(r);
    }
}

void PgConnection::listen(const QString& channel)
{
    // A channel is stored only after its LISTEN succeeds, and connectNow and afterReconnect listen
    // again on every stored channel.
    if (m_channels.contains(channel))
        return;
    exec(QStringLiteral("LISTEN %1").arg(quoteIdentifier(channel)), {},
         QStringLiteral("在数据库服务器“%1”上订阅数据变化通知失败").arg(serverName()));
    m_channels << channel;
}

bool PgConnection::notified()
{
    // A pending "missed" mark from a reconnect is consumed first, so it counts once.
    bool any = m_missed;
    m_missed = false;
    if (!m_conn)
        return true;
    if (PQstatus(m_conn) != CONNECTION_OK || !PQconsumeInput(m_conn) ||
        PQstatus(m_conn) != CONNECTION_OK)
        return true;
    // All queued notifications are drained and freed; their channels and payloads are not used.
    while (PGnotify* n = PQnotifies(m_conn)) {
        any = true;
        PQfreemem(n);
    }
    return any;
}

void PgConnection::copyBegin(const QString& sql, const QString& what)
{
    ensureAlive();
    PGresult* r = PQexec(m_conn, sql.toUtf8().constData());
    // The statement must put the connection into COPY IN; any other status goes to fail, which
    // frees the result.
    if (PQresultStatus(r) != PGRES_COPY_IN)
        fail(r, what);
    PQclear(r);
}

void PgConnection::copyData(const QByteArray& lines, const QString& what)
{
    // There is no liveness check here; this call must follow copyBegin on the same connection.
    if (PQputCopyData(m_conn, lines.constData(), int(lines.size())) != 1)
        fail(nullptr, what);
}

qint64 PgConnection::copyEnd(const QString& what)
{
    if (PQputCopyEnd(m_conn, nullptr) != 1)
        fail(nullptr, what);
    qint64 rows = 0;
    PGresult* failed = nullptr;
    // Every remaining result is read; counts from successful results are summed, and the first
    // failure is thrown only after the draining.
    while (PGresult* r = PQgetResult(m_conn)) {
        if (PQresultStatus(r) == PGRES_COMMAND_OK) {
            rows += PgResult(r).affectedRows();
            continue;
        }
        if (failed)
            PQclear(r);
        else
            failed = r;
    }
    if (failed)
        fail(failed, what);
    return rows;
}

void PgConnection::copyAbort()
{
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK)
        return;
    // The message makes the server fail the COPY and discard its rows; the results are then
    // drained so the connection can take new commands.
    PQputCopyEnd(m_conn, "aborted by the client");
    while (PGresult* r = PQgetResult(m_conn))
        PQclear(r);
}

QString PgConnection::quoteIdentifier(const QString& name)
{
    QString quoted = name;
    // Embedded quotes are doubled: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

PgTransaction::~PgTransaction()
{
    // If commit() threw, m_done stays false, but commit has already cleared the transaction flag,
    // so rollback does nothing.
    if (!m_done)
        m_connection.rollback();
}

} // namespace data
