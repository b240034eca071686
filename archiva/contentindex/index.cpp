/*
 * Opens the SQLite full-text index and keeps it usable. Each connection registers the FTS5
 * tokenizer "archiva", which passes query tokens through whole and cuts documents with
 * tokenizeDocument(). prepareSchema() then reads user_version to decide whether the tables are
 * ready, can be upgraded in place, must be created, or whether the file must go and be made again.
 * Every failure path passes the engine's code through noteFailure(), so busy() and damaged() can
 * tell a locked or full disk apart from a corrupt file.
 */
#include "index.h"

#include "text.h"

#include "common/data/programfolder.h"
#include "common/data/sqlitestatement.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace archiva::contentindex {

namespace {

// Must match tokenize='archiva' in the table definition.
const char* const tokenizerName = "archiva";

// --- the FTS5 tokenizer

int createTokenizer(void*, const char**, int, Fts5Tokenizer** out)
{
    // The tokenizer keeps no state, but FTS5 wants a handle, so all connections share the address
    // of one static int and deleteTokenizer has nothing to free.
    static int instance;
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
}

void deleteTokenizer(Fts5Tokenizer*)
{
}

int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int size,
             int (*token)(void*, int, const char*, int, int, int))
{
    // Queries arrive already cut into tokens, one per quoted string.
    if (flags & FTS5_TOKENIZE_QUERY)
        return size > 0 ? token(context, 0, text, size, 0, size) : SQLITE_OK;
    return tokenizeDocument(text, size, context, token);
}

bool registerTokenizer(sqlite3* db, QString* error)
{
    fts5_api* api = nullptr;
    // Binding a pointer typed "fts5_api_ptr" to "SELECT fts5(?1)" is how FTS5 hands out its API;
    // in a build without FTS5 the statement does not prepare and api stays null.
    data::SqliteStatement query(db, "SELECT fts5(?1)");
    if (query) {
        sqlite3_bind_pointer(query.get(), 1, &api, "fts5_api_ptr", nullptr);
        query.step();
    }
    if (!api) {
        if (error)
            *error = QStringLiteral("这个 SQLite 不支持全文索引（FTS5）");
        return false;
    }
    // Tokenizers belong to a connection, so this one is registered on every open.
    static fts5_tokenizer tokenizer = {createTokenizer, deleteTokenizer, tokenize};
    if (api->xCreateTokenizer(api, tokenizerName, nullptr, &tokenizer, nullptr) != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("无法注册全文索引的分词器");
        return false;
    }
    return true;
}

// The file's own damage, as against a busy or full disk: the engine cannot
// trust what it reads there.
bool damageCode(int code)
{
    // The low byte of an extended code is its primary code, so every CORRUPT or NOTADB variant
    // counts; the two read errors are matched whole.
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || code == SQLITE_IOERR_DATA ||
           code == SQLITE_IOERR_SHORT_READ;
}

void removeIndexFile(const QString& path)
{
    // The WAL and shared-memory files go with the database, so no journal of the old file is left
    // beside a new one.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

void prepareEngine()
{
    // Refused once the engine has started; searches are then only slower.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

QString indexPath(const QString& programFolder)
{
    return data::ProgramFolder::writableFile(programFolder, QStringLiteral("tvurl.idx"));
}

QString damageText(const QString& indexPath, const QString& consequence)
{
    return QStringLiteral("全文索引文件 %1 已损坏，%2")
        .arg(QFileInfo(indexPath).fileName(), consequence);
}

IndexConnection::~IndexConnection()
{
    close();
}

void IndexConnection::close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_busy = false;
    // m_madeAnew and m_wasDamaged survive this, so callers can still read them after open() has
    // closed a file.
    m_damaged = false;
}

bool IndexConnection::exec(const char* sql, QString* error)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    noteFailure(sqlite3_extended_errcode(m_db));
    if (error)
        *error = QStringLiteral("全文索引出错：") + QString::fromUtf8(message);
    sqlite3_free(message);
    return false;
}

