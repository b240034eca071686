/*
 * Turns a LikeSearch into its statement and its bound values; text() and values() walk the terms
 * in the same order, so the nth "?" gets the nth pattern.
 */
#include "likesearch.h"

namespace data {

QString LikeSearch::text() const
{
    QString sql = QStringLiteral("select * from") + blanksAfterFrom + table + QLatin1Char(' ');
    // A whole-table read ends after the table name and its trailing space, without blanksAtEnd.
    if (terms.isEmpty())
        return sql;
    sql += QStringLiteral("where ");
    for (qsizetype i = 0; i < terms.size(); ++i) {
        // Two terms give "where a like ? and b like ?".
        if (i > 0)
            sql += QStringLiteral(" and ");
        sql += terms.at(i).column + QStringLiteral(" like ?");
    }
    return sql + blanksAtEnd;
}

QVariantList LikeSearch::values() const
{
    QVariantList values;
    values.reserve(terms.size());
    for (const LikeTerm& term : terms)
        values << (term.pattern.isNull() ? QVariant() : QVariant(term.pattern));
    return values;
}

} // namespace data
