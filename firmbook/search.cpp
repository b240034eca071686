/*
 * Builds the directory's search and the status texts for its counts. searchStatement starts from
 * wholeDirectory's select on cominfo and pairs each typed field with searchColumns by position,
 * adding one like-condition per filled field.
 */
#include "search.h"

namespace firmbook {

data::LikeSearch wholeDirectory()
{
    data::LikeSearch search;
    search.table = QStringLiteral("cominfo");
    search.blanksAfterFrom = QStringLiteral("  ");
    return search;
}

const QStringList& searchColumns()
{
    static const QStringList columns{
        QStringLiteral("name"),  QStringLiteral("lxr"),     QStringLiteral("tel"),
        QStringLiteral("fax"),   QStringLiteral("address"), QStringLiteral("postcode"),
        QStringLiteral("email"), QStringLiteral("url"),     QStringLiteral("jj")};
    return columns;
}

QString trimmed(const QString& text)
{
    // Example: two blanks, a name and a tab trim to the name; an all-blank text gives an empty
    // string.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

data::LikeSearch searchStatement(const QStringList& fields)
{
    data::LikeSearch search = wholeDirectory();
    const QStringList& columns = searchColumns();
    // Fields past the ninth are ignored; when fewer are given, the missing ones add nothing.
    for (qsizetype i = 0; i < columns.size() && i < fields.size(); ++i) {
        const QString value = trimmed(fields.at(i));
        if (!value.isEmpty())
            search.terms.append({columns.at(i), QLatin1Char('%') + value + QLatin1Char('%')});
    }
    return search;
}

QString countText(int count)
{
    return QStringLiteral("共找到记录 ") + QString::number(count) + QStringLiteral("条");
}

QString runningText(int found)
{
    // Zero or a negative count shows the plain running text without a number.
    if (found <= 0)
        return QStringLiteral("正在查询…");
    return QStringLiteral("正在查询… %1条").arg(found);
}

} // namespace firmbook
