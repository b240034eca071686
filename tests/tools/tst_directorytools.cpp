/*
 * Runs the directory load and export tool end to end against two kinds of store, a
 * password-protected database file and a database server, through runTool and the ToolStore
 * fixture. Each test seeds a cominfo table, writes a CSV file, runs the tool with modes such as
 * --append, --update or --force, and checks the exit code, the notes and problems printed, and the
 * rows left behind. A refused run must leave the store as it was, so many tests compare the
 * store's bytes before and after. Exit code 1 marks refused input or stores, and 2 a usage error.
 */
#include "common/data/cipherformat.h"
#include "support/dbfixture.h"
#include "tools/schema.h"
#include "tools/toolrun.h"
#include "tools/toolstore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using fixture::readFile;
using fixture::writeFile;

namespace {

// Passed to every file store made here as its password.
const QString password = QString::fromLatin1(data::directoryKey);
// Every cominfo column but the id key, so comparisons by default look at the data and not at
// generated keys.
const QStringList allColumns = {"name",     "lxr",   "tel", "fax", "address",
                                "postcode", "email", "url", "jj"};

// exporting runs the tool from the table to a CSV file; otherwise it loads a CSV file.
Run run(const QStringList& arguments, bool exporting = false)
{
    return runTool(arguments, exporting);
}

// A cominfo store named com.mdb in dir, seeded by running the rows SQL; an empty rows string
// leaves the table empty.
ToolStore directory(ToolStore::Kind kind, const QTemporaryDir& dir, const QString& rows)
{
    return ToolStore(kind, dir, QStringLiteral("com.mdb"), schema::directoryTables,
                     schema::directory, password, rows);
}

// Every row, nulls told from empty texts, in key order.
QStringList rows(const ToolStore& store, const QStringList& columns = allColumns)
{
    // Each row comes back as one string with texts quoted and NULL for null, as the expected lists
    // below show.
    return store.rows(QStringLiteral("cominfo"), columns, QStringLiteral("id"));
}

void addStores()
{
    // Lets the same test run once against a file and once against the server.
    QTest::addColumn<ToolStore::Kind>("kind");
    QTest::newRow("file") << ToolStore::File;
    QTest::newRow("server") << ToolStore::Server;
}

} // namespace

class TestDirectoryTools : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void append_data() { addStores(); }
    void append();
    void appendIsOneTransaction_data();
    void appendIsOneTransaction();
    void update_data() { addStores(); }
    void update();
    void wrongFiles_data() { addStores(); }
    void wrongFiles();
    void faultyCsv_data();
    void faultyCsv();
    void longFieldsAreShownInPart();
    void serverUsage();
    void serverWithoutTables();
    void serverTableOfOtherTypes();
    void serverWhileAnotherRunMakesTables();
};

void TestDirectoryTools::roundTrip_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<ToolStore::Kind>("kind");
    for (const ToolStore::Kind kind : {ToolStore::File, ToolStore::Server}) {
        const char* store = kind == ToolStore::File ? "file" : "server";
        // Exported UTF-8 starts with a byte-order mark and GB18030 without one; in both the
        // header's first name is quoted.
        QTest::addRow("utf-8, %s", store)
            << QStringLiteral("utf-8") << QByteArrayLiteral("\xEF\xBB\xBF\"name\"") << kind;
        QTest::addRow("gb18030, %s", store)
            << QStringLiteral("gb18030") << QByteArrayLiteral("\"name\"") << kind;
    }
}

