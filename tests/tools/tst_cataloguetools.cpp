/*
 * Runs the catalogue command-line tools through runTool and checks their exit codes, problem and
 * note texts, and the tables they leave behind. The tools build a catalogue from a documents
 * folder, append CSV rows, export to CSV and load it back. The catalogue has three levels: sheng
 * for first-level menus, diqu for second-level menus and diantai for document entries. Two tests
 * then open the result in the program's main window, maintenance window and search windows, with
 * Opener and MessageBox set to record opened paths and messages instead of showing them.
 * Data-driven cases come from the *_data slots. Each case works in fresh temporary folders, and
 * snapshot() compares a folder before and after a refused run.
 */
#include "archiva/programfolder.h"

#include "archiva/cataloguestore.h"
#include "archiva/contentindex/catalogue.h"
#include "archiva/contentindex/sync.h"
#include "archiva/contentsearch/contentsearchwindow.h"
#include "archiva/frmmain.h"
#include "archiva/maintenance/frmurl.h"
#include "archiva/search/frm_wdcx.h"
#include "archiva/startup.h"
#include "common/data/querydataset.h"
#include "common/ui/dbgrid.h"
#include "common/ui/dblookupcombobox.h"
#include "common/ui/messagebox.h"
#include "common/ui/opener.h"
#include "tools/toolrun.h"
#include "tools/toolstore.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using fixture::readFile;
using fixture::writeFile;

namespace {

// The program name itself is not passed on: runTool only gets whether it differs from "make". Any
// other name, such as "export", therefore gives runTool the same true flag.
Run make(const QStringList& arguments, const char* program = "make")
{
    return runTool(arguments, std::string(program) != "make");
}

// The three tables as lines, in key order.
QStringList tables(const QString& path)
{
    // Concatenates three queries, each row prefixed with its level and ordered by the 编号 key. For
    // example, a diqu row 模板 under sheng 施工 reads "2 模板 < 施工", and a diantai row reads "3 name =
    // path < diqu".
    return fixture::column(path, QStringLiteral("SELECT '1 ' || sheng FROM sheng ORDER BY 编号")) +
           fixture::column(path, QStringLiteral("SELECT '2 ' || diqu || ' < ' || sheng FROM diqu "
                                                "ORDER BY 编号")) +
           fixture::column(path, QStringLiteral("SELECT '3 ' || dt_ming || ' = ' || dt_wangzhi || "
                                                "' < ' || diqu FROM diantai ORDER BY 编号"));
}

// The three tables of a store, each row prefixed with its table's level.
QStringList tables(const ToolStore& store)
{
    // Reads the same three tables through the store rather than a file path, so it works for both
    // file and server stores. The append test shows the form that rows() returns: each value is
    // quoted and separated by a space, as in "2 '乙' '甲'".
    QStringList lines;
    const QString key = QStringLiteral("编号");
    for (const QString& r : store.rows(QStringLiteral("sheng"), {QStringLiteral("sheng")}, key))
        lines << QStringLiteral("1 ") + r;
    for (const QString& r :
         store.rows(QStringLiteral("diqu"), {QStringLiteral("diqu"), QStringLiteral("sheng")}, key))
        lines << QStringLiteral("2 ") + r;
    for (const QString& r : store.rows(
             QStringLiteral("diantai"),
             {QStringLiteral("dt_ming"), QStringLiteral("dt_wangzhi"), QStringLiteral("diqu")},
             key))
        lines << QStringLiteral("3 ") + r;
    return lines;
}

// The last argument holds SQL run to fill the new store. Tests pass insert statements here, or {}
// for an empty catalogue.
ToolStore catalogue(ToolStore::Kind kind, const QTemporaryDir& dir, const QString& name,
                    const QString& rows)
{
    return ToolStore(kind, dir, name, schema::catalogueTables, schema::catalogue, {}, rows);
}

void addStores()
{
    // Gives a test one row per store kind, so the same body runs against a file catalogue and a
    // server catalogue.
    QTest::addColumn<ToolStore::Kind>("kind");
    QTest::newRow("file") << ToolStore::File;
    QTest::newRow("server") << ToolStore::Server;
}

QString longName(int characters)
{
    // Returns a name of exactly the given number of characters, each U+6587. The tests use 50 to
    // sit at the name limit and 51 to pass it.
    return QString(characters, QChar(0x6587)); // 文
}

// Every file under a folder with its bytes, folders as "name/".
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    // Maps each entry's path relative to the folder to its bytes. Folders get a trailing '/' and
    // no bytes, and hidden entries are included, so a leftover ".part" or journal file, a removed
    // file or a changed byte makes two snapshots differ.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        if (it.fileInfo().isDir())
            files.insert(name + QLatin1Char('/'), {});
        else
            files.insert(name, readFile(path));
    }
    return files;
}

} // namespace

// Each private slot is a QtTest test function. A slot ending in _data supplies the rows that the
// slot of the same name fetches with QFETCH.
class TestCatalogueTools : public QObject
{
    Q_OBJECT

private slots:
    void fromFolder_data();
    void fromFolder();
    void fromFolderOpensInArchiva();
    void fromFolderOutsideProgramFolder();
    void fromFolderLinks_data();
    void fromFolderLinks();
    // Shares the file/server rows with append_data.
    void quotedNamesWorkEverywhere_data() { addStores(); }
    void quotedNamesWorkEverywhere();
    void append_data() { addStores(); }
    void append();
    void appendIsOneTransaction_data();
    void appendIsOneTransaction();
    void roundTrip_data();
    void roundTrip();
    void refusalsLeaveFilesAsTheyWere_data();
    void refusalsLeaveFilesAsTheyWere();
};

