#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

namespace data {

// One condition of a search: the column's text matches a like pattern. A
// null pattern is bound as NULL, which matches nothing.
struct LikeTerm
{
    QString column;
    QString pattern;
};

// A search of one table, every term at once: "select * from T where c like ?
// and …", each pattern bound to its mark. Without terms it is the whole
// table, the read whose rows later searches of the table are answered from.
// A query dataset either answers it from those rows or has its store run it.
struct LikeSearch
{
    LikeSearch() = default;
    LikeSearch(const QString& table, const QList<LikeTerm>& terms) : table(table), terms(terms) {}

    QString table;
    QList<LikeTerm> terms;
    // The program's own blanks, so that a file gets the statement the
    // program has always run: between "from" and the table, and after the
    // last condition.
    QString blanksAfterFrom = QStringLiteral(" ");
    QString blanksAtEnd;

    bool wholeTable() const { return terms.isEmpty(); }

    // The statement in the embedded engine's spelling (the server's backend
    // translates it as any other), and the patterns for its marks in order.
    QString text() const;
    QVariantList values() const;
};

} // namespace data
