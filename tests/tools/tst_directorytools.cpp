#include "support/dbfixture.h"
#include "tools/schema.h"
#include "tools/toolrun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using fixture::readFile;
using fixture::writeFile;

namespace {

const QString password = QString::fromLatin1(schema::directoryPassword);

Run run(const QStringList& arguments, bool exporting = false)
{
    return runTool(arguments, exporting);
}

// Every row, nulls told from empty texts, in key order.
QStringList rows(const QString& db)
{
    return fixture::column(db,
                           QStringLiteral("SELECT quote(name)||quote(lxr)||quote(tel)||quote(fax)||"
                                          "quote(address)||quote(postcode)||quote(email)||"
                                          "quote(url)||quote(jj) FROM cominfo ORDER BY id"),
                           {}, password);
}

QString directory(const QTemporaryDir& dir, const QString& rows)
{
    const QString db = dir.filePath(QStringLiteral("com.mdb"));
    fixture::makeDatabase(db, QString::fromUtf8(schema::directory) + rows, password);
    return db;
}

} // namespace

class TestDirectoryTools : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void append();
    void appendIsOneTransaction();
    void update();
    void wrongFiles();
};

void TestDirectoryTools::roundTrip_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("utf-8") << QStringLiteral("utf-8") << QByteArrayLiteral("\xEF\xBB\xBF\"name\"");
    QTest::newRow("gb18030") << QStringLiteral("gb18030") << QByteArrayLiteral("\"name\"");
}

void TestDirectoryTools::roundTrip()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, start);
    QTemporaryDir dir;
    const QString db = directory(
        dir,
        QStringLiteral(
            "INSERT INTO cominfo(name, lxr, tel, fax, address, postcode, email, url, jj) VALUES"
            " ('\"恒基\"建材, 有限公司', '', NULL, '0591-1234,5678', '福州市\n江北区',"
            "  NULL, '', 'www.example', '第一行\r\n第二行 \"引号\" ''单引号'''),"
            " ('空与无', NULL, '', NULL, '', NULL, '', NULL, ''),"
            " ('𠀀 € ü', ' 前后空格 ', ',', '\"', '\"\"', ',,', 'a\rb', '\n', NULL);"));
    const QString csv = dir.filePath(QStringLiteral("cominfo.csv"));
    Run r = run({QStringLiteral("--encoding"), encoding, db, csv}, true);
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    QVERIFY(r.notes.contains(QStringLiteral("cominfo：3 行")));
    QVERIFY(readFile(csv).startsWith(start));

    const QString copy = dir.filePath(QStringLiteral("copy.mdb"));
    r = run({copy, csv});
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    QCOMPARE(rows(copy), rows(db));

    // Exporting again replaces only with --force.
    r = run({db, csv}, true);
    QCOMPARE(r.code, 1);
    QVERIFY(r.problems.contains(QStringLiteral("已经存在")));
}

void TestDirectoryTools::append()
{
    QTemporaryDir dir;
    const QString db = directory(dir, QStringLiteral("INSERT INTO cominfo(name, tel) VALUES "
                                                     "('甲公司', '1');"));
    const QString csv = dir.filePath(QStringLiteral("new.csv"));
    writeFile(csv, "name,tel,jj\n乙公司,2,\"新\"\n甲公司,3,\n乙公司,4,\n丙公司,,\"\"\n");
    const Run r = run({QStringLiteral("--append"), db, csv});
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    QVERIFY(r.notes.contains(QStringLiteral("new.csv:3：cominfo \"甲公司\" 已经存在，跳过")));
    QVERIFY(r.notes.contains(QStringLiteral("new.csv:4：cominfo \"乙公司\" 已经存在，跳过")));
    QVERIFY(r.notes.contains(QStringLiteral("cominfo：加入 2 行，跳过 2 行")));
    QCOMPARE(fixture::column(db,
                             QStringLiteral("SELECT name||' '||quote(tel)||' '||quote(jj) FROM "
                                            "cominfo ORDER BY id"),
                             {}, password),
             (QStringList{QStringLiteral("甲公司 '1' NULL"), QStringLiteral("乙公司 '2' '新'"),
                          QStringLiteral("丙公司 NULL ''")}));
}

