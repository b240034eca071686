#pragma once

#include <QObject>
#include <QString>

#include <memory>

struct sqlite3;

namespace data {

class Backend;
struct DataPlace;

// One store: a database file, opened from a Jet-style connection string, or a
// PostgreSQL server, from a libpq connection string ("host=… dbname=…",
// "service=NAME", a postgresql:// address). Connecting never creates a file;
// a failure leaves the connection disconnected, and the next dataset open
// simply tries again with the same string.
class Connection : public QObject
{
    Q_OBJECT

public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    QString connectionString() const { return m_connectionString; }
    // Disconnects first when connected, so the new string takes effect at
    // the next connect.
    void setConnectionString(const QString& text);

    // Kept for the windows that set it; no dialog is ever shown.
    bool loginPrompt() const { return m_loginPrompt; }
    void setLoginPrompt(bool on) { m_loginPrompt = on; }

    bool connected() const;
    void setConnected(bool on);
    void open() { setConnected(true); }
    void close() { setConnected(false); }

    // The database file named by the connection string.
    QString databasePath() const;

    // Points the connection at the store ProgramFolder::settle chose: the
    // server the settings file names, else the file `fileConnectionString`
    // names. A refusal (a password in the settings, bad syntax, no data
    // found) is reported at every connect; the file is never taken instead.
    void setStore(const DataPlace& place, const QString& fileConnectionString);

    // A store that must not be used, and why (a settings file refused):
    // every connect raises this until the next connection string.
    void setRefusal(const QString& why);

    // Whether the connection string names a server rather than a file.
    bool isServer() const;
    static bool isServerConnectionString(const QString& text);
    // How messages name the store: "数据库文件“…”" or "数据库服务器“…”"
    // (never a password).
    QString storeDescription() const;

    // How long a statement waits for another process's short lock.
    int busyTimeout() const { return m_busyTimeoutMs; }
    void setBusyTimeout(int ms) { m_busyTimeoutMs = ms; }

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
    QString m_connectionString;
    bool m_loginPrompt = true;
    std::unique_ptr<Backend> m_backend;
    QString m_refusal;
    int m_busyTimeoutMs = 5000;
};

} // namespace data
