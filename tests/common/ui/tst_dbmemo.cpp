/*
 * Tests ui::DBMemo bound to one field of a data::TableDataset over the diantai rows. The memo
 * shows the current row's field and follows moves. Typing puts the dataset into Edit, and leaving
 * the row or calling post() stores the text. An empty table makes the memo read-only, and Esc
 * drops the pending change. Line ends are written back in the form the stored text already used
 * even though the memo shows plain \n. Each test builds its own Catalogue and dataset and sets the
 * memo's data source before opening.
 */
#include "catalogue.h"

#include "common/ui/dbmemo.h"

#include <QTest>

using ui::DBMemo;

class TestDBMemo : public QObject
{
    Q_OBJECT

private slots:
    void followsTheCurrentRowAndStoresTyping();
    void readOnlyWithoutRows();
    void lineEndsStayAsStored_data();
    void lineEndsStayAsStored();
    void escCancelsThePendingChange();
};

void TestDBMemo::followsTheCurrentRowAndStoresTyping()
{
    Catalogue catalogue(
        QString::fromUtf8(sampleRows) +
        QStringLiteral(
            "UPDATE diantai SET dt_wangzhi = 'l1' || char(13,10) || 'l2' WHERE 编号 = 2;"));
    auto pindao = catalogue.table(QStringLiteral("ADOpindao"), QStringLiteral("diantai"),
                                  {QStringLiteral("dt_ming"), QStringLiteral("dt_wangzhi")});
    DBMemo memo;
    memo.setDataSource(pindao.get(), QStringLiteral("dt_wangzhi"));
    // Nothing is shown before the dataset opens.
    QCOMPARE(memo.toPlainText(), QString());
    pindao->open();
    QCOMPARE(memo.toPlainText(), QStringLiteral("a\\1.doc"));
    pindao->next();
    // The stored CR LF is shown as a single \n.
    QCOMPARE(memo.toPlainText(), QStringLiteral("l1\nl2"));

    memo.show();
    memo.setFocus();
    memo.moveCursor(QTextCursor::End);
    QTest::keyClicks(&memo, QStringLiteral("l3"));
    QCOMPARE(pindao->state(), data::Dataset::State::Edit);
    // The l3 typed at the end is stored after the kept CR LF: l1\r\nl2l3. The memo then shows row
    // 3.
    pindao->next(); // leaving the row stores it
    QCOMPARE(catalogue.scalar(QStringLiteral("SELECT dt_wangzhi FROM diantai WHERE 编号 = 2")),
             QStringLiteral("l1\r\nl2l3"));
    QCOMPARE(memo.toPlainText(), QStringLiteral("a\\3.doc"));
}

void TestDBMemo::readOnlyWithoutRows()
{
    // No sample rows are loaded, so the table opens empty, as the count at the end confirms.
    Catalogue catalogue{QString()};
    auto pindao = catalogue.table(QStringLiteral("ADOpindao"), QStringLiteral("diantai"),
                                  {QStringLiteral("dt_ming"), QStringLiteral("dt_wangzhi")});
    DBMemo memo;
    memo.setDataSource(pindao.get(), QStringLiteral("dt_wangzhi"));
    pindao->open();
    // With no current row the memo is read-only, and typing neither starts an edit nor inserts a
    // row.
    QVERIFY(memo.isReadOnly());
    memo.show();
    QTest::keyClicks(&memo, QStringLiteral("x"));
    QCOMPARE(pindao->state(), data::Dataset::State::Browse);
    QCOMPARE(catalogue.scalar(QStringLiteral("SELECT count(*) FROM diantai")), QStringLiteral("0"));
}

