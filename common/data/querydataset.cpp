#include "querydataset.h"

#include "connection.h"
#include "dataerror.h"
#include "likepattern.h"
#include "sqlerror.h"

#include <algorithm>
#include <cstring>

namespace data {

namespace {

constexpr std::size_t prefetchDistance = 16;

// More changes than a tenth of the table (and than this) are read faster as
// the whole table again; the bound also keeps the old text of changed rows
// below a tenth of what is held.
constexpr std::size_t fewChanges = 100;

} // namespace

QueryDataset::QueryDataset(const QString& name, Connection* connection, QObject* parent)
    : Dataset(name, connection, parent)
{
}

QueryDataset::~QueryDataset()
{
    // The worker goes (its search cancelled, its thread joined) before the
    // object its pieces are queued to.
    m_run = 0;
    m_worker.reset();
}

QString QueryDataset::describe() const
{
    return QStringLiteral("查询 %1").arg(name());
}

QString QueryDataset::defaultClosedMessage() const
{
    return QStringLiteral("还没有查询结果（尚未查询，或上次查询没有成功），请先查询");
}

void QueryDataset::clearSql()
{
    close();
    m_sql.clear();
    m_values.clear();
    m_search.reset();
}

void QueryDataset::addSql(const QString& line)
{
    close();
    m_sql << line;
    m_search.reset();
}

void QueryDataset::setSql(const QString& statement, const QVariantList& values)
{
    close();
    m_sql = QStringList{statement};
    m_values = values;
    m_search.reset();
}

void QueryDataset::setBindValues(const QVariantList& values)
{
    close();
    m_values = values;
    m_search.reset();
}

void QueryDataset::setSearch(const LikeSearch& search)
{
    close();
    m_sql = QStringList{search.text()};
    m_values = search.values();
    m_search = search;
}

bool QueryDataset::openInBackground()
{
    if (active())
        return false;
    if (!m_search || m_search->wholeTable() || !connection() ||
        !connection()->backend().isServer()) {
        open();
        return false;
    }
    Result result;
    m_fromMemory = answerFromCache(result);
    if (m_fromMemory) {
        openWith(std::move(result));
        return false;
    }
    // As fetch(): what is stale goes first.
    m_cache.reset();
    if (!m_worker) {
        m_worker = connection()->backend().searchWorker([this](SearchPiece&& piece) {
            auto handed = std::make_shared<SearchPiece>(std::move(piece));
            QMetaObject::invokeMethod(
                this, [this, handed] { takePiece(std::move(*handed)); }, Qt::QueuedConnection);
        });
        if (!m_worker) {
            open();
            return false;
        }
    }
    m_run = ++m_runs;
    m_worker->start(m_run, *m_search, describe(), QStringLiteral("执行%1失败").arg(describe()));
    return true;
}

void QueryDataset::takePiece(SearchPiece&& piece)
{
    // An older search's, stopped after it was sent.
    if (piece.number != m_run)
        return;
    if (!piece.error.isEmpty()) {
        m_run = 0;
        discard();
        emit searchFailed(piece.error);
        return;
    }
    if (piece.last)
        m_run = 0;
    try {
        if (piece.first)
            openWith(std::move(piece.rows));
        else
            appendRows(std::move(piece.rows.rows));
    } catch (const DataError& e) {
        // Raised on an event of its own: it is said, never thrown on.
        stopReading();
        discard();
        emit searchFailed(e.message());
        return;
    }
    if (piece.last)
        emit searchFinished();
    else
        emit searchProgress(recordCount());
}

void QueryDataset::stopReading()
{
    if (!m_run)
        return;
    m_run = 0;
    m_worker->cancel();
}

void QueryDataset::checkChangesAllowed() const
{
    if (m_run)
        throw DataError(
            QStringLiteral("%1还在查询，要等查到全部记录后才能修改、添加或删除").arg(describe()));
}

Dataset::Result QueryDataset::fetch()
{
    stopReading();
    Result result;
    m_fromMemory = answerFromCache(result);
    if (m_fromMemory)
        return result;
    // Never hold two copies of a table: what is stale goes first.
    m_cache.reset();

    const bool wholeTable = m_search && m_search->wholeTable();
    if (wholeTable)
        connection()->backend().watchTable(m_search->table);
    // Placed in the change log, or the version read, before the rows: a
    // change made meanwhile then shows as a change.
    ChangePosition position;
    bool followed = false;
    quint64 version = 0;
    if (wholeTable) {
        RowStore none;
        HeldChanges nothing;
        followed = connection()->backend().followChanges(m_search->table, {}, {}, position, 0, none,
                                                         nothing) == Follow::followed;
        if (!followed)
            version = connection()->dataVersion();
    }
    result = fetchFromStore();
    if (wholeTable && (!followed || result.keyColumn >= 0)) {
        m_cache = std::make_unique<TableCache>();
        m_cache->table = m_search->table;
        m_cache->version = version;
        m_cache->followed = followed;
        m_cache->position = std::move(position);
        m_cache->rows = result;
    }
    return result;
}

bool QueryDataset::answerFromCache(Result& result)
{
    if (!m_cache || !m_search || m_search->table.compare(m_cache->table, Qt::CaseInsensitive) != 0)
        return false;
    const Result& all = m_cache->rows;
    std::vector<int> positions;
    std::vector<LikePattern> patterns;
    for (const LikeTerm& term : m_search->terms) {
        int position = -1;
        for (int c = 0; c < int(all.columns.size()); ++c) {
            if (all.columns[std::size_t(c)].name.compare(term.column, Qt::CaseInsensitive) == 0) {
                position = c;
                break;
            }
        }
        if (position < 0 || term.pattern.isNull())
            return false;
        const QByteArray pattern = term.pattern.toUtf8();
        // Too long for the engine: its statement gives its error.
        if (pattern.size() > connection()->backend().likePatternLimit())
            return false;
        positions.push_back(position);
        patterns.emplace_back(std::string_view(pattern.constData(), std::size_t(pattern.size())));
    }
    if (m_cache->followed ? !followChanges() : connection()->dataVersion() != m_cache->version)
        return false;

    // Where a pattern's answer depends on it, whether a cell's text is valid
    // UTF-8. Learnt when a search first misses the cell byte for byte, with
    // the text at hand, and kept: later searches only look it up.
    std::vector<TextValidity*> validity(patterns.size(), nullptr);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (!patterns[i].needsValidText() || all.rows.empty())
            continue;
        auto& known = m_cache->validity;
        known.resize(all.columns.size());
        auto& column = known[std::size_t(positions[i])];
        if (column.empty())
            column.assign(all.rows.size(), TextValidity::unknown);
        validity[i] = column.data();
    }

