/*
 * Keeps one store address and builds its backend only when backend() is first needed: a PostgreSQL
 * backend for a server address, a SQLite one otherwise, opened on the spot. A new address
 * disconnects and drops the backend, so the next use builds one for that address. The busy timeout
 * lives here and reaches a SQLite backend both when it is built and whenever it changes.
 */
#include "connection.h"

#include "dataerror.h"
#include "pg/pgbackend.h"
#include "sqlitebackend.h"

namespace data {

Connection::Connection(QObject* parent) : QObject(parent)
{
}

Connection::~Connection() = default;

void Connection::setConnectionString(const QString& text)
{
    setAddress(StoreAddress::parse(text));
}

void Connection::setAddress(const StoreAddress& address)
{
    if (address == m_address)
        return;
    // Disconnecting first lets the disconnecting signal reach open datasets while the old backend
    // still exists.
    setConnected(false);
    m_address = address;
    m_backend.reset();
}

QString Connection::databasePath() const
{
    return m_address.kind == StoreAddress::Kind::File ? m_address.path : QString();
}

QString Connection::storeDescription() const
{
    return m_backend ? m_backend->storeDescription() : m_address.description();
}

void Connection::setBusyTimeout(int ms)
{
    m_busyTimeoutMs = ms;
    // Only a file backend takes a busy timeout; a server keeps none, and the value waits here for
    // the next file backend.
    if (m_backend && !m_backend->isServer())
        static_cast<SqliteBackend&>(*m_backend).setBusyTimeout(ms);
}

QString Connection::engineName()
{
#if defined(DATA_ENGINE_SQLCIPHER)
    return QStringLiteral("SQLCipher");
#else
    return QStringLiteral("SQLite");
#endif
}

bool Connection::connected() const
{
    return m_backend && m_backend->isOpen();
}

void Connection::setConnected(bool on)
{
    if (on == connected())
        return;
    if (on) {
        backend().open();
        return;
    }
    // Reached only when connected, so m_backend exists and is open here.
    emit disconnecting();
    m_backend->close();
}

Backend& Connection::backend()
{
    // A refused address throws its own message before any backend is built.
    if (m_address.kind == StoreAddress::Kind::Refused)
        throw DataError(m_address.refusal);
    if (!m_backend) {
        if (m_address.isServer())
            m_backend = std::make_unique<PgBackend>(m_address.server);
        else
            m_backend = std::make_unique<SqliteBackend>(m_address, m_busyTimeoutMs);
    }
    if (!m_backend->isOpen())
        m_backend->open();
    return *m_backend;
}

sqlite3* Connection::handle()
{
    Backend& b = backend();
    if (b.isServer())
        throw DataError(
            QStringLiteral("%1不是数据库文件，此操作只用于数据库文件").arg(b.storeDescription()));
    return static_cast<SqliteBackend&>(b).handle();
}

quint64 Connection::dataVersion()
{
    return backend().dataVersion();
}

void Connection::noteLocalWrite()
{
    // With no backend there has been no write to note.
    if (m_backend)
        m_backend->noteLocalWrite();
}

} // namespace data
