/*
 * Checks how the directory program finds and opens its store at start-up. It covers how the
 * connection string is built from the program folder and read back intact, and how that folder
 * follows from the executable. It also covers what the user sees when the file is present, broken,
 * absent or shadowed by a look-alike. Each case gets its window from firmbook::startUp and records
 * the message-box history rather than showing it. ShowWatcher, installed on the application in
 * init, notes how many boxes had appeared when the window was first shown, which proves the plain
 * failure message came before the window.
 */
#include "directory.h"
#include "support/installedtree.h"

#include "common/data/connection.h"
#include "common/data/connectionstring.h"
#include "common/data/querydataset.h"
#include "common/ui/messagebox.h"
#include "firmbook/form1.h"
#include "firmbook/startup.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "common/ui/dbgrid.h"
#include "common/ui/dbmemo.h"

using firmbook::TForm1;
using ui::MessageBox;

namespace {

const QString failureText = QStringLiteral("数据库链接失败，请检验后台数据库状态！");

// How many message boxes had been shown when the directory window appeared.
class ShowWatcher : public QObject
{
public:
    // -1 means the window has not been shown yet; only its first show is recorded, since the value
    // is set only while it is still negative.
    int boxesBeforeShow = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // qobject_cast keeps show events of boxes and other widgets from counting.
        if (event->type() == QEvent::Show && qobject_cast<TForm1*>(watched) && boxesBeforeShow < 0)
            boxesBeforeShow = int(MessageBox::history().size());
        // Returning false lets every event carry on to its receiver unchanged.
        return false;
    }
};

} // namespace

class TestStartUp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void connectionString();
    void folderNameReadBack_data();
    void folderNameReadBack();
    void decoyBesideFolder_data();
    void decoyBesideFolder();
    void programFolderComesFromTheExecutable_data();
    void programFolderComesFromTheExecutable();
    void goodDirectory_data();
    void goodDirectory();
    void failedConnection_data();
    void failedConnection();
    void workingFolderPlaysNoPart();
    void installedReadsTheNamedFolder_data();
    void installedReadsTheNamedFolder();

private:
    ShowWatcher m_watcher;
};

void TestStartUp::init()
{
    MessageBox::clearHistory();
    MessageBox::setAutoAnswer(true);
    // Reset before each test, since the watcher is one member shared by all of them.
    m_watcher.boxesBeforeShow = -1;
    // Installed on the application so the window's show event is seen whichever object creates it;
    // cleanup removes it again.
    qApp->installEventFilter(&m_watcher);
}

void TestStartUp::cleanup()
{
    qApp->removeEventFilter(&m_watcher);
    MessageBox::setAutoAnswer(false);
    MessageBox::clearHistory();
}

void TestStartUp::connectionString()
{
    // The folder is inserted as given, blanks and Chinese included, in front of data\com.mdb with
    // its backslash.
    QCOMPARE(
        firmbook::connectionString(QStringLiteral("/opt/公司 信息/")),
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/opt/公司 信息/data\\com.mdb;"
                       "Persist Security Info=True;Jet OLEDB:Database Password=2917061"));
}

void TestStartUp::folderNameReadBack_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("semicolon") << "/opt/a;b/";
    QTest::newRow("double quote") << "/opt/x\"y/";
    QTest::newRow("single quote") << "/opt/it's/";
    // This name also carries its own Password=1, which must not replace the real password when the
    // string is read back.
    QTest::newRow("both quotes, '=', ';' and blanks") << "/opt/\"公司\" 'k=v'; Password=1/";
}

void TestStartUp::folderNameReadBack()
{
    QFETCH(QString, folder);
    const auto cs = data::ConnectionString::parse(firmbook::connectionString(folder));
    // Reading back gives a forward slash: for /opt/a;b/ the data source is /opt/a;b/data/com.mdb,
    // with the ';' kept inside the value instead of ending it.
    QCOMPARE(cs.dataSource(), folder + QStringLiteral("data/com.mdb"));
    QCOMPARE(cs.databasePassword(), firmbooktest::password);
}

void TestStartUp::decoyBesideFolder_data()
{
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<QString>("decoy");
    QTest::newRow("a;b") << "a;b"
                         << "a";
    QTest::newRow("quotes, '=' and blanks") << "\"x\" 'y=z'; w"
                                            << "\"x\" 'y=z'";
}

