/*
 * Runs a private PostgreSQL cluster for the tests: it finds the server programs, makes a cluster
 * in a temporary folder with initdb, and starts postgres on a Unix socket in that folder.
 * Server::instance builds the single server on first use and keeps it in a file-level pointer
 * until the application's post routines stop it. Once the first start fails, the reason is kept
 * and returned to every later caller without another try. When the tests run as root, prepareChild
 * switches every child process to the server's system account. addLocales has to be called before
 * the first instance, because only init compiles the extra locales.
 */
#include "pgserver.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <libpq-fe.h>

#include <memory>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace pgtest {

namespace {

// The server refuses to run as root; the tests then hand the cluster to the
// system user the postgresql package creates.
constexpr const char* serverUser = "postgres";

// Which account the server's processes take; switchUser stays false when the tests do not run as
// root.
struct Account
{
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray name;
};

// Fills `why` only when running as root with no account to switch to; a caller that is not root
// gets a default Account and an untouched `why`.
Account account(QString* why)
{
    Account a;
    if (geteuid() != 0)
        return a;
    const passwd* pw = getpwnam(serverUser);
    if (!pw) {
        *why = QStringLiteral("running as root, but there is no \"%1\" user to run PostgreSQL as")
                   .arg(QLatin1String(serverUser));
        return a;
    }
    a.switchUser = true;
    a.uid = pw->pw_uid;
    a.gid = pw->pw_gid;
    a.name = pw->pw_name;
    return a;
}

// Runs in the child between fork and exec: drop to the server's user, and
// have the kernel end the child if this test executable dies.
void prepareChild(const Account& a, pid_t parent)
{
    if (a.switchUser) {
        // The order matters: groups and gid must be set while the process still has root rights,
        // which setuid gives up. A failure ends the child before exec.
        if (setgroups(0, nullptr) != 0 || setgid(a.gid) != 0 || setuid(a.uid) != 0)
            _exit(127);
    }
    // After the user change, which would clear it.
    prctl(PR_SET_PDEATHSIG, SIGQUIT);
    // If the parent died before the death signal was set, the child is now owned by another
    // process and would never receive the signal, so it ends itself here.
    if (getppid() != parent)
        _exit(127);
}

// A failed chown is only a warning; it matters only when switching users, and the server's start
// reports any real trouble later.
void giveTo(const Account& a, const QString& path)
{
    if (a.switchUser && chown(QFile::encodeName(path).constData(), a.uid, a.gid) != 0)
        qWarning("cannot hand %s to the server user", qPrintable(path));
}

// Filled by addLocales and read only by init, so locales added after the first start are never
// built.
QStringList extraLocales;

} // namespace

struct Server::Private
{
    Account account;
    std::unique_ptr<QTemporaryDir> dir;
    QString bin;
    QString data;
    std::unique_ptr<QProcess> postgres;
    // Counts the databases made so far; createDatabase uses it to name them t1, t2 and so on.
    int databases = 0;
};

QString Server::binDirectory()
{
    const QString forced = qEnvironmentVariable("PGSERVER_BINDIR");
    // A PGSERVER_BINDIR without initdb gives an empty result; the default folder is not searched
    // then.
    if (!forced.isEmpty())
        return QFileInfo::exists(forced + QStringLiteral("/initdb")) ? forced : QString();
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    // Numeric comparison in descending order puts "16" ahead of "9", where plain text order would
    // put "9" first, so the newest version wins.
    std::sort(versions.begin(), versions.end(),
              [&](const QString& a, const QString& b) { return numeric.compare(a, b) > 0; });
    for (const QString& v : versions) {
        const QString bin = root.filePath(v + QStringLiteral("/bin"));
        if (QFileInfo::exists(bin + QStringLiteral("/initdb")) &&
            QFileInfo::exists(bin + QStringLiteral("/postgres")))
            return bin;
    }
    return {};
}

namespace {
// `failure` holds the first start's reason; while it is set, instance never tries to start the
// server again.
std::unique_ptr<Server> server;
QString failure;

// Stopped while the application object still exists, before static
// destruction; a crash leaves it to the kernel (see prepareChild).
void stopServer()
{
    server.reset();
}
} // namespace

