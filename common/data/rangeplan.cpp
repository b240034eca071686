#include "rangeplan.h"

#include "sqlerror.h"
#include "sqlite3_shim.h"
#include "sqlitestatement.h"

namespace data::rangeread {

namespace {

QString utf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Whether the engine's program for `sql` walks one b-tree only, the one at
// page `root` of the main file, forwards: then the rows come in that
// b-tree's order, which for a rowid table is row-id order.
bool walksTableForwards(sqlite3* db, const QByteArray& sql, int root)
{
    SqliteStatement s(db, "EXPLAIN " + sql);
    if (!s)
        return false;
    int opened = 0;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        const QByteArray op = s.bytes(1);
        if (op == "OpenRead") {
            if (s.integer(3) != root || s.integer(4) != 0)
                return false;
            ++opened;
        } else if (op.startsWith("Open") || op == "ReopenIdx" || op == "SorterOpen" ||
                   op == "VOpen" || op == "Last" || op == "Prev" || op == "SeekLT" ||
                   op == "SeekLE") {
            return false;
        }
    }
    return rc == SQLITE_DONE && opened == 1;
}

} // namespace

std::vector<Range> splitRange(qint64 first, qint64 last, int count)
{
    // Offsets from `first`, unsigned: the span of all row ids fits.
    const quint64 span = quint64(last) - quint64(first);
    const quint64 n = span < quint64(count) ? span + 1 : quint64(count);
    const quint64 width = span / n + 1;
    std::vector<Range> ranges;
    for (quint64 start = 0;;) {
        const quint64 end = span - start < width ? span : start + width - 1;
        ranges.push_back({qint64(quint64(first) + start), qint64(quint64(first) + end)});
        if (end == span)
            break;
        start = end + 1;
    }
    return ranges;
}

bool planWholeTable(sqlite3* db, sqlite3_stmt* statement, const QString& named, const QString& what,
                    Plan* plan)
{
    const int columns = sqlite3_column_count(statement);
    // The statement names a table of the main file, not a view over one.
    const QString table = utf8(sqlite3_column_table_name(statement, 0));
    if (columns == 0 || table.isEmpty() || table.compare(named, Qt::CaseInsensitive) != 0)
        return false;
    QStringList names;
    for (int c = 0; c < columns; ++c) {
        if (utf8(sqlite3_column_database_name(statement, c)) != QLatin1String("main") ||
            utf8(sqlite3_column_table_name(statement, c)) != table)
            return false;
        names << utf8(sqlite3_column_name(statement, c));
    }
    // A name the row id goes by that no column hides.
    QString rowid;
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
        if (!names.contains(QLatin1String(alias), Qt::CaseInsensitive)) {
            rowid = QLatin1String(alias);
            break;
        }
    }
    if (rowid.isEmpty())
        return false;
    const QByteArray rangeSql =
        QStringLiteral("SELECT * FROM \"main\".%1 WHERE %2 BETWEEN ?1 AND ?2")
            .arg(quoteIdentifier(table), rowid)
            .toUtf8();

    // The first read takes the shared lock that keeps every writer from
    // committing until the transaction ends; the bounds are of this snapshot.
    int root = 0;
    {
        // Nothing of the temporary schema may stand in for the table.
        SqliteStatement page(db, "SELECT (SELECT rootpage FROM main.sqlite_master WHERE type = "
                                 "'table' AND name = ?1), (SELECT count(*) FROM "
                                 "sqlite_temp_master WHERE name = ?1 COLLATE NOCASE)");
        if (!page)
            return false;
        page.bind(1, table);
        const int rc = page.step();
        if (rc != SQLITE_ROW)
            throwEngineError(db, rc, what);
        if (page.integer(1) != 0)
            return false;
        root = int(page.integer(0));
    }
    IdRange ids;
    if (const int rc = sqliteIdRange(db, table, rowid, &ids); rc != SQLITE_OK)
        throwEngineError(db, rc, what);
    {
        // In WAL mode a shared lock keeps no writer out.
        SqliteStatement mode(db, "PRAGMA journal_mode");
        if (!mode || mode.step() != SQLITE_ROW || mode.bytes(0).toLower() == "wal")
            return false;
    }
    if (root <= 0 || !walksTableForwards(db, sqlite3_sql(statement), root) ||
        !walksTableForwards(db, rangeSql, root))
        return false;
    plan->rangeSql = rangeSql;
    plan->columns = names;
    plan->first = ids.first;
    plan->last = ids.last;
    return true;
}

} // namespace data::rangeread
