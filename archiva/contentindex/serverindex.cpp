#include "serverindex.h"

#include "catalogue.h"
#include "index.h"
#include "postings.h"
#include "servertables.h"
#include "syncplan.h"
#include "text.h"

#include "common/data/dataerror.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/programfolder.h"
#include "common/data/sqlitestatement.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace archiva::contentindex {

namespace {

using data::DataError;
using data::PgConnection;
using data::PgTransaction;

QString writeFailed(PgConnection& server)
{
    return QStringLiteral("写入数据库服务器“%1”上的全文索引失败").arg(server.serverName());
}

// The writer's lock, held by this session until it ends. Asked again before
// each batch: a session the server dropped and that was made again has lost
// it, and another writer may have it now.
bool holdWriterLock(PgConnection& server)
{
    return server
               .exec(QStringLiteral("SELECT pg_try_advisory_lock($1)"), {serverWriterLock},
                     writeFailed(server))
               .text(0, 0) == QLatin1String("t");
}

void bumpGeneration(PgConnection& server)
{
    server.exec(QStringLiteral("UPDATE buildoc_ft_state SET value = value + 1 "
                               "WHERE name = 'generation'"),
                {}, writeFailed(server));
}

// An index of another kind (other tokens or cleaning) is emptied: every
// file is read again.
bool resetIfOtherKind(PgConnection& server)
{
    const data::PgResult kind =
        server.exec(QStringLiteral("SELECT value FROM buildoc_ft_state WHERE name = 'kind'"), {},
                    serverReadFailed(server));
    if (kind.rows() == 1 && kind.text(0, 0).toLongLong() == serverIndexKind())
        return false;
    PgTransaction reset(server);
    if (kind.rows() == 1 && kind.text(0, 0).toLongLong() / 1000 == indexVersion) {
        // The texts are this program's; only the lists are of another kind,
        // and they are made again from the texts, not from the documents
        // (recognition from scans included).
        server.exec(QStringLiteral("TRUNCATE buildoc_ft_list"), {}, writeFailed(server));
        server.exec(QStringLiteral("UPDATE buildoc_ft_body SET listed = false WHERE listed"), {},
                    writeFailed(server));
    } else {
        server.exec(QStringLiteral("TRUNCATE buildoc_ft_list, buildoc_ft_body, buildoc_ft_doc, "
                                   "buildoc_ft_entry"),
                    {}, writeFailed(server));
    }
    server.exec(QStringLiteral("INSERT INTO buildoc_ft_state(name, value) VALUES('kind', $1) "
                               "ON CONFLICT (name) DO UPDATE SET value = excluded.value"),
                {serverIndexKind()}, writeFailed(server));
    bumpGeneration(server);
    reset.commit();
    return true;
}

void writeEntries(PgConnection& server, const std::vector<IndexedEntry>& entries)
{
    QStringList keys, names, seconds, firsts, addresses, paths;
    for (const IndexedEntry& e : entries) {
        keys << QString::number(e.key);
        names << serverText(e.name);
        seconds << serverText(e.second);
        firsts << serverText(e.first);
        addresses << serverText(e.address);
        paths << serverText(e.path);
    }
    server.exec(QStringLiteral("DELETE FROM buildoc_ft_entry"), {}, writeFailed(server));
    server.exec(QStringLiteral("INSERT INTO buildoc_ft_entry(entry, ming, diqu, sheng, wangzhi, "
                               "path) SELECT * FROM unnest($1::bigint[], $2::text[], $3::text[], "
                               "$4::text[], $5::text[], $6::text[])"),
                {textArray(keys), textArray(names), textArray(seconds), textArray(firsts),
                 textArray(addresses), textArray(paths)},
                writeFailed(server));
}

// The catalogue's entries as the search shows them; rewritten only when
// something differs.
void mirrorEntries(PgConnection& server, const std::vector<IndexedEntry>& entries)
{
    const data::PgResult stored =
        server.exec(QStringLiteral("SELECT entry, ming, diqu, sheng, wangzhi, path "
                                   "FROM buildoc_ft_entry ORDER BY entry"),
                    {}, serverReadFailed(server));
    bool same = std::size_t(stored.rows()) == entries.size();
    for (int i = 0; same && i < stored.rows(); ++i) {
        const IndexedEntry e{stored.text(i, 0).toLongLong(),
                             stored.text(i, 1),
                             stored.text(i, 2),
                             stored.text(i, 3),
                             stored.text(i, 4),
                             stored.text(i, 5)};
        same = e == entries[std::size_t(i)];
    }
    if (same)
        return;
    PgTransaction rewrite(server);
    writeEntries(server, entries);
    bumpGeneration(server);
    rewrite.commit();
}

void prepareWrites(PgConnection& server)
{
    server.prepare("ft_put", QStringLiteral("INSERT INTO buildoc_ft_doc(path, size, mtime, status, "
                                            "reason, ocr) VALUES($1, $2, $3, $4, $5, $6) "
                                            "ON CONFLICT (path) DO UPDATE SET "
                                            "size = excluded.size, mtime = excluded.mtime, "
                                            "status = excluded.status, reason = excluded.reason, "
                                            "ocr = excluded.ocr RETURNING id"));
    server.prepare("ft_drop", QStringLiteral("DELETE FROM buildoc_ft_body WHERE id = $1"));
    server.prepare("ft_body", QStringLiteral("INSERT INTO buildoc_ft_body(id, body, folded) "
                                             "VALUES($1, $2, $3)"));
}

// A file's row and text replaced, inside the caller's transaction; its id
// kept when the path is known. Returns the id.
qint64 writeFile(PgConnection& server, const QString& path, const FileState& state, bool ok,
                 const QString& reason, const QString& cleaned, bool recognised)
{
    const QString what = QStringLiteral("%1（%2）").arg(writeFailed(server), path);
    const data::PgResult put =
        server.execPrepared("ft_put",
                            {serverText(path), state.size, state.mtime, ok ? 0 : 1,
                             ok ? QVariant() : QVariant(reason), ok && recognised ? 1 : 0},
                            what);
    const qint64 id = put.text(0, 0).toLongLong();
    server.execPrepared("ft_drop", {id}, what);
    if (ok) {
        const QString body = serverText(cleaned);
        server.execPrepared("ft_body", {id, body, foldText(body)}, what);
    }
    return id;
}

QHash<QString, Recorded> readRecorded(PgConnection& server)
{
    QHash<QString, Recorded> recorded;
    const data::PgResult all = server.exec(
        QStringLiteral("SELECT id, path, size, mtime, status, reason FROM buildoc_ft_doc"), {},
        serverReadFailed(server));
    recorded.reserve(all.rows());
    for (int i = 0; i < all.rows(); ++i)
        recorded.insert(all.text(i, 1), {all.text(i, 0).toLongLong(),
                                         {all.text(i, 2).toLongLong(), all.text(i, 3).toLongLong()},
                                         all.text(i, 4) != QLatin1String("0"),
                                         all.text(i, 5)});
    return recorded;
}

// After a run that wrote a tenth of the files or more: the planner's figures.
void tidyAfterWrites(PgConnection& server, bool many)
{
    if (many)
        server.exec(QStringLiteral("ANALYZE buildoc_ft_list, buildoc_ft_body, buildoc_ft_doc, "
                                   "buildoc_ft_entry"),
                    {}, writeFailed(server));
}

void putBigEndian(QByteArray& out, quint32 v, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.append(char((v >> shift) & 0xff));
}

// The lists as binary COPY rows: the packed bytes go as they are.
void copyLists(PgConnection& server, const BlockLists& lists, qint64 block, int part,
               const QString& what)
{
    // In the key's order (the token's bytes, as COLLATE "C" orders them):
    // each row goes at the end of the index rather than anywhere in it.
    const auto rows = lists.sorted();
    QByteArray out("PGCOPY\n\xff\r\n\0", 11);
    putBigEndian(out, 0, 4); // flags
    putBigEndian(out, 0, 4); // header extension
    for (const auto& [token, bytes] : rows) {
        putBigEndian(out, 4, 2);
        putBigEndian(out, 4, 4);
        putBigEndian(out, quint32(block), 4);
        putBigEndian(out, quint32(token.size()), 4);
        out += token;
        putBigEndian(out, 4, 4);
        putBigEndian(out, quint32(part), 4);
        putBigEndian(out, quint32(bytes->size()), 4);
        out.append(bytes->data(), qsizetype(bytes->size()));
        if (out.size() > (1 << 20)) {
            server.copyData(out, what);
            out.clear();
        }
    }
    putBigEndian(out, 0xffff, 2); // the end
    server.copyData(out, what);
}

// One block's lists made anew from its texts, in one transaction with the
// mark that its texts are in them. False when the writer's lock was lost.
bool listBlock(PgConnection& server, qint64 block, qint64 pieceBytes)
{
    const QString what = QStringLiteral("%1（文档列表）").arg(writeFailed(server));
    const qint64 from = block * postingBlock;
    PgTransaction listing(server);
    if (!holdWriterLock(server))
        return false;
    // The texts a piece at a time, each piece's lists a part of their own:
    // the writer's memory stays bounded whatever the texts weigh. A folded
    // text's size is known without reading it.
    const data::PgResult sizes = server.exec(
        QStringLiteral("SELECT id, octet_length(folded) FROM buildoc_ft_body WHERE id >= $1 AND "
                       "id < $2 ORDER BY id"),
        {from, from + postingBlock}, what);
    server.exec(QStringLiteral("DELETE FROM buildoc_ft_list WHERE block = $1"), {block}, what);
    int part = 0;
    for (int i = 0; i < sizes.rows(); ++part) {
        // Texts i … j - 1: at least one, then while they fit.
        qint64 bytes = 0;
        int j = i;
        for (; j < sizes.rows(); ++j) {
            const qint64 size = sizes.text(j, 1).toLongLong();
            if (j > i && bytes + size > pieceBytes)
                break;
            bytes += size;
        }
        BlockLists lists;
        {
            const data::PgResult texts = server.exec(
                QStringLiteral("SELECT id, folded FROM buildoc_ft_body WHERE id >= $1 "
                               "AND id <= $2 ORDER BY id"),
                {sizes.text(i, 0).toLongLong(), sizes.text(j - 1, 0).toLongLong()}, what);
            for (int k = 0; k < texts.rows(); ++k)
                lists.add(texts.text(k, 0).toLongLong(), texts.text(k, 1));
        }
        server.copyBegin(QStringLiteral("COPY buildoc_ft_list(block, token, part, docs) FROM "
                                        "STDIN (FORMAT binary)"),
                         what);
        try {
            copyLists(server, lists, block, part, what);
        } catch (...) {
            server.copyAbort();
            throw;
        }
        server.copyEnd(what);
        i = j;
    }
    server.exec(QStringLiteral("UPDATE buildoc_ft_body SET listed = true WHERE id >= $1 AND "
                               "id < $2 AND NOT listed"),
                {from, from + postingBlock}, what);
    listing.commit();
    return true;
}

// The texts written since their blocks' lists were made are put into them,
// in the blocks below `below` (all when negative); starting is called first
// when there are any. Until then a search checks those texts itself. False
// when the writer's lock was lost or the run was cancelled.
bool listWritten(PgConnection& server, const std::function<bool()>& cancelled, qint64 pieceBytes,
                 const std::function<void()>& starting = {}, qint64 below = -1)
{
    const data::PgResult blocks =
        server.exec(QStringLiteral("SELECT DISTINCT id / $1 FROM buildoc_ft_body WHERE NOT listed "
                                   "AND ($2 < 0 OR id < $2 * $1) ORDER BY 1"),
                    {postingBlock, below}, serverReadFailed(server));
    if (blocks.rows() > 0 && starting)
        starting();
    for (int i = 0; i < blocks.rows(); ++i) {
        if (cancelled && cancelled())
            return false;
        if (!listBlock(server, blocks.text(i, 0).toLongLong(), pieceBytes))
            return false;
    }
    return true;
}

// A machine whose program folder lacks most of the catalogue's files (the
// documents are kept elsewhere) would replace the texts the machine that
// has them read with "找不到文档文件": it writes nothing.
QString documentsMissing(const SyncPlan& plan)
{
    int missing = 0;
    for (const FileWork& w : plan.work)
        missing += w.state.size == -1 ? 1 : 0;
    if (plan.files == 0 || missing * 2 <= plan.files)
        return {};
    return QStringLiteral("程序文件夹 %1 中找不到目录所列的大多数文档（%2 个中的 %3 "
                          "个），此计算机不更新全文索引：请在存放文档的计算机上更新")
        .arg(data::ProgramFolder::path())
        .arg(plan.files)
        .arg(missing);
}

void releaseWriterLock(PgConnection& server)
{
    try {
        if (server.connected())
            server.exec(QStringLiteral("SELECT pg_advisory_unlock_all()"));
    } catch (const DataError&) {
        // The session ends with the connection, and the lock with it.
    }
}

} // namespace

