#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// How a whole-table read is cut into row-id ranges; see rangeread.h.
namespace data::rangeread {

struct Range
{
    qint64 first;
    qint64 last;
};

// Inclusive row-id ranges covering first..last, about equally wide, at most
// `count` of them.
std::vector<Range> splitRange(qint64 first, qint64 last, int count);

struct Plan
{
    // "SELECT * FROM "main"."T" WHERE rowid BETWEEN ?1 AND ?2", with a name
    // of the row id that no column hides.
    QByteArray rangeSql;
    // The statement's column names, which every range must give alike.
    QStringList columns;
    // The row ids of the snapshot.
    qint64 first = 0;
    qint64 last = -1;
    bool empty() const { return last < first; }
};

// Whether the ranges give exactly the rows of `statement` ("select * from
// <table>", prepared on `db`, not yet stepped) in the same order, and how
// to read them. Called inside the read transaction whose snapshot the
// ranges read: its first read takes the shared lock. Taken only when the
// engine answers both the statement and a range by walking the table's own
// b-tree forwards (row-id order), in a file not in WAL mode. An engine
// error reading the bounds raises DataError with the message `what` starts.
bool planWholeTable(sqlite3* db, sqlite3_stmt* statement, const QString& table, const QString& what,
                    Plan* plan);

} // namespace data::rangeread
