#pragma once

#include "tools/schema.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The tables on a PostgreSQL server, as the tools make them: the same
// columns and sizes as the files, server-made keys, and a change
// notification per table. Engine-free, so that the tools of either engine
// and the copy to a server share it.
namespace migrate {

// CREATE TABLE for the server; further columns (name, SQL type) go before the
// key.
QString createTableStatement(const schema::Table& table, const QStringList& extraColumns = {});
// The trigger function and each table's statement-level trigger; the
// channel is PgConnection::notificationChannel(table).
QStringList notificationStatements(const std::vector<schema::Table>& tables);
// After rows were copied with their keys: new rows get keys after the
// largest one. Binds the quoted table name and the key column's name.
QString keyRestartStatement(const schema::Table& table);
QStringList keyRestartValues(const schema::Table& table);

// One value in COPY's text format.
void appendCopyValue(QByteArray& out, const char* p, std::size_t n);

} // namespace migrate
