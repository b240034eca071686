#pragma once

#include <QString>

namespace pgtest {
class Server;
}

// The server as a further store for the data-layer cases: a test's "file" is
// a database of the test server named after the file ("tvurl.dat"), its
// tables made from the same SQL scripts as the files' (the embedded engine's
// column types turned into the server's, identity keys, our change trigger
// on every table).
namespace pgstore {

// The test server, started on first use; nullptr (with the reason) when it
// cannot be.
pgtest::Server* server(QString* why);

QString databaseFor(const QString& file);
QString connectionString(const QString& file);

// The script's CREATE TABLE statements in the server's spelling.
QString serverSql(const QString& sql);

// Empties the file's database and runs the script there.
void make(const QString& file, const QString& sql);
// Runs statements as another program would.
void execute(const QString& file, const QString& sql);
// One value ("<null>" for null).
QString scalar(const QString& file, const QString& sql);

} // namespace pgstore