void TestDirectoryTools::roundTrip()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, start);
    QFETCH(ToolStore::Kind, kind);
    QTemporaryDir dir;
    // The source is always a file store, seeded with values a CSV writer must quote or keep apart:
    // commas, double quotes, CR LF, a lone CR, SQL-escaped single quotes, backslashes, a tab,
    // spaces at both ends, and NULL beside empty text.
    const ToolStore source = directory(
        ToolStore::File, dir,
        QStringLiteral(
            "INSERT INTO cominfo(name, lxr, tel, fax, address, postcode, email, url, jj) VALUES"
            " ('\"恒基\"建材, 有限公司', '', NULL, '0591-1234,5678', '福州市\n江北区',"
            "  NULL, '', 'www.example', '第一行\r\n第二行 \"引号\" ''单引号'' \\N\ta\\b'),"
            " ('空与无', NULL, '', NULL, '', NULL, '', NULL, ''),"
            " ('𠀀 € ü', ' 前后空格 ', ',', '\"', '\"\"', ',,', 'a\rb', '\n', NULL);"));
    const QString csv = dir.filePath(QStringLiteral("cominfo.csv"));
    // Exports the source to cominfo.csv in the encoding under test.
    Run r = run({QStringLiteral("--encoding"), encoding, source.path(), csv}, true);
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    QVERIFY(r.notes.contains(QStringLiteral("cominfo：3 行")));
    QVERIFY(readFile(csv).startsWith(start));

    // Into a new file, or into the server's empty table.
    QTemporaryDir copyDir;
    const ToolStore copy =
        kind == ToolStore::File
            ? ToolStore(kind, copyDir, QStringLiteral("copy.mdb"), {}, schema::directory, password)
            : directory(kind, copyDir, {});
    // Stops here if making a store has already failed the test.
    if (QTest::currentTestFailed())
        return;
    // The file the fixture made is removed, so the load must create the database file itself.
    if (!copy.isServer())
        QFile::remove(copy.path());
    r = run(copy.arguments() + QStringList{csv});
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    QVERIFY2(r.notes.startsWith(QStringLiteral("cominfo：加入 3 行")), qPrintable(r.notes));
    // Compared by the data columns alone, without ids.
    QCOMPARE(rows(copy), rows(source));
    // The table made on the server gets the search indexes.
    if (copy.isServer())
        QVERIFY2(r.notes.contains(QStringLiteral("搜索索引 cominfo_jj_trgm")), qPrintable(r.notes));

    // Back out again: the same bytes.
    const QString again = dir.filePath(QStringLiteral("again.csv"));
    r = run(copy.arguments() + QStringList{QStringLiteral("--encoding"), encoding, again}, true);
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    // Exporting the loaded copy must give back the loaded file byte for byte, so loading and
    // exporting together lose nothing of these values.
    QCOMPARE(readFile(again), readFile(csv));

    // Exporting again replaces only with --force.
    r = run(copy.arguments() + QStringList{again}, true);
    QCOMPARE(r.code, 1);
    QVERIFY(r.problems.contains(QStringLiteral("已经存在")));

    // Making again over rows replaces them only with --force.
    r = run(copy.arguments() + QStringList{csv});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.problems.contains(QStringLiteral("要替换它请加 --force")), qPrintable(r.problems));
    // With --force the rows are replaced and keys start again at 1, not after the old 3.
    r = run(QStringList{QStringLiteral("--force")} + copy.arguments() + QStringList{csv});
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    QCOMPARE(rows(copy, {QStringLiteral("id"), QStringLiteral("name")}),
             (QStringList{QStringLiteral("1 '\"恒基\"建材, 有限公司'"),
                          QStringLiteral("2 '空与无'"), QStringLiteral("3 '𠀀 € ü'")}));
}