// The program in a folder whose name holds ';': a directory file named like
// the part before it must not be opened instead.
void TestStartUp::decoyBesideFolder()
{
    QFETCH(QString, subfolder);
    QFETCH(QString, decoy);
    firmbooktest::DirectoryFolder folder(subfolder);
    folder.makeDirectory();
    // The decoy lies one level above folder.path(), at the name a reader cutting the value at ';'
    // would reach: for a;b that is a, next to the real folder.
    const QString decoyPath = QDir::cleanPath(folder.path() + QStringLiteral("../") + decoy);
    // It holds a single row, so opening it would show one record instead of five.
    fixture::makeDatabase(decoyPath,
                          QString::fromUtf8(schema::directory) +
                              QStringLiteral("INSERT INTO cominfo(name) VALUES ('诱饵');"),
                          firmbooktest::password);

    const auto window = firmbook::startUp();

    QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));
    QCOMPARE(QFileInfo(window->ADOConnection1->databasePath()), QFileInfo(folder.database()));
    QCOMPARE(window->statusPanel(0)->text(), QStringLiteral("共找到记录 5条"));
}

void TestStartUp::programFolderComesFromTheExecutable_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "/usr/local/bin/firmbook"
                           << "/usr/local/bin/";
    QTest::newRow("blanks and Chinese") << "/home/用户/公司 信息/firmbook"
                                        << "/home/用户/公司 信息/";
    QTest::newRow("root") << "/firmbook"
                          << "/";
    QTest::newRow("no folder") << "firmbook"
                               << "";
}

void TestStartUp::programFolderComesFromTheExecutable()
{
    QFETCH(QString, executable);
    QFETCH(QString, folder);
    QCOMPARE(data::ProgramFolder::folderOf(executable), folder);
    // path() is the running executable's folder with a trailing '/', so file names can be appended
    // to it directly.
    QCOMPARE(data::ProgramFolder::path(),
             QCoreApplication::applicationDirPath() + QLatin1Char('/'));
}

void TestStartUp::goodDirectory_data()
{
    QTest::addColumn<QString>("subfolder");
    QTest::newRow("plain folder") << QString();
    QTest::newRow("blanks and Chinese") << QStringLiteral("公司 信息/程序 目录");
}

void TestStartUp::goodDirectory()
{
    QFETCH(QString, subfolder);
    firmbooktest::DirectoryFolder folder(subfolder);
    folder.makeDirectory();

    const auto window = firmbook::startUp();

    QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));
    QCOMPARE(ui::applicationTitle(), QStringLiteral("公司信息"));
    QVERIFY(window->isVisible());
    QVERIFY(window->Timer1->isActive());
    // The window's address must equal the parsed form of the string connectionString would build
    // for this folder.
    QVERIFY(window->ADOConnection1->address() ==
            data::StoreAddress::parse(
                QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + folder.path() +
                QStringLiteral("data\\com.mdb;Persist Security Info=True;"
                               "Jet OLEDB:Database Password=2917061")));
    QVERIFY(window->ADOConnection1->connected());
    QCOMPARE(QFileInfo(window->ADOConnection1->databasePath()), QFileInfo(folder.database()));
    QCOMPARE(window->statusPanel(0)->text(), QStringLiteral("共找到记录 5条"));
    QCOMPARE(window->DBGrid1->model()->rowCount(), 5);
}

void TestStartUp::failedConnection_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause");
    // Each row is a way the file can fail, paired with a fragment the cause text must contain.
    QTest::newRow("missing file") << "missing"
                                  << "找不到数据库文件";
    QTest::newRow("another password") << "password"
                                      << "无法打开数据库文件";
    QTest::newRow("not a database") << "garbage"
                                    << "无法打开数据库文件";
    QTest::newRow("a folder in its place") << "folder"
                                           << "文件夹";
}

