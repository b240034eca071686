/*
 * Copies the tables of an embedded SQLite catalogue or directory file into a PostgreSQL database,
 * and brings an existing server's triggers and search indexes up to date. copyToServer opens the
 * file through Source and picks the table set by which tables the file holds. It checks every
 * expected column before touching the server. Then, inside one PgTransaction, it claims the
 * tables, creates or checks and empties each one, installs the notifications, streams each table's
 * rows through COPY and restarts its key. upgradeServer checks each table set already on the
 * server and reapplies notifications and indexes, and run parses the command line and chooses
 * between the two.
 */
#include "migrate.h"

#include "common/data/cipherformat.h"
#include "common/data/dataerror.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/sqlite3_shim.h"
#include "common/data/sqlitestatement.h"
#include "tools/schema.h"
#include "tools/serverschema.h"

#include "archiva/contentindex/servertables.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <limits>

using data::DataError;
using data::PgConnection;

namespace migrate {

namespace {

// Quotes a name by PgConnection's rule; the copy quotes every column name twice, once with this
// and once with quoteSqlite, because each engine reads the same list.
QString quote(const QString& name)
{
    return PgConnection::quoteIdentifier(name);
}

// Doubles each double quote and wraps the whole in double quotes, so a"b becomes "a""b" and the
// name is read as a name, never as SQL.
QString quoteSqlite(const QString& name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// --- the embedded file

class Source
{
public:
    // A missing path or a folder is refused first, each with its own message. The file is tried
    // with no key, then with the given password or, when that is empty, the directory's built-in
    // key; a file neither attempt opens is refused as no database or a wrong password.
    Source(const QString& path, const QString& password) : m_path(path)
    {
        const QFileInfo info(path);
        if (!info.exists())
            throw DataError(QStringLiteral("找不到数据库文件“%1”").arg(path));
        if (!info.isFile())
            throw DataError(QStringLiteral("“%1”不是数据库文件").arg(path));
        // A plain catalogue first; SQLCipher reads plain files without a key.
        // Then the directory's key.
        if (!tryOpen(QByteArray()) &&
            !tryOpen(password.isEmpty() ? QByteArray(data::directoryKey) : password.toUtf8()))
            throw DataError(QStringLiteral("无法打开数据库文件“%1”：不是有效的数据库文件，"
                                           "或数据库密码不正确")
                                .arg(path));
    }
    ~Source() { sqlite3_close_v2(m_db); }
    // Copying is deleted because the destructor closes the one handle this object owns.
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    sqlite3* db() const { return m_db; }
    const QString& path() const { return m_path; }

    // Only entries of type 'table' count, so a view or index with that name does not.
    bool hasTable(const char* name) const
    {
        data::SqliteStatement s(m_db,
                                "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        s.bindText(1, name);
        return s.step() == SQLITE_ROW;
    }

    QStringList columns(const char* table) const
    {
        QStringList names;
        data::SqliteStatement s(m_db, QStringLiteral("PRAGMA table_info(%1)")
                                          .arg(quoteSqlite(QString::fromUtf8(table)))
                                          .toUtf8());
        while (s.step() == SQLITE_ROW)
            names << s.text(1);
        return names;
    }

private:
    // Each attempt closes the previous handle and starts fresh, so the keyed attempt inherits
    // nothing from the plain one. An empty key sets none. Opening reads nothing, so the count over
    // sqlite_master is the real test: it fails for an encrypted file read without the right key.
    bool tryOpen(const QByteArray& key)
    {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db, SQLITE_OPEN_READONLY,
                            nullptr) != SQLITE_OK)
            return false;
        if (!key.isEmpty() && data::sqliteKey(m_db, key, data::cipherPageSize) != SQLITE_OK)
            return false;
        return sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                            nullptr) == SQLITE_OK;
    }

