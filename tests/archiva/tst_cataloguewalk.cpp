/*
 * Drives walkCatalogue over catalogue files built in a temporary program folder and checks two
 * things: the lines a Recorder visitor collects and the state left on the CatalogueStore
 * connection and datasets. Each test writes rows or a whole schema with
 * ProgramFolder::makeCatalogue or fixture::makeDatabase, then builds a fresh store and visitor and
 * walks once. Data-driven cases feed SQL through a rows or definition column. The other tests
 * cover a missing file, a visitor that throws, a table lacking a column, a decoy file beside an
 * odd folder name, and key definitions that must be refused.
 */
#include "programfolder.h"

#include "archiva/cataloguestore.h"
#include "archiva/cataloguewalk.h"
#include "common/data/dataerror.h"

#include <QTest>

using archiva::CatalogueStore;
using archiva::walkCatalogue;

namespace {

// The tree as lines: "1 name" first level, "2 name" second, "3 name #key".
class Recorder : public archiva::CatalogueVisitor
{
public:
    // One string per visitor call, in call order, so a single QCOMPARE against an expected list
    // checks both the shape and the order of the walk.
    QStringList lines;
    // Throws on this first-level name, as a failing menu would.
    QString failOn;

    // The check is skipped while failOn is empty, so by default nothing throws; because the throw
    // comes before the append, the failing name never appears in lines.
    void firstLevel(const QString& sheng) override
    {
        if (!failOn.isEmpty() && sheng == failOn)
            throw data::DataError(QStringLiteral("菜单失败"));
        lines << QStringLiteral("1 ") + sheng;
    }
    void secondLevel(const QString& diqu) override { lines << QStringLiteral("2 ") + diqu; }
    // key is the entry's 编号 value, and the expectations number entries 1, 2, 3 in the order the
    // diantai rows were inserted, as the auto-number starts at 1.
    void entry(const QString& dtMing, qint64 key) override
    {
        lines << QStringLiteral("3 %1 #%2").arg(dtMing).arg(key);
    }
};

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name without the suffix.
class TestCatalogueWalk : public QObject
{
    Q_OBJECT

private slots:
    void tree_data();
    void tree();
    void statesAfterWalk_data();
    void statesAfterWalk();
    void missingCatalogue();
    void failureKeepsWhatWasWalked();
    void missingColumn();
    void decoyBesideFolder();
    void keyOfEachTable_data();
    void keyOfEachTable();
};

// rows is SQL run against an otherwise empty catalogue; expected is the exact list the walk must
// record.
void TestCatalogueWalk::tree_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QStringList>("expected");

    // An empty rows string inserts nothing, so the visitor must never be called.
    QTest::newRow("empty sheng") << QString() << QStringList();

    QTest::newRow("first level without children")
        << QStringLiteral("INSERT INTO sheng(sheng) VALUES ('空');")
        << QStringList{QStringLiteral("1 空")};

    QTest::newRow("second level without entries")
        << QStringLiteral("INSERT INTO sheng(sheng) VALUES ('规范');"
                          "INSERT INTO diqu(diqu, sheng) VALUES ('钢结构', '规范');")
        << QStringList{QStringLiteral("1 规范"), QStringLiteral("2 钢结构")};

