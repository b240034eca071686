#pragma once

#include <QStyledItemDelegate>
#include <QTextCharFormat>

namespace archiva {

// How a hit is marked, in the grid's snippets and in the document pane.
QTextCharFormat hitFormat();

// Draws a snippet with its 【…】 in the hit's colour; the cell's text, with
// the brackets, stays what is read out and copied. The bracketed part is
// where the model's MarkStartRole and MarkLengthRole say: the document's own
// text may hold brackets too.
class SnippetDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace archiva
