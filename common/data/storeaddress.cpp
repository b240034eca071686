/*
 * Turns a connection string into a StoreAddress: it first decides whether the text names a
 * PostgreSQL server, and otherwise reads the file path and key from a Jet-style string. It also
 * builds refused addresses and the name messages use for the store. The QDataStream round-trip for
 * helper processes writes and reads the same fields in the same fixed order, so serialize and
 * deserialize must change together.
 */
#include "storeaddress.h"

#include "cipherformat.h"
#include "connectionstring.h"
#include "pg/pgbackend.h"
#include "pg/pgconnection.h"

#include <QDataStream>
#include <QIODevice>
#include <QRegularExpression>

namespace data {

namespace {

bool namesServer(const QString& text)
{
    // A file is named by "Data Source=…" in a Jet-style string; a server by
    // libpq's own forms, which have no such key.
    static const QRegularExpression url(QStringLiteral("^\\s*postgres(ql)?://"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (url.match(text).hasMatch())
        return true;
    const ConnectionString parsed = ConnectionString::parse(text);
    if (parsed.contains(QStringLiteral("Data Source")) ||
        parsed.contains(QStringLiteral("Provider")))
        return false;
    if (PgBackend::isConnectionString(text))
        return true;
    // A server's string libpq cannot read is still a server's: its own
    // error says what is wrong, rather than "no file named".
    static const QRegularExpression keyword(
        QStringLiteral("(^|\\s)(host|hostaddr|port|dbname|user|password|service)\\s*="),
        QRegularExpression::CaseInsensitiveOption);
    // A keyword counts only at the start or after whitespace, so "myhost=x" does not match while
    // "user =x" does.
    return keyword.match(text).hasMatch();
}

} // namespace

StoreAddress StoreAddress::parse(const QString& connectionString)
{
    StoreAddress address;
    // The server's string is kept whole; path and key stay empty.
    if (namesServer(connectionString)) {
        address.kind = Kind::Server;
        address.server = connectionString;
        return address;
    }
    const ConnectionString parsed = ConnectionString::parse(connectionString);
    address.path = parsed.dataSource();
    address.key = parsed.databasePassword();
    // The page size is set only with a key, so a plain file keeps cipherPageSize at 0.
    if (!address.key.isEmpty())
        address.cipherPageSize = data::cipherPageSize;
    return address;
}

StoreAddress StoreAddress::refused(const QString& why)
{
    StoreAddress address;
    address.kind = Kind::Refused;
    address.refusal = why;
    return address;
}

QString StoreAddress::description() const
{
    // The server is named through PgConnection's serverName, not by the raw string with its
    // possible password.
    if (kind == Kind::Server)
        return QStringLiteral("数据库服务器“%1”").arg(PgConnection(server).serverName());
    return QStringLiteral("数据库文件“%1”").arg(path);
}

QByteArray StoreAddress::serialize() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The kind goes out as one byte and the page size as 32 bits, so the field widths do not
    // depend on the enum or int.
    out << quint8(kind) << path << key << qint32(cipherPageSize) << server << refusal;
    return bytes;
}

bool StoreAddress::deserialize(const QByteArray& bytes, StoreAddress* address)
{
    QDataStream in(bytes);
    quint8 kind = 0;
    qint32 pageSize = 0;
    StoreAddress a;
    in >> kind >> a.path >> a.key >> pageSize >> a.server >> a.refusal;
    // This fails on a truncated stream, on bytes left over, or on a kind byte past Refused; a kind
    // byte of 3, for example, is refused.
    if (in.status() != QDataStream::Ok || !in.atEnd() || kind > quint8(Kind::Refused))
        return false;
    a.kind = Kind(kind);
    a.cipherPageSize = pageSize;
    *address = a;
    return true;
}

} // namespace data