void TestCatalogueTools::fromFolder_data()
{
    // Entries ending in '/' become empty folders; all other entries become one-byte files.
    QTest::addColumn<QStringList>("files");    // under 资料/, '/' separated
    QTest::addColumn<QStringList>("expected"); // tables(), or
    // When this list is not empty, the run must fail and write no output, and "expected" is
    // ignored.
    QTest::addColumn<QStringList>("refusals"); // parts of the problems: nothing written
    QTest::addColumn<QStringList>("summary");  // parts of the notes

    // First-level folders become sheng and second-level folders become diqu. Each file becomes an
    // entry named without its last extension, so 防腐.说明.doc keeps "防腐.说明" and 计算书 keeps its whole
    // name. Paths are stored relative to the program folder with backslashes, and the totals note
    // counts 2 first-level menus, 3 second-level menus and 4 entries.
    QTest::newRow("right depth")
        << QStringList{QStringLiteral("规范/钢结构/节点做法.html"),
                       QStringLiteral("规范/钢结构/防腐.说明.doc"),
                       QStringLiteral("规范/混凝土/要点.pdf"), QStringLiteral("施工/模板/计算书")}
        << QStringList{QStringLiteral("1 施工"),
                       QStringLiteral("1 规范"),
                       QStringLiteral("2 模板 < 施工"),
                       QStringLiteral("2 混凝土 < 规范"),
                       QStringLiteral("2 钢结构 < 规范"),
                       QStringLiteral("3 计算书 = 资料\\施工\\模板\\计算书 < 模板"),
                       QStringLiteral("3 要点 = 资料\\规范\\混凝土\\要点.pdf < 混凝土"),
                       QStringLiteral("3 节点做法 = 资料\\规范\\钢结构\\节点做法.html < 钢结构"),
                       QStringLiteral("3 防腐.说明 = 资料\\规范\\钢结构\\防腐.说明.doc < 钢结构")}
        << QStringList()
        << QStringList{QStringLiteral("【规范】 钢结构：2 个文档"),
                       QStringLiteral("共 2 个一级菜单，3 个二级菜单，4 个文档条目")};

    // Folders below the second level are joined into one diqu name with " / ". For example,
    // 规范/钢结构/节点/螺栓/高强.doc lands under diqu "钢结构 / 节点 / 螺栓" in sheng 规范, and the summary notes the
    // deeper folder it came from.
    QTest::newRow("deeper")
        << QStringList{QStringLiteral("规范/钢结构/节点/螺栓/高强.doc"),
                       QStringLiteral("规范/钢结构/节点/焊接.doc")}
        << QStringList{QStringLiteral("1 规范"), QStringLiteral("2 钢结构 / 节点 < 规范"),
                       QStringLiteral("2 钢结构 / 节点 / 螺栓 < 规范"),
                       QStringLiteral(
                           "3 焊接 = 资料\\规范\\钢结构\\节点\\焊接.doc < 钢结构 / 节点"),
                       QStringLiteral(
                           "3 高强 = 资料\\规范\\钢结构\\节点\\螺栓\\高强.doc < 钢结构 / "
                           "节点 / 螺栓")}
        << QStringList()
        << QStringList{
               QStringLiteral("钢结构 / 节点：1 个文档（来自更深的文件夹 规范/钢结构/节点）")};

    // A file directly in 资料 gets a sheng and a diqu both named 资料. A file directly in first-level
    // 规范 gets a diqu also named 规范. .DS_Store and the hidden .备份 folder are the 2 skipped items,
    // and 空 with its empty 二级 gives no menu and is noted once.
    QTest::newRow("loose files, hidden files, empty folders")
        << QStringList{QStringLiteral("总说明.doc"),     QStringLiteral("规范/目录.doc"),
                       QStringLiteral("规范/钢/梁.doc"), QStringLiteral("规范/.备份/梁.doc"),
                       QStringLiteral(".DS_Store"),      QStringLiteral("空/二级/")}
        << QStringList{QStringLiteral("1 资料"),
                       QStringLiteral("1 规范"),
                       QStringLiteral("2 资料 < 资料"),
                       QStringLiteral("2 规范 < 规范"),
                       QStringLiteral("2 钢 < 规范"),
                       QStringLiteral("3 总说明 = 资料\\总说明.doc < 资料"),
                       QStringLiteral("3 目录 = 资料\\规范\\目录.doc < 规范"),
                       QStringLiteral("3 梁 = 资料\\规范\\钢\\梁.doc < 钢")}
        << QStringList()
        << QStringList{QStringLiteral("散放在顶层文件夹中的文件"),
                       QStringLiteral("散放在一级文件夹中的文件 规范"),
                       QStringLiteral("略过隐藏的或不是普通文件的 2 项"),
                       QStringLiteral("没有文件、没有建菜单的文件夹 1 个：空")};

    // Quotes, ampersands and the leading and trailing blanks of " 说明 \"甲\" & 乙 " are kept in the
    // names exactly as they appear.
    QTest::newRow("quotes, ampersand, blanks")
        << QStringList{QStringLiteral("A&B 规范/\"钢\" 结构/ 说明 \"甲\" & 乙 .doc")}
        << QStringList{QStringLiteral("1 A&B 规范"), QStringLiteral("2 \"钢\" 结构 < A&B 规范"),
                       QStringLiteral("3  说明 \"甲\" & 乙  = 资料\\A&B 规范\\\"钢\" 结构\\ 说明 "
                                      "\"甲\" & 乙 .doc < \"钢\" 结构")}
        << QStringList() << QStringList();

    // Exactly 50 characters is still accepted for a first-level name and for an entry name.
    QTest::newRow("names at the limit")
        << QStringList{longName(50) + QStringLiteral("/二/") + longName(10) +
                       QStringLiteral(".doc")}
        << QStringList{QStringLiteral("1 ") + longName(50),
                       QStringLiteral("2 二 < ") + longName(50),
                       QStringLiteral("3 ") + longName(10) + QStringLiteral(" = 资料\\") +
                           longName(50) + QStringLiteral("\\二\\") + longName(10) +
                           QStringLiteral(".doc < 二")}
        << QStringList() << QStringList();

    // Each over-long name is listed with its count, one for an entry and one for a first-level
    // folder. The valid 正常.doc does not stop the whole run from being refused.
    QTest::newRow("over-long names")
        << QStringList{QStringLiteral("甲/乙/") + longName(51) + QStringLiteral(".doc"),
                       longName(51) + QStringLiteral("/乙二/丙.doc"),
                       QStringLiteral("甲/乙/正常.doc")}
        << QStringList()
        << QStringList{QStringLiteral("文档名称超过 50 个字符（有 51 个）：甲/乙/") + longName(51) +
                           QStringLiteral(".doc"),
                       QStringLiteral("一级菜单名称超过 50 个字符（有 51 个）：") + longName(51)}
        << QStringList();

    // No single name passes 50 characters, but the stored path does. It is 3 characters for "资料\",
    // plus 40+1, 40+1 and 20+4, which makes 109, over the 100 limit.
    QTest::newRow("over-long path")
        << QStringList{longName(40) + QStringLiteral("/") + longName(40) + QStringLiteral("/") +
                       longName(20) + QStringLiteral(".doc")}
        << QStringList() << QStringList{QStringLiteral("文档地址超过 100 个字符（有 109 个）")}
        << QStringList();

    // 说明.doc and 说明.pdf would give two entries named 说明. Second-level 乙 appearing under both 丁 and
    // 甲 is also refused, so a second-level name may belong to only one first-level menu.
    QTest::newRow("names the programs cannot find")
        << QStringList{QStringLiteral("甲/乙/说明.doc"), QStringLiteral("甲/乙/说明.pdf"),
                       QStringLiteral("丁/乙/别的.doc")}
        << QStringList()
        << QStringList{QStringLiteral("两个文件得出同一个文档名称 \"说明\"："),
                       QStringLiteral("二级菜单 \"乙\" 在【丁】和【甲】下各有一个")}
        << QStringList();

    // Every name is looked up as a bound value: a quote is text like any.
    QTest::newRow("single quotes")
        << QStringList{QStringLiteral("O'Brien 规范/Tom's 结构/O'Neil's guide.doc")}
        << QStringList{QStringLiteral("1 O'Brien 规范"),
                       QStringLiteral("2 Tom's 结构 < O'Brien 规范"),
                       QStringLiteral("3 O'Neil's guide = 资料\\O'Brien 规范\\Tom's 结构\\O'Neil's "
                                      "guide.doc < Tom's 结构")}
        << QStringList() << QStringList();

    // A line break or a tab would split or shift the name wherever it is
    // shown; each such name is listed, written so that it can be seen.
    QTest::newRow("control characters")
        << QStringList{QStringLiteral("甲/乙/第一\n第二.doc"), QStringLiteral("甲/乙/制表\t符.doc"),
                       QStringLiteral("甲/乙/响铃\a.doc"),     QStringLiteral("甲/乙/正常.doc"),
                       QStringLiteral("丙\r丁/乙二/x.doc"),    QStringLiteral("甲/二\x7f/y.doc")}
        << QStringList()
        << QStringList{QStringLiteral(
                           "文档名称含有控制字符（换行、制表符等）：甲/乙/第一\\n第二.doc"),
                       QStringLiteral(
                           "文档名称含有控制字符（换行、制表符等）：甲/乙/制表\\t符.doc"),
                       QStringLiteral(
                           "文档名称含有控制字符（换行、制表符等）：甲/乙/响铃\\x07.doc"),
                       QStringLiteral("一级菜单名称含有控制字符（换行、制表符等）：丙\\r丁"),
                       QStringLiteral("二级菜单名称含有控制字符（换行、制表符等）：甲/二\\x7F")}
        << QStringList();
}