    // Related by name: a second-level name under two first-level menus
    // shows the same entries under both.
    QTest::newRow("shared second-level name")
        << QStringLiteral("INSERT INTO sheng(sheng) VALUES ('设计'), ('施工');"
                          "INSERT INTO diqu(diqu, sheng) VALUES ('钢结构', '设计'), "
                          "('钢结构', '施工');"
                          "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                          "('节点', 'a.doc', '钢结构'), ('涂装', 'b.doc', '钢结构');")
        << QStringList{QStringLiteral("1 设计"),    QStringLiteral("2 钢结构"),
                       QStringLiteral("3 节点 #1"), QStringLiteral("3 涂装 #2"),
                       QStringLiteral("1 施工"),    QStringLiteral("2 钢结构"),
                       QStringLiteral("3 节点 #1"), QStringLiteral("3 涂装 #2")};

    // Only second-level rows whose sheng matches a walked first-level name are visited, and only
    // entries whose diqu matches a visited second-level name; the two orphan entries still take
    // keys 1 and 2, which is why the one shown entry is #3.
    QTest::newRow("orphans are never shown")
        << QStringLiteral("INSERT INTO sheng(sheng) VALUES ('设计');"
                          "INSERT INTO diqu(diqu, sheng) VALUES ('孤儿', '无此菜单'), "
                          "('钢结构', '设计');"
                          "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                          "('失散', 'x.doc', '孤儿'), ('无主', 'y.doc', '无此分类'), "
                          "('节点', 'a.doc', '钢结构');")
        << QStringList{QStringLiteral("1 设计"), QStringLiteral("2 钢结构"),
                       QStringLiteral("3 节点 #3")};

    // Table order, not sorted; each entry carries its own key even when
    // names repeat.
    QTest::newRow("table order and repeated names")
        << QStringLiteral("INSERT INTO sheng(sheng) VALUES ('乙'), ('甲');"
                          "INSERT INTO diqu(diqu, sheng) VALUES ('二', '乙'), ('一', '乙');"
                          "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                          "('同名', 'a.doc', '一'), ('同名', 'b.doc', '一'), "
                          "('其他', 'c.doc', '二');")
        << QStringList{QStringLiteral("1 乙"),      QStringLiteral("2 二"),
                       QStringLiteral("3 其他 #3"), QStringLiteral("2 一"),
                       QStringLiteral("3 同名 #1"), QStringLiteral("3 同名 #2"),
                       QStringLiteral("1 甲")};

    // Names go into the filters as data: a quote is an ordinary character.
    QTest::newRow("quote and ampersand")
        << QStringLiteral("INSERT INTO sheng(sheng) VALUES ('O''Neil & 伙伴');"
                          "INSERT INTO diqu(diqu, sheng) VALUES ('钢''梁', 'O''Neil & 伙伴');"
                          "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                          "('R&D ''说明''', 'a.doc', '钢''梁');")
        << QStringList{QStringLiteral("1 O'Neil & 伙伴"), QStringLiteral("2 钢'梁"),
                       QStringLiteral("3 R&D '说明' #1")};
}

// folder is declared first, so its catalogue exists before the store is built and is destroyed
// only after the store and recorder.
void TestCatalogueWalk::tree()
{
    QFETCH(QString, rows);
    QFETCH(QStringList, expected);
    archivatest::ProgramFolder folder;
    folder.makeCatalogue(rows);
    CatalogueStore store;
    Recorder recorder;
    walkCatalogue(store, recorder);
    QCOMPARE(recorder.lines, expected);
}

// diquFilter and pindaoFilter are the filter expressions the diqu and pindao datasets keep after
// the walk; pindaoFiltered is whether pindao ends filtered at all.
void TestCatalogueWalk::statesAfterWalk_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("diquFilter");
    QTest::addColumn<bool>("pindaoFiltered");
    QTest::addColumn<QString>("pindaoFilter");

    // With no first-level rows the diqu filter is never rebuilt from a row, so it keeps the
    // expression it held before the walk, and pindao is never filtered.
    QTest::newRow("empty sheng keeps the loaded filter")
        << QString() << QStringLiteral("sheng='[国内电视]'") << false << QString();
    // Two first-level rows with no children: diqu ends filtered on the last one walked, 乙, and
    // pindao is never touched.
    QTest::newRow("no second level processed")
        << QStringLiteral("INSERT INTO sheng(sheng) VALUES ('甲'), ('乙');")
        << QStringLiteral("sheng='乙'") << false << QString();
    // The last second-level row processed, not the last of the table.
    QTest::newRow("last rows processed")
        << QStringLiteral("INSERT INTO sheng(sheng) VALUES ('甲'), ('乙'), ('丙');"
                          "INSERT INTO diqu(diqu, sheng) VALUES ('一', '甲'), ('二', '乙'), "
                          "('三', '甲'), ('孤', '无');")
        << QStringLiteral("sheng='丙'") << true << QStringLiteral("diqu='二'");
}

// Tracing "last rows processed": 甲 visits 一 and 三, 乙 visits 二, 丙 has none and 孤 is never reached,
// so diqu ends on sheng='丙' while pindao keeps diqu='二', the last second-level row visited.
void TestCatalogueWalk::statesAfterWalk()
{
    QFETCH(QString, rows);
    QFETCH(QString, diquFilter);
    QFETCH(bool, pindaoFiltered);
    QFETCH(QString, pindaoFilter);
    archivatest::ProgramFolder folder;
    folder.makeCatalogue(rows);
    CatalogueStore store;
    Recorder recorder;
    walkCatalogue(store, recorder);

    // After a walk that completes, the connection stays open, but every dataset and the query are
    // closed and the query's SQL is cleared.
    QVERIFY(store.ADOConnection1->connected());
    QVERIFY(!store.ADOsheng->active());
    QVERIFY(!store.ADOdiqu->active());
    QVERIFY(!store.ADOpindao->active());
    QVERIFY(!store.ADOQuery1->active());
    QVERIFY(store.ADOQuery1->sql().isEmpty());

    // The sheng filter is cleared, while diqu and pindao keep their last filters, which the data
    // columns pin down.
    QVERIFY(!store.ADOsheng->filtered());
    QCOMPARE(store.ADOsheng->filterExpression(), QString());
    QVERIFY(store.ADOdiqu->filtered());
    QCOMPARE(store.ADOdiqu->filterExpression(), diquFilter);
    QCOMPARE(store.ADOpindao->filtered(), pindaoFiltered);
    QCOMPARE(store.ADOpindao->filterExpression(), pindaoFilter);
}

// No catalogue is made here. The walk must throw a DataError naming the catalogue path without
// calling the visitor, leave the connection closed, and not create the file while trying to open
// it.
void TestCatalogueWalk::missingCatalogue()
{
    archivatest::ProgramFolder folder;
    CatalogueStore store;
    Recorder recorder;
    try {
        walkCatalogue(store, recorder);
        QFAIL("walking a missing catalogue succeeded");
    } catch (const data::DataError& e) {
        QVERIFY2(e.message().contains(folder.catalogue()), qPrintable(e.message()));
    }
    QVERIFY(recorder.lines.isEmpty());
    QVERIFY(!store.ADOConnection1->connected());
    QVERIFY(!store.ADOsheng->active());
    QVERIFY(!QFile::exists(folder.catalogue()));
}

// The Recorder throws on the second first-level name; lines recorded for the first one remain, and
// the datasets are not closed on the way out.
void TestCatalogueWalk::failureKeepsWhatWasWalked()
{
    archivatest::ProgramFolder folder;
    folder.makeCatalogue(QStringLiteral("INSERT INTO sheng(sheng) VALUES ('甲'), ('乙'), ('丙');"
                                        "INSERT INTO diqu(diqu, sheng) VALUES ('一', '甲');"
                                        "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) "
                                        "VALUES ('文', 'a.doc', '一');"));
    CatalogueStore store;
    Recorder recorder;
    recorder.failOn = QStringLiteral("乙");
    QVERIFY_THROWS_EXCEPTION(data::DataError, walkCatalogue(store, recorder));
    QCOMPARE(recorder.lines, (QStringList{QStringLiteral("1 甲"), QStringLiteral("2 一"),
                                          QStringLiteral("3 文 #1")}));
    // Stopped where it failed: the datasets stay open.
    QVERIFY(store.ADOsheng->active());
    // ADOsheng is still positioned on the row whose visit threw.
    QCOMPARE(store.ADOsheng->fieldText(QStringLiteral("sheng")), QStringLiteral("乙"));
    QVERIFY(store.ADOdiqu->active());
    QVERIFY(store.ADOpindao->active());
}

// The diantai table lacks dt_wangzhi, and the DataError must name that column. sheng and diqu are
// already open when it arises but pindao is not, and the visitor is not called even for the
// first-level row 甲.
void TestCatalogueWalk::missingColumn()
{
    archivatest::ProgramFolder folder;
    fixture::makeDatabase(folder.catalogue(),
                          QStringLiteral("CREATE TABLE sheng (sheng TEXT(50), 编号 INTEGER "
                                         "PRIMARY KEY AUTOINCREMENT);"
                                         "CREATE TABLE diqu (diqu TEXT(50), sheng TEXT(50), "
                                         "编号 INTEGER PRIMARY KEY AUTOINCREMENT);"
                                         "CREATE TABLE diantai (dt_ming TEXT(50), diqu TEXT(50), "
                                         "编号 INTEGER PRIMARY KEY AUTOINCREMENT);"
                                         "INSERT INTO sheng(sheng) VALUES ('甲');"));
    CatalogueStore store;
    Recorder recorder;
    try {
        walkCatalogue(store, recorder);
        QFAIL("a table without dt_wangzhi was walked");
    } catch (const data::DataError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("dt_wangzhi")), qPrintable(e.message()));
    }
    QVERIFY(recorder.lines.isEmpty());
    QVERIFY(store.ADOsheng->active());
    QVERIFY(store.ADOdiqu->active());
    QVERIFY(!store.ADOpindao->active());
}

