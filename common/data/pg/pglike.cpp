#include "pglike.h"

namespace data {

QString serverLikeExpression(const QString& value, const QString& pattern)
{
    // translate() maps characters, never bytes, and only the 26 listed:
    // the same folding as the embedded engine, whatever the collation.
    static const QString fold =
        QStringLiteral("'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'");
    // ::text lets a number column be matched, as the embedded engine does.
    return QStringLiteral("translate((%1)::text, %3) LIKE translate((%2)::text, %3) ESCAPE ''")
        .arg(value, pattern, fold);
}

} // namespace data
