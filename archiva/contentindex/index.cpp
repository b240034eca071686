#include "index.h"

#include "text.h"

#include "archiva/documents.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <thread>
#include <vector>

namespace archiva::contentindex {

namespace {

// Bumped when the tokens, the cleaning or the way texts are extracted
// change: an older file is rebuilt, since unchanged files are not read again.
// 3: documents read by the real extractors (HTML without its markup).
// 4: the count of files written since the engine's segments were last merged.
constexpr int schemaVersion = 5;
const char* const tokenizerName = "archiva";

// --- the FTS5 tokenizer

int createTokenizer(void*, const char**, int, Fts5Tokenizer** out)
{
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
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    if (!api) {
        if (error)
            *error = QStringLiteral("这个 SQLite 不支持全文索引（FTS5）");
        return false;
    }
    static fts5_tokenizer tokenizer = {createTokenizer, deleteTokenizer, tokenize};
    if (api->xCreateTokenizer(api, tokenizerName, nullptr, &tokenizer, nullptr) != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("无法注册全文索引的分词器");
        return false;
    }
    return true;
}

// One prepared statement, finalised on scope exit.
class Statement
{
public:
    Statement(sqlite3* db, const char* sql) : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool valid() const { return m_stmt; }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    void bind(int i, qint64 v) { sqlite3_bind_int64(m_stmt, i, v); }
    void bind(int i, const QString& v)
    {
        if (v.isNull()) {
            sqlite3_bind_null(m_stmt, i);
            return;
        }
        const QByteArray utf8 = v.toUtf8();
        sqlite3_bind_text(m_stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bindText(int i, const QByteArray& utf8)
    {
        sqlite3_bind_text(m_stmt, i, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
    }
    void bindNull(int i) { sqlite3_bind_null(m_stmt, i); }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    qint64 integer(int i) const { return sqlite3_column_int64(m_stmt, i); }
    bool isNull(int i) const { return sqlite3_column_type(m_stmt, i) == SQLITE_NULL; }
    QString text(int i) const
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i)),
                                 sqlite3_column_bytes(m_stmt, i));
    }
    QByteArray bytes(int i) const
    {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
        return QByteArray(p, sqlite3_column_bytes(m_stmt, i));
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

QString sqliteError(sqlite3* db, const QString& what)
{
    return what + QStringLiteral("：") + QString::fromUtf8(sqlite3_errmsg(db));
}

struct Entry
{
    qint64 key = 0;
    QString name, second, first, address, path;
    bool operator==(const Entry& o) const
    {
        return key == o.key && name == o.name && second == o.second && first == o.first &&
               address == o.address && path == o.path;
    }
};

bool readCatalogue(const QString& path, std::vector<Entry>* entries, QString* error)
{
    sqlite3* db = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (!QFileInfo(path).isFile() ||
        sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        *error = QStringLiteral("无法打开目录数据库 %1").arg(path);
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    bool ok = true;
    {
        Statement query(db, "SELECT 编号, dt_ming, diqu, "
                            "(SELECT sheng FROM diqu WHERE diqu.diqu = diantai.diqu LIMIT 1), "
                            "dt_wangzhi FROM diantai ORDER BY 编号");
        int rc;
        while ((rc = query.step()) == SQLITE_ROW) {
            Entry e;
            e.key = query.integer(0);
            e.name = query.text(1);
            e.second = query.text(2);
            e.first = query.text(3);
            e.address = query.text(4);
            // One key per path the menus open; an entry without an address has none.
            if (!e.address.isEmpty())
                e.path = archiva::documentKey(e.address);
            entries->push_back(std::move(e));
        }
        if (rc != SQLITE_DONE) {
            *error = sqliteError(db, QStringLiteral("读取目录表 diantai 失败"));
            ok = false;
        }
    }
    sqlite3_close(db);
    return ok;
}

// What the index knows of a file, and what the disk says now.
struct FileState
{
    qint64 size = 0;  // -1 absent, -2 outside the program folder
    qint64 mtime = 0; // ms since the epoch
};

// Which files the index reads: the same folder rule as opening a document,
// so whatever the menus open can be found by its contents. Reading runs no
// code, so the rest of the opening rule does not apply here.
class FileRule
{
public:
    // The file's size and time; full is its path, empty when it may not be read.
    FileState state(const QString& key, QString* full, QString* problem)
    {
        *full = pathInsideProgramFolder(key);
        if (full->isEmpty()) {
            *problem = QStringLiteral("文档不在程序文件夹内，不建立索引");
            return {-2, 0};
        }
        struct stat st;
        if (::stat(QFile::encodeName(*full).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *problem = QStringLiteral("找不到文档文件");
            return {-1, 0};
        }
        return {qint64(st.st_size),
                qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000};
    }
};

struct Recorded
{
    qint64 id = 0;
    FileState state;
    bool failed = false;
    QString reason;
};

// Removes a file's text from the index and, when remove, its row.
bool dropText(IndexConnection& index, qint64 id, bool remove)
{
    sqlite3* db = index.handle();
    Statement old(db, "SELECT body FROM body WHERE id = ?1");
    old.bind(1, id);
    const int rc = old.step();
    if (rc == SQLITE_ROW) {
        const QByteArray text = old.bytes(0);
        Statement del(db, "INSERT INTO t(t, rowid, body) VALUES('delete', ?1, ?2)");
        del.bind(1, id);
        del.bindText(2, text);
        if (del.step() != SQLITE_DONE)
            return false;
        Statement row(db, "DELETE FROM body WHERE id = ?1");
        row.bind(1, id);
        if (row.step() != SQLITE_DONE)
            return false;
    } else if (rc != SQLITE_DONE) {
        return false;
    }
    if (remove) {
        Statement row(db, "DELETE FROM doc WHERE id = ?1");
        row.bind(1, id);
        return row.step() == SQLITE_DONE;
    }
    return true;
}

// What was read of one file, waiting to be written.
struct ReadFile
{
    QString key;
    FileState state;
    bool ok = false;
    QByteArray text; // cleaned, UTF-8
    QString reason;
};

// The file's row and text replaced, inside the caller's transaction. Its row
// is looked up here rather than remembered from the start of the run, so
// that each path keeps exactly one row whatever was written meanwhile.
bool writeFile(IndexConnection& index, const ReadFile& file)
{
    sqlite3* db = index.handle();
    qint64 existing = 0;
    {
        Statement find(db, "SELECT id FROM doc WHERE path = ?1");
        find.bind(1, file.key);
        const int rc = find.step();
        if (rc == SQLITE_ROW)
            existing = find.integer(0);
        else if (rc != SQLITE_DONE)
            return false;
    }
    if (existing && !dropText(index, existing, false))
        return false;
    // A new file gets its id from the engine (a null key); a known one keeps it.
    Statement put(db, "INSERT INTO doc(id, path, size, mtime, status, reason) "
                      "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET "
                      "size = excluded.size, mtime = excluded.mtime, "
                      "status = excluded.status, reason = excluded.reason");
    if (existing)
        put.bind(1, existing);
    put.bind(2, file.key);
    put.bind(3, file.state.size);
    put.bind(4, file.state.mtime);
    put.bind(5, file.ok ? 0 : 1);
    put.bind(6, file.ok ? QString() : file.reason);
    if (put.step() != SQLITE_DONE)
        return false;
    const qint64 id = existing ? existing : sqlite3_last_insert_rowid(db);
    if (!file.ok)
        return true;
    Statement row(db, "INSERT INTO body(id, body) VALUES(?1, ?2)");
    row.bind(1, id);
    row.bindText(2, file.text);
    if (row.step() != SQLITE_DONE)
        return false;
    Statement fts(db, "INSERT INTO t(rowid, body) VALUES(?1, ?2)");
    fts.bind(1, id);
    fts.bindText(2, file.text);
    return fts.step() == SQLITE_DONE;
}

// Every transaction that changes the texts comes here. It counts the files
// written since the engine's segments were last merged into one, and bumps
// the generation by which a search split over several connections knows
// they all read the same texts.
bool addUnmerged(IndexConnection& index, qint64 files)
{
    Statement add(index.handle(), "UPDATE state SET value = value + ?1 WHERE name = 'unmerged'");
    add.bind(1, files);
    Statement bump(index.handle(), "INSERT INTO state(name, value) VALUES('generation', 1) "
                                   "ON CONFLICT(name) DO UPDATE SET value = value + 1");
    return add.step() == SQLITE_DONE && bump.step() == SQLITE_DONE;
}

// One value of the state table; absent is 0.
bool readState(IndexConnection& index, const char* name, qint64* value)
{
    Statement query(index.handle(), "SELECT value FROM state WHERE name = ?1");
    query.bind(1, QString::fromLatin1(name));
    const int rc = query.step();
    *value = rc == SQLITE_ROW ? query.integer(0) : 0;
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Pages the engine writes in one merge step: a few megabytes, a fraction of
// a second.
constexpr int mergePages = 1000;

// A bulk build leaves the engine's index in a dozen segments, and a query
// walks every one of them; merged into one, the slow queries take a fraction
// of the time. Merging rewrites the whole index, so it waits until a tenth of
// the documents were written since the last time. Done in short steps, each
// a transaction of its own: searches read on meanwhile, and a cancel is
// heard within a step. *merged is set when the index is one segment again.
bool mergeSegments(IndexConnection& index, const std::function<bool()>& cancelled,
                   const std::function<void()>& starting, bool* merged, QString* error)
{
    sqlite3* db = index.handle();
    qint64 unmerged = 0;
    if (!readState(index, "unmerged", &unmerged)) {
        *error = index.failure(QStringLiteral("读取全文索引失败"));
        return false;
    }
    if (unmerged <= 0)
        return true;
    {
        // The small rows, not the texts: counting those reads every page.
        Statement count(db, "SELECT count(*) FROM doc WHERE status = 0");
        if (count.step() != SQLITE_ROW) {
            *error = index.failure(QStringLiteral("读取全文索引失败"));
            return false;
        }
        if (unmerged * 10 < count.integer(0))
            return true;
    }
    if (starting)
        starting();
    Statement step(db, "INSERT INTO t(t, rank) VALUES('merge', ?1)");
    while (!cancelled()) {
        if (!index.exec("BEGIN IMMEDIATE", error))
            return false;
        const sqlite3_int64 before = sqlite3_total_changes64(db);
        step.reset();
        // Negative: every segment takes part, whatever its level.
        step.bind(1, qint64(-mergePages));
        bool ok = step.step() == SQLITE_DONE;
        if (!ok)
            *error = index.failure(QStringLiteral("整理全文索引失败"));
        // The engine's own measure: fewer than two rows changed, nothing left.
        const bool done = ok && sqlite3_total_changes64(db) - before < 2;
        if (done)
            ok = index.exec("UPDATE state SET value = 0 WHERE name = 'unmerged'", error);
        if (!ok) {
            index.exec("ROLLBACK");
            return false;
        }
        if (!index.exec("COMMIT", error))
            return false;
        if (done) {
            *merged = true;
            return true;
        }
    }
    return true;
}

// The catalogue's entries as the search shows them; rewritten only when
// something differs.
bool mirrorEntries(IndexConnection& index, const std::vector<Entry>& entries, QString* error)
{
    sqlite3* db = index.handle();
    {
        Statement stored(db, "SELECT entry, ming, diqu, sheng, wangzhi, path FROM entry "
                             "ORDER BY entry");
        std::size_t i = 0;
        bool same = true;
        int rc;
        while ((rc = stored.step()) == SQLITE_ROW) {
            Entry e{stored.integer(0), stored.text(1), stored.text(2),
                    stored.text(3),    stored.text(4), stored.text(5)};
            if (i >= entries.size() || !(e == entries[i])) {
                same = false;
                break;
            }
            ++i;
        }
        if (same && rc != SQLITE_DONE) {
            *error = index.failure(QStringLiteral("读取全文索引失败"));
            return false;
        }
        if (same && i == entries.size())
            return true;
    }
    if (!index.exec("BEGIN IMMEDIATE", error))
        return false;
    bool ok = index.exec("DELETE FROM entry", error);
    {
        Statement ins(db, "INSERT INTO entry(entry, ming, diqu, sheng, wangzhi, path) "
                          "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        for (const Entry& e : entries) {
            if (!ok)
                break;
            ins.reset();
            ins.bind(1, e.key);
            ins.bind(2, e.name);
            ins.bind(3, e.second);
            ins.bind(4, e.first);
            ins.bind(5, e.address);
            ins.bind(6, e.path);
            ok = ins.step() == SQLITE_DONE;
            if (!ok)
                *error = index.failure(QStringLiteral("写入全文索引失败"));
        }
    }
    if (!ok) {
        index.exec("ROLLBACK");
        return false;
    }
    return index.exec("COMMIT", error);
}

// One writer at a time: a lock on a file beside the index, held for a whole
// run. A second program (or connection) finds it taken and tries later,
// rather than waiting on the engine's lock between the other's batches and
// reading the same files again. The system lets go of it when the process
// ends, however it ends.
class RunLock
{
public:
    explicit RunLock(const QString& index)
    {
        m_fd = ::open(QFile::encodeName(index + QStringLiteral("-lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // Without the lock file (a folder we may not write in) each batch is
        // still guarded by the engine's own lock.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            m_taken = errno == EWOULDBLOCK;
    }
    ~RunLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Another run holds it.
    bool taken() const { return m_taken; }

private:
    int m_fd = -1;
    bool m_taken = false;
};

// Text read per batch at most, before it is written.
constexpr qint64 batchTextBytes = qint64(64) << 20;

} // namespace

void prepareEngine()
{
    // Refused once the engine has started; searches are then only slower.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

QString indexPath(const QString& programFolder)
{
    return programFolder + QStringLiteral("tvurl.idx");
}

QString cataloguePath(const QString& programFolder)
{
    return programFolder + QStringLiteral("tvurl.dat");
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
    m_damaged = false;
}

bool IndexConnection::exec(const char* sql, QString* error)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    noteFailure();
    if (error)
        *error = QStringLiteral("全文索引出错：") + QString::fromUtf8(message);
    sqlite3_free(message);
    return false;
}

QString IndexConnection::failure(const QString& what)
{
    noteFailure();
    return sqliteError(m_db, what);
}

namespace {

// The file's own damage, as against a busy or full disk: the engine cannot
// trust what it reads there.
bool damageCode(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || code == SQLITE_IOERR_DATA ||
           code == SQLITE_IOERR_SHORT_READ;
}

} // namespace

void IndexConnection::noteFailure()
{
    const int code = sqlite3_extended_errcode(m_db);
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
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr) !=
            SQLITE_OK) {
            *error = sqliteError(m_db, QStringLiteral("无法打开全文索引 %1").arg(path));
            close();
            return false;
        }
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
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        m_madeAnew = true;
    }
    return false;
}

IndexConnection::Schema IndexConnection::prepareSchema(QString* error)
{
    int version = -1;
    {
        Statement v(m_db, "PRAGMA user_version");
        if (v.step() != SQLITE_ROW) {
            *error = failure(QStringLiteral("全文索引文件无法读取"));
            return m_damaged ? Schema::Damaged : Schema::Failed;
        }
        version = int(v.integer(0));
    }
    if (version == schemaVersion)
        return exec("PRAGMA synchronous=NORMAL", error) ? Schema::Ready : Schema::Failed;
    if (version != 0) {
        *error = QStringLiteral("全文索引文件的版本不符");
        return Schema::Older;
    }
    const bool made =
        exec("PRAGMA journal_mode=WAL", error) && exec("PRAGMA synchronous=NORMAL", error) &&
        exec("BEGIN IMMEDIATE", error) &&
        // The texts apart from the small rows a search walks through.
        exec("CREATE TABLE IF NOT EXISTS doc(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE,"
             " size INTEGER NOT NULL, mtime INTEGER NOT NULL, status INTEGER NOT NULL,"
             " reason TEXT);"
             "CREATE TABLE IF NOT EXISTS body(id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
             "CREATE VIRTUAL TABLE IF NOT EXISTS t USING fts5(body, content='body',"
             " content_rowid='id', tokenize='archiva', columnsize=0);"
             "CREATE TABLE IF NOT EXISTS entry(entry INTEGER PRIMARY KEY, ming TEXT,"
             " diqu TEXT, sheng TEXT, wangzhi TEXT, path TEXT);"
             "CREATE INDEX IF NOT EXISTS entry_path ON entry(path);"
             "CREATE TABLE IF NOT EXISTS state(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
             "INSERT OR IGNORE INTO state(name, value) VALUES('unmerged', 0);",
             error) &&
        exec(QByteArray("PRAGMA user_version = " + QByteArray::number(schemaVersion)).constData(),
             error) &&
        exec("COMMIT", error);
    if (made)
        return Schema::Ready;
    exec("ROLLBACK");
    return m_damaged ? Schema::Damaged : Schema::Failed;
}

namespace {

// The files of the catalogue against the index: what changed is read again
// (outside any transaction, so that searches and other writers are never
// held up by an extractor) and written batch by batch, each batch one short
// transaction.
bool syncFiles(IndexConnection& connection, const std::vector<Entry>& entries,
               const SyncOptions& options, SyncReport& report)
{
    auto cancelled = [&] {
        return options.cancel && options.cancel->load();
    };
    sqlite3* db = connection.handle();
    if (!mirrorEntries(connection, entries, &report.error))
        return false;

    QHash<QString, Recorded> recorded;
    {
        Statement all(db, "SELECT id, path, size, mtime, status, reason FROM doc");
        int rc;
        while ((rc = all.step()) == SQLITE_ROW)
            recorded.insert(all.text(1), {all.integer(0),
                                          {all.integer(2), all.integer(3)},
                                          all.integer(4) != 0,
                                          all.text(5)});
        if (rc != SQLITE_DONE) {
            report.error = connection.failure(QStringLiteral("读取全文索引失败"));
            return false;
        }
    }

    struct Work
    {
        QString key;
        QString full;
        QString problem;
        FileState state;
        // A failure already recorded for the file as it is now: written
        // again only when the reason changed.
        const Recorded* failedBefore = nullptr;
    };
    std::vector<Work> work;
    // Files that could not be read are tried again at every check, after
    // the changed ones: what failed may have been the reader, a permission
    // or the share rather than the file.
    std::vector<Work> retries;
    QHash<QString, bool> wanted;
    FileRule rule;
    for (const Entry& e : entries) {
        if (e.path.isEmpty() || wanted.contains(e.path))
            continue;
        wanted.insert(e.path, true);
        Work w;
        w.key = e.path;
        w.state = rule.state(e.path, &w.full, &w.problem);
        const auto it = recorded.constFind(e.path);
        if (it != recorded.cend() && it->state.size == w.state.size &&
            it->state.mtime == w.state.mtime) {
            // Still missing or outside the folder: nothing new to learn.
            if (!it->failed || (!w.problem.isEmpty() && it->reason == w.problem))
                continue;
            w.failedBefore = &*it;
            retries.push_back(std::move(w));
            continue;
        }
        work.push_back(std::move(w));
    }
    work.insert(work.end(), std::make_move_iterator(retries.begin()),
                std::make_move_iterator(retries.end()));
    report.files = int(wanted.size());

    // Files no entry names any more.
    std::vector<qint64> gone;
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it)
        if (!wanted.contains(it.key()))
            gone.push_back(it->id);
    if (!gone.empty()) {
        if (!connection.exec("BEGIN IMMEDIATE", &report.error))
            return false;
        for (qint64 id : gone) {
            if (!dropText(connection, id, true)) {
                report.error = connection.failure(QStringLiteral("从全文索引删除文档失败"));
                connection.exec("ROLLBACK");
                return false;
            }
        }
        if (!addUnmerged(connection, qint64(gone.size()))) {
            report.error = connection.failure(QStringLiteral("写入全文索引失败"));
            connection.exec("ROLLBACK");
            return false;
        }
        if (!connection.exec("COMMIT", &report.error))
            return false;
        report.removed = int(gone.size());
    }

    const int total = int(work.size());
    if (options.progress)
        options.progress(0, total);
    std::size_t next = 0;
    while (next < work.size()) {
        if (cancelled()) {
            report.cancelled = true;
            break;
        }
        // A batch is read first, then written in one transaction.
        std::vector<ReadFile> batch;
        qint64 textBytes = 0;
        QElapsedTimer batchTime;
        batchTime.start();
        while (next < work.size() && int(batch.size()) < options.batchFiles &&
               (batch.empty() ||
                (batchTime.elapsed() < options.batchMs && textBytes < batchTextBytes)) &&
               !cancelled()) {
            const Work& w = work[next++];
            Extraction extraction;
            if (w.problem.isEmpty())
                extraction = extractDocument(w.full, options.limits, options.tools, options.cancel);
            else
                extraction.reason = w.problem;
            if (extraction.cancelled)
                break; // not read, so not written: the next run reads it
            ++report.indexed;
            if (!extraction.ok)
                ++report.failed;
            // The same failure as before: nothing to write.
            if (!extraction.ok && w.failedBefore && w.failedBefore->reason == extraction.reason)
                continue;
            ReadFile file;
            file.key = w.key;
            file.state = w.state;
            file.ok = extraction.ok;
            file.reason = extraction.reason;
            if (extraction.ok)
                file.text = cleanText(extraction.text).toUtf8();
            textBytes += file.text.size();
            batch.push_back(std::move(file));
            if (options.progress && next < work.size())
                options.progress(int(next), total);
        }
        if (!batch.empty()) {
            if (!connection.exec("BEGIN IMMEDIATE", &report.error))
                return false;
            int inBatch = 0;
            for (const ReadFile& file : batch) {
                if (!writeFile(connection, file)) {
                    report.error =
                        connection.failure(QStringLiteral("写入全文索引失败（%1）").arg(file.key));
                    connection.exec("ROLLBACK");
                    return false;
                }
                ++inBatch;
                if (options.afterFileWritten)
                    options.afterFileWritten(inBatch);
            }
            if (!addUnmerged(connection, inBatch)) {
                report.error = connection.failure(QStringLiteral("写入全文索引失败"));
                connection.exec("ROLLBACK");
                return false;
            }
            if (!connection.exec("COMMIT", &report.error))
                return false;
        }
        if (options.progress)
            options.progress(int(next), total);
    }
    if (!report.cancelled) {
        QElapsedTimer mergeTime;
        mergeTime.start();
        if (!mergeSegments(connection, cancelled, options.merging, &report.merged, &report.error))
            return false;
        report.mergeMs = mergeTime.elapsed();
        report.cancelled = cancelled();
        connection.exec("PRAGMA optimize");
    }
    return true;
}

} // namespace

namespace {

// Whether a run is writing, kept in the index: still set when the next run
// starts, the last one ended without saying so (killed, the power cut).
bool markRunning(IndexConnection& index, bool running, QString* error)
{
    Statement mark(index.handle(), "INSERT INTO state(name, value) VALUES('running', ?1) "
                                   "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
    mark.bind(1, qint64(running ? 1 : 0));
    if (mark.step() == SQLITE_DONE)
        return true;
    *error = index.failure(QStringLiteral("写入全文索引失败"));
    return false;
}

enum class Health { Sound, Damaged, Unknown };

// The engine's check of every page, row and index of the file, then the
// full-text index against the texts it was made from. Reads the whole file:
// only after a run that ended badly or a read that met damage.
Health checkHealth(IndexConnection& index, QString* error)
{
    {
        Statement check(index.handle(), "PRAGMA integrity_check(1)");
        const int rc = check.step();
        if (rc == SQLITE_ROW && check.text(0) != QLatin1String("ok"))
            return Health::Damaged;
        if (rc != SQLITE_ROW) {
            *error = index.failure(QStringLiteral("检查全文索引失败"));
            return index.damaged() ? Health::Damaged : Health::Unknown;
        }
    }
    Statement check(index.handle(), "INSERT INTO t(t, rank) VALUES('integrity-check', 1)");
    if (check.step() == SQLITE_DONE)
        return Health::Sound;
    *error = index.failure(QStringLiteral("检查全文索引失败"));
    return index.damaged() ? Health::Damaged : Health::Unknown;
}

// A damaged index is made anew and every document read again: whether the
// engine's index or the texts it was made from took the damage cannot be
// told, and a text damaged in place would stay wrong.
bool makeAnew(IndexConnection& connection, const QString& index, const SyncOptions& options,
              SyncReport& report)
{
    report.repaired = true;
    if (options.repairing)
        options.repairing();
    connection.close();
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(index + QLatin1String(suffix));
    report.error.clear();
    return connection.open(index, true, &report.error);
}

// Checks the index; a damaged one is made anew.
bool checkAndMend(IndexConnection& connection, const QString& index, const SyncOptions& options,
                  SyncReport& report)
{
    report.checked = true;
    if (options.checking)
        options.checking();
    QString detail;
    switch (checkHealth(connection, &detail)) {
    case Health::Sound:
        return true;
    case Health::Damaged:
        return makeAnew(connection, index, options, report);
    case Health::Unknown:
        break;
    }
    report.error = detail;
    return false;
}

} // namespace

SyncReport syncIndex(const QString& catalogue, const QString& index, const SyncOptions& options)
{
    SyncReport report;
    RunLock lock(index);
    if (lock.taken()) {
        report.busy = true;
        return report;
    }
    std::vector<Entry> entries;
    if (!readCatalogue(catalogue, &entries, &report.error))
        return report;
    IndexConnection connection;
    if (!connection.open(index, true, &report.error))
        return report;
    if (connection.wasDamaged()) {
        report.repaired = true;
        if (options.repairing)
            options.repairing();
    }
    qint64 running = 0;
    const bool check = options.check || !readState(connection, "running", &running) || running;
    bool ok = (!check || checkAndMend(connection, index, options, report)) &&
              markRunning(connection, true, &report.error);
    if (ok) {
        ok = syncFiles(connection, entries, options, report);
        if (!ok && connection.damaged() && !report.repaired) {
            // A read met damage: the run starts over on a new file.
            const bool checked = report.checked;
            report = SyncReport();
            report.checked = checked;
            ok = makeAnew(connection, index, options, report) &&
                 markRunning(connection, true, &report.error) &&
                 syncFiles(connection, entries, options, report);
        }
        // Whatever the outcome, this run ends here in good order: every
        // transaction is committed or rolled back.
        QString ignored;
        markRunning(connection, false, ok ? &report.error : &ignored);
        ok = ok && report.error.isEmpty();
    }
    report.ok = ok;
    if (!ok && connection.busy()) {
        // Another writer without our lock (an older program): later.
        report.busy = true;
        report.error.clear();
    }
    return report;
}

// --- searching

Searcher::Searcher(const QString& indexPath, int parts) : m_path(indexPath)
{
    if (parts <= 0)
        parts = std::clamp(QThread::idealThreadCount(), 1, 8);
    for (int i = 1; i < parts; ++i)
        m_partConnections.push_back(std::make_unique<IndexConnection>());
}

Searcher::~Searcher() = default;

namespace {

bool openForSearch(IndexConnection& connection, const QString& path, QString* error)
{
    if (connection.handle())
        return true;
    if (!connection.open(path, false, error))
        return false;
    // The engine's pages read in place rather than copied into the page
    // cache: the long walks of frequent tokens cost a quarter less. Only
    // address space; the engine keeps it within its own limit.
    connection.exec("PRAGMA mmap_size = 4294967296");
    return true;
}

// The generation of the texts this connection's transaction reads.
bool generation(sqlite3* db, qint64* value)
{
    Statement query(db, "SELECT value FROM state WHERE name = 'generation'");
    const int rc = query.step();
    *value = rc == SQLITE_ROW ? query.integer(0) : 0;
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Stops a part: the caller's own stop, asked on the caller's thread only,
// and a flag every part reads.
struct Abandon
{
    std::atomic<bool> flag{false};
    const std::function<bool()>* stop = nullptr;
};

int abandonPart(void* context)
{
    return static_cast<Abandon*>(context)->flag.load(std::memory_order_relaxed) ? 1 : 0;
}

int abandonSearch(void* context)
{
    auto* abandon = static_cast<Abandon*>(context);
    if (!abandon->flag.load(std::memory_order_relaxed) && *abandon->stop && (*abandon->stop)())
        abandon->flag = true;
    return abandonPart(context);
}

// The documents with ids in [from, to] whose text matches, in id order.
struct Part
{
    qint64 from = 0;
    qint64 to = 0;
    std::vector<qint64> docs;
    int rc = SQLITE_OK; // SQLITE_DONE when read to the end
    QString error;
};

void matchPart(IndexConnection& connection, const QByteArray& expression, Part& part)
{
    Statement query(connection.handle(),
                    "SELECT rowid FROM t WHERE t MATCH ?1 AND rowid >= ?2 AND rowid <= ?3 "
                    "ORDER BY rowid");
    query.bindText(1, expression);
    query.bind(2, part.from);
    query.bind(3, part.to);
    while ((part.rc = query.step()) == SQLITE_ROW)
        part.docs.push_back(query.integer(0));
    if (part.rc != SQLITE_DONE && part.rc != SQLITE_INTERRUPT)
        part.error = connection.failure(QStringLiteral("全文检索失败"));
}

} // namespace

bool Searcher::ensureOpen(QString* error)
{
    if (sqlite3* db = m_connection.handle()) {
        // Made anew since (after damage, say): the old file is gone.
        int moved = 0;
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved)
            closeAll();
    }
    if (openForSearch(m_connection, m_path, error))
        return true;
    m_damageSeen = m_damageSeen || m_connection.wasDamaged();
    return false;
}

void Searcher::closeAll()
{
    m_connection.close();
    for (auto& connection : m_partConnections)
        connection->close();
    m_entries.clear();
    m_entriesVersion = -1;
}

bool Searcher::noteDamage()
{
    bool damaged = m_connection.damaged();
    for (auto& connection : m_partConnections)
        damaged = damaged || connection->damaged();
    // What the connections hold of a damaged file is not used again: the
    // next read opens it afresh (mended by then, or made anew).
    if (damaged) {
        closeAll();
        m_damageSeen = true;
    }
    return damaged;
}

bool Searcher::takeDamage()
{
    noteDamage();
    const bool seen = m_damageSeen;
    m_damageSeen = false;
    return seen;
}

bool Searcher::loadEntries(QString* error)
{
    sqlite3* db = m_connection.handle();
    qint64 version = -1;
    {
        Statement v(db, "PRAGMA data_version");
        if (v.step() == SQLITE_ROW)
            version = v.integer(0);
    }
    if (version != -1 && version == m_entriesVersion)
        return true;
    m_entries.clear();
    Statement all(db, "SELECT d.id, e.entry FROM entry e JOIN doc d ON d.path = e.path "
                      "WHERE d.status = 0 ORDER BY d.id, e.entry");
    int rc;
    while ((rc = all.step()) == SQLITE_ROW)
        m_entries.emplace_back(all.integer(0), all.integer(1));
    if (rc != SQLITE_DONE) {
        *error = m_connection.failure(QStringLiteral("全文检索失败"));
        m_entries.clear();
        m_entriesVersion = -1;
        return false;
    }
    m_entriesVersion = version;
    return true;
}

// The engine's walk of a phrase made of frequent terms is all processor
// work, so the documents are cut into ranges by id, walked on one connection
// and thread per processor. All must read the same texts: a connection whose
// view is of another generation than the caller's transaction walks
// nothing, and a range another thread could not walk is walked again on the
// caller's connection.
bool Searcher::matchDocuments(const QString& expression, bool prefix,
                              const std::function<bool()>& stop, std::vector<qint64>* docs,
                              SearchResult* result)
{
    sqlite3* db = m_connection.handle();
    const QByteArray utf8 = expression.toUtf8();

    qint64 lowest = 0, highest = -1;
    {
        // Two subqueries: each is then one step of the id order, while
        // min() and max() together read the whole table.
        Statement range(db, "SELECT (SELECT min(id) FROM doc), (SELECT max(id) FROM doc)");
        if (range.step() != SQLITE_ROW) {
            result->error = m_connection.failure(QStringLiteral("全文检索失败"));
            return false;
        }
        if (!range.isNull(0)) {
            lowest = range.integer(0);
            highest = range.integer(1);
        }
    }
    const qint64 span = std::max<qint64>(highest - lowest + 1, 1);
    const std::size_t helpers = m_partConnections.size();
    // A few ranges per thread, so that one that gets less of a processor
    // walks fewer. But a term looked up by its start costs the engine a
    // merge of its lists over every document on each walk: then one.
    const qint64 perThread = prefix ? 1 : 4;
    const qint64 count = std::min<qint64>((qint64(helpers) + 1) * perThread, span);
    std::vector<Part> parts(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].from = lowest + span * qint64(i) / count;
        parts[i].to = lowest + span * qint64(i + 1) / count - 1;
        parts[i].rc = SQLITE_MISUSE; // not walked
    }
    // Each thread's first range is its own; then each takes the next one
    // not yet taken.
    std::atomic<std::size_t> next{std::min(parts.size(), helpers + 1)};
    Abandon abandon;
    abandon.stop = &stop;
    auto walk = [&](IndexConnection& on, std::size_t first) {
        for (std::size_t i = first; !abandon.flag && i < parts.size(); i = next++) {
            matchPart(on, utf8, parts[i]);
            if (parts[i].rc != SQLITE_DONE)
                return false;
        }
        return true;
    };

    qint64 mine = 0;
    if (!generation(db, &mine)) {
        result->error = m_connection.failure(QStringLiteral("全文检索失败"));
        return false;
    }
    if (m_beforeParts)
        m_beforeParts();
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < std::min(parts.size(), helpers + 1); ++k) {
        IndexConnection* connection = m_partConnections[k - 1].get();
        threads.emplace_back([this, connection, &walk, &abandon, k, mine] {
            // Whatever this thread cannot do, the caller's connection does.
            QString ignored;
            if (!openForSearch(*connection, m_path, &ignored) ||
                !connection->exec("BEGIN", &ignored))
                return;
            sqlite3* own = connection->handle();
            qint64 theirs = 0;
            if (generation(own, &theirs) && theirs == mine) {
                sqlite3_progress_handler(own, 2000, abandonPart, &abandon);
                walk(*connection, k);
                sqlite3_progress_handler(own, 0, nullptr, nullptr);
            }
            connection->exec("COMMIT");
        });
    }
    sqlite3_progress_handler(db, 2000, stop ? abandonSearch : abandonPart, &abandon);
    // A failure here is the caller's own: no use going on elsewhere.
    if (!walk(m_connection, 0))
        abandon.flag = true;
    for (std::thread& t : threads)
        t.join();
    // What the other threads left or could not walk.
    for (Part& part : parts) {
        if (part.rc == SQLITE_DONE || abandon.flag)
            continue;
        part.docs.clear();
        part.error.clear();
        matchPart(m_connection, utf8, part);
        if (part.rc != SQLITE_DONE)
            abandon.flag = true;
    }
    sqlite3_progress_handler(db, 0, nullptr, nullptr);

    if (stop && stop()) {
        result->cancelled = true;
        return false;
    }
    // Otherwise a range left unread means a failure; the one that says why.
    const Part* failed = nullptr;
    std::size_t total = 0;
    for (const Part& part : parts) {
        if (part.rc != SQLITE_DONE && (!failed || failed->error.isEmpty()))
            failed = &part;
        total += part.docs.size();
    }
    if (failed) {
        result->error = failed->error.isEmpty() ? sqliteError(db, QStringLiteral("全文检索失败"))
                                                : failed->error;
        return false;
    }
    docs->reserve(total);
    for (const Part& part : parts)
        docs->insert(docs->end(), part.docs.begin(), part.docs.end());
    return true;
}

SearchResult Searcher::search(const QString& typed, const std::function<bool()>& stop)
{
    SearchResult result;
    const QStringList words = searchWords(typed);
    if (words.isEmpty())
        return result;
    if (!ensureOpen(&result.error)) {
        result.damaged = takeDamage();
    } else {
        searchOpen(words, stop, &result);
        // A part read of a damaged file is no answer.
        result.damaged = noteDamage();
    }
    if (result.damaged)
        result.error = damageText(QStringLiteral("无法检索"));
    if (result.cancelled || !result.error.isEmpty())
        result.hits.clear();
    return result;
}

QString Searcher::damageText(const QString& consequence) const
{
    return QStringLiteral("全文索引文件 %1 已损坏，%2")
        .arg(QFileInfo(m_path).fileName(), consequence);
}

void Searcher::searchOpen(const QStringList& words, const std::function<bool()>& stop,
                          SearchResult* result)
{
    QStringList folded;
    for (const QString& w : words)
        folded.append(foldText(w));
    bool exact = false;
    bool prefix = false;
    const QString expression = matchExpression(words, &exact, &prefix);
    if (expression.isEmpty())
        return;
    sqlite3* db = m_connection.handle();
    // The whole read in one transaction: the documents and their entries
    // from the same state of the index.
    if (!m_connection.exec("BEGIN", &result->error))
        return;
    struct End
    {
        IndexConnection& c;
        ~End() { c.exec("COMMIT"); }
    } end{m_connection};
    if (!loadEntries(&result->error))
        return;
    // Only the engine's document list: the rest is looked up here, which is
    // several times cheaper than joining row by row.
    std::vector<qint64> docs;
    if (!matchDocuments(expression, prefix, stop, &docs, result))
        return;
    if (!exact) {
        // A long first token was looked up by its start: the text decides.
        Statement body(db, "SELECT body FROM body WHERE id = ?1");
        std::vector<qint64> kept;
        for (qint64 doc : docs) {
            if (stop && stop()) {
                result->cancelled = true;
                return;
            }
            body.reset();
            body.bind(1, doc);
            const int rc = body.step();
            if (rc == SQLITE_ROW) {
                if (containsAll(foldText(body.text(0)), folded))
                    kept.push_back(doc);
            } else if (rc != SQLITE_DONE) {
                result->error = m_connection.failure(QStringLiteral("全文检索失败"));
                return;
            }
        }
        docs.swap(kept);
    }
    // Both lists by document: one pass pairs them.
    result->hits.reserve(qsizetype(docs.size()));
    auto entry = m_entries.cbegin();
    for (qint64 doc : docs) {
        while (entry != m_entries.cend() && entry->first < doc)
            ++entry;
        for (; entry != m_entries.cend() && entry->first == doc; ++entry)
            result->hits.append({entry->second, doc});
    }
    // In catalogue order; documents are mostly numbered in it already.
    const auto byKey = [](const Hit& a, const Hit& b) {
        return a.key < b.key || (a.key == b.key && a.doc < b.doc);
    };
    if (!std::is_sorted(result->hits.cbegin(), result->hits.cend(), byKey))
        std::sort(result->hits.begin(), result->hits.end(), byKey);
}

Description Searcher::describe(qint64 key, QString* error)
{
    Description description;
    QString message;
    if (ensureOpen(&message)) {
        Statement entry(m_connection.handle(),
                        "SELECT ming, diqu, sheng, wangzhi FROM entry WHERE entry = ?1");
        entry.bind(1, key);
        const int rc = entry.step();
        if (rc == SQLITE_ROW) {
            description.name = entry.text(0);
            description.second = entry.text(1);
            description.first = entry.text(2);
            description.address = entry.text(3);
        } else if (rc != SQLITE_DONE) {
            message = m_connection.failure(QStringLiteral("读取全文索引失败"));
            if (noteDamage())
                message = damageText(QStringLiteral("无法读取"));
        }
    }
    if (error)
        *error = message;
    return description;
}

QString Searcher::snippet(qint64 doc, const QString& typed, QString* error)
{
    QString message;
    QString text;
    if (ensureOpen(&message)) {
        Statement body(m_connection.handle(), "SELECT body FROM body WHERE id = ?1");
        body.bind(1, doc);
        const int rc = body.step();
        if (rc == SQLITE_ROW) {
            QStringList folded;
            for (const QString& w : searchWords(typed))
                folded.append(foldText(w));
            text = snippetText(body.text(0), folded);
        } else if (rc != SQLITE_DONE) {
            message = m_connection.failure(QStringLiteral("读取全文索引失败"));
            if (noteDamage())
                message = damageText(QStringLiteral("无法读取"));
        }
    }
    if (error)
        *error = message;
    return text;
}

QList<FailedFile> Searcher::failedFiles(QString* error)
{
    QList<FailedFile> files;
    QString message;
    if (ensureOpen(&message)) {
        Statement query(m_connection.handle(),
                        "SELECT path, reason FROM doc WHERE status <> 0 ORDER BY path");
        int rc;
        while ((rc = query.step()) == SQLITE_ROW)
            files.append({query.text(0), query.text(1)});
        if (rc != SQLITE_DONE) {
            // A part of the list is no list.
            files.clear();
            message = m_connection.failure(QStringLiteral("读取全文索引失败"));
            if (noteDamage())
                message = damageText(QStringLiteral("无法读取"));
        }
    }
    if (error)
        *error = message;
    return files;
}

} // namespace archiva::contentindex
