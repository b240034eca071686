#include "common/data/pg/serversettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using data::serverSetting;
using data::ServerSetting;

class TestServerSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void noFileMeansTheEmbeddedFile();
    void searchOrder_data();
    void searchOrder();
    void xdgDefaultsAndRelativePaths();
    void entriesPerProgram();
    void passwordsAreRefused_data();
    void passwordsAreRefused();
    void badConnectionStringIsRefused();

private:
    QString write(const QString& path, const QByteArray& text);
    QString programFolder() const { return m_dir.filePath(QStringLiteral("program")); }
    QString home() const { return m_dir.filePath(QStringLiteral("home")); }

    QTemporaryDir m_dir;
    QByteArray m_savedHome;
};

void TestServerSettings::init()
{
    QVERIFY(m_dir.isValid());
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(programFolder());
    QDir().mkpath(home());
    m_savedHome = qgetenv("HOME");
    qputenv("HOME", home().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    // Keep the machine's own /etc/xdg out of the tests.
    qputenv("XDG_CONFIG_DIRS", m_dir.filePath(QStringLiteral("etc")).toUtf8());
}

void TestServerSettings::cleanup()
{
    qputenv("HOME", m_savedHome);
    qunsetenv("XDG_CONFIG_DIRS");
}

QString TestServerSettings::write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(text);
    return path;
}

void TestServerSettings::noFileMeansTheEmbeddedFile()
{
    const ServerSetting s = serverSetting(QStringLiteral("archiva"), programFolder());
    QVERIFY(s.file.isEmpty());
    QVERIFY(!s.useServer());
    QVERIFY(s.error.isEmpty());
}

void TestServerSettings::searchOrder_data()
{
    // Which of the places hold a file; the first in order wins.
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("user");
    QTest::addColumn<bool>("system1");
    QTest::addColumn<bool>("system2");
    QTest::addColumn<QString>("expected");
    QTest::newRow("beside the program wins") << true << true << true << true << "beside";
    QTest::newRow("then the user's") << false << true << true << true << "user";
    QTest::newRow("then the first system folder") << false << false << true << true << "system1";
    QTest::newRow("then the next") << false << false << false << true << "system2";
}

void TestServerSettings::searchOrder()
{
    QFETCH(bool, beside);
    QFETCH(bool, user);
    QFETCH(bool, system1);
    QFETCH(bool, system2);
    QFETCH(QString, expected);
    const QString config = m_dir.filePath(QStringLiteral("config"));
    const QString sys1 = m_dir.filePath(QStringLiteral("sys1"));
    const QString sys2 = m_dir.filePath(QStringLiteral("sys2"));
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("XDG_CONFIG_DIRS", (sys1 + QLatin1Char(':') + sys2).toUtf8());
    auto entry = [](const char* name) {
        return QByteArray("[firmbook]\nserver=dbname=") + name + "\n";
    };
    if (beside)
        write(programFolder() + QStringLiteral("/buildoc.ini"), entry("beside"));
    if (user)
        write(config + QStringLiteral("/buildoc/buildoc.ini"), entry("user"));
    if (system1)
        write(sys1 + QStringLiteral("/buildoc/buildoc.ini"), entry("system1"));
    if (system2)
        write(sys2 + QStringLiteral("/buildoc/buildoc.ini"), entry("system2"));
    const ServerSetting s = serverSetting(QStringLiteral("firmbook"), programFolder());
    QCOMPARE(s.connectionString, QStringLiteral("dbname=") + expected);
    QVERIFY(s.useServer());
}

void TestServerSettings::xdgDefaultsAndRelativePaths()
{
    // Unset: ~/.config. Relative paths in the variables are ignored.
    const QString file = write(home() + QStringLiteral("/.config/buildoc/buildoc.ini"),
                               "[archiva]\nserver=service=office\n");
    QCOMPARE(serverSetting(QStringLiteral("archiva"), programFolder()).file, file);
    qputenv("XDG_CONFIG_HOME", "relative/config");
    QCOMPARE(serverSetting(QStringLiteral("archiva"), programFolder()).file, QString());
    qputenv("XDG_CONFIG_HOME", "");
    QCOMPARE(serverSetting(QStringLiteral("archiva"), programFolder()).connectionString,
             QStringLiteral("service=office"));
}

void TestServerSettings::entriesPerProgram()
{
    // Values are taken as written: commas, backslashes, quotes, '=' and
    // comments only at the start of a line.
    write(
        programFolder() + QStringLiteral("/buildoc.ini"),
        "\xEF\xBB\xBF# office store\n"
        "[Archiva]\n"
        "server = host=db1.example.org,db2.example.org dbname='buildoc docs' sslmode=verify-full\n"
        "; [firmbook] is below\n"
        "[firmbook]\n"
        "server=\"service=company\"\n"
        "[other]\n"
        "server=dbname=wrong\n");
    ServerSetting s = serverSetting(QStringLiteral("archiva"), programFolder());
    QCOMPARE(s.connectionString,
             QStringLiteral("host=db1.example.org,db2.example.org dbname='buildoc docs' "
                            "sslmode=verify-full"));
    s = serverSetting(QStringLiteral("firmbook"), programFolder());
    QCOMPARE(s.connectionString, QStringLiteral("service=company"));
    // A file without the program's entry: the embedded file.
    write(programFolder() + QStringLiteral("/buildoc.ini"), "[firmbook]\nserver=dbname=x\n");
    s = serverSetting(QStringLiteral("archiva"), programFolder());
    QVERIFY(!s.file.isEmpty());
    QVERIFY(!s.useServer());
    QVERIFY(s.error.isEmpty());
}

void TestServerSettings::passwordsAreRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("password key") << QByteArray("[archiva]\nserver=dbname=x\npassword=secret\n")
                                  << QStringLiteral("的 [archiva] 中写有密码（password）");
    QTest::newRow("in the connection string")
        << QByteArray("[archiva]\nserver=host=h dbname=x password=secret\n")
        << QStringLiteral("的 [archiva] 中 server 的连接字符串写有密码");
    QTest::newRow("in an address") << QByteArray("[archiva]\nserver=postgresql://u:secret@h/x\n")
                                   << QStringLiteral("连接字符串写有密码");
}

void TestServerSettings::passwordsAreRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const QString file = write(programFolder() + QStringLiteral("/buildoc.ini"), text);
    const ServerSetting s = serverSetting(QStringLiteral("archiva"), programFolder());
    QVERIFY2(s.error.contains(expected), qPrintable(s.error));
    QVERIFY(s.error.contains(file));
    QVERIFY(s.error.contains(QStringLiteral("~/.pgpass")));
    QVERIFY(!s.error.contains(QStringLiteral("secret")));
    QVERIFY(!s.useServer());
    QVERIFY(s.connectionString.isEmpty());
}

void TestServerSettings::badConnectionStringIsRefused()
{
    write(programFolder() + QStringLiteral("/buildoc.ini"), "[archiva]\nserver=host=h nosuch=1\n");
    const ServerSetting s = serverSetting(QStringLiteral("archiva"), programFolder());
    QVERIFY2(s.error.contains(QStringLiteral("连接字符串有误")), qPrintable(s.error));
    QVERIFY(!s.useServer());
}

QTEST_GUILESS_MAIN(TestServerSettings)
#include "tst_serversettings.moc"
