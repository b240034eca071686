#pragma once

#include <QString>

struct pg_conn;

namespace data {

// A user's reading of a server error class (SQLSTATE), in Chinese.
QString describeSqlState(const QByteArray& state);

// Why a connection attempt failed, in Chinese, from what libpq tells.
QString describeConnectFailure(pg_conn* conn);

// The server's or libpq's own text, one line, for the parentheses.
QString serverDetail(const char* message);

} // namespace data