void TestDirectoryTools::append()
{
    QFETCH(ToolStore::Kind, kind);
    QTemporaryDir dir;
    const ToolStore db = directory(kind, dir,
                                   QStringLiteral("INSERT INTO cominfo(name, tel) VALUES "
                                                  "('甲公司', '1');"));
    if (QTest::currentTestFailed())
        return;
    const QString csv = dir.filePath(QStringLiteral("new.csv"));
    writeFile(csv, "name,tel,jj\n乙公司,2,\"新\"\n甲公司,3,\n乙公司,4,\n丙公司,,\"\"\n");
    const Run r = run(QStringList{QStringLiteral("--append")} + db.arguments() + QStringList{csv});
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    QVERIFY(r.notes.contains(QStringLiteral("new.csv:3：cominfo \"甲公司\" 已经存在，跳过")));
    QVERIFY(r.notes.contains(QStringLiteral("new.csv:4：cominfo \"乙公司\" 已经存在，跳过")));
    QVERIFY(r.notes.contains(QStringLiteral("cominfo：加入 2 行，跳过 2 行")));
    QCOMPARE(rows(db, {QStringLiteral("name"), QStringLiteral("tel"), QStringLiteral("jj")}),
             (QStringList{QStringLiteral("'甲公司' '1' NULL"), QStringLiteral("'乙公司' '2' '新'"),
                          QStringLiteral("'丙公司' NULL ''")}));
    // New keys follow the existing ones.
    QCOMPARE(rows(db, {QStringLiteral("id")}),
             (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
}

void TestDirectoryTools::appendIsOneTransaction_data()
{
    // The database refuses a row, as a full disk would: each store's way.
    QTest::addColumn<ToolStore::Kind>("kind");
    QTest::addColumn<QString>("refuseInsert");
    QTest::addColumn<QString>("refuseUpdate");
    // The file store needs two triggers; the server's one function checks both conditions, so its
    // refuseUpdate only attaches that function to updates.
    QTest::newRow("file") << ToolStore::File
                          << QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON cominfo WHEN "
                                            "NEW.name = '坏公司' BEGIN SELECT RAISE(ABORT, "
                                            "'磁盘已满'); END;")
                          << QStringLiteral("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON cominfo "
                                            "WHEN NEW.tel = '坏' BEGIN SELECT RAISE(ABORT, "
                                            "'磁盘已满'); END;");
    QTest::newRow("server")
        << ToolStore::Server
        << QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                          "IF NEW.name = '坏公司' OR NEW.tel = '坏' THEN RAISE EXCEPTION "
                          "'磁盘已满'; END IF; RETURN NEW; END$$;"
                          "CREATE TRIGGER refuse BEFORE INSERT ON cominfo FOR EACH ROW EXECUTE "
                          "FUNCTION refuse();")
        << QStringLiteral("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON cominfo FOR EACH ROW "
                          "EXECUTE FUNCTION refuse();");
}

void TestDirectoryTools::appendIsOneTransaction()
{
    QFETCH(ToolStore::Kind, kind);
    QFETCH(QString, refuseInsert);
    QFETCH(QString, refuseUpdate);
    QTemporaryDir dir;
    const ToolStore db = directory(kind, dir,
                                   QStringLiteral("INSERT INTO cominfo(name) VALUES "
                                                  "('甲公司');"));
    if (QTest::currentTestFailed())
        return;
    // The trigger comes after seeding, so 甲公司 is stored before refusals start.
    db.execute(refuseInsert);
    const QByteArray before = db.bytes();
    const QString csv = dir.filePath(QStringLiteral("new.csv"));
    writeFile(csv, "name\n乙公司\n丙公司\n坏公司\n丁公司\n");
    Run r = run(QStringList{QStringLiteral("--append")} + db.arguments() + QStringList{csv});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.problems.contains(QStringLiteral("new.csv:4：")), qPrintable(r.problems));
    QVERIFY(r.problems.contains(QStringLiteral("磁盘已满")));
    // The problem text must say the store is unchanged, and the bytes and the single row below
    // confirm it.
    QVERIFY(r.problems.contains(db.label() + QStringLiteral(" 没有改动")));
    QCOMPARE(db.bytes(), before);
    QCOMPARE(rows(db).size(), 1);

    // The same for an update that fails half-way.
    db.execute(refuseUpdate + QStringLiteral("INSERT INTO cominfo(name) VALUES ('乙公司');"));
    const QStringList beforeUpdate = rows(db);
    const QByteArray beforeUpdateFile = db.bytes();
    writeFile(csv, "name,tel\n甲公司,1\n乙公司,坏\n");
    r = run(QStringList{QStringLiteral("--update")} + db.arguments() + QStringList{csv});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.problems.contains(QStringLiteral("new.csv:3：")), qPrintable(r.problems));
    QVERIFY(r.problems.contains(QStringLiteral("磁盘已满")));
    QCOMPARE(rows(db), beforeUpdate);
    QCOMPARE(db.bytes(), beforeUpdateFile);
}