// The program in a folder named "a;b" with a catalogue file "a" beside it:
// the menus come from the folder's own tvurl.dat.
void TestCatalogueWalk::decoyBesideFolder()
{
    // Both files share schema::catalogue and differ only in their one first-level name, so the
    // recorded line tells which file was opened.
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/a;b/");
    QVERIFY(QDir().mkpath(folder));
    fixture::makeDatabase(folder + QStringLiteral("tvurl.dat"),
                          QString::fromUtf8(schema::catalogue) +
                              QStringLiteral("INSERT INTO sheng(sheng) VALUES ('真的');"));
    fixture::makeDatabase(root.path() + QStringLiteral("/a"),
                          QString::fromUtf8(schema::catalogue) +
                              QStringLiteral("INSERT INTO sheng(sheng) VALUES ('诱饵');"));
    // setOverride points the program folder at the path containing the semicolon; it is reset
    // right after the walk so later tests use the default folder.
    data::ProgramFolder::setOverride(folder);
    CatalogueStore store;
    Recorder recorder;
    walkCatalogue(store, recorder);
    data::ProgramFolder::setOverride(QString());
    QCOMPARE(recorder.lines, QStringList{QStringLiteral("1 真的")});
    // Comparing QFileInfo objects rather than strings matches the two spellings of the path as the
    // same file.
    QCOMPARE(QFileInfo(store.ADOConnection1->databasePath()),
             QFileInfo(folder + QStringLiteral("tvurl.dat")));
}

