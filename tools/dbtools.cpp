/*
 * Builds, extends and exports the tool's SQLite database from CSV files, with the build flag
 * choosing the schema, program names and default key. runMake and runExport parse arguments, then
 * either hand off to server routines or work on an embedded file. New files go through
 * createDatabase, which fills a temporary file from NewFiles inside one transaction and puts it in
 * place only if every step succeeded. loadCsv reads a header and rows into a RowWriter, which
 * checks each record against the table's columns and passes accepted ones to a RowTarget;
 * SqliteTarget turns them into prepared INSERT or UPDATE statements. Export runs the other way:
 * SqliteSource yields rows in key order and exportTables writes every table's CSV or none.
 */
#include "dbtools.h"

#include "folderscan.h"
#include "messagetext.h"
#include "newfiles.h"
#include "schema.h"

#include "common/data/cipherformat.h"
#include "common/data/sqlite3_shim.h"
#include "common/data/sqlitestatement.h"

#include <cstdio>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace dbtools {

namespace {

#if defined(DATA_ENGINE_SQLCIPHER)
// In SQLCipher builds the directory schema is used, otherwise the catalogue one; every function
// below reads tableList, so its order fixes the order in which CSV files are named on the command
// line.
const std::vector<TableInfo>& tableList = schema::directoryTables;
const char* const schemaText = schema::directory;
#else
const std::vector<TableInfo>& tableList = schema::catalogueTables;
const char* const schemaText = schema::catalogue;
#endif

// Wraps an identifier in double quotes and doubles any quote inside it, so a name cannot end the
// identifier early: a"b becomes "a""b".
std::string quoted(const std::string& name)
{
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"')
            q += '"';
    }
    return q + "\"";
}

// Runs one or more statements with no row callback; on failure SQLite's message (or "?" when it
// gave none) goes into the report, and the message buffer SQLite allocated is freed.
bool exec(sqlite3* db, const std::string& sql, Report& report)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        report.problem(std::string("数据库出错：") + (error ? error : "?"));
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Keys the connection only in SQLCipher builds and only when a password is given; an empty
// password leaves the file unkeyed and counts as success, as does any call in a plain SQLite
// build.
bool key(sqlite3* db, const std::string& password, Report& report)
{
#if defined(DATA_ENGINE_SQLCIPHER)
    if (password.empty())
        return true;
    if (data::sqliteKey(db, QByteArray::fromStdString(password), data::cipherPageSize) !=
        SQLITE_OK) {
        report.problem(std::string("数据库出错：") + sqlite3_errmsg(db));
        return false;
    }
    return true;
#else
    (void)db;
    (void)password;
    (void)report;
    return true;
#endif
}

// True whenever stat succeeds, so a folder or any other entry at the path counts as existing.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Keeps the CSV distinction between a null field and empty text: a null field binds SQL NULL,
// anything else binds its text, even when that text is empty.
void bindField(data::SqliteStatement& stmt, int index, const CsvReader::Field& field)
{
    if (field.null)
        stmt.bindNull(index);
    else
        stmt.bindText(index, field.text);
}

// The transaction object has already tried to begin when it was built; this only turns its result
// into a report entry.
bool begin(data::SqliteTransaction& transaction, sqlite3* db, Report& report)
{
    if (transaction.result() == SQLITE_OK)
        return true;
    report.problem(std::string("数据库出错：") + sqlite3_errmsg(db));
    return false;
}

bool commit(data::SqliteTransaction& transaction, sqlite3* db, Report& report)
{
    if (transaction.commit() == SQLITE_OK)
        return true;
    report.problem(std::string("数据库出错：") + sqlite3_errmsg(db));
    return false;
}

} // namespace

const std::vector<TableInfo>& tables()
{
    return tableList;
}

const char* makeProgram()
{
#if defined(DATA_ENGINE_SQLCIPHER)
    return "make_directory";
#else
    return "make_catalogue";
#endif
}

const char* exportProgram()
{
#if defined(DATA_ENGINE_SQLCIPHER)
    return "export_directory";
#else
    return "export_catalogue";
#endif
}

std::string defaultPassword()
{
#if defined(DATA_ENGINE_SQLCIPHER)
    return data::directoryKey;
#else
    return {};
#endif
}

