// Held rows that follow the server's change log: each kind of change put in
// place, the fall-backs, commits out of order, and several writers against
// two holders compared with the server's own like.
#include "common/data/connection.h"
#include "common/data/heldrows.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/pg/pglike.h"
#include "common/data/querydataset.h"
#include "common/data/rowstore.h"
#include "support/errorof.h"
#include "support/liketable.h"
#include "support/pgserver.h"
#include "support/pgstore.h"
#include "tools/schema.h"

#include <QRandomGenerator>
#include <QTest>

#include <memory>

using data::Connection;
using data::PgConnection;
using data::QueryDataset;
using testsupport::errorOf;

namespace {

// The database name passed to pgstore; init() recreates it for every case.
const QString file = QStringLiteral("com.mdb");

// Three rows with ids 10, 20 and 30. setval moves the id sequence to 30, so an insert without an
// id gets 31 and sorts after them.
const char* const rows = R"sql(
INSERT INTO cominfo(id, name, lxr, tel) VALUES
    (10, '恒基建材', '于海兰', '0591-1'), (20, '通达建筑', '苏春', '029-2'),
    (30, '博远电气', '周楠', '0551-3');
SELECT setval(pg_get_serial_sequence('cominfo', 'id'), 30);
)sql";

// A search with no conditions, which lists every row.
const data::LikeSearch whole{QStringLiteral("cominfo"), {}};

data::LikeSearch nameLike(const QString& pattern)
{
    // One like condition on the name column.
    return {QStringLiteral("cominfo"), {{QStringLiteral("name"), pattern}}};
}

// Every cell of every row, in order, as text ("<null>" for null).
QStringList cells(QueryDataset& query)
{
    // Fields are joined with '|', so a comparison with serverCells checks every row, its order and
    // its nulls at once.
    QStringList out;
    for (int r = 0; r < query.rowCount(); ++r) {
        QStringList row;
        for (int f = 0; f < query.fieldCount(); ++f)
            row << (query.isNull(r, f) ? QStringLiteral("<null>") : query.text(r, f));
        out << row.join(QLatin1Char('|'));
    }
    return out;
}

QStringList serverCells(PgConnection& server, const QString& where = QString(),
                        const QVariantList& values = {})
{
    // where is pasted into the statement and values are bound to $n. Rows are in id order, so held
    // rows must keep the server's order for the lists to match.
    const data::PgResult r =
        server.exec(QStringLiteral("select * from cominfo %1 order by id").arg(where), values);
    QStringList out;
    for (int i = 0; i < r.rows(); ++i) {
        QStringList row;
        for (int c = 0; c < r.columns(); ++c)
            row << (r.isNull(i, c) ? QStringLiteral("<null>") : r.text(i, c));
        out << row.join(QLatin1Char('|'));
    }
    return out;
}

// One window's data: a connection and the query that lists and searches.
struct Holder
{
    // Members are built in declaration order, so connection exists before the query is given its
    // address. Listing at once means the holder keeps rows from the start.
    Holder() : query(QStringLiteral("ADOQuery1"), &connection)
    {
        connection.setConnectionString(pgstore::connectionString(file));
        list();
    }
    // Reopening with a search lets answeredFromMemory report whether the held rows or the server
    // answered.
    void list()
    {
        query.setSearch(whole);
        query.open();
    }
    void search(const data::LikeSearch& s)
    {
        query.setSearch(s);
        query.open();
    }

    Connection connection;
    QueryDataset query;
};

} // namespace

class TestChangeLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rowChangesPutInPlace_data();
    void rowChangesPutInPlace();
    void currentRowAndPendingEdit();
    void commitsOutOfOrder();
    void fallsBackWhenUnsure_data();
    void fallsBackWhenUnsure();
    void prunedAfterApplyingIsFollowedOn();
    void lostConnectionFallsBack();
    void writersAgainstTwoHolders();

private:
    // A separate session used only to read what the server has; it is released in cleanup.
    std::unique_ptr<PgConnection> m_server;
};

void TestChangeLog::init()
{
    PGTEST_SERVER(server);
    pgstore::make(file, QString::fromUtf8(schema::directory) + QString::fromUtf8(rows));
    m_server = std::make_unique<PgConnection>(pgstore::connectionString(file));
}

void TestChangeLog::cleanup()
{
    m_server.reset();
    // The "switched off" row sets this variable, so it is unset to let later cases use the log.
    qunsetenv("BUILDOC_CHANGE_LOG");
}

