/*
 * Checks data::serverSetting, which takes a program name and the program's folder and looks for a
 * settings file called buildoc.ini in several places: beside the program, then under the user's
 * XDG config folder, then under the system's XDG config folders. It reports the file it read, the
 * connection string, the data folder and any error in a ServerSetting. init gives every test an
 * empty temporary tree with its own HOME and XDG_CONFIG_DIRS, so the machine's real settings never
 * take part, and cleanup puts HOME back. The data-driven tests encode what each program should get
 * in short strings that the test slots decode: a leading '=' or '/' for a value, empty for
 * nothing, and "N:words" for an error on line N.
 */
#include "common/data/pg/serversettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using data::serverSetting;
using data::ServerSetting;

// Every slot runs between init and cleanup, so each one starts from the empty tree and the
// environment that init builds.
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
    void fileSyntax_data();
    void fileSyntax();
    void folderInPlaceOfTheFileIsAnError();
    void dataFolder_data();
    void dataFolder();

private:
    QString write(const QString& path, const QByteArray& text);
    // Passed to serverSetting as the program's own folder; the first place searched is buildoc.ini
    // directly inside it.
    QString programFolder() const { return m_dir.filePath(QStringLiteral("program")); }
    // Set as HOME by init, so ~/.config and a leading ~ in folder values resolve inside the
    // temporary tree.
    QString home() const { return m_dir.filePath(QStringLiteral("home")); }

    // One temporary directory for the whole run; init empties and rebuilds it before each test.
    QTemporaryDir m_dir;
    // HOME as found before init changed it, written back by cleanup.
    QByteArray m_savedHome;
};

void TestServerSettings::init()
{
    // Stops here, before HOME is changed, when the temporary directory could not be made.
    QVERIFY(m_dir.isValid());
    // removeRecursively deletes the temporary directory itself, along with whatever the previous
    // test left. The two mkpath calls recreate it with only the program and home subfolders.
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(programFolder());
    QDir().mkpath(home());
    m_savedHome = qgetenv("HOME");
    qputenv("HOME", home().toUtf8());
    // Unset so that the user's place defaults to ~/.config under the temporary HOME. searchOrder
    // and xdgDefaultsAndRelativePaths set this variable themselves, and this line clears what they
    // left.
    qunsetenv("XDG_CONFIG_HOME");
    // Keep the machine's own /etc/xdg out of the tests.
    qputenv("XDG_CONFIG_DIRS", m_dir.filePath(QStringLiteral("etc")).toUtf8());
}

void TestServerSettings::cleanup()
{
    qputenv("HOME", m_savedHome);
    // XDG_CONFIG_HOME is not restored here; the next init unsets it.
    qunsetenv("XDG_CONFIG_DIRS");
}

// Creates the parent folders first, replaces any earlier content and returns the path, so a test
// can compare it with ServerSetting::file or look for it in an error. A file that can't be opened
// ends the whole run through qFatal instead of failing one row.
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
    // With no buildoc.ini in any place there is no file, no server and no error, so the program
    // keeps its embedded file.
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
    // Each row removes the front place, so expected names the first place still holding a file.
    // For "then the user's" the file beside the program is missing, and the user's file, whose
    // entry reads dbname=user, is the one read.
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
    // The user's place becomes config/buildoc/buildoc.ini. The two system folders are searched in
    // the order of this colon-separated list, sys1 before sys2.
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("XDG_CONFIG_DIRS", (sys1 + QLatin1Char(':') + sys2).toUtf8());
    // Every file holds a [firmbook] entry whose dbname names its own place, so the connection
    // string shows which file won.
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
    // With XDG_CONFIG_HOME unset by init, the file under HOME/.config is found and reported by its
    // full path.
    QCOMPARE(serverSetting(QStringLiteral("archiva"), programFolder()).file, file);
    qputenv("XDG_CONFIG_HOME", "relative/config");
    // A relative XDG_CONFIG_HOME is not used, and while it is set the file under ~/.config is not
    // found either, so there is no file at all.
    QCOMPARE(serverSetting(QStringLiteral("archiva"), programFolder()).file, QString());
    // An empty value counts as unset, and the ~/.config file is read again.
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
    // The file says [Archiva], so section names match without regard to case. The BOM, the blanks
    // around '=' and the comment lines are dropped, and the value keeps its inner commas, blanks
    // and quotes.
    ServerSetting s = serverSetting(QStringLiteral("archiva"), programFolder());
    QCOMPARE(s.connectionString,
             QStringLiteral("host=db1.example.org,db2.example.org dbname='buildoc docs' "
                            "sslmode=verify-full"));
    // Here the double quotes around the whole value are removed. Neither program reads [other].
    s = serverSetting(QStringLiteral("firmbook"), programFolder());
    QCOMPARE(s.connectionString, QStringLiteral("service=company"));
    // A file without the program's entry: the embedded file.
    write(programFolder() + QStringLiteral("/buildoc.ini"), "[firmbook]\nserver=dbname=x\n");
    // A file with no [archiva] section still counts as the file found, so no later place is
    // searched, and archiva gets neither a server nor an error.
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
                                  << QStringLiteral("第 3 行：[archiva] 中写有密码（password）");
    QTest::newRow("in the connection string")
        << QByteArray("[archiva]\nserver=host=h dbname=x password=secret\n")
        << QStringLiteral("第 2 行：[archiva] 中 server 的连接字符串写有密码");
    QTest::newRow("in an address") << QByteArray("[archiva]\nserver=postgresql://u:secret@h/x\n")
                                   << QStringLiteral("连接字符串写有密码");
}

