#pragma once

#include <QByteArray>
#include <QString>

struct pg_conn;
struct pg_result;

namespace data {

// What the server tells of a failed statement, as far as a user's message
// needs it.
struct ServerError
{
    QByteArray state;   // SQLSTATE; empty when the server sent none
    QString primary;    // the server's one-line message
    QString schema;     // where a constraint belongs ("pg_catalog": the server's own)
    QString column;     // the column of a null or too long value
    QString constraint; // the constraint a value broke

    static ServerError of(const pg_result* result);
};

// What happened, in Chinese, for a user. `server` ("host:port/dbname") is
// named in the text; empty when the caller's text names it already.
QString describeServerError(const ServerError& error, const QString& server);

// Why a connection attempt failed, in Chinese, then libpq's text in
// parentheses (without codes, without secrets of `connectionString`). The
// connection must have been tried with verbose errors (PQERRORS_VERBOSE):
// the server's SQLSTATE tells a full server from a wrong address.
QString describeConnectFailure(pg_conn* conn, const QString& connectionString);

// The server's or libpq's own text, one line, for the parentheses.
QString serverDetail(const char* message);

} // namespace data
