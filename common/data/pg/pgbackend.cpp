#include "pgbackend.h"

#include "common/data/dataerror.h"
#include "common/data/likesearch.h"
#include "common/data/rowstore.h"
#include "pgsearchworker.h"
#include "pgstatement.h"

#include <libpq-fe.h>

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>

namespace data {

namespace {

// The names of our change triggers on each table (made by migrate_to_server).
const QString triggerName = QStringLiteral("buildoc_changed");
const QString logTriggerName = QStringLiteral("buildoc_logged");

// BUILDOC_CHANGE_LOG=off: held rows go at any change, as before the log.
bool changeLogWanted()
{
    return qEnvironmentVariable("BUILDOC_CHANGE_LOG")
               .compare(QLatin1String("off"), Qt::CaseInsensitive) != 0;
}

QString textArray(const QStringList& items)
{
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

quint64 unknownVersion()
{
    static std::atomic<quint64> count{0};
    return (quint64(1) << 63) | ++count;
}

int sizeOf(const QString& type, int typmod)
{
    // varchar(n) and char(n) keep n + 4 in the type modifier.
    if ((type == QLatin1String("varchar") || type == QLatin1String("bpchar")) && typmod >= 4)
        return typmod - 4;
    return 0;
}

struct ColumnFacts
{
    QString name;
    QString table;
    int size = 0;
    bool autoKey = false;
    bool soleKey = false;
};

} // namespace

PgBackend::PgBackend(const QString& connectionString) : m_pg(connectionString)
{
    // What dataVersion() asks at every search: parsed once per connection.
    // The tables' identities ($1 the watched tables, $2 our notification
    // trigger, $3 our log trigger): a shape per table, whether every one is
    // heard, whether every one is logged.
    const QString tables = QStringLiteral(
        "select string_agg(coalesce(s.shape, '-'), ',' order by s.t), "
        "coalesce(bool_and(s.heard), true), coalesce(bool_and(s.logged), true) "
        "from (select t, "
        // A trigger by its row's version too: one disabled and enabled
        // again between two checks may have let a change go unannounced.
        "(select c.oid || ':' || c.relfilenode || ':' || "
        "coalesce((select string_agg(g.oid || g.tgenabled::text || g.tgtype || '.' || g.xmin, "
        "' ' order by g.tgname) from pg_trigger g where g.tgrelid = c.oid "
        "and g.tgname in ($2, $3)), '-') || ':' || "
        "md5(coalesce((select string_agg(a.attnum || ' ' || a.attname || ' ' || "
        "a.atttypid || ' ' || a.atttypmod || ' ' || a.attcollation, ',' "
        "order by a.attnum) from pg_attribute a where a.attrelid = c.oid "
        "and a.attnum > 0 and not a.attisdropped), '')) "
        "from pg_class c where c.oid = to_regclass(quote_ident(t))) as shape, "
        "to_regclass(quote_ident(t)) is null or coalesce((select g.tgenabled "
        "in ('O', 'A') and (g.tgtype::int & 60) = 60 from pg_trigger g "
        "where g.tgrelid = to_regclass(quote_ident(t)) and g.tgname = $2), false) "
        "as heard, "
        // After each row inserted, updated or deleted.
        "coalesce((select g.tgenabled in ('O', 'A') and (g.tgtype::int & 95) = 29 "
        "from pg_trigger g where g.tgrelid = to_regclass(quote_ident(t)) "
        "and g.tgname = $3), false) as logged "
        "from unnest($1::text[]) t) s");
    m_pg.prepare("buildoc_tables", tables);
    // The same and, in the same snapshot, the oldest writer still running
    // and the log of table $4 from transaction $5 on (at most $6 entries,
    // after how far the log was pruned).
    m_pg.prepare("buildoc_follow",
                 QStringLiteral("select q.*, pg_snapshot_xmin(pg_current_snapshot())::text, "
                                "(select string_agg(c.seq || ' ' || c.tx || ' ' || "
                                "coalesce(c.key::text, '-') || ' ' || c.kind::text, ',') "
                                "from buildoc_changes($4, $5, $6) c) from (%1) q")
                     .arg(tables));
}

bool PgBackend::isConnectionString(const QString& text)
{
    if (text.trimmed().isEmpty())
        return false;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.toUtf8().constData(), &error);
    PQfreemem(error);
    if (!options)
        return false;
    PQconninfoFree(options);
    return true;
}

void PgBackend::open()
{
    m_pg.open();
}

void PgBackend::close()
{
    m_pg.close();
    m_watched.clear();
    m_logged = true;
}

QString PgBackend::storeDescription() const
{
    return QStringLiteral("数据库服务器“%1”").arg(m_pg.serverName());
}

quint64 PgBackend::dataVersion()
{
    if (m_blind)
        return unknownVersion();
    QString tables;
    try {
        // A round trip: the server sends what other sessions committed
        // before it answers, so no notification is still on its way. The
        // same statement reads what no trigger announces: a table dropped or
        // made again (its oid), rewritten or emptied (its storage), a column
        // renamed, retyped, added or dropped, and our trigger itself. A
        // trigger disabled, made for replicas only or for fewer events
        // announces nothing: rows held are not trusted then. Catalogue
        // reads only: no privilege beyond the programs' own is needed.
        QStringList names(m_watched.begin(), m_watched.end());
        names.sort();
        const PgResult r =
            m_pg.execPrepared("buildoc_tables", {textArray(names), triggerName, logTriggerName});
        tables = r.rows() ? r.text(0, 0) : QString();
        if (r.rows() && r.text(0, 1) != QLatin1String("t"))
            return unknownVersion();
    } catch (const DataError&) {
        return unknownVersion();
    }
    if (m_pg.notified() || tables != m_tables) {
        m_tables = tables;
        ++m_version;
    }
    return ((m_version & 0x7fffffffu) << 32) | (m_localWrites & 0xffffffffu);
}

void PgBackend::watchTable(const QString& table)
{
    if (m_watched.contains(table))
        return;
    try {
        const PgResult r =
            m_pg.exec(QStringLiteral("select count(*) from pg_trigger where tgrelid = "
                                     "to_regclass(quote_ident($1)) and tgname = $2"),
                      {table, triggerName});
        if (r.rows() != 1 || r.text(0, 0).toInt() == 0) {
            m_blind = true;
            return;
        }
        m_pg.listen(PgConnection::notificationChannel(table));
        m_watched.insert(table);
        m_logged = m_logged && changeLogWanted() &&
                   m_pg.exec(QStringLiteral("select to_regprocedure("
                                            "'buildoc_changes(text,bigint,integer)') is not null"))
                           .text(0, 0) == QLatin1String("t");
    } catch (const DataError&) {
        // The read that follows reports the failure; nothing held is trusted.
        m_blind = true;
    }
}

Follow PgBackend::followChanges(const QString& table, const QStringList& columns,
                                const QString& key, ChangePosition& position, std::size_t most,
                                RowStore& store, HeldChanges& changes)
{
    if (m_blind || !m_logged || m_watched.isEmpty())
        return Follow::unsupported;
    // A reconnect may have missed what the log says about the time between.
    if (position.placed && position.session != m_pg.session())
        return Follow::lost;
    ChangePosition next;
    std::vector<qint64> keys;
    try {
        QStringList names(m_watched.begin(), m_watched.end());
        names.sort();
        // Entries already applied come again while their writers' horizon
        // stands: room for them beyond `most`.
        const qsizetype limit = qsizetype(std::min<std::size_t>(
            most + position.seen.size() + 1, std::size_t(std::numeric_limits<int>::max())));
        const PgResult r = m_pg.execPrepared(
            "buildoc_follow", {textArray(names), triggerName, logTriggerName, table,
                               position.placed ? QVariant(position.horizon) : QVariant(), limit});
        if (r.rows() != 1)
            return Follow::lost;
        // Heard of a change: a reader of dataVersion() must see one too.
        const bool reconnected = m_pg.session() != position.session && position.placed;
        if (m_pg.notified())
            ++m_version;
        const QString shape = r.text(0, 0);
        if (shape != m_tables) {
            m_tables = shape;
            ++m_version;
        }
        if (position.placed && shape != position.shape)
            return Follow::lost;
        if (reconnected || r.text(0, 1) != QLatin1String("t") || r.text(0, 2) != QLatin1String("t"))
            return Follow::lost;
        next.placed = true;
        next.session = m_pg.session();
        next.horizon = r.text(0, 3).toLongLong();
        next.shape = shape;
        const QStringList entries = r.text(0, 4).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (qsizetype(entries.size()) > limit)
            return Follow::lost;
        std::size_t unseen = 0;
        for (const QString& entry : entries) {
            const QStringList f = entry.split(QLatin1Char(' '));
            if (f.size() != 4)
                return Follow::lost;
            const qint64 seq = f[0].toLongLong();
            const qint64 tx = f[1].toLongLong();
            const QString kind = f[3];
            if (kind == QLatin1String("p")) {
                // Pruned past what this holder may not have applied yet.
                if (position.placed && tx >= position.horizon)
                    return Follow::lost;
                continue;
            }
            if (tx >= next.horizon)
                next.seen.push_back(seq);
            if (std::binary_search(position.seen.begin(), position.seen.end(), seq))
                continue;
            // A table emptied or loaded anew.
            if (kind == QLatin1String("r"))
                return Follow::lost;
            if (++unseen > most)
                return Follow::lost;
            keys.push_back(f[2].toLongLong());
        }
        std::sort(next.seen.begin(), next.seen.end());
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

        changes.keys.clear();
        changes.rows.clear();
        if (position.placed && !keys.empty()) {
            QStringList quoted;
            for (const QString& c : columns)
                quoted << PgConnection::quoteIdentifier(c);
            QStringList values;
            for (qint64 k : keys)
                values << QString::number(k);
            const QString quotedKey = PgConnection::quoteIdentifier(key);
            m_pg.fetch(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = any($1::bigint[]) ORDER BY %3")
                           .arg(quoted.join(QLatin1Char(',')), PgConnection::quoteIdentifier(table),
                                quotedKey),
                       {textArray(values)}, store, changes.rows);
            changes.keys = std::move(keys);
        }
    } catch (const DataError&) {
        // The search that follows asks the server and reports the failure.
        return Follow::lost;
    }
    position = std::move(next);
    return Follow::followed;
}

std::vector<TableColumn> PgBackend::tableColumns(const QString& table, const QString& what)
{
    const PgResult r = m_pg.exec(
        QStringLiteral("select a.attname, t.typname, a.atttypmod, "
                       "a.attidentity <> '' or coalesce(pg_get_expr(d.adbin, d.adrelid), '') "
                       "like 'nextval(%' "
                       "from pg_attribute a join pg_type t on t.oid = a.atttypid "
                       "left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum "
                       "where a.attrelid = to_regclass(quote_ident($1)) and a.attnum > 0 "
                       "and not a.attisdropped order by a.attnum"),
        {table}, what);
    std::vector<TableColumn> columns;
    for (int i = 0; i < r.rows(); ++i)
        columns.push_back({r.text(i, 0), sizeOf(r.text(i, 1), r.text(i, 2).toInt()),
                           r.text(i, 3) == QLatin1String("t")});
    return columns;
}

QString PgBackend::hiddenKey(const QString&, const std::vector<TableColumn>& columns)
{
    for (const TableColumn& c : columns) {
        if (c.autoKey)
            return c.name;
    }
    return QString();
}

QString PgBackend::sameValueCondition(const QString& quotedColumn) const
{
    // The held copy is the server's own text of the value.
    return QStringLiteral(" AND (%1)::text COLLATE \"C\" IS NOT DISTINCT FROM ?").arg(quotedColumn);
}

int PgBackend::likePatternLimit()
{
    return INT_MAX;
}

void PgBackend::select(const QString& sql, const QVariantList& values, RowStore& store,
                       std::vector<const char*>& rows, const QString& what)
{
    m_pg.fetch(serverStatement(sql).text, values, store, rows, what);
}

qint64 PgBackend::execute(const QString& sql, const QVariantList& values, const QString& what)
{
    return m_pg.exec(serverStatement(sql).text, values, what).affectedRows();
}

qint64 PgBackend::insert(const QString& table, const QStringList& columns,
                         const QVariantList& values, const QString& keyColumn, const QString& what)
{
    return m_pg.insertReturningKey(table, columns, values, keyColumn, what);
}

FetchedRows PgBackend::query(const QString& sql, const QVariantList& values,
                             const QString& describe, const QString& what)
{
    return run(sql, values, QString(), describe, what);
}

FetchedRows PgBackend::search(const LikeSearch& search, const QString& describe,
                              const QString& what)
{
    return run(search.text(), search.values(), search.table, describe, what);
}

FetchedRows PgBackend::run(const QString& sql, const QVariantList& values,
                           const QString& orderTable, const QString& describe, const QString& what)
{
    const QString text = orderedStatement(sql, values, orderTable, describe, what);
    FetchedRows result;
    result.store = std::make_shared<RowStore>();
    std::vector<PgColumnSource> sources;
    m_pg.fetch(text, values, *result.store, result.rows, what, &sources);
    describeColumns(sources, result, what);
    return result;
}

void PgBackend::searchInPieces(const LikeSearch& search, const QString& describe,
                               const QString& what, int firstPiece, int laterPiece,
                               const std::function<bool(FetchedRows&&, bool, bool)>& deliver)
{
    const QString text =
        orderedStatement(search.text(), search.values(), search.table, describe, what);
    // A cursor is planned for its first rows (cursor_tuple_fraction): the
    // key order is read from the key's index rather than sorted after the
    // whole scan, so the first screenful comes while the rest is read.
    PgTransaction transaction(m_pg);
    m_pg.exec(QStringLiteral("DECLARE buildoc_search NO SCROLL CURSOR FOR ") + text,
              search.values(), what);
    const auto store = std::make_shared<RowStore>();
    bool first = true;
    for (;;) {
        const int wanted = first ? firstPiece : laterPiece;
        FetchedRows piece;
        std::vector<PgColumnSource> sources;
        m_pg.fetch(QStringLiteral("FETCH FORWARD %1 FROM buildoc_search").arg(wanted), {}, *store,
                   piece.rows, what, first ? &sources : nullptr);
        if (first) {
            piece.store = store;
            describeColumns(sources, piece, what);
        }
        const bool last = int(piece.rows.size()) < wanted;
        if (!deliver(std::move(piece), first, last) || last)
            break;
        first = false;
    }
    transaction.commit();
}

std::unique_ptr<SearchWorker> PgBackend::searchWorker(SearchWorker::Deliver deliver)
{
    return std::make_unique<PgSearchWorker>(m_pg.connectionString(), std::move(deliver));
}

QString PgBackend::orderedStatement(const QString& sql, const QVariantList& values,
                                    const QString& orderTable, const QString& describe,
                                    const QString& what)
{
    const ServerStatement statement = serverStatement(sql);
    if (statement.parameters != values.size())
        throw DataError(QStringLiteral("%1的参数个数不对：语句需要 %2 个，给出了 %3 个")
                            .arg(describe)
                            .arg(statement.parameters)
                            .arg(values.size()));
    QString text = statement.text;
    // A search gives a file's rows in row-id order; the server gives the
    // same order by the table's key.
    if (!orderTable.isEmpty()) {
        const QString key = hiddenKey(orderTable, tableColumns(orderTable, what));
        if (!key.isEmpty()) {
            static const QRegularExpression end(QStringLiteral("\\s*;?\\s*$"));
            text.remove(end);
            text += QStringLiteral(" ORDER BY %1").arg(PgConnection::quoteIdentifier(key));
        }
    }
    return text;
}

void PgBackend::describeColumns(const std::vector<PgColumnSource>& sources, FetchedRows& result,
                                const QString& what)
{
    // What each column is, from the catalogue.
    QStringList oids;
    for (const PgColumnSource& s : sources) {
        if (s.table && !oids.contains(QString::number(s.table)))
            oids << QString::number(s.table);
    }
    QHash<QPair<unsigned int, int>, ColumnFacts> facts;
    if (!oids.isEmpty()) {
        const PgResult r = m_pg.exec(
            QStringLiteral(
                "select a.attrelid, a.attnum, a.attname, c.relname, t.typname, a.atttypmod, "
                "a.attidentity <> '' or coalesce(pg_get_expr(d.adbin, d.adrelid), '') "
                "like 'nextval(%', "
                "coalesce((select a.attnum = any(i.indkey::int2[]) and i.indnatts = 1 "
                "from pg_index i where i.indrelid = a.attrelid and i.indisprimary), false) "
                "from pg_attribute a join pg_class c on c.oid = a.attrelid "
                "join pg_type t on t.oid = a.atttypid "
                "left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum "
                "where a.attrelid = any($1::oid[]) and a.attnum > 0"),
            {QLatin1Char('{') + oids.join(QLatin1Char(',')) + QLatin1Char('}')}, what);
        for (int i = 0; i < r.rows(); ++i) {
            ColumnFacts f;
            f.name = r.text(i, 2);
            f.table = r.text(i, 3);
            f.size = sizeOf(r.text(i, 4), r.text(i, 5).toInt());
            f.autoKey = r.text(i, 6) == QLatin1String("t");
            f.soleKey = r.text(i, 7) == QLatin1String("t");
            facts.insert({r.text(i, 0).toUInt(), r.text(i, 1).toInt()}, f);
        }
    }

    unsigned int table = 0;
    bool oneTable = !sources.empty();
    for (int c = 0; c < int(sources.size()); ++c) {
        const PgColumnSource& s = sources[std::size_t(c)];
        FieldColumn column;
        column.name = s.name;
        const auto it = facts.constFind({s.table, s.column});
        if (it != facts.constEnd()) {
            column.origin = it->name;
            column.size = it->size;
            // The key the server gives: read-only, and the one the rows
            // are found again by.
            if (it->autoKey && it->soleKey) {
                column.readOnly = true;
                if (result.keyColumn < 0)
                    result.keyColumn = c;
            }
        } else {
            column.readOnly = true;
        }
        if (column.origin.isEmpty() || (table && s.table != table))
            oneTable = false;
        if (!table)
            table = s.table;
        result.columns.push_back(column);
    }
    if (oneTable && result.keyColumn >= 0)
        result.table = facts.value({table, sources[std::size_t(result.keyColumn)].column}).table;
    else
        result.keyColumn = -1;
}

} // namespace data