// definition replaces the body of one table in schema::catalogue; refused says whether
// walkCatalogue must reject the resulting file.
void TestCatalogueWalk::keyOfEachTable_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("definition"); // what follows the table's name
    QTest::addColumn<bool>("refused");

    const QString diantai = QStringLiteral("(dt_ming TEXT(50), dt_wangzhi TEXT(100), "
                                           "diqu TEXT(50), %1)");
    // Only a single column declared INTEGER PRIMARY KEY, in any letter case, is accepted, which is
    // the form SQLite makes an alias of the rowid.
    QTest::newRow("auto-number") << "diantai"
                                 << diantai.arg("编号 INTEGER PRIMARY KEY AUTOINCREMENT") << false;
    QTest::newRow("integer primary key, lower case")
        << "diantai" << diantai.arg("编号 integer primary key") << false;
    // Plain INTEGER, INT PRIMARY KEY, DESC, a two-column key and WITHOUT ROWID all leave 编号
    // separate from the rowid or leave no rowid at all, so each must be refused.
    QTest::newRow("no primary key") << "diantai" << diantai.arg("编号 INTEGER") << true;
    QTest::newRow("INT primary key") << "diantai" << diantai.arg("编号 INT PRIMARY KEY") << true;
    QTest::newRow("descending key")
        << "diantai" << diantai.arg("编号 INTEGER PRIMARY KEY DESC") << true;
    QTest::newRow("key of two columns")
        << "diantai" << diantai.arg("编号 INTEGER, PRIMARY KEY (编号, diqu)") << true;
    QTest::newRow("WITHOUT ROWID")
        << "diantai" << diantai.arg("编号 INTEGER PRIMARY KEY") + " WITHOUT ROWID" << true;
    QTest::newRow("second level without key")
        << "diqu"
        << "(diqu TEXT(50), sheng TEXT(50), 编号 INTEGER)" << true;
    // The view supplies both columns yet has no rowid, so the first-level table is refused too.
    QTest::newRow("first level as a view") << "sheng"
                                           << " AS SELECT '甲' AS sheng, 1 AS 编号" << true;
}

// 编号 finds rows again: a file whose table does not make it the engine's
// row id is refused before anything is read or stored, naming the table.
void TestCatalogueWalk::keyOfEachTable()
{
    QFETCH(QString, table);
    QFETCH(QString, definition);
    QFETCH(bool, refused);
    archivatest::ProgramFolder folder;
    QString sql = QString::fromUtf8(schema::catalogue);
    // end lands just past the first ");" after the table's CREATE statement, so the replaced span
    // is exactly that statement.
    const qsizetype start = sql.indexOf(QStringLiteral("CREATE TABLE %1 (").arg(table));
    QVERIFY(start >= 0);
    const qsizetype end = sql.indexOf(QStringLiteral(");"), start) + 2;
    // A definition starting with " AS" is a view body, so the statement becomes CREATE VIEW sheng
    // AS SELECT ... instead of a table.
    const QString kind = definition.startsWith(QStringLiteral(" AS")) ? QStringLiteral("VIEW")
                                                                      : QStringLiteral("TABLE");
    // For the diqu case this yields "CREATE TABLE diqu (diqu TEXT(50), sheng TEXT(50), 编号
    // INTEGER);" in place of the schema's own statement.
    sql.replace(start, end - start,
                QStringLiteral("CREATE %1 %2 %3;").arg(kind, table, definition));
    fixture::makeDatabase(folder.catalogue(), sql);

    CatalogueStore store;
    Recorder recorder;
    try {
        walkCatalogue(store, recorder);
        // Reaching this line means no exception was thrown, which passes only for the accepted
        // definitions.
        QVERIFY2(!refused, "the file was walked");
    } catch (const data::DataError& e) {
        QVERIFY2(refused, qPrintable(e.message()));
        // The message must name the table followed by a space. The refusal comes before any
        // visitor call and before ADOsheng is opened.
        QVERIFY2(e.message().contains(QStringLiteral("数据表 %1 ").arg(table)),
                 qPrintable(e.message()));
        QVERIFY(recorder.lines.isEmpty());
        QVERIFY(!store.ADOsheng->active());
    }
}

// Runs the tests without a GUI application; the moc include supplies the Q_OBJECT code for the
// class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCatalogueWalk)
#include "tst_cataloguewalk.moc"
