/*
 * Paints snippet cells. The style first draws the cell's background, selection and focus with the
 * text removed. The elided text is then laid out by hand, with the model's mark range drawn in
 * hitFormat(). A cell whose model gives no mark range is left to the standard paint.
 */
#include "snippetdelegate.h"

#include "hitmodel.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace archiva {

QTextCharFormat hitFormat()
{
    QTextCharFormat format;
    // Dark on amber reads on a selected row as on a plain one.
    format.setBackground(QColor(0xff, 0xd5, 0x4f));
    format.setForeground(QColor(0x20, 0x20, 0x20));
    return format;
}

void SnippetDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    const QVariant start = index.data(HitModel::MarkStartRole);
    const QVariant length = index.data(HitModel::MarkLengthRole);
    if (!start.isValid() || !length.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // Cleared so the style draws the cell without its text; the text is drawn below with the mark.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    rect.adjust(margin, 0, -margin, 0);
    const QString shown = opt.fontMetrics.elidedText(text, opt.textElideMode, rect.width());
    // Elided on the right: the start is the text's own, then "…".
    const qsizetype kept = shown == text ? shown.size() : shown.size() - 1;
    const qsizetype from = std::min<qsizetype>(start.toLongLong(), kept);
    const qsizetype to = std::min<qsizetype>(from + length.toLongLong(), kept);

    QTextLayout layout(shown, opt.font, painter->device());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // All columns fit on one line, so the snippet never wraps; the clip rectangle cuts off
    // anything wider.
    line.setNumColumns(int(shown.size()));
    layout.endLayout();
    QList<QTextLayout::FormatRange> formats;
    if (to > from)
        formats.append({int(from), int(to - from), hitFormat()});

    // Picks the palette group from the cell's state, as the style does, so the text colour matches
    // the background drawn above.
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                            : QPalette::Inactive;
    painter->save();
    painter->setClipRect(rect);
    painter->setPen(opt.palette.color(
        group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    // Centres the single line vertically within the text rectangle.
    const QPointF at(rect.left(), rect.top() + (rect.height() - line.height()) / 2);
    layout.draw(painter, at, formats);
    painter->restore();
}

} // namespace archiva