QString serverBusyText(const QString& server)
{
    return QStringLiteral("另一台计算机正在建立数据库服务器“%1”上的全文索引，此处只检索")
        .arg(server);
}

SyncReport syncServerIndex(CatalogueSource& catalogue, const QString& connectionString,
                           const SyncOptions& options)
{
    SyncReport report;
    auto cancelled = [&] {
        return options.cancel && options.cancel->load();
    };
    PgConnection server(connectionString);
    try {
        if (!holdWriterLock(server)) {
            report.busy = true;
            return report;
        }
        std::vector<IndexedEntry> entries;
        if (!readIndexedEntries(catalogue, &entries, &report.error)) {
            releaseWriterLock(server);
            return report;
        }
        createServerTables(server);
        resetIfOtherKind(server);
        mirrorEntries(server, entries);
        prepareWrites(server);

        const QHash<QString, Recorded> recorded = readRecorded(server);
        const SyncPlan plan = planSync(entries, recorded);
        report.files = plan.files;
        if (const QString missing = documentsMissing(plan); !missing.isEmpty()) {
            report.error = missing;
            releaseWriterLock(server);
            return report;
        }
        if (!plan.gone.empty()) {
            QStringList ids;
            for (qint64 id : plan.gone)
                ids << QString::number(id);
            PgTransaction removing(server);
            server.exec(QStringLiteral("DELETE FROM buildoc_ft_doc WHERE id = ANY($1::bigint[])"),
                        {textArray(ids)}, writeFailed(server));
            bumpGeneration(server);
            removing.commit();
            report.removed = int(plan.gone.size());
        }

        const int total = int(plan.work.size());
        if (options.progress)
            options.progress(0, total);
        std::size_t next = 0;
        // Texts written since the lists were last made: a search checks
        // them itself, so they are put into the lists every block's worth.
        // A block still being filled waits for the end: made twice else.
        qint64 unlisted = 0;
        qint64 newest = 0;
        qint64 listedBelow = 0;
        while (next < plan.work.size()) {
            if (cancelled()) {
                report.cancelled = true;
                break;
            }
            const std::vector<ReadFile> batch = readBatch(plan.work, &next, options, report);
            if (!batch.empty()) {
                PgTransaction writing(server);
                if (!holdWriterLock(server)) {
                    report.busy = true;
                    break;
                }
                int inBatch = 0;
                for (const ReadFile& file : batch) {
                    newest = std::max(newest,
                                      writeFile(server, file.key, file.state, file.ok, file.reason,
                                                QString::fromUtf8(file.text), file.recognised));
                    if (options.afterFileWritten)
                        options.afterFileWritten(++inBatch);
                }
                bumpGeneration(server);
                writing.commit();
                unlisted += qint64(batch.size());
                if (unlisted >= postingBlock || blockOf(newest) > listedBelow) {
                    if (!listWritten(server, cancelled, options.listPieceBytes, {},
                                     blockOf(newest))) {
                        report.busy = !cancelled();
                        break;
                    }
                    unlisted = 0;
                    listedBelow = blockOf(newest);
                }
            }
            if (options.progress)
                options.progress(int(next), total);
        }
        // The rest of the lists ("正在整理全文索引" meanwhile).
        if (!report.busy && !report.cancelled && !cancelled() &&
            !listWritten(server, cancelled, options.listPieceBytes, options.merging))
            report.busy = !cancelled();
        report.cancelled = report.cancelled || cancelled();
        if (report.indexed > 0 || report.removed > 0)
            tidyAfterWrites(server, (report.indexed + report.removed) * 10 >= report.files);
        report.ok = !report.busy;
    } catch (const DataError& e) {
        report.ok = false;
        report.error = e.message();
    }
    releaseWriterLock(server);
    return report;
}

