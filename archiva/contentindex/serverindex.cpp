#include "serverindex.h"

#include "catalogue.h"
#include "index.h"
#include "postings.h"
#include "servertables.h"
#include "syncplan.h"
#include "text.h"

#include "common/data/dataerror.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/pg/pgerror.h"
#include "common/data/programfolder.h"
#include "common/data/sqlitestatement.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace archiva::contentindex {

namespace {

using data::DataError;
using data::PgConnection;
using data::PgTransaction;

// The server's text cannot hold U+0000; nothing a word can contain either.
QString serverText(QString text)
{
    return text.remove(QChar(0));
}

// A text[] value, bound like any other: every element quoted, a null
// QString a NULL.
QString arrayLiteral(const QStringList& items)
{
    QString out = QStringLiteral("{");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        if (items[i].isNull()) {
            out += QStringLiteral("NULL");
            continue;
        }
        out += QLatin1Char('"');
        for (QChar c : items[i]) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                out += QLatin1Char('\\');
            out += c;
        }
        out += QLatin1Char('"');
    }
    out += QLatin1Char('}');
    return out;
}

QString readFailed(PgConnection& server)
{
    return QStringLiteral("读取数据库服务器“%1”上的全文索引失败").arg(server.serverName());
}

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
                    readFailed(server));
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
                {arrayLiteral(keys), arrayLiteral(names), arrayLiteral(seconds),
                 arrayLiteral(firsts), arrayLiteral(addresses), arrayLiteral(paths)},
                writeFailed(server));
}

// The catalogue's entries as the search shows them; rewritten only when
// something differs.
void mirrorEntries(PgConnection& server, const std::vector<IndexedEntry>& entries)
{
    const data::PgResult stored =
        server.exec(QStringLiteral("SELECT entry, ming, diqu, sheng, wangzhi, path "
                                   "FROM buildoc_ft_entry ORDER BY entry"),
                    {}, readFailed(server));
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
        readFailed(server));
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
        qint64 bytes = 0;
        int j = i;
        while (j < sizes.rows() && (j == i || bytes + sizes.text(j, 1).toLongLong() <= pieceBytes))
            bytes += sizes.text(j++, 1).toLongLong();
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
                    {postingBlock, below}, readFailed(server));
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
                        {arrayLiteral(ids)}, writeFailed(server));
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

// --- searching

ServerSearcher::ServerSearcher(const QString& connectionString)
    : m_server(std::make_unique<PgConnection>(connectionString))
{
}

ServerSearcher::~ServerSearcher() = default;

namespace {

qint64 integerAt(pg_result* r, int row, int column)
{
    return std::strtoll(PQgetvalue(r, row, column), nullptr, 10);
}

} // namespace

bool ServerSearcher::beginView(SearchResult* result)
{
    const QString server = m_server->serverName();
    m_server->begin();
    // One state of the index for the entries and the documents.
    m_server->exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"), {},
                   readFailed(*m_server));
    // The lists and the unlisted texts are read by their keys only: a
    // sequential scan, which a planner without figures for tables just
    // filled may choose, reads them all. Compiling the statement costs more
    // than it saves here.
    const data::PgResult view = m_server->exec(
        QStringLiteral("SELECT set_config('enable_seqscan', 'off', true), "
                       "set_config('jit', 'off', true), to_regclass('buildoc_ft_state') IS NULL"),
        {}, readFailed(*m_server));
    if (view.text(0, 2) == QLatin1String("t")) {
        result->error = QStringLiteral("数据库服务器“%1”上还没有全文索引，要等存放文档的计算机建立")
                            .arg(server);
        return false;
    }
    const data::PgResult state = m_server->exec(
        QStringLiteral("SELECT (SELECT value FROM buildoc_ft_state WHERE name = 'generation'), "
                       "(SELECT value FROM buildoc_ft_state WHERE name = 'kind')"),
        {}, readFailed(*m_server));
    const qint64 generation = state.text(0, 0).toLongLong();
    // Tokens of another kind would not hold what this program asks for:
    // no answer rather than a wrong one, until the writer has made it anew.
    // (Another text version alone still answers exactly for its texts.)
    if (state.text(0, 1).toLongLong() % 1000 != serverTokensVersion) {
        result->error = QStringLiteral("数据库服务器“%1”上的全文索引是另一版程序建立的，"
                                       "要等存放文档的计算机重新建立后才能检索")
                            .arg(server);
        return false;
    }
    if (generation == m_generation && m_session == m_server->session())
        return true;
    // Which entries show a document: read again only after a write, and
    // paired with the documents here rather than joined on the server (a
    // join by path for every hit of a common word).
    m_entries.clear();
    m_generation = -1;
    const data::PgResult all =
        m_server->exec(QStringLiteral("SELECT d.id, e.entry FROM buildoc_ft_doc d "
                                      "JOIN buildoc_ft_entry e ON e.path = d.path "
                                      "WHERE d.status = 0 ORDER BY d.id, e.entry"),
                       {}, readFailed(*m_server));
    m_entries.reserve(std::size_t(all.rows()));
    for (int i = 0; i < all.rows(); ++i)
        m_entries.emplace_back(integerAt(all.handle(), i, 0), integerAt(all.handle(), i, 1));
    // The blocks their lists are in: the lists are keyed by block first.
    QStringList blocks;
    qint64 last = -1;
    for (const auto& [doc, entry] : m_entries)
        if (blockOf(doc) != last)
            blocks << QString::number(last = blockOf(doc));
    m_blocks = (QLatin1Char('{') + blocks.join(QLatin1Char(',')) + QLatin1Char('}')).toUtf8();
    m_generation = generation;
    m_session = m_server->session();
    return true;
}

