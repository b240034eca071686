/*
 * Qt Test cases for TableDataset, each run against a fresh database file that is built in a
 * temporary directory from the schema text followed by the seed rows below. init creates three
 * datasets over the sheng, diqu and diantai tables, all sharing one Connection and none of them
 * opened, and cleanup destroys them in reverse order. The cases drive a dataset through open,
 * movement, filtering, locate, edit, insert, post, cancel and remove. Each case then checks both
 * the dataset's own view and the file itself through engine::scalar. Changes made through
 * engine::execute or a second Connection alter the file outside the dataset, to test snapshot and
 * conflict behaviour.
 */
#include "enginefixture.h"

#include "common/data/connection.h"
#include "common/data/dataerror.h"
#include "common/data/tabledataset.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using data::Connection;
using data::DataError;
using data::Dataset;
using data::TableDataset;

namespace {

// Seed rows appended to the schema text. O''Neil stores O'Neil, so quote handling is exercised.
// The diqu row 孤儿 points to a sheng value that does not exist, and 空 has an empty sheng. The last
// diantai row has NULL name and address. Several cases rely on the keys following insertion order,
// for example diqu keys 1 to 6 and sheng key 3 for O'Neil.
const char* const rows = R"sql(
INSERT INTO sheng(sheng) VALUES ('设计规范'), ('施工技术'), ('O''Neil');
INSERT INTO diqu(diqu, sheng) VALUES
    ('混凝土', '设计规范'), ('钢结构', '设计规范'), ('模板', '施工技术'),
    ('孤儿', '不存在'), ('引号', 'O''Neil'), ('空', '');
INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES
    ('梁', 'a\b.doc', '混凝土'), ('板', 'a\c.doc', '混凝土'), (NULL, NULL, '钢结构');
)sql";

// Walks from first() until eof(), collecting one field's text per row. It leaves the dataset at
// eof with the current row on the last row. On an empty dataset, first() reaches eof at once and
// the list comes back empty.
QStringList names(Dataset& d, const QString& field)
{
    QStringList out;
    for (d.first(); !d.eof(); d.next())
        out << d.fieldText(field);
    return out;
}

} // namespace

class TestTableDataset : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fixedFieldList_data();
    void fixedFieldList();
    void movingAndCounting();
    void closedDatasetRefusesCount();
    void filter_data();
    void filter();
    void filterKeptAcrossCloseAndOpen();
    void filterOnMissingColumn();
    void locate();
    void editPostStoresAtOnce();
    void keyIsReadOnly();
    void insertGetsKeyFromDatabase();
    void removeMovesToNeighbour();
    void removeOnEmptyTable();
    void tooLongTextIsRefused_data();
    void tooLongTextIsRefused();
    void quotesAreOrdinaryText();
    void otherConnectionSeenAtReopen();
    void conflictingPostFailsAndLosesNothing();
    void conflictingDeleteFails();
    void fixedValueIsStoredOnLeaving();
    void closePostsPendingChange();
    void notifications();

private:
    // Shorthand used by the cases that work on the sheng dataset.
    TableDataset* sheng() { return m_sheng.get(); }
    // The database file inside the temporary directory. engine helpers open it by path, separately
    // from m_connection.
    QString path() const { return m_dir->filePath(QStringLiteral("tvurl.dat")); }

    // Owns the directory holding the file. It is reset last in cleanup, so the file goes away only
    // after everything using it has been destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared by all three datasets, which receive it as a raw pointer.
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<TableDataset> m_sheng;
    std::unique_ptr<TableDataset> m_diqu;
    std::unique_ptr<TableDataset> m_pindao;
};

