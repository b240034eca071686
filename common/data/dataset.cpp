/*
 * Holds the rows of a fetched result as pointers into a shared RowStore, with an optional filter
 * view, one current row and write-back of single-row changes. A subclass's fetch() yields a Result
 * that resetTo() installs; the non-hidden columns become the fields that callers address by
 * position. visibleCount(), rowIndex() and rowAt() translate visible positions through m_view when
 * a filter applies, or use m_rows directly otherwise. Edits are copied into m_pending and stored
 * by storePending() with an UPDATE or INSERT that checks the original values, then the stored row
 * is read back into the same store. Each change to the rows is bracketed by signals so bound views
 * can follow.
 */
#include "dataset.h"

#include "connection.h"
#include "dataerror.h"
#include "sqlerror.h"

#include <algorithm>
#include <cstring>

namespace data {

namespace {

// An invalid QVariant stands for null; otherwise the text is bound as it is.
QVariant pendingValue(const QString& text, bool null)
{
    return null ? QVariant() : QVariant(text);
}

// Used when an UPDATE or DELETE that also compared the original values affected no row; `subject`
// is describe() and `action` is UTF-8 text.
QString conflictMessage(const QString& subject, const char* action)
{
    return QStringLiteral("这条记录在读取之后已被其他用户修改或删除（%1），%2。请重新打开后再试")
        .arg(subject, QString::fromUtf8(action));
}

} // namespace

Dataset::Dataset(const QString& name, Connection* connection, QObject* parent)
    : QObject(parent), m_connection(connection)
{
    setObjectName(name);
    // When the connection announces it is disconnecting, the rows are dropped without posting and
    // without raising.
    if (connection)
        connect(connection, &Connection::disconnecting, this, &Dataset::discard);
}

Dataset::~Dataset() = default;

QString Dataset::describe() const
{
    return QStringLiteral("数据集 %1").arg(name());
}

QString Dataset::defaultClosedMessage() const
{
    return QStringLiteral("%1尚未打开，无法执行此操作").arg(describe());
}

QString Dataset::closedMessage() const
{
    // The window's own text when one was set, the general text otherwise.
    return m_closedMessage.isEmpty() ? defaultClosedMessage() : m_closedMessage;
}

void Dataset::checkActive() const
{
    if (!active())
        throw DataError(closedMessage());
}

void Dataset::setActive(bool on)
{
    if (on)
        open();
    else
        close();
}

void Dataset::open()
{
    if (active())
        return;
    if (!m_connection)
        throw DataError(QStringLiteral("%1没有数据库连接").arg(describe()));
    // fetch() is the subclass's statement; a throw from it leaves the dataset closed.
    openWith(fetch());
}

void Dataset::openWith(Result&& result)
{
    // columnOf() finds only non-hidden columns, so a hidden or absent filter column would give -1,
    // which applyFilter() would then pass to rebuildIndex() as a column.
    if (m_filtered && !m_filterColumn.isEmpty()) {
        const auto it = std::find_if(result.columns.begin(), result.columns.end(),
                                     [&](const Column& c) { return c.name == m_filterColumn; });
        if (it == result.columns.end() || it->hidden)
            throw DataError(
                QStringLiteral("%1中没有筛选条件所用的字段“%2”").arg(describe(), m_filterColumn));
    }
    resetTo(std::move(result));
}

void Dataset::resetTo(Result&& result, bool announce)
{
    if (announce)
        emit aboutToReset();
    // Pending values belong to rows of the old result, so they are dropped here.
    m_pending.clear();
    m_columns = std::move(result.columns);
    m_keyColumn = result.keyColumn;
    m_table = result.table;
    m_store = std::move(result.store);
    m_rows = std::move(result.rows);
    m_fieldColumns.clear();
    // For example, columns {id hidden, name, code} give m_fieldColumns {1, 2}, so field 0 is
    // column 1.
    for (int c = 0; c < int(m_columns.size()); ++c) {
        if (!m_columns[std::size_t(c)].hidden)
            m_fieldColumns.push_back(c);
    }
    // The index keys are views into the old store's bytes; marking it stale makes applyFilter()
    // build it again over the new rows.
    m_indexColumn = -1;
    m_index.clear();
    m_state = State::Browse;
    applyFilter();
    // The first visible row becomes current, or -1 when none passes the filter; eof is set only
    // when there are no rows.
    m_current = visibleCount() > 0 ? 0 : -1;
    m_bof = true;
    m_eof = visibleCount() == 0;
    emit reset();
    emit currentChanged(m_current);
    emit stateChanged();
}

void Dataset::appendRows(std::vector<const char*>&& rows)
{
    if (!active() || rows.empty())
        return;
    // Remembered before adding so that rows arriving into an empty set can make row 0 current
    // below.
    const bool wasEmpty = visibleCount() == 0;
    if (!m_viewAll) {
        // Filtered: the view is made again, rarely worth more.
        emit aboutToReset();
        m_rows.insert(m_rows.end(), rows.begin(), rows.end());
        // The old index does not cover the new rows; applyFilter() rebuilds it because the column
        // no longer matches.
        m_indexColumn = -1;
        applyFilter();
        if (m_current >= visibleCount())
            m_current = visibleCount() - 1;
        emit reset();
    } else {
        // With 10 rows shown and 3 arriving, views are told of rows 10 to 12.
        const int first = visibleCount();
        emit rowsAboutToBeAppended(first, first + int(rows.size()) - 1);
        m_rows.insert(m_rows.end(), rows.begin(), rows.end());
        m_indexColumn = -1;
        emit rowsAppended();
    }
    // Once any row is visible, eof is cleared, because the current row now has rows after it.
    if (wasEmpty && visibleCount() > 0) {
        m_eof = false;
        moveTo(0);
    } else {
        m_eof = m_eof && visibleCount() == 0;
    }
}

void Dataset::close()
{
    // Reading stops even on a closed dataset; checkBrowseMode() may then throw, which leaves the
    // dataset open with its change pending.
    stopReading();
    if (!active())
        return;
    checkBrowseMode();
    discard();
}

void Dataset::releaseRows()
{
    // Pending values and the index both refer to the store, so they go before it is released;
    // shrink_to_fit() returns the memory of the large vectors. The state is left for the caller to
    // set.
    m_pending.clear();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_view.clear();
    m_view.shrink_to_fit();
    m_viewAll = true;
    m_index.clear();
    m_indexColumn = -1;
    m_store.reset();
    m_current = -1;
    m_eof = m_bof = true;
}

void Dataset::discard()
{
    stopReading();
    if (!active())
        return;
    // Unlike close(), a pending change is dropped without being stored.
    emit aboutToReset();
    releaseRows();
    m_state = State::Inactive;
    emit reset();
    emit currentChanged(-1);
    emit stateChanged();
}

void Dataset::refresh()
{
    checkActive();
    checkBrowseMode();
    stopReading();
    const bool hadRow = m_current >= 0;
    // The key is only used when there was a current row and a key column; 0 otherwise.
    const qint64 key = hadRow && m_keyColumn >= 0 ? keyOf(rowAt(m_current)) : 0;
    const int oldRow = m_current;
    // Never two copies: the rows held go before the new ones are read. The
    // views are between aboutToReset() and reset() meanwhile.
    emit aboutToReset();
    // From here until resetTo() the dataset holds no rows, though its state still reads as open.
    releaseRows();
    Result result;
    try {
        result = fetch();
    } catch (...) {
        // Nothing is left to show: closed, and the error raised.
        m_state = State::Inactive;
        emit reset();
        emit currentChanged(-1);
        emit stateChanged();
        throw;
    }
    resetTo(std::move(result), false);
    // Without a former current row the first row, as set by resetTo(), stays current.
    if (!hadRow || visibleCount() == 0)
        return;
    if (m_keyColumn >= 0) {
        // A linear search for the same key, so the same record stays current even if its position
        // moved.
        for (int r = 0; r < visibleCount(); ++r) {
            if (keyOf(rowAt(r)) == key) {
                moveTo(r);
                return;
            }
        }
    }
    // The key is gone: the same position is kept, clamped; row 7 of a result now holding 5 rows
    // becomes row 4.
    moveTo(std::min(oldRow, visibleCount() - 1));
}

// --- moving

void Dataset::checkBrowseMode()
{
    // post() throws when storing fails, so every move that calls this stays put while a change
    // cannot be stored.
    if (m_state == State::Edit || m_state == State::Insert)
        post();
}

void Dataset::moveTo(int row)
{
    const int count = visibleCount();
    // Any row number is clamped: row 9 of 5 rows gives 4, and -3 gives 0; -1 only when there are
    // no rows.
    m_current = count == 0 ? -1 : std::clamp(row, 0, count - 1);
    // Both flags are cleared whenever there are rows; first() and last() set theirs again after
    // the move.
    m_eof = m_bof = count == 0;
    emit currentChanged(m_current);
}

void Dataset::first()
{
    checkActive();
    checkBrowseMode();
    moveTo(0);
    m_bof = true;
}

void Dataset::last()
{
    checkActive();
    checkBrowseMode();
    moveTo(visibleCount() - 1);
    m_eof = true;
}

void Dataset::next()
{
    checkActive();
    checkBrowseMode();
    // At the last row the position stays and only eof is set; with no rows m_current is -1 and
    // nothing moves.
    if (m_current >= 0 && m_current < visibleCount() - 1) {
        moveTo(m_current + 1);
        return;
    }
    m_eof = true;
}

void Dataset::prior()
{
    checkActive();
    checkBrowseMode();
    // At row 0 the position stays and only bof is set.
    if (m_current > 0) {
        moveTo(m_current - 1);
        return;
    }
    m_bof = true;
}

int Dataset::recordCount() const
{
    checkActive();
    return visibleCount();
}

void Dataset::setCurrentRow(int row)
{
    checkActive();
    // Choosing the current row again does nothing, unless eof is set, which moveTo() clears.
    if (row == m_current && !m_eof)
        return;
    checkBrowseMode();
    moveTo(row);
}

// --- fields

QStringList Dataset::fieldNames() const
{
    QStringList names;
    for (int c : m_fieldColumns)
        names << m_columns[std::size_t(c)].name;
    return names;
}

// Matches case-insensitively and only among non-hidden columns; the result is an index into
// m_columns, not a field position.
int Dataset::columnOf(const QString& field) const
{
    for (int c : m_fieldColumns) {
        if (m_columns[std::size_t(c)].name.compare(field, Qt::CaseInsensitive) == 0)
            return c;
    }
    return -1;
}

int Dataset::requireColumn(const QString& field) const
{
    checkActive();
    const int c = columnOf(field);
    if (c < 0)
        throw DataError(QStringLiteral("%1中没有字段“%2”").arg(describe(), field));
    return c;
}

int Dataset::fieldIndex(const QString& name) const
{
    const int c = columnOf(name);
    if (c < 0)
        return -1;
    // Turns the column into a field position: with m_fieldColumns {1, 2}, a name at column 2 gives
    // field 1.
    return int(std::find(m_fieldColumns.begin(), m_fieldColumns.end(), c) - m_fieldColumns.begin());
}

int Dataset::fieldSize(const QString& name) const
{
    return m_columns[std::size_t(requireColumn(name))].size;
}

bool Dataset::isFieldReadOnly(const QString& name) const
{
    // Every field also reads as read-only when the dataset has no table or no key column.
    return m_columns[std::size_t(requireColumn(name))].readOnly || !canModify();
}

QString Dataset::fieldText(const QString& name) const
{
    const int c = requireColumn(name);
    // While editing or inserting, the typed values are read; m_pending is indexed by column, not
    // by field.
    if ((m_state == State::Edit || m_state == State::Insert) && !m_pending.empty())
        return m_pending[std::size_t(c)].text;
    // With no current row the field reads as an empty text.
    if (m_current < 0)
        return QString();
    const std::string_view v = RowStore::cell(rowAt(m_current), c);
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

bool Dataset::fieldIsNull(const QString& name) const
{
    const int c = requireColumn(name);
    if ((m_state == State::Edit || m_state == State::Insert) && !m_pending.empty())
        return m_pending[std::size_t(c)].null;
    if (m_current < 0)
        return true;
    // No current row reads as null above; a cell reports its own null here.
    bool null = true;
    RowStore::cell(rowAt(m_current), c, &null);
    return null;
}

void Dataset::setFieldText(const QString& name, const QString& text)
{
    const int c = requireColumn(name);
    if (m_state != State::Edit && m_state != State::Insert)
        throw DataError(QStringLiteral("%1不在编辑状态，不能修改字段“%2”").arg(describe(), name));
    if (m_columns[std::size_t(c)].readOnly)
        throw DataError(QStringLiteral("字段“%1”是只读的（%2），不能修改").arg(name, describe()));
    Pending& p = m_pending[std::size_t(c)];
    p.text = text;
    p.null = false;
    p.modified = true;
    // Only an edited row is shown by views; a row being inserted is not among the rows until it is
    // stored.
    if (m_state == State::Edit)
        emit rowChanged(m_current);
}

void Dataset::setFieldNull(const QString& name)
{
    const int c = requireColumn(name);
    if (m_state != State::Edit && m_state != State::Insert)
        throw DataError(QStringLiteral("%1不在编辑状态，不能修改字段“%2”").arg(describe(), name));
    if (m_columns[std::size_t(c)].readOnly)
        throw DataError(QStringLiteral("字段“%1”是只读的（%2），不能修改").arg(name, describe()));
    Pending& p = m_pending[std::size_t(c)];
    p.text.clear();
    p.null = true;
    p.modified = true;
    if (m_state == State::Edit)
        emit rowChanged(m_current);
}

std::string_view Dataset::bytes(int row, int field, bool* isNull) const
{
    // No checks: `row` must be a valid visible position and `field` a field position below
    // fieldCount().
    return RowStore::cell(rowAt(row), m_fieldColumns[std::size_t(field)], isNull);
}

QString Dataset::text(int row, int field) const
{
    // Only an Edit shows pending values; in Insert the current row is an already stored row, shown
    // as it is.
    if (m_state == State::Edit && row == m_current)
        return m_pending[std::size_t(m_fieldColumns[std::size_t(field)])].text;
    const std::string_view v = bytes(row, field);
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

bool Dataset::isNull(int row, int field) const
{
    if (m_state == State::Edit && row == m_current)
        return m_pending[std::size_t(m_fieldColumns[std::size_t(field)])].null;
    bool null = true;
    bytes(row, field, &null);
    return null;
}

// --- filter

QString Dataset::filterExpression() const
{
    if (m_filterColumn.isEmpty())
        return QString();
    // The value is put between quotes as it stands; column code and value 01 give code='01'.
    return m_filterColumn + QStringLiteral("='") + m_filterValue + QLatin1Char('\'');
}

void Dataset::setFilter(const QString& column, const QString& value)
{
    // The column is checked only when the filter would be applied at once; requireColumn() throws
    // for an unknown or hidden column.
    if (active() && m_filtered && !column.isEmpty())
        requireColumn(column);
    if (active())
        checkBrowseMode();
    m_filterColumn = column;
    m_filterValue = value;
    // When filtering is off, the column and value are only kept until setFiltered(true).
    if (active() && m_filtered) {
        emit aboutToReset();
        applyFilter();
        m_current = visibleCount() > 0 ? 0 : -1;
        m_bof = true;
        m_eof = visibleCount() == 0;
        emit reset();
        emit currentChanged(m_current);
    }
}

void Dataset::clearFilter()
{
    setFilter(QString(), QString());
}

void Dataset::setFiltered(bool on)
{
    if (active() && on && !m_filterColumn.isEmpty())
        requireColumn(m_filterColumn);
    if (active())
        checkBrowseMode();
    m_filtered = on;
    if (active()) {
        emit aboutToReset();
        applyFilter();
        m_current = visibleCount() > 0 ? 0 : -1;
        m_bof = true;
        m_eof = visibleCount() == 0;
        emit reset();
        emit currentChanged(m_current);
    }
}

// Maps the bytes of each non-null cell to the ascending m_rows indices holding them, so a null
// cell never matches a filter. Its keys view into the store, so it is valid only while the rows
// and store are unchanged; m_indexColumn -1 marks it stale.
void Dataset::rebuildIndex(int column)
{
    m_index.clear();
    for (int i = 0; i < int(m_rows.size()); ++i) {
        bool null = true;
        const std::string_view v = RowStore::cell(m_rows[std::size_t(i)], column, &null);
        if (!null)
            m_index[v].push_back(i);
    }
    m_indexColumn = column;
}

void Dataset::applyFilter()
{
    m_view.clear();
    // No filter, or filtering with no column, shows every row and leaves m_view empty.
    m_viewAll = !m_filtered || m_filterColumn.isEmpty();
    if (m_viewAll)
        return;
    // Menus are built by filtering once per parent; an index keeps that
    // linear in the size of the table.
    const int column = columnOf(m_filterColumn);
    // Changing only the filter value reuses the index, costing one hash lookup instead of a pass
    // over the table.
    if (column != m_indexColumn)
        rebuildIndex(column);
    // Matching is by exact UTF-8 bytes, so case and spacing must agree; a value with no match
    // leaves an empty view.
    const QByteArray key = m_filterValue.toUtf8();
    const auto it = m_index.find(std::string_view(key.constData(), std::size_t(key.size())));
    if (it != m_index.end())
        m_view = it->second;
}

// Compares exact UTF-8 bytes, only over the rows passing the filter; a null cell never matches,
// and the first match wins.
bool Dataset::locate(const QString& field, const QString& value)
{
    const int c = requireColumn(field);
    checkBrowseMode();
    const QByteArray key = value.toUtf8();
    const std::string_view wanted(key.constData(), std::size_t(key.size()));
    const int count = visibleCount();
    for (int r = 0; r < count; ++r) {
        bool null = true;
        const std::string_view v = RowStore::cell(rowAt(r), c, &null);
        if (!null && v == wanted) {
            moveTo(r);
            return true;
        }
    }
    return false;
}

// --- changes

void Dataset::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void Dataset::edit()
{
    checkActive();
    if (m_state == State::Edit || m_state == State::Insert)
        return;
    // An empty dataset has no row to edit, so editing starts an insert instead.
    if (visibleCount() == 0) {
        insert();
        return;
    }
    if (!canModify())
        throw DataError(QStringLiteral("%1是只读的，不能修改").arg(describe()));
    checkChangesAllowed();
    // Every column is copied, hidden ones included, with modified false, so only the fields set
    // afterwards are written.
    m_pending.assign(m_columns.size(), Pending());
    const char* row = rowAt(m_current);
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        bool null = true;
        const std::string_view v = RowStore::cell(row, int(c), &null);
        m_pending[c].text = QString::fromUtf8(v.data(), qsizetype(v.size()));
        m_pending[c].null = null;
    }
    setState(State::Edit);
}

void Dataset::insert()
{
    checkActive();
    checkBrowseMode();
    if (!canModify())
        throw DataError(QStringLiteral("%1是只读的，不能添加记录").arg(describe()));
    checkChangesAllowed();
    // All columns start null and unmodified, so columns never set are left out of the INSERT.
    m_pending.assign(m_columns.size(), Pending());
    setState(State::Insert);
}

void Dataset::cancel()
{
    if (m_state != State::Edit && m_state != State::Insert)
        return;
    const bool wasEdit = m_state == State::Edit;
    m_pending.clear();
    setState(State::Browse);
    // Views are told so they show the stored values again instead of the typed ones.
    if (wasEdit && m_current >= 0)
        emit rowChanged(m_current);
}

void Dataset::post()
{
    if (m_state != State::Edit && m_state != State::Insert)
        return;
    // A failure leaves the typed values pending: storePending() writes in one
    // statement and changes nothing held before that statement succeeded.
    storePending();
}

qint64 Dataset::keyOf(const char* row) const
{
    const std::string_view v = RowStore::cell(row, m_keyColumn);
    // The key cell's text is parsed as a number; text that is not a number gives 0.
    return QByteArray(v.data(), qsizetype(v.size())).toLongLong();
}

// Appends one backend condition for each column that has an origin, the key column excepted;
// bindOriginal() must skip the same columns in the same order so that the placeholders match.
// Columns key, name, code and a computed one without origin give two conditions and two values.
QString Dataset::originalCondition() const
{
    const Backend& backend = m_connection->backend();
    QString sql;
    for (int c = 0; c < int(m_columns.size()); ++c) {
        const Column& col = m_columns[std::size_t(c)];
        if (c == m_keyColumn || col.origin.isEmpty())
            continue;
        sql += backend.sameValueCondition(quoteIdentifier(col.origin));
    }
    return sql;
}

void Dataset::bindOriginal(QVariantList& values, const char* row) const
{
    for (int c = 0; c < int(m_columns.size()); ++c) {
        const Column& col = m_columns[std::size_t(c)];
        if (c == m_keyColumn || col.origin.isEmpty())
            continue;
        bool null = true;
        const std::string_view v = RowStore::cell(row, c, &null);
        // The held bytes as they are: they need not be valid UTF-8.
        values << (null ? QVariant() : QVariant(QByteArray(v.data(), qsizetype(v.size()))));
    }
}

static QString keyExpression(const QString& origin)
{
    // The origin rowid is kept as the bare word; any other origin is quoted.
    return origin.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0
               ? QStringLiteral("rowid")
               : quoteIdentifier(origin);
}

const char* Dataset::readRow(qint64 key)
{
    QStringList cols;
    for (const Column& c : m_columns)
        cols << keyExpression(c.origin);
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                            .arg(cols.join(QLatin1Char(',')), quoteIdentifier(m_table),
                                 keyExpression(m_columns[std::size_t(m_keyColumn)].origin));
    std::vector<const char*> rows;
    // The row is read into the dataset's own store, so the pointer lives as long as the other
    // rows; no row found gives null.
    m_connection->backend().select(sql, {QVariant(key)}, *m_store, rows,
                                   QStringLiteral("读取%1的记录失败").arg(describe()));
    return rows.empty() ? nullptr : rows.front();
}

void Dataset::replaceRow(int visible, const char* row)
{
    m_rows[std::size_t(rowIndex(visible))] = row;
    // The replaced row's bytes may differ from what the index holds.
    m_indexColumn = -1;
}

void Dataset::storePending()
{
    // Refuse what the column cannot hold before anything is written.
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        const Column& col = m_columns[c];
        const Pending& p = m_pending[c];
        // Lengths are counted in QString units; with a column size of 10, a 12-unit text is
        // refused before any statement runs.
        if (p.modified && !p.null && col.size > 0 && p.text.size() > col.size)
            throw DataError(QStringLiteral("字段“%1”最多只能保存 %2 个字符，输入的内容有 %3 "
                                           "个字符（%4），没有保存")
                                .arg(col.name)
                                .arg(col.size)
                                .arg(p.text.size())
                                .arg(describe()));
    }

    Backend& backend = m_connection->backend();
    const QString table = quoteIdentifier(m_table);
    const QString keyOrigin = m_columns[std::size_t(m_keyColumn)].origin;

    if (m_state == State::Edit) {
        QStringList sets;
        QVariantList values;
        for (std::size_t c = 0; c < m_columns.size(); ++c) {
            if (m_pending[c].modified) {
                sets << quoteIdentifier(m_columns[c].origin) + QStringLiteral(" = ?");
                values << pendingValue(m_pending[c].text, m_pending[c].null);
            }
        }
        // Nothing was typed: the edit ends without a statement.
        if (sets.isEmpty()) {
            m_pending.clear();
            setState(State::Browse);
            return;
        }
        const char* original = rowAt(m_current);
        const qint64 key = keyOf(original);
        const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?%4")
                                .arg(table, sets.join(QLatin1Char(',')), keyExpression(keyOrigin),
                                     originalCondition());
        // Placeholders run SET values, then key, then original values, and the values are appended
        // in that order.
        values << QVariant(key);
        bindOriginal(values, original);
        // No row affected means the row was changed or deleted since it was read; the throw leaves
        // the change pending in Edit.
        if (backend.execute(sql, values, QStringLiteral("保存%1的记录失败").arg(describe())) == 0)
            throw DataError(conflictMessage(describe(), "本次修改没有保存"));
        m_connection->noteLocalWrite();
        // Stored: nothing is pending any more, even if reading it back fails.
        m_pending.clear();
        setState(State::Browse);
        const char* stored = readRow(key);
        // When the row cannot be read back, the held bytes from before the change stay shown.
        if (stored)
            replaceRow(m_current, stored);
        emit rowChanged(m_current);
        return;
    }

    // Insert.
    QStringList cols;
    QVariantList values;
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        if (m_pending[c].modified) {
            cols << m_columns[c].origin;
            values << pendingValue(m_pending[c].text, m_pending[c].null);
        }
    }
    const qint64 key = backend.insert(m_table, cols, values, keyOrigin,
                                      QStringLiteral("添加%1的记录失败").arg(describe()));
    m_connection->noteLocalWrite();
    m_pending.clear();
    setState(State::Browse);
    const char* stored = readRow(key);
    // A row stored but not read back is not shown until the rows are read again.
    if (!stored)
        return;
    const int visible = visibleCount();
    emit rowAboutToBeInserted(visible);
    m_rows.push_back(stored);
    if (!m_viewAll)
        m_view.push_back(int(m_rows.size()) - 1);
    m_indexColumn = -1;
    emit rowInserted(visible);
    moveTo(visible);
}