void TestDirectoryTools::update()
{
    QFETCH(ToolStore::Kind, kind);
    QTemporaryDir dir;
    const ToolStore db =
        directory(kind, dir,
                  QStringLiteral("INSERT INTO cominfo(name, lxr, tel, jj) VALUES "
                                 "('甲公司', '张', '1', '旧'), ('乙公司', '李', '2', '旧'),"
                                 "('重名公司', '王', '3', '旧'), ('重名公司', '赵', '4', '旧');"));
    if (QTest::currentTestFailed())
        return;
    const QString csv = dir.filePath(QStringLiteral("change.csv"));
    // Columns left out stay as they are; an empty unquoted field makes null.
    writeFile(csv, "tel,name,jj\n\"0591-1\",甲公司,\n9,无此公司,x\n8,重名公司,x\n");
    const Run r = run(QStringList{QStringLiteral("--update")} + db.arguments() + QStringList{csv});
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    QVERIFY(r.notes.contains(QStringLiteral("change.csv:3：cominfo \"无此公司\" 不存在，跳过")));
    QVERIFY(r.notes.contains(QStringLiteral("change.csv:4：cominfo \"重名公司\" 有 2 条同名记录")));
    QVERIFY(r.notes.contains(QStringLiteral("cominfo：修改 1 行，跳过 2 行")));
    QCOMPARE(rows(db, {QStringLiteral("name"), QStringLiteral("lxr"), QStringLiteral("tel"),
                       QStringLiteral("jj")}),
             (QStringList{QStringLiteral("'甲公司' '张' '0591-1' NULL"),
                          QStringLiteral("'乙公司' '李' '2' '旧'"),
                          QStringLiteral("'重名公司' '王' '3' '旧'"),
                          QStringLiteral("'重名公司' '赵' '4' '旧'")}));
}

void TestDirectoryTools::wrongFiles()
{
    QFETCH(ToolStore::Kind, kind);
    QTemporaryDir dir;
    const ToolStore store = directory(kind, dir, QString());
    if (QTest::currentTestFailed())
        return;
    const QStringList db = store.arguments();
    const QString csv = dir.filePath(QStringLiteral("x.csv"));
    struct Case
    {
        QStringList arguments;
        QByteArray csv;
        QString problem;
    };
    QList<Case> cases = {
        {QStringList{QStringLiteral("--append")} + db + QStringList{csv}, "name,电话\n甲,1\n",
         QStringLiteral("没有列 \"电话\"")},
        {QStringList{QStringLiteral("--append")} + db + QStringList{csv}, "tel\n1\n",
         QStringLiteral("缺少列 \"name\"")},
        {QStringList{QStringLiteral("--update")} + db + QStringList{csv}, "name\n甲\n",
         QStringLiteral("没有要修改的列")},
        {QStringList{QStringLiteral("--append")} + db + QStringList{csv}, "name,tel\n甲\n",
         QStringLiteral("x.csv:2：有 1 个字段，第一行列出 2 列")},
        {QStringList{QStringLiteral("--append")} + db + QStringList{csv},
         "name,postcode\n甲,123456789012345678901\n",
         QStringLiteral("列 postcode 超过 20 个字符（有 21 个）")},
        // A new load lists every refused row too, and writes none.
        {QStringList{QStringLiteral("--force")} + db + QStringList{csv},
         "name,postcode\n甲,1\n乙,123456789012345678901\n丙,123456789012345678901\n",
         QStringLiteral("x.csv:4：列 postcode 超过 20 个字符")},
    };
    if (store.isServer()) {
        // A directory path as host makes libpq look for a socket there; on port 1 nothing answers,
        // and connect_timeout bounds the wait.
        cases += {
            {{QStringLiteral("--append"), QStringLiteral("--server"),
              QStringLiteral("host=%1 port=1 dbname=nosuch connect_timeout=5").arg(dir.path()),
              csv},
             "name\n甲\n",
             QStringLiteral("无法连接数据库服务器“%1:1/nosuch”").arg(dir.path())},
        };
    } else {
        // A wrong password for the existing file, and an --append to a file that does not exist,
        // which is refused rather than created.
        cases += {
            {{QStringLiteral("--append"), QStringLiteral("--password"), QStringLiteral("别的"),
              store.path(), csv},
             "name\n甲\n",
             QStringLiteral("不是可读的数据库文件（或密码不对）")},
            {{QStringLiteral("--append"), dir.filePath(QStringLiteral("无.mdb")), csv},
             "name\n甲\n",
             QStringLiteral("找不到数据库文件")},
        };
    }
    for (const Case& c : cases) {
        writeFile(csv, c.csv);
        const Run r = run(c.arguments);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.problems.contains(c.problem), qPrintable(r.problems));
        // Whatever the cause, the table must still be empty after each refused run.
        QVERIFY(rows(store).isEmpty());
    }
    // --from-folder is not an option of this tool, so it is a usage error with exit code 2 and the
    // usage text.
    const Run usage = run({QStringLiteral("--from-folder"), dir.path(), csv});
    QCOMPARE(usage.code, 2);
    QVERIFY(usage.problems.startsWith(QStringLiteral("用法：make_directory")));
}