void TestTableDataset::init()
{
    ENGINE_REQUIRE_STORE();
    m_dir = std::make_unique<QTemporaryDir>();
    // The schema text must come first, because the rows insert into its tables.
    engine::make(path(), QString::fromUtf8(schema::catalogue) + QString::fromUtf8(rows));
    m_connection = std::make_unique<Connection>();
    m_connection->setConnectionString(engine::connectionString(path()));
    // Each field list fixes the column order, with the key 编号 last. The dataset name (ADOsheng
    // here) is what error messages are expected to contain.
    m_sheng = std::make_unique<TableDataset>(QStringLiteral("ADOsheng"), m_connection.get(),
                                             QStringLiteral("sheng"), QStringList{"sheng", "编号"});
    m_diqu = std::make_unique<TableDataset>(QStringLiteral("ADOdiqu"), m_connection.get(),
                                            QStringLiteral("diqu"),
                                            QStringList{"diqu", "sheng", "编号"});
    m_pindao = std::make_unique<TableDataset>(QStringLiteral("ADOpindao"), m_connection.get(),
                                              QStringLiteral("diantai"),
                                              QStringList{"dt_ming", "dt_wangzhi", "diqu", "编号"});
}

void TestTableDataset::cleanup()
{
    // Datasets go before the connection they point to, and the connection goes before the
    // directory that holds its file.
    m_pindao.reset();
    m_diqu.reset();
    m_sheng.reset();
    m_connection.reset();
    m_dir.reset();
}

void TestTableDataset::fixedFieldList_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("expected"); // words in the message; empty: opens

    // All four listed columns exist, so open succeeds and fieldNames must equal the list in the
    // same order.
    QTest::newRow("all fields") << "diantai" << QStringList{"dt_ming", "dt_wangzhi", "diqu", "编号"}
                                << QStringList();
    // shengfen is not a diqu column, so the error must name both the dataset and that column.
    QTest::newRow("missing field")
        << "diqu" << QStringList{"diqu", "shengfen", "编号"} << QStringList{"ADOtest", "shengfen"};
    // For a table that does not exist, the message must name the table and the database file.
    QTest::newRow("missing table")
        << "pindao" << QStringList{"dt_ming"} << QStringList{"pindao", "tvurl.dat"};
}

void TestTableDataset::fixedFieldList()
{
    QFETCH(QString, table);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, expected);
    // A local dataset named ADOtest, so that the name can be looked for in the error text.
    TableDataset d(QStringLiteral("ADOtest"), m_connection.get(), table, fields);
    if (expected.isEmpty()) {
        d.open();
        QCOMPARE(d.fieldNames(), fields);
        return;
    }
    try {
        d.open();
        QFAIL("open should fail");
    } catch (const DataError& e) {
        for (const QString& word : expected)
            QVERIFY2(e.message().contains(word), qPrintable(e.message()));
    }
    // A failed open must leave the dataset closed, not half open.
    QVERIFY(!d.active());
}

void TestTableDataset::movingAndCounting()
{
    sheng()->open();
    // All three seed rows. The expected order below is insertion order.
    QCOMPARE(sheng()->recordCount(), 3);
    QVERIFY(!sheng()->eof());
    QCOMPARE(names(*sheng(), QStringLiteral("sheng")),
             (QStringList{"设计规范", "施工技术", "O'Neil"}));
    QVERIFY(sheng()->eof());
    QCOMPARE(sheng()->currentRow(), 2); // stays on the last row
    // Moving back from row 2 lands on row 1.
    sheng()->prior();
    QCOMPARE(sheng()->fieldText(QStringLiteral("sheng")), QStringLiteral("施工技术"));
    sheng()->open(); // opening an open dataset does nothing
    QCOMPARE(sheng()->currentRow(), 1);

    // Null reads as empty text.
    m_pindao->open();
    // The last diantai row has a NULL name. fieldText turns it into a null QString, while
    // fieldIsNull tells it apart from empty text.
    m_pindao->last();
    QCOMPARE(m_pindao->fieldText(QStringLiteral("dt_ming")), QString());
    QVERIFY(m_pindao->fieldIsNull(QStringLiteral("dt_ming")));

    // The open dataset keeps its rows after this delete. Only a close and reopen shows the empty
    // table.
    engine::execute(path(), QStringLiteral("DELETE FROM sheng"));
    sheng()->close();
    sheng()->close(); // closing a closed dataset does nothing
    sheng()->open();
    QCOMPARE(sheng()->recordCount(), 0);
    QVERIFY(sheng()->eof());
    // With no rows, fieldText yields an empty string instead of throwing.
    QCOMPARE(sheng()->fieldText(QStringLiteral("sheng")), QString());
}