void TestDBMemo::lineEndsStayAsStored_data()
{
    // What is stored, where the cursor goes (a position in the shown text,
    // -1 for the end), what is typed there ("\n" is the Enter key), and
    // what must be stored after.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("crlf, one key") << "l1\r\nl2\r\n"
                                   << -1 << "x"
                                   << "l1\r\nl2\r\nx";
    QTest::newRow("crlf, new line") << "l1\r\nl2" << -1 << "\nl3"
                                    << "l1\r\nl2\r\nl3";
    // The shown text is l1\nl2, so position 2 is just after l1. The new break is written as CR LF
    // like the existing one.
    QTest::newRow("crlf, new line inside") << "l1\r\nl2" << 2 << "\n"
                                           << "l1\r\n\r\nl2";
    // Position 3 follows the shown \n, so Backspace removes it, and the whole CR LF goes with it.
    QTest::newRow("crlf, joined lines") << "l1\r\nl2" << 3 << "\b"
                                        << "l1l2";
    QTest::newRow("lf, new line") << "l1\nl2" << -1 << "\nl3"
                                  << "l1\nl2\nl3";
    QTest::newRow("mixed, untouched ends") << "a\r\nb\nc\r\nd" << -1 << "x"
                                           << "a\r\nb\nc\r\ndx";
    // Two CR LF against one lone LF: a break typed at the start is written as CR LF, and the lone
    // LF is left alone.
    QTest::newRow("mixed, mostly crlf") << "a\r\nb\nc\r\nd" << 0 << "\n"
                                        << "\r\na\r\nb\nc\r\nd";
    // A lone CR is kept as it is when text is added after it.
    QTest::newRow("lone cr") << "a\rb" << -1 << "x"
                             << "a\rbx";
    QTest::newRow("no-break space")
        << QStringLiteral("a\u00a0b") << 0 << "x" << QStringLiteral("xa\u00a0b");
}

void TestDBMemo::lineEndsStayAsStored()
{
    QFETCH(QString, stored);
    QFETCH(int, at);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    Catalogue catalogue(QString::fromUtf8(sampleRows));
    // The value goes in as the ? parameter rather than spliced into the SQL, so its control
    // characters arrive unchanged.
    fixture::column(
        catalogue.path,
        QStringLiteral("UPDATE diantai SET dt_wangzhi = ? WHERE 编号 = 1 RETURNING 编号"),
        {stored});
    auto pindao = catalogue.table(QStringLiteral("ADOpindao"), QStringLiteral("diantai"),
                                  {QStringLiteral("dt_ming"), QStringLiteral("dt_wangzhi")});
    DBMemo memo;
    memo.setDataSource(pindao.get(), QStringLiteral("dt_wangzhi"));
    pindao->open();
    // The dataset must read back exactly what was stored before any typing starts.
    QCOMPARE(pindao->fieldText(QStringLiteral("dt_wangzhi")), stored);
    memo.show();
    memo.setFocus();
    QTextCursor cursor = memo.textCursor();
    if (at < 0)
        cursor.movePosition(QTextCursor::End);
    else
        cursor.setPosition(at);
    memo.setTextCursor(cursor);
    // Each character of typed becomes one key: \n is Return, \b is Backspace, and anything else is
    // typed as itself.
    for (const QChar c : typed) {
        if (c == QLatin1Char('\n'))
            QTest::keyClick(&memo, Qt::Key_Return);
        else if (c == QLatin1Char('\b'))
            QTest::keyClick(&memo, Qt::Key_Backspace);
        else
            QTest::keyClicks(&memo, QString(c));
    }
    // post() stores without leaving the row.
    pindao->post();
    QCOMPARE(fixture::column(catalogue.path,
                             QStringLiteral("SELECT dt_wangzhi FROM diantai WHERE 编号 = 1"))
                 .value(0),
             expected);
}

void TestDBMemo::escCancelsThePendingChange()
{
    Catalogue catalogue(QString::fromUtf8(sampleRows));
    auto pindao = catalogue.table(QStringLiteral("ADOpindao"), QStringLiteral("diantai"),
                                  {QStringLiteral("dt_ming"), QStringLiteral("dt_wangzhi")});
    DBMemo memo;
    memo.setDataSource(pindao.get(), QStringLiteral("dt_wangzhi"));
    pindao->open();
    memo.show();
    memo.setFocus();
    memo.moveCursor(QTextCursor::End);
    QTest::keyClicks(&memo, QStringLiteral("x"));
    QCOMPARE(pindao->state(), data::Dataset::State::Edit);
    // Esc returns the dataset to Browse and puts the stored text back in the memo. Moving to the
    // next row afterwards then has nothing to write.
    QTest::keyClick(&memo, Qt::Key_Escape);
    QCOMPARE(pindao->state(), data::Dataset::State::Browse);
    QCOMPARE(memo.toPlainText(), QStringLiteral("a\\1.doc"));
    pindao->next();
    QCOMPARE(catalogue.scalar(QStringLiteral("SELECT dt_wangzhi FROM diantai WHERE 编号 = 1")),
             QStringLiteral("a\\1.doc"));
}

QTEST_MAIN(TestDBMemo)
#include "tst_dbmemo.moc"