// The existence check comes first so a missing file gets a plain message; the open flags carry no
// create bit, so SQLite would not make a new file here either.
sqlite3* openExisting(const std::string& path, const std::string& password, bool writable,
                      Report& report)
{
    if (!exists(path)) {
        report.problem("找不到数据库文件 " + path);
        return nullptr;
    }
    sqlite3* db = nullptr;
    const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed on this path too.
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        report.problem("打不开数据库文件 " + path + "：" + sqlite3_errmsg(db));
        sqlite3_close(db);
        return nullptr;
    }
    // Waits up to 5000 ms for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    // Opening does not read the file, so the count query is the first real read: a wrong key or a
    // file that is not a database fails here. Its raw SQLite message goes to a throwaway Report so
    // only the one clear message is shown.
    Report ignored;
    if (!key(db, password, report) || !exec(db, "SELECT count(*) FROM sqlite_master", ignored)) {
        report.problem(path + " 不是可读的数据库文件（或密码不对）");
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

namespace {

// A journal beside a database belongs to a write under way or to one that
// never finished: a new file put in its place would take that journal for
// its own and be spoilt by it.
bool journalBeside(const std::string& output, Report& report)
{
    // Both the rollback journal and the WAL file are checked; an empty one is passed over because
    // only a size above zero counts.
    for (const char* suffix : {"-journal", "-wal"}) {
        const std::string journal = output + suffix;
        struct stat st;
        if (stat(journal.c_str(), &st) == 0 && st.st_size > 0) {
            report.problem(output + " 旁边有 " + journal +
                           "：可能有程序正在写它，或上次写入没有完成；"
                           "等它写完（或用程序打开它一次）再替换");
            return true;
        }
    }
    return false;
}

} // namespace

// Steps in order: refuse an existing output without force, refuse if a journal lies beside it,
// make a temporary file through NewFiles, open it, key it, run the schema, fill it inside one
// transaction, close it, and only then commit the new file in the output's place.
bool createDatabase(const std::string& output, const std::string& password, bool force,
                    const std::function<bool(sqlite3*)>& fill, Report& report)
{
    if (exists(output) && !force) {
        report.problem(output + " 已经存在（要替换它请加 --force）");
        return false;
    }
    if (journalBeside(output, report)) {
        report.problem(output + " 没有写入");
        return false;
    }
    NewFiles files;
    std::string problem;
    const std::string temporary = files.add(output, problem);
    sqlite3* db = nullptr;
    // ok stays false when NewFiles gave no temporary name, and then the open is never tried.
    bool ok = !temporary.empty() &&
              sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    // A message from NewFiles is kept; otherwise the open failed, and db may be null if SQLite
    // allocated no handle, hence "?".
    if (!ok && problem.empty())
        problem = "无法创建 " + output + "：" + (db ? sqlite3_errmsg(db) : "?");
    // Short-circuiting means key, schema and fill run only on a handle that opened.
    ok = ok && key(db, password, report) && exec(db, schemaText, report);
    if (ok) {
        data::SqliteTransaction transaction(db);
        // fill gets the open handle inside the transaction and reports its own problems; a false
        // from it skips the commit.
        ok = begin(transaction, db, report) && fill(db) && commit(transaction, db, report);
    }
    // Closing a null handle does nothing in SQLite, so this one close covers every path; the
    // transaction's block has already ended by now.
    sqlite3_close(db);
    // files.commit is reached only when every step before it succeeded, so a failed fill leaves
    // only the temporary file behind.
    ok = ok && files.commit(problem);
    if (!ok) {
        if (!problem.empty())
            report.problem(problem);
        report.problem(output + " 没有写入");
        return false;
    }
    return true;
}

namespace {

// Records into a table of an embedded file.
class SqliteTarget : public RowTarget
{
public:
    explicit SqliteTarget(sqlite3* db) : m_db(db) {}

    // For Update the SQL uses numbered parameters that match the record's positions, skipping the
    // name column, with the key numbered one past the last column. With columns [name, a, b] and
    // nameIndex 0 this gives SET "a" = ?2, "b" = ?3 WHERE key = ?4. Insert uses plain ? marks, one
    // per column in header order.
    bool prepare(const TableInfo& table, const std::vector<std::string>& columns, Mode mode,
                 int nameIndex, std::string& error) override
    {
        std::string sql;
        if (mode == Mode::Update) {
            sql = "UPDATE " + quoted(table.name) + " SET ";
            bool first = true;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (int(i) == nameIndex)
                    continue;
                sql += (first ? "" : ", ") + quoted(columns[i]) + " = ?" + std::to_string(i + 1);
                first = false;
            }
            sql += " WHERE " + quoted(table.key) + " = ?" + std::to_string(columns.size() + 1);
        } else {
            sql = "INSERT INTO " + quoted(table.name) + " (";
            std::string marks;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                sql += (i ? "," : "") + quoted(columns[i]);
                marks += i ? ",?" : "?";
            }
            sql += ") VALUES (" + marks + ")";
        }
        // write compares this count with the statement's parameter count to tell whether a key
        // must be bound.
        m_columns = int(columns.size());
        if (m_write.prepare(m_db, QByteArray::fromStdString(sql)) != SQLITE_OK) {
            error = sqlite3_errmsg(m_db);
            return false;
        }
        // IS rather than = lets a null name match stored null names, so duplicates of an empty
        // value are found as well.
        if (mode != Mode::Create) {
            // Whole-value comparison, as the maintenance window judges
            // duplicates.
            const std::string find = "SELECT " + quoted(table.key) + " FROM " + quoted(table.name) +
                                     " WHERE " + quoted(table.nameColumn) + " IS ?1";
            if (m_find.prepare(m_db, QByteArray::fromStdString(find)) != SQLITE_OK) {
                error = sqlite3_errmsg(m_db);
                return false;
            }
        }
        return true;
    }

    // Appends every key whose name matches, so the caller passes an empty vector; reset lets the
    // same statement run again for the next record.
    bool find(const CsvReader::Field& name, std::vector<long long>& keys,
              std::string& error) override
    {
        bindField(m_find, 1, name);
        int rc;
        while ((rc = m_find.step()) == SQLITE_ROW)
            keys.push_back(m_find.integer(0));
        m_find.reset();
        if (rc != SQLITE_DONE) {
            error = sqlite3_errmsg(m_db);
            return false;
        }
        return true;
    }

    // Fields bind to parameters 1..n in record order. Only the UPDATE statement has a parameter
    // past the last column (e.g. ?4 for three columns), so the key is bound only there; an INSERT
    // never sees it.
    bool write(const std::vector<CsvReader::Field>& record, long long key,
               std::string& error) override
    {
        for (std::size_t i = 0; i < record.size(); ++i)
            bindField(m_write, int(i) + 1, record[i]);
        if (sqlite3_bind_parameter_count(m_write.get()) > m_columns)
            m_write.bind(m_columns + 1, qint64(key));
        const int rc = m_write.step();
        m_write.reset();
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            error = sqlite3_errmsg(m_db);
            return false;
        }
        return true;
    }