void TestTableDataset::closedDatasetRefusesCount()
{
    try {
        // Counting a dataset that was never opened throws a DataError naming the dataset, with the
        // 尚未打开 fragment. rowCount gives 0 without throwing.
        sheng()->recordCount();
        QFAIL("counting a closed dataset should fail");
    } catch (const DataError& e) {
        QVERIFY(e.message().contains(QStringLiteral("ADOsheng")));
        QVERIFY(e.message().contains(QStringLiteral("尚未打开")));
    }
    QCOMPARE(sheng()->rowCount(), 0);
}

void TestTableDataset::filter_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QStringList>("expected");

    // All six diqu rows in insertion order, expected whenever the filter does not apply.
    const QStringList all{"混凝土", "钢结构", "模板", "孤儿", "引号", "空"};
    QTest::newRow("two children") << "sheng"
                                  << "设计规范" << true << QStringList{"混凝土", "钢结构"};
    QTest::newRow("no match") << "sheng"
                              << "[国内电视]" << true << QStringList();
    // The quote in O'Neil is matched as part of the value and selects only 引号.
    QTest::newRow("quote in value") << "sheng"
                                    << "O'Neil" << true << QStringList{"引号"};
    // An empty value selects only the row whose sheng is the empty string.
    QTest::newRow("empty value matches empty text") << "sheng"
                                                    << "" << true << QStringList{"空"};
    // Matching is on the whole value, so the prefix 设计 finds nothing.
    QTest::newRow("whole value only") << "sheng"
                                      << "设计" << true << QStringList();
    QTest::newRow("filtering off") << "sheng"
                                   << "设计规范" << false << all;
    // An empty column means no expression at all, so every row shows even with filtering on.
    QTest::newRow("no expression") << ""
                                   << "" << true << all;
}

void TestTableDataset::filter()
{
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(bool, filtered);
    QFETCH(QStringList, expected);
    m_diqu->open();
    // Moving off row 0 first lets the case see that applying the filter returns to row 0, or to -1
    // when no row passes.
    m_diqu->next();
    m_diqu->setFilter(column, value);
    m_diqu->setFiltered(filtered);
    QCOMPARE(m_diqu->currentRow(), expected.isEmpty() ? -1 : 0); // moved to the first row
    QCOMPARE(m_diqu->eof(), expected.isEmpty());
    QCOMPARE(m_diqu->recordCount(), expected.size());
    QCOMPARE(names(*m_diqu, QStringLiteral("diqu")), expected);
    // The expression is column='value' with the value inserted as given. For the quote row the
    // expected text is sheng='O'Neil', with the inner quote not doubled.
    if (!column.isEmpty())
        QCOMPARE(m_diqu->filterExpression(), column + "='" + value + "'");
}

void TestTableDataset::filterKeptAcrossCloseAndOpen()
{
    // Set before open, so the filter is applied at open and the empty result shows at once.
    m_diqu->setFilter(QStringLiteral("sheng"), QStringLiteral("[国内电视]"));
    m_diqu->setFiltered(true);
    m_diqu->open();
    QCOMPARE(m_diqu->recordCount(), 0);
    QVERIFY(m_diqu->eof());

    // A new expression on an open, filtered dataset applies at once.
    m_diqu->setFilter(QStringLiteral("sheng"), QStringLiteral("设计规范"));
    QCOMPARE(m_diqu->recordCount(), 2);
    m_diqu->close();
    // close keeps both the filtered flag and the expression, so the next open gives the same two
    // rows.
    QVERIFY(m_diqu->filtered());
    QCOMPARE(m_diqu->filterExpression(), QStringLiteral("sheng='设计规范'"));
    m_diqu->open();
    QCOMPARE(m_diqu->recordCount(), 2);

    // Switched off, not cleared.
    m_diqu->setFiltered(false);
    // Switching filtering off shows all six rows and moves to row 0.
    QCOMPARE(m_diqu->recordCount(), 6);
    QCOMPARE(m_diqu->currentRow(), 0);
    QCOMPARE(m_diqu->filterExpression(), QStringLiteral("sheng='设计规范'"));

    // An expression set while filtering is off waits for it.
    m_diqu->setFilter(QStringLiteral("sheng"), QStringLiteral("施工技术"));
    QCOMPARE(m_diqu->recordCount(), 6);
    m_diqu->setFiltered(true);
    // Only 模板 belongs to 施工技术.
    QCOMPARE(names(*m_diqu, QStringLiteral("diqu")), QStringList{"模板"});
}