    QString m_path;
    // Null until tryOpen opens the file; closed by the destructor.
    sqlite3* m_db = nullptr;
};

// Characters in strict UTF-8 (what the server accepts), or -1 when the bytes
// are no such text.
qint64 utf8Characters(const unsigned char* p, std::size_t n)
{
    qint64 count = 0;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t len;
        unsigned min;
        unsigned code;
        // One byte below 0x80 is a whole character. Otherwise the lead byte gives the length, the
        // smallest code point that length may carry and the lead's payload bits; a byte of
        // 0x80–0xBF or 0xF8–0xFF cannot start a character and ends the check.
        if (c < 0x80) {
            ++i;
            ++count;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            len = 2;
            min = 0x80;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            min = 0x800;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            min = 0x10000;
            code = c & 0x07;
        } else {
            return -1;
        }
        // A sequence running past the end of the bytes is refused.
        if (i + len > n)
            return -1;
        // Each continuation byte must be 10xxxxxx and adds six bits: for 中, E4 B8 AD gives 0x4,
        // then 0x138, then 0x4E2D.
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80)
                return -1;
            code = (code << 6) | (p[i + k] & 0x3f);
        }
        // Overlong forms (C0 80 gives 0, below the minimum 0x80), values past U+10FFFF and the
        // surrogates D800–DFFF are refused.
        if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return -1;
        i += len;
        ++count;
    }
    return count;
}

// One table of the copy: the schema entry it matches and the file's columns beyond it, in the
// file's order. One is built for every table before the server is touched.
struct SourceTable
{
    const Table* table;
    QStringList extra; // further columns of the file, copied as text
};

} // namespace

