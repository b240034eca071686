#include "dblookupcombobox.h"

#include "guard.h"

#include "common/data/dataset.h"

#include <QStylePainter>

namespace ui {

using data::Dataset;

DBLookupComboBox::DBLookupComboBox(QWidget* parent) : QComboBox(parent)
{
    setMaxVisibleItems(15);
    connect(this, &QComboBox::activated, this, &DBLookupComboBox::pick);
}

void DBLookupComboBox::setListSource(Dataset* dataset, const QString& field)
{
    if (m_dataset)
        disconnect(m_dataset, nullptr, this, nullptr);
    m_dataset = dataset;
    m_field = field;
    if (dataset) {
        m_sourceActive = dataset->active();
        connect(dataset, &Dataset::reset, this, [this] {
            const bool opened = m_dataset->active() && !m_sourceActive;
            m_sourceActive = m_dataset->active();
            rebuild();
            // A re-opened table goes back to the row of the picked value; a
            // new filter or a re-read leaves the row where the table put it.
            if (opened && !m_text.isEmpty())
                guard(window(), [&] { m_dataset->locate(m_field, m_text); });
        });
        connect(dataset, &Dataset::rowChanged, this, &DBLookupComboBox::rebuild);
        connect(dataset, &Dataset::rowRemoved, this, &DBLookupComboBox::rebuild);
        connect(dataset, &Dataset::rowInserted, this, &DBLookupComboBox::rebuild);
        connect(dataset, &Dataset::rowsAppended, this, &DBLookupComboBox::rebuild);
    }
    rebuild();
}

void DBLookupComboBox::rebuild()
{
    m_rebuilding = true;
    clear();
    if (m_dataset && m_dataset->active()) {
        const int field = m_dataset->fieldIndex(m_field);
        if (field >= 0) {
            QStringList values;
            const int rows = m_dataset->rowCount();
            values.reserve(rows);
            for (int r = 0; r < rows; ++r)
                values << m_dataset->text(r, field);
            addItems(values);
        }
    }
    setCurrentIndex(m_text.isEmpty() ? -1 : findText(m_text, Qt::MatchExactly));
    m_rebuilding = false;
    update();
}

void DBLookupComboBox::pick(int index)
{
    if (m_rebuilding || index < 0)
        return;
    const QString before = m_text;
    m_text = itemText(index);
    update();
    if (!m_dataset)
        return;
    if (guard(window(), [&] { m_dataset->locate(m_field, m_text); })) {
        emit picked(m_text);
        return;
    }
    // The row could not be left (its change cannot be stored): the list
    // goes on showing what it showed.
    m_text = before;
    setCurrentIndex(m_text.isEmpty() ? -1 : findText(m_text, Qt::MatchExactly));
    update();
}

void DBLookupComboBox::paintEvent(QPaintEvent*)
{
    // The picked value is shown even when the list no longer holds it.
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = m_text;
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

} // namespace ui
