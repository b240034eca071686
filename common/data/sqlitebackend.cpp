/*
 * Opens an existing SQLite or SQLCipher file on the first call to handle(), and runs every Backend
 * operation on that one handle. Queries go through run(). It prepares and binds the statement,
 * then reads each column's origin to decide whether the rows map back to a single table keyed by
 * one INTEGER primary key. It then fills a shared RowStore through fetchRows(), which measures
 * each row's encoded size, reserves that much from a RowSink, writes the cells and commits. open()
 * also replaces the engine's two-argument like with likeFunction, which keeps a compiled pattern
 * for each statement.
 */
#include "sqlitebackend.h"

#include "dataerror.h"
#include "likepattern.h"
#include "likesearch.h"
#include "rangeread.h"
#include "rowstore.h"
#include "sqlerror.h"
#include "sqlite3_shim.h"
#include "sqlitestatement.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cstring>

namespace data {

namespace {

// x LIKE y, as the engine's own but with a compiled pattern kept per
// statement: "%text%" becomes a plain substring search.
void likeFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    // As a function, like(X, Y) receives the pattern first and the text second, which is the
    // reverse of the written order "Y LIKE X".
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    // The same length limit the built-in LIKE applies. A null pattern has 0 bytes and passes this
    // check, then falls through to the null return below.
    if (sqlite3_value_bytes(argv[0]) >
        sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    // Returning without setting a result leaves SQL NULL, as LIKE gives when either side is null.
    if (!pattern || !text)
        return; // null
    // Auxdata slot 0 is tied to argument 0. The compiled pattern is therefore reused across rows
    // only while the pattern value stays the same, and it is recompiled when the pattern changes.
    auto* compiled = static_cast<LikePattern*>(sqlite3_get_auxdata(context, 0));
    if (!compiled || compiled->pattern() != pattern) {
        compiled = new LikePattern(pattern);
        sqlite3_set_auxdata(context, 0, compiled,
                            [](void* p) { delete static_cast<LikePattern*>(p); });
        // The engine may drop it at once; ask for it again.
        compiled = static_cast<LikePattern*>(sqlite3_get_auxdata(context, 0));
        if (!compiled) {
            // When the engine will not keep the pattern, it is compiled for this row alone and
            // discarded.
            sqlite3_result_int(context, LikePattern(pattern).matches(text) ? 1 : 0);
            return;
        }
    }
    sqlite3_result_int(context, compiled->matches(text) ? 1 : 0);
}

// Throws with the engine's own result code, so callers never receive an unprepared statement.
void prepare(sqlite3* db, const QString& sql, SqliteStatement& s, const QString& what)
{
    if (s.prepare(db, sql) != SQLITE_OK)
        throwEngineError(db, s.result(), what);
}

QString utf8(const char* text)
{
    // A null C string becomes a null QString, so a column with no origin or table reads as empty
    // in the checks in run().
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

SqliteBackend::SqliteBackend(const StoreAddress& address, int busyTimeoutMs)
    : m_address(address), m_busyTimeoutMs(busyTimeoutMs)
{
}

SqliteBackend::~SqliteBackend()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

void SqliteBackend::close()
{
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

QString SqliteBackend::storeDescription() const
{
    return m_address.description();
}

void SqliteBackend::setBusyTimeout(int ms)
{
    // Stored so that an open() happening later applies it too.
    m_busyTimeoutMs = ms;
    if (m_db)
        sqlite3_busy_timeout(m_db, ms);
}

sqlite3* SqliteBackend::handle()
{
    // Opens lazily. Any DataError thrown by open() passes through to the caller.
    if (!m_db)
        open();
    return m_db;
}

void SqliteBackend::open()
{
    // Every check below is done before any engine call. Without SQLITE_OPEN_CREATE, a missing path
    // would only come back as a bare engine error.
    if (m_db)
        return;
    const QString& path = m_address.path;
    if (path.isEmpty())
        throw DataError(QStringLiteral("连接字符串没有指定数据库文件（Data Source）"));

    const QFileInfo info(path);
    if (!info.exists())
        throw DataError(QStringLiteral("找不到数据库文件“%1”").arg(path));
    if (info.isDir())
        throw DataError(QStringLiteral("“%1”是一个文件夹，不是数据库文件").arg(path));

    const QString what = QStringLiteral("无法打开数据库文件“%1”").arg(path);
    sqlite3* db = nullptr;
    // Open existing files only: no SQLITE_OPEN_CREATE. The handle is used by
    // one thread only, so it needs no mutex of its own: that saves a lock
    // and an unlock in every call, a million rows being twenty million calls.
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The open call can hand back a handle even when it fails, so every failure path closes it.
    // The engine's message is added except for SQLITE_NOTADB, where the wording from
    // describeResult is enough.
    auto fail = [&](int code) {
        QString text = what + QStringLiteral("：") + describeResult(code);
        if ((code & 0xff) != SQLITE_NOTADB && db && sqlite3_errmsg(db))
            text += QStringLiteral("（%1）").arg(QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close_v2(db);
        throw DataError(text);
    };
    if (rc != SQLITE_OK)
        fail(rc);
    sqlite3_busy_timeout(db, m_busyTimeoutMs);
    // Turned off so that codes such as SQLITE_ROW, SQLITE_DONE and SQLITE_NOTADB compare equal to
    // the plain constants throughout this file.
    sqlite3_extended_result_codes(db, 0);

    if (!m_address.key.isEmpty()) {
#if defined(DATA_ENGINE_SQLCIPHER)
        rc = sqliteKey(db, m_address.key.toUtf8(), m_address.cipherPageSize);
        if (rc != SQLITE_OK)
            fail(rc);
#else
        sqlite3_close_v2(db);
        throw DataError(what + QStringLiteral("：此程序不支持带密码的数据库"));
#endif
    }
    // Reading the schema proves the file is a database and the key is right;
    // both faults report SQLITE_NOTADB.
    {
        SqliteStatement schema(db, "select count(*) from sqlite_master");
        rc = schema ? schema.step() : schema.result();
    }
    if (rc != SQLITE_ROW)
        fail(rc);
    // Registered for two arguments only, so LIKE with an ESCAPE clause still uses the engine's
    // built-in function.
    sqlite3_create_function(db, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            likeFunction, nullptr, nullptr);
    // Assigned only after every step has succeeded, so isOpen() never reports a half-opened
    // handle.
    m_db = db;
}

quint64 SqliteBackend::dataVersion()
{
    const qint64 version = sqliteDataVersion(handle());
    // Another program holding the file (busy) may be changing it: a version
    // that cannot be read is new every time, so nothing held counts as
    // current. The top bit keeps it apart from every readable one.
    static std::atomic<quint64> unreadable{0};
    if (version < 0)
        return (quint64(1) << 63) | ++unreadable;
    // Our own writes do not move the engine's counter; fold them in.
    return ((quint64(version) & 0x7fffffffu) << 32) | (m_localWrites & 0xffffffffu);
}

std::vector<TableColumn> SqliteBackend::tableColumns(const QString& table, const QString& what)
{
    sqlite3* db = handle();
    std::vector<TableColumn> columns;
    SqliteStatement s;
    prepare(db, QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(table)), s, what);
    int rc;
    // The table_info row holds cid, name, type, notnull, dflt_value and pk, so index 1 is the
    // name, 2 the declared type and 5 the primary-key flag.
    while ((rc = s.step()) == SQLITE_ROW) {
        TableColumn c;
        c.name = s.text(1);
        const QString type = s.text(2);
        // For example, "VARCHAR(40)" gives 40 and "TEXT" gives 0.
        c.size = sizeFromDeclaredType(type);
        // An INTEGER PRIMARY KEY is the auto-number: the database gives it.
        c.autoKey = s.integer(5) != 0 &&
                    type.trimmed().compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        columns.push_back(c);
    }
    if (rc != SQLITE_DONE)
        throwEngineError(db, rc, what);
    return columns;
}

QString SqliteBackend::hiddenKey(const QString&, const std::vector<TableColumn>&)
{
    // Every table here is keyed by the engine's rowid, whatever the table or its columns.
    return QStringLiteral("rowid");
}

QString SqliteBackend::sameValueCondition(const QString& quotedColumn) const
{
    // The held copy is the engine's own text of the value, so the same
    // conversion of the stored value compares exactly: a REAL, an integer
    // in an untyped column or a BLOB cannot differ from an unchanged one.
    // (A REAL changed elsewhere below its 15 shown digits goes unseen;
    // such a column is only written when the user changed it.)
    return QStringLiteral(" AND CAST(%1 AS TEXT) COLLATE BINARY IS ?").arg(quotedColumn);
}

int SqliteBackend::likePatternLimit()
{
    // A limit argument of -1 reads the current limit without changing it.
    return sqlite3_limit(handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
}

void SqliteBackend::select(const QString& sql, const QVariantList& values, RowStore& store,
                           std::vector<const char*>& rows, const QString& what)
{
    sqlite3* db = handle();
    SqliteStatement s;
    prepare(db, sql, s, what);
    // Unlike run(), no parameter count is checked here. Binding follows the order of the values
    // list.
    s.bindAll(values);
    fetchRows(s.get(), store, rows, what);
}

qint64 SqliteBackend::execute(const QString& sql, const QVariantList& values, const QString& what)
{
    sqlite3* db = handle();
    SqliteStatement s;
    prepare(db, sql, s, what);
    s.bindAll(values);
    // Any first step other than SQLITE_DONE is thrown, including SQLITE_ROW.
    const int rc = s.step();
    if (rc != SQLITE_DONE)
        throwEngineError(db, rc, what);
    return sqlite3_changes(db);
}

qint64 SqliteBackend::insert(const QString& table, const QStringList& columns,
                             const QVariantList& values, const QString&, const QString& what)
{
    QStringList quoted;
    QStringList marks;
    for (const QString& c : columns) {
        quoted << quoteIdentifier(c);
        marks << QStringLiteral("?");
    }
    // With no columns given, DEFAULT VALUES lets every column take its default. The keyColumn
    // argument is not used, because the new key is read back from the engine.
    const QString sql =
        columns.isEmpty()
            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteIdentifier(table))
            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(quoteIdentifier(table), quoted.join(QLatin1Char(',')),
                       marks.join(QLatin1Char(',')));
    execute(sql, values, what);
    // m_db is already open here because execute() went through handle().
    return sqlite3_last_insert_rowid(m_db);
}

FetchedRows SqliteBackend::query(const QString& sql, const QVariantList& values,
                                 const QString& describe, const QString& what)
{
    return run(sql, values, nullptr, describe, what);
}

FetchedRows SqliteBackend::search(const LikeSearch& search, const QString& describe,
                                  const QString& what)
{
    return run(search.text(), search.values(), &search, describe, what);
}

FetchedRows SqliteBackend::run(const QString& sql, const QVariantList& values,
                               const LikeSearch* search, const QString& describe,
                               const QString& what)
{
    sqlite3* db = handle();
    SqliteStatement statement;
    prepare(db, sql, statement, what);
    sqlite3_stmt* stmt = statement.get();
    // SQL that is empty or only a comment prepares with SQLITE_OK but produces no statement.
    if (!stmt)
        throw DataError(QStringLiteral("%1没有 SQL 语句").arg(describe));
    if (sqlite3_bind_parameter_count(stmt) != values.size())
        throw DataError(QStringLiteral("%1的参数个数不对：语句需要 %2 个，给出了 %3 个")
                            .arg(describe)
                            .arg(sqlite3_bind_parameter_count(stmt))
                            .arg(values.size()));
    statement.bindAll(values);

    FetchedRows result;
    const int count = sqlite3_column_count(stmt);
    QString origin;
    // Assumed true while there are columns. Any column with no origin, from a database other than
    // "main", or from a table different from the first column's table clears it. For example,
    // "SELECT a.x, b.y FROM a JOIN b" ends false.
    bool oneTable = count > 0;
    for (int c = 0; c < count; ++c) {
        FieldColumn column;
        column.name = utf8(sqlite3_column_name(stmt, c));
        column.origin = utf8(sqlite3_column_origin_name(stmt, c));
        column.size = sizeFromDeclaredType(utf8(sqlite3_column_decltype(stmt, c)));
        const QString columnTable = utf8(sqlite3_column_table_name(stmt, c));
        const QString database = utf8(sqlite3_column_database_name(stmt, c));
        if (column.origin.isEmpty() || database != QLatin1String("main") ||
            (!origin.isEmpty() && columnTable != origin))
            oneTable = false;
        // The first column that names a table sets the table every later column is compared
        // against.
        if (origin.isEmpty())
            origin = columnTable;
        result.columns.push_back(column);
    }

    // Changes go back only when the key of the rows is among the columns.
    if (oneTable) {
        int keys = 0;
        for (int c = 0; c < count; ++c) {
            FieldColumn& column = result.columns[std::size_t(c)];
            const char* declared = nullptr;
            int notNull = 0;
            int primaryKey = 0;
            int autoIncrement = 0;
            // Columns whose metadata cannot be read are skipped and count toward neither keys nor
            // keyColumn.
            if (sqlite3_table_column_metadata(
                    db, "main", origin.toUtf8().constData(), column.origin.toUtf8().constData(),
                    &declared, nullptr, &notNull, &primaryKey, &autoIncrement) != SQLITE_OK)
                continue;
            if (primaryKey)
                ++keys;
            // Only a column declared exactly INTEGER (trimmed, any case) is the rowid alias, and
            // it is made read-only because the database assigns it.
            if (primaryKey && utf8(declared).trimmed().compare(QLatin1String("INTEGER"),
                                                               Qt::CaseInsensitive) == 0) {
                column.readOnly = true;
                result.keyColumn = c;
            }
        }
        // Write-back needs exactly one primary-key column and that column must be the INTEGER one.
        // For example, a composite key (a, b) gives keys == 2, so keyColumn returns to -1 and no
        // table is set.
        if (keys == 1 && result.keyColumn >= 0)
            result.table = origin;
        else
            result.keyColumn = -1;
    }
    for (FieldColumn& column : result.columns) {
        // Computed columns such as count(*) or a||b have no origin and so can never be written
        // back.
        if (column.origin.isEmpty())
            column.readOnly = true;
    }

    result.store = std::make_shared<RowStore>();
    // rangeread is tried only for a search over a whole table. When it returns false, the same
    // prepared statement is read in the ordinary way.
    if (!search || !search->wholeTable() ||
        !rangeread::readWholeTable(db, m_address, stmt, search->table, what, *result.store,
                                   result.rows))
        fetchRows(stmt, *result.store, result.rows, what);
    return result;
}

void SqliteBackend::fetchRows(sqlite3_stmt* stmt, RowStore& store, std::vector<const char*>& rows,
                              const QString& what)
{
    // Adapts a RowStore to the RowSink interface. Each committed row's address is appended to rows
    // in step order.
    struct Sink final : RowSink
    {
        RowStore& store;
        std::vector<const char*>& rows;
        Sink(RowStore& s, std::vector<const char*>& r) : store(s), rows(r) {}
        char* reserve(std::size_t bytes) override { return store.reserve(bytes); }
        void commit(std::size_t bytes) override { rows.push_back(store.commit(bytes)); }
    } sink(store, rows);
    fetchRows(stmt, sink, what);
}

void SqliteBackend::fetchRows(sqlite3_stmt* stmt, RowSink& sink, const QString& what)
{
    const int columns = sqlite3_column_count(stmt);
    std::vector<const unsigned char*> text(std::size_t(columns), nullptr);
    std::vector<std::size_t> length(std::size_t(columns), 0);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::size_t bytes = 0;
        for (int c = 0; c < columns; ++c) {
            // Only a null (or an allocation failure) gives no text: the type
            // is asked only then, one engine call less for every other cell.
            const unsigned char* t = sqlite3_column_text(stmt, c);
            if (!t) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                    text[std::size_t(c)] = nullptr;
                    bytes += 1;
                    continue;
                }
                if (sqlite3_errcode(sqlite3_db_handle(stmt)) == SQLITE_NOMEM)
                    throwEngineError(sqlite3_db_handle(stmt), SQLITE_NOMEM, what);
                // A non-null value with no text pointer and no memory error is stored as an empty,
                // non-null cell of length 0.
                t = reinterpret_cast<const unsigned char*>("");
            }
            const std::size_t n = std::size_t(sqlite3_column_bytes(stmt, c));
            text[std::size_t(c)] = t;
            length[std::size_t(c)] = n;
            // Each cell is a varint of length + 1 followed by its bytes. For example, "abc" takes
            // 1 + 3 = 4 bytes and a null takes the single byte 0. The first pass totals these so
            // that the row can be reserved in one piece.
            bytes += RowStore::varintSize(n + 1) + n;
        }
        char* out = sink.reserve(bytes);
        char* p = out;
        for (int c = 0; c < columns; ++c) {
            if (!text[std::size_t(c)]) {
                *p++ = 0;
                continue;
            }
            const std::size_t n = length[std::size_t(c)];
            p = RowStore::putVarint(p, n + 1);
            std::memcpy(p, text[std::size_t(c)], n);
            p += n;
        }
        // The same byte count is passed to reserve and commit. The second loop writes exactly the
        // bytes the first loop counted.
        sink.commit(bytes);
    }
    // A step that stops on a busy lock or an error throws, and any rows already committed stay in
    // the sink.
    if (rc != SQLITE_DONE) {
        sqlite3* db = sqlite3_db_handle(stmt);
        throwEngineError(db, rc, what);
    }
}

int SqliteBackend::sizeFromDeclaredType(const QString& type)
{
    // Only a single number in parentheses matches. "TEXT(50)" gives 50, but "DECIMAL(10,2)" does
    // not match and gives 0.
    static const QRegularExpression re(QStringLiteral("\\(\\s*(\\d+)\\s*\\)"));
    const QRegularExpressionMatch m = re.match(type);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace data