std::vector<Count> copyToServer(const QString& sourcePath, PgConnection& target,
                                const Options& options)
{
    // The password is used only when the file does not open without a key.
    const Source source(sourcePath, options.password);
    const std::vector<Table>* tables = nullptr;
    // cominfo is checked first, so a file holding both sets is taken as a directory.
    if (source.hasTable("cominfo"))
        tables = &schema::directoryTables;
    else if (source.hasTable("sheng") && source.hasTable("diqu") && source.hasTable("diantai"))
        tables = &schema::catalogueTables;
    else
        throw DataError(QStringLiteral("“%1”既不是目录数据库（sheng、diqu、diantai 表），"
                                       "也不是名录数据库（cominfo 表）")
                            .arg(sourcePath));

    // These two texts open and close each message thrown once the server is involved.
    const QString failed = QStringLiteral("复制到数据库服务器“%1”失败").arg(target.serverName());
    const QString unchanged = QStringLiteral("服务器上的数据没有改变");

    // Every table's columns are checked here, before the transaction, so a missing column is
    // refused with nothing sent to the server.
    std::vector<SourceTable> plan;
    for (const Table& t : *tables) {
        const QStringList have = source.columns(t.name);
        SourceTable st{&t, {}};
        QStringList known{QString::fromUtf8(t.key)};
        for (const Column& c : t.columns)
            known << QString::fromUtf8(c.name);
        // Every schema column, key included, must be in the file; for a table the file lacks, the
        // first one reported is the key.
        for (const QString& k : known) {
            if (!have.contains(k))
                throw DataError(QStringLiteral("数据库文件“%1”的数据表“%2”中没有字段“%3”")
                                    .arg(sourcePath, QString::fromUtf8(t.name), k));
        }
        // Any other column of the file becomes an extra and travels as text.
        for (const QString& h : have) {
            if (!known.contains(h))
                st.extra << h;
        }
        plan.push_back(st);
    }

    std::vector<Count> counts;
    qint64 sent = 0;
    // commit() comes only at the very end, so a throw anywhere from here leaves the transaction
    // uncommitted.
    data::PgTransaction transaction(target);
    // The claim comes before any table is examined, so a second run finds it taken and stops
    // before changing anything.
    if (!claimTables(target))
        throw DataError(QStringLiteral("%1：%2。%3").arg(failed, claimedElsewhere(), unchanged));
    // The tables are emptied or new: holders list again, no entry per row.
    target.exec(quietLogStatement(), {}, failed);
    for (const SourceTable& st : plan) {
        const QString name = QString::fromUtf8(st.table->name);
        const QString table = quote(name);
        // to_regclass yields null when no relation has that name; it gets the quoted name, the
        // same form the statements below use.
        const bool exists =
            !target.exec(QStringLiteral("SELECT to_regclass($1)"), {table}, failed).isNull(0, 0);
        if (exists) {
            // No one else writes it while we look and copy.
            target.exec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(table), {},
                        failed);
            // A table made otherwise would change the rows (blank-padded,
            // cut) or keep the programs from adding any.
            const QString problem = tableProblem(target, *st.table, st.extra);
            if (!problem.isEmpty())
                throw DataError(
                    QStringLiteral("%1：服务器上的%2。%3").arg(failed, problem, unchanged));
            // Counted after the lock, so no row can arrive between the count and the truncate.
            const qint64 rows =
                target.exec(QStringLiteral("SELECT count(*) FROM %1").arg(table), {}, failed)
                    .text(0, 0)
                    .toLongLong();
            // A table that already holds rows is refused unless --replace was given; with it,
            // TRUNCATE empties the table inside the same transaction.
            if (rows > 0 && !options.replace)
                throw DataError(
                    QStringLiteral("服务器上的数据表“%1”已有 %2 条记录，没有复制任何数据。"
                                   "要用本次复制的数据替换它们，请加 --replace")
                        .arg(name)
                        .arg(rows));
            if (rows > 0)
                target.exec(QStringLiteral("TRUNCATE %1").arg(table), {}, failed);
            // Extra columns are added as text; IF NOT EXISTS keeps one already there from an
            // earlier copy.
            for (const QString& extra : st.extra)
                target.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 text")
                                .arg(table, quote(extra)),
                            {}, failed);
        } else {
            // A new table gets the extras as text columns, which createTableStatement puts before
            // the key.
            QStringList extras;
            for (const QString& extra : st.extra)
                extras << quote(extra) + QStringLiteral(" text");
            target.exec(createTableStatement(*st.table, extras), {}, failed);
        }
    }
    // The triggers go in once every table of the set exists and before any row is copied.
    for (const QString& sql : notificationStatements(*tables))
        target.exec(sql, {}, failed);

    // Second pass: the rows, table by table in schema order.
    for (const SourceTable& st : plan) {
        const Table& t = *st.table;
        const QString name = QString::fromUtf8(t.name);
        // columns and sizes run in parallel: index 0 is the key with no size check, then the
        // schema columns with their limits, then the extras with 0 (no limit). For diqu: 编号/0,
        // diqu/50, sheng/50.
        QStringList columns{QString::fromUtf8(t.key)};
        std::vector<int> sizes{0};
        for (const Column& c : t.columns) {
            columns << QString::fromUtf8(c.name);
            sizes.push_back(c.size);
        }
        for (const QString& e : st.extra) {
            columns << e;
            sizes.push_back(0);
        }
        QStringList quotedSource;
        QStringList quotedTarget;
        for (const QString& c : columns) {
            quotedSource << quoteSqlite(c);
            quotedTarget << quote(c);
        }
        // ORDER BY 1 reads the rows in key order.
        const data::SqliteStatement statement(
            source.db(), QStringLiteral("SELECT %1 FROM %2 ORDER BY 1")
                             .arg(quotedSource.join(QLatin1Char(',')), quoteSqlite(name))
                             .toUtf8());
        // A statement that failed to prepare tests false, and SQLite's own error text goes into
        // the message.
        if (!statement)
            throw DataError(
                QStringLiteral("读取数据库文件“%1”的数据表“%2”失败（%3）")
                    .arg(sourcePath, name, QString::fromUtf8(sqlite3_errmsg(source.db()))));
        sqlite3_stmt* read = statement.get();

        // COPY lists the columns in the SELECT's order, so field c of each line lands in
        // columns[c].
        target.copyBegin(QStringLiteral("COPY %1 (%2) FROM STDIN")
                             .arg(quote(name), quotedTarget.join(QLatin1Char(','))),
                         failed);
        qint64 rows = 0;
        try {
            QByteArray buffer;
            // Lines collect into a buffer of about 256 KiB (1 << 18 bytes) before each copyData
            // call.
            buffer.reserve(1 << 18);
            int rc;
            while ((rc = sqlite3_step(read)) == SQLITE_ROW) {
                // The key as text, used only by the messages that name the row.
                const QString key =
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)));
                // refuse always throws, naming the table, the key column, this row's key, the
                // column and the reason, so each check below ends the copy of everything.
                auto refuse = [&](const QString& column, const QString& why) {
                    throw DataError(QStringLiteral("%1：数据表“%2”中%3为 %4 的记录的字段“%5”%6。%7")
                                        .arg(failed, name, QString::fromUtf8(t.key), key, column,
                                             why, unchanged));
                };
                // The key must be stored as an integer and fit in 32 bits: 3000000000 exceeds
                // 2147483647, and a stored 5.0 has type REAL; both are refused.
                const qint64 keyValue = sqlite3_column_int64(read, 0);
                if (sqlite3_column_type(read, 0) != SQLITE_INTEGER ||
                    keyValue < std::numeric_limits<qint32>::min() ||
                    keyValue > std::numeric_limits<qint32>::max())
                    refuse(QString::fromUtf8(t.key), QStringLiteral("不是 32 位整数"));
                buffer += QByteArray::number(keyValue);
                // Fields are tab-separated in COPY's text format; NULL becomes \N, that format's
                // null marker.
                for (int c = 1; c < int(columns.size()); ++c) {
                    buffer += '\t';
                    if (sqlite3_column_type(read, c) == SQLITE_NULL) {
                        buffer += "\\N";
                        continue;
                    }
                    // sqlite3_column_text comes before sqlite3_column_bytes, so the byte count is
                    // that of the UTF-8 text just fetched.
                    const auto* text = sqlite3_column_text(read, c);
                    const std::size_t n = std::size_t(sqlite3_column_bytes(read, c));
                    // A NUL byte is refused before the UTF-8 check.
                    if (std::memchr(text, 0, n))
                        refuse(columns[c], QStringLiteral("含有空字符（NUL），服务器不能保存"));
                    const qint64 characters = utf8Characters(text, n);
                    if (characters < 0)
                        refuse(columns[c], QStringLiteral("不是有效的 UTF-8 文字，服务器不能保存"));
                    // The limit counts characters, not bytes: 50 Chinese characters are 150 bytes
                    // and still fit diqu's 50.
                    if (sizes[std::size_t(c)] > 0 && characters > sizes[std::size_t(c)])
                        refuse(columns[c], QStringLiteral("有 %1 个字符，服务器上的字段最多 %2 "
                                                          "个字符")
                                               .arg(characters)
                                               .arg(sizes[std::size_t(c)]));
                    // appendCopyValue writes the value in COPY's text format.
                    appendCopyValue(buffer, reinterpret_cast<const char*>(text), n);
                }
                buffer += '\n';
                ++rows;
                // sent counts rows across all tables, and only when the test option is set; with
                // failAfterRows 2 the third row sent throws.
                if (options.failAfterRows >= 0 && ++sent > options.failAfterRows)
                    throw DataError(QStringLiteral("%1：测试用的中断。%2").arg(failed, unchanged));
                // Flushed once the buffer reaches 1 << 18 bytes; the remainder goes after the
                // loop.
                if (buffer.size() >= (1 << 18)) {
                    target.copyData(buffer, failed);
                    buffer.clear();
                }
            }
            // A step ending other than SQLITE_DONE is a read error, not the end of the table.
            if (rc != SQLITE_DONE)
                throw DataError(QStringLiteral("读取数据库文件“%1”的数据表“%2”失败（%3）。%4")
                                    .arg(sourcePath, name,
                                         QString::fromUtf8(sqlite3_errmsg(source.db())),
                                         unchanged));
            if (!buffer.isEmpty())
                target.copyData(buffer, failed);
        } catch (...) {
            // Any failure during the COPY, refuse included, calls copyAbort before the error goes
            // on, and copyEnd is never reached.
            target.copyAbort();
            throw;
        }
        // The server's count of received rows must equal the rows read, or the copy stops.
        const qint64 copied = target.copyEnd(failed);
        if (copied != rows)
            throw DataError(QStringLiteral("%1：数据表“%2”读出 %3 条记录，服务器只收到 %4 条。%5")
                                .arg(failed, name)
                                .arg(rows)
                                .arg(copied)
                                .arg(unchanged));
        // New rows then get keys after the largest copied one; the two values fill the statement's
        // two parameters.
        const QStringList restart = keyRestartValues(t);
        target.exec(keyRestartStatement(t), {restart[0], restart[1]}, failed);
        counts.push_back({name, rows});
        if (options.progress)
            options.progress(QStringLiteral("%1：%2 条记录").arg(name).arg(rows));
    }
    // After the rows: an index made over a full table is made once.
    addSearchIndexes(target, *tables, options.progress);
    // Every Archiva of the office searches the full-text index beside the
    // catalogue: its tables, empty until the first run fills them.
    if (tables == &schema::catalogueTables)
        archiva::contentindex::createServerTables(target);
    // Reached only when every table was copied and the indexes were made.
    transaction.commit();
    return counts;
}

