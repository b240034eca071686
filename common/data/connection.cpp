#include "connection.h"

#include "connectionstring.h"
#include "dataerror.h"
#include "pg/pgbackend.h"
#include "programfolder.h"
#include "sqlitebackend.h"

#include <QRegularExpression>

namespace data {

Connection::Connection(QObject* parent) : QObject(parent)
{
}

Connection::~Connection() = default;

void Connection::setConnectionString(const QString& text)
{
    if (text == m_connectionString)
        return;
    setConnected(false);
    m_connectionString = text;
    m_backend.reset();
    m_refusal.clear();
}

void Connection::setStore(const DataPlace& place, const QString& fileConnectionString)
{
    if (!place.refusal.isEmpty()) {
        setConnectionString(QString());
        setRefusal(place.refusal);
        return;
    }
    setConnectionString(place.server.isEmpty() ? fileConnectionString : place.server);
}

void Connection::setRefusal(const QString& why)
{
    setConnected(false);
    m_refusal = why;
}

QString Connection::databasePath() const
{
    if (isServer())
        return QString();
    return ConnectionString::parse(m_connectionString).dataSource();
}

bool Connection::isServerConnectionString(const QString& text)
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
    return keyword.match(text).hasMatch();
}

bool Connection::isServer() const
{
    return m_backend ? m_backend->isServer() : isServerConnectionString(m_connectionString);
}

QString Connection::storeDescription() const
{
    if (m_backend)
        return m_backend->storeDescription();
    if (isServer())
        return PgBackend(m_connectionString).storeDescription();
    return QStringLiteral("数据库文件“%1”").arg(databasePath());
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
    emit disconnecting();
    m_backend->close();
}

Backend& Connection::backend()
{
    if (!m_refusal.isEmpty())
        throw DataError(m_refusal);
    if (!m_backend) {
        if (isServerConnectionString(m_connectionString))
            m_backend = std::make_unique<PgBackend>(m_connectionString);
        else
            m_backend = std::make_unique<SqliteBackend>(*this);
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
    if (m_backend)
        m_backend->noteLocalWrite();
}

} // namespace data