void TestChangeLog::rowChangesPutInPlace_data()
{
    QTest::addColumn<QString>("change");
    // Each row is one kind of change. "inserted last" takes id 31 from the sequence and puts CRLF
    // in jj, "key changed" moves row 10 after 20, and the last row mixes all kinds in one
    // transaction.
    QTest::newRow("updated") << "update cominfo set name = '通达建工', tel = NULL where id = 20";
    QTest::newRow("emptied") << "update cominfo set name = '', lxr = '' where id = 10";
    QTest::newRow("inserted between") << "insert into cominfo(id, name) values (15, '建华')";
    QTest::newRow("inserted first") << "insert into cominfo(id, name) values (1, '首建')";
    QTest::newRow("inserted last") << "insert into cominfo(name, jj) values ('新建', E'a\\r\\nb')";
    QTest::newRow("deleted") << "delete from cominfo where id = 20";
    QTest::newRow("all deleted") << "delete from cominfo";
    QTest::newRow("key changed") << "update cominfo set id = 25 where id = 10";
    QTest::newRow("inserted and deleted")
        << "insert into cominfo(id, name) values (5, '建五'); delete from cominfo where id = 5";
    QTest::newRow("mixed in one transaction")
        << "begin; insert into cominfo(id, name) values (12, '建十二'), (35, '建三五'); "
           "delete from cominfo where id in (10, 30); update cominfo set lxr = '甲' where id = 20; "
           "commit";
}

// Each kind of change: the held rows answer, and what they give is what the
// server has, in its order, cell for cell.
void TestChangeLog::rowChangesPutInPlace()
{
    QFETCH(QString, change);
    Holder h;
    // The holder starts with the three sample rows.
    QCOMPARE(h.query.recordCount(), 3);

    pgstore::execute(file, change);
    // Listing again after the change must come from the held rows and still match the server
    // exactly.
    h.list();
    QVERIFY(h.query.answeredFromMemory());
    QCOMPARE(cells(h.query), serverCells(*m_server));

    // A filtered search after the change must also be answered from memory.
    h.search(nameLike(QStringLiteral("%建%")));
    QVERIFY(h.query.answeredFromMemory());
    QCOMPARE(cells(h.query), serverCells(*m_server, QStringLiteral("where name like '%建%'")));
}

// The window behaves as after listing again: the current row is kept by key
// on a refresh, and a pending edit of a row changed elsewhere meets the
// conflict error with the typed text kept.
void TestChangeLog::currentRowAndPendingEdit()
{
    Holder h;
    // Row 30 is made current, then row 10 is deleted and row 30 changed elsewhere. After refresh,
    // row 30 is still current even though its position moved from third to second.
    QVERIFY(h.query.locate(QStringLiteral("id"), QStringLiteral("30")));
    pgstore::execute(file, QStringLiteral("delete from cominfo where id = 10; "
                                          "update cominfo set lxr = '周' where id = 30"));
    h.query.refresh();
    QVERIFY(h.query.answeredFromMemory());
    QCOMPARE(h.query.recordCount(), 2);
    QCOMPARE(h.query.fieldText(QStringLiteral("id")), QStringLiteral("30"));
    QCOMPARE(h.query.fieldText(QStringLiteral("lxr")), QStringLiteral("周"));

    // An edit is pending while another session changes the same row. The next search fails with
    // the conflict error, yet the dataset stays in Edit and keeps the typed text.
    h.query.edit();
    h.query.setFieldText(QStringLiteral("lxr"), QStringLiteral("我"));
    pgstore::execute(file, QStringLiteral("update cominfo set lxr = '别人' where id = 30"));
    const QString error = errorOf([&] { h.search(nameLike(QStringLiteral("%"))); });
    QVERIFY2(error.contains(QStringLiteral("已被其他用户修改或删除")), qPrintable(error));
    QCOMPARE(h.query.state(), data::Dataset::State::Edit);
    QCOMPARE(h.query.fieldText(QStringLiteral("lxr")), QStringLiteral("我"));

    // Given up, the other user's text shows; our own stored edit is
    // followed too.
    h.query.cancel();
    h.query.refresh();
    QVERIFY(h.query.answeredFromMemory());
    QCOMPARE(h.query.fieldText(QStringLiteral("lxr")), QStringLiteral("别人"));
    h.query.edit();
    h.query.setFieldText(QStringLiteral("name"), QStringLiteral("博远建材"));
    // Posting our own change reaches the log too, so the next search can still be answered from
    // memory and must include the renamed row.
    h.query.post();
    h.search(nameLike(QStringLiteral("%建材%")));
    QVERIFY(h.query.answeredFromMemory());
    QCOMPARE(cells(h.query), serverCells(*m_server, QStringLiteral("where name like '%建材%'")));
}