void upgradeServer(PgConnection& server, const std::function<void(const QString&)>& say)
{
    const QString failed = QStringLiteral("更新数据库服务器“%1”失败").arg(server.serverName());
    const QString unchanged = QStringLiteral("服务器上的数据没有改变");
    // One transaction and the same claim as the copy, so nothing changes unless the whole upgrade
    // succeeds.
    data::PgTransaction transaction(server);
    if (!claimTables(server))
        throw DataError(QStringLiteral("%1：%2。%3").arg(failed, claimedElsewhere(), unchanged));
    bool any = false;
    // Each table set is handled on its own: one whose tables are all missing is skipped, one
    // partly present is refused, so a server holding only one set still upgrades.
    for (const std::vector<Table>* tables : {&schema::catalogueTables, &schema::directoryTables}) {
        QStringList missing;
        for (const Table& t : *tables) {
            if (server
                    .exec(QStringLiteral("SELECT to_regclass($1)"),
                          {quote(QString::fromUtf8(t.name))}, failed)
                    .isNull(0, 0))
                missing << QString::fromUtf8(t.name);
        }
        if (missing.size() == int(tables->size()))
            continue;
        // Names are joined with ”“, so the message reads “sheng”“diqu”.
        if (!missing.isEmpty())
            throw DataError(QStringLiteral("%1：服务器上没有数据表“%2”。%3")
                                .arg(failed, missing.join(QStringLiteral("”“")), unchanged));
        for (const Table& t : *tables) {
            // No text columns are passed, so further columns already on the server are not checked
            // for being text.
            const QString problem = tableProblem(server, t);
            if (!problem.isEmpty())
                throw DataError(
                    QStringLiteral("%1：服务器上的%2。%3").arg(failed, problem, unchanged));
        }
        // Set once a table set was found; if none was found, the run ends in the error below.
        any = true;
        for (const QString& sql : notificationStatements(*tables))
            server.exec(sql, {}, failed);
        QStringList names;
        for (const Table& t : *tables)
            names << QString::fromUtf8(t.name);
        if (say)
            say(QStringLiteral("数据表 %1：变更通知已更新").arg(names.join(QStringLiteral("、"))));
        // Only the indexes still missing are made, each reported through say.
        addSearchIndexes(server, *tables, say);
    }
    if (!any)
        throw DataError(QStringLiteral("%1：服务器上既没有目录的数据表（sheng、diqu、diantai），"
                                       "也没有名录的数据表（cominfo）")
                            .arg(failed));
    transaction.commit();
}

