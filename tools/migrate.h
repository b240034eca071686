#pragma once

#include <QString>
#include <QStringList>

#include "tools/schema.h"
#include "tools/serverschema.h"

#include <functional>
#include <vector>

namespace data {
class PgConnection;
}

// Copying an embedded catalogue (tvurl.dat) or directory (data/com.mdb) to a
// PostgreSQL database: the tables with the same column sizes, server-made
// keys that keep the existing values, and the change notifications.
namespace migrate {

// The tables as the tools make them: the server gets the same columns.
using schema::Column;
using schema::Table;

struct Options
{
    bool replace = false;      // empty non-empty tables first
    QString password;          // of an encrypted file; empty: the directory's built-in one
    qint64 failAfterRows = -1; // for tests: fail once this many rows were sent
    std::function<void(const QString&)> progress;
};

struct Count
{
    QString table;
    qint64 rows = 0;
};

// Copies everything in one transaction: on any failure the server is left as
// it was and DataError says why (in Chinese, naming the table, row and
// column). Returns the rows copied per table.
std::vector<Count> copyToServer(const QString& sourcePath, data::PgConnection& target,
                                const Options& options);

// Brings an existing database's server objects up to this version, in one
// transaction: the change triggers again (their statements are idempotent),
// then the search indexes still missing, each told with the time it took.
// Every table set (catalogue, directory) whose tables are there is done;
// DataError when there is none, or a table is not as ours.
void upgradeServer(data::PgConnection& server, const std::function<void(const QString&)>& say);

// The command line: migrate_to_server [--replace] [--password P] FILE CONNINFO
// or migrate_to_server --upgrade CONNINFO
int run(const QStringList& arguments);

} // namespace migrate