void TestTableDataset::filterOnMissingColumn()
{
    m_diqu->open();
    // Filtering is switched on first, so setFilter applies the expression at once and the unknown
    // column is reported there.
    m_diqu->setFiltered(true);
    try {
        m_diqu->setFilter(QStringLiteral("province"), QStringLiteral("x"));
        QFAIL("a filter on a missing column should fail");
    } catch (const DataError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("province")), qPrintable(e.message()));
    }
}

void TestTableDataset::locate()
{
    m_diqu->open();
    // Finds the first exact match and moves to it: 模板 is row 2.
    QVERIFY(m_diqu->locate(QStringLiteral("diqu"), QStringLiteral("模板")));
    QCOMPARE(m_diqu->currentRow(), 2);
    // A partial value is not a match, and a failed search keeps the position.
    QVERIFY(!m_diqu->locate(QStringLiteral("diqu"), QStringLiteral("模")));
    QCOMPARE(m_diqu->currentRow(), 2); // not found: no move
    // Any column can be searched, and a quoted value is found like any other. This lands on the 引号
    // row.
    QVERIFY(m_diqu->locate(QStringLiteral("sheng"), QStringLiteral("O'Neil")));
    QCOMPARE(m_diqu->fieldText(QStringLiteral("diqu")), QStringLiteral("引号"));

    // Only among the rows that pass the filter.
    m_diqu->setFilter(QStringLiteral("sheng"), QStringLiteral("设计规范"));
    m_diqu->setFiltered(true);
    // 模板 is not under 设计规范, so it is not found. 钢结构 is row 1 of the filtered view (混凝土, 钢结构).
    QVERIFY(!m_diqu->locate(QStringLiteral("diqu"), QStringLiteral("模板")));
    QVERIFY(m_diqu->locate(QStringLiteral("diqu"), QStringLiteral("钢结构")));
    QCOMPARE(m_diqu->currentRow(), 1);
}

void TestTableDataset::editPostStoresAtOnce()
{
    m_pindao->open();
    m_pindao->next();
    m_pindao->edit();
    QCOMPARE(m_pindao->state(), Dataset::State::Edit);
    // The C++ literal holds a single backslash, and that is what must reach the file.
    m_pindao->setFieldText(QStringLiteral("dt_wangzhi"), QStringLiteral("新\\地址.doc"));
    // The pending value is visible through fieldText before post.
    QCOMPARE(m_pindao->fieldText(QStringLiteral("dt_wangzhi")), QStringLiteral("新\\地址.doc"));
    // post writes to the file at once, returns to Browse and keeps row 1.
    m_pindao->post();
    QCOMPARE(m_pindao->state(), Dataset::State::Browse);
    QCOMPARE(
        engine::scalar(path(), QStringLiteral("SELECT dt_wangzhi FROM diantai WHERE dt_ming='板'")),
        QStringLiteral("新\\地址.doc"));
    QCOMPARE(m_pindao->currentRow(), 1);

    // Moving to another row stores a pending change first.
    m_pindao->edit();
    m_pindao->setFieldText(QStringLiteral("dt_ming"), QStringLiteral("板材"));
    // first() posts the pending rename of row 1 before moving, so one row is now named 板材.
    m_pindao->first();
    QCOMPARE(
        engine::scalar(path(), QStringLiteral("SELECT count(*) FROM diantai WHERE dt_ming='板材'")),
        QStringLiteral("1"));

    // Cancel drops it.
    m_pindao->edit();
    m_pindao->setFieldText(QStringLiteral("dt_ming"), QStringLiteral("不要"));
    // cancel drops the pending text, and the row shows its stored name 梁 again.
    m_pindao->cancel();
    QCOMPARE(m_pindao->fieldText(QStringLiteral("dt_ming")), QStringLiteral("梁"));

    // Setting a field outside edit mode is refused.
    QVERIFY_THROWS_EXCEPTION(
        DataError, m_pindao->setFieldText(QStringLiteral("dt_ming"), QStringLiteral("x")));
}

