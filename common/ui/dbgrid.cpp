#include "dbgrid.h"

#include "guard.h"
#include "messagebox.h"

#include "common/data/dataset.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>

namespace ui {

using data::Dataset;

DBGrid::DBGrid(QWidget* parent) : QTableView(parent)
{
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::SelectedClicked);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 2);
    horizontalHeader()->setHighlightSections(false);
    setIndicator(true);
    // The title row, the row indicator and the corner between them belong
    // to the grid too: a double-click there counts as one on the grid.
    horizontalHeader()->viewport()->installEventFilter(this);
    verticalHeader()->viewport()->installEventFilter(this);
    if (auto* corner = findChild<QAbstractButton*>())
        corner->installEventFilter(this);
    // A press on a row's indicator makes that row current, as a press on
    // one of its cells does.
    connect(verticalHeader(), &QHeaderView::sectionPressed, this, [this](int row) {
        if (!m_model || row < 0 || row >= m_model->rowCount())
            return;
        const int column = std::max(currentIndex().column(), 0);
        setCurrentIndex(m_model->index(row, column));
    });
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit cellClicked(index.row(), index.column());
    });
}

data::Dataset* DBGrid::dataset() const
{
    return m_model ? m_model->dataset() : nullptr;
}

void DBGrid::setDataset(Dataset* dataset, const QList<GridColumn>& columns)
{
    DatasetModel* old = m_model;
    m_model = new DatasetModel(dataset, columns, this);
    m_model->setReadOnly(m_readOnly);
    m_model->setIndicator(!verticalHeader()->isHidden());
    setModel(m_model);
    // The view stores the row on every change of the current row; here the
    // dataset's move does that (and says once why it could not).
    QObject::disconnect(selectionModel(), SIGNAL(currentRowChanged(QModelIndex, QModelIndex)),
                        m_model, SLOT(submit()));
    delete old;
    connect(dataset, &Dataset::currentChanged, this, &DBGrid::followDataset);
    connect(dataset, &Dataset::reset, this, [this] {
        applyColumns();
        followDataset(this->dataset()->currentRow());
    });
    applyColumns();
    followDataset(dataset->currentRow());
}

void DBGrid::applyColumns()
{
    if (!m_model)
        return;
    const QList<GridColumn>& columns = m_model->gridColumns();
    const QFontMetrics metrics(font());
    for (int c = 0; c < int(columns.size()); ++c) {
        const GridColumn& column = columns[c];
        setColumnHidden(c, !column.visible);
        int width = column.width;
        if (width < 0) {
            // The grid's default: wide enough for the field's size, within reason.
            int size = 0;
            data::Dataset* d = dataset();
            if (d && d->active() && d->fieldIndex(column.field) >= 0)
                size = d->fieldSize(column.field);
            const int chars = size > 0 ? std::min(size, 40) : 12;
            width = std::max(chars * metrics.horizontalAdvance(QLatin1Char('0')),
                             metrics.horizontalAdvance(column.title)) +
                    8;
        }
        setColumnWidth(c, width);
    }
}

void DBGrid::setReadOnly(bool on)
{
    m_readOnly = on;
    if (m_model)
        m_model->setReadOnly(on);
    setEditTriggers(on ? QAbstractItemView::NoEditTriggers
                       : QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::SelectedClicked);
}

void DBGrid::setRowSelect(bool on)
{
    setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void DBGrid::setIndicator(bool on)
{
    verticalHeader()->setVisible(on);
    if (on) {
        verticalHeader()->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("▶")) + 8);
        verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    }
    if (m_model)
        m_model->setIndicator(on);
}

void DBGrid::setMultiSelect(bool on)
{
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection
                        : QAbstractItemView::SingleSelection);
}

void DBGrid::setTitleFont(const QFont& font)
{
    horizontalHeader()->setFont(font);
}

