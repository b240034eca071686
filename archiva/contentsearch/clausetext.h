#pragma once

#include "archiva/contentindex/text.h"

#include <QList>
#include <QString>

namespace archiva {

// What the document pane of the content search window shows, decided
// without a window.

// The part of a document's text that is shown: [from, to).
struct Page
{
    qsizetype from = 0;
    qsizetype to = 0;
    friend bool operator==(const Page&, const Page&) = default;
};

// The part of a text shown around place `current` (an index into places):
// all of it when it has at most `limit` characters; otherwise about `limit`
// characters starting a third of them before the place, at the start of a
// line where one is near, never cutting a place or a character in two. The
// current place is always whole in it.
Page pageAround(const QString& text, const QList<contentindex::TextPlace>& places, int current,
                qsizetype limit);

// A page with every place that lies in it set in 【】, as the snippets are,
// so the marks read without colour too.
struct MarkedPage
{
    QString text;
    // Where each place's own text is in `text` (inside its brackets).
    QList<contentindex::TextPlace> marks;
    // The index in places of the first place shown.
    int first = 0;
};
MarkedPage markPage(const QString& text, const QList<contentindex::TextPlace>& places,
                    const Page& page);

// "第 3 处，共 12 处"; current counts from 0.
QString placeCountText(int current, int count);

// What is said when only a part of a long text is shown; empty otherwise.
QString pageNotice(const Page& page, qsizetype size);

} // namespace archiva
