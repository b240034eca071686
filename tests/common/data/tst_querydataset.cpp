/*
 * Checks QueryDataset against a real store file made by the engine fixture: statements built line
 * by line with bound values, LIKE matching, the errors of a closed or malformed query, edits and
 * deletes written back by key with conflict checks, and how much memory a refresh uses. Each test
 * function gets a fresh temporary folder holding the catalogue schema and the eight diantai rows
 * below, a Connection to it and a query named ADOQuery1. cleanup destroys the query, then the
 * connection, then the folder, so no object outlives one it uses.
 */
#include "enginefixture.h"

#include "common/data/connection.h"
#include "common/data/dataerror.h"
#include "common/data/querydataset.h"
#include "common/data/rowstore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using data::Connection;
using data::DataError;
using data::Dataset;
using data::QueryDataset;

namespace {

// Inserted in this order, so later tests rely on the key 编号 running 1 to 8; the NULL name is key
// 7. The names cover quotes, %, _, Latin case, CJK text, NULL and the empty string.
const char* const rows = R"sql(
INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES
    ('混凝土结构设计', 'a\1.doc', 'x'),
    ('钢结构 "节点" 做法', 'a\2.doc', 'x'),
    ('O''Neil 说明', 'a\3.doc', 'y'),
    ('100% 检测', 'a\4.doc', 'y'),
    ('Steel Frame', 'a\5.doc', 'y'),
    ('steel_frame', 'a\6.doc', 'z'),
    (NULL, 'a\7.doc', 'z'),
    ('', 'a\8.doc', 'z');
)sql";

// Walks from first() until eof(), which leaves the cursor past the last row when it returns.
QStringList column(QueryDataset& q, const QString& field)
{
    QStringList out;
    for (q.first(); !q.eof(); q.next())
        out << q.fieldText(field);
    return out;
}

} // namespace

class TestQueryDataset : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void likeMatching_data();
    void likeMatching();
    void statementLinesAndClosing();
    void closedQueryExplainsItself();
    void badStatementStaysClosed();
    void editsGoBackToTheTableByKey();
    void conflictingEditFails();
    void computedResultIsReadOnly();
    void wrongNumberOfValues();
    void unchangedValuesAreNoConflict_data();
    void unchangedValuesAreNoConflict();
    void refreshHoldsOneCopy();
    void failedRefreshLeavesClosed();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("tvurl.dat")); }
    // Held by pointer so init can make every object anew for each row.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<QueryDataset> m_query;
};

void TestQueryDataset::init()
{
    ENGINE_REQUIRE_STORE();
    m_dir = std::make_unique<QTemporaryDir>();
    // The schema text is followed by the diantai rows in one script.
    engine::make(path(), QString::fromUtf8(schema::catalogue) + QString::fromUtf8(rows));
    m_connection = std::make_unique<Connection>();
    m_connection->setConnectionString(engine::connectionString(path()));
    // The query keeps a plain pointer to the connection, which is why cleanup resets the query
    // first.
    m_query = std::make_unique<QueryDataset>(QStringLiteral("ADOQuery1"), m_connection.get());
}

void TestQueryDataset::cleanup()
{
    m_query.reset();
    m_connection.reset();
    m_dir.reset();
}

void TestQueryDataset::likeMatching_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");

    // "%%" matches every name but the NULL one, so seven of the eight rows come back, the empty
    // name included.
    QTest::newRow("empty: every named entry") << ""
                                              << QStringList{"混凝土结构设计",
                                                             "钢结构 \"节点\" 做法",
                                                             "O'Neil 说明",
                                                             "100% 检测",
                                                             "Steel Frame",
                                                             "steel_frame",
                                                             ""};
    QTest::newRow("middle of a name")
        << "结构" << QStringList{"混凝土结构设计", "钢结构 \"节点\" 做法"};
    QTest::newRow("no match") << "桥梁" << QStringList();
    QTest::newRow("double quote") << "\"节点\"" << QStringList{"钢结构 \"节点\" 做法"};
    QTest::newRow("single quote") << "O'Neil" << QStringList{"O'Neil 说明"};
    // Latin letters match in either case, so "STEEL" finds both spellings.
    QTest::newRow("Latin in other case") << "STEEL" << QStringList{"Steel Frame", "steel_frame"};
    QTest::newRow("% is a wildcard") << "凝%设" << QStringList{"混凝土结构设计"};
    // "_" stands for any one character, so the space in "Steel Frame" matches it as well.
    QTest::newRow("_ is one character")
        << "steel_frame" << QStringList{"Steel Frame", "steel_frame"};
    // "_" takes a whole CJK character, not one byte of it: "混_土" matches 混凝土.
    QTest::newRow("_ is one CJK character") << "混_土" << QStringList{"混凝土结构设计"};
    // Gives "%%%", which matches the same rows as the empty text.
    QTest::newRow("lone %") << "%"
                            << QStringList{"混凝土结构设计",
                                           "钢结构 \"节点\" 做法",
                                           "O'Neil 说明",
                                           "100% 检测",
                                           "Steel Frame",
                                           "steel_frame",
                                           ""};
}