void TestCatalogueTools::fromFolder()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, refusals);
    QFETCH(QStringList, summary);

    // 资料 sits inside the program folder where tvurl.dat is written, which is why stored paths
    // begin with 资料\.
    QTemporaryDir program;
    const QString root = program.path() + QStringLiteral("/资料/");
    QDir().mkpath(root);
    for (const QString& f : files) {
        if (f.endsWith(QLatin1Char('/')))
            QDir().mkpath(root + f);
        else
            writeFile(root + f, "x");
    }
    const QString out = program.path() + QStringLiteral("/tvurl.dat");
    const Run run = make({QStringLiteral("--from-folder"), root, out});
    // Summary parts are checked before the branch, so notes are also compared on refused runs.
    for (const QString& part : summary)
        QVERIFY2(run.notes.contains(part), qPrintable(run.notes));
    if (!refusals.isEmpty()) {
        QCOMPARE(run.code, 1);
        for (const QString& part : refusals)
            QVERIFY2(run.problems.contains(part), qPrintable(run.problems));
        // A refused run must leave neither the output nor a ".part" file next to it.
        QVERIFY(!QFile::exists(out));
        QVERIFY(!QFile::exists(out + QStringLiteral(".part")));
        return;
    }
    QVERIFY2(run.code == 0, qPrintable(run.problems));
    QCOMPARE(tables(out), expected);
}