int run(const QStringList& arguments)
{
    Options options;
    QStringList positional;
    bool upgrade = false;
    // Options may stand anywhere among the arguments. An unknown option starting with --, or
    // --password as the last argument, empties positional and so always ends in the usage text.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--upgrade")) {
            upgrade = true;
        } else if (a == QLatin1String("--replace")) {
            options.replace = true;
        } else if (a == QLatin1String("--password") && i + 1 < arguments.size()) {
            options.password = arguments[++i];
        } else if (a.startsWith(QLatin1String("--"))) {
            positional.clear();
            break;
        } else {
            positional << a;
        }
    }
    auto print = [](const QString& line) {
        std::printf("%s\n", line.toUtf8().constData());
    };
    // --upgrade takes exactly one argument, the connection string; --replace and --password are
    // then not used.
    if (upgrade && positional.size() == 1) {
        PgConnection server(positional[0]);
        try {
            upgradeServer(server, print);
            std::printf("数据库服务器 %s 已更新\n", server.serverName().toUtf8().constData());
        } catch (const DataError& e) {
            std::fprintf(stderr, "migrate_to_server: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    // Exit status 2 for usage, 1 for a DataError, 0 on success.
    if (upgrade || positional.size() != 2) {
        std::fprintf(stderr,
                     "usage: migrate_to_server [--replace] [--password P] FILE CONNINFO\n"
                     "       migrate_to_server --upgrade CONNINFO\n"
                     "  FILE      tvurl.dat (catalogue) or data/com.mdb (directory)\n"
                     "  CONNINFO  libpq connection string, e.g. \"host=db dbname=buildoc\" or "
                     "\"service=buildoc\"\n"
                     "  --replace empty server tables that already hold rows\n"
                     "  --upgrade add what this version keeps on the server (change triggers, "
                     "search indexes) to existing tables\n");
        return 2;
    }
    // Progress lines go to stdout as each table finishes; afterwards each table's count follows as
    // name, tab, rows, then the total.
    PgConnection target(positional[1]);
    options.progress = print;
    try {
        const std::vector<Count> counts = copyToServer(positional[0], target, options);
        qint64 total = 0;
        for (const Count& c : counts) {
            std::printf("%s\t%lld\n", c.table.toUtf8().constData(), static_cast<long long>(c.rows));
            total += c.rows;
        }
        std::printf("共复制 %lld 条记录到 %s\n", static_cast<long long>(total),
                    target.serverName().toUtf8().constData());
    } catch (const DataError& e) {
        std::fprintf(stderr, "migrate_to_server: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace migrate