void TestQueryDataset::likeMatching()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    m_query->clearSql();
    m_query->addSql(QStringLiteral("select * from diantai where dt_ming like ? "));
    // The typed text is bound, not spliced into the statement, so quotes need no escaping, while %
    // and _ in it still act as wildcards.
    m_query->setBindValues({QStringLiteral("%") + typed + QStringLiteral("%")});
    m_query->open();
    QCOMPARE(m_query->recordCount(), expected.size());
    QCOMPARE(column(*m_query, QStringLiteral("dt_ming")), expected);
}

void TestQueryDataset::statementLinesAndClosing()
{
    m_query->addSql(QStringLiteral("select * from diantai"));
    // The two added lines form one statement, "select * from diantai where diqu = ?".
    m_query->addSql(QStringLiteral("where diqu = ?"));
    m_query->setBindValues({QStringLiteral("y")});
    m_query->open();
    // Three of the eight rows have diqu 'y'.
    QCOMPARE(m_query->recordCount(), 3);
    // The key column 编号 comes last, after the three columns given values in the rows.
    QCOMPARE(m_query->fieldNames(), (QStringList{"dt_ming", "dt_wangzhi", "diqu", "编号"}));
    // Changing the text closes the result.
    m_query->clearSql();
    QVERIFY(!m_query->active());
    QVERIFY(m_query->sql().isEmpty());
}

void TestQueryDataset::closedQueryExplainsItself()
{
    try {
        // Asking for the count before any open throws rather than returning 0.
        m_query->recordCount();
        QFAIL("no result yet");
    } catch (const DataError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("还没有查询结果")), qPrintable(e.message()));
    }
}

void TestQueryDataset::badStatementStaysClosed()
{
    // The second double quote ends the string literal early, so the statement cannot be parsed.
    m_query->addSql(QStringLiteral("select * from diantai where dt_ming like \"%\"节点%\" "));
    try {
        m_query->open();
        QFAIL("malformed");
    } catch (const DataError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("SQL 语句有误")), qPrintable(e.message()));
    }
    QVERIFY(!m_query->active());
}

void TestQueryDataset::editsGoBackToTheTableByKey()
{
    m_query->setSql(QStringLiteral("select * from diantai where diqu = ?"), {QStringLiteral("z")});
    m_query->open();
    // A plain select from one table can be written back, and updateTable names that table.
    QVERIFY(m_query->canModify());
    QCOMPARE(m_query->updateTable(), QStringLiteral("diantai"));
    // The 'z' rows have keys 6, 7 and 8; open leaves the cursor on 6, so next() moves it to 7, the
    // row with the NULL name.
    m_query->next();
    m_query->edit();
    m_query->setFieldText(QStringLiteral("dt_ming"), QStringLiteral("补名"));
    m_query->post();
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT dt_ming FROM diantai WHERE 编号 = 7")),
             QStringLiteral("补名"));
    // Deletes key 7 from the table (8 rows become 7) and from the result (3 become 2).
    m_query->remove();
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT count(*) FROM diantai")),
             QStringLiteral("7"));
    QCOMPARE(m_query->recordCount(), 2);
}

void TestQueryDataset::conflictingEditFails()
{
    m_query->setSql(QStringLiteral("select * from diantai"));
    m_query->open();
    // Another writer changes row 1, on which the cursor still stands, after it was read.
    engine::execute(path(), QStringLiteral("UPDATE diantai SET diqu = 'moved' WHERE 编号 = 1"));
    m_query->edit();
    m_query->setFieldText(QStringLiteral("dt_wangzhi"), QStringLiteral("mine.doc"));
    QVERIFY_THROWS_EXCEPTION(DataError, m_query->post());
    // Neither the edit nor an undo of the other change reached the row: it still holds a\1.doc,
    // now with diqu 'moved'.
    QCOMPARE(engine::scalar(
                 path(), QStringLiteral("SELECT dt_wangzhi || diqu FROM diantai WHERE 编号 = 1")),
             QStringLiteral("a\\1.docmoved"));
}

