/*
 * Decides which slice of a long text the document pane lays out, sets the places inside it in 【】,
 * and words the count and page notices. pageAround and markPage both rely on the places being
 * sorted by start and not overlapping, as hitPlaces gives them. markPage takes the Page that
 * pageAround returns.
 */
#include "clausetext.h"

#include <algorithm>

namespace archiva {

using contentindex::TextPlace;

Page pageAround(const QString& text, const QList<TextPlace>& places, int current, qsizetype limit)
{
    const qsizetype size = text.size();
    if (size <= limit)
        return {0, size};
    const TextPlace hit = current >= 0 && current < places.size() ? places[current] : TextPlace{};
    const qsizetype hitEnd = hit.start + hit.length;
    // For example, with a limit of 50000, a size of 200000 and a hit at 100000, from is 83334 and
    // to is 133334.
    qsizetype from = std::max<qsizetype>(0, hit.start - limit / 3);
    qsizetype to = std::min(size, from + limit);
    // Near the end, the window slides back to keep limit characters. With a size of 120000 and a
    // hit at 110000, to reaches 120000, so from becomes 70000.
    if (to == size)
        from = std::max<qsizetype>(0, size - limit);
    // A place longer than the page still shows whole.
    to = std::max(to, hitEnd);

    // Begin and end at line breaks where there are some.
    if (from > 0) {
        const qsizetype br = text.indexOf(QLatin1Char('\n'), from);
        // from moves forward only past a break that comes before the hit, so the hit stays inside
        // the page.
        if (br >= 0 && br < hit.start)
            from = br + 1;
    }
    if (to < size) {
        const qsizetype br = text.lastIndexOf(QLatin1Char('\n'), to - 1);
        // to moves back to just after the last break at or after the hit's end.
        if (br >= hitEnd)
            to = br + 1;
    }
    // A low surrogate at an edge would split a pair, so the edge steps over it.
    if (from > 0 && text.at(from).isLowSurrogate())
        ++from;
    if (to < size && text.at(to).isLowSurrogate())
        --to;

    // A place cut by an edge is left out; places do not overlap.
    auto cutAt = [&](qsizetype edge) {
        // The place just before the first one that starts after edge is the only one that can
        // contain it. A place that merely starts or ends at edge is not cut.
        auto it = std::upper_bound(places.cbegin(), places.cend(), edge,
                                   [](qsizetype e, const TextPlace& p) { return e < p.start; });
        if (it == places.cbegin())
            return places.cend();
        --it;
        return it->start < edge && edge < it->start + it->length ? it : places.cend();
    };
    if (auto it = cutAt(from); it != places.cend())
        from = it->start + it->length;
    if (auto it = cutAt(to); it != places.cend())
        to = it->start;
    return {from, to};
}

MarkedPage markPage(const QString& text, const QList<TextPlace>& places, const Page& page)
{
    MarkedPage marked;
    // The loop stops at the first place that runs past page.to.
    auto it = std::lower_bound(places.cbegin(), places.cend(), page.from,
                               [](const TextPlace& p, qsizetype from) { return p.start < from; });
    marked.first = int(it - places.cbegin());
    qsizetype at = page.from;
    for (; it != places.cend() && it->start + it->length <= page.to; ++it) {
        marked.text += QStringView(text).mid(at, it->start - at);
        marked.text += QStringLiteral("【");
        // The mark's start is taken after 【 is appended. For "abcdxy" with a place at 2 of length
        // 2, the text is "ab【cd】xy" and the mark is {3, 2}.
        marked.marks.append({marked.text.size(), it->length});
        marked.text += QStringView(text).mid(it->start, it->length);
        marked.text += QStringLiteral("】");
        at = it->start + it->length;
    }
    marked.text += QStringView(text).mid(at, page.to - at);
    return marked;
}

QString placeCountText(int current, int count)
{
    if (count == 0)
        return QStringLiteral("本文档中没有检索的文字");
    return QStringLiteral("第 %1 处，共 %2 处").arg(current + 1).arg(count);
}

QString pageNotice(const Page& page, qsizetype size)
{
    // A page holding the whole text gets no notice. Otherwise both ends are given 1-based and
    // inclusive: a page of {83334, 133334} reads 83335 to 133334.
    if (page.from == 0 && page.to == size)
        return {};
    return QStringLiteral("文档较长（共 %1 字），这里显示第 %2 至 %3 字")
        .arg(size)
        .arg(page.from + 1)
        .arg(page.to);
}

} // namespace archiva