void TestServerSettings::passwordsAreRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const QString file = write(programFolder() + QStringLiteral("/buildoc.ini"), text);
    const ServerSetting s = serverSetting(QStringLiteral("archiva"), programFolder());
    // The message must name the file and point to ~/.pgpass but must not repeat the password
    // itself, and no connection string is handed back.
    QVERIFY2(s.error.contains(expected), qPrintable(s.error));
    QVERIFY(s.error.contains(file));
    QVERIFY(s.error.contains(QStringLiteral("~/.pgpass")));
    QVERIFY(!s.error.contains(QStringLiteral("secret")));
    QVERIFY(!s.useServer());
    QVERIFY(s.connectionString.isEmpty());
}

void TestServerSettings::badConnectionStringIsRefused()
{
    // nosuch is not a known connection keyword, so the string is refused while being read, and the
    // error quotes it whole after its line number.
    write(programFolder() + QStringLiteral("/buildoc.ini"), "[archiva]\nserver=host=h nosuch=1\n");
    const ServerSetting s = serverSetting(QStringLiteral("archiva"), programFolder());
    QVERIFY2(
        s.error.contains(QStringLiteral("第 2 行：server 的连接字符串“host=h nosuch=1”有误（")),
        qPrintable(s.error));
    QVERIFY(!s.useServer());
}

void TestServerSettings::fileSyntax_data()
{
    // What each program gets: "=TEXT" a server, "" its file, "N:words" an
    // error naming line N.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("archiva");
    QTest::addColumn<QString>("firmbook");
    const QByteArray both = "[archiva]\nserver=dbname=a\n";
    // A comment after a section header may start with ';' or '#'.
    QTest::newRow("comment after a section line")
        << both + "[firmbook] ; directory\nserver=dbname=f\n"
        << "=dbname=a"
        << "=dbname=f";
    QTest::newRow("hash comment after a section line")
        << both + "[firmbook]\t# directory\nserver=dbname=f\n"
        << "=dbname=a"
        << "=dbname=f";
    // firmbook has no section here, so it gets nothing, and the unknown colour key under [viewer]
    // raises no error.
    QTest::newRow("other sections and their keys are allowed")
        << "[viewer]\ncolour=blue\n" + both << "=dbname=a"
        << "";
    // A section with no server line gives no server and no error.
    QTest::newRow("empty section: the file")
        << QByteArray("[archiva]\n; nothing yet\n[firmbook]\nserver=dbname=f\n") << ""
        << "=dbname=f";
    // The CR before each LF is dropped, and key names match in any case.
    QTest::newRow("CRLF line ends")
        << QByteArray("[archiva]\r\nServer = dbname=a\r\n") << "=dbname=a"
        << "";
    // A fault in how a line is written stops both programs, even one whose section is elsewhere.
    // In the rows below, an unknown or repeated key stops only the program whose section holds it.
    QTest::newRow("text after a section line") << both + "[firmbook] directory\nserver=dbname=f\n"
                                               << "3:多余的文字"
                                               << "3:多余的文字";
    QTest::newRow("section line without its bracket")
        << QByteArray("[archiva\nserver=dbname=a\n") << "1:缺少“]”"
        << "1:缺少“]”";
    QTest::newRow("empty section name") << QByteArray("[ ]\nserver=dbname=a\n") << "1:没有节名"
                                        << "1:没有节名";
    QTest::newRow("unknown key") << QByteArray("[archiva]\nsever=dbname=a\n")
                                 << "2:不认识的设置项“sever”"
                                 << "";
    QTest::newRow("unknown key in the other program's section")
        << both + "[firmbook]\nsever=dbname=f\n"
        << "=dbname=a"
        << "4:不认识的设置项“sever”";
    QTest::newRow("colon instead of equals")
        << QByteArray("[archiva]\nserver: dbname=a\n") << "2:无法理解"
        << "2:无法理解";
    QTest::newRow("empty server") << QByteArray("[archiva]\nserver=\n")
                                  << "2:server= 后面没有连接字符串"
                                  << "";
    QTest::newRow("key before any section") << "server=dbname=x\n" + both << "1:写在任何节之前"
                                            << "1:写在任何节之前";
    QTest::newRow("duplicate key") << both + "server=dbname=b\n"
                                   << "3:server 重复（第 2 行已有）"
                                   << "";
    QTest::newRow("duplicate key in a repeated section")
        << both + "[firmbook]\nserver=dbname=f\n[ARCHIVA]\nserver=dbname=b\n"
        << "6:server 重复（第 2 行已有）"
        << "=dbname=f";
    QTest::newRow("text that is not UTF-8")
        << QByteArray("[firmbook]\nserver=dbname=f\n# caf\xe9\n") << "3:不是 UTF-8 文字"
        << "3:不是 UTF-8 文字";
}