void TestQueryDataset::computedResultIsReadOnly()
{
    // Each of the three groups x, y and z is computed, with no key leading back to a table row.
    m_query->setSql(QStringLiteral("select diqu, count(*) as n from diantai group by diqu"));
    m_query->open();
    QCOMPARE(m_query->recordCount(), 3);
    QVERIFY(!m_query->canModify());
    QVERIFY_THROWS_EXCEPTION(DataError, m_query->edit());
    QVERIFY_THROWS_EXCEPTION(DataError, m_query->remove());
}

void TestQueryDataset::wrongNumberOfValues()
{
    // One placeholder and no bound value make open fail, and the query stays closed.
    m_query->setSql(QStringLiteral("select * from diantai where dt_ming = ?"));
    QVERIFY_THROWS_EXCEPTION(DataError, m_query->open());
    QVERIFY(!m_query->active());
}

void TestQueryDataset::unchangedValuesAreNoConflict_data()
{
    ENGINE_FILE_ONLY();
    // A column of each kind beside the edited one: its value as stored, and
    // a change of it made elsewhere, which must still be seen as a conflict.
    QTest::addColumn<QString>("declaration");
    // value and changed are SQL expressions, placed into the statements as they stand.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("changed");
    // Each row puts beside the edited column a value that is hard to match exactly: inexact or
    // huge reals, negative zero, values stored under a type other than the declared one, blobs
    // that are or are not valid UTF-8, a case-folding collation, an embedded NUL and NULL.
    QTest::newRow("inexact real") << "REAL"
                                  << "0.1 + 0.2"
                                  << "0.5";
    QTest::newRow("large real") << "REAL"
                                << "1e300 / 3"
                                << "1";
    QTest::newRow("negative zero") << "REAL"
                                   << "-0.0"
                                   << "1.5";
    QTest::newRow("integer, no type") << ""
                                      << "42"
                                      << "43";
    QTest::newRow("real, no type") << ""
                                   << "0.1 + 0.2"
                                   << "0.25";
    QTest::newRow("text, no type") << ""
                                   << "'42'"
                                   << "'x'";
    QTest::newRow("blob") << "BLOB"
                          << "x'00ff10'"
                          << "x'00ff11'";
    QTest::newRow("utf-8 blob") << "BLOB"
                                << "x'e4b8ad'"
                                << "x'e4b8ae'";
    QTest::newRow("blob, no type") << ""
                                   << "x'80'"
                                   << "x'81'";
    QTest::newRow("numeric") << "NUMERIC"
                             << "'1e2'"
                             << "'1e3'";
    QTest::newRow("numeric real") << "NUMERIC"
                                  << "2.0 / 3"
                                  << "1";
    QTest::newRow("biggest integer") << "INTEGER"
                                     << "9223372036854775807"
                                     << "0";
    QTest::newRow("text in integer") << "INTEGER"
                                     << "'abc'"
                                     << "'abd'";
    QTest::newRow("integer in text") << "TEXT"
                                     << "7"
                                     << "8";
    // 'ABC' equals 'Abc' under NOCASE, yet it must count as a conflict, so rows cannot be matched
    // by the column's collation.
    QTest::newRow("nocase text") << "TEXT COLLATE NOCASE"
                                 << "'Abc'"
                                 << "'ABC'";
    QTest::newRow("text with nul") << "TEXT"
                                   << "'a' || char(0) || 'b'"
                                   << "'a' || char(0) || 'c'";
    // NULL is only matched with IS, which is why the count below also uses IS.
    QTest::newRow("null") << "REAL"
                          << "NULL"
                          << "0";
}

