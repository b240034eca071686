#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// A PostgreSQL server of the test executable's own: a fresh cluster in a
// temporary folder, reachable only through a Unix socket in that folder, run
// as an unprivileged user (the "postgres" system user when the tests run as
// root). Started on first use, once per executable; stopped when the
// executable ends, and killed by the kernel should the executable die.
namespace pgtest {

class Server
{
public:
    // The server, started on first use; nullptr when it cannot be started,
    // with the reason in `why` (binaries missing, start failed).
    static Server* instance(QString* why);

    // Locales besides the system's ("en_US.UTF-8") that databases of this
    // executable's server may be made in: compiled with localedef into the
    // cluster's folder and given to the server alone (LOCPATH), so the
    // system is not touched. Call before the first instance().
    static void addLocales(const QStringList& locales);
    // Why a locale asked for could not be made; empty when it is there.
    QString localeProblem(const QString& locale) const;

    // Where the PostgreSQL programs were found: the newest
    // /usr/lib/postgresql/<version>/bin holding initdb and postgres, or
    // PGSERVER_BINDIR when set. Empty when none.
    static QString binDirectory();

    // A libpq connection string for `database` as the cluster's superuser
    // "buildoc" (trusted on the socket; no password anywhere).
    QString connectionString(const QString& database = QStringLiteral("postgres")) const;
    QString socketDirectory() const { return m_socketDir; }
    int port() const { return m_port; }

    // A new, empty database; returns its name. `options` go to CREATE
    // DATABASE as they stand (e.g. "TEMPLATE template0 LOCALE 'C.UTF-8'").
    QString createDatabase(const QString& options = {});
    // Runs SQL as the superuser on `database`; fails the test run on error.
    void execute(const QString& database, const QString& sql);

    // Stops and restarts the server (for tests of a server going away); the
    // cluster and its data stay.
    void stop();
    void start();
    bool running() const;

    ~Server();

private:
    Server() = default;
    bool init(QString* why);

    struct Private;
    Private* d = nullptr;
    QString m_socketDir;
    QString m_localeDir;
    QHash<QString, QString> m_localeProblems;
    int m_port = 5432;
};

} // namespace pgtest

// Skips the current test when the PostgreSQL programs are not installed; a
// server that is installed but does not start fails the test.
#define PGTEST_SERVER(var)                                                                         \
    QString var##Why;                                                                              \
    pgtest::Server* var = pgtest::Server::instance(&var##Why);                                     \
    if (!var) {                                                                                    \
        if (pgtest::Server::binDirectory().isEmpty())                                              \
            QSKIP(qPrintable(var##Why));                                                           \
        QFAIL(qPrintable(var##Why));                                                               \
    }
