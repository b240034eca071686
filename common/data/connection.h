#pragma once

#include "storeaddress.h"

#include <QObject>
#include <QString>

#include <memory>

struct sqlite3;

namespace data {

class Backend;

// One store, at an address: a database file or a PostgreSQL server (see
// StoreAddress). Connecting never creates a file; a failure leaves the
// connection disconnected, and the next dataset open simply tries again at
// the same address.
class Connection : public QObject
{
    Q_OBJECT

public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    // The store named by a connection string, read once (StoreAddress::parse).
    // A new address disconnects first when connected, so that it takes
    // effect at the next connect; the same address again changes nothing.
    void setConnectionString(const QString& text);
    void setAddress(const StoreAddress& address);
    const StoreAddress& address() const { return m_address; }

    bool connected() const;
    void setConnected(bool on);
    void open() { setConnected(true); }
    void close() { setConnected(false); }

    // The database file of the address; empty for a server.
    QString databasePath() const;

    // Whether the address names a server rather than a file.
    bool isServer() const { return m_address.isServer(); }
    // How messages name the store: "数据库文件“…”" or "数据库服务器“…”"
    // (never a password).
    QString storeDescription() const;

    // How long a statement waits for another process's short lock.
    int busyTimeout() const { return m_busyTimeoutMs; }
    void setBusyTimeout(int ms);

    // The engine this build links: "SQLite" or "SQLCipher".
    static QString engineName();

    // For the data layer: the store's backend, and the file's open handle
    // (connects first when needed; an error on a server).
    Backend& backend();
    sqlite3* handle();

    // Changes whenever the file may have changed since the last call that
    // returned the same value: commits of other connections (the engine's
    // data version) and writes through this connection. When the engine
    // cannot tell (the file is locked), a value no call returned before.
    quint64 dataVersion();
    void noteLocalWrite();

signals:
    // Emitted before the file is closed; open datasets close with it.
    void disconnecting();

private:
    StoreAddress m_address;
    std::unique_ptr<Backend> m_backend;
    int m_busyTimeoutMs = 5000;
};

} // namespace data
