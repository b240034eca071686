#include "index.h"

#include "text.h"

#include "archiva/documents.h"
#include "common/data/connectionstring.h"
#include "common/data/programfolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace archiva::fulltext {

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

// Stored paths come from Windows; one key per file.
QString documentKey(const QString& relative)
{
    return data::toNativeSeparators(relative.trimmed());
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
            e.path = documentKey(e.address);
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
};

// Removes a file's text from the index and, when remove, its row.
bool dropText(sqlite3* db, qint64 id, bool remove)
{
    Statement old(db, "SELECT body FROM body WHERE id = ?1");
    old.bind(1, id);
    if (old.step() == SQLITE_ROW) {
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
    }
    if (remove) {
        Statement row(db, "DELETE FROM doc WHERE id = ?1");
        row.bind(1, id);
        return row.step() == SQLITE_DONE;
    }
    return true;
}

// The file's row and text replaced, inside the caller's transaction.
bool writeFile(sqlite3* db, qint64 existing, const QString& key, const FileState& state,
               const QString& text, const QString& reason, bool ok)
{
    if (existing && !dropText(db, existing, false))
        return false;
    // A new file gets its id from the engine (a null key); a known one keeps it.
    Statement put(db, "INSERT INTO doc(id, path, size, mtime, status, reason) "
                      "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET "
                      "size = excluded.size, mtime = excluded.mtime, "
                      "status = excluded.status, reason = excluded.reason");
    if (existing)
        put.bind(1, existing);
    put.bind(2, key);
    put.bind(3, state.size);
    put.bind(4, state.mtime);
    put.bind(5, ok ? 0 : 1);
    put.bind(6, ok ? QString() : reason);
    if (put.step() != SQLITE_DONE)
        return false;
    const qint64 id = existing ? existing : sqlite3_last_insert_rowid(db);
    if (!ok)
        return true;
    const QByteArray body = text.toUtf8();
    Statement row(db, "INSERT INTO body(id, body) VALUES(?1, ?2)");
    row.bind(1, id);
    row.bindText(2, body);
    if (row.step() != SQLITE_DONE)
        return false;
    Statement fts(db, "INSERT INTO t(rowid, body) VALUES(?1, ?2)");
    fts.bind(1, id);
    fts.bindText(2, body);
    return fts.step() == SQLITE_DONE;
}

// Every transaction that changes the texts comes here. It counts the files
// written since the engine's segments were last merged into one, and bumps
// the generation by which a search split over several connections knows
// they all read the same texts.
bool addUnmerged(sqlite3* db, qint64 files)
{
    Statement add(db, "UPDATE state SET value = value + ?1 WHERE name = 'unmerged'");
    add.bind(1, files);
    Statement bump(db, "INSERT INTO state(name, value) VALUES('generation', 1) "
                       "ON CONFLICT(name) DO UPDATE SET value = value + 1");
    return add.step() == SQLITE_DONE && bump.step() == SQLITE_DONE;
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
    {
        Statement count(db, "SELECT value FROM state WHERE name = 'unmerged'");
        if (count.step() == SQLITE_ROW)
            unmerged = count.integer(0);
    }
    if (unmerged <= 0)
        return true;
    {
        // The small rows, not the texts: counting those reads every page.
        Statement count(db, "SELECT count(*) FROM doc WHERE status = 0");
        if (count.step() == SQLITE_ROW && unmerged * 10 < count.integer(0))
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
        // The engine's own measure: fewer than two rows changed, nothing left.
        const bool done = ok && sqlite3_total_changes64(db) - before < 2;
        if (done)
            ok = index.exec("UPDATE state SET value = 0 WHERE name = 'unmerged'", error);
        if (!ok) {
            if (error->isEmpty())
                *error = sqliteError(db, QStringLiteral("整理全文索引失败"));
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
        while (stored.step() == SQLITE_ROW) {
            Entry e{stored.integer(0), stored.text(1), stored.text(2),
                    stored.text(3),    stored.text(4), stored.text(5)};
            if (i >= entries.size() || !(e == entries[i])) {
                same = false;
                break;
            }
            ++i;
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
        }
    }
    if (!ok) {
        if (error->isEmpty())
            *error = sqliteError(db, QStringLiteral("写入全文索引失败"));
        index.exec("ROLLBACK");
        return false;
    }
    return index.exec("COMMIT", error);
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
}

bool IndexConnection::exec(const char* sql, QString* error)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = QStringLiteral("全文索引出错：") + QString::fromUtf8(message);
    sqlite3_free(message);
    return false;
}