void TestTableDataset::keyIsReadOnly()
{
    sheng()->open();
    // The key column reports read-only. Setting it throws a DataError naming it, even in Edit
    // state.
    QVERIFY(sheng()->isFieldReadOnly(QStringLiteral("编号")));
    QVERIFY(!sheng()->isFieldReadOnly(QStringLiteral("sheng")));
    sheng()->edit();
    try {
        sheng()->setFieldText(QStringLiteral("编号"), QStringLiteral("99"));
        QFAIL("the key is read-only");
    } catch (const DataError& e) {
        QVERIFY(e.message().contains(QStringLiteral("编号")));
    }
}

void TestTableDataset::insertGetsKeyFromDatabase()
{
    m_diqu->setFilter(QStringLiteral("sheng"), QStringLiteral("设计规范"));
    m_diqu->setFiltered(true);
    m_diqu->open();
    // Inserting while the filter for 设计规范 is active.
    m_diqu->insert();
    m_diqu->setFieldText(QStringLiteral("diqu"), QStringLiteral("砌体"));
    m_diqu->setFieldText(QStringLiteral("sheng"), QStringLiteral("设计规范"));
    m_diqu->post();
    // The new row matches the filter, so the count goes from 2 to 3 and the row becomes the
    // current row 2. Its key, 7, comes back from the database, one past the six seed rows.
    QCOMPARE(m_diqu->recordCount(), 3);
    QCOMPARE(m_diqu->currentRow(), 2);
    QCOMPARE(m_diqu->fieldText(QStringLiteral("diqu")), QStringLiteral("砌体"));
    QCOMPARE(m_diqu->fieldText(QStringLiteral("编号")), QStringLiteral("7"));
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT sheng FROM diqu WHERE 编号 = 7")),
             QStringLiteral("设计规范"));
}

void TestTableDataset::removeMovesToNeighbour()
{
    m_diqu->open();
    m_diqu->next();
    // Removes 钢结构 at row 1. The current row stays at index 1, which now holds 模板.
    m_diqu->remove();
    QCOMPARE(m_diqu->recordCount(), 5);
    QCOMPARE(m_diqu->fieldText(QStringLiteral("diqu")), QStringLiteral("模板"));
    m_diqu->last();
    // Removing the last row, 空, moves to the new last row, 引号.
    m_diqu->remove();
    QCOMPARE(m_diqu->fieldText(QStringLiteral("diqu")), QStringLiteral("引号"));
    // Six seed rows minus two removals leaves 4 in the file.
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT count(*) FROM diqu")),
             QStringLiteral("4"));

    // Within a filter.
    m_diqu->setFilter(QStringLiteral("sheng"), QStringLiteral("设计规范"));
    m_diqu->setFiltered(true);
    // Only 混凝土 is left under 设计规范. Removing it empties the filtered view and sets eof.
    m_diqu->remove();
    QCOMPARE(m_diqu->recordCount(), 0);
    QVERIFY(m_diqu->eof());
    m_diqu->setFiltered(false);
    // The two removals under the filter and before it leave three rows.
    QCOMPARE(names(*m_diqu, QStringLiteral("diqu")), (QStringList{"模板", "孤儿", "引号"}));
}

