#include "querydataset.h"

#include "connection.h"
#include "dataerror.h"
#include "likepattern.h"
#include "sqlerror.h"

#include <QRegularExpression>

#include <cstring>

namespace data {

namespace {

constexpr std::size_t prefetchDistance = 16;

// "select * from T [where c like ? [and c like ?]...]", with any blanks
// and keywords in any case: the table and the searched columns.
bool parseLikeSearch(const QString& sql, QString* table, QStringList* columns)
{
    static const QRegularExpression shape(
        QStringLiteral("^\\s*select\\s+\\*\\s+from\\s+([A-Za-z_][A-Za-z0-9_]*)\\s*"
                       "(?:where\\s+(.*?))?\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression condition(
        QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)\\s+like\\s+\\?$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression conjunction(QStringLiteral("\\s+and\\s+"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = shape.match(sql);
    if (!m.hasMatch())
        return false;
    *table = m.captured(1);
    columns->clear();
    if (m.captured(2).isEmpty())
        return true;
    for (const QString& part : m.captured(2).split(conjunction)) {
        const QRegularExpressionMatch c = condition.match(part.trimmed());
        if (!c.hasMatch())
            return false;
        *columns << c.captured(1);
    }
    return true;
}

} // namespace

QueryDataset::QueryDataset(const QString& name, Connection* connection, QObject* parent)
    : Dataset(name, connection, parent)
{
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
}

void QueryDataset::addSql(const QString& line)
{
    close();
    m_sql << line;
}

void QueryDataset::setSql(const QString& statement, const QVariantList& values)
{
    close();
    m_sql = QStringList{statement};
    m_values = values;
}

void QueryDataset::setBindValues(const QVariantList& values)
{
    close();
    m_values = values;
}

Dataset::Result QueryDataset::fetch()
{
    Result result;
    m_fromMemory = answerFromCache(result);
    if (m_fromMemory)
        return result;
    // Never hold two copies of a table: what is stale goes first.
    m_cache.reset();

    QString table;
    QStringList columns;
    const bool likeSearch = parseLikeSearch(m_sql.join(QLatin1Char(' ')), &table, &columns);
    const bool wholeTable = likeSearch && columns.isEmpty() && m_values.isEmpty();
    if (wholeTable)
        connection()->backend().watchTable(table);
    // Read before the rows: a change made meanwhile then shows as a change.
    const quint64 version = wholeTable ? connection()->dataVersion() : 0;
    result = fetchFromEngine(likeSearch ? table : QString(), wholeTable);
    if (wholeTable) {
        m_cache = std::make_unique<TableCache>();
        m_cache->table = table;
        m_cache->version = version;
        m_cache->rows = result;
    }
    return result;
}

bool QueryDataset::answerFromCache(Result& result)
{
    if (!m_cache)
        return false;
    QString table;
    QStringList columns;
    if (!parseLikeSearch(m_sql.join(QLatin1Char(' ')), &table, &columns) ||
        table.compare(m_cache->table, Qt::CaseInsensitive) != 0 ||
        columns.size() != m_values.size())
        return false;
    const Result& all = m_cache->rows;
    std::vector<int> positions;
    std::vector<LikePattern> patterns;
    for (int i = 0; i < columns.size(); ++i) {
        int position = -1;
        for (int c = 0; c < int(all.columns.size()); ++c) {
            if (all.columns[std::size_t(c)].name.compare(columns[i], Qt::CaseInsensitive) == 0) {
                position = c;
                break;
            }
        }
        if (position < 0 || m_values[i].typeId() != QMetaType::QString)
            return false;
        const QByteArray pattern = m_values[i].toString().toUtf8();
        // Too long for the engine: its statement gives its error.
        if (pattern.size() > connection()->backend().likePatternLimit())
            return false;
        positions.push_back(position);
        patterns.emplace_back(std::string_view(pattern.constData(), std::size_t(pattern.size())));
    }
    if (connection()->dataVersion() != m_cache->version)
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

Dataset::Result QueryDataset::fetchFromEngine(const QString& table, bool wholeTable)
{
    Backend& backend = connection()->backend();
    const QString what = QStringLiteral("执行%1失败").arg(describe());
    const QString text = m_sql.join(QLatin1Char('\n'));
    if (text.trimmed().isEmpty())
        throw DataError(QStringLiteral("%1没有 SQL 语句").arg(describe()));
    return backend.query(text, m_values, table, wholeTable, describe(), what);
}

} // namespace data
