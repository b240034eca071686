#pragma once

// What differs between the builds of the data-layer tests: the plain build
// opens catalogue-style files, the SQLCipher build keyed directory files, the
// server build a database of the test server named after the file.
#include "common/data/cipherformat.h"
#include "common/data/sqlite3_shim.h"
#include "support/dbfixture.h"
#include "tools/schema.h"

#if defined(DATA_STORE_PG)
#include "support/pgserver.h"
#include "support/pgstore.h"
#endif

#include <QFile>
#include <QString>

namespace engine {

#if defined(DATA_STORE_PG)
inline bool server()
{
    return true;
}
inline QString password()
{
    return QString();
}
inline QString connectionString(const QString& file)
{
    return pgstore::connectionString(file);
}
inline void make(const QString& file, const QString& sql)
{
    pgstore::make(file, sql);
}
inline void execute(const QString& file, const QString& sql)
{
    pgstore::execute(file, sql);
}
inline QString scalar(const QString& file, const QString& sql)
{
    return pgstore::scalar(file, sql);
}
#else
inline bool server()
{
    return false;
}
#endif

#if defined(DATA_STORE_PG)
#elif defined(DATA_ENGINE_SQLCIPHER)
inline QString password()
{
    return QString::fromLatin1(data::directoryKey);
}
inline QString connectionString(const QString& file)
{
    return fixture::directoryConnectionString(file, password());
}
#else
inline QString password()
{
    return QString();
}
inline QString connectionString(const QString& file)
{
    return fixture::catalogueConnectionString(file);
}
#endif

#if !defined(DATA_STORE_PG)
inline void make(const QString& file, const QString& sql)
{
    fixture::makeDatabase(file, sql, password());
}
inline void execute(const QString& file, const QString& sql)
{
    fixture::execute(file, sql, password());
}
inline QString scalar(const QString& file, const QString& sql)
{
    return fixture::scalar(file, sql, password());
}
#endif

// A handle of the engine itself, with none of our functions: the reference
// the program's answers are compared with.
inline sqlite3* openRaw(const QString& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK)
        qFatal("cannot open %s", qPrintable(file));
#if defined(DATA_ENGINE_SQLCIPHER)
    const QByteArray key =
        "PRAGMA key = '" + password().toUtf8() +
        "'; PRAGMA cipher_page_size = " + QByteArray::number(data::cipherPageSize) + ";";
    sqlite3_exec(db, key.constData(), nullptr, nullptr, nullptr);
#endif
    return db;
}

} // namespace engine

// In init(): the server build needs the test server (skipped when PostgreSQL
// is not installed, a failure when it does not start).
#if defined(DATA_STORE_PG)
#define ENGINE_REQUIRE_STORE() PGTEST_SERVER(engineServer)
#else
#define ENGINE_REQUIRE_STORE()
#endif

// A case about the database file itself (its types, its locking): the file
// stores only.
#define ENGINE_FILE_ONLY()                                                                         \
    if (engine::server())                                                                          \
    QSKIP("about the database file")