namespace {

// Sends one statement of a search and reads its rows as they are, cancelling
// it on the server when stop says so. False when cancelled or failed (then
// result->error).
bool runSearchStatement(pg_conn* conn, const QByteArray& sql, const QByteArrayList& params,
                        bool binary, const std::function<bool()>& stop, const QString& failed,
                        const std::function<void(pg_result*)>& rows, SearchResult* result)
{
    std::vector<const char*> values;
    for (const QByteArray& p : params)
        values.push_back(p.constData());
    if (!PQsendQueryParams(conn, sql.constData(), int(values.size()), nullptr, values.data(),
                           nullptr, nullptr, binary ? 1 : 0)) {
        result->error = failed + QStringLiteral("：") + data::serverDetail(PQerrorMessage(conn));
        return false;
    }
    bool cancelSent = false;
    while (PQisBusy(conn)) {
        pollfd fd{PQsocket(conn), POLLIN, 0};
        ::poll(&fd, 1, 50);
        if (!cancelSent && stop && stop()) {
            // The server stops the statement; its error result is read below.
            if (PGcancel* cancel = PQgetCancel(conn)) {
                char buffer[256];
                PQcancel(cancel, buffer, sizeof buffer);
                PQfreeCancel(cancel);
            }
            cancelSent = true;
            result->cancelled = true;
        }
        if (!PQconsumeInput(conn))
            break;
    }
    QString error;
    while (PGresult* r = PQgetResult(conn)) {
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            if (!result->cancelled)
                rows(r);
        } else if (error.isEmpty()) {
            error = failed + QStringLiteral("：") +
                    data::describeServerError(data::ServerError::of(r), {}) +
                    QStringLiteral("（%1）").arg(data::serverDetail(PQresultErrorMessage(r)));
        }
        PQclear(r);
    }
    if (error.isEmpty() && PQstatus(conn) != CONNECTION_OK)
        error = failed + QStringLiteral("：") + data::serverDetail(PQerrorMessage(conn));
    if (result->cancelled)
        return false;
    result->error = error;
    return error.isEmpty();
}

// Both ascending: what is in `all` and not in `minus`, with `plus`.
std::vector<qint64> replaced(const std::vector<qint64>& all, const std::vector<qint64>& minus,
                             const std::vector<qint64>& plus)
{
    std::vector<qint64> kept, out;
    std::set_difference(all.begin(), all.end(), minus.begin(), minus.end(),
                        std::back_inserter(kept));
    std::set_union(kept.begin(), kept.end(), plus.begin(), plus.end(), std::back_inserter(out));
    return out;
}

} // namespace

