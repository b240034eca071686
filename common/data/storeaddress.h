#pragma once

#include <QByteArray>
#include <QString>

namespace data {

// Where a store is, read once: a database file (its path and, when it is
// encrypted, its key and cipher page size), a PostgreSQL server (libpq's
// connection string), or a store that must not be used, and why. A
// Connection builds its backend from it; the listing's helper processes
// get it serialized.
struct StoreAddress
{
    enum class Kind : quint8 { File, Server, Refused };

    Kind kind = Kind::File;
    // The file, '\' taken as a path separator; empty when none is named.
    QString path;
    // The key of an encrypted file, empty for a plain one; the page size is
    // our format's whenever there is a key.
    QString key;
    int cipherPageSize = 0;
    // libpq's connection string.
    QString server;
    // Why the store is refused (a settings file's mistake): every connect
    // raises it.
    QString refusal;

    // A Jet-style string ("Provider=…;Data Source=…", the key as its
    // database password) names a file; libpq's forms ("host=… dbname=…",
    // "service=NAME", a postgresql:// address) a server.
    static StoreAddress parse(const QString& connectionString);
    static StoreAddress refused(const QString& why);

    bool isServer() const { return kind == Kind::Server; }
    // How messages name the store: "数据库文件“…”" or "数据库服务器“…”",
    // never with a password.
    QString description() const;

    // For a helper process: the address as bytes, and back. False on bytes
    // serialize() did not make.
    QByteArray serialize() const;
    static bool deserialize(const QByteArray& bytes, StoreAddress* address);

    bool operator==(const StoreAddress&) const = default;
};

} // namespace data