bool IndexConnection::fileMoved() const
{
    int moved = 0;
    // A failing file control counts as moved, so openToRead() reopens; with no connection, nothing
    // has moved.
    return m_db &&
           (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
            moved);
}

bool IndexConnection::began(const data::SqliteTransaction& transaction, QString* error)
{
    if (transaction.active())
        return true;
    const QString message = failure(QStringLiteral("全文索引出错"));
    if (error)
        *error = message;
    return false;
}

bool IndexConnection::commit(data::SqliteTransaction& transaction, QString* error)
{
    const int rc = transaction.commit();
    if (rc == SQLITE_OK)
        return true;
    // The rollback that followed took the engine's message.
    const QString message = failure(QStringLiteral("全文索引出错"), rc);
    if (error)
        *error = message;
    return false;
}

bool IndexConnection::state(const char* name, qint64* value)
{
    data::SqliteStatement query(m_db, "SELECT value FROM state WHERE name = ?1");
    query.bind(1, QString::fromLatin1(name));
    const int rc = query.step();
    *value = rc == SQLITE_ROW ? query.integer(0) : 0;
    // Only a missing row reads as 0 and succeeds; any other result from step() is a failure.
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

QString IndexConnection::failure(const QString& what)
{
    noteFailure(sqlite3_extended_errcode(m_db));
    return what + QStringLiteral("：") + QString::fromUtf8(sqlite3_errmsg(m_db));
}

QString IndexConnection::failure(const QString& what, int code)
{
    noteFailure(code);
    return what + QStringLiteral("：") + QString::fromUtf8(sqlite3_errstr(code));
}

void IndexConnection::noteFailure(int code)
{
    // m_busy describes only the latest failure; m_damaged stays set until close().
    m_busy = (code & 0xff) == SQLITE_BUSY;
    m_damaged = m_damaged || damageCode(code);
}

bool IndexConnection::open(const QString& path, bool create, QString* error)
{
    close();
    m_madeAnew = false;
    m_wasDamaged = false;
    if (!create && !QFileInfo::exists(path)) {
        *error = QStringLiteral("全文索引尚未建立");
        return false;
    }
    // There are at most two attempts. When the first finds the file unusable and create is set,
    // the file is deleted and the second makes it fresh: an older file gives Older, is removed,
    // and the second attempt sets m_madeAnew and returns Ready.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        // On failure, sqlite3_open_v2 usually still returns a handle; failure() reads the message
        // from it and close() releases it.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr) !=
            SQLITE_OK) {
            *error = failure(QStringLiteral("无法打开全文索引 %1").arg(path));
            close();
            return false;
        }
        // Waits up to 5000 ms for another connection's lock before failing as busy.
        sqlite3_busy_timeout(m_db, 5000);
        if (!registerTokenizer(m_db, error)) {
            close();
            return false;
        }
        QString message;
        const Schema schema = prepareSchema(&message);
        if (schema == Schema::Ready) {
            // What the first attempt said is no longer true.
            error->clear();
            return true;
        }
        close();
        *error = message;
        m_wasDamaged = schema == Schema::Damaged;
        // A busy or full disk is no reason to throw the index away.
        if (!create || schema == Schema::Failed)
            return false;
        // Not an index of ours, damaged, or of an older kind: made again.
        removeIndexFile(path);
        m_madeAnew = true;
    }
    return false;
}

bool IndexConnection::openToRead(const QString& path, QString* error)
{
    // A connection to a file since replaced is dropped, so the file now at path is opened instead.
    if (fileMoved())
        close();
    if (m_db)
        return true;
    if (!open(path, false, error))
        return false;
    // The engine's pages read in place rather than copied into the page
    // cache: the long walks of frequent tokens cost a quarter less. Only
    // address space; the engine keeps it within its own limit.
    exec("PRAGMA mmap_size = 4294967296");
    return true;
}

