/*
 * Binds a plain-text editor to one field of a dataset's current row. showCurrent reloads the field
 * and sets read-only whenever the row, its contents or the dataset's state change. typed runs on
 * each text change and writes the field through memoValue. m_stored and m_shown keep the last
 * value and its shown form for that splice, and m_showing keeps the two paths from re-entering
 * each other.
 */
#include "dbmemo.h"

#include "guard.h"

#include "common/data/dataset.h"

#include <QKeyEvent>

#include <vector>

namespace ui {

using data::Dataset;

namespace {

// The editor shows CRLF as one line end; other characters map one to one.
QString displayForm(const QString& stored, std::vector<qsizetype>* storedAt = nullptr)
{
    // storedAt gets, for each shown character, the stored index it starts at, plus stored.size()
    // at the end: "a\r\nb" shows as "a\nb" with storedAt [0, 1, 3, 4].
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (storedAt)
            storedAt->push_back(i);
        if (stored.at(i) == QLatin1Char('\r') && i + 1 < stored.size() &&
            stored.at(i + 1) == QLatin1Char('\n'))
            ++i;
        out += stored.at(i);
    }
    if (storedAt)
        storedAt->push_back(stored.size());
    return out;
}

} // namespace

QString memoValue(const QString& stored, const QString& shown, const QString& typed)
{
    const qsizetype crlf = stored.count(QStringLiteral("\r\n"));
    // Lone LF count is the "\n" count minus the CRLF count; a tie keeps LF.
    const bool useCrlf = crlf > stored.count(QLatin1Char('\n')) - crlf;
    const auto lineEnds = [useCrlf](QString text) {
        if (useCrlf)
            text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        return text;
    };
    std::vector<qsizetype> storedAt;
    // When the editor changed more than CRLF, shown and stored no longer map index by index, so
    // the whole typed text is taken.
    if (displayForm(stored, &storedAt).size() != shown.size())
        return lineEnds(typed);

    // The changed part is what lies between the common start and end.
    const qsizetype shorter = std::min(shown.size(), typed.size());
    qsizetype start = 0;
    while (start < shorter && shown.at(start) == typed.at(start))
        ++start;
    qsizetype end = 0;
    // The end match stops at shorter - start so it never overlaps the start match.
    while (end < shorter - start &&
           shown.at(shown.size() - 1 - end) == typed.at(typed.size() - 1 - end))
        ++end;
    // Example: stored "a\r\nb", shown "a\nb", typed "a\nxb" give start 2 and end 1, so stored up
    // to index 3, then "x", then stored from index 3: "a\r\nxb".
    return stored.left(storedAt[std::size_t(start)]) +
           lineEnds(typed.mid(start, typed.size() - start - end)) +
           stored.mid(storedAt[std::size_t(shown.size() - end)]);
}

DBMemo::DBMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    connect(this, &QPlainTextEdit::textChanged, this, &DBMemo::typed);
}

void DBMemo::setDataSource(Dataset* dataset, const QString& field)
{
    if (m_dataset)
        disconnect(m_dataset, nullptr, this, nullptr);
    m_dataset = dataset;
    m_field = field;
    connect(dataset, &Dataset::currentChanged, this, &DBMemo::showCurrent);
    connect(dataset, &Dataset::reset, this, &DBMemo::showCurrent);
    connect(dataset, &Dataset::rowChanged, this, [this](int row) {
        if (row == m_dataset->currentRow())
            showCurrent();
    });
    connect(dataset, &Dataset::stateChanged, this, &DBMemo::showCurrent);
    showCurrent();
}

void DBMemo::showCurrent()
{
    if (m_showing)
        return;
    QString text;
    const bool hasRow = m_dataset && m_dataset->active() && m_dataset->currentRow() >= 0 &&
                        m_dataset->fieldIndex(m_field) >= 0;
    if (hasRow)
        text = m_dataset->fieldText(m_field);
    // Nothing to edit without a row: typing would start a new one.
    setReadOnly(!hasRow || !m_dataset->canModify() || m_dataset->isFieldReadOnly(m_field));
    // An unchanged value and text skip setPlainText, which would reset the cursor and undo
    // history.
    if (text == m_stored && toPlainText() == m_shown)
        return;
    m_showing = true;
    // m_showing makes the textChanged this emits skip typed.
    setPlainText(displayForm(text));
    m_showing = false;
    m_stored = text;
    m_shown = toPlainText();
}

void DBMemo::typed()
{
    if (m_showing || isReadOnly() || !m_dataset)
        return;
    // m_showing keeps the dataset's signals from reloading the memo while the value is written.
    m_showing = true;
    const QString shown = toPlainText();
    // Line ends stay as stored; only the typed part changes.
    const QString text = memoValue(m_stored, m_shown, shown);
    const bool ok = guard(window(), [&] {
        if (m_dataset->state() == Dataset::State::Browse)
            m_dataset->edit();
        m_dataset->setFieldText(m_field, text);
    });
    m_showing = false;
    if (ok) {
        m_stored = text;
        m_shown = shown;
    } else {
        // On failure the field's value is shown again, since the editor's text now differs from
        // m_shown.
        showCurrent();
    }
}

void DBMemo::keyPressEvent(QKeyEvent* event)
{
    const bool pending = m_dataset && (m_dataset->state() == Dataset::State::Edit ||
                                       m_dataset->state() == Dataset::State::Insert);
    // Esc with no modifiers cancels the row only while a change is pending, and is then not passed
    // on to the editor.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && pending) {
        m_dataset->cancel();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace ui
