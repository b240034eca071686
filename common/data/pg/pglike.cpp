#include "pglike.h"

namespace data {

QString serverLikeExpression(const QString& value, const QString& pattern)
{
    // lower() under the "C" collation folds A-Z only, whatever the database's
    // locale; translate() over A-Z gives the same answers but is ten times
    // slower on long texts. ::text lets a number column be matched, as the
    // embedded engine does.
    return serverLikeOperand(value) + QStringLiteral(" LIKE ") + serverLikeOperand(pattern) +
           QStringLiteral(" ESCAPE ''");
}

QString serverLikeOperand(const QString& expression)
{
    return QStringLiteral("lower((%1)::text COLLATE \"C\")").arg(expression);
}

} // namespace data