void TestQueryDataset::unchangedValuesAreNoConflict()
{
    QFETCH(QString, declaration);
    QFETCH(QString, value);
    QFETCH(QString, changed);
    // QString::arg replaces every %2, so all three rows get the same value; their ids are 1, 2 and
    // 3.
    engine::execute(path(),
                    QStringLiteral("CREATE TABLE kinds(id INTEGER PRIMARY KEY, name TEXT(20), "
                                   "extra %1); "
                                   "INSERT INTO kinds(name, extra) VALUES "
                                   "('a', %2), ('b', %2), ('c', %2);")
                        .arg(declaration, value));
    m_query->setSql(QStringLiteral("select * from kinds"));
    m_query->open();
    QVERIFY(m_query->canModify());

    // Edit and delete of unchanged rows go through.
    m_query->edit();
    m_query->setFieldText(QStringLiteral("name"), QStringLiteral("改"));
    m_query->post();
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT name FROM kinds WHERE id = 1")),
             QStringLiteral("改"));
    // Removes row id 1, on which the cursor stayed after post, leaving b and c.
    m_query->remove();
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT count(*) FROM kinds")),
             QStringLiteral("2"));
    // The stored value itself is untouched.
    QCOMPARE(engine::scalar(
                 path(), QStringLiteral("SELECT count(*) FROM kinds WHERE extra IS %1").arg(value)),
             QStringLiteral("2"));

    // A real change elsewhere is still a conflict, for edit and delete.
    engine::execute(path(), QStringLiteral("UPDATE kinds SET extra = %1").arg(changed));
    m_query->edit();
    m_query->setFieldText(QStringLiteral("name"), QStringLiteral("冲突"));
    QVERIFY_THROWS_EXCEPTION(DataError, m_query->post());
    // cancel drops the pending edit, so remove is tried on its own.
    m_query->cancel();
    QVERIFY_THROWS_EXCEPTION(DataError, m_query->remove());
    // Neither the failed edit nor the failed delete touched b or c.
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT group_concat(name) FROM kinds")),
             QStringLiteral("b,c"));
}

void TestQueryDataset::refreshHoldsOneCopy()
{
    QStringList values;
    // 2000 rows on top of the eight gives the 2008 checked after the refresh.
    for (int i = 0; i < 2000; ++i)
        values << QStringLiteral("('名称%1', 'a\\%1.doc', 'x')").arg(i);
    engine::execute(path(), QStringLiteral("INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) "
                                           "VALUES %1")
                                .arg(values.join(QLatin1Char(','))));
    // The whole table as a listing reads it: in key order on the server too.
    m_query->setSearch({QStringLiteral("diantai"), {}});
    m_query->open();
    // Moved off the first row so that the refresh must keep the cursor where it was.
    m_query->setCurrentRow(5);
    // Right after the load, the bytes held amount to one copy of the rows.
    const std::size_t oneCopy = data::RowStore::liveBytes();
    QVERIFY(oneCopy > 0);

    // Changed elsewhere: the rows held cannot answer, all are read again.
    engine::execute(path(), QStringLiteral("UPDATE diantai SET diqu = 'y' WHERE 编号 = 2"));
    // Resets the peak so it reflects the refresh alone.
    data::RowStore::resetPeak();
    m_query->refresh();
    // The peak stays within one copy, so the old rows are not held alongside the new ones.
    QVERIFY2(
        data::RowStore::peakBytes() <= oneCopy,
        qPrintable(
            QStringLiteral("peak %1, one copy %2").arg(data::RowStore::peakBytes()).arg(oneCopy)));
    QCOMPARE(m_query->currentRow(), 5);
    QCOMPARE(m_query->recordCount(), 2008);
    m_query->first();
    // The second row in key order is key 2, which now reads 'y'.
    m_query->next();
    QCOMPARE(m_query->fieldText(QStringLiteral("diqu")), QStringLiteral("y"));
}

void TestQueryDataset::failedRefreshLeavesClosed()
{
    m_query->setSql(QStringLiteral("select * from diantai"));
    m_query->open();
    // The spy is made after open, so it counts only resets caused by the failing refresh.
    QSignalSpy reset(m_query.get(), &Dataset::reset);
    // Dropping the table makes the next refresh fail.
    engine::execute(path(), QStringLiteral("DROP TABLE diantai"));
    QVERIFY_THROWS_EXCEPTION(DataError, m_query->refresh());
    QVERIFY(!m_query->active());
    // The old rows are gone too, not just the active flag.
    QCOMPARE(m_query->rowCount(), 0);
    QVERIFY(reset.count() > 0);
}

QTEST_GUILESS_MAIN(TestQueryDataset)
#include "tst_querydataset.moc"
