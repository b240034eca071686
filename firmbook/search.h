#pragma once

#include "common/data/likesearch.h"

#include <QString>
#include <QStringList>

namespace firmbook {

// The whole directory, as the window lists it: "select * from  cominfo "
// (two blanks before the table, one after). A search adds its conditions.
data::LikeSearch wholeDirectory();

// The searched columns, in the order their conditions are written.
const QStringList& searchColumns();

// Removes characters of code 32 or less (blanks and control characters)
// from both ends; anything else, the ideographic space included, is text.
QString trimmed(const QString& text);

// The search over the nine fields, given in the order of searchColumns().
// Every filled field adds "<column> like ?" with "%" + text + "%" bound, so
// '%' and '_' typed stay wildcards and quotes are ordinary text.
data::LikeSearch searchStatement(const QStringList& fields);

// "共找到记录 25条".
QString countText(int count);

// While a search on the server is still arriving: "正在查询…", then
// "正在查询… 100条".
QString runningText(int found);

} // namespace firmbook
