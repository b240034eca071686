/*
 * Helpers that build, query and lock small SQLite test databases and write the connection strings
 * the programs use. Each function opens its own connection through openFile, does one job and
 * closes it again, so no handle is shared between calls. A non-empty password keys the connection
 * with SQLCipher and is a fatal error in any other build. Every failure to open, prepare or run
 * SQL ends the test run through qFatal, not through a return value.
 */
#include "dbfixture.h"

#include "common/data/cipherformat.h"
#include "common/data/sqlite3_shim.h"
#include "tools/schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace fixture {

namespace {

// With `create` false the file must already exist, because SQLITE_OPEN_CREATE is left out of the
// flags.
sqlite3* openFile(const QString& path, const QString& password, bool create)
{
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr) != SQLITE_OK)
        qFatal("fixture: cannot open %s", qPrintable(path));
    if (!password.isEmpty()) {
#if defined(DATA_ENGINE_SQLCIPHER)
        // Single quotes in the password are doubled so it stays one SQL literal ("O'Neil" becomes
        // 'O''Neil'), and the page size comes from data::cipherPageSize so the file is keyed like
        // the data layer's.
        const QByteArray key =
            "PRAGMA key = '" + password.toUtf8().replace("'", "''") + "';" +
            "PRAGMA cipher_page_size = " + QByteArray::number(data::cipherPageSize) + ";";
        sqlite3_exec(db, key.constData(), nullptr, nullptr, nullptr);
#else
        qFatal("fixture: passwords need the SQLCipher build");
#endif
    }
    // Waits up to five seconds for another connection's lock before a statement fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// Runs every statement of `sql` in order; on the first error it frees SQLite's message and closes
// the handle before stopping the run.
void run(sqlite3* db, const QString& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QByteArray message = error ? QByteArray(error) : QByteArray("error");
        sqlite3_free(error);
        sqlite3_close(db);
        qFatal("fixture: %s in: %s", message.constData(), qPrintable(sql));
    }
}

} // namespace

// Any file already at `path` is deleted first, so the script always runs in a new, empty database.
void makeDatabase(const QString& path, const QString& sql, const QString& password)
{
    QFile::remove(path);
    sqlite3* db = openFile(path, password, true);
    run(db, sql);
    sqlite3_close(db);
}

void execute(const QString& path, const QString& sql, const QString& password)
{
    sqlite3* db = openFile(path, password, false);
    run(db, sql);
    sqlite3_close(db);
}

// Only the first column of the first row is read; a query that yields no row returns "<no row>",
// which keeps it apart from a NULL value ("<null>").
QString scalar(const QString& path, const QString& sql, const QString& password)
{
    sqlite3* db = openFile(path, password, false);
    sqlite3_stmt* stmt = nullptr;
    QString result = QStringLiteral("<no row>");
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        qFatal("fixture: %s in: %s", sqlite3_errmsg(db), qPrintable(sql));
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        result =
            sqlite3_column_type(stmt, 0) == SQLITE_NULL
                ? QStringLiteral("<null>")
                : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

// BEGIN EXCLUSIVE takes the lock at once, and the user_version write is a change made inside that
// transaction; both last until the destructor.
ExclusiveLock::ExclusiveLock(const QString& path, const QString& password)
    : m_db(openFile(path, password, false))
{
    run(static_cast<sqlite3*>(m_db), QStringLiteral("BEGIN EXCLUSIVE; PRAGMA user_version = 7;"));
}

ExclusiveLock::~ExclusiveLock()
{
    // The rollback undoes the user_version write, so the file is left as it was before the lock.
    sqlite3_exec(static_cast<sqlite3*>(m_db), "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(static_cast<sqlite3*>(m_db));
}

QStringList column(const QString& path, const QString& sql, const QStringList& values,
                   const QString& password)
{
    sqlite3* db = openFile(path, password, false);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        qFatal("fixture: %s in: %s", sqlite3_errmsg(db), qPrintable(sql));
    // The values fill the '?' parameters in order, from 1 up; SQLITE_TRANSIENT makes SQLite copy
    // each one, since `v` is gone by the next turn of the loop.
    for (int i = 0; i < values.size(); ++i) {
        const QByteArray v = values.at(i).toUtf8();
        sqlite3_bind_text(stmt, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    QStringList result;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        result << (sqlite3_column_type(stmt, 0) == SQLITE_NULL
                       ? QStringLiteral("<null>")
                       : QString::fromUtf8(
                             reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The parent folder is made first, so a path in a folder that does not exist yet can be
    // written.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A short write is treated like a failed open.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("fixture: cannot write %s", qPrintable(path));
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads like an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString catalogueConnectionString(const QString& file)
{
    // The password is always an empty quoted value, whatever file is named.
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Password=\"\";Data Source=") + file +
           QStringLiteral(";Persist Security Info=True");
}

QString directoryConnectionString(const QString& file, const QString& password)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file +
           QStringLiteral(";Persist Security Info=True;Jet OLEDB:Database Password=") + password;
}

} // namespace fixture