private:
    sqlite3* m_db;
    data::SqliteStatement m_write;
    data::SqliteStatement m_find;
    int m_columns = 0;
};

// A table of an embedded file, read in key order.
class SqliteSource : public RowSource
{
public:
    explicit SqliteSource(sqlite3* db) : m_db(db) {}

    // Selects the table's declared columns in declaration order, sorted by key, so repeated
    // exports of the same data come out in the same order.
    bool start(const TableInfo& table, std::string& error) override
    {
        std::string sql = "SELECT ";
        for (std::size_t i = 0; i < table.columns.size(); ++i)
            sql += (i ? "," : "") + quoted(table.columns[i].name);
        sql += " FROM " + quoted(table.name) + " ORDER BY " + quoted(table.key);
        if (m_stmt.prepare(m_db, QByteArray::fromStdString(sql)) != SQLITE_OK) {
            error = sqlite3_errmsg(m_db);
            return false;
        }
        return true;
    }

    // Returns false both at the end and on an error; error is set only in the second case, which
    // is how callers tell them apart. record must already hold one field per selected column.
    bool next(std::vector<CsvReader::Field>& record, std::string& error) override
    {
        const int rc = m_stmt.step();
        if (rc != SQLITE_ROW) {
            if (rc != SQLITE_DONE)
                error = sqlite3_errmsg(m_db);
            return false;
        }
        for (std::size_t i = 0; i < record.size(); ++i) {
            // The text is fetched before its byte count, and the length comes from
            // sqlite3_column_bytes, so text with embedded NULs is copied whole; a null pointer
            // here marks an SQL NULL.
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), int(i)));
            record[i].null = text == nullptr;
            record[i].text.assign(text ? text : "",
                                  text ? std::size_t(sqlite3_column_bytes(m_stmt.get(), int(i)))
                                       : 0);
        }
        return true;
    }

private:
    sqlite3* m_db;
    data::SqliteStatement m_stmt;
};

} // namespace

