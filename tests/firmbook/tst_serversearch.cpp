#include "directory.h"

#include "common/data/connection.h"
#include "common/data/dataerror.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/querydataset.h"
#include "common/ui/dbgrid.h"
#include "common/ui/messagebox.h"
#include "firmbook/form1.h"
#include "firmbook/search.h"
#include "firmbook/startup.h"
#include "support/pgserver.h"
#include "support/pgstore.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using firmbook::TForm1;
using ui::MessageBox;

namespace {

const QString database = QStringLiteral("firmbook");

// 25,000 companies besides the sample's five: names 公司1 … 公司25000, nine
// in ten sell 水泥建材, one in ten 钢材.
const char* const manyRows = R"sql(
INSERT INTO cominfo(name, lxr, tel, jj)
SELECT '公司' || i, '联系人' || (i % 7), '0591-' || i,
       CASE WHEN i % 10 = 0 THEN '钢材' ELSE '水泥建材' END
FROM generate_series(1, 25000) AS i;
)sql";

// A window on the test server that never listed: its searches go to the
// server, as an office's that just started.
std::unique_ptr<TForm1> serverWindow(const firmbooktest::DirectoryFolder& folder)
{
    QFile ini(folder.path() + QStringLiteral("buildoc.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        qFatal("cannot write buildoc.ini");
    ini.write("[firmbook]\nserver=" + pgstore::connectionString(database).toUtf8() + "\n");
    ini.close();
    auto window = std::make_unique<TForm1>();
    if (!firmbook::connectToDirectory(*window))
        qFatal("cannot connect to the test server");
    return window;
}

void type(TForm1& window, QLineEdit* edit, const QString& text)
{
    for (QLineEdit* e : window.findChildren<QLineEdit*>())
        e->clear();
    edit->setText(text);
}

QList<qint64> keysOf(data::QueryDataset& query)
{
    QList<qint64> keys;
    const int id = query.fieldIndex(QStringLiteral("id"));
    for (int r = 0; r < query.rowCount(); ++r)
        keys << query.text(r, id).toLongLong();
    return keys;
}

// What the same search gives read whole, on a connection of its own.
QList<qint64> synchronousKeys(const data::LikeSearch& search)
{
    data::Connection connection;
    connection.setConnectionString(pgstore::connectionString(database));
    data::QueryDataset query(QStringLiteral("ADOQuery9"), &connection);
    query.setSearch(search);
    query.open();
    return keysOf(query);
}

// Empty when the window shows what its search gives read whole: the same
// rows in the same order, and their count in panel 0.
QString differenceFromWhole(TForm1& window)
{
    const QList<qint64> expected =
        synchronousKeys(firmbook::searchStatement(window.searchFields()));
    const QList<qint64> shown = keysOf(*window.ADOQuery1);
    if (shown != expected)
        return QStringLiteral("%1 rows shown, %2 read whole (or in another order)")
            .arg(shown.size())
            .arg(expected.size());
    const QString panel = window.statusPanel(0)->text();
    if (panel != firmbook::countText(int(expected.size())))
        return QStringLiteral("panel 0 says \"%1\"").arg(panel);
    return QString();
}

QString lockWaiters()
{
    return pgstore::scalar(database, QStringLiteral("select count(*) from pg_stat_activity "
                                                    "where wait_event_type = 'Lock' "
                                                    "and datname = current_database()"));
}

// Another user holds the table: every statement on it waits until release.
struct TableLock
{
    TableLock() : holder(pgstore::connectionString(database))
    {
        holder.begin();
        holder.exec(QStringLiteral("LOCK TABLE cominfo IN ACCESS EXCLUSIVE MODE"));
    }
    void release() { holder.rollback(); }
    data::PgConnection holder;
};

} // namespace

class TestServerSearch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void firstRowsThenTheWholeAnswer_data();
    void firstRowsThenTheWholeAnswer();
    void runningCountFitsItsPanel();
    void blockedSearchLeavesTheWindowFreeAndANewerOneWins();
    void closingWhileASearchRuns();
    void failureDuringTheSearch_data();
    void failureDuringTheSearch();
    void strayCancelIsRunAgain();
    void changesWaitForTheLastRows();
    void filteredRowsInPieces();
};

void TestServerSearch::init()
{
    PGTEST_SERVER(server);
    pgstore::make(database, QString::fromUtf8(schema::directory) +
                                QString::fromUtf8(firmbooktest::sampleRows) +
                                QString::fromUtf8(manyRows));
    MessageBox::clearHistory();
    MessageBox::setAutoAnswer(true);
}