// user_version decides the outcome: indexVersion is ready, lastVersionKeptInPlace is upgraded, 0
// is a new file to fill, and any other value is Older. A file that cannot be read at all comes
// back Damaged when the engine blamed the file, and Failed otherwise.
IndexConnection::Schema IndexConnection::prepareSchema(QString* error)
{
    int version = -1;
    {
        data::SqliteStatement query(m_db, "PRAGMA user_version");
        if (query.step() != SQLITE_ROW) {
            *error = failure(QStringLiteral("全文索引文件无法读取"));
            return m_damaged ? Schema::Damaged : Schema::Failed;
        }
        version = int(query.integer(0));
    }
    // synchronous is a setting of the connection, not of the file, so it is set on every open.
    if (version == indexVersion)
        return exec("PRAGMA synchronous=NORMAL", error) ? Schema::Ready : Schema::Failed;
    if (version == lastVersionKeptInPlace) {
        // Only the reading of some files changed since: the others are read
        // again at the next check, but not the recognised scans, whose
        // recognition takes minutes a page and did not change.
        data::SqliteTransaction upgrading(m_db, data::SqliteTransaction::Kind::Immediate);
        // The marking and the new version commit together, so an interruption leaves the old
        // version to be upgraded again.
        const bool upgraded = began(upgrading, error) &&
                              exec(QByteArray("UPDATE doc SET size = -1 WHERE ocr = 0;"
                                              "PRAGMA user_version = " +
                                              QByteArray::number(indexVersion))
                                       .constData(),
                                   error) &&
                              commit(upgrading, error) && exec("PRAGMA synchronous=NORMAL", error);
        if (upgraded)
            return Schema::Ready;
        return m_damaged ? Schema::Damaged : Schema::Failed;
    }
    if (version != 0) {
        *error = QStringLiteral("全文索引文件的版本不符");
        return Schema::Older;
    }
    // WAL is set before the transaction because the journal mode cannot change inside one; the
    // setting is stored in the file and lasts.
    if (!exec("PRAGMA journal_mode=WAL", error) || !exec("PRAGMA synchronous=NORMAL", error))
        return m_damaged ? Schema::Damaged : Schema::Failed;
    data::SqliteTransaction making(m_db, data::SqliteTransaction::Kind::Immediate);
    // body holds each text once, and t is an external-content FTS5 table over it; columnsize=0
    // stores no per-row token counts. state starts with 'unmerged' at 0.
    const bool made =
        began(making, error) &&
        // The texts apart from the small rows a search walks through.
        exec("CREATE TABLE IF NOT EXISTS doc(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE,"
             " size INTEGER NOT NULL, mtime INTEGER NOT NULL, status INTEGER NOT NULL,"
             " reason TEXT, ocr INTEGER NOT NULL DEFAULT 0);"
             "CREATE TABLE IF NOT EXISTS body(id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
             "CREATE VIRTUAL TABLE IF NOT EXISTS t USING fts5(body, content='body',"
             " content_rowid='id', tokenize='archiva', columnsize=0);"
             "CREATE TABLE IF NOT EXISTS entry(entry INTEGER PRIMARY KEY, ming TEXT,"
             " diqu TEXT, sheng TEXT, wangzhi TEXT, path TEXT);"
             "CREATE INDEX IF NOT EXISTS entry_path ON entry(path);"
             "CREATE TABLE IF NOT EXISTS state(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
             "INSERT OR IGNORE INTO state(name, value) VALUES('unmerged', 0);",
             error) &&
        exec(QByteArray("PRAGMA user_version = " + QByteArray::number(indexVersion)).constData(),
             error) &&
        commit(making, error);
    if (made)
        return Schema::Ready;
    return m_damaged ? Schema::Damaged : Schema::Failed;
}

} // namespace archiva::contentindex