// Each header name must be a column of the table; its size limit is taken from that column. In
// Create mode the key column is accepted with size 0, meaning no limit. An unknown or repeated
// name, an empty header, a missing name column outside Create, or an Update with nothing but the
// name column ends construction with the writer not ready.
RowWriter::RowWriter(RowTarget& target, const TableInfo& table,
                     const std::vector<std::string>& header, Mode mode, const std::string& source,
                     Report& report)
    : m_target(target), m_table(table), m_mode(mode), m_source(source), m_report(report)
{
    std::set<std::string> seen;
    for (std::size_t i = 0; i < header.size(); ++i) {
        int size = -1;
        for (const Column& c : table.columns) {
            if (header[i] == c.name)
                size = c.size;
        }
        if (header[i] == table.key && mode == Mode::Create)
            size = 0;
        if (size < 0) {
            report.problem(source + "：表 " + table.name + " 没有列 \"" + header[i] + "\"");
            return;
        }
        // set::insert reports false for a name already seen, catching a column listed twice.
        if (!seen.insert(header[i]).second) {
            report.problem(source + "：列 \"" + header[i] + "\" 出现了两次");
            return;
        }
        if (header[i] == table.nameColumn)
            m_nameIndex = int(i);
        m_sizes.push_back(size);
        m_names.push_back(header[i]);
    }
    if (header.empty()) {
        report.problem(source + "：第一行应列出列名");
        return;
    }
    if (mode != Mode::Create && m_nameIndex < 0) {
        report.problem(source + "：缺少列 \"" + table.nameColumn + "\"，无法比较名称");
        return;
    }
    if (mode == Mode::Update && header.size() < 2) {
        report.problem(source + "：除 \"" + table.nameColumn + "\" 外没有要修改的列");
        return;
    }
    std::string error;
    // Only a failure to prepare statements marks the writer broken; header problems above just
    // leave it not ready.
    if (!target.prepare(table, header, mode, m_nameIndex, error)) {
        report.problem(source + "：" + error);
        m_broken = true;
        return;
    }
    m_ready = true;
}

// A row with the header's exact texts and no nulls is refused, as two CSV files joined one after
// the other would produce. Lengths are counted in characters, not bytes, and only against sizes
// above zero.
bool RowWriter::check(const std::vector<CsvReader::Field>& record, const std::string& where)
{
    if (record.size() != m_sizes.size()) {
        m_report.problem(where + "：有 " + std::to_string(record.size()) + " 个字段，第一行列出 " +
                         std::to_string(m_sizes.size()) + " 列");
        return false;
    }
    bool header = true;
    for (std::size_t i = 0; i < record.size(); ++i)
        header = header && !record[i].null && record[i].text == m_names[i];
    if (header) {
        m_report.problem(where + "：与第一行的列名相同，像是两个文件接在了一起");
        return false;
    }
    // Every field is checked even after a failure, so one row can report several problems at once.
    bool ok = true;
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (record[i].null)
            continue;
        const std::string& text = record[i].text;
        const int size = m_sizes[i];
        const int length = tooltext::characters(text);
        if (size > 0 && length > size) {
            m_report.problem(where + "：列 " + m_names[i] + " 超过 " + std::to_string(size) +
                             " 个字符（有 " + std::to_string(length) + " 个）：" +
                             tooltext::shown(text, 40));
            ok = false;
        }
        // A file would keep it, but no program shows it and the server's
        // text cannot hold it: refused alike.
        if (text.find('\0') != std::string::npos) {
            m_report.problem(where + "：列 " + m_names[i] + " 含有空字符（NUL），不能保存");
            ok = false;
        }
    }
    return ok;
}

// Sets both flags: a failure in the target ends the whole file, whereas a refused row only sets
// m_failed and later rows are still checked.
bool RowWriter::fail(const std::string& where, const std::string& error)
{
    m_report.problem(where + "：" + error);
    m_failed = m_broken = true;
    return false;
}

// Returns true for a skipped row as well as a written one. In Create mode the name is never looked
// up and key stays 0. Append skips any name already present; Update needs exactly one match, so
// zero or several matches are skipped with a note rather than guessed.
bool RowWriter::add(const std::vector<CsvReader::Field>& record, long line)
{
    const std::string where = m_source + ":" + std::to_string(line);
    if (!m_ready || !check(record, where)) {
        m_failed = true;
        return false;
    }
    std::string error;
    long long key = 0;
    if (m_mode != Mode::Create) {
        const CsvReader::Field& name = record[std::size_t(m_nameIndex)];
        std::vector<long long> keys;
        if (!m_target.find(name, keys, error))
            return fail(where, error);
        // The name is shortened to 40 characters for display in notes.
        const std::string label =
            m_table.name + std::string(" \"") + tooltext::shown(name.text, 40) + "\"";
        if (m_mode == Mode::Append && !keys.empty()) {
            m_report.note(where + "：" + label + " 已经存在，跳过");
            ++m_skipped;
            return true;
        }
        if (m_mode == Mode::Update) {
            if (keys.size() != 1) {
                m_report.note(where + "：" + label +
                              (keys.empty() ? " 不存在，跳过"
                                            : " 有 " + std::to_string(keys.size()) +
                                                  " 条同名记录，无法确定改哪一条，跳过"));
                ++m_skipped;
                return true;
            }
            key = keys.front();
        }
    }
    if (!m_target.write(record, key, error))
        return fail(where, error);
    ++m_added;
    return true;
}