void TestDirectoryTools::faultyCsv_data()
{
    // A file that cannot be read as it was meant is refused with the line
    // at fault, and nothing of it is stored.
    QTest::addColumn<ToolStore::Kind>("kind");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("problems"); // parts, in one line each

    // Two GB18030 rows, placed after an ASCII header, so detection has to decide from them.
    const QByteArray gb = QByteArray::fromStdString(toGb18030("甲公司,1\n乙公司,2\n"));
    const QStringList append{QStringLiteral("--append")};
    struct Case
    {
        const char* name;
        QStringList options;
        QByteArray csv;
        QStringList problems;
    };
    const QList<Case> cases = {
        {"unclosed quote",
         append,
         "name,tel\n甲公司,1\n\"乙公司,2\n丙公司,3\n丁公司,4\n",
         {QStringLiteral("x.csv:3：引号没有闭合")}},
        {"unclosed quote, new table",
         {QStringLiteral("--force")},
         "name\n甲公司\n\"乙公司\n",
         {QStringLiteral("x.csv:3：引号没有闭合")}},
        {"two files pasted together",
         append,
         "\xEF\xBB\xBFname,tel\n甲公司,1\n\xEF\xBB\xBFname,tel\n乙公司,2\n",
         {QStringLiteral("x.csv:3：字节顺序标记")}},
        {"byte-order mark inside a field",
         append,
         "name,tel\n甲公司,1\n\"乙\n\xEF\xBB\xBF公司\",2\n",
         {QStringLiteral("x.csv:4：字节顺序标记")}},
        {"header line again",
         append,
         "name,tel\n甲公司,1\nname,tel\n乙公司,2\n",
         {QStringLiteral("x.csv:3：与第一行的列名相同")}},
        {"empty file", append, "", {QStringLiteral("x.csv：文件是空的")}},
        {"byte-order mark and blank lines only",
         append,
         "\xEF\xBB\xBF\r\n\n",
         {QStringLiteral("x.csv：文件是空的")}},
        {"UTF-8 after GB18030",
         append,
         "name,tel\n" + gb + "c,3\n丙公司,4\n",
         {QStringLiteral("x.csv:5：文字不是有效的 GB18030"),
          QStringLiteral("第 2 行起不是有效的 UTF-8")}},
        {"not UTF-8 when told so",
         {QStringLiteral("--append"), QStringLiteral("--encoding"), QStringLiteral("utf-8")},
         "name,tel\n甲公司,1\n\xFF乙公司,2\n",
         {QStringLiteral("x.csv:3：文字不是有效的 UTF-8")}},
        {"cut in the middle of a character",
         {QStringLiteral("--append"), QStringLiteral("--encoding"), QStringLiteral("utf-8")},
         "name,tel\n甲公司,1\n乙\xE5\x85",
         {QStringLiteral("x.csv:3：文字不是有效的 UTF-8")}},
        {"NUL in a field",
         append,
         QByteArray("name,tel\n甲公司,1\n乙") + '\0' + QByteArray("公司,2\n"),
         {QStringLiteral("x.csv:3：列 name 含有空字符（NUL）")}},
    };
    // Every case runs against both stores.
    for (const ToolStore::Kind kind : {ToolStore::File, ToolStore::Server}) {
        for (const Case& c : cases)
            QTest::addRow("%s, %s", kind == ToolStore::File ? "file" : "server", c.name)
                << kind << c.options << c.csv << c.problems;
    }
}

