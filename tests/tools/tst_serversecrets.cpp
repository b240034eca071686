// No message of the programs or the tools shows a password, whatever is
// wrong with the connection string it was in.
#include "common/data/cipherformat.h"
#include "common/data/connection.h"
#include "common/data/pg/conninfo.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/pg/serversettings.h"
#include "common/data/programfolder.h"
#include "common/data/storechoice.h"
#include "support/dbfixture.h"
#include "support/errorof.h"
#include "tools/schema.h"
#include "tools/toolrun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using testsupport::errorOf;

class TestServerSecrets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void masking_data();
    void masking();
    void noMessageShowsTheSecret_data();
    void noMessageShowsTheSecret();

private:
    QTemporaryDir m_dir;
    QString m_directory;
};

void TestServerSecrets::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // migrate_to_server reads its file before it connects.
    m_directory = m_dir.filePath(QStringLiteral("com.mdb"));
    fixture::makeDatabase(m_directory, QString::fromUtf8(schema::directory),
                          QString::fromLatin1(data::directoryKey));
    fixture::writeFile(m_dir.filePath(QStringLiteral("cominfo.csv")), "name\n甲\n");
}

void TestServerSecrets::masking_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    QTest::newRow("address") << "postgresql://clerk:pw@db/buildoc"
                             << "postgresql://****@db/buildoc";
    QTest::newRow("address without a password") << "postgres://db:5433/buildoc"
                                                << "postgres://db:5433/buildoc";
    QTest::newRow("'@' in the password") << "postgresql://clerk:p@ss@db/x"
                                         << "postgresql://****@db/x";
    QTest::newRow("address parameters")
        << "postgresql://db/x?sslmode=require&password=pw&sslpassword=k"
        << "postgresql://db/x?sslmode=require&password=****&sslpassword=****";
    QTest::newRow("key and value") << "host=db password=pw dbname=x"
                                   << "host=db password=**** dbname=x";
    QTest::newRow("blanks around '='") << "host=db password = pw"
                                       << "host=db password = ****";
    QTest::newRow("quoted with an escaped quote") << "password='p w\\'x' host=db"
                                                  << "password=**** host=db";
    QTest::newRow("unclosed quote") << "host=db password='pw dbname=x"
                                    << "host=db password=****";
    QTest::newRow("bare word after the password") << "password=p w host=db"
                                                  << "password=**** **** host=db";
    QTest::newRow("no secret") << "service=office"
                               << "service=office";
}

void TestServerSecrets::masking()
{
    QFETCH(QString, text);
    QFETCH(QString, masked);
    QCOMPARE(data::maskedConnectionString(text), masked);
}

void TestServerSecrets::noMessageShowsTheSecret_data()
{
    // Each string holds the secret "s3cr3t" (and "other-half" where a blank
    // splits it); where the string is malformed, every message says so.
    QTest::addColumn<QString>("conninfo");
    QTest::addColumn<bool>("malformed");
    QTest::newRow("address, unclosed IPv6 bracket")
        << "postgresql://clerk:s3cr3t@[::1/buildoc" << true;
    QTest::newRow("address, bad % escape in the password")
        << "postgresql://clerk:s3cr3t%zz@db.example.org/buildoc" << true;
    QTest::newRow("address, %00 in the password")
        << "postgresql://clerk:s3cr3t%00@db.example.org/buildoc" << true;
    QTest::newRow("address, parameter without '='")
        << "postgresql://clerk:s3cr3t@db.example.org/buildoc?sslmode" << true;
    QTest::newRow("address, password parameter")
        << "postgresql://db.example.org/buildoc?password=s3cr3t&sslmode" << true;
    QTest::newRow("address, '/' in the password")
        << "postgresql://clerk:s3cr3t/x@/nonexistent/buildoc" << false;
    QTest::newRow("keywords, unknown key") << "host=/nonexistent password=s3cr3t nosuch=1" << true;
    QTest::newRow("keywords, unclosed quote") << "host=/nonexistent password='s3cr3t" << true;
    QTest::newRow("keywords, blank in the password")
        << "host=/nonexistent password=s3cr3t other-half dbname=x" << true;
    QTest::newRow("keywords, well-formed, no server")
        << "host=/nonexistent dbname=x user=clerk password=s3cr3t" << false;
}

void TestServerSecrets::noMessageShowsTheSecret()
{
    QFETCH(QString, conninfo);
    QFETCH(bool, malformed);
    QStringList messages;

    // The programs: the settings file, then the store it names.
    const QString program = m_dir.filePath(QStringLiteral("program"));
    QDir().mkpath(program);
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", m_dir.filePath(QStringLiteral("etc")).toUtf8());
    fixture::writeFile(program + QStringLiteral("/buildoc.ini"),
                       "[firmbook]\nserver=" + conninfo.toUtf8() + "\n");
    messages << data::serverSetting(QStringLiteral("firmbook"), program).error;
    data::ProgramFolder::setOverride(program);
    data::Connection settings;
    settings.setAddress(data::storeFor(
        data::ProgramFolder::settle(QStringLiteral("firmbook"), QStringLiteral("data/com.mdb")),
        QStringLiteral("Data Source=x")));
    data::ProgramFolder::setOverride(QString());
    messages << errorOf([&] { settings.open(); });
    data::Connection direct;
    direct.setConnectionString(conninfo);
    messages << errorOf([&] { direct.open(); }) << direct.storeDescription();
    data::PgConnection server(conninfo);
    messages << errorOf([&] { server.open(); }) << server.serverName();

    // The tools.
    const Run make = runTool(
        {QStringLiteral("--server"), conninfo, m_dir.filePath(QStringLiteral("cominfo.csv"))},
        false);
    const Run exported = runTool(
        {QStringLiteral("--server"), conninfo, m_dir.filePath(QStringLiteral("out.csv"))}, true);
    messages << make.notes + make.problems << exported.notes + exported.problems;
    QProcess migrate;
    migrate.start(QStringLiteral(MIGRATE_TOOL), {m_directory, conninfo});
    QVERIFY(migrate.waitForFinished(60000));
    QCOMPARE(migrate.exitCode(), 1);
    messages << QString::fromUtf8(migrate.readAllStandardOutput() + migrate.readAllStandardError());

    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_DIRS");
    const QStringList places{"settings",        "program's store",  "connection",
                             "its description", "server",           "server's name",
                             "make_directory",  "export_directory", "migrate_to_server"};
    for (int i = 0; i < messages.size(); ++i) {
        const QString& m = messages[i];
        const QString where = places.value(i) + QStringLiteral(": ") + m;
        QVERIFY2(!m.contains(QStringLiteral("s3cr3t")), qPrintable(where));
        QVERIFY2(!m.contains(QStringLiteral("other-half")), qPrintable(where));
        // Descriptions name a store, and the settings take a string libpq
        // reads without a password; all else says what went wrong.
        if (i == 3 || i == 5 || (i == 0 && !malformed))
            continue;
        QVERIFY2(!m.isEmpty(), qPrintable(where));
        if (malformed)
            QVERIFY2(m.contains(QStringLiteral("有误")), qPrintable(where));
    }
}

QTEST_GUILESS_MAIN(TestServerSecrets)
#include "tst_serversecrets.moc"
