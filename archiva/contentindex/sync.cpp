#include "sync.h"

#include "catalogue.h"
#include "index.h"
#include "syncplan.h"
#include "text.h"

#include "common/data/sqlitestatement.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

namespace archiva::contentindex {

namespace {

using data::SqliteStatement;
using data::SqliteTransaction;

using Entry = IndexedEntry;

// Removes a file's text from the index and, when remove, its row.
bool dropText(IndexConnection& index, qint64 id, bool remove)
{
    sqlite3* db = index.handle();
    SqliteStatement old(db, "SELECT body FROM body WHERE id = ?1");
    old.bind(1, id);
    const int rc = old.step();
    if (rc == SQLITE_ROW) {
        SqliteStatement del(db, "INSERT INTO t(t, rowid, body) VALUES('delete', ?1, ?2)");
        del.bind(1, id);
        del.bindBytes(2, old.bytes(0));
        if (del.step() != SQLITE_DONE)
            return false;
        SqliteStatement row(db, "DELETE FROM body WHERE id = ?1");
        row.bind(1, id);
        if (row.step() != SQLITE_DONE)
            return false;
    } else if (rc != SQLITE_DONE) {
        return false;
    }
    if (remove) {
        SqliteStatement row(db, "DELETE FROM doc WHERE id = ?1");
        row.bind(1, id);
        return row.step() == SQLITE_DONE;
    }
    return true;
}

// The file's row and text replaced, inside the caller's transaction. Its row
// is looked up here rather than remembered from the start of the run, so
// that each path keeps exactly one row whatever was written meanwhile.
bool writeFile(IndexConnection& index, const ReadFile& file)
{
    sqlite3* db = index.handle();
    qint64 existing = 0;
    {
        SqliteStatement find(db, "SELECT id FROM doc WHERE path = ?1");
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
    SqliteStatement put(db, "INSERT INTO doc(id, path, size, mtime, status, reason, ocr) "
                            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET "
                            "size = excluded.size, mtime = excluded.mtime, "
                            "status = excluded.status, reason = excluded.reason, "
                            "ocr = excluded.ocr");
    if (existing)
        put.bind(1, existing);
    put.bind(2, file.key);
    put.bind(3, file.state.size);
    put.bind(4, file.state.mtime);
    put.bind(5, qint64(file.ok ? 0 : 1));
    put.bind(6, file.ok ? QString() : file.reason);
    put.bind(7, qint64(file.ok && file.recognised ? 1 : 0));
    if (put.step() != SQLITE_DONE)
        return false;
    const qint64 id = existing ? existing : sqlite3_last_insert_rowid(db);
    if (!file.ok)
        return true;
    SqliteStatement row(db, "INSERT INTO body(id, body) VALUES(?1, ?2)");
    row.bind(1, id);
    row.bindBytes(2, file.text);
    if (row.step() != SQLITE_DONE)
        return false;
    SqliteStatement fts(db, "INSERT INTO t(rowid, body) VALUES(?1, ?2)");
    fts.bind(1, id);
    fts.bindBytes(2, file.text);
    return fts.step() == SQLITE_DONE;
}

// Every transaction that changes the texts comes here. It counts the files
// written since the engine's segments were last merged into one, and bumps
// the generation by which a search split over several connections knows
// they all read the same texts.
bool addUnmerged(IndexConnection& index, qint64 files)
{
    SqliteStatement add(index.handle(),
                        "UPDATE state SET value = value + ?1 WHERE name = 'unmerged'");
    add.bind(1, files);
    SqliteStatement bump(index.handle(), "INSERT INTO state(name, value) VALUES('generation', 1) "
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
    if (!index.state("unmerged", &unmerged)) {
        *error = index.failure(QStringLiteral("读取全文索引失败"));
        return false;
    }
    if (unmerged <= 0)
        return true;
    {
        // The small rows, not the texts: counting those reads every page.
        SqliteStatement count(db, "SELECT count(*) FROM doc WHERE status = 0");
        if (count.step() != SQLITE_ROW) {
            *error = index.failure(QStringLiteral("读取全文索引失败"));
            return false;
        }
        if (unmerged * 10 < count.integer(0))
            return true;
    }
    if (starting)
        starting();
    SqliteStatement step(db, "INSERT INTO t(t, rank) VALUES('merge', ?1)");
    while (!cancelled()) {
        SqliteTransaction merging(db, SqliteTransaction::Kind::Immediate);
        if (!index.began(merging, error))
            return false;
        const sqlite3_int64 before = sqlite3_total_changes64(db);
        step.reset();
        // Negative: every segment takes part, whatever its level.
        step.bind(1, qint64(-mergePages));
        if (step.step() != SQLITE_DONE) {
            *error = index.failure(QStringLiteral("整理全文索引失败"));
            return false;
        }
        // The engine's own measure: fewer than two rows changed, nothing left.
        const bool done = sqlite3_total_changes64(db) - before < 2;
        if (done && !index.exec("UPDATE state SET value = 0 WHERE name = 'unmerged'", error))
            return false;
        if (!index.commit(merging, error))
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
        SqliteStatement stored(db, "SELECT entry, ming, diqu, sheng, wangzhi, path FROM entry "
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
    SqliteTransaction rewrite(db, SqliteTransaction::Kind::Immediate);
    if (!index.began(rewrite, error) || !index.exec("DELETE FROM entry", error))
        return false;
    SqliteStatement ins(db, "INSERT INTO entry(entry, ming, diqu, sheng, wangzhi, path) "
                            "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    for (const Entry& e : entries) {
        ins.reset();
        ins.bind(1, e.key);
        ins.bind(2, e.name);
        ins.bind(3, e.second);
        ins.bind(4, e.first);
        ins.bind(5, e.address);
        ins.bind(6, e.path);
        if (ins.step() != SQLITE_DONE) {
            *error = index.failure(QStringLiteral("写入全文索引失败"));
            return false;
        }
    }
    return index.commit(rewrite, error);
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
        SqliteStatement all(db, "SELECT id, path, size, mtime, status, reason FROM doc");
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

    const SyncPlan plan = planSync(entries, recorded);
    report.files = plan.files;
    const std::vector<FileWork>& work = plan.work;
    const std::vector<qint64>& gone = plan.gone;
    if (!gone.empty()) {
        SqliteTransaction removing(db, SqliteTransaction::Kind::Immediate);
        if (!connection.began(removing, &report.error))
            return false;
        for (qint64 id : gone) {
            if (!dropText(connection, id, true)) {
                report.error = connection.failure(QStringLiteral("从全文索引删除文档失败"));
                return false;
            }
        }
        if (!addUnmerged(connection, qint64(gone.size()))) {
            report.error = connection.failure(QStringLiteral("写入全文索引失败"));
            return false;
        }
        if (!connection.commit(removing, &report.error))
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
        const std::vector<ReadFile> batch = readBatch(work, &next, options, report);
        if (!batch.empty()) {
            SqliteTransaction writing(db, SqliteTransaction::Kind::Immediate);
            if (!connection.began(writing, &report.error))
                return false;
            int inBatch = 0;
            for (const ReadFile& file : batch) {
                if (!writeFile(connection, file)) {
                    report.error =
                        connection.failure(QStringLiteral("写入全文索引失败（%1）").arg(file.key));
                    return false;
                }
                ++inBatch;
                if (options.afterFileWritten)
                    options.afterFileWritten(inBatch);
            }
            if (!addUnmerged(connection, inBatch)) {
                report.error = connection.failure(QStringLiteral("写入全文索引失败"));
                return false;
            }
            if (!connection.commit(writing, &report.error))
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

// Whether a run is writing, kept in the index: still set when the next run
// starts, the last one ended without saying so (killed, the power cut).
bool markRunning(IndexConnection& index, bool running, QString* error)
{
    SqliteStatement mark(index.handle(), "INSERT INTO state(name, value) VALUES('running', ?1) "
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
        SqliteStatement check(index.handle(), "PRAGMA integrity_check(1)");
        const int rc = check.step();
        if (rc == SQLITE_ROW && check.text(0) != QLatin1String("ok"))
            return Health::Damaged;
        if (rc != SQLITE_ROW) {
            *error = index.failure(QStringLiteral("检查全文索引失败"));
            return index.damaged() ? Health::Damaged : Health::Unknown;
        }
    }
    SqliteStatement check(index.handle(), "INSERT INTO t(t, rank) VALUES('integrity-check', 1)");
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

SyncReport syncIndex(CatalogueSource& catalogue, const QString& index, const SyncOptions& options)
{
    SyncReport report;
    RunLock lock(index);
    if (lock.taken()) {
        report.busy = true;
        return report;
    }
    std::vector<Entry> entries;
    if (!readIndexedEntries(catalogue, &entries, &report.error))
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
    const bool check = options.check || !connection.state("running", &running) || running;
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

SyncReport syncIndex(const QString& cataloguePath, const QString& indexPath,
                     const SyncOptions& options)
{
    CatalogueReader catalogue = CatalogueReader::file(cataloguePath);
    return syncIndex(catalogue, indexPath, options);
}

} // namespace archiva::contentindex
