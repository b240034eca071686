/*
 * Tests the Jet import tool: listing and exporting a table from a Jet 4 file, mapping the exported
 * CSV onto wanted columns, writing exported tables into a store, and the command-line entry point.
 * Most cases pass exports as CSV bytes in the form mdb-export prints, so they need no Jet file.
 * readJetFile needs the shared fixture file and skips without it; notOurFiles runs its Jet-file
 * check only when the file is present. Each case writes into its own QTemporaryDir and reads the
 * result back through the fixture helpers; the directory store is read back with the programs'
 * key.
 */
#include "common/data/cipherformat.h"
#include "support/dbfixture.h"
#include "tools/jetimport.h"
#include "tools/schema.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A public Jet 4 file kept beside the repository checkout (not one of the
// programs' files): one table DateTest.
const QString jetFile = QStringLiteral(SOURCE_DIR "/../shared/fixtures/jet/DateTestDatabase.mdb");

} // namespace

// Each slot is one Qt Test case; they share no members, so each builds its own inputs and output.
class TestJetImport : public QObject
{
    Q_OBJECT

private slots:
    void readJetFile();
    void notOurFiles();
    void catalogue();
    void directory();
    void missingColumn();
    void refusalsLeaveTheOutput();
};

// Exercises the path from Jet file to CSV. tables lists the file's one table, exportTable gives
// its text, and mapColumns keeps the four requested columns in the requested order and reports the
// other two as ignored. The CSV opens with a UTF-8 byte order mark, quotes every field and ends
// lines with CR LF, so splitting on LF leaves a CR at the end of each line.
void TestJetImport::readJetFile()
{
    // A missing fixture skips the case instead of failing it.
    if (!QFile::exists(jetFile))
        QSKIP(qPrintable(QStringLiteral("no Jet 4 file at %1").arg(jetFile)));
    QString error;
    QCOMPARE(jet::tables(jetFile, &error), QStringList{QStringLiteral("DateTest")});
    QVERIFY(error.isEmpty());

    const jet::Output exported = jet::exportTable(jetFile, QStringLiteral("DateTest"));
    QVERIFY2(exported.error.isEmpty(), qPrintable(exported.error));
    const jet::Mapped mapped =
        jet::mapColumns(exported.text, {QStringLiteral("shorttextcol"), QStringLiteral("IDCol"),
                                        QStringLiteral("DateCol"), QStringLiteral("LongTextCol")});
    QVERIFY(mapped.error.isEmpty());
    QVERIFY(mapped.missing.isEmpty());
    QCOMPARE(mapped.ignored,
             (QStringList{QStringLiteral("DateTimeCol"), QStringLiteral("TimeCol")}));
    QCOMPARE(mapped.rows, 6L);
    // Only the header and first data line are checked exactly; the field holding a line break
    // would break any further split by line.
    const QList<QByteArray> lines = mapped.csv.split('\n');
    QCOMPARE(lines.value(0), QByteArrayLiteral("\xEF\xBB\xBF\"shorttextcol\",\"IDCol\",\"DateCol\","
                                               "\"LongTextCol\"\r"));
    QCOMPARE(lines.value(1),
             QByteArrayLiteral("\"Hello\",\"1\",\"2021-12-02 00:00:00\",\"Hello\"\r"));
    // A line break inside a text comes through as it is.
    QVERIFY(mapped.csv.contains(
        "\"No new line\",\"6\",\"2021-12-02 00:00:00\",\"New line\r\nin field\""));

    // An unknown table is reported in the error text, naming the table, rather than thrown.
    const jet::Output missing = jet::exportTable(jetFile, QStringLiteral("sheng"));
    QVERIFY(missing.error.contains(QStringLiteral("sheng")));
}