void TestDirectoryTools::faultyCsv()
{
    QFETCH(ToolStore::Kind, kind);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, problems);
    QTemporaryDir dir;
    const ToolStore db =
        directory(kind, dir, QStringLiteral("INSERT INTO cominfo(name) VALUES ('原有公司');"));
    if (QTest::currentTestFailed())
        return;
    // Both bytes and rows are taken before the run, so a change to the store that the rows would
    // not show still fails the test.
    const QByteArray before = db.bytes();
    const QStringList rowsBefore = rows(db);
    const QString file = dir.filePath(QStringLiteral("x.csv"));
    writeFile(file, csv);
    const Run r = run(options + db.arguments() + QStringList{file});
    QCOMPARE(r.code, 1);
    const QStringList lines = r.problems.split(QLatin1Char('\n'));
    // Each expected part must appear within a single line of the problems, not spread across
    // lines.
    for (const QString& part : problems) {
        bool found = false;
        for (const QString& line : lines)
            found = found || line.contains(part);
        QVERIFY2(found, qPrintable(part + QStringLiteral(" not in:\n") + r.problems));
    }
    // No note may report rows added, not even some of them.
    QVERIFY2(!r.notes.contains(QStringLiteral("加入")), qPrintable(r.notes));
    QCOMPARE(rows(db), rowsBefore);
    QCOMPARE(db.bytes(), before);
}

void TestDirectoryTools::longFieldsAreShownInPart()
{
    // A refused field is named by its start and its length, not printed
    // whole.
    QTemporaryDir dir;
    const ToolStore db = directory(ToolStore::File, dir, {});
    const QString file = dir.filePath(QStringLiteral("x.csv"));
    writeFile(file, "name,tel\n" + QByteArray("甲公司") + QString(100000, QChar(0x6587)).toUtf8() +
                        ",\"1\n2\t3\"\n");
    Run r = run(QStringList{QStringLiteral("--append")} + db.arguments() + QStringList{file});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.problems.contains(
                 QStringLiteral("x.csv:2：列 name 超过 100 个字符（有 100003 个）：甲公司文文")),
             qPrintable(r.problems.left(500)));
    // The report quotes only the field's start, 甲公司文文, and stays under 300 characters though the
    // field is 100003 long.
    QVERIFY2(r.problems.size() < 300, qPrintable(r.problems.left(500)));
}

void TestDirectoryTools::serverUsage()
{
    // The server's password is libpq's business, never a word on our command
    // line; the server stands where the file would.
    const QString conninfo = QStringLiteral("dbname=x");
    // Each is a usage error: --password beside --server, a database file beside --server, and
    // --server with no CSV file.
    const QList<QStringList> make = {
        {QStringLiteral("--server"), conninfo, QStringLiteral("--password"), QStringLiteral("p"),
         QStringLiteral("a.csv")},
        {QStringLiteral("--server"), conninfo, QStringLiteral("com.mdb"), QStringLiteral("a.csv")},
        {QStringLiteral("--server"), conninfo}};
    for (const QStringList& arguments : make) {
        const Run r = run(arguments);
        QCOMPARE(r.code, 2);
        QVERIFY(r.problems.contains(QStringLiteral("--server CONNINFO")));
    }
    // Exporting refuses a database file beside --server the same way.
    const Run r = run(
        {QStringLiteral("--server"), conninfo, QStringLiteral("com.mdb"), QStringLiteral("a.csv")},
        true);
    QCOMPARE(r.code, 2);
    QVERIFY(r.problems.contains(QStringLiteral("--server CONNINFO")));
}