void Dataset::remove()
{
    checkActive();
    if (m_state == State::Insert) {
        // A row being inserted was never stored, so removing it only drops the typed values.
        cancel();
        return;
    }
    if (visibleCount() == 0 || m_current < 0)
        throw DataError(QStringLiteral("%1没有记录，无法删除").arg(describe()));
    if (!canModify())
        throw DataError(QStringLiteral("%1是只读的，不能删除记录").arg(describe()));
    checkChangesAllowed();
    // An edit of this row is dropped, not stored, before the row is deleted.
    cancel();

    const char* row = rowAt(m_current);
    const QString sql =
        QStringLiteral("DELETE FROM %1 WHERE %2 = ?%3")
            .arg(quoteIdentifier(m_table),
                 keyExpression(m_columns[std::size_t(m_keyColumn)].origin), originalCondition());
    QVariantList values{QVariant(keyOf(row))};
    bindOriginal(values, row);
    if (m_connection->backend().execute(sql, values,
                                        QStringLiteral("删除%1的记录失败").arg(describe())) == 0)
        throw DataError(conflictMessage(describe(), "没有删除"));
    m_connection->noteLocalWrite();

    const int visible = m_current;
    const int removed = rowIndex(visible);
    emit rowAboutToBeRemoved(visible);
    m_rows.erase(m_rows.begin() + removed);
    if (!m_viewAll) {
        m_view.erase(m_view.begin() + visible);
        // Indices above the removed row shift down: view {2, 5, 9} after deleting visible row 1
        // (row 5) becomes {2, 8}.
        for (int& i : m_view) {
            if (i > removed)
                --i;
        }
    }
    m_indexColumn = -1;
    emit rowRemoved(visible);
    // The row that took the deleted one's place becomes current, or the new last row when the last
    // was deleted.
    moveTo(visible);
}

} // namespace data