void TestDirectoryTools::appendIsOneTransaction()
{
    QTemporaryDir dir;
    // The database refuses the third row, as a full disk would.
    const QString db = directory(dir, QStringLiteral("INSERT INTO cominfo(name) VALUES ('甲公司');"
                                                     "CREATE TRIGGER refuse BEFORE INSERT ON "
                                                     "cominfo WHEN NEW.name = '坏公司' BEGIN "
                                                     "SELECT RAISE(ABORT, '磁盘已满'); END;"));
    const QByteArray before = readFile(db);
    const QString csv = dir.filePath(QStringLiteral("new.csv"));
    writeFile(csv, "name\n乙公司\n丙公司\n坏公司\n丁公司\n");
    Run r = run({QStringLiteral("--append"), db, csv});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.problems.contains(QStringLiteral("new.csv:4：磁盘已满")), qPrintable(r.problems));
    QVERIFY(r.problems.contains(QStringLiteral("com.mdb 没有改动")));
    QCOMPARE(readFile(db), before);
    QCOMPARE(rows(db).size(), 1);

    // The same for an update that fails half-way.
    fixture::execute(db,
                     QStringLiteral("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON cominfo WHEN "
                                    "NEW.tel = '坏' BEGIN SELECT RAISE(ABORT, '磁盘已满'); END;"
                                    "INSERT INTO cominfo(name) VALUES ('乙公司');"),
                     password);
    const QByteArray beforeUpdate = readFile(db);
    writeFile(csv, "name,tel\n甲公司,1\n乙公司,坏\n");
    r = run({QStringLiteral("--update"), db, csv});
    QCOMPARE(r.code, 1);
    QCOMPARE(readFile(db), beforeUpdate);
}

void TestDirectoryTools::update()
{
    QTemporaryDir dir;
    const QString db = directory(
        dir, QStringLiteral("INSERT INTO cominfo(name, lxr, tel, jj) VALUES "
                            "('甲公司', '张', '1', '旧'), ('乙公司', '李', '2', '旧'),"
                            "('重名公司', '王', '3', '旧'), ('重名公司', '赵', '4', '旧');"));
    const QString csv = dir.filePath(QStringLiteral("change.csv"));
    // Columns left out stay as they are; an empty unquoted field makes null.
    writeFile(csv, "tel,name,jj\n\"0591-1\",甲公司,\n9,无此公司,x\n8,重名公司,x\n");
    const Run r = run({QStringLiteral("--update"), db, csv});
    QVERIFY2(r.code == 0, qPrintable(r.problems));
    QVERIFY(r.notes.contains(QStringLiteral("change.csv:3：cominfo \"无此公司\" 不存在，跳过")));
    QVERIFY(r.notes.contains(QStringLiteral("change.csv:4：cominfo \"重名公司\" 有 2 条同名记录")));
    QVERIFY(r.notes.contains(QStringLiteral("cominfo：修改 1 行，跳过 2 行")));
    QCOMPARE(
        fixture::column(db,
                        QStringLiteral("SELECT name||' '||lxr||' '||tel||' '||quote(jj) FROM "
                                       "cominfo ORDER BY id"),
                        {}, password),
        (QStringList{QStringLiteral("甲公司 张 0591-1 NULL"), QStringLiteral("乙公司 李 2 '旧'"),
                     QStringLiteral("重名公司 王 3 '旧'"), QStringLiteral("重名公司 赵 4 '旧'")}));
}

void TestDirectoryTools::wrongFiles()
{
    QTemporaryDir dir;
    const QString db = directory(dir, QString());
    const QString csv = dir.filePath(QStringLiteral("x.csv"));
    struct Case
    {
        QStringList arguments;
        QByteArray csv;
        QString problem;
    };
    const QList<Case> cases = {
        {{QStringLiteral("--append"), db, csv},
         "name,电话\n甲,1\n",
         QStringLiteral("没有列 \"电话\"")},
        {{QStringLiteral("--append"), db, csv}, "tel\n1\n", QStringLiteral("缺少列 \"name\"")},
        {{QStringLiteral("--update"), db, csv}, "name\n甲\n", QStringLiteral("没有要修改的列")},
        {{QStringLiteral("--append"), db, csv},
         "name,tel\n甲\n",
         QStringLiteral("x.csv:2：有 1 个字段，第一行列出 2 列")},
        {{QStringLiteral("--append"), db, csv},
         "name,postcode\n甲,123456789012345678901\n",
         QStringLiteral("列 postcode 超过 20 个字符（有 21 个）")},
        {{QStringLiteral("--append"), QStringLiteral("--password"), QStringLiteral("别的"), db,
          csv},
         "name\n甲\n",
         QStringLiteral("不是可读的数据库文件（或密码不对）")},
        {{QStringLiteral("--append"), dir.filePath(QStringLiteral("无.mdb")), csv},
         "name\n甲\n",
         QStringLiteral("找不到数据库文件")},
    };
    for (const Case& c : cases) {
        writeFile(csv, c.csv);
        const Run r = run(c.arguments);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.problems.contains(c.problem), qPrintable(r.problems));
        QVERIFY(rows(db).isEmpty());
    }
    const Run usage = run({QStringLiteral("--from-folder"), dir.path(), db});
    QCOMPARE(usage.code, 2);
    QVERIFY(usage.problems.startsWith(QStringLiteral("用法：make_directory")));
}

QTEST_APPLESS_MAIN(TestDirectoryTools)
#include "tst_directorytools.moc"