    result.columns = all.columns;
    result.keyColumn = all.keyColumn;
    result.table = all.table;
    result.store = all.store;
    if (patterns.empty()) {
        result.rows = all.rows;
        return true;
    }
    const std::size_t count = all.rows.size();
    for (std::size_t r = 0; r < count; ++r) {
        // A row is seldom in the cache yet: ask for the start of one a few
        // rows ahead (its first cells), so that the scan does not wait on
        // every row.
        if (r + prefetchDistance < count) {
            const char* ahead = all.rows[r + prefetchDistance];
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        const char* row = all.rows[r];
        bool match = true;
        for (std::size_t i = 0; match && i < patterns.size(); ++i) {
            bool null = true;
            const std::string_view cell = RowStore::cell(row, positions[i], &null);
            if (null) {
                match = false;
                continue;
            }
            // The engine compares text up to its first NUL. Cells rarely
            // hold one: a floating pattern that misses the whole cell misses
            // its start too, so only a hit needs the look.
            const LikePattern& pattern = patterns[i];
            auto matches = [&](std::string_view text) {
                if (!validity[i])
                    return pattern.matches(text);
                // A byte-for-byte hit is the engine's hit on any text.
                if (pattern.matchesValidText(text))
                    return true;
                // Of the whole cell: its start before a NUL is valid when
                // the whole is.
                TextValidity& state = validity[i][r];
                if (state == TextValidity::unknown)
                    state =
                        LikePattern::validUtf8(cell) ? TextValidity::valid : TextValidity::invalid;
                return state == TextValidity::invalid && pattern.matches(text);
            };
            if (pattern.floating()) {
                match = matches(cell);
                if (match && std::memchr(cell.data(), 0, cell.size()))
                    match = matches(cell.substr(0, cell.find('\0')));
            } else {
                match = matches(cell.substr(0, std::min(cell.size(), cell.find('\0'))));
            }
        }
        if (match)
            result.rows.push_back(row);
    }
    return true;
}

bool QueryDataset::followChanges()
{
    TableCache& cache = *m_cache;
    Result& all = cache.rows;
    const std::size_t worth = std::max(all.rows.size() / 10, fewChanges);
    if (cache.changed >= worth)
        return false;
    QStringList columns;
    for (const Column& c : all.columns)
        columns << c.origin;
    HeldChanges changes;
    if (connection()->backend().followChanges(
            all.table, columns, all.columns[std::size_t(all.keyColumn)].origin, cache.position,
            worth - cache.changed, *all.store, changes) != Follow::followed)
        return false;
    if (changes.keys.empty())
        return true;

    std::vector<RowChange> list;
    list.reserve(changes.keys.size());
    std::size_t r = 0;
    for (const qint64 key : changes.keys) {
        RowChange c{key, nullptr};
        if (r < changes.rows.size() && heldRowKey(changes.rows[r], all.keyColumn) == key)
            c.row = changes.rows[r++];
        list.push_back(c);
    }
    std::vector<std::vector<TextValidity>*> companions;
    for (auto& v : cache.validity)
        companions.push_back(&v);
    applyRowChanges(all.rows, all.keyColumn, list, companions);
    cache.changed += changes.keys.size();
    return true;
}

Dataset::Result QueryDataset::fetchFromStore()
{
    Backend& backend = connection()->backend();
    const QString what = QStringLiteral("执行%1失败").arg(describe());
    if (m_search)
        return backend.search(*m_search, describe(), what);
    const QString text = m_sql.join(QLatin1Char('\n'));
    if (text.trimmed().isEmpty())
        throw DataError(QStringLiteral("%1没有 SQL 语句").arg(describe()));
    return backend.query(text, m_values, describe(), what);
}

} // namespace data