Server* Server::instance(QString* why)
{
    if (server)
        return server.get();
    if (!failure.isEmpty()) {
        *why = failure;
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot call it.
    auto s = std::unique_ptr<Server>(new Server);
    if (!s->init(&failure)) {
        *why = failure;
        return nullptr;
    }
    server = std::move(s);
    // Registered only after a successful start, so stopServer has a server to stop.
    qAddPostRoutine(stopServer);
    return server.get();
}

bool Server::init(QString* why)
{
    // Allocated first so the destructor can free the temporary folder even when a later step fails
    // and `s` is dropped.
    d = new Private;
    d->bin = binDirectory();
    if (d->bin.isEmpty()) {
        *why =
            QStringLiteral("PostgreSQL server programs not found under /usr/lib/postgresql/*/bin "
                           "(install the postgresql package; scripts/setup.sh does)");
        return false;
    }
    QString accountWhy;
    d->account = account(&accountWhy);
    if (!accountWhy.isEmpty()) {
        *why = accountWhy;
        return false;
    }
    // A short path: the socket's full name must fit in about 100 bytes.
    const QString base = geteuid() == 0 ? QStringLiteral("/tmp") : QDir::tempPath();
    // QTemporaryDir replaces the XXXXXX with random characters and deletes the folder, cluster
    // included, when `dir` goes.
    d->dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/buildoc-pg-XXXXXX"));
    if (!d->dir->isValid()) {
        *why = QStringLiteral("cannot make a temporary folder for the test server");
        return false;
    }
    m_socketDir = d->dir->path();
    d->data = m_socketDir + QStringLiteral("/data");
    // The server's account needs to own the folder, since initdb makes the data folder and
    // postgres puts its socket and log there.
    giveTo(d->account, m_socketDir);

    if (!extraLocales.isEmpty()) {
        // The system's C.UTF-8 too: with LOCPATH set, the server looks
        // nowhere else.
        m_localeDir = m_socketDir + QStringLiteral("/locale");
        QDir().mkpath(m_localeDir);
        const QString systemC = QStringLiteral("/usr/lib/locale/C.utf8");
        if (!QFileInfo::exists(systemC))
            m_localeProblems.insert(QStringLiteral("C.UTF-8"),
                                    QStringLiteral("no %1 to give the server").arg(systemC));
        // Both spellings point at the same system locale, so either name finds it under LOCPATH.
        for (const QString& name : {QStringLiteral("C.utf8"), QStringLiteral("C.UTF-8")})
            QFile::link(systemC, m_localeDir + QLatin1Char('/') + name);
        for (const QString& locale : std::as_const(extraLocales)) {
            // For "de_DE.UTF-8" the source locale is "de_DE", and the compiled result goes to a
            // folder named "de_DE.UTF-8".
            const QString language = locale.section(QLatin1Char('.'), 0, 0);
            QProcess localedef;
            localedef.setProcessChannelMode(QProcess::MergedChannels);
            localedef.start(QStringLiteral("localedef"),
                            {QStringLiteral("-i"), language, QStringLiteral("-f"),
                             QStringLiteral("UTF-8"), m_localeDir + QLatin1Char('/') + locale});
            // `ran` is false on a timeout or when localedef could not start; errorString then
            // gives the reason, because there is no output.
            const bool ran = localedef.waitForFinished(120000);
            // It exits 1 on mere warnings: what counts is the locale made.
            if (!QFileInfo::exists(m_localeDir + QLatin1Char('/') + locale +
                                   QStringLiteral("/LC_CTYPE")))
                m_localeProblems.insert(
                    locale, QStringLiteral("localedef could not make %1: %2")
                                .arg(locale, ran ? QString::fromLocal8Bit(localedef.readAll())
                                                 : localedef.errorString()));
        }
    }

    QProcess initdb;
    const pid_t self = getpid();
    const Account a = d->account;
    // The Account and pid are copied into the lambda, since it runs in the child after fork.
    initdb.setChildProcessModifier([a, self] { prepareChild(a, self); });
    initdb.setProcessChannelMode(QProcess::MergedChannels);
    // Makes "buildoc" the superuser with UTF8 and no locale; local connections are trusted and TCP
    // ones refused until pg_hba.conf is rewritten below.
    initdb.start(d->bin + QStringLiteral("/initdb"),
                 {QStringLiteral("-D"), d->data, QStringLiteral("-U"), QStringLiteral("buildoc"),
                  QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-locale"),
                  QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=reject"),
                  QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")});
    if (!initdb.waitForFinished(120000) || initdb.exitStatus() != QProcess::NormalExit ||
        initdb.exitCode() != 0) {
        *why = QStringLiteral("initdb failed: %1").arg(QString::fromLocal8Bit(initdb.readAll()));
        return false;
    }
    // The superuser is trusted on the socket; every other role must give its
    // password, so tests can try a wrong one.
    QFile hba(d->data + QStringLiteral("/pg_hba.conf"));
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *why = QStringLiteral("cannot write pg_hba.conf");
        return false;
    }
    // The server applies the first matching line, so the buildoc line has to come before the
    // catch-all scram-sha-256 line.
    hba.write("local all buildoc trust\nlocal all all scram-sha-256\n");
    hba.close();
    start();
    // running() needs both a live process and a ping that answers, so a server that quit at start
    // or never opened its socket gets here with its log as the reason.
    if (!running()) {
        QFile log(m_socketDir + QStringLiteral("/server.log"));
        log.open(QIODevice::ReadOnly);
        *why = QStringLiteral("the test server did not start: %1")
                   .arg(QString::fromLocal8Bit(log.readAll()));
        return false;
    }
    return true;
}

void Server::start()
{
    // A server that is already running is left as it is, so start can be called again safely.
    if (d->postgres && d->postgres->state() != QProcess::NotRunning)
        return;
    d->postgres = std::make_unique<QProcess>();
    const pid_t self = getpid();
    const Account a = d->account;
    d->postgres->setChildProcessModifier([a, self] { prepareChild(a, self); });
    // Appending keeps the log of earlier runs when the server is stopped and started again.
    d->postgres->setStandardOutputFile(m_socketDir + QStringLiteral("/server.log"),
                                       QIODevice::Append);
    d->postgres->setStandardErrorFile(m_socketDir + QStringLiteral("/server.log"),
                                      QIODevice::Append);
    // LOCPATH is set only when extra locales were built; otherwise the server gets the environment
    // as it stands.
    if (!m_localeDir.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LOCPATH"), m_localeDir);
        d->postgres->setProcessEnvironment(environment);
    }
    // Nothing listens on any network address; durability is not wanted here.
    d->postgres->start(d->bin + QStringLiteral("/postgres"),
                       {QStringLiteral("-D"), d->data, QStringLiteral("-p"),
                        QString::number(m_port), QStringLiteral("-c"),
                        QStringLiteral("listen_addresses="), QStringLiteral("-c"),
                        QStringLiteral("unix_socket_directories=") + m_socketDir,
                        QStringLiteral("-c"), QStringLiteral("fsync=off"), QStringLiteral("-c"),
                        QStringLiteral("synchronous_commit=off"), QStringLiteral("-c"),
                        QStringLiteral("full_page_writes=off"), QStringLiteral("-c"),
                        QStringLiteral("shared_buffers=32MB"), QStringLiteral("-c"),
                        QStringLiteral("max_connections=60")});
    // A failed start just returns; callers find out through running().
    if (!d->postgres->waitForStarted(30000))
        return;
    const QByteArray conninfo = connectionString().toUtf8();
    // Poll until it accepts connections (a second or so after initdb).
    for (int i = 0; i < 3000; ++i) {
        // With 3000 tries 10 ms apart the wait is about 30 seconds at most.
        if (PQping(conninfo.constData()) == PQPING_OK)
            return;
        // Ends the wait early when the server has already quit, as it does on a bad configuration.
        if (d->postgres->state() == QProcess::NotRunning)
            return;
        QThread::msleep(10);
    }
}

bool Server::running() const
{
    return d && d->postgres && d->postgres->state() == QProcess::Running &&
           PQping(connectionString().toUtf8().constData()) == PQPING_OK;
}

// Does nothing when the server was never started or has already stopped.
void Server::stop()
{
    if (!d->postgres || d->postgres->state() == QProcess::NotRunning)
        return;
    // Fast shutdown: clients are disconnected, the cluster stays sound.
    ::kill(pid_t(d->postgres->processId()), SIGINT);
    if (!d->postgres->waitForFinished(30000)) {
        ::kill(pid_t(d->postgres->processId()), SIGQUIT);
        d->postgres->waitForFinished(10000);
    }
}

Server::~Server()
{
    // `d` stays null only when init never ran.
    if (!d)
        return;
    stop();
    delete d;
}

void Server::addLocales(const QStringList& locales)
{
    extraLocales << locales;
}

// Returns an empty string for a locale with no recorded problem, and also for one never asked for.
QString Server::localeProblem(const QString& locale) const
{
    return m_localeProblems.value(locale);
}

QString Server::connectionString(const QString& database) const
{
    // Because the host is a folder path, libpq connects through the Unix socket in that folder,
    // and the port only names the socket file.
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=buildoc connect_timeout=10")
        .arg(m_socketDir)
        .arg(m_port)
        .arg(database);
}

void Server::execute(const QString& database, const QString& sql)
{
    // Each call opens and closes its own connection; PQexec runs every statement in `sql`, and any
    // failure stops the test run.
    PGconn* conn = PQconnectdb(connectionString(database).toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK)
        qFatal("test server: cannot connect to %s: %s", qPrintable(database), PQerrorMessage(conn));
    PGresult* r = PQexec(conn, sql.toUtf8().constData());
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        qFatal("test server: %s failed: %s", qPrintable(sql), PQerrorMessage(conn));
    PQclear(r);
    PQfinish(conn);
}

QString Server::createDatabase(const QString& options)
{
    // Issued from the "postgres" database, since CREATE DATABASE cannot run inside the database it
    // makes; `options` are added to the statement as they stand.
    const QString name = QStringLiteral("t%1").arg(++d->databases);
    execute(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1 %2").arg(name, options));
    return name;
}

} // namespace pgtest