SearchResult ServerSearcher::search(const QString& typed, const std::function<bool()>& stop)
{
    SearchResult result;
    const QStringList words = searchWords(typed);
    if (words.isEmpty())
        return result;
    // Each word's parts and their tokens. A word of nothing the server's
    // text can hold is in every text, as the plain check finds it.
    QStringList folded, tokens;
    QList<QList<WordPart>> parts;
    for (const QString& w : words) {
        const QString f = foldText(serverText(w));
        if (f.isEmpty() || folded.contains(f))
            continue;
        folded << f;
        parts << wordParts(f);
        for (const WordPart& part : parts.back())
            if (!tokens.contains(part.token))
                tokens << part.token;
    }
    const QString server = m_server->serverName();
    const QString failed = QStringLiteral("检索数据库服务器“%1”上的全文索引失败").arg(server);
    std::vector<qint64> docs;
    try {
        if (!beginView(&result)) {
            m_server->rollback();
            return result;
        }
        pg_conn* conn = m_server->handle();
        // The parts' lists, a block at a time in the order of the ids.
        QHash<QString, TokenList> lists;
        bool ok = folded.isEmpty() ||
                  runSearchStatement(
                      conn,
                      "SELECT token, docs FROM buildoc_ft_list WHERE block = ANY($1::integer[]) "
                      "AND token = ANY($2::text[]) ORDER BY block, token, part",
                      {m_blocks, arrayLiteral(tokens).toUtf8()}, true, stop, failed,
                      [&](pg_result* r) {
                          for (int i = 0, n = PQntuples(r); i < n; ++i) {
                              const QString token =
                                  QString::fromUtf8(PQgetvalue(r, i, 0), PQgetlength(r, i, 0));
                              lists[token].append(PQgetvalue(r, i, 1), PQgetlength(r, i, 1),
                                                  placesKept(token));
                          }
                      },
                      &result);
        // Texts written since their lists were made: their lists may be
        // those of an earlier text, so these are checked on their own.
        std::vector<qint64> unlisted, unlistedHits;
        if (ok) {
            QByteArrayList checks, params;
            for (const QString& w : folded) {
                params << w.toUtf8();
                checks << "strpos(folded, $" + QByteArray::number(params.size()) + ") > 0";
            }
            const QByteArray sql = "SELECT id, " +
                                   (checks.isEmpty() ? QByteArray("true") : checks.join(" AND ")) +
                                   " FROM buildoc_ft_body" +
                                   (folded.isEmpty() ? "" : " WHERE NOT listed") + " ORDER BY id";
            ok = runSearchStatement(
                conn, sql, params, false, stop, failed,
                [&](pg_result* r) {
                    for (int i = 0, n = PQntuples(r); i < n; ++i) {
                        unlisted.push_back(integerAt(r, i, 0));
                        if (*PQgetvalue(r, i, 1) == 't')
                            unlistedHits.push_back(unlisted.back());
                    }
                },
                &result);
        }
        m_server->rollback();
        if (ok) {
            for (qsizetype i = 0; i < parts.size(); ++i) {
                std::vector<qint64> with = documentsWith(parts[i], lists);
                if (i == 0) {
                    docs = std::move(with);
                } else {
                    std::vector<qint64> both;
                    std::set_intersection(docs.begin(), docs.end(), with.begin(), with.end(),
                                          std::back_inserter(both));
                    docs = std::move(both);
                }
            }
            docs = replaced(docs, unlisted, unlistedHits);
        }
    } catch (const DataError& e) {
        result.error = e.message();
        m_server->rollback();
    }
    if (result.cancelled || !result.error.isEmpty()) {
        if (result.cancelled)
            result.error.clear();
        return result;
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
    std::sort(result.hits.begin(), result.hits.end(), [](const Hit& a, const Hit& b) {
        return a.key < b.key || (a.key == b.key && a.doc < b.doc);
    });
    return result;
}

// --- what the window reads

ServerIndexReader::ServerIndexReader(const QString& connectionString)
    : m_server(std::make_unique<PgConnection>(connectionString))
{
}

ServerIndexReader::~ServerIndexReader() = default;

Description ServerIndexReader::describe(qint64 key, QString* error)
{
    Description d;
    try {
        const data::PgResult r =
            m_server->exec(QStringLiteral("SELECT ming, diqu, sheng, wangzhi FROM buildoc_ft_entry "
                                          "WHERE entry = $1"),
                           {key}, readFailed(*m_server));
        if (r.rows() == 1)
            d = {r.text(0, 0), r.text(0, 1), r.text(0, 2), r.text(0, 3)};
        if (error)
            error->clear();
    } catch (const DataError& e) {
        if (error)
            *error = e.message();
    }
    return d;
}

QString ServerIndexReader::documentText(qint64 doc, QString* error)
{
    QString text;
    try {
        const data::PgResult r =
            m_server->exec(QStringLiteral("SELECT body FROM buildoc_ft_body WHERE id = $1"), {doc},
                           readFailed(*m_server));
        if (r.rows() == 1)
            text = r.text(0, 0);
        if (error)
            error->clear();
    } catch (const DataError& e) {
        if (error)
            *error = e.message();
    }
    return text;
}

bool ServerIndexReader::recognised(qint64 doc, QString* error)
{
    bool answer = false;
    try {
        const data::PgResult r =
            m_server->exec(QStringLiteral("SELECT ocr FROM buildoc_ft_doc WHERE id = $1"), {doc},
                           readFailed(*m_server));
        answer = r.rows() == 1 && r.text(0, 0) != QLatin1String("0");
        if (error)
            error->clear();
    } catch (const DataError& e) {
        if (error)
            *error = e.message();
    }
    return answer;
}

QList<FailedFile> ServerIndexReader::failedFiles(QString* error)
{
    QList<FailedFile> files;
    try {
        const data::PgResult r = m_server->exec(
            QStringLiteral("SELECT path, reason FROM buildoc_ft_doc WHERE status <> 0 "
                           "ORDER BY path"),
            {}, readFailed(*m_server));
        for (int i = 0; i < r.rows(); ++i)
            files.append({r.text(i, 0), r.text(i, 1)});
        if (error)
            error->clear();
    } catch (const DataError& e) {
        if (error)
            *error = e.message();
    }
    return files;
}

} // namespace archiva::contentindex