// Sequence numbers are taken before commit: the lower one of a writer that
// commits last must not be skipped by a holder that read the higher one.
void TestChangeLog::commitsOutOfOrder()
{
    Holder h;
    PgConnection first(pgstore::connectionString(file));
    PgConnection second(pgstore::connectionString(file));
    // Each transaction's change is logged when it is written, so first gets the lower sequence
    // number. second commits first, so the holder sees the higher number before the lower one
    // becomes visible.
    first.begin();
    first.exec(QStringLiteral("update cominfo set name = '建一' where id = 10"));
    second.begin();
    second.exec(QStringLiteral("update cominfo set name = '建二' where id = 20"));
    // Reads the log while both transactions are still open.
    QVERIFY(m_server->exec(QStringLiteral("select max(seq) from buildoc_change_log")).rows());
    second.commit();

    h.list();
    QVERIFY(h.query.answeredFromMemory());
    QCOMPARE(cells(h.query), serverCells(*m_server));

    first.commit();
    // '建_' matches two-character names starting with 建: exactly '建一' and '建二'.
    h.search(nameLike(QStringLiteral("建_")));
    QVERIFY(h.query.answeredFromMemory());
    QCOMPARE(h.query.recordCount(), 2);
    h.list();
    QCOMPARE(cells(h.query), serverCells(*m_server));
}

void TestChangeLog::fallsBackWhenUnsure_data()
{
    // `before` the holder lists, `after` it: what leaves it unsure.
    // `atAnyChange`: while it lasts, held rows go at any change, as without
    // a log.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("switchedOff");
    QTest::addColumn<bool>("atAnyChange");
    const QString change = QStringLiteral("update cominfo set name = '建' where id = 30");
    // Each of these "after" changes leaves the log unable to say what changed since listing. The
    // causes are pruned entries, more changes than the holder applies (101 inserts), a transaction
    // with buildoc.log_rows off, or a trigger gone during the change.
    QTest::newRow("position pruned")
        << QString() << change + QStringLiteral("; select buildoc_prune_change_log('0', 0)")
        << false << false;
    QTest::newRow("position pruned by size")
        << QString()
        << change + QStringLiteral("; update cominfo set lxr = '乙' where id = 20; "
                                   "select buildoc_prune_change_log('24 hours', 1)")
        << false << false;
    QTest::newRow("more changes than worth applying")
        << QString()
        << QStringLiteral(
               "insert into cominfo(name) select '建' || g from generate_series(1, 101) g")
        << false << false;
    QTest::newRow("loaded anew") << QString()
                                 << QStringLiteral("begin; select set_config('buildoc.log_rows', "
                                                   "'off', true); ") +
                                        change + QStringLiteral("; commit")
                                 << false << false;
    // Here "before" breaks logging for good: a trigger disabled, dropped or limited to inserts, or
    // the function missing. So the change after listing again still falls back.
    QTest::newRow("log trigger disabled")
        << QStringLiteral("alter table cominfo disable trigger buildoc_logged") << change << false
        << true;
    QTest::newRow("log trigger dropped")
        << QStringLiteral("drop trigger buildoc_logged on cominfo") << change << false << true;
    QTest::newRow("log trigger for fewer events")
        << QStringLiteral("drop trigger buildoc_logged on cominfo; create trigger buildoc_logged "
                          "after insert on cominfo for each row execute function "
                          "buildoc_log_change('id')")
        << change << false << true;
    QTest::newRow("log trigger made again around a change")
        << QString()
        << QStringLiteral("drop trigger buildoc_logged on cominfo; ") + change +
               QStringLiteral("; create trigger buildoc_logged after insert or update or delete "
                              "on cominfo for each row execute function buildoc_log_change('id')")
        << false << false;
    QTest::newRow("log trigger disabled around a change")
        << QString()
        << QStringLiteral("alter table cominfo disable trigger buildoc_logged; ") + change +
               QStringLiteral("; alter table cominfo enable trigger buildoc_logged")
        << false << false;
    QTest::newRow("log missing") << QStringLiteral(
                                        "drop function buildoc_changes(text, bigint, integer)")
                                 << change << false << true;
    QTest::newRow("switched off") << QString() << change << true << true;
}