// Builds a folder tree from the sample documents, imports it with the make tool, then opens every
// menu entry of the main window.
void TestCatalogueTools::fromFolderOpensInArchiva()
{
    // The sample documents in a tree, imported into the program folder the
    // way a keeper would, then opened through the program's own menus.
    archivatest::ProgramFolder folder;
    const QDir samples(QStringLiteral(SAMPLE_DOCUMENTS));
    const QStringList names = samples.entryList(QDir::Files, QDir::Name);
    // At least 6 files are needed so that all five places below are used and one of them is used
    // twice.
    QVERIFY(names.size() >= 6);
    // Files are dealt round these places by index modulo 5: two first-level/second-level pairs, a
    // deeper folder that folds into a joined diqu name, a file loose in a first-level folder, and,
    // for the empty QString, a file loose in 资料 itself.
    QStringList places = {QStringLiteral("设计规范/钢结构/"), QStringLiteral("设计规范/混凝土/"),
                          QStringLiteral("施工技术/模板/支撑/"), QStringLiteral("施工技术/"),
                          QString()};
    for (int i = 0; i < names.size(); ++i) {
        const QString target =
            folder.path() + QStringLiteral("资料/") + places[i % places.size()] + names[i];
        QDir().mkpath(QFileInfo(target).path());
        QVERIFY(QFile::copy(samples.filePath(names[i]), target));
    }
    const Run run = make({QStringLiteral("--from-folder"), folder.path() + QStringLiteral("资料"),
                          QStringLiteral("--program-folder"), folder.path(), folder.catalogue()});
    QVERIFY2(run.code == 0, qPrintable(run.problems));

    QStringList opened;
    // Records opened paths instead of opening files, and answers message boxes automatically while
    // keeping a history of them.
    ui::Opener::setHandler([&opened](const QString& path) { opened << path; });
    ui::MessageBox::clearHistory();
    ui::MessageBox::setAutoAnswer(true);
    const auto window = archiva::createMainWindow();
    QList<QAction*> entries;
    // Menu entries are picked out as the actions that carry data, so one such action must exist
    // per imported document.
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->data().isValid())
            entries << action;
    }
    QCOMPARE(entries.size(), names.size());
    for (QAction* entry : entries)
        entry->trigger();
    ui::MessageBox::setAutoAnswer(false);
    ui::Opener::reset();
    QVERIFY(ui::MessageBox::history().isEmpty()); // no "找不到文档文件"
    QCOMPARE(opened.size(), names.size());
    QStringList openedNames;
    for (const QString& path : opened) {
        // Each opened path must name an existing file, so the stored relative paths resolved
        // against the program folder.
        QVERIFY(QFileInfo(path).isFile());
        openedNames << QFileInfo(path).fileName();
    }
    // Sorting puts the opened names in the same order as the name-sorted listing of the samples.
    openedNames.sort();
    QCOMPARE(openedNames, names);
}

// Documents folder a is not inside program folder b, so relative paths cannot be formed. The run
// fails with code 1 and writes nothing.
void TestCatalogueTools::fromFolderOutsideProgramFolder()
{
    QTemporaryDir a, b;
    writeFile(a.path() + QStringLiteral("/甲/乙/丙.doc"), "x");
    const QString out = b.path() + QStringLiteral("/tvurl.dat");
    const Run run = make({QStringLiteral("--from-folder"), a.path(),
                          QStringLiteral("--program-folder"), b.path(), out});
    QCOMPARE(run.code, 1);
    QVERIFY(run.problems.contains(QStringLiteral("不在程序文件夹")));
    QVERIFY(!QFile::exists(out));
}

void TestCatalogueTools::fromFolderLinks_data()
{
    // Links among 资料/施工/模板/板.doc and 资料/规范/钢/梁.doc: "name=target",
    // both under 资料, or the target "外" for a folder outside it holding
    // 外.doc.
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("expected"); // tables()
    QTest::addColumn<QStringList>("notes");

    // The tables that result when the links add nothing.
    const QStringList plain{QStringLiteral("1 施工"),
                            QStringLiteral("1 规范"),
                            QStringLiteral("2 模板 < 施工"),
                            QStringLiteral("2 钢 < 规范"),
                            QStringLiteral("3 板 = 资料\\施工\\模板\\板.doc < 模板"),
                            QStringLiteral("3 梁 = 资料\\规范\\钢\\梁.doc < 钢")};
    // A link back to an ancestor folder forms a loop. It is noted and not followed, and the tables
    // stay plain.
    QTest::newRow("one link back to the parent")
        << QStringList{QStringLiteral("规范/钢/上级=规范")} << plain
        << QStringList{QStringLiteral("文件夹链接成环：规范/钢/上级 → 规范")};
    // Each looping link gets its own note.
    QTest::newRow("two links back to the parent")
        << QStringList{QStringLiteral("规范/钢/上一=规范"), QStringLiteral("规范/钢/上二=规范")}
        << plain
        << QStringList{QStringLiteral("文件夹链接成环：规范/钢/上一 → 规范"),
                       QStringLiteral("文件夹链接成环：规范/钢/上二 → 规范")};
    // Target "." is 资料 itself, and the note names it as 资料.
    QTest::newRow("a link to the top folder")
        << QStringList{QStringLiteral("施工/模板/顶=.")} << plain
        << QStringList{QStringLiteral("文件夹链接成环：施工/模板/顶 → 资料")};
    // A link to a folder inside the documents folder is not read a second time, since that folder
    // is read directly anyway.
    QTest::newRow("a link to a folder read anyway")
        << QStringList{QStringLiteral("施工/钢=规范/钢")} << plain
        << QStringList{QStringLiteral("文件夹链接指向文档文件夹中的 规范/钢，不重复读取：施工/钢")};
    // The outside folder is read once, through 外一, so its file's stored path runs through that
    // link. 外二 is then noted as already read.
    QTest::newRow("two links to one folder outside")
        << QStringList{QStringLiteral("规范/外一=外"), QStringLiteral("规范/外二=外")}
        << QStringList{QStringLiteral("1 施工"),
                       QStringLiteral("1 规范"),
                       QStringLiteral("2 模板 < 施工"),
                       QStringLiteral("2 外一 < 规范"),
                       QStringLiteral("2 钢 < 规范"),
                       QStringLiteral("3 板 = 资料\\施工\\模板\\板.doc < 模板"),
                       QStringLiteral("3 外 = 资料\\规范\\外一\\外.doc < 外一"),
                       QStringLiteral("3 梁 = 资料\\规范\\钢\\梁.doc < 钢")}
        << QStringList{QStringLiteral("文件夹已经读过，不重复读取：规范/外二 → ")};
}