void TestTableDataset::removeOnEmptyTable()
{
    engine::execute(path(), QStringLiteral("DELETE FROM sheng"));
    sheng()->open();
    try {
        // remove on an empty dataset throws, with the 没有记录 fragment, instead of doing nothing.
        sheng()->remove();
        QFAIL("nothing to delete");
    } catch (const DataError& e) {
        QVERIFY(e.message().contains(QStringLiteral("没有记录")));
    }
}

void TestTableDataset::tooLongTextIsRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("stored");
    // dt_ming holds at most 50 characters and dt_wangzhi at most 100. One character over either
    // limit must be refused.
    QTest::newRow("name of 50") << "dt_ming" << 50 << true;
    QTest::newRow("name of 51") << "dt_ming" << 51 << false;
    QTest::newRow("address of 100") << "dt_wangzhi" << 100 << true;
    QTest::newRow("address of 101") << "dt_wangzhi" << 101 << false;
}

void TestTableDataset::tooLongTextIsRefused()
{
    QFETCH(QString, field);
    QFETCH(int, length);
    QFETCH(bool, stored);
    // Text made of one CJK character repeated, so the limit is counted in characters: 50 of them
    // fit dt_ming.
    const QString text(length, QChar(0x6587)); // 文
    m_pindao->open();
    // fieldSize reports the column's character limit.
    QCOMPARE(m_pindao->fieldSize(field), field == "dt_ming" ? 50 : 100);
    m_pindao->edit();
    // setFieldText accepts text that is too long; the check happens at post.
    m_pindao->setFieldText(field, text);
    if (stored) {
        m_pindao->post();
    } else {
        try {
            m_pindao->post();
            QFAIL("too long");
        } catch (const DataError& e) {
            QVERIFY2(e.message().contains(field), qPrintable(e.message()));
            // length - 1 is the limit, so the message must name it. For example, a 51-character
            // name must mention 50.
            QVERIFY2(e.message().contains(QString::number(length - 1)), qPrintable(e.message()));
        }
        // Nothing stored; the typed text is still pending, to be fixed or
        // cancelled.
        QCOMPARE(m_pindao->state(), Dataset::State::Edit);
        QCOMPARE(m_pindao->fieldText(field), text);
        m_pindao->cancel();
    }
    const QString sql =
        QStringLiteral("SELECT count(*) FROM diantai WHERE length(%1) = %2").arg(field).arg(length);
    // Counts rows whose field has exactly this length: 1 after a stored edit, 0 after a refused
    // one.
    QCOMPARE(engine::scalar(path(), sql), stored ? QStringLiteral("1") : QStringLiteral("0"));

    // Insert is held to the same rule.
    m_pindao->insert();
    m_pindao->setFieldText(field, text);
    if (stored)
        m_pindao->post();
    else
        QVERIFY_THROWS_EXCEPTION(DataError, m_pindao->post());
    // Three seed rows, plus one if the insert was stored.
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT count(*) FROM diantai")),
             stored ? QStringLiteral("4") : QStringLiteral("3"));
}

void TestTableDataset::quotesAreOrdinaryText()
{
    sheng()->open();
    sheng()->insert();
    sheng()->setFieldText(QStringLiteral("sheng"),
                          QStringLiteral("a'b\"c'); DROP TABLE sheng; --"));
    sheng()->post();
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT sheng FROM sheng WHERE 编号 = 4")),
             QStringLiteral("a'b\"c'); DROP TABLE sheng; --"));
    // O'Neil has key 3, and editing it to O'Brien must store the quote unchanged.
    QVERIFY(sheng()->locate(QStringLiteral("sheng"), QStringLiteral("O'Neil")));
    sheng()->edit();
    sheng()->setFieldText(QStringLiteral("sheng"), QStringLiteral("O'Brien"));
    sheng()->post();
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT sheng FROM sheng WHERE 编号 = 3")),
             QStringLiteral("O'Brien"));
}