// The plain message first, then the window all the same, whose first query
// tries again and reports the cause; every search tries again.
void TestStartUp::failedConnection()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    firmbooktest::DirectoryFolder folder;
    // password: a directory made with a different password; garbage: 4096 bytes of 'x' where the
    // file should be; folder: a directory in its place; missing: nothing made at all.
    if (kind == QLatin1String("password"))
        folder.makeDirectory(QString::fromUtf8(firmbooktest::sampleRows),
                             QStringLiteral("2917060"));
    else if (kind == QLatin1String("garbage"))
        fixture::writeFile(folder.database(), QByteArray(4096, 'x'));
    else if (kind == QLatin1String("folder"))
        QDir().mkpath(folder.database());

    const auto window = firmbook::startUp();

    QCOMPARE(MessageBox::history().size(), 2);
    const MessageBox::Record plain = MessageBox::history().at(0);
    QCOMPARE(plain.kind, MessageBox::Kind::Plain);
    QCOMPARE(plain.icon, QMessageBox::NoIcon);
    QCOMPARE(plain.caption, QStringLiteral("公司信息"));
    QCOMPARE(plain.text, failureText);
    QCOMPARE(plain.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // One box before the first show: the plain message came first and the cause only after the
    // window appeared.
    QCOMPARE(m_watcher.boxesBeforeShow, 1);

    const MessageBox::Record error = MessageBox::history().at(1);
    QCOMPARE(error.kind, MessageBox::Kind::Error);
    QCOMPARE(error.icon, QMessageBox::Critical);
    QCOMPARE(error.caption, QStringLiteral("公司信息"));
    QVERIFY2(error.text.contains(cause), qPrintable(error.text));
    QVERIFY(error.text != failureText);

    QVERIFY(window->isVisible());
    QVERIFY(!window->ADOConnection1->connected());
    QCOMPARE(window->DBGrid1->model()->rowCount(), 0);
    QCOMPARE(window->DBMemo1->toPlainText(), QString());
    QCOMPARE(window->statusPanel(0)->text(), QString());

    QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
    // A search while the store is still unusable retries and adds one more error box, leaving the
    // status empty.
    QCOMPARE(MessageBox::history().size(), 3);
    QCOMPARE(MessageBox::history().at(2).kind, MessageBox::Kind::Error);
    QCOMPARE(window->statusPanel(0)->text(), QString());

    // Once the directory is in place, the next search finds it.
    QDir(folder.database()).removeRecursively();
    folder.makeDirectory();
    window->Edit1->setText(QStringLiteral("通达"));
    QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
    // Still three boxes: the retry succeeded without a message and found the two matches.
    QCOMPARE(MessageBox::history().size(), 3);
    QCOMPARE(window->statusPanel(0)->text(), QStringLiteral("共找到记录 2条"));
    QVERIFY(window->ADOConnection1->connected());
}

void TestStartUp::workingFolderPlaysNoPart()
{
    const QString executableFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    // A directory beside the test program would let start-up succeed from there, and the test
    // could not tell which folder was read.
    if (QFileInfo::exists(executableFolder + QStringLiteral("data/com.mdb")))
        QSKIP("a directory lies beside the test program");
    QTemporaryDir elsewhere;
    QDir().mkpath(elsewhere.path() + QStringLiteral("/data"));
    // A valid directory is made in the folder that becomes current, so a successful start would
    // show that the working folder had been used.
    fixture::makeDatabase(elsewhere.path() + QStringLiteral("/data/com.mdb"),
                          QString::fromUtf8(schema::directory), firmbooktest::password);
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));

    const auto window = firmbook::startUp();
    QDir::setCurrent(previous);

    // The program still looked beside the executable, where no file exists, and reported the plain
    // failure.
    QCOMPARE(window->ADOConnection1->databasePath(),
             executableFolder + QStringLiteral("data/com.mdb"));
    QVERIFY(!MessageBox::history().isEmpty());
    QCOMPARE(MessageBox::history().first().text, failureText);
}

// QTEST_MAIN needs only the class declaration, so the slots defined after it still run.
QTEST_MAIN(TestStartUp)
// An installed program reads data/com.mdb in the folder the administrator's
// settings file names; with neither that nor a server the program's plain
// message comes, then the cause naming the places looked in.
void TestStartUp::installedReadsTheNamedFolder_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("folder named") << true;
    QTest::newRow("nothing found") << false;
}

void TestStartUp::installedReadsTheNamedFolder()
{
    QFETCH(bool, named);
    // The tree gives separate program and data folders; only the data folder receives the
    // directory file.
    fixture::InstalledTree tree;
    QDir().mkpath(tree.dataFolder() + QStringLiteral("data"));
    fixture::makeDatabase(tree.dataFolder() + QStringLiteral("data/com.mdb"),
                          QString::fromUtf8(schema::directory) +
                              QString::fromUtf8(firmbooktest::sampleRows),
                          firmbooktest::password);
    // nameDataFolder points the settings at that folder; without it the file exists but nothing
    // names its location.
    if (named)
        tree.nameDataFolder();

    const auto window = firmbook::startUp();

    if (named) {
        QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));
        QCOMPARE(window->statusPanel(0)->text(), QStringLiteral("共找到记录 5条"));
        return;
    }
    QCOMPARE(MessageBox::history().size(), 2);
    QCOMPARE(MessageBox::history().at(0).text, failureText);
    const QString cause = MessageBox::history().at(1).text;
    // The cause lists each place tried: the program folder marked as lacking data/com.mdb, the
    // tree's system settings file and the fixed settings path under /etc/xdg.
    for (const QString& place :
         {tree.programFolder() + QStringLiteral("（没有 data/com.mdb）"), tree.systemSettings(),
          QStringLiteral("/etc/xdg/buildoc/buildoc.ini")})
        QVERIFY2(cause.contains(place), qPrintable(cause));
    QVERIFY(!window->ADOConnection1->connected());
}

#include "tst_startup.moc"