void TestServerSearch::cleanup()
{
    MessageBox::setAutoAnswer(false);
    MessageBox::clearHistory();
}

void TestServerSearch::firstRowsThenTheWholeAnswer_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("inPieces");
    QTest::newRow("most of the table") << "Edit5"
                                       << "水泥" << true;
    QTest::newRow("every company") << "Edit1"
                                   << "公司" << true;
    QTest::newRow("a tenth") << "Edit5"
                             << "钢材" << true;
    QTest::newRow("a few") << "Edit1"
                           << "公司2345" << false;
    QTest::newRow("none") << "Edit1"
                          << "无此公司" << false;
    QTest::newRow("wildcards typed") << "Edit3"
                                     << "0591-1_0%" << true;
}

// The grid shows the first rows before the rest are in; at the end it holds
// exactly the rows, in the order, of the search read whole.
void TestServerSearch::firstRowsThenTheWholeAnswer()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, inPieces);
    firmbooktest::DirectoryFolder folder;
    const auto window = serverWindow(folder);
    auto* edit = window->findChild<QLineEdit*>(field);
    QVERIFY(edit);
    type(*window, edit, text);
    const data::LikeSearch search = firmbook::searchStatement(window->searchFields());
    const QList<qint64> expected = synchronousKeys(search);

    QList<int> shown;
    QStringList panels;
    connect(window->ADOQuery1, &data::QueryDataset::searchProgress, window.get(), [&](int rows) {
        shown << window->DBGrid1->model()->rowCount();
        panels << window->statusPanel(0)->text();
        QCOMPARE(rows, shown.last());
    });
    QSignalSpy finished(window->ADOQuery1, &data::QueryDataset::searchFinished);
    window->BitBtn1Click();
    QVERIFY(window->ADOQuery1->searching());
    QCOMPARE(window->statusPanel(0)->text(), QStringLiteral("正在查询…"));
    QVERIFY(finished.wait(60000));

    QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));
    QVERIFY(!window->ADOQuery1->answeredFromMemory());
    QCOMPARE(keysOf(*window->ADOQuery1), expected);
    QCOMPARE(window->DBGrid1->model()->rowCount(), expected.size());
    QCOMPARE(window->statusPanel(0)->text(), firmbook::countText(int(expected.size())));
    if (inPieces) {
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first(), 100);
        QCOMPARE(panels.first(), firmbook::runningText(100));
    } else {
        QVERIFY(shown.isEmpty());
    }
}

// The running count fits its panel, up to a million companies.
void TestServerSearch::runningCountFitsItsPanel()
{
    firmbooktest::DirectoryFolder folder;
    const auto window = serverWindow(folder);
    QLabel* panel = window->statusPanel(0);
    for (const QString& text :
         {firmbook::runningText(0), firmbook::runningText(1000000), firmbook::countText(1000000)})
        QVERIFY2(panel->fontMetrics().horizontalAdvance(text) <= panel->contentsRect().width(),
                 qPrintable(text));
}