// runImport returns 1 for a file it will not import and 2 for a wrong argument count. In none of
// these calls is the output file created.
void TestJetImport::notOurFiles()
{
    QTemporaryDir dir;
    QStringList notes, problems;
    const QString out = dir.filePath(QStringLiteral("tvurl.dat"));
    // A real Jet file without the expected tables is refused, and the message lists the tables it
    // does hold.
    if (QFile::exists(jetFile)) {
        QCOMPARE(jet::runImport({jetFile, out}, QStringLiteral(TOOLS_DIR), notes, problems), 1);
        QVERIFY(problems.join(QLatin1Char('\n')).contains(QStringLiteral("其中的表：DateTest")));
    }
    const QString text = dir.filePath(QStringLiteral("text.mdb"));
    // A text file with a .mdb name is still refused as not a Jet database, so the check reads the
    // content and not the extension.
    fixture::writeFile(text, "no database");
    // Cleared so the next check sees only the next call's messages.
    problems.clear();
    QCOMPARE(jet::runImport({text, out}, QStringLiteral(TOOLS_DIR), notes, problems), 1);
    QVERIFY(problems.join(QLatin1Char('\n')).contains(QStringLiteral("不是 Jet 数据库")));
    problems.clear();
    // One argument instead of two gives exit code 2 with the usage line first in problems.
    QCOMPARE(jet::runImport({text}, QStringLiteral(TOOLS_DIR), notes, problems), 2);
    QVERIFY(problems.value(0).startsWith(QStringLiteral("用法：import_jet")));
    QVERIFY(!QFile::exists(out));
}

// Passes three exports, one per name and in the same order as the names list. The names match the
// catalogue tables in any case, and header names are matched whatever their case or order. The
// false argument means the output must not already exist.
void TestJetImport::catalogue()
{
    // As mdb-export prints the Windows program's tables: the key among the
    // columns, texts quoted, null (and an empty text) as nothing, names in
    // any case and order, columns of its own.
    const QList<QByteArray> exports = {
        QByteArrayLiteral("sheng,编号\n\"设计规范\",1\n\"施工 \"\"技术\"\"\",3\n"),
        QByteArrayLiteral("DIQU,Sheng,编号\n\"钢结构\",\"设计规范\",1\n,\"设计规范\",2\n"),
        QByteArrayLiteral("编号,dt_ming,dt_wangzhi,diqu,备注\n"
                          "7,\"节点, 做法\",\"资料\\节点.doc\",\"钢结构\",\"x\"\n"
                          "9,\"多行\r\n说明\",,\"钢结构\",\n"),
    };
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("tvurl.dat"));
    QStringList notes, problems;
    const int code = jet::writeTables(
        schema::catalogueTables,
        {QStringLiteral("sheng"), QStringLiteral("diqu"), QStringLiteral("diantai")}, exports,
        QStringLiteral(TOOLS_DIR), out, false, notes, problems);
    QVERIFY2(code == 0, qPrintable(problems.join(QLatin1Char('\n'))));
    // The read note names the export's columns that diantai does not take, here 编号 and 备注.
    QVERIFY(
        notes.contains(QStringLiteral("diantai：从 Jet 文件读出 2 行（不取的列：编号、备注）")));
    QVERIFY(notes.contains(QStringLiteral("diantai：加入 2 行")));
    // Ordering by 编号 keeps the export's order. A doubled quote inside a quoted field comes back as
    // one quote.
    QCOMPARE(fixture::column(out, QStringLiteral("SELECT quote(sheng) FROM sheng ORDER BY 编号")),
             (QStringList{QStringLiteral("'设计规范'"), QStringLiteral("'施工 \"技术\"'")}));
    // The row whose first field was empty stores NULL, so quote() gives NULL. The headers DIQU and
    // Sheng still matched the lower-case columns.
    QCOMPARE(fixture::column(out, QStringLiteral("SELECT quote(diqu)||quote(sheng) FROM diqu")),
             (QStringList{QStringLiteral("'钢结构''设计规范'"), QStringLiteral("NULL'设计规范'")}));
    // A comma inside quotes stays in the field, the backslash is kept as it is, and a CR LF inside
    // a field survives. An empty unquoted field becomes NULL.
    QCOMPARE(
        fixture::column(
            out, QStringLiteral("SELECT dt_ming||'|'||quote(dt_wangzhi)||'|'||diqu FROM diantai")),
        (QStringList{QStringLiteral("节点, 做法|'资料\\节点.doc'|钢结构"),
                     QStringLiteral("多行\r\n说明|NULL|钢结构")}));
}

void TestJetImport::directory()
{
    // One cominfo row holds every column. The empty fax field should become NULL, and jj holds a
    // comma, doubled quotes and a bare LF.
    const QList<QByteArray> exports = {QByteArrayLiteral(
        "id,name,lxr,tel,fax,address,postcode,email,url,jj\n"
        "1,\"恒基建材\",\"张\",\"0591-1\",,\"福州\",\"350000\",\"a@b.example\",,\"经营, "
        "\"\"水泥\"\"\n砂石\"\n")};
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("com.mdb"));
    QStringList notes, problems;
    QCOMPARE(jet::writeTables(schema::directoryTables, {QStringLiteral("cominfo")}, exports,
                              QStringLiteral(TOOLS_DIR), out, false, notes, problems),
             0);
    QVERIFY(notes.contains(QStringLiteral("cominfo：加入 1 行")));
    // Encrypted with the programs' key, as make_directory writes it.
    QCOMPARE(fixture::scalar(out, QStringLiteral("SELECT name||quote(fax)||jj FROM cominfo"),
                             QString::fromLatin1(data::directoryKey)),
             QStringLiteral("恒基建材NULL经营, \"水泥\"\n砂石"));
}

