#pragma once

#include <QString>
#include <QStringList>

// What of a libpq connection string may be shown. Every message that quotes a
// connection string or libpq's text about one goes through here, in the
// programs and the tools alike: a password is never shown.
namespace data {

// The string with its secrets replaced by "****": the user and password part
// of a postgresql:// address, and the values of password= and sslpassword=
// (in key=value form and in an address's parameters). Also for strings libpq
// cannot read: an unclosed quote hides the rest of the string.
QString maskedConnectionString(const QString& text);

// `message` (libpq's or ours) with every secret of `connectionString`
// replaced by "****", and the whole string by its masked form.
QString withoutSecrets(const QString& message, const QString& connectionString);

// Empty when libpq reads `text`; else what is wrong and where, in Chinese,
// quoting the masked string and libpq's reason without any secret.
QString connectionStringProblem(const QString& text);

} // namespace data
