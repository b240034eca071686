#pragma once

#include <QString>

namespace data {

// `value LIKE pattern` on the server as the embedded engine answers it: ASCII
// letters match without regard to case, every other character (é, Ä, CJK)
// only itself, '%' and '_' are the only special characters and there is no
// escape character. PostgreSQL's LIKE folds no letter and takes backslash as
// its escape; ILIKE folds every letter. Both sides are folded by lower()
// under the "C" collation, which folds A–Z only whatever the database's
// locale, and ESCAPE '' turns the escape off.
// `value` and `pattern` are SQL expressions (a quoted column, "$1").
QString serverLikeExpression(const QString& value, const QString& pattern);

// What both sides are folded to, `lower((x)::text COLLATE "C")`: the
// expression a search index must be made on for the planner to use it.
QString serverLikeOperand(const QString& expression);

} // namespace data