void TestTableDataset::otherConnectionSeenAtReopen()
{
    // A second Connection to the same file, with its own dataset over sheng that has only the
    // sheng column.
    Connection other;
    other.setConnectionString(engine::connectionString(path()));
    TableDataset otherSheng(QStringLiteral("ADOsheng"), &other, QStringLiteral("sheng"),
                            {QStringLiteral("sheng")});
    sheng()->open();
    otherSheng.open();
    otherSheng.insert();
    otherSheng.setFieldText(QStringLiteral("sheng"), QStringLiteral("新菜单"));
    otherSheng.post();
    QCOMPARE(sheng()->recordCount(), 3); // a snapshot
    sheng()->close();
    sheng()->open();
    // Reopening rereads the table, and the row inserted elsewhere appears at the end.
    QCOMPARE(sheng()->recordCount(), 4);
    sheng()->last();
    QCOMPARE(sheng()->fieldText(QStringLiteral("sheng")), QStringLiteral("新菜单"));
}

void TestTableDataset::conflictingPostFailsAndLosesNothing()
{
    m_pindao->open();
    // Changes the 梁 row (key 1) behind the open dataset. The dataset's copy of dt_wangzhi is now
    // stale, even though the edit below touches only dt_ming.
    engine::execute(path(),
                    QStringLiteral("UPDATE diantai SET dt_wangzhi = 'other' WHERE dt_ming = '梁'"));
    m_pindao->edit();
    m_pindao->setFieldText(QStringLiteral("dt_ming"), QStringLiteral("我的"));
    try {
        m_pindao->post();
        QFAIL("the row changed elsewhere");
    } catch (const DataError& e) {
        // The refusal message must contain 其他用户.
        QVERIFY2(e.message().contains(QStringLiteral("其他用户")), qPrintable(e.message()));
    }
    // The typed text stays pending on its row; nothing is written.
    QCOMPARE(m_pindao->state(), Dataset::State::Edit);
    QCOMPARE(m_pindao->currentRow(), 0);
    QCOMPARE(m_pindao->fieldText(QStringLiteral("dt_ming")), QStringLiteral("我的"));
    QCOMPARE(engine::scalar(
                 path(),
                 QStringLiteral("SELECT dt_ming || '|' || dt_wangzhi FROM diantai WHERE 编号 = 1")),
             QStringLiteral("梁|other"));
    // The row cannot be left while its change cannot be stored.
    QVERIFY_THROWS_EXCEPTION(DataError, m_pindao->next());
    QVERIFY_THROWS_EXCEPTION(DataError, m_pindao->setCurrentRow(2));
    // refresh and close are refused as well, since each would first have to store the pending
    // change.
    QVERIFY_THROWS_EXCEPTION(DataError, m_pindao->refresh());
    QVERIFY_THROWS_EXCEPTION(DataError, m_pindao->close());
    QVERIFY(m_pindao->active());
    QCOMPARE(m_pindao->currentRow(), 0);
    QCOMPARE(m_pindao->state(), Dataset::State::Edit);
    QCOMPARE(m_pindao->fieldText(QStringLiteral("dt_ming")), QStringLiteral("我的"));
    // cancel is the way out: it drops the change and shows the stored name again.
    m_pindao->cancel();
    QCOMPARE(m_pindao->state(), Dataset::State::Browse);
    QCOMPARE(m_pindao->fieldText(QStringLiteral("dt_ming")), QStringLiteral("梁"));

    // A row deleted elsewhere.
    engine::execute(path(), QStringLiteral("DELETE FROM diantai WHERE 编号 = 2"));
    // Key 2 is gone from the file but is still row 1 of the dataset's snapshot.
    m_pindao->next();
    m_pindao->edit();
    m_pindao->setFieldText(QStringLiteral("dt_ming"), QStringLiteral("复活"));
    // post fails for a row deleted elsewhere, and the typed text stays pending.
    QVERIFY_THROWS_EXCEPTION(DataError, m_pindao->post());
    QCOMPARE(m_pindao->fieldText(QStringLiteral("dt_ming")), QStringLiteral("复活"));
    m_pindao->cancel();
    // Cancelling does not bring back the deleted row, so two remain.
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT count(*) FROM diantai")),
             QStringLiteral("2"));
}

