/*
 * Tests command-line handling for the main program and for firmbook. readArguments must report
 * --maintenance, and it must build a short usage text only when some argument is unrecognised.
 * ui::parseArguments given an empty option list must reject every extra argument. applyArguments
 * must reveal the maintenance menu item only when that option was parsed. The parse rows feed
 * arguments, the expected flag and the expected stray argument through QTest columns.
 * maintenanceCommandShown builds a real main window over a temporary program folder.
 */
#include "programfolder.h"

#include "archiva/commandline.h"
#include "archiva/frmmain.h"
#include "archiva/startup.h"
#include "common/ui/messagebox.h"

#include <QAction>
#include <QTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void firmbookTakesNone();
    void maintenanceCommandShown();
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("maintenance");
    QTest::addColumn<QString>("unknown"); // empty: no usage text

    const QString program = QStringLiteral("/opt/buildoc/archiva");
    QTest::newRow("none") << QStringList{program} << false << QString();
    QTest::newRow("maintenance") << QStringList{program, QStringLiteral("--maintenance")} << true
                                 << QString();
    // Repeating the option still counts as given, and the repeat is not reported as unknown.
    QTest::newRow("twice") << QStringList{program, QStringLiteral("--maintenance"),
                                          QStringLiteral("--maintenance")}
                           << true << QString();
    QTest::newRow("unknown only") << QStringList{program, QStringLiteral("--help")} << false
                                  << QStringLiteral("--help");
    // A stray argument does not cancel a known one: maintenance stays on while the usage text
    // names the stray argument.
    QTest::newRow("unknown beside known")
        << QStringList{program, QStringLiteral("tvurl.dat"), QStringLiteral("--maintenance")}
        << true << QStringLiteral("tvurl.dat");
    // Matching is case-sensitive, so a capitalised spelling of the option is treated as unknown.
    QTest::newRow("near miss") << QStringList{program, QStringLiteral("--Maintenance")} << false
                               << QStringLiteral("--Maintenance");
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, maintenance);
    QFETCH(QString, unknown);

    const ui::Arguments parsed = archiva::readArguments(arguments);
    QCOMPARE(parsed.has(QStringLiteral("--maintenance")), maintenance);
    if (unknown.isEmpty()) {
        QVERIFY(parsed.usage.isEmpty());
        return;
    }
    // Short, in Chinese, naming the stray argument, the program and its option.
    QVERIFY(parsed.usage.contains(QStringLiteral("不认识的参数 ") + unknown));
    QVERIFY(parsed.usage.contains(QStringLiteral("用法：archiva [--maintenance]")));
    QVERIFY(parsed.usage.contains(QStringLiteral("修改数据库")));
    QVERIFY(parsed.usage.contains(QStringLiteral("程序照常启动")));
    // Allowing at most five line breaks keeps the usage text to a handful of lines.
    QVERIFY(parsed.usage.count(QLatin1Char('\n')) <= 5);
}

void TestCommandLine::firmbookTakesNone()
{
    const QString program = QStringLiteral("firmbook");
    // With an empty option list, the program name alone gives no usage text. Any extra argument
    // yields no options and exactly the three-line text compared below.
    QVERIFY(ui::parseArguments({program}, {}).usage.isEmpty());
    const ui::Arguments parsed = ui::parseArguments({program, QStringLiteral("--maintenance")}, {});
    QVERIFY(parsed.options.isEmpty());
    QCOMPARE(parsed.usage, QStringLiteral("firmbook：不认识的参数 --maintenance\n"
                                          "用法：firmbook（不带参数）\n"
                                          "程序照常启动。\n"));
}

void TestCommandLine::maintenanceCommandShown()
{
    archivatest::ProgramFolder folder;
    folder.makeCatalogue();
    // Auto-answer is on only while the window is built, so any box shown during creation is
    // recorded instead of blocking. It is turned off again before the checks.
    ui::MessageBox::setAutoAnswer(true);
    const auto window = archiva::createMainWindow();
    ui::MessageBox::setAutoAnswer(false);
    QVERIFY(!window->N111->isVisible());

    // Parsed arguments without the option leave the item hidden. Only the later parse that
    // contains --maintenance makes it visible.
    archiva::applyArguments(*window, archiva::readArguments({QStringLiteral("archiva")}));
    QVERIFY(!window->N111->isVisible());
    archiva::applyArguments(*window, archiva::readArguments({QStringLiteral("archiva"),
                                                             QStringLiteral("--maintenance")}));
    QVERIFY(window->N111->isVisible());
    QCOMPARE(window->N111->text(), QStringLiteral("修改数据库"));
}

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