bool IndexConnection::open(const QString& path, bool create, QString* error)
{
    close();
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
        if (prepareSchema(error))
            return true;
        close();
        if (!create)
            return false;
        // Not an index of ours, or of an older kind: made again.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
    }
    return false;
}

bool IndexConnection::prepareSchema(QString* error)
{
    int version = -1;
    {
        Statement v(m_db, "PRAGMA user_version");
        if (v.step() != SQLITE_ROW) {
            *error = sqliteError(m_db, QStringLiteral("全文索引文件无法读取"));
            return false;
        }
        version = int(v.integer(0));
    }
    if (version == schemaVersion)
        return exec("PRAGMA synchronous=NORMAL", error);
    if (version != 0) {
        *error = QStringLiteral("全文索引文件的版本不符");
        return false;
    }
    return exec("PRAGMA journal_mode=WAL", error) && exec("PRAGMA synchronous=NORMAL", error) &&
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
           exec(
               QByteArray("PRAGMA user_version = " + QByteArray::number(schemaVersion)).constData(),
               error) &&
           exec("COMMIT", error);
}

SyncReport syncIndex(const QString& catalogue, const QString& index, const SyncOptions& options)
{
    SyncReport report;
    auto cancelled = [&] {
        return options.cancel && options.cancel->load();
    };

    std::vector<Entry> entries;
    if (!readCatalogue(catalogue, &entries, &report.error))
        return report;
    IndexConnection connection;
    if (!connection.open(index, true, &report.error))
        return report;
    sqlite3* db = connection.handle();
    if (!mirrorEntries(connection, entries, &report.error))
        return report;

    QHash<QString, Recorded> recorded;
    {
        Statement all(db, "SELECT id, path, size, mtime FROM doc");
        while (all.step() == SQLITE_ROW)
            recorded.insert(all.text(1), {all.integer(0), {all.integer(2), all.integer(3)}});
    }

    struct Work
    {
        QString key;
        QString full;
        QString problem;
        FileState state;
        qint64 existing = 0;
    };
    std::vector<Work> work;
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
        if (it != recorded.cend()) {
            if (it->state.size == w.state.size && it->state.mtime == w.state.mtime)
                continue;
            w.existing = it->id;
        }
        work.push_back(std::move(w));
    }
    report.files = int(wanted.size());

    // Files no entry names any more.
    std::vector<qint64> gone;
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it)
        if (!wanted.contains(it.key()))
            gone.push_back(it->id);
    if (!gone.empty()) {
        if (!connection.exec("BEGIN IMMEDIATE", &report.error))
            return report;
        for (qint64 id : gone) {
            if (!dropText(db, id, true)) {
                report.error = sqliteError(db, QStringLiteral("从全文索引删除文档失败"));
                connection.exec("ROLLBACK");
                return report;
            }
        }
        if (!addUnmerged(db, qint64(gone.size()))) {
            report.error = sqliteError(db, QStringLiteral("写入全文索引失败"));
            connection.exec("ROLLBACK");
            return report;
        }
        if (!connection.exec("COMMIT", &report.error))
            return report;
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
        if (!connection.exec("BEGIN IMMEDIATE", &report.error))
            return report;
        QElapsedTimer batchTime;
        batchTime.start();
        int inBatch = 0;
        while (next < work.size() && inBatch < options.batchFiles &&
               (inBatch == 0 || batchTime.elapsed() < options.batchMs) && !cancelled()) {
            const Work& w = work[next];
            Extraction extraction;
            if (w.problem.isEmpty())
                extraction = extractDocument(w.full, options.limits);
            else
                extraction.reason = w.problem;
            const QString text = extraction.ok ? cleanText(extraction.text) : QString();
            if (!writeFile(db, w.existing, w.key, w.state, text, extraction.reason,
                           extraction.ok)) {
                report.error = sqliteError(db, QStringLiteral("写入全文索引失败（%1）").arg(w.key));
                connection.exec("ROLLBACK");
                return report;
            }
            ++inBatch;
            ++next;
            ++report.indexed;
            if (!extraction.ok)
                ++report.failed;
            if (options.afterFileWritten)
                options.afterFileWritten(inBatch);
            if (options.progress && next < work.size())
                options.progress(int(next), total);
        }
        if (!addUnmerged(db, inBatch)) {
            report.error = sqliteError(db, QStringLiteral("写入全文索引失败"));
            connection.exec("ROLLBACK");
            return report;
        }
        if (!connection.exec("COMMIT", &report.error))
            return report;
        if (options.progress)
            options.progress(int(next), total);
    }
    if (!report.cancelled) {
        QElapsedTimer mergeTime;
        mergeTime.start();
        if (!mergeSegments(connection, cancelled, options.merging, &report.merged, &report.error))
            return report;
        report.mergeMs = mergeTime.elapsed();
        report.cancelled = cancelled();
        connection.exec("PRAGMA optimize");
    }
    report.ok = true;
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
qint64 generation(sqlite3* db)
{
    Statement query(db, "SELECT value FROM state WHERE name = 'generation'");
    return query.step() == SQLITE_ROW ? query.integer(0) : 0;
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

void matchPart(sqlite3* db, const QByteArray& expression, Part& part)
{
    Statement query(db, "SELECT rowid FROM t WHERE t MATCH ?1 AND rowid >= ?2 AND rowid <= ?3 "
                        "ORDER BY rowid");
    query.bindText(1, expression);
    query.bind(2, part.from);
    query.bind(3, part.to);
    while ((part.rc = query.step()) == SQLITE_ROW)
        part.docs.push_back(query.integer(0));
    if (part.rc != SQLITE_DONE && part.rc != SQLITE_INTERRUPT)
        part.error = sqliteError(db, QStringLiteral("全文检索失败"));
}

} // namespace