// Unsure, the held rows go and the server answers; listed again, they
// follow the log again unless it cannot be used.
void TestChangeLog::fallsBackWhenUnsure()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, switchedOff);
    QFETCH(bool, atAnyChange);
    // Must be set before the Holder is built, so the holder never uses the log.
    if (switchedOff)
        qputenv("BUILDOC_CHANGE_LOG", "off");
    if (!before.isEmpty())
        pgstore::execute(file, before);
    Holder h;
    pgstore::execute(file, after);
    const data::LikeSearch search = nameLike(QStringLiteral("%建%"));
    h.search(search);
    // The first search after an unsure change goes to the server, yet must give the server's rows.
    QVERIFY(!h.query.answeredFromMemory());
    QCOMPARE(cells(h.query), serverCells(*m_server, QStringLiteral("where name like '%建%'")));

    // After listing again, row 10 changes. Unless logging is broken for good, that single change
    // is applied in memory.
    h.list();
    pgstore::execute(file, QStringLiteral("update cominfo set lxr = '再' where id = 10"));
    h.search(search);
    QCOMPARE(h.query.answeredFromMemory(), !atAnyChange);
    QCOMPARE(cells(h.query), serverCells(*m_server, QStringLiteral("where name like '%建%'")));
}

// Pruning what every holder has applied takes nothing from them.
void TestChangeLog::prunedAfterApplyingIsFollowedOn()
{
    Holder h;
    pgstore::execute(file, QStringLiteral("update cominfo set name = '建' where id = 30"));
    h.search(nameLike(QStringLiteral("%建%")));
    QVERIFY(h.query.answeredFromMemory());
    // Pruning is called with the same arguments as in the "position pruned" row, but after the
    // holder has applied the change; the call must return "1".
    QCOMPARE(m_server->exec(QStringLiteral("select buildoc_prune_change_log('0', 0)")).text(0, 0),
             QStringLiteral("1"));
    pgstore::execute(file, QStringLiteral("delete from cominfo where id = 10"));
    h.search(nameLike(QStringLiteral("%建%")));
    QVERIFY(h.query.answeredFromMemory());
    QCOMPARE(cells(h.query), serverCells(*m_server, QStringLiteral("where name like '%建%'")));
}

// A connection made again may have missed what happened meanwhile.
void TestChangeLog::lostConnectionFallsBack()
{
    Holder h;
    // Ends every other session on this database, including the holder's. The reconnected holder
    // cannot know what happened meanwhile, so its search goes to the server; after the rename,
    // three rows contain 建.
    m_server->exec(
        QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                       "where datname = current_database() and pid <> pg_backend_pid()"));
    pgstore::execute(file, QStringLiteral("update cominfo set name = '建' where id = 30"));
    const data::LikeSearch search = nameLike(QStringLiteral("%建%"));
    h.search(search);
    QVERIFY(!h.query.answeredFromMemory());
    QCOMPARE(h.query.recordCount(), 3);

    // Once it has listed on the new connection, the holder follows the log again.
    h.list();
    h.search(search);
    QVERIFY(h.query.answeredFromMemory());
}