void TestJetImport::missingColumn()
{
    // The diqu export lacks sheng and the diantai export lacks dt_wangzhi. Each should produce a
    // problem of its own.
    const QList<QByteArray> exports = {QByteArrayLiteral("sheng\n\"甲\"\n"),
                                       QByteArrayLiteral("diqu\n\"乙\"\n"),
                                       QByteArrayLiteral("dt_ming,diqu\n\"丙\",\"乙\"\n")};
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("tvurl.dat"));
    QStringList notes, problems;
    QCOMPARE(jet::writeTables(
                 schema::catalogueTables,
                 {QStringLiteral("sheng"), QStringLiteral("Diqu"), QStringLiteral("diantai")},
                 exports, QStringLiteral(TOOLS_DIR), out, false, notes, problems),
             1);
    // Table names appear as given in the names list, so Diqu keeps its capital. The last line
    // reports that the output was not written.
    QCOMPARE(problems, (QStringList{QStringLiteral("表 Diqu 缺少列 sheng"),
                                    QStringLiteral("表 diantai 缺少列 dt_wangzhi"),
                                    out + QStringLiteral(" 没有写入")}));
    QVERIFY(!QFile::exists(out));
}

void TestJetImport::refusalsLeaveTheOutput()
{
    // An existing output is replaced (with --force) only by a complete
    // import; the Jet file itself is never the output.
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("tvurl.dat"));
    // An existing store with one row, read back byte for byte so that any write to it would show.
    fixture::makeDatabase(out, QString::fromUtf8(schema::catalogue) +
                                   QStringLiteral("INSERT INTO sheng(sheng) VALUES ('原有');"));
    const QByteArray before = fixture::readFile(out);
    const QStringList names{QStringLiteral("sheng"), QStringLiteral("diqu"),
                            QStringLiteral("diantai")};
    // Both cases are run with force set. The 51-character name is one more than the 50 characters
    // dt_ming holds.
    const QList<QList<QByteArray>> refused = {
        // A column missing: found before anything is written.
        {"sheng\n\"甲\"\n", "diqu\n\"乙\"\n", "dt_ming,dt_wangzhi,diqu\n\"丙\",,\"乙\"\n"},
        // A name too long: refused by make_catalogue.
        {"sheng\n\"甲\"\n", "diqu,sheng\n\"乙\",\"甲\"\n",
         "dt_ming,dt_wangzhi,diqu\n\"" + QByteArray(51, 'x') + "\",,\"乙\"\n"},
    };
    for (const QList<QByteArray>& exports : refused) {
        QStringList notes, problems;
        QCOMPARE(jet::writeTables(schema::catalogueTables, names, exports,
                                  QStringLiteral(TOOLS_DIR), out, true, notes, problems),
                 1);
        QVERIFY(problems.contains(out + QStringLiteral(" 没有写入")));
        // No note may report rows added, since nothing reaches the file.
        QVERIFY2(!notes.join(QLatin1Char('\n')).contains(QStringLiteral("加入")),
                 qPrintable(notes.join(QLatin1Char('\n'))));
        QCOMPARE(fixture::readFile(out), before);
    }

    QStringList notes, problems;
    // The input and output name the same file, the output through a ./ in its path. runImport
    // still sees that they are one file and refuses, even with --force, and the file stays as it
    // was.
    QCOMPARE(jet::runImport(
                 {QStringLiteral("--force"), out, dir.filePath(QStringLiteral("./tvurl.dat"))},
                 QStringLiteral(TOOLS_DIR), notes, problems),
             1);
    QVERIFY2(problems.join(QLatin1Char('\n')).contains(QStringLiteral("是要读的 Jet 文件本身")),
             qPrintable(problems.join(QLatin1Char('\n'))));
    QCOMPARE(fixture::readFile(out), before);
}

QTEST_GUILESS_MAIN(TestJetImport)
#include "tst_jetimport.moc"