// The target's finish is called only when no row was refused, and any refused row makes the result
// false, so loadCsv stores nothing from a file with a bad row.
bool RowWriter::finish()
{
    std::string error;
    if (m_ready && !m_failed && !m_target.finish(error))
        return fail(m_source, error);
    return !m_failed;
}

namespace {

// A blank CSV line reads as one null field.
bool blank(const std::vector<CsvReader::Field>& record)
{
    return record.size() == 1 && record[0].null;
}

} // namespace

bool loadCsv(RowTarget& target, const TableInfo& table, const std::string& path,
             TextEncoding encoding, Mode mode, Report& report)
{
    struct stat st;
    // A folder is caught before fopen so it gets its own message instead of a later read error.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        report.problem("无法读取 " + path + "：是文件夹");
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        report.problem("无法读取 " + path + "：" + failureReason(errno));
        return false;
    }
    CsvReader reader(file, encoding);
    std::vector<CsvReader::Field> record;
    bool any;
    // Leading blank lines are skipped; any is false when no non-blank record exists or reading
    // failed.
    while ((any = reader.next(record)) && blank(record)) {
    }
    bool ok = false;
    if (any) {
        // The first non-blank record is the header; its field texts become the column names.
        std::vector<std::string> header;
        for (const CsvReader::Field& f : record)
            header.push_back(f.text);
        RowWriter writer(target, table, header, mode, path, report);
        ok = writer.ready();
        while (ok && reader.next(record)) {
            if (blank(record))
                continue;
            // Refused rows are all listed; a database failure ends the file.
            writer.add(record, reader.recordLine());
            // add's result is not used to stop: refused rows only set a flag, so the loop goes on
            // to list them all, and stops only once the writer is broken.
            ok = !writer.broken();
        }
        // A file that cannot be read to its end is not stored in part.
        ok = ok && reader.error().empty() && writer.finish();
        if (ok) {
            std::string line = std::string(table.name) + "：";
            if (mode == Mode::Update)
                line += "修改 " + std::to_string(writer.added()) + " 行";
            else
                line += "加入 " + std::to_string(writer.added()) + " 行";
            if (writer.skipped())
                line += "，跳过 " + std::to_string(writer.skipped()) + " 行";
            // The outcome line says when the reader fell back to GB18030, so a guessed encoding is
            // visible.
            if (reader.encoding() == TextEncoding::Gb18030)
                line += "（按 GB18030 读取）";
            report.outcome(line);
        }
    } else if (reader.error().empty()) {
        // Most likely an export that went wrong: not an empty table.
        report.problem(path + "：文件是空的，第一行应列出列名");
    }
    // A read error is reported with its line and makes the result false, whether or not a header
    // was found.
    if (!reader.error().empty()) {
        report.problem(path + ":" + std::to_string(reader.errorLine()) + "：" + reader.error());
        ok = false;
    }
    std::fclose(file);
    return ok;
}

// Notes go to stdout and are flushed before problems go to stderr, so notes come first when both
// share a terminal; outcomes are not printed here, stored moves them into notes.
int finish(const Report& report, int code)
{
    for (const std::string& line : report.notes)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    for (const std::string& line : report.problems)
        std::fprintf(stderr, "%s\n", line.c_str());
    return code;
}