// Several writers (inserts, updates of every column, deletes; null, empty
// text, CRLF) and two holders: after every step each holder's answer to
// each pattern is the server's own like, in its order.
void TestChangeLog::writersAgainstTwoHolders()
{
    // Every text column of cominfo, so each one gets written and searched.
    const QStringList columns{"name",     "lxr",   "tel", "fax", "address",
                              "postcode", "email", "url", "jj"};
    // The test texts plus a CRLF inside text, a bare CRLF, and a null QString, which value() turns
    // into SQL null.
    QStringList values = liketable::texts;
    values << QStringLiteral("a\r\nb") << QStringLiteral("\r\n") << QString();
    // The fixed seed makes every run perform the same writes.
    QRandomGenerator random(22);
    auto value = [&]() -> QVariant {
        const QString v = values[random.bounded(int(values.size()))];
        return v.isNull() ? QVariant() : QVariant(v);
    };

    std::vector<std::unique_ptr<PgConnection>> writers;
    for (int i = 0; i < 3; ++i)
        writers.push_back(std::make_unique<PgConnection>(pgstore::connectionString(file)));
    // Writers open at once touch rows of their own (odd or even keys): a
    // row locked by one would make the other wait for ever here.
    auto anyKey = [&](int parity) {
        // A negative parity means any row; otherwise only ids of that parity are picked. With no
        // rows the result is -1, which makes write() insert.
        const data::PgResult r = m_server->exec(
            QStringLiteral("select id from cominfo where $1 < 0 or id % 2 = $1 order by id"),
            {parity});
        return r.rows() ? r.text(random.bounded(r.rows()), 0).toLongLong() : -1;
    };
    auto write = [&](PgConnection& w, int parity) {
        // kind 0 to 2 inserts a full row (30%), 3 to 7 updates one random column (50%), and 8 to 9
        // deletes (20%).
        const int kind = random.bounded(10);
        const qint64 key = anyKey(parity);
        if (kind < 3 || key < 0) {
            QVariantList v;
            QStringList marks;
            for (int c = 0; c < columns.size(); ++c) {
                v << value();
                marks << QStringLiteral("$%1").arg(c + 1);
            }
            w.exec(QStringLiteral("insert into cominfo(%1) values (%2)")
                       .arg(columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                   v);
        } else if (kind < 8) {
            const QString column = columns[random.bounded(int(columns.size()))];
            // The column name is quoted into the statement, while the value and the key are bound.
            w.exec(QStringLiteral("update cominfo set %1 = $1 where id = $2")
                       .arg(PgConnection::quoteIdentifier(column)),
                   {value(), key});
        } else {
            w.exec(QStringLiteral("delete from cominfo where id = $1"), {key});
        }
    };

    // One row per value, with jj and email taken at strides 7 and 3 through the list so the three
    // columns differ.
    for (int i = 0; i < values.size(); ++i)
        m_server->exec(
            QStringLiteral("insert into cominfo(name, jj, email) values ($1, $2, $3)"),
            {values[i], values[(i * 7) % values.size()], values[(i * 3) % values.size()]});
    Holder a;
    Holder b;
    int fromMemory = 0;
    int searches = 0;
    // Odd steps commit writer 0 first and even steps writer 1 first. Writer 2 then autocommits on
    // a row of any parity.
    for (int step = 0; step < 30; ++step) {
        // Two writers open at once, committing in either order, and one
        // writing on its own.
        writers[0]->begin();
        writers[1]->begin();
        write(*writers[0], 0);
        write(*writers[1], 1);
        if (step % 2) {
            writers[0]->commit();
            writers[1]->commit();
        } else {
            writers[1]->commit();
            writers[0]->commit();
        }
        write(*writers[2], -1);
        for (Holder* h : {&a, &b}) {
            // One column per step, rotating through the list, tried against every pattern.
            const QString column = columns[step % columns.size()];
            for (const QString& pattern : liketable::patterns) {
                h->search({QStringLiteral("cominfo"), {{column, pattern}}});
                ++searches;
                if (h->query.answeredFromMemory())
                    ++fromMemory;
                QStringList ids;
                for (int r = 0; r < h->query.rowCount(); ++r)
                    ids << h->query.text(r, h->query.fieldIndex(QStringLiteral("id")));
                // The expected ids come from the server's own like expression on the same column
                // and pattern, ordered by id.
                const data::PgResult r = m_server->exec(
                    QStringLiteral("select id from cominfo where %1 order by id")
                        .arg(data::serverLikeExpression(PgConnection::quoteIdentifier(column),
                                                        QStringLiteral("$1"))),
                    {pattern});
                QStringList expected;
                for (int i = 0; i < r.rows(); ++i)
                    expected << r.text(i, 0);
                QVERIFY2(
                    ids == expected,
                    qPrintable(
                        QStringLiteral("step %1, %2 like '%3'").arg(step).arg(column, pattern)));
            }
            // After the patterns, a full listing is compared cell by cell.
            h->list();
            QCOMPARE(cells(h->query), serverCells(*m_server));
        }
    }
    // The point of the log: the held rows answered nearly every search.
    QVERIFY2(fromMemory > searches * 9 / 10,
             qPrintable(QStringLiteral("%1 of %2").arg(fromMemory).arg(searches)));
}

QTEST_MAIN(TestChangeLog)
#include "tst_changelog.moc"
