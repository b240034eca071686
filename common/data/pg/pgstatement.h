#pragma once

#include <QString>

namespace data {

// A statement written for the embedded engine, as the server runs it with the
// same meaning: '?' marks become $1, $2, …; "x like y" and "x not like y"
// become serverLikeExpression (the embedded engine's matching); [name] becomes
// "name". Quoted text, quoted names and comments are left as they are.
struct ServerStatement
{
    QString text;
    int parameters = 0;
};

ServerStatement serverStatement(const QString& sql);

} // namespace data