// A search that waits on the server leaves the window free: it says the
// search runs, the fields take text, and a newer search cancels the older
// on the server. The older's rows are never shown.
void TestServerSearch::blockedSearchLeavesTheWindowFreeAndANewerOneWins()
{
    firmbooktest::DirectoryFolder folder;
    const auto window = serverWindow(folder);
    TableLock lock;

    type(*window, window->Edit1, QStringLiteral("公司1"));
    window->BitBtn1Click();
    QVERIFY(window->ADOQuery1->searching());
    QCOMPARE(window->statusPanel(0)->text(), QStringLiteral("正在查询…"));
    QCOMPARE(window->DBGrid1->model()->rowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(lockWaiters(), QStringLiteral("1"), 30000);
    const QString firstStart =
        pgstore::scalar(database, QStringLiteral("select query_start from pg_stat_activity "
                                                 "where wait_event_type = 'Lock'"));

    // Typing goes on while the server waits.
    QVERIFY(window->Edit7->isEnabled() && !window->Edit7->isReadOnly());
    QTest::keyClicks(window->Edit7, QStringLiteral("tongda"));
    QCOMPARE(window->Edit7->text(), QStringLiteral("tongda"));
    type(*window, window->Edit5, QStringLiteral("钢材"));

    // Every set of rows the grid is given is the newer search's.
    QStringList shownWrong;
    auto check = [&] {
        data::QueryDataset& q = *window->ADOQuery1;
        const int jj = q.fieldIndex(QStringLiteral("jj"));
        for (int r = 0; r < q.rowCount(); ++r) {
            if (!q.text(r, jj).contains(QStringLiteral("钢材")))
                shownWrong << q.text(r, q.fieldIndex(QStringLiteral("name")));
        }
    };
    connect(window->ADOQuery1, &data::Dataset::reset, window.get(), check);
    connect(window->ADOQuery1, &data::Dataset::rowsAppended, window.get(), check);
    window->BitBtn1Click();
    QCOMPARE(window->statusPanel(0)->text(), QStringLiteral("正在查询…"));
    // The older statement was cancelled: the one waiting now began later.
    QTRY_VERIFY_WITH_TIMEOUT(
        pgstore::scalar(database, QStringLiteral("select count(*) from pg_stat_activity "
                                                 "where wait_event_type = 'Lock' "
                                                 "and query_start > '%1'")
                                      .arg(firstStart)) == QStringLiteral("1"),
        30000);

    QSignalSpy finished(window->ADOQuery1, &data::QueryDataset::searchFinished);
    lock.release();
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.size(), 1);
    QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));
    QVERIFY2(shownWrong.isEmpty(), qPrintable(shownWrong.mid(0, 5).join(QLatin1Char(' '))));
    const QString difference = differenceFromWhole(*window);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Closing the window while its search waits on the server neither hangs
// nor leaves the statement waiting there.
void TestServerSearch::closingWhileASearchRuns()
{
    firmbooktest::DirectoryFolder folder;
    auto window = serverWindow(folder);
    TableLock lock;
    type(*window, window->Edit1, QStringLiteral("公司"));
    window->BitBtn1Click();
    QTRY_COMPARE_WITH_TIMEOUT(lockWaiters(), QStringLiteral("1"), 30000);

    QVERIFY(window->close());
    window.reset();
    QTRY_COMPARE_WITH_TIMEOUT(lockWaiters(), QStringLiteral("0"), 30000);
    QVERIFY(MessageBox::history().isEmpty());
    lock.release();
}

void TestServerSearch::failureDuringTheSearch_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("said");
    // The server ends the search's connection while it waits.
    QTest::newRow("connection ended")
        << "select pg_terminate_backend(pid) from pg_stat_activity "
           "where wait_event_type = 'Lock' and datname = current_database()"
        << "连接已断开";
    // The statement itself fails: a column gone.
    QTest::newRow("statement error") << "alter table cominfo rename column jj to jj_old; "
                                     << "jj";
}

// The failure is said as a search failure always is, naming the server;
// the window is left with no rows and the count it had, and the next search
// connects again.
void TestServerSearch::failureDuringTheSearch()
{
    QFETCH(QString, failure);
    QFETCH(QString, said);
    firmbooktest::DirectoryFolder folder;
    const auto window = serverWindow(folder);
    type(*window, window->Edit1, QStringLiteral("公司2345"));
    window->BitBtn1Click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->ADOQuery1->searching(), 30000);
    const QString countBefore = window->statusPanel(0)->text();
    QCOMPARE(countBefore, firmbook::countText(11));
    const bool whileWaiting = failure.startsWith(QStringLiteral("select"));
    std::unique_ptr<TableLock> lock;
    if (whileWaiting)
        lock = std::make_unique<TableLock>();
    else
        pgstore::execute(database, failure);

    type(*window, window->Edit5, QStringLiteral("钢材"));
    window->BitBtn1Click();
    QVERIFY(window->ADOQuery1->searching());
    if (whileWaiting) {
        QTRY_COMPARE_WITH_TIMEOUT(lockWaiters(), QStringLiteral("1"), 30000);
        pgstore::execute(database, failure);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window->ADOQuery1->searching(), 30000);
    QCOMPARE(MessageBox::history().size(), 1);
    const QString error = MessageBox::history().at(0).text;
    QVERIFY2(error.contains(QStringLiteral("数据库服务器“")) && error.contains(said),
             qPrintable(error));
    QVERIFY(!window->ADOQuery1->active());
    QCOMPARE(window->DBGrid1->model()->rowCount(), 0);
    QCOMPARE(window->statusPanel(0)->text(), countBefore);

    if (lock)
        lock->release();
    else
        pgstore::execute(database,
                         QStringLiteral("alter table cominfo rename column jj_old to jj"));
    MessageBox::clearHistory();
    window->BitBtn1Click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->ADOQuery1->searching(), 30000);
    QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));
    const QString difference = differenceFromWhole(*window);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// A cancel the window did not ask for (one sent for the search before that