void TestCatalogueTools::fromFolderLinks()
{
    QFETCH(QStringList, links);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, notes);
    QTemporaryDir program, outside;
    const QString root = program.path() + QStringLiteral("/资料/");
    writeFile(root + QStringLiteral("施工/模板/板.doc"), "x");
    writeFile(root + QStringLiteral("规范/钢/梁.doc"), "x");
    writeFile(outside.path() + QStringLiteral("/外.doc"), "x");
    for (const QString& link : links) {
        // Everything before the first '=' is the link's place under 资料; everything after it is the
        // target.
        const QString name = link.section(QLatin1Char('='), 0, 0);
        const QString target = link.section(QLatin1Char('='), 1);
        QVERIFY(QFile::link(target == QStringLiteral("外") ? outside.path() : root + target,
                            root + name));
    }
    const QString out = program.path() + QStringLiteral("/tvurl.dat");
    const Run run = make({QStringLiteral("--from-folder"), root, out});
    // Links never make the run fail; they only add notes.
    QVERIFY2(run.code == 0, qPrintable(run.problems));
    for (const QString& note : notes)
        QVERIFY2(run.notes.contains(note), qPrintable(run.notes));
    QCOMPARE(tables(out), expected);
}

void TestCatalogueTools::quotedNamesWorkEverywhere()
{
    // Names with single quotes, imported from a folder (and copied to a
    // server), then found by every window that looks a name up.
    QFETCH(ToolStore::Kind, kind);
    archivatest::ProgramFolder folder;
    const QString first = QStringLiteral("O'Brien 规范");
    const QString second = QStringLiteral("Tom's 结构");
    const QString entry = QStringLiteral("O'Neil's guide");
    // The .txt document holds 后浇带, the word the full-text search looks for below.
    const QString document =
        folder.path() + QStringLiteral("资料/%1/%2/%3.txt").arg(first, second, entry);
    writeFile(document, "地下室底板设置后浇带。");
    writeFile(folder.path() + QStringLiteral("资料/%1/%2/普通.txt").arg(first, second), "梁板。");
    // A second first-level/second-level pair with quotes lets the lookups show whether a filter on
    // one quoted name pulls in rows of another.
    writeFile(folder.path() + QStringLiteral("资料/Ann's/Bob's/别的.txt"), "柱。");
    Run run = make({QStringLiteral("--from-folder"), folder.path() + QStringLiteral("资料"),
                    QStringLiteral("--program-folder"), folder.path(), folder.catalogue()});
    QVERIFY2(run.code == 0, qPrintable(run.problems));

    QTemporaryDir dir;
    std::unique_ptr<ToolStore> server;
    if (kind == ToolStore::Server) {
        // Stops here if building the store already recorded a failure.
        server = std::make_unique<ToolStore>(catalogue(kind, dir, {}, {}));
        if (QTest::currentTestFailed())
            return;
        const QStringList csv{dir.filePath(QStringLiteral("sheng.csv")),
                              dir.filePath(QStringLiteral("diqu.csv")),
                              dir.filePath(QStringLiteral("diantai.csv"))};
        run = make(QStringList{folder.catalogue()} + csv, "export");
        QVERIFY2(run.code == 0, qPrintable(run.problems));
        run = make(server->arguments() + csv);
        QVERIFY2(run.code == 0, qPrintable(run.problems));
        writeFile(folder.path() + QStringLiteral("buildoc.ini"),
                  "[archiva]\nserver=" + server->connectionString().toUtf8() + "\n");
    }

    QStringList opened;
    ui::Opener::setHandler([&opened](const QString& path) { opened << path; });
    ui::MessageBox::clearHistory();
    ui::MessageBox::setAutoAnswer(true);
    const auto window = archiva::createMainWindow();
    // Opening the window must show no message. On failure, the first message text is printed.
    QVERIFY2(ui::MessageBox::history().isEmpty(),
             qPrintable(ui::MessageBox::history().value(0).text));
    archiva::CatalogueStore& store = *window->store();
    QCOMPARE(store.ADOConnection1->isServer(), kind == ToolStore::Server);

    // The menus: the first level filters the second by its name, the second
    // the entries by theirs, and the entry opens its document.
    QMenu* secondLevel = nullptr;
    // First-level menus are titled with the name in 【】. The loop finds the second-level menu for
    // this pair through them.
    for (QAction* a : window->menuBar()->actions()) {
        if (a->text() == QStringLiteral("【") + first + QStringLiteral("】") && a->menu())
            for (QAction* b : a->menu()->actions())
                if (b->text() == second)
                    secondLevel = b->menu();
    }
    QVERIFY(secondLevel);
    QStringList entries;
    for (QAction* a : secondLevel->actions())
        entries << a->text();
    // Only this pair's two entries must appear, with O'Neil's guide first; no row from
    // Ann's/Bob's.
    QCOMPARE(entries, (QStringList{entry, QStringLiteral("普通")}));
    secondLevel->actions().at(0)->trigger();
    QCOMPARE(opened, QStringList{document});

    // The title search.
    {
        // Edit1 and Button1Click run the title search, and Button2Click opens the found row as the
        // second recorded path.
        archiva::TFrm_wdcx search(store);
        search.Edit1->setText(QStringLiteral("O'Neil's"));
        search.Button1Click();
        QCOMPARE(search.ADOQuery1->recordCount(), 1);
        search.Button2Click();
        QCOMPARE(opened.value(1), document);
    }

    // The maintenance window's lookups and its duplicate check.
    {
        archiva::TFrmUrl maintenance(store);
        // Chooses an item the way a user would, by emitting activated for its exact-text index. A
        // failing QVERIFY here returns only from the lambda, so later checks then report the
        // failure.
        auto pick = [](ui::DBLookupComboBox* list, const QString& value) {
            const int index = list->findText(value, Qt::MatchExactly);
            QVERIFY2(index >= 0, qPrintable(value));
            emit list->activated(index);
        };
        // Choosing the first-level name must narrow the grid to the one entry and the second-level
        // list to Tom's 结构 alone.
        pick(maintenance.DBLookupComboBox2, first);
        QCOMPARE(maintenance.DBGrid1->model()->rowCount(), 1);
        QCOMPARE(maintenance.DBLookupComboBox3->count(), 1);
        pick(maintenance.DBLookupComboBox3, second);
        maintenance.Edit3->setText(entry);
        maintenance.Edit4->setText(QStringLiteral("x.doc"));
        // An entry name that already exists gives the one duplicate message.
        maintenance.Button7Click();
        QCOMPARE(ui::MessageBox::history().size(), 1);
        QCOMPARE(ui::MessageBox::history().at(0).text, QStringLiteral("已有相同内容!!  "));
        // A new quoted name adds no message. The bound-value query then confirms it was stored
        // under the chosen second-level menu.
        maintenance.Edit3->setText(QStringLiteral("Ann's 新条目"));
        maintenance.Button7Click();
        QCOMPARE(ui::MessageBox::history().size(), 1);
        data::QueryDataset check(QStringLiteral("检查"), store.ADOConnection1);
        check.setSql(QStringLiteral("select diqu from diantai where dt_ming = ?"),
                     {QStringLiteral("Ann's 新条目")});
        check.open();
        QCOMPARE(check.fieldText(QStringLiteral("diqu")), second);
    }

    // The full-text search, made from the file beside the program.
    if (kind == ToolStore::File) {
        namespace contentindex = archiva::contentindex;
        // The full-text index is built from the catalogue file beside the program, so this part
        // runs for the file store only.
        const contentindex::SyncReport report = contentindex::syncIndex(
            contentindex::cataloguePath(folder.path()), contentindex::indexPath(folder.path()));
        QVERIFY2(report.ok, qPrintable(report.error));
        archiva::ContentSearchWindow search(contentindex::indexPath(folder.path()), nullptr);
        search.words()->setText(QStringLiteral("后浇带"));
        search.search();
        // QTRY_COMPARE keeps the event loop running until the count label matches or the timeout
        // passes, so the search may finish later. Columns 0 to 2 then hold the entry, the
        // second-level name and the first-level name.
        QTRY_COMPARE(search.countLabel()->text(), QStringLiteral("共找到 1 个文档"));
        const QAbstractItemModel* hits = search.grid()->model();
        QCOMPARE(hits->index(0, 0).data().toString(), entry);
        QCOMPARE(hits->index(0, 1).data().toString(), second);
        QCOMPARE(hits->index(0, 2).data().toString(), first);
        search.openChosenDocument();
        QCOMPARE(opened.value(2), document);
    }
    // Restores the defaults so later tests see real message boxes and the real opener.
    ui::MessageBox::setAutoAnswer(false);
    ui::Opener::reset();
}