void DBGrid::followDataset(int row)
{
    if (!m_model || m_syncing)
        return;
    const QModelIndex current = currentIndex();
    if (row < 0) {
        return;
    }
    if (current.isValid() && current.row() == row)
        return;
    int column = current.isValid() ? current.column() : 0;
    while (column < m_model->columnCount() && isColumnHidden(column))
        ++column;
    if (column >= m_model->columnCount())
        column = 0;
    m_syncing = true;
    const QModelIndex target = m_model->index(row, column);
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                  (selectionBehavior() == SelectRows
                                                       ? QItemSelectionModel::Rows
                                                       : QItemSelectionModel::NoUpdate));
    scrollTo(target);
    m_syncing = false;
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // The move below stores the row: the editor closed here must not too,
    // or a refused store would be reported twice.
    m_moving = true;
    QTableView::currentChanged(current, previous);
    m_moving = false;
    data::Dataset* d = dataset();
    if (m_syncing || !d || !current.isValid() || !d->active() || current.row() == d->currentRow())
        return;
    m_syncing = true;
    const bool moved = guard(window(), [&] { d->setCurrentRow(current.row()); });
    m_syncing = false;
    if (!moved) {
        // The pending row could not be stored: stay where the dataset is.
        QMetaObject::invokeMethod(
            this, [this] { followDataset(dataset() ? dataset()->currentRow() : -1); },
            Qt::QueuedConnection);
    }
}

void DBGrid::keyPressEvent(QKeyEvent* event)
{
    data::Dataset* d = dataset();
    const bool pending =
        d && (d->state() == Dataset::State::Edit || d->state() == Dataset::State::Insert);
    if (state() != EditingState) {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && pending) {
            guard(window(), [&] { d->post(); });
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            if (pending) {
                d->cancel();
                return;
            }
            // Let the window have it: Esc presses its cancel button.
            event->ignore();
            return;
        }
        if (event->key() == Qt::Key_Delete && event->modifiers().testFlag(Qt::ControlModifier)) {
            deleteCurrentRow();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void DBGrid::deleteCurrentRow()
{
    data::Dataset* d = dataset();
    if (m_readOnly || !d || !d->active() || d->rowCount() == 0 || !d->canModify())
        return;
    const auto answer = MessageBox::ask(window(), MessageBox::Kind::Question, QMessageBox::Question,
                                        QStringLiteral("确认"), QStringLiteral("删除这条记录吗？"),
                                        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    if (answer == QMessageBox::Ok)
        guard(window(), [&] { d->remove(); });
}

void DBGrid::postIfFocusLeft()
{
    data::Dataset* d = dataset();
    if (!d || (d->state() != Dataset::State::Edit && d->state() != Dataset::State::Insert))
        return;
    // Only a move to another control of this window stores the row: another
    // window taking the focus (the error box itself, or the window closing)
    // does not, or a refused store would ask again and again.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus == this || isAncestorOf(focus) || focus->window() != window() || m_posting)
        return;
    m_posting = true;
    guard(window(), [&] { d->post(); });
    m_posting = false;
}

void DBGrid::commitEditor()
{
    QWidget* editor = QApplication::focusWidget();
    if (editor && editor != this && isAncestorOf(editor) && state() == EditingState)
        emit itemDelegate()->commitData(editor);
}

void DBGrid::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    postIfFocusLeft();
}

void DBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (m_moving && hint == QAbstractItemDelegate::SubmitModelCache)
        hint = QAbstractItemDelegate::NoHint;
    QTableView::closeEditor(editor, hint);
    // The editor lost the focus to another control: store the row now.
    postIfFocusLeft();
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    emit gridDoubleClicked();
}

bool DBGrid::eventFilter(QObject* watched, QEvent* event)
{
    // The press before it has already made an indicator's row current.
    if (event->type() == QEvent::MouseButtonDblClick && watched != viewport())
        emit gridDoubleClicked();
    return QTableView::eventFilter(watched, event);
}

} // namespace ui