CopyReport copyIndexToServer(const QString& indexPath, const QString& connectionString,
                             const std::function<void(int done, int total)>& progress)
{
    CopyReport report;
    IndexConnection index;
    if (!index.openToRead(indexPath, &report.error))
        return report;
    sqlite3* db = index.handle();
    {
        data::SqliteStatement version(db, "PRAGMA user_version");
        if (version.step() != SQLITE_ROW || version.integer(0) != indexVersion) {
            report.error =
                QStringLiteral("全文索引文件 %1 是旧版程序建立的，不能复制到服务器").arg(indexPath);
            return report;
        }
    }
    PgConnection server(connectionString);
    try {
        if (!holdWriterLock(server)) {
            report.busy = true;
            return report;
        }
        createServerTables(server);
        prepareWrites(server);
        // One state of the file, copied whole or not at all.
        data::SqliteTransaction view(db);
        if (!index.began(view, &report.error)) {
            releaseWriterLock(server);
            return report;
        }
        const QString readIndex = QStringLiteral("读取全文索引文件 %1 失败").arg(indexPath);
        std::vector<IndexedEntry> entries;
        {
            data::SqliteStatement all(db, "SELECT entry, ming, diqu, sheng, wangzhi, path "
                                          "FROM entry ORDER BY entry");
            int rc;
            while ((rc = all.step()) == SQLITE_ROW)
                entries.push_back({all.integer(0), all.text(1), all.text(2), all.text(3),
                                   all.text(4), all.text(5)});
            if (rc != SQLITE_DONE)
                throw DataError(index.failure(readIndex));
        }
        int total = 0;
        {
            data::SqliteStatement count(db, "SELECT count(*) FROM doc");
            if (count.step() != SQLITE_ROW)
                throw DataError(index.failure(readIndex));
            total = int(count.integer(0));
        }
        PgTransaction copying(server);
        server.exec(QStringLiteral("TRUNCATE buildoc_ft_list, buildoc_ft_body, buildoc_ft_doc, "
                                   "buildoc_ft_entry"),
                    {}, writeFailed(server));
        writeEntries(server, entries);
        data::SqliteStatement docs(db, "SELECT d.path, d.size, d.mtime, d.status, d.reason, "
                                       "b.body, d.ocr FROM doc d LEFT JOIN body b ON b.id = d.id "
                                       "ORDER BY d.id");
        int rc;
        while ((rc = docs.step()) == SQLITE_ROW) {
            const bool ok = docs.integer(3) == 0;
            writeFile(server, docs.text(0), {docs.integer(1), docs.integer(2)}, ok, docs.text(4),
                      ok ? docs.text(5) : QString(), docs.integer(6) != 0);
            ++report.documents;
            if (progress && report.documents % 200 == 0)
                progress(report.documents, total);
        }
        if (rc != SQLITE_DONE)
            throw DataError(index.failure(readIndex));
        server.exec(QStringLiteral("UPDATE buildoc_ft_state SET value = $1 WHERE name = 'kind'"),
                    {serverIndexKind()}, writeFailed(server));
        bumpGeneration(server);
        copying.commit();
        if (progress)
            progress(report.documents, total);
        // Searched from now on; the lists make it quick. A writer that took
        // the lock meanwhile lists what is left at the end of its run.
        listWritten(server, {}, SyncOptions{}.listPieceBytes);
        tidyAfterWrites(server, true);
        report.ok = true;
    } catch (const DataError& e) {
        report.error = e.message();
        report.documents = 0;
    }
    releaseWriterLock(server);
    return report;
}

} // namespace archiva::contentindex
