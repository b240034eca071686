/*
 * Exercises the directory program when buildoc.ini beside it names a database server instead of
 * the local file. Each test writes that settings file into a fresh folder and starts the window
 * through firmbook::startUp. It then types criteria, clicks BitBtn1 and reads the status panel,
 * the grid model and the message-box history. The server is also read and changed directly through
 * pgstore, standing in for another user, so the window can be checked against the stored rows.
 */
#include "directory.h"

#include "common/data/connection.h"
#include "common/data/querydataset.h"
#include "common/ui/messagebox.h"
#include "firmbook/form1.h"
#include "firmbook/startup.h"
#include "support/pgserver.h"
#include "support/pgstore.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/ui/dbgrid.h"

using ui::MessageBox;

namespace {

// The directory on the test server, chosen by buildoc.ini beside the program.
void chooseServer(const firmbooktest::DirectoryFolder& folder, const QString& connection)
{
    QFile ini(folder.path() + QStringLiteral("buildoc.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        qFatal("cannot write buildoc.ini");
    // Only a [firmbook] section with a single server key is written, and the connection text goes
    // in as given, so a test can add options such as a password or point at a host that does not
    // exist.
    ini.write("[firmbook]\nserver=" + connection.toUtf8() + "\n");
}

const QString database = QStringLiteral("firmbook");

} // namespace

class TestServerStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listingAndSearchOnTheServer();
    void editStoredOnTheServer();
    void changesElsewhereShowInTheWindowsSearches();
    void unreachableServerAsAMissingFile();
    void serverStoppedWhileTheWindowIsOpen();
};

void TestServerStore::init()
{
    // The database is rebuilt from the schema and sample rows before every test, so each one
    // starts from the same five rows that the listing checks count on.
    PGTEST_SERVER(server);
    pgstore::make(database, QString::fromUtf8(schema::directory) +
                                QString::fromUtf8(firmbooktest::sampleRows));
    MessageBox::clearHistory();
    // Boxes are answered automatically and only recorded, so a test never blocks on one and can
    // compare the recorded history instead.
    MessageBox::setAutoAnswer(true);
}

void TestServerStore::cleanup()
{
    MessageBox::setAutoAnswer(false);
    MessageBox::clearHistory();
}

void TestServerStore::listingAndSearchOnTheServer()
{
    firmbooktest::DirectoryFolder folder;
    chooseServer(folder, pgstore::connectionString(database));

    const auto window = firmbook::startUp();

    // value(0) gives an empty record when the history is empty, so the failure text shows the
    // first box only when one was actually raised.
    QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));
    QVERIFY(window->ADOConnection1->isServer());
    QCOMPARE(window->statusPanel(0)->text(), QStringLiteral("共找到记录 5条"));
    QCOMPARE(window->DBGrid1->model()->rowCount(), 5);
    QCOMPARE(window->DBGrid1->model()->index(0, 0).data().toString(),
             QStringLiteral("福州恒基建材有限公司"));

    // The same answers as the file gives: ASCII letters fold, '%' typed is
    // a wildcard, '_' matches one character.
    struct Search
    {
        QLineEdit* edit;
        QString text;
        int found;
    };
    // Each entry is the box to type into, its text, and the count the status panel must show after
    // the click.
    const QList<Search> searches{{window->Edit1, QStringLiteral("通达"), 2},
                                 {window->Edit7, QStringLiteral("TONGDA.EXAMPLE"), 2},
                                 {window->Edit1, QStringLiteral("100%钢"), 1},
                                 {window->Edit2, QStringLiteral("于_"), 2}};
    for (const Search& s : searches) {
        // Every box is cleared first, so criteria left from the previous entry never narrow the
        // next search.
        for (QLineEdit* e : window->findChildren<QLineEdit*>())
            e->clear();
        s.edit->setText(s.text);
        QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
        QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));
        QCOMPARE(window->statusPanel(0)->text(), QStringLiteral("共找到记录 %1条").arg(s.found));
    }
}

void TestServerStore::editStoredOnTheServer()
{
    firmbooktest::DirectoryFolder folder;
    chooseServer(folder, pgstore::connectionString(database));
    const auto window = firmbook::startUp();
    QVERIFY(MessageBox::history().isEmpty());

    // The check below reads id 1, so the window's first row is taken to be that row.
    window->ADOQuery1->first();
    window->ADOQuery1->edit();
    window->ADOQuery1->setFieldText(QStringLiteral("lxr"), QStringLiteral("于海"));
    window->ADOQuery1->post();
    // post() writes to the server at once: the value is read straight back from the table, not
    // from the window.
    QCOMPARE(pgstore::scalar(database, QStringLiteral("select lxr from cominfo where id = 1")),
             QStringLiteral("于海"));

    // Changed by another user meanwhile: the conflict error, nothing
    // overwritten.
    pgstore::execute(database, QStringLiteral("update cominfo set lxr = '别人' where id = 1"));
    window->ADOQuery1->edit();
    window->ADOQuery1->setFieldText(QStringLiteral("lxr"), QStringLiteral("我"));
    // With the edit still pending, close() is refused after the single conflict box, and the row
    // keeps the other user's value.
    QVERIFY(!window->close());
    QCOMPARE(MessageBox::history().size(), 1);
    QVERIFY2(MessageBox::history().at(0).text.contains(QStringLiteral("已被其他用户修改或删除")),
             qPrintable(MessageBox::history().at(0).text));
    QCOMPARE(pgstore::scalar(database, QStringLiteral("select lxr from cominfo where id = 1")),
             QStringLiteral("别人"));
    window->ADOQuery1->cancel();
}