namespace {

// The exit code of a run that is stored as a whole; its counts are told
// only when it was.
int stored(bool ok, Report& report)
{
    // Per-table counts are kept only for a run that was stored; otherwise they are dropped, since
    // nothing of them was written.
    if (ok)
        report.notes.insert(report.notes.end(), report.outcomes.begin(), report.outcomes.end());
    report.outcomes.clear();
    return ok ? 0 : 1;
}

// The text differs by build: --password and --update appear only with SQLCipher, --from-folder
// only without it. It is added as a problem so it reaches stderr.
void makeUsage(Report& report)
{
    std::string text = std::string("用法：") + makeProgram() + " [--force]";
#if defined(DATA_ENGINE_SQLCIPHER)
    text += " [--password P]";
#endif
    text += " [--encoding auto|utf-8|gb18030] OUTPUT";
    for (const TableInfo& t : tableList)
        text += std::string(" ") + t.name + ".csv";
    text += std::string("\n      ") + makeProgram() + " --append";
#if defined(DATA_ENGINE_SQLCIPHER)
    text += "|--update";
#endif
    text += " [--encoding ...] FILE";
    for (const TableInfo& t : tableList)
        text += std::string(" ") + t.name + ".csv";
    text += std::string("\n      ") + makeProgram() + " --server CONNINFO [--force|--append";
#if defined(DATA_ENGINE_SQLCIPHER)
    text += "|--update";
#endif
    text += "] [--encoding ...]";
    for (const TableInfo& t : tableList)
        text += std::string(" ") + t.name + ".csv";
#if !defined(DATA_ENGINE_SQLCIPHER)
    text += "\n      make_catalogue --from-folder DIR [--program-folder P] [--force] OUTPUT"
            "\n  --from-folder：一级文件夹为一级菜单，二级文件夹为二级菜单，其中的文件为文档条目；"
            "\n  --program-folder：将来放程序的文件夹（文档地址相对于它），默认为 DIR 的上一级";
#endif
    text += "\n  --server：写入数据库服务器上的表，CONNINFO 为 libpq 连接字符串或 service=名称"
            "（密码写在 ~/.pgpass 或服务文件中，不写在命令行上）；不加 --append";
#if defined(DATA_ENGINE_SQLCIPHER)
    text += "/--update";
#endif
    text += " 时建表，表中已有记录则只在加 --force 时替换"
            "\n  CSV 第一行列出列名；空的未加引号字段为空值（null），\"\" 为空文本；"
            "\n  编码默认自动判断（不是有效的 UTF-8 时按 GB18030 读）";
    report.problem(text);
}

} // namespace

