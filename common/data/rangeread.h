#pragma once

#include <QString>

#include <functional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace data {

class RowStore;
struct StoreAddress;

// A whole-table "select * from T" read in row-id ranges on all cores: the
// row ids are cut into many pieces; the caller reads on its own connection,
// each helper process of ours on a connection of its own. Each reads one
// piece of its own first, then takes the next piece nobody has begun, so
// that a process that starts late or gets less of a core reads less. A
// helper writes its rows, encoded as the row store keeps them, into shared
// memory that the caller maps and adopts without copying a row; the pieces
// are joined in row-id order. Processes, not threads: the engine's
// decryption serialises the threads of one process on shared locks.
//
// One snapshot: the caller's connection holds a read transaction (a shared
// lock) from before the first helper reads until after the last one is done.
// In the rollback-journal modes no other connection can commit while a
// shared lock is held, so every range sees the file as it was when that
// transaction began. A file in WAL mode is read the ordinary way.
//
// Same rows in the same order: taken only when the engine would answer the
// statement by walking the table's own b-tree forwards (row-id order), as its
// program for the statement shows; otherwise the caller steps the statement.
//
// Here the orchestration; the plan of the ranges is in rangeplan.h, the
// helper processes, both sides, in rangehelper.h.
namespace rangeread {

// Processes (the caller included) for one read; 0 (the default) means one
// per core. One means the ordinary read on the caller's connection.
int workers();
void setWorkers(int count);

// Files smaller than this (128 MB unless set; tests set 0) are read the
// ordinary way: starting the helpers and keying their connections cost more
// than the cores save on them.
void setMinimumFileSize(qint64 bytes);

// For tests: called on the caller's thread with the caller's handle, with -1
// once the snapshot is taken and before any helper starts, and with 0 once
// the helpers run, just before the caller reads its first piece.
using Hook = std::function<void(int range, sqlite3* db)>;
void setHook(Hook hook);

// For tests: the helper program to run instead of ours (empty: ours), as
// a stand-in that fails on purpose.
void setHelperProgram(const QString& path);

// The helper program's full path: beside the running program, or in the
// build's program folder for tests and benchmarks.
QString helperPath();

// Reads the rows of `statement` ("select * from <table>", prepared on `db`,
// the handle of the file at `address`, not yet stepped) into `store` and
// `rows`. False, with nothing read, when the ranges cannot give exactly
// what the statement gives, or another program is waiting to write: the
// caller then steps the statement itself. A failing range raises DataError
// with the message `what` makes, as the ordinary read would; then nothing
// is read either, and no helper is left running.
bool readWholeTable(sqlite3* db, const StoreAddress& address, sqlite3_stmt* statement,
                    const QString& table, const QString& what, RowStore& store,
                    std::vector<const char*>& rows);

} // namespace rangeread

} // namespace data
