#pragma once

#include "tools/schema.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace data {
class PgConnection;
}

// The tables on a PostgreSQL server, as the tools make them: the same
// columns and sizes as the files, server-made keys, and a change
// notification per table. Engine-free, so that the tools of either engine
// and the copy to a server share it.
namespace migrate {

// CREATE TABLE for the server; further columns (name, SQL type) go before the
// key.
QString createTableStatement(const schema::Table& table, const QStringList& extraColumns = {});
// Why an existing server table cannot take the rows as ours does, naming the
// column ("数据表“cominfo”的字段“name”的类型是 character(100)，应为
// varchar(100)"); empty when it can. Ours: the same columns and types (a
// fixed width would pad every text, a narrower one cut), none NOT NULL, the
// key an integer the server makes and the table's sole primary key; further
// columns need no value, and `textColumns` (the file's own) are text.
QString tableProblem(data::PgConnection& server, const schema::Table& table,
                     const QStringList& textColumns = {});
// Claims the making and filling of the tables for this transaction, so that
// two runs (migrate_to_server, make_… --server) never make the same tables at
// once; false when another run holds the claim. Needs no privilege.
bool claimTables(data::PgConnection& server);
// What the run that found the claim taken says.
QString claimedElsewhere();
// A table and its key column, as the change triggers are made for it.
struct WatchedTable
{
    QString name;
    QString key;
};
// The change log (its table, functions and pruning), the notification
// function, and each table's triggers: a statement-level notification on
// the channel PgConnection::notificationChannel(table) and a row-level log
// entry (key, insert/update/delete). Idempotent: a later run makes what is
// missing and replaces the functions.
QStringList notificationStatements(const std::vector<schema::Table>& tables);
QStringList notificationStatements(const std::vector<WatchedTable>& tables);
// For a load that empties and refills tables in one transaction: no log row
// per copied row, one "reset" entry per statement instead.
QString quietLogStatement();
// The log is kept this long and to this many rows at most.
inline constexpr int changeLogKeepHours = 24;
inline constexpr qint64 changeLogKeepRows = 1000000;
// The advisory lock of the one pruner at a time ("bdprune").
inline constexpr qint64 changeLogPruneLock = 0x626470727565;
// The columns the programs search with like: the directory's nine fields,
// the catalogue's titles.
QStringList searchedColumns(const schema::Table& table);

// A trigram index (pg_trgm, GIN) on the expression the server's like folds a
// searched column to, so that a pattern with three or more characters
// between its wildcards is answered from the index instead of a scan.
struct SearchIndex
{
    QString table;
    QString column;
    QString name; // "cominfo_name_trgm"
};
std::vector<SearchIndex> searchIndexes(const std::vector<schema::Table>& tables);
// CREATE INDEX IF NOT EXISTS for one, with the operator class of the
// extension's schema ("public").
QString searchIndexStatement(const SearchIndex& index, const QString& extensionSchema);

// Makes the missing search indexes of `tables`, inside the caller's
// transaction, telling `say` each one made and the seconds it took. When
// pg_trgm cannot be installed (no right to, not on the server) it says so and
// makes none: searches stay right, they scan. It also says when the
// database's locale makes no trigrams of Chinese text. Returns the indexes
// made.
int addSearchIndexes(data::PgConnection& server, const std::vector<schema::Table>& tables,
                     const std::function<void(const QString&)>& say);

// After rows were copied with their keys: new rows get keys after the
// largest one. Binds the quoted table name and the key column's name.
QString keyRestartStatement(const schema::Table& table);
QStringList keyRestartValues(const schema::Table& table);

// One value in COPY's text format.
void appendCopyValue(QByteArray& out, const char* p, std::size_t n);

} // namespace migrate