// reached the server late) stops the statement once: it runs again.
void TestServerSearch::strayCancelIsRunAgain()
{
    firmbooktest::DirectoryFolder folder;
    const auto window = serverWindow(folder);
    TableLock lock;
    type(*window, window->Edit5, QStringLiteral("钢材"));
    window->BitBtn1Click();
    QTRY_COMPARE_WITH_TIMEOUT(lockWaiters(), QStringLiteral("1"), 30000);
    const QString firstStart =
        pgstore::scalar(database, QStringLiteral("select query_start from pg_stat_activity "
                                                 "where wait_event_type = 'Lock'"));
    pgstore::execute(database, QStringLiteral("select pg_cancel_backend(pid) from pg_stat_activity "
                                              "where wait_event_type = 'Lock'"));
    QTRY_VERIFY_WITH_TIMEOUT(
        pgstore::scalar(database, QStringLiteral("select count(*) from pg_stat_activity "
                                                 "where wait_event_type = 'Lock' "
                                                 "and query_start > '%1'")
                                      .arg(firstStart)) == QStringLiteral("1"),
        30000);
    QSignalSpy finished(window->ADOQuery1, &data::QueryDataset::searchFinished);
    lock.release();
    QVERIFY(finished.wait(60000));
    QVERIFY2(MessageBox::history().isEmpty(), qPrintable(MessageBox::history().value(0).text));
    const QString difference = differenceFromWhole(*window);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// While rows still arrive they may be read and moved through, not changed:
// the change is refused with a message; once all are in it is stored.
void TestServerSearch::changesWaitForTheLastRows()
{
    firmbooktest::DirectoryFolder folder;
    const auto window = serverWindow(folder);
    data::QueryDataset& query = *window->ADOQuery1;
    type(*window, window->Edit1, QStringLiteral("公司"));
    QString refused;
    int movedTo = -1;
    connect(&query, &data::QueryDataset::searchProgress, window.get(), [&] {
        if (!refused.isEmpty())
            return;
        query.next();
        movedTo = query.currentRow();
        try {
            query.edit();
        } catch (const data::DataError& e) {
            refused = e.message();
        }
    });
    QSignalSpy finished(&query, &data::QueryDataset::searchFinished);
    window->BitBtn1Click();
    QVERIFY(finished.wait(60000));
    QCOMPARE(movedTo, 1);
    QVERIFY2(refused.contains(QStringLiteral("还在查询")), qPrintable(refused));
    QCOMPARE(query.state(), data::Dataset::State::Browse);
    // The current row stayed where the user moved it.
    QCOMPARE(query.currentRow(), 1);

    query.edit();
    query.setFieldText(QStringLiteral("lxr"), QStringLiteral("于海"));
    query.post();
    const QString key = query.fieldText(QStringLiteral("id"));
    QCOMPARE(
        pgstore::scalar(database, QStringLiteral("select lxr from cominfo where id = %1").arg(key)),
        QStringLiteral("于海"));
}

// A filter on the query holds for rows that arrive later too.
void TestServerSearch::filteredRowsInPieces()
{
    const data::LikeSearch search(QStringLiteral("cominfo"),
                                  {{QStringLiteral("name"), QStringLiteral("%公司%")}});
    auto keysFiltered = [&](bool background) {
        data::Connection connection;
        connection.setConnectionString(pgstore::connectionString(database));
        data::QueryDataset query(QStringLiteral("ADOQuery1"), &connection);
        query.setFilter(QStringLiteral("lxr"), QStringLiteral("联系人3"));
        query.setFiltered(true);
        query.setSearch(search);
        if (background) {
            QSignalSpy finished(&query, &data::QueryDataset::searchFinished);
            QSignalSpy progress(&query, &data::QueryDataset::searchProgress);
            if (!query.openInBackground() || !finished.wait(60000) || progress.isEmpty())
                return QList<qint64>{-1};
        } else {
            query.open();
        }
        return keysOf(query);
    };
    const QList<qint64> whole = keysFiltered(false);
    QCOMPARE(whole.size(), 25000 / 7 + 1);
    QCOMPARE(keysFiltered(true), whole);
}

QTEST_MAIN(TestServerSearch)
#include "tst_serversearch.moc"