// Exit codes: 2 for wrong usage, 1 for a failed run, 0 for success.
int runMake(const std::vector<std::string>& arguments, Report& report)
{
    bool force = false;
    Mode mode = Mode::Create;
    TextEncoding encoding = TextEncoding::Detect;
    std::string password = defaultPassword();
    std::string folder;
    std::string programFolder;
    std::string server;
    bool passwordGiven = false;
    std::vector<std::string> args;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (a == "--force") {
            force = true;
        } else if (a == "--append" && mode == Mode::Create) {
            mode = Mode::Append;
        } else if (a == "--encoding" && hasValue && encodingFromName(arguments[i + 1], encoding)) {
            ++i;
        } else if (a == "--server" && hasValue) {
            server = arguments[++i];
#if defined(DATA_ENGINE_SQLCIPHER)
        } else if (a == "--update" && mode == Mode::Create) {
            mode = Mode::Update;
        } else if (a == "--password" && hasValue) {
            password = arguments[++i];
            passwordGiven = true;
#else
        } else if (a == "--from-folder" && hasValue) {
            folder = arguments[++i];
        } else if (a == "--program-folder" && hasValue) {
            programFolder = arguments[++i];
#endif
        } else if (a.size() > 1 && a[0] == '-') {
            makeUsage(report);
            return 2;
        } else {
            args.push_back(a);
        }
    }
    if (!server.empty()) {
        // The server's password comes from libpq's own files, never from
        // here; a folder import is for a file beside the program.
        if (args.size() != tableList.size() || passwordGiven || !folder.empty() ||
            !programFolder.empty()) {
            makeUsage(report);
            return 2;
        }
        return stored(runMakeOnServer(server, mode, force, encoding, args, report) == 0, report);
    }
    // Locally the arguments are OUTPUT plus one CSV per table, or only OUTPUT with --from-folder.
    // With two tables, OUTPUT a.csv b.csv gives 3 arguments. A folder import is Create-only, and
    // --program-folder needs --from-folder.
    const std::size_t csvCount = folder.empty() ? tableList.size() : 0;
    if (args.size() != 1 + csvCount || (!folder.empty() && mode != Mode::Create) ||
        (!programFolder.empty() && folder.empty())) {
        makeUsage(report);
        return 2;
    }
    const std::string& output = args[0];
    // In Create mode with --force the output would replace a file that is still to be read, so
    // matching files are refused first.
    if (mode == Mode::Create) {
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (sameFile(output, args[i])) {
                report.problem(output + " 是要读的 CSV 文件");
                return 1;
            }
        }
    }

    if (!folder.empty()) {
        // The scan's summary is noted even when it found problems; with problems no database file
        // is started.
        const FolderCatalogue catalogue = scanFolder(folder, programFolder);
        for (const std::string& line : catalogue.summary)
            report.note(line);
        if (!catalogue.problems.empty()) {
            for (const std::string& line : catalogue.problems)
                report.problem(line);
            report.problem(output + " 没有写入");
            return 1;
        }
        // Each table gets a header made from its full column list, so the catalogue's rows must
        // follow the same column order; row numbers start at 1 and stand in for CSV line numbers
        // in messages.
        auto fill = [&](sqlite3* db) {
            const std::vector<std::vector<std::vector<CsvReader::Field>>> rows =
                catalogue.tableRows();
            for (std::size_t t = 0; t < tableList.size(); ++t) {
                std::vector<std::string> header;
                for (const Column& c : tableList[t].columns)
                    header.push_back(c.name);
                SqliteTarget target(db);
                RowWriter writer(target, tableList[t], header, Mode::Create, folder, report);
                long n = 0;
                for (const auto& record : rows[t]) {
                    if (!writer.add(record, ++n))
                        return false;
                }
                if (!writer.finish())
                    return false;
            }
            return true;
        };
        return createDatabase(output, password, force, fill, report) ? 0 : 1;
    }

    if (mode == Mode::Create) {
        // Table t reads args[t + 1], so CSV files follow the table order after OUTPUT.
        auto fill = [&](sqlite3* db) {
            for (std::size_t t = 0; t < tableList.size(); ++t) {
                SqliteTarget target(db);
                if (!loadCsv(target, tableList[t], args[t + 1], encoding, mode, report))
                    return false;
            }
            return true;
        };
        return stored(createDatabase(output, password, force, fill, report), report);
    }

    // --append / --update: one transaction over every file; any refusal
    // rolls all of it back.
    sqlite3* db = openExisting(output, password, true, report);
    if (!db)
        return 1;
    bool ok;
    {
        data::SqliteTransaction transaction(db, data::SqliteTransaction::Kind::Immediate);
        ok = begin(transaction, db, report);
        // The loop stops at the first file that fails, and the commit is then skipped.
        for (std::size_t t = 0; ok && t < tableList.size(); ++t) {
            SqliteTarget target(db);
            ok = loadCsv(target, tableList[t], args[t + 1], encoding, mode, report);
        }
        ok = ok && commit(transaction, db, report);
    }
    if (!ok)
        report.problem(output + " 没有改动");
    sqlite3_close(db);
    return stored(ok, report);
}

// Each table is written to a temporary file from NewFiles and the group is committed only when
// every table succeeded; the row counts are noted only then.
bool exportTables(RowSource& source, const std::string& name,
                  const std::vector<std::string>& outputs, TextEncoding encoding, Report& report)
{
    // All tables or none: a half export would pass for a whole one, and a
    // refusal must not cost the files already there.
    NewFiles files;
    std::vector<std::string> written;
    bool ok = true;
    for (std::size_t t = 0; ok && t < tableList.size(); ++t) {
        const TableInfo& table = tableList[t];
        const std::string& output = outputs[t];
        std::vector<CsvReader::Field> record;
        // The record starts as the header row of column names, which also gives it one field per
        // column for source.next to fill.
        for (const Column& c : table.columns)
            record.push_back({c.name, false});
        std::string error;
        if (!source.start(table, error)) {
            report.problem(name + "：表 " + table.name + "：" + error);
            ok = false;
            break;
        }
        // files.add may leave a message in error, which is used if no temporary name came back.
        const std::string temporary = files.add(output, error);
        std::FILE* file = temporary.empty() ? nullptr : std::fopen(temporary.c_str(), "wb");
        if (!file) {
            report.problem(error.empty() ? "无法写入 " + output : error);
            ok = false;
            break;
        }
        CsvWriter writer(file, encoding);
        writer.write(record);
        long rows = 0;
        long blankRows = 0;
        while (source.next(record, error)) {
            // A lone null reads back as a blank line, which importing skips.
            if (record.size() == 1 && record[0].null)
                ++blankRows;
            writer.write(record);
            ++rows;
        }
        // error here comes only from next; a write failure is checked afterwards, so at most one
        // of the two is reported.
        if (!error.empty())
            report.problem(name + "：表 " + table.name + "：" + error);
        else if (!writer.ok())
            report.problem("无法写入 " + output + "：" + failureReason(errno));
        ok = error.empty() && writer.ok();
        // fclose flushes buffered output, so its failure is a write failure too, reported only
        // when nothing failed before it.
        if (std::fclose(file) != 0 && ok) {
            report.problem("无法写入 " + output + "：" + failureReason(errno));
            ok = false;
        }
        written.push_back(std::string(table.name) + "：" + std::to_string(rows) + " 行 → " +
                          output + "（" + encodingName(encoding) + "）");
        if (blankRows)
            written.push_back(std::string(table.name) + "：其中 " + std::to_string(blankRows) +
                              " 行没有名称（空值），写成空行，再导入时会略过");
    }
    std::string problem;
    // Nothing is moved into place unless every table was written.
    if (ok && !files.commit(problem)) {
        report.problem(problem);
        ok = false;
    }
    if (!ok) {
        std::string names;
        for (const std::string& output : outputs)
            names += (names.empty() ? "" : "、") + output;
        report.problem("没有写入 " + names + "（原有的文件保持原样）");
        return false;
    }
    for (const std::string& line : written)
        report.note(line);
    return true;
}