void TestServerSettings::fileSyntax()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, archiva);
    QFETCH(QString, firmbook);
    // Written beside the program, the first place searched, so each row's text is the file that
    // gets read.
    const QString file = write(programFolder() + QStringLiteral("/buildoc.ini"), text);
    const QList<QPair<QString, QString>> programs{{QStringLiteral("archiva"), archiva},
                                                  {QStringLiteral("firmbook"), firmbook}};
    for (const auto& [program, expected] : programs) {
        const ServerSetting s = serverSetting(program, programFolder());
        // What the program got, shown in the failure messages.
        const QString seen = s.error.isEmpty() ? s.connectionString : s.error;
        if (expected.startsWith(QLatin1Char('='))) {
            QVERIFY2(s.error.isEmpty(), qPrintable(program + QStringLiteral(": ") + s.error));
            QCOMPARE(s.connectionString, expected.mid(1));
            QVERIFY(s.useServer());
        } else if (expected.isEmpty()) {
            QVERIFY2(s.error.isEmpty() && s.connectionString.isEmpty(),
                     qPrintable(program + QStringLiteral(": ") + seen));
        } else {
            const qsizetype colon = expected.indexOf(QLatin1Char(':'));
            const QString where =
                QStringLiteral("设置文件“%1”第 %2 行：").arg(file, expected.left(colon));
            QVERIFY2(s.error.startsWith(where), qPrintable(program + QStringLiteral(": ") + seen));
            QVERIFY2(s.error.contains(expected.mid(colon + 1)), qPrintable(s.error));
            // Never the embedded file instead.
            QVERIFY(!s.useServer());
            QVERIFY(s.connectionString.isEmpty());
        }
    }
}

// A folder of that name is no settings file, and no reason to take the next
// place's file or the program's own.
void TestServerSettings::folderInPlaceOfTheFileIsAnError()
{
    // A folder named buildoc.ini beside the program, plus a valid file in the user's place that
    // must not be read instead.
    QDir().mkpath(programFolder() + QStringLiteral("/buildoc.ini"));
    write(home() + QStringLiteral("/.config/buildoc/buildoc.ini"), "[archiva]\nserver=dbname=a\n");
    const ServerSetting s = serverSetting(QStringLiteral("archiva"), programFolder());
    QVERIFY2(s.error.contains(programFolder() + QStringLiteral("/buildoc.ini")),
             qPrintable(s.error));
    QVERIFY2(s.error.contains(QStringLiteral("不是文件")), qPrintable(s.error));
    QVERIFY(!s.useServer());
}