void TestCatalogueTools::append()
{
    QFETCH(ToolStore::Kind, kind);
    QTemporaryDir dir;
    // The store already holds 甲, and 乙 under 甲, so CSV rows naming them are skipped.
    const ToolStore db =
        catalogue(kind, dir, QStringLiteral("tvurl.dat"),
                  QStringLiteral("INSERT INTO sheng(sheng) VALUES ('甲');"
                                 "INSERT INTO diqu(diqu, sheng) VALUES ('乙', '甲');"));
    if (QTest::currentTestFailed())
        return;
    const QString sheng = dir.filePath(QStringLiteral("sheng.csv"));
    const QString diqu = dir.filePath(QStringLiteral("diqu.csv"));
    const QString diantai = dir.filePath(QStringLiteral("diantai.csv"));
    writeFile(sheng, "sheng\n甲\n丁\n丁\n");
    writeFile(diqu, "sheng,diqu\n甲,乙\n丁,戊\n");
    // GB18030, as older tools write it; found out by itself.
    writeFile(diantai,
              QByteArray::fromStdString(toGb18030(
                  "dt_ming,dt_wangzhi,diqu\n文档,资料\\文档.doc,乙\n文档,资料\\别的.doc,戊\n")));
    const Run run = make(QStringList{QStringLiteral("--append")} + db.arguments() +
                         QStringList{sheng, diqu, diantai});
    QVERIFY2(run.code == 0, qPrintable(run.problems));
    QVERIFY(run.notes.contains(QStringLiteral("sheng.csv:2：sheng \"甲\" 已经存在，跳过")));
    QVERIFY(run.notes.contains(QStringLiteral("sheng.csv:4：sheng \"丁\" 已经存在，跳过")));
    QVERIFY(run.notes.contains(QStringLiteral("diqu.csv:2：diqu \"乙\" 已经存在，跳过")));
    QVERIFY(run.notes.contains(QStringLiteral("diantai.csv:3：diantai \"文档\" 已经存在，跳过")));
    QVERIFY(run.notes.contains(QStringLiteral("sheng：加入 1 行，跳过 2 行")));
    QVERIFY(run.notes.contains(QStringLiteral("diantai：加入 1 行，跳过 1 行（按 GB18030 读取）")));
    // New rows follow the existing ones in key order, and the skipped rows leave no trace.
    QCOMPARE(tables(db), (QStringList{QStringLiteral("1 '甲'"), QStringLiteral("1 '丁'"),
                                      QStringLiteral("2 '乙' '甲'"), QStringLiteral("2 '戊' '丁'"),
                                      QStringLiteral("3 '文档' '资料\\文档.doc' '乙'")}));
}