int runExport(const std::vector<std::string>& arguments, Report& report)
{
    bool force = false;
    // UTF-8 is the default; an encoding that means auto-detection is refused, since the output
    // needs one definite encoding.
    TextEncoding encoding = TextEncoding::Utf8;
    std::string password = defaultPassword();
    std::string server;
    bool passwordGiven = false;
    std::vector<std::string> args;
    bool wrong = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--force") {
            force = true;
        } else if (a == "--encoding" && i + 1 < arguments.size() &&
                   encodingFromName(arguments[i + 1], encoding) &&
                   encoding != TextEncoding::Detect) {
            ++i;
        } else if (a == "--server" && i + 1 < arguments.size()) {
            server = arguments[++i];
#if defined(DATA_ENGINE_SQLCIPHER)
        } else if (a == "--password" && i + 1 < arguments.size()) {
            password = arguments[++i];
            passwordGiven = true;
#endif
        } else if (a.size() > 1 && a[0] == '-') {
            wrong = true;
        } else {
            args.push_back(a);
        }
    }
    // With --server the server stands where FILE does.
    const std::size_t files = server.empty() ? 1 : 0;
    if (wrong || args.size() != files + tableList.size() || (!server.empty() && passwordGiven)) {
        std::string text = std::string("用法：") + exportProgram() + " [--force]";
#if defined(DATA_ENGINE_SQLCIPHER)
        text += " [--password P]";
#endif
        text += " [--encoding utf-8|gb18030] FILE";
        std::string csv;
        for (const TableInfo& t : tableList)
            csv += std::string(" ") + t.name + ".csv";
        text += csv + "\n      " + exportProgram() +
                " --server CONNINFO [--force] [--encoding utf-8|gb18030]" + csv;
        text += "\n  默认写 UTF-8（带字节顺序标记，电子表格程序据此认出中文）；"
                "\n  --encoding gb18030 供只认 GB 编码的旧工具；"
                "\n  --server：读数据库服务器上的表，CONNINFO 为 libpq 连接字符串或 service=名称";
        report.problem(text);
        return 2;
    }
    const std::vector<std::string> outputs(args.begin() + std::ptrdiff_t(files), args.end());
    // Every output is compared with the database file and with each output before it, so no pair
    // is missed.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (files && sameFile(outputs[i], args[0])) {
            report.problem(outputs[i] + " 是要读的数据库本身");
            return 1;
        }
        for (std::size_t k = 0; k < i; ++k) {
            if (sameFile(outputs[i], outputs[k])) {
                report.problem(outputs[i] + " 与 " + outputs[k] + " 是同一个文件");
                return 1;
            }
        }
    }
    for (const std::string& output : outputs) {
        if (exists(output) && !force) {
            report.problem(output + " 已经存在（要替换它请加 --force）");
            return 1;
        }
    }
    if (!server.empty())
        return runExportFromServer(server, encoding, outputs, report);
    // The database is opened read-only; export never writes to it.
    sqlite3* db = openExisting(args[0], password, false, report);
    if (!db)
        return 1;
    bool ok;
    {
        // One consistent reading of all tables.
        data::SqliteTransaction transaction(db);
        ok = begin(transaction, db, report);
        if (ok) {
            SqliteSource source(db);
            ok = exportTables(source, args[0], outputs, encoding, report);
        }
    }
    // The transaction's block has ended before the handle is closed.
    sqlite3_close(db);
    return ok ? 0 : 1;
}

} // namespace dbtools