bool Searcher::ensureOpen(QString* error)
{
    return openForSearch(m_connection, m_path, error);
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
        *error = sqliteError(db, QStringLiteral("全文检索失败"));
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
        if (range.step() == SQLITE_ROW && !range.isNull(0)) {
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
    auto walk = [&](sqlite3* on, std::size_t first) {
        for (std::size_t i = first; !abandon.flag && i < parts.size(); i = next++) {
            matchPart(on, utf8, parts[i]);
            if (parts[i].rc != SQLITE_DONE)
                return false;
        }
        return true;
    };

    const qint64 mine = generation(db);
    if (m_beforeParts)
        m_beforeParts();
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < std::min(parts.size(), helpers + 1); ++k) {
        IndexConnection* connection = m_partConnections[k - 1].get();
        threads.emplace_back([this, connection, &walk, &abandon, k, mine] {
            QString ignored;
            if (!openForSearch(*connection, m_path, &ignored) ||
                !connection->exec("BEGIN", &ignored))
                return;
            sqlite3* own = connection->handle();
            if (generation(own) == mine) {
                sqlite3_progress_handler(own, 2000, abandonPart, &abandon);
                walk(own, k);
                sqlite3_progress_handler(own, 0, nullptr, nullptr);
            }
            connection->exec("COMMIT");
        });
    }
    sqlite3_progress_handler(db, 2000, stop ? abandonSearch : abandonPart, &abandon);
    // A failure here is the caller's own: no use going on elsewhere.
    if (!walk(db, 0))
        abandon.flag = true;
    for (std::thread& t : threads)
        t.join();
    // What the other threads left or could not walk.
    for (Part& part : parts) {
        if (part.rc == SQLITE_DONE || abandon.flag)
            continue;
        part.docs.clear();
        part.error.clear();
        matchPart(db, utf8, part);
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
    if (!ensureOpen(&result.error))
        return result;
    QStringList folded;
    for (const QString& w : words)
        folded.append(foldText(w));
    bool exact = false;
    bool prefix = false;
    const QString expression = matchExpression(words, &exact, &prefix);
    if (expression.isEmpty())
        return result;
    sqlite3* db = m_connection.handle();
    // The whole read in one transaction: the documents and their entries
    // from the same state of the index.
    if (!m_connection.exec("BEGIN", &result.error))
        return result;
    struct End
    {
        IndexConnection& c;
        ~End() { c.exec("COMMIT"); }
    } end{m_connection};
    if (!loadEntries(&result.error))
        return result;
    // Only the engine's document list: the rest is looked up here, which is
    // several times cheaper than joining row by row.
    std::vector<qint64> docs;
    if (!matchDocuments(expression, prefix, stop, &docs, &result))
        return result;
    if (!exact) {
        // A long first token was looked up by its start: the text decides.
        Statement body(db, "SELECT body FROM body WHERE id = ?1");
        std::vector<qint64> kept;
        for (qint64 doc : docs) {
            if (stop && stop()) {
                result.cancelled = true;
                return result;
            }
            body.reset();
            body.bind(1, doc);
            if (body.step() == SQLITE_ROW && containsAll(foldText(body.text(0)), folded))
                kept.push_back(doc);
        }
        docs.swap(kept);
    }
    // Both lists by document: one pass pairs them.
    result.hits.reserve(qsizetype(docs.size()));
    auto entry = m_entries.cbegin();
    for (qint64 doc : docs) {
        while (entry != m_entries.cend() && entry->first < doc)
            ++entry;
        for (; entry != m_entries.cend() && entry->first == doc; ++entry)
            result.hits.append({entry->second, doc});
    }
    // In catalogue order; documents are mostly numbered in it already.
    const auto byKey = [](const Hit& a, const Hit& b) {
        return a.key < b.key || (a.key == b.key && a.doc < b.doc);
    };
    if (!std::is_sorted(result.hits.cbegin(), result.hits.cend(), byKey))
        std::sort(result.hits.begin(), result.hits.end(), byKey);
    return result;
}

Description Searcher::describe(qint64 key)
{
    Description description;
    QString error;
    if (!ensureOpen(&error))
        return description;
    Statement entry(m_connection.handle(),
                    "SELECT ming, diqu, sheng, wangzhi FROM entry WHERE entry = ?1");
    entry.bind(1, key);
    if (entry.step() == SQLITE_ROW) {
        description.name = entry.text(0);
        description.second = entry.text(1);
        description.first = entry.text(2);
        description.address = entry.text(3);
    }
    return description;
}

QString Searcher::snippet(qint64 doc, const QString& typed)
{
    QString error;
    if (!ensureOpen(&error))
        return QString();
    Statement body(m_connection.handle(), "SELECT body FROM body WHERE id = ?1");
    body.bind(1, doc);
    if (body.step() != SQLITE_ROW)
        return QString();
    QStringList folded;
    for (const QString& w : searchWords(typed))
        folded.append(foldText(w));
    return snippetText(body.text(0), folded);
}

QList<FailedFile> Searcher::failedFiles(QString* error)
{
    QList<FailedFile> files;
    QString message;
    if (!ensureOpen(&message)) {
        if (error)
            *error = message;
        return files;
    }
    Statement query(m_connection.handle(),
                    "SELECT path, reason FROM doc WHERE status <> 0 ORDER BY path");
    while (query.step() == SQLITE_ROW)
        files.append({query.text(0), query.text(1)});
    return files;
}

} // namespace archiva::fulltext