void TestCatalogueTools::appendIsOneTransaction_data()
{
    // The database refuses one row of the last file, as a full disk or a
    // broken file would in the middle of a run: each store's way.
    QTest::addColumn<ToolStore::Kind>("kind");
    QTest::addColumn<QString>("refuse");
    // SQLite form: RAISE(ABORT) fails the insert of the row named 坏.
    QTest::newRow("file") << ToolStore::File
                          << QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON diantai "
                                            "WHEN NEW.dt_ming = '坏' "
                                            "BEGIN SELECT RAISE(ABORT, '写入失败'); END;");
    // PostgreSQL form: a plpgsql row trigger raises an exception for the same row.
    QTest::newRow("server")
        << ToolStore::Server
        << QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                          "IF NEW.dt_ming = '坏' THEN RAISE EXCEPTION '写入失败'; END IF; "
                          "RETURN NEW; END$$;"
                          "CREATE TRIGGER refuse BEFORE INSERT ON diantai FOR EACH ROW EXECUTE "
                          "FUNCTION refuse();");
}

void TestCatalogueTools::appendIsOneTransaction()
{
    QFETCH(ToolStore::Kind, kind);
    QFETCH(QString, refuse);
    QTemporaryDir dir;
    const ToolStore db = catalogue(kind, dir, QStringLiteral("tvurl.dat"),
                                   QStringLiteral("INSERT INTO sheng(sheng) VALUES ('甲');"));
    if (QTest::currentTestFailed())
        return;
    // The refusing trigger is added before taking the byte image, so the later comparison measures
    // only what the append run changes.
    db.execute(refuse);
    const QByteArray before = db.bytes();
    const QString sheng = dir.filePath(QStringLiteral("sheng.csv"));
    const QString diqu = dir.filePath(QStringLiteral("diqu.csv"));
    const QString diantai = dir.filePath(QStringLiteral("diantai.csv"));
    writeFile(sheng, "sheng\n丁\n");
    writeFile(diqu, "diqu,sheng\n戊,丁\n");
    writeFile(diantai, "dt_ming,dt_wangzhi,diqu\n好,a.doc,戊\n坏,b.doc,戊\n也好,c.doc,戊\n");
    const QStringList files{sheng, diqu, diantai};
    Run run = make(QStringList{QStringLiteral("--append")} + db.arguments() + files);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.problems.contains(QStringLiteral("diantai.csv:3：")), qPrintable(run.problems));
    QVERIFY(run.problems.contains(QStringLiteral("写入失败")));
    QVERIFY(run.problems.contains(db.label() + QStringLiteral(" 没有改动")));
    QCOMPARE(tables(db), QStringList{QStringLiteral("1 '甲'")});
    QCOMPARE(db.bytes(), before);

    // A row too long for its column is refused with the others, not cut.
    writeFile(diantai,
              "dt_ming,dt_wangzhi,diqu\n好,a.doc,戊\n" + longName(51).toUtf8() + ",b.doc,戊\n");
    run = make(QStringList{QStringLiteral("--append")} + db.arguments() + files);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.problems.contains(
                 QStringLiteral("diantai.csv:3：列 dt_ming 超过 50 个字符（有 51 个）")),
             qPrintable(run.problems));
    QCOMPARE(tables(db), QStringList{QStringLiteral("1 '甲'")});
    QCOMPARE(db.bytes(), before);
}

void TestCatalogueTools::roundTrip_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<ToolStore::Kind>("kind");
    // The GB18030 export is checked only against a file copy.
    QTest::newRow("utf-8, file") << QStringLiteral("utf-8") << ToolStore::File;
    QTest::newRow("gb18030, file") << QStringLiteral("gb18030") << ToolStore::File;
    QTest::newRow("utf-8, server") << QStringLiteral("utf-8") << ToolStore::Server;
}

void TestCatalogueTools::roundTrip()
{
    QFETCH(QString, encoding);
    QFETCH(ToolStore::Kind, kind);
    QTemporaryDir dir;
    // Values chosen to stress CSV: a comma with quotes, a line break inside a value, an ampersand,
    // backslashes, and both empty strings and NULLs. The DELETE leaves sheng with 2 rows, so the
    // tables hold 2 + 3 + 3 = 8 lines.
    const ToolStore source = catalogue(
        ToolStore::File, dir, QStringLiteral("a.dat"),
        QStringLiteral("INSERT INTO sheng(sheng) VALUES ('设计, \"规范\"'), (''), (NULL);"
                       "INSERT INTO diqu(diqu, sheng) VALUES ('钢\n结构', '设计, \"规范\"'),"
                       " (NULL, ''), ('混凝土', NULL);"
                       "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES "
                       "('节点 & 做法', '资料\\钢\\节点.doc', '钢\n结构'), ('', NULL, ''),"
                       " (NULL, '', NULL);"
                       "DELETE FROM sheng WHERE sheng IS NULL;"));
    const QStringList csv = {dir.filePath(QStringLiteral("sheng.csv")),
                             dir.filePath(QStringLiteral("diqu.csv")),
                             dir.filePath(QStringLiteral("diantai.csv"))};
    Run run =
        make(QStringList{QStringLiteral("--encoding"), encoding, source.path()} + csv, "export");
    QVERIFY2(run.code == 0, qPrintable(run.problems));

    QTemporaryDir copyDir;
    const ToolStore copy = catalogue(kind, copyDir, QStringLiteral("b.dat"), {});
    if (QTest::currentTestFailed())
        return;
    // --force lets the load go ahead into the freshly made copy store.
    run = make(QStringList{QStringLiteral("--force")} + copy.arguments() + csv);
    QVERIFY2(run.code == 0, qPrintable(run.problems));
    QCOMPARE(tables(copy), tables(source));
    QCOMPARE(tables(copy).size(), 8);

    // Back out again: the same bytes.
    const QStringList again = {copyDir.filePath(QStringLiteral("sheng.csv")),
                               copyDir.filePath(QStringLiteral("diqu.csv")),
                               copyDir.filePath(QStringLiteral("diantai.csv"))};
    // Exporting the copy in the same encoding must give byte-identical files, so nothing changed
    // on the way in or out.
    run = make(copy.arguments() + QStringList{QStringLiteral("--encoding"), encoding} + again,
               "export");
    QVERIFY2(run.code == 0, qPrintable(run.problems));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(readFile(again[i]), readFile(csv[i]));
}

