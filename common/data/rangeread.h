#pragma once

#include <QString>

#include <functional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace data {

class Connection;
class RowStore;

// A whole-table "select * from T" read in row-id ranges on all cores: each
// worker on a connection of its own, each range into a row store of its own,
// joined in row-id order without copying a row.
//
// One snapshot: the caller's connection holds a read transaction (a shared
// lock) from before the first worker reads until after the last one is done.
// In the rollback-journal modes no other connection can commit while a
// shared lock is held, so every range sees the file as it was when that
// transaction began. A file in WAL mode is read the ordinary way.
//
// Same rows in the same order: taken only when the engine would answer the
// statement by walking the table's own b-tree forwards (row-id order), as its
// program for the statement shows; otherwise the caller steps the statement.
namespace rangeread {

// Workers for one read; 0 (the default) means one per core. One worker means
// the ordinary read on the caller's connection.
int workers();
void setWorkers(int count);

// Files smaller than this (128 MB unless set; tests set 0) are read the
// ordinary way: keying the workers' connections and the threads' contention
// cost more than the cores save on them.
void setMinimumFileSize(qint64 bytes);

// For tests: called on a worker's thread with the worker's own handle just
// before it reads range `range` (ranges count from 0 in row-id order), and
// with -1 before the worker's first read.
using Hook = std::function<void(int range, sqlite3* db)>;
void setHook(Hook hook);

using FetchRows = void (*)(sqlite3_stmt* stmt, RowStore& store, std::vector<const char*>& rows,
                           const QString& what);

// Reads the rows of `statement` ("select * from <table>", prepared on
// `connection`, not yet stepped) into `store` and `rows`. False, with nothing read, when the ranges
// cannot give exactly what the statement gives, or another program is waiting to write: the caller
// then steps the statement itself. A failing range raises DataError with the message `what` makes,
// as the ordinary read would; then nothing is read either.
bool readWholeTable(Connection& connection, sqlite3_stmt* statement, const QString& table,
                    const QString& what, FetchRows fetchRows, RowStore& store,
                    std::vector<const char*>& rows);

} // namespace rangeread

} // namespace data