void TestDirectoryTools::serverWithoutTables()
{
    // A database nobody has copied to yet: adding, changing and exporting
    // say so; making the table is what the plain form is for.
    QTemporaryDir dir;
    // A server database with no tables and nothing seeded.
    const ToolStore empty(ToolStore::Server, dir, {}, {}, nullptr, {});
    if (QTest::currentTestFailed())
        return;
    const QString csv = dir.filePath(QStringLiteral("x.csv"));
    writeFile(csv, "name\n甲\n");
    // Both --append and --update refuse, naming the store and the missing table.
    for (const QString& mode : {QStringLiteral("--append"), QStringLiteral("--update")}) {
        const Run r = run(QStringList{mode} + empty.arguments() + QStringList{csv});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.problems.contains(empty.label() + QStringLiteral(" 上没有数据表 cominfo")),
                 qPrintable(r.problems));
    }
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    Run r = run(empty.arguments() + QStringList{out}, true);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.problems.contains(QStringLiteral("表 cominfo：数据库服务器上没有这个数据表")),
             qPrintable(r.problems));
    // A failed export leaves neither the output nor its .part file behind.
    QVERIFY(!QFile::exists(out));
    QVERIFY(!QFile::exists(out + QStringLiteral(".part")));

    // Made as migrate_to_server makes it: keys given in the file kept, new
    // ones after them, other clients told of changes.
    writeFile(csv, "id,name\n5,甲\n");
    r = run(empty.arguments() + QStringList{csv});
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    writeFile(csv, "name\n乙\n");
    r = run(QStringList{QStringLiteral("--append")} + empty.arguments() + QStringList{csv});
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    QCOMPARE(rows(empty, {QStringLiteral("id"), QStringLiteral("name")}),
             (QStringList{QStringLiteral("5 '甲'"), QStringLiteral("6 '乙'")}));
    // A second connection listens on cominfo's channel; nothing may be pending before the update.
    data::PgConnection listener(empty.connectionString());
    listener.listen(data::PgConnection::notificationChannel(QStringLiteral("cominfo")));
    QVERIFY(!listener.notified());
    writeFile(csv, "name,tel\n乙,2\n");
    r = run(QStringList{QStringLiteral("--update")} + empty.arguments() + QStringList{csv});
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    // qWaitFor keeps the event loop turning for up to 10 seconds until the update's notice
    // arrives.
    QVERIFY(QTest::qWaitFor([&] { return listener.notified(); }, 10000));
}

// Made by someone else with a fixed-width name and a key the server does not
// make: filling it would pad every name and leave the programs unable to
// add a company. Refused in every mode, naming the column.
void TestDirectoryTools::serverTableOfOtherTypes()
{
    QTemporaryDir dir;
    const ToolStore store(ToolStore::Server, dir, {}, {}, nullptr, {});
    if (QTest::currentTestFailed())
        return;
    QString create = migrate::createTableStatement(schema::directoryTables[0]);
    // Makes the table as the tool would, except that name is char(100).
    store.execute(create.replace(QStringLiteral("\"name\" varchar(100)"),
                                 QStringLiteral("\"name\" char(100)")));
    const QString csv = dir.filePath(QStringLiteral("x.csv"));
    writeFile(csv, "name\n甲\n");
    // The plain load, --force and --append all refuse; even --force does not replace a table of
    // the wrong types.
    for (const QStringList& mode : {QStringList(), QStringList{QStringLiteral("--force")},
                                    QStringList{QStringLiteral("--append")}}) {
        const Run r = run(mode + store.arguments() + QStringList{csv});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.problems.contains(store.label() +
                                     QStringLiteral(" 上的数据表“cominfo”的字段“name”的类型是 "
                                                    "character(100)，应为 varchar(100)")),
                 qPrintable(r.problems));
    }
    // No mode wrote a row.
    QCOMPARE(rows(store, {QStringLiteral("id")}), QStringList());
}

// A migrate_to_server still making the tables: the load leaves them to it
// instead of failing on the server's catalogue when both make them.
void TestDirectoryTools::serverWhileAnotherRunMakesTables()
{
    QTemporaryDir dir;
    const ToolStore empty(ToolStore::Server, dir, {}, {}, nullptr, {});
    if (QTest::currentTestFailed())
        return;
    data::PgConnection other(empty.connectionString());
    // The transaction stays open until the test ends, so the claim is held for the whole run
    // below.
    data::PgTransaction making(other);
    // The other connection must hold the claim before the tool tries to make the tables.
    QVERIFY(migrate::claimTables(other));
    const QString csv = dir.filePath(QStringLiteral("x.csv"));
    writeFile(csv, "name\n甲\n");
    const Run r = run(empty.arguments() + QStringList{csv});
    QCOMPARE(r.code, 1);
    // The tool gives up with this message rather than making the tables alongside the other run.
    QVERIFY2(r.problems.contains(empty.label() + QStringLiteral(" 上另有一次复制或建表正在进行")),
             qPrintable(r.problems));
}

// Gives the test a QCoreApplication, whose event loop qWaitFor needs while waiting for the
// notification.
QTEST_GUILESS_MAIN(TestDirectoryTools)
#include "tst_directorytools.moc"