void TestTableDataset::conflictingDeleteFails()
{
    sheng()->open();
    // Renaming key 1 behind the dataset makes its row 0 stale. remove must fail and leave both the
    // dataset and the file as they are.
    engine::execute(path(), QStringLiteral("UPDATE sheng SET sheng = '改名' WHERE 编号 = 1"));
    QVERIFY_THROWS_EXCEPTION(DataError, sheng()->remove());
    QCOMPARE(sheng()->recordCount(), 3);
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT sheng FROM sheng WHERE 编号 = 1")),
             QStringLiteral("改名"));
}

void TestTableDataset::fixedValueIsStoredOnLeaving()
{
    m_pindao->open();
    m_pindao->edit();
    m_pindao->setFieldText(QStringLiteral("dt_ming"), QString(51, QLatin1Char('x')));
    // 51 characters exceed dt_ming's 50, so the post done by next fails and the row stays 0.
    QVERIFY_THROWS_EXCEPTION(DataError, m_pindao->next());
    QCOMPARE(m_pindao->currentRow(), 0);
    m_pindao->setFieldText(QStringLiteral("dt_ming"), QStringLiteral("改好"));
    // Once the text is corrected, next stores it and moves on.
    m_pindao->next();
    QCOMPARE(m_pindao->currentRow(), 1);
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT dt_ming FROM diantai WHERE 编号 = 1")),
             QStringLiteral("改好"));

    // An insert that cannot be stored stays pending too.
    m_pindao->insert();
    m_pindao->setFieldText(QStringLiteral("dt_ming"), QString(51, QLatin1Char('y')));
    // A failed insert stays in Insert state with its text, and the file keeps its three rows.
    QVERIFY_THROWS_EXCEPTION(DataError, m_pindao->post());
    QCOMPARE(m_pindao->state(), Dataset::State::Insert);
    QCOMPARE(m_pindao->fieldText(QStringLiteral("dt_ming")), QString(51, QLatin1Char('y')));
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT count(*) FROM diantai")),
             QStringLiteral("3"));
}

void TestTableDataset::closePostsPendingChange()
{
    sheng()->open();
    sheng()->edit();
    sheng()->setFieldText(QStringLiteral("sheng"), QStringLiteral("关闭前"));
    // close stores the pending edit instead of dropping it.
    sheng()->close();
    QCOMPARE(engine::scalar(path(), QStringLiteral("SELECT sheng FROM sheng WHERE 编号 = 1")),
             QStringLiteral("关闭前"));
}

void TestTableDataset::notifications()
{
    m_diqu->open();
    // The spies are attached after open, so signals from opening are not counted.
    QSignalSpy current(m_diqu.get(), &Dataset::currentChanged);
    QSignalSpy reset(m_diqu.get(), &Dataset::reset);
    QSignalSpy changed(m_diqu.get(), &Dataset::rowChanged);
    QSignalSpy removed(m_diqu.get(), &Dataset::rowRemoved);
    m_diqu->setCurrentRow(3);
    QCOMPARE(current.count(), 1);
    // currentChanged carries the new row index.
    QCOMPARE(current.last().at(0).toInt(), 3);
    m_diqu->setFilter(QStringLiteral("sheng"), QStringLiteral("设计规范"));
    m_diqu->setFiltered(true);
    // setFilter with filtering off, then switching filtering on, gives a single reset in total.
    QCOMPARE(reset.count(), 1);
    m_diqu->edit();
    m_diqu->setFieldText(QStringLiteral("diqu"), QStringLiteral("混凝土结构"));
    m_diqu->post();
    QVERIFY(changed.count() >= 1);
    // post may emit rowChanged more than once. The last emission must name row 0, the edited row.
    QCOMPARE(changed.last().at(0).toInt(), 0);
    m_diqu->remove();
    // Removing the one filtered row emits rowRemoved once.
    QCOMPARE(removed.count(), 1);
}

// Runs the cases with a QCoreApplication and no GUI. The moc include supplies the Q_OBJECT code
// for the class defined in this .cpp.
QTEST_GUILESS_MAIN(TestTableDataset)
#include "tst_tabledataset.moc"