void TestCatalogueTools::refusalsLeaveFilesAsTheyWere_data()
{
    // In a folder holding tvurl.dat, the three CSV files it was exported
    // to, a folder 子 and a documents folder 资料: a run that is refused or
    // fails leaves every file as it was, and nothing of its own behind.
    // "@" stands for that folder.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("problem");

    // Each row passes --force, so every refusal below must happen in spite of it.
    const QStringList csv{"@/sheng.csv", "@/diqu.csv", "@/diantai.csv"};
    // The first two outputs could be written before the third fails. The snapshot check shows they
    // were not changed.
    QTest::newRow("export, last output in a folder that does not exist")
        << "export"
        << QStringList{"--force", "@/tvurl.dat", "@/sheng.csv", "@/diqu.csv",
                       "@/无此文件夹/diantai.csv"}
        << "无法写入 @/无此文件夹/diantai.csv：文件夹不存在";
    QTest::newRow("export, last output a folder")
        << "export" << QStringList{"--force", "@/tvurl.dat", "@/sheng.csv", "@/diqu.csv", "@/子"}
        << "无法写入 @/子：是文件夹";
    // Two spellings of one path are caught as the same file.
    QTest::newRow("export, one output twice")
        << "export"
        << QStringList{"--force", "@/tvurl.dat", "@/sheng.csv", "@/diqu.csv", "@/./sheng.csv"}
        << "@/./sheng.csv 与 @/sheng.csv 是同一个文件";
    QTest::newRow("export over the database")
        << "export" << QStringList{"--force", "@/tvurl.dat", "@/tvurl.dat", "@/diqu.csv", "@/d.csv"}
        << "@/tvurl.dat 是要读的数据库本身";
    QTest::newRow("make over one of its CSV files")
        << "make" << QStringList{"--force", "@/diqu.csv"} + csv << "@/diqu.csv 是要读的 CSV 文件";
    QTest::newRow("make, a CSV file refused")
        << "make" << QStringList{"--force", "@/tvurl.dat", "@/sheng.csv", "@/diqu.csv", "@/子"}
        << "@/tvurl.dat 没有写入";
    // Relies on the 51-character document that the test writes under 资料/甲/乙.
    QTest::newRow("make from a folder, a name refused")
        << "make"
        << QStringList{"--force", "--from-folder", "@/资料", "--program-folder", "@", "@/tvurl.dat"}
        << "文档名称超过 50 个字符";
    // Only this row gets a tvurl.dat-journal beside the database; the test adds it by matching
    // this exact tag.
    QTest::newRow("make over a file another program is writing")
        << "make" << QStringList{"--force", "@/tvurl.dat"} + csv
        << "@/tvurl.dat 旁边有 @/tvurl.dat-journal";
}

void TestCatalogueTools::refusalsLeaveFilesAsTheyWere()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const ToolStore db =
        catalogue(ToolStore::File, dir, QStringLiteral("tvurl.dat"),
                  QStringLiteral("INSERT INTO sheng(sheng) VALUES ('甲');"
                                 "INSERT INTO diqu(diqu, sheng) VALUES ('乙', '甲');"));
    // Exports the database into its three CSV files, so the folder holds a consistent set before
    // each refused run.
    Run run = make(
        {dir.filePath(QStringLiteral("tvurl.dat")), dir.filePath(QStringLiteral("sheng.csv")),
         dir.filePath(QStringLiteral("diqu.csv")), dir.filePath(QStringLiteral("diantai.csv"))},
        "export");
    QVERIFY2(run.code == 0, qPrintable(run.problems));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("子")));
    writeFile(dir.filePath(QStringLiteral("资料/甲/乙/") + longName(51) + QStringLiteral(".doc")),
              "x");
    // The tag must match the row name above character for character, or the journal is never
    // written.
    if (QTest::currentDataTag() == QByteArray("make over a file another program is writing"))
        writeFile(dir.filePath(QStringLiteral("tvurl.dat-journal")), "unfinished");
    // Taken after all setup, so any file the run adds, removes or changes shows up in the
    // comparison.
    const QMap<QString, QByteArray> before = snapshot(dir.path());

    for (QString& a : arguments)
        a.replace(QLatin1Char('@'), dir.path());
    // qPrintable's pointer lasts until the end of this statement, which covers make's use of it.
    run = make(arguments, qPrintable(program));
    QCOMPARE(run.code, 1);
    QVERIFY2(run.problems.contains(QString(problem).replace(QLatin1Char('@'), dir.path())),
             qPrintable(run.problems));
    // Nothing claimed as written.
    QVERIFY2(!run.notes.contains(QStringLiteral("→")) &&
                 !run.notes.contains(QStringLiteral("加入")),
             qPrintable(run.notes));
    QCOMPARE(snapshot(dir.path()), before);
}

// QTEST_MAIN supplies main(). The .moc include is needed because a Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestCatalogueTools)
#include "tst_cataloguetools.moc"