void TestServerSettings::dataFolder_data()
{
    // What each program gets: "/PATH" a folder (SHARED, OWN, HOME stand for
    // folders that exist), "" none, "N:words" an error naming line N.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("archiva");
    QTest::addColumn<QString>("firmbook");
    // A folder value ends with '/' once read, and [data] gives its folder to every program.
    QTest::newRow("[data] serves both") << QByteArray("[data]\nfolder=SHARED\n") << "SHARED/"
                                        << "SHARED/";
    // The program's own folder key wins over [data], and a value already ending in '/' gets no
    // second one.
    QTest::newRow("the program's own comes first")
        << QByteArray("[data]\nfolder=SHARED\n[archiva]\nfolder = OWN/\n") << "OWN/"
        << "SHARED/";
    // folder may sit beside server, with its quotes removed. archiva has neither a section nor
    // [data], so it gets no folder.
    QTest::newRow("beside a server")
        << QByteArray("[firmbook]\nserver=dbname=f\nfolder=\"OWN\"\n") << ""
        << "OWN/";
    // "~/" expands to HOME, and [DATA] matches [data].
    QTest::newRow("from the home folder") << QByteArray("[DATA]\nfolder=~/docs\n") << "HOME/docs/"
                                          << "HOME/docs/";
    QTest::newRow("a relative path") << QByteArray("[data]\nfolder=docs\n") << "2:完整的路径"
                                     << "2:完整的路径";
    // The error quotes the full path after placement. firmbook has no section and no [data], so it
    // gets no error.
    QTest::newRow("a folder that is not there")
        << QByteArray("[archiva]\nfolder=SHARED/nosuch\n") << "2:SHARED/nosuch”不存在"
        << "";
    QTest::newRow("a file, not a folder")
        << QByteArray("[data]\nfolder=SHARED/file\n") << "2:不是文件夹"
        << "2:不是文件夹";
    QTest::newRow("empty folder") << QByteArray("[data]\nfolder=\n") << "2:folder= 后面没有文件夹"
                                  << "2:folder= 后面没有文件夹";
    // A repeated folder key is refused, but only for firmbook, whose section holds it.
    QTest::newRow("repeated in a section")
        << QByteArray("[firmbook]\nfolder=OWN\nfolder=SHARED\n") << ""
        << "3:folder 重复（第 2 行已有）";
    // [data] accepts no key but folder.
    QTest::newRow("another key in [data]")
        << QByteArray("[data]\nserver=dbname=x\n") << "2:不认识的设置项“server”"
        << "2:不认识的设置项“server”";
    QTest::newRow("the shared folder is checked by the programs that use it")
        << QByteArray("[archiva]\nfolder=OWN\n[data]\nfolder=relative\n") << "OWN/"
        << "4:完整的路径";
}

// The data folder an installed program reads: named for one program or for
// both, checked when read.
void TestServerSettings::dataFolder()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, archiva);
    QFETCH(QString, firmbook);
    // Real folders for SHARED and OWN, home/docs, and a plain file shared/file, so the rows about
    // missing folders and about files have something to meet.
    const QString shared = m_dir.filePath(QStringLiteral("shared"));
    const QString own = m_dir.filePath(QStringLiteral("own"));
    QDir().mkpath(shared);
    QDir().mkpath(own);
    QDir().mkpath(home() + QStringLiteral("/docs"));
    write(shared + QStringLiteral("/file"), "not a folder");
    // Replaces the capitalised names with real paths, both in the file text and in the expected
    // values. The parameter is a copy, so the row's own string is left as it is.
    auto place = [&](QString t) {
        return t.replace(QStringLiteral("SHARED"), shared)
            .replace(QStringLiteral("OWN"), own)
            .replace(QStringLiteral("HOME"), home());
    };
    const QString file = write(programFolder() + QStringLiteral("/buildoc.ini"),
                               place(QString::fromUtf8(text)).toUtf8());
    const QList<QPair<QString, QString>> programs{{QStringLiteral("archiva"), archiva},
                                                  {QStringLiteral("firmbook"), firmbook}};
    for (const auto& [program, written] : programs) {
        const QString expected = place(written);
        const ServerSetting s = serverSetting(program, programFolder());
        // After placement, a non-empty value is an absolute path and an empty one means no folder;
        // both must come with no error.
        if (expected.isEmpty() || expected.startsWith(QLatin1Char('/'))) {
            QVERIFY2(s.error.isEmpty(), qPrintable(program + QStringLiteral(": ") + s.error));
            QCOMPARE(s.folder, expected);
        } else {
            const qsizetype colon = expected.indexOf(QLatin1Char(':'));
            const QString where =
                QStringLiteral("设置文件“%1”第 %2 行：").arg(file, expected.left(colon));
            QVERIFY2(s.error.startsWith(where),
                     qPrintable(program + QStringLiteral(": ") + s.error));
            QVERIFY2(s.error.contains(expected.mid(colon + 1)), qPrintable(s.error));
            // An error leaves no folder and no server.
            QVERIFY(s.folder.isEmpty());
            QVERIFY(!s.useServer());
        }
    }
}

// Runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestServerSettings)
#include "tst_serversettings.moc"