// Another user's changes are taken into the rows the window holds: the
// window's searches keep coming from memory and give the server's answer.
void TestServerStore::changesElsewhereShowInTheWindowsSearches()
{
    firmbooktest::DirectoryFolder folder;
    chooseServer(folder, pgstore::connectionString(database));
    const auto window = firmbook::startUp();
    QVERIFY(MessageBox::history().isEmpty());

    // Before this, the search below finds 2 rows; deleting id 2 removes one match while the rename
    // and the insert each add one, so 2 − 1 + 1 + 1 gives the 3 asserted.
    pgstore::execute(database, QStringLiteral("insert into cominfo(name) values ('兰州通达建材'); "
                                              "delete from cominfo where id = 2; "
                                              "update cominfo set name = '通达电气' where id = 4"));
    window->Edit1->setText(QStringLiteral("通达"));
    QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
    QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));
    QVERIFY(window->ADOQuery1->answeredFromMemory());
    QCOMPARE(window->statusPanel(0)->text(), QStringLiteral("共找到记录 3条"));
    QStringList names;
    for (int r = 0; r < window->DBGrid1->model()->rowCount(); ++r)
        names << window->DBGrid1->model()->index(r, 0).data().toString();
    // The expected order puts the surviving row first, the renamed id 4 next and the inserted row
    // last.
    QCOMPARE(names, (QStringList{"广州通达建筑设计院", "通达电气", "兰州通达建材"}));
}

// The program's own plain message, then the window, whose queries name the
// server; never the file beside the program instead.
void TestServerStore::unreachableServerAsAMissingFile()
{
    firmbooktest::DirectoryFolder folder;
    // A valid directory file is made beside the program, so an empty grid shows the program did
    // not fall back to it.
    folder.makeDirectory();
    // The host is a path that does not exist, so the connection cannot be made.
    chooseServer(folder, QStringLiteral("host=/nonexistent dbname=buildoc"));

    const auto window = firmbook::startUp();

    QCOMPARE(MessageBox::history().size(), 2);
    QCOMPARE(MessageBox::history().at(0).text,
             QStringLiteral("数据库链接失败，请检验后台数据库状态！"));
    const QString error = MessageBox::history().at(1).text;
    // The cause joins host and database name: host /nonexistent and dbname buildoc read as
    // /nonexistent/buildoc.
    QVERIFY2(error.contains(QStringLiteral("无法连接数据库服务器“/nonexistent/buildoc”")),
             qPrintable(error));
    QVERIFY(window->isVisible());
    QCOMPARE(window->DBGrid1->model()->rowCount(), 0);

    // A password in the settings is refused, and the file is not used either.
    QFile::remove(folder.path() + QStringLiteral("buildoc.ini"));
    // The old file is removed first so the new one holds only this connection with its password.
    chooseServer(folder, pgstore::connectionString(database) + QStringLiteral(" password=x"));
    MessageBox::clearHistory();
    const auto again = firmbook::startUp();
    QCOMPARE(MessageBox::history().size(), 2);
    QVERIFY2(MessageBox::history().at(1).text.contains(QStringLiteral("密码不能写在设置文件中")),
             qPrintable(MessageBox::history().at(1).text));
    QCOMPARE(again->DBGrid1->model()->rowCount(), 0);

    // So is a settings file the reader cannot understand: Archiva's section
    // must not pass for the directory's, whatever follows its line.
    QFile ini(folder.path() + QStringLiteral("buildoc.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[archiva]\nserver=" + pgstore::connectionString(database).toUtf8() +
              "\n[firmbook] directory\n");
    ini.close();
    MessageBox::clearHistory();
    const auto third = firmbook::startUp();
    QCOMPARE(MessageBox::history().size(), 2);
    QVERIFY2(MessageBox::history().at(1).text.contains(
                 QStringLiteral("buildoc.ini”第 3 行：节标题“[firmbook]”后面有多余的文字")),
             qPrintable(MessageBox::history().at(1).text));
    QCOMPARE(third->DBGrid1->model()->rowCount(), 0);
}

// The search that needs the server says it is gone; the window stays, and
// the next search once it is back connects again.
void TestServerStore::serverStoppedWhileTheWindowIsOpen()
{
    QString why;
    pgtest::Server* server = pgtest::Server::instance(&why);
    firmbooktest::DirectoryFolder folder;
    chooseServer(folder, pgstore::connectionString(database));
    const auto window = firmbook::startUp();
    QVERIFY(MessageBox::history().isEmpty());

    server->stop();
    window->Edit1->setText(QStringLiteral("通达"));
    QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
    // The held rows cannot say what changed: the search goes to the server,
    // on the window's search worker.
    QTRY_VERIFY_WITH_TIMEOUT(!window->ADOQuery1->searching(), 30000);
    // The server is back before any check, so a failed comparison returning early still leaves it
    // running for later tests.
    server->start();
    QCOMPARE(MessageBox::history().size(), 1);
    const QString error = MessageBox::history().at(0).text;
    QVERIFY2(error.contains(QStringLiteral("数据库服务器“")), qPrintable(error));
    QVERIFY(window->isVisible());

    // Same criteria, now with the server up: no further box is added and the two matches are
    // counted.
    QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->ADOQuery1->searching(), 30000);
    QCOMPARE(MessageBox::history().size(), 1);
    QCOMPARE(window->statusPanel(0)->text(), QStringLiteral("共找到记录 2条"));
}

QTEST_MAIN(TestServerStore)
#include "tst_serverstore.moc"
