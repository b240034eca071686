/*
 * Widget tests for ContentSearchWindow, its ClausePane and the grid's SnippetDelegate over a local
 * file index, along with the page and mark helpers they use. init builds a program folder whose
 * catalogue has three entries: two with text files and one whose file is missing. It also routes
 * ui::Opener and ui::MessageBox into the test, so nothing opens and answers are recorded; cleanup
 * undoes both. Most tests run syncIndex or a BackgroundIndexer first, then set words, call search
 * and wait with QTRY macros, since answers arrive later. Threads paused through SyncOptions
 * callbacks play another program writing the same index.
 */
#include "archiva/contentindex/catalogue.h"
#include "archiva/contentindex/indexer.h"
#include "archiva/contentsearch/clausepane.h"
#include "archiva/contentsearch/contentsearchwindow.h"
#include "archiva/contentsearch/hitmodel.h"
#include "archiva/contentsearch/snippetdelegate.h"

#include "archiva/programfolder.h"
#include "common/ui/messagebox.h"
#include "common/ui/opener.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace archiva;
using contentindex::TextPlace;

// Registered so the data-driven rows of pages can carry TextPlace lists and Page values in QTest
// columns.
Q_DECLARE_METATYPE(QList<archiva::contentindex::TextPlace>)
Q_DECLARE_METATYPE(archiva::Page)

namespace {

QString str(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

void writeText(const QString& path, const QByteArray& utf8)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(utf8);
}

// Overwrites the first page of a table of the index with other bytes, as a
// failing disk might.
void damageTable(const QString& index, const char* table)
{
    qint64 page = 0;
    {
        contentindex::IndexConnection connection;
        QString error;
        QVERIFY2(connection.open(index, false, &error), qPrintable(error));
        sqlite3_stmt* stmt = nullptr;
        // Looks up the table's root page number in sqlite_schema; SQLite numbers pages from 1.
        sqlite3_prepare_v2(connection.handle(),
                           "SELECT rootpage FROM sqlite_schema WHERE name = ?1", -1, &stmt,
                           nullptr);
        sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
        QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
        page = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        // Everything in the file itself.
        QVERIFY(connection.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    QFile file(index);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The checkpoint above left the table's pages in the main file. Page n begins at byte (n − 1)
    // × 4096 for the 4096-byte pages assumed here; root page 3, for example, starts at byte 8192.
    QVERIFY(file.seek((page - 1) * 4096));
    QByteArray noise(4096, 0);
    // A fixed pattern that is not all zeros and is the same on every run, so the damage repeats.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char(i * 131 + 7);
    file.write(noise);
}

} // namespace

class TestContentSearchWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void searchesShowsCountAndSnippet();
    void typingSearchesAfterPause();
    void opensTheChosenDocument();
    void opensAsTheMenusDo();
    void listsFailedFiles();
    void searchDuringIndexingSaysSo();
    void waitsWhileAnotherProgramWrites();
    void noErrorAfterIndexMadeAgain();
    void damagedIndexCheckedAndMadeAgain();
    void newestSearchWins();
    void pages_data();
    void pages();
    void marksAndCounts();
    void paneShowsTheChosenDocument();
    void paneShowsALongDocumentInPages();
    void snippetMarkedInColour();
    void snippetOfALongText_data();
    void snippetOfALongText();

private:
    std::unique_ptr<archivatest::ProgramFolder> m_folder;
    QStringList m_opened;
};

void TestContentSearchWindow::init()
{
    m_folder = std::make_unique<archivatest::ProgramFolder>();
    // Three entries in one region: a.txt and b.txt get texts below, and none.txt is never written,
    // so one file always fails.
    m_folder->makeCatalogue(
        str("INSERT INTO diqu(diqu, sheng) VALUES('混凝土结构', '规范');"
            "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES"
            "('后浇带做法', '资料\\a.txt', '混凝土结构'), ('梁板', '资料\\b.txt', '混凝土结构'),"
            "('缺文件', '资料\\none.txt', '混凝土结构');"));
    // a.txt splits 后浇带 across a line and uses half-width C30, while b.txt uses full-width Ｃ３０;
    // searches therefore test both line joining and width folding.
    writeText(m_folder->path() + str("资料/a.txt"),
              "地下室底板设置后浇带，后浇\n带两侧采用C30混凝土，浇筑前清理干净。");
    writeText(m_folder->path() + str("资料/b.txt"), "梁板采用Ｃ３０混凝土。");
    m_opened.clear();
    // The handler records paths instead of opening them. Auto answer and a cleared history let the
    // tests count message boxes.
    ui::Opener::setHandler([this](const QString& path) { m_opened.append(path); });
    ui::MessageBox::setAutoAnswer(true);
    ui::MessageBox::clearHistory();
}

void TestContentSearchWindow::cleanup()
{
    // Restored after each test, so the handler and auto answer do not carry into later tests.
    ui::Opener::reset();
    ui::MessageBox::setAutoAnswer(false);
    m_folder.reset();
}

void TestContentSearchWindow::searchesShowsCountAndSnippet()
{
    contentindex::syncIndex(contentindex::cataloguePath(m_folder->path()),
                            contentindex::indexPath(m_folder->path()));
    ContentSearchWindow window(contentindex::indexPath(m_folder->path()), nullptr);
    // The label's buddy must be the words edit, so the label's mnemonic moves focus there.
    QCOMPARE(window.wordsLabel()->buddy(), window.words());
    // Lower-case c30 finds both a.txt's C30 and b.txt's full-width Ｃ３０; row 1's snippet keeps b's
    // own full-width text inside the marks.
    window.words()->setText(str("c30混凝土"));
    window.search();
    QTRY_COMPARE(window.countLabel()->text(), str("共找到 2 个文档"));
    QCOMPARE(window.grid()->model()->rowCount(), 2);
    const QString snippet = window.grid()->model()->index(1, 4).data().toString();
    QVERIFY2(snippet.contains(str("【Ｃ３０混凝土】")), qPrintable(snippet));
    // Columns 0, 1 and 2 come from the catalogue's dt_ming, diqu and sheng; column 4 holds the
    // snippet.
    QCOMPARE(window.grid()->model()->index(0, 0).data().toString(), str("后浇带做法"));
    QCOMPARE(window.grid()->model()->index(0, 1).data().toString(), str("混凝土结构"));
    QCOMPARE(window.grid()->model()->index(0, 2).data().toString(), str("规范"));

    // Across the line break in the file.
    window.words()->setText(str("两侧 后浇带"));
    // Return in the edit starts a search, just as calling search() does.
    QTest::keyClick(window.words(), Qt::Key_Return);
    QTRY_COMPARE(window.countLabel()->text(), str("共找到 1 个文档"));
    QVERIFY(window.grid()->model()->index(0, 4).data().toString().contains(str("【两侧】")));

    // A lone % must find nothing rather than every document.
    window.words()->setText(str("%"));
    window.search();
    QTRY_COMPARE(window.countLabel()->text(), str("共找到 0 个文档"));
}

void TestContentSearchWindow::typingSearchesAfterPause()
{
    contentindex::syncIndex(contentindex::cataloguePath(m_folder->path()),
                            contentindex::indexPath(m_folder->path()));
    ContentSearchWindow window(contentindex::indexPath(m_folder->path()), nullptr);
    window.show();
    // Each of the three keys restarts the typing timer, so no search has run yet.
    QTest::keyClicks(window.words(), QStringLiteral("C30"));
    // Nothing yet: the search waits for the pause after the last key.
    QVERIFY(window.typingTimer()->isActive());
    QCOMPARE(window.typingTimer()->interval(), ContentSearchWindow::typingPauseMs);
    QCOMPARE(window.countLabel()->text(), QString());
    QSignalSpy fired(window.typingTimer(), &QTimer::timeout);
    QVERIFY(fired.wait(5000));
    QTRY_COMPARE(window.countLabel()->text(), str("共找到 2 个文档"));
}

void TestContentSearchWindow::opensTheChosenDocument()
{
    contentindex::syncIndex(contentindex::cataloguePath(m_folder->path()),
                            contentindex::indexPath(m_folder->path()));
    ContentSearchWindow window(contentindex::indexPath(m_folder->path()), nullptr);
    // With no row chosen, nothing opens and exactly one message box is shown.
    window.openChosenDocument(); // nothing found yet
    QCOMPARE(m_opened.size(), 0);
    QCOMPARE(ui::MessageBox::history().size(), 1);
    window.words()->setText(str("混凝土"));
    window.search();
    QTRY_COMPARE(window.grid()->model()->rowCount(), 2);
    // Rows follow key order, so row 1 is 梁板; its backslash address opens as a slash path under the
    // folder.
    window.grid()->selectRow(1);
    window.openChosenDocument();
    QCOMPARE(m_opened, QStringList{m_folder->path() + str("资料/b.txt")});
}

// By the menus' rule: the file the address names, blanks and all, and a
// refusal names the entry.
void TestContentSearchWindow::opensAsTheMenusDo()
{
    fixture::execute(m_folder->catalogue(),
                     str("INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES"
                         "('尾随空格', '资料\\c.txt ', '混凝土结构'),"
                         "('可执行的', '资料\\d.txt', '混凝土结构');"));
    // Both 'c.txt ' with a trailing blank and 'c.txt' exist, and only the first holds 斗拱, so the
    // opened path shows whether the blank was kept.
    writeText(m_folder->path() + str("资料/c.txt "), "斗拱的做法");
    writeText(m_folder->path() + str("资料/c.txt"), "另一份文件");
    writeText(m_folder->path() + str("资料/d.txt"), "斗拱与榫卯");
    // d.txt gets the owner execute bit; opening it is refused, and the message must name the entry
    // 可执行的.
    QVERIFY(QFile::setPermissions(m_folder->path() + str("资料/d.txt"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    contentindex::syncIndex(contentindex::cataloguePath(m_folder->path()),
                            contentindex::indexPath(m_folder->path()));
    ContentSearchWindow window(contentindex::indexPath(m_folder->path()), nullptr);
    window.words()->setText(str("斗拱"));
    window.search();
    QTRY_COMPARE(window.grid()->model()->rowCount(), 2);
    window.grid()->selectRow(0);
    window.openChosenDocument();
    QCOMPARE(m_opened, QStringList{m_folder->path() + str("资料/c.txt ")});
    window.grid()->selectRow(1);
    window.openChosenDocument();
    // Still only the first path, because nothing was opened for the executable file.
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(ui::MessageBox::history().size(), 1);
    QVERIFY2(ui::MessageBox::history()[0].text.contains(str("可执行的")),
             qPrintable(ui::MessageBox::history()[0].text));
}

void TestContentSearchWindow::listsFailedFiles()
{
    contentindex::syncIndex(contentindex::cataloguePath(m_folder->path()),
                            contentindex::indexPath(m_folder->path()));
    contentindex::IndexReader reader(contentindex::indexPath(m_folder->path()));
    const QList<contentindex::FailedFile> failed = reader.failedFiles();
    QCOMPARE(failed.size(), 1);
    // The address is given with a slash although the catalogue wrote a backslash.
    QCOMPARE(failed[0].address, str("资料/none.txt"));
}

void TestContentSearchWindow::searchDuringIndexingSaysSo()
{
    // Before any index: the window says so instead of failing.
    ContentSearchWindow before(contentindex::indexPath(m_folder->path()), nullptr);
    before.words()->setText(str("混凝土"));
    before.search();
    QTRY_COMPARE(before.statusLabel()->text(), str("全文索引尚未建立"));

    contentindex::BackgroundIndexer indexer(m_folder->path());
    // The window is given the indexer, so its status label follows the indexer's progress.
    ContentSearchWindow window(indexer.indexFile(), &indexer);
    QSignalSpy finished(&indexer, &contentindex::BackgroundIndexer::finished);
    indexer.start();
    QVERIFY(indexer.running());
    // The status may be either empty or an in-progress message, since the first progress report
    // may not have arrived yet.
    QVERIFY(window.statusLabel()->text().isEmpty() ||
            window.statusLabel()->text().contains(str("正在建立")));
    QVERIFY(finished.wait(20000));
    QVERIFY(!indexer.running());
    QVERIFY(indexer.lastReport().ok);
    QCOMPARE(window.statusLabel()->text(), QString());
    window.words()->setText(str("后浇带"));
    window.search();
    QTRY_COMPARE(window.countLabel()->text(), str("共找到 1 个文档"));
    // progressText puts done and total after the message; with the third argument true it gives
    // the tidying message instead of counts.
    QCOMPARE(contentindex::BackgroundIndexer::progressText(1234, 100000),
             str("正在建立全文索引 1234/100000"));
    QCOMPARE(contentindex::BackgroundIndexer::progressText(100000, 100000, true),
             str("正在整理全文索引"));
    QCOMPARE(indexingNotice(3, 10), str("全文索引正在建立（3/10），结果只含已建立索引的文档"));
}

// Another program writing the index: the status says so, searches go on,
// and the check runs once the other is done.
void TestContentSearchWindow::waitsWhileAnotherProgramWrites()
{
    const QString index = contentindex::indexPath(m_folder->path());
    const QString catalogue = contentindex::cataloguePath(m_folder->path());
    contentindex::syncIndex(catalogue, index);
    writeText(m_folder->path() + str("资料/a.txt"), "梁板的后浇带");

    // The other program stops before it reads the changed file.
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    bool resume = false;
    contentindex::SyncOptions other;
    // Progress with done == 0 comes before the changed file is read, so the other run blocks
    // there, still writing, until release sets resume.
    other.progress = [&](int done, int) {
        if (done != 0)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        paused = true;
        changed.notify_all();
        changed.wait(lock, [&] { return resume; });
    };
    std::thread run([&] { contentindex::syncIndex(catalogue, index, other); });
    // release can run twice, here and at scope exit; the second call only notifies, because the
    // join has already left run not joinable.
    auto release = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            resume = true;
        }
        changed.notify_all();
        if (run.joinable())
            run.join();
    };
    // AtExit calls release whenever the function returns, including after an early QVERIFY
    // failure. The paused thread is therefore let go and joined before its std::thread is
    // destroyed, which would otherwise call std::terminate.
    struct AtExit
    {
        std::function<void()> f;
        ~AtExit() { f(); }
    } atExit{release};
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return paused; });
    }

    contentindex::BackgroundIndexer indexer(m_folder->path());
    // A short retry interval, so the waiting indexer tries again soon after release.
    indexer.setRetryInterval(20);
    ContentSearchWindow window(index, &indexer);
    QSignalSpy finished(&indexer, &contentindex::BackgroundIndexer::finished);
    indexer.start();
    QVERIFY(finished.wait(20000));
    // The first run meets the other writer: it reports busy and keeps waiting, and both the
    // indexer and the window show the busy text. Searches still answer from the existing index,
    // where 混凝土 is in both files.
    QVERIFY(indexer.lastReport().busy);
    QVERIFY(indexer.waiting());
    const QString busy = str("另一个程序正在写入全文索引 tvurl.idx，稍后再试");
    QCOMPARE(indexer.statusText(), busy);
    QCOMPARE(window.statusLabel()->text(), busy);
    window.words()->setText(str("混凝土"));
    window.search();
    QTRY_COMPARE(window.countLabel()->text(), str("共找到 2 个文档"));

    release();
    QTRY_VERIFY_WITH_TIMEOUT(!indexer.running() && !indexer.waiting() && indexer.lastReport().ok,
                             20000);
    QCOMPARE(indexer.statusText(), QString());
    QCOMPARE(window.statusLabel()->text(), QString());
    window.search();
    // After the retry, a.txt's new text no longer contains 混凝土, so only b.txt matches.
    QTRY_COMPARE(window.countLabel()->text(), str("共找到 1 个文档"));
}

// A file that is no index is made again in the background; the window then
// shows no error for the sound index.
void TestContentSearchWindow::noErrorAfterIndexMadeAgain()
{
    // 8192 bytes of 'x' at the index path, which is no index file; the background run must replace
    // it without leaving an error in the status.
    writeText(contentindex::indexPath(m_folder->path()), QByteArray(8192, 'x'));
    contentindex::BackgroundIndexer indexer(m_folder->path());
    ContentSearchWindow window(indexer.indexFile(), &indexer);
    QSignalSpy finished(&indexer, &contentindex::BackgroundIndexer::finished);
    indexer.start();
    QVERIFY(finished.wait(20000));
    QVERIFY(indexer.lastReport().ok);
    QCOMPARE(window.statusLabel()->text(), QString());
    window.words()->setText(str("后浇带"));
    window.search();
    QTRY_COMPARE(window.countLabel()->text(), str("共找到 1 个文档"));
    QCOMPARE(window.statusLabel()->text(), QString());
}

// A damaged index is an error, never a short answer; the window has the
// index checked and made again, the status says so, and the search is
// answered in full after.
void TestContentSearchWindow::damagedIndexCheckedAndMadeAgain()
{
    contentindex::BackgroundIndexer indexer(m_folder->path());
    QSignalSpy finished(&indexer, &contentindex::BackgroundIndexer::finished);
    indexer.start();
    QVERIFY(finished.wait(20000));
    QVERIFY(indexer.lastReport().ok);
    ContentSearchWindow window(indexer.indexFile(), &indexer);
    window.words()->setText(str("混凝土"));
    window.search();
    QTRY_COMPARE(window.countLabel()->text(), str("共找到 2 个文档"));

    // The doc table's root page is overwritten after a good build and a full answer.
    damageTable(indexer.indexFile(), "doc");
    QStringList status;
    contentindex::SearchResult shown;
    QString count = str("unset");
    // The first progress signal records the window's result and count, since by then the failed
    // search has been shown and the check requested; later signals only collect status texts.
    connect(&indexer, &contentindex::BackgroundIndexer::progressChanged, this, [&] {
        // The check was asked for when the failed search was shown.
        if (status.isEmpty()) {
            shown = window.result();
            count = window.countLabel()->text();
        }
        status << indexer.statusText();
    });
    window.search();
    // Two finished signals: the first build, then the repair run started by the failed search.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
    QVERIFY2(shown.hits.isEmpty() && shown.damaged, qPrintable(shown.error));
    QCOMPARE(shown.error, str("全文索引文件 tvurl.idx 已损坏，无法检索"));
    // For a damaged result the count label stays empty, rather than showing 0 documents.
    QCOMPARE(count, QString());
    QVERIFY(indexer.lastReport().repaired);
    QVERIFY2(status.contains(str("正在检查全文索引")), qPrintable(status.join(QLatin1Char('|'))));
    QVERIFY2(status.contains(str("全文索引已损坏，正在重建")),
             qPrintable(status.join(QLatin1Char('|'))));
    QTRY_COMPARE(window.countLabel()->text(), str("共找到 2 个文档"));
    QCOMPARE(window.statusLabel()->text(), QString());
    QCOMPARE(indexer.statusText(), QString());
}

void TestContentSearchWindow::newestSearchWins()
{
    contentindex::syncIndex(contentindex::cataloguePath(m_folder->path()),
                            contentindex::indexPath(m_folder->path()));
    // A stopped search answers nothing, not a part, however many threads
    // share it.
    contentindex::Searcher searcher(contentindex::indexPath(m_folder->path()), 3);
    // Three threads share this search, and the cancel callback returns true at once, so none may
    // report part of an answer.
    const contentindex::SearchResult stopped = searcher.search(str("混凝土"), [] { return true; });
    QVERIFY(stopped.cancelled);
    QVERIFY(stopped.hits.isEmpty());
    QVERIFY(stopped.error.isEmpty());

    // Searches asked in quick succession: only the last one's answer shows,
    // whichever finishes first; the window answers at once meanwhile.
    ContentSearchWindow window(contentindex::indexPath(m_folder->path()), nullptr);
    window.words()->setText(str("混凝土"));
    window.search();
    window.words()->setText(str("后浇带"));
    window.search();
    // The window is still searching right after the second call, so the answer checked below comes
    // from the later search.
    QVERIFY(window.searching());
    QTRY_VERIFY(!window.searching());
    QCOMPARE(window.countLabel()->text(), str("共找到 1 个文档"));
    QCOMPARE(window.grid()->model()->rowCount(), 1);

    // Clearing the edit clears the grid at once; a search still under way
    // is not shown after it.
    window.words()->setText(str("混凝土"));
    window.search();
    // The search with an empty edit clears the grid at once, before the earlier search ends; the
    // checks after it show the late answer was dropped.
    window.words()->setText(QString());
    window.search();
    QCOMPARE(window.grid()->model()->rowCount(), 0);
    QTRY_VERIFY(!window.searching());
    QCOMPARE(window.grid()->model()->rowCount(), 0);
    QCOMPARE(window.countLabel()->text(), QString());
}

void TestContentSearchWindow::pages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<TextPlace>>("places");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("limit");
    QTest::addColumn<Page>("expected");

    // Rows for pageAround(text, places, current, limit), which gives the page [from, to) shown
    // around place number current.
    const QString x30(30, QLatin1Char('x'));
    // Three characters fit in a limit of 12, so the page is the whole text, 0 to 3.
    QTest::newRow("fits whole") << str("甲乙丙") << QList<TextPlace>{{1, 1}} << 0 << 12
                                << Page{0, 3};
    // Starts a third of the limit before the place: 12 / 3 = 4, so 15 − 4 = 11, and ends 12 later
    // at 23.
    QTest::newRow("a third before the place")
        << x30 << QList<TextPlace>{{15, 2}} << 0 << 12 << Page{11, 23};
    // The same rule gives 14 − 4 = 10, which is the newline itself, so the page starts after it at
    // 11.
    QTest::newRow("from the next line's start")
        << str("aaaaaaaaaa\nbbbbbbbbbbbbbbbbbbbb") << QList<TextPlace>{{14, 2}} << 0 << 12
        << Page{11, 22};
    // The place at 10 gives from 6; the page ends at 15, just past the newline at 14, rather than
    // at 6 + 12 = 18.
    QTest::newRow("to the end of a line") << str("aaaaaaaaaaaaaa\nbbbbbbbbbbbbbbbb")
                                          << QList<TextPlace>{{10, 2}} << 0 << 12 << Page{6, 15};
    // The place at 28 in 30 characters gives the last 12, from 18 to 30.
    QTest::newRow("near the end: the last part")
        << x30 << QList<TextPlace>{{28, 2}} << 0 << 12 << Page{18, 30};
    // current 1 picks {15, 2}; the page 13 to 22 holds no part of {10, 3} or {22, 3}.
    QTest::newRow("places cut by an edge left out")
        << x30 << QList<TextPlace>{{10, 3}, {15, 2}, {22, 3}} << 1 << 12 << Page{13, 22};
    // Ten x's, then ten characters outside the Basic Multilingual Plane at two UTF-16 units each,
    // 30 units in all; 16 and 28 fall between surrogate pairs (10 + 6 and 10 + 18).
    QTest::newRow("no character cut in two")
        << QString(10, QLatin1Char('x')) + str("\U00020000").repeated(10)
        << QList<TextPlace>{{20, 2}} << 0 << 13 << Page{16, 28};
    // The place covers 5 to 25, longer than the limit of 12, and the page takes it whole, from 1
    // to 25.
    QTest::newRow("a place longer than a page whole")
        << x30 << QList<TextPlace>{{5, 20}} << 0 << 12 << Page{1, 25};
}

void TestContentSearchWindow::pages()
{
    QFETCH(QString, text);
    QFETCH(QList<TextPlace>, places);
    QFETCH(int, current);
    QFETCH(int, limit);
    QFETCH(Page, expected);
    const Page page = pageAround(text, places, current, limit);
    QCOMPARE(page.from, expected.from);
    QCOMPARE(page.to, expected.to);
}

void TestContentSearchWindow::marksAndCounts()
{
    const QString text = str("后浇带两侧后浇带");
    const QList<TextPlace> places{{0, 3}, {5, 3}};
    // Each added bracket shifts later places: {0, 3} becomes {1, 3}, and {5, 3} moves past three
    // brackets to {8, 3}. first is the index of the first place on the page.
    MarkedPage all = markPage(text, places, {0, 8});
    QCOMPARE(all.text, str("【后浇带】两侧【后浇带】"));
    QCOMPARE(all.marks, (QList<TextPlace>{{1, 3}, {8, 3}}));
    QCOMPARE(all.first, 0);
    // The page {3, 8} starts at 两侧, so {0, 3} is left out, {5, 3} becomes 5 − 3 + 1 = 3, and first
    // is 1.
    MarkedPage part = markPage(text, places, {3, 8});
    QCOMPARE(part.text, str("两侧【后浇带】"));
    QCOMPARE(part.marks, (QList<TextPlace>{{3, 3}}));
    QCOMPARE(part.first, 1);

    // The current place counts from zero, so 2 shows as the third of 12; −1 with 0 places gives
    // the message for no searched words.
    QCOMPARE(placeCountText(2, 12), str("第 3 处，共 12 处"));
    QCOMPARE(placeCountText(-1, 0), str("本文档中没有检索的文字"));
    QCOMPARE(pageNotice({0, 8}, 8), QString());
    // The page's from is shown counted from one (100 becomes 101) and its to as it is; a page
    // covering all 8 characters gets no notice.
    QCOMPARE(pageNotice({100, 250}, 1000), str("文档较长（共 1000 字），这里显示第 101 至 250 字"));
}

// The chosen row's text with its places marked, counted and stepped
// through; the buttons stop at the first and the last place.
void TestContentSearchWindow::paneShowsTheChosenDocument()
{
    contentindex::syncIndex(contentindex::cataloguePath(m_folder->path()),
                            contentindex::indexPath(m_folder->path()));
    ContentSearchWindow window(contentindex::indexPath(m_folder->path()), nullptr);
    ClausePane* pane = window.clausePane();
    // The grid is the splitter's first widget and the pane its second.
    QCOMPARE(window.splitter()->widget(0), window.grid());
    QCOMPARE(window.splitter()->widget(1), pane);
    QCOMPARE(pane->textLabel()->buddy(), pane->view());
    QVERIFY(pane->view()->isReadOnly());
    QVERIFY(!pane->view()->accessibleName().isEmpty());
    QCOMPARE(pane->previousButton()->accessibleName(), str("上一处"));
    QCOMPARE(pane->nextButton()->accessibleName(), str("下一处"));
    QCOMPARE(pane->previousButton()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_P));
    QCOMPARE(pane->nextButton()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_N));
    QVERIFY(pane->view()->toPlainText().isEmpty());
    QVERIFY(!pane->nextButton()->isEnabled());

    // The stored text is the cleaned one: the break inside the second
    // 后浇带 is gone.
    window.words()->setText(str("后浇带"));
    window.search();
    // Waits for the search, for a chosen document and for the pane's load, which finishes
    // separately from the search.
    QTRY_VERIFY(!window.searching() && pane->document() >= 0 && !pane->loading());
    QPlainTextEdit* view = pane->view();
    QCOMPARE(view->toPlainText(),
             str("地下室底板设置【后浇带】，【后浇带】两侧采用C30混凝土，浇筑前清理干净。"));
    QCOMPARE(pane->countLabel()->text(), str("第 1 处，共 2 处"));
    QCOMPARE(pane->noticeLabel()->text(), QString());
    QCOMPARE(view->textCursor().selectedText(), str("后浇带"));
    // 地下室底板设置 is 7 characters and 【 sits at 7, so the selected word starts at 8.
    QCOMPARE(view->textCursor().selectionStart(), 8);
    QVERIFY(!pane->previousButton()->isEnabled());
    QVERIFY(pane->nextButton()->isEnabled());
    // Both places in colour, brackets and all; the text between not.
    auto background = [&](int position) {
        QTextCursor at(view->document());
        at.setPosition(position + 1);
        return at.charFormat().background();
    };
    // 7 is the first 【, 11 its 】, 13 the second 【, and 12 the comma between them, which is not
    // coloured.
    QCOMPARE(background(7), hitFormat().background());
    QCOMPARE(background(11), hitFormat().background());
    QCOMPARE(background(13), hitFormat().background());
    QVERIFY(background(12) != hitFormat().background());
    QVERIFY(background(0) != hitFormat().background());

    QTest::mouseClick(pane->nextButton(), Qt::LeftButton);
    QCOMPARE(pane->countLabel()->text(), str("第 2 处，共 2 处"));
    QCOMPARE(view->textCursor().selectedText(), str("后浇带"));
    // The second place follows 】 at 11, the comma at 12 and 【 at 13, so its word starts at 14.
    QCOMPARE(view->textCursor().selectionStart(), 14);
    QVERIFY(pane->previousButton()->isEnabled());
    QVERIFY(!pane->nextButton()->isEnabled());
    pane->next(); // past the last: stays
    QCOMPARE(pane->current(), 1);
    QTest::mouseClick(pane->previousButton(), Qt::LeftButton);
    QCOMPARE(pane->countLabel()->text(), str("第 1 处，共 2 处"));
    QCOMPARE(view->textCursor().selectionStart(), 8);

    // The pane follows the chosen row; several words, in text order.
    window.words()->setText(str("混凝土 c30"));
    window.search();
    QTRY_COMPARE(window.grid()->model()->rowCount(), 2);
    QTRY_VERIFY(!pane->loading());
    QVERIFY(view->toPlainText().contains(str("采用【C30】【混凝土】，")));
    // Choosing row 1 reloads the pane with b.txt without a new search.
    window.grid()->selectRow(1);
    // Touching places are two.
    QTRY_COMPARE(view->toPlainText(), str("梁板采用【Ｃ３０】【混凝土】。"));
    QCOMPARE(pane->countLabel()->text(), str("第 1 处，共 2 处"));

    // No row, no text.
    window.words()->setText(str("施工缝"));
    window.search();
    QTRY_COMPARE(window.countLabel()->text(), str("共找到 0 个文档"));
    QVERIFY(view->toPlainText().isEmpty());
    QCOMPARE(pane->countLabel()->text(), QString());
    QVERIFY(!pane->previousButton()->isEnabled() && !pane->nextButton()->isEnabled());
}

// A text longer than a page: a part around the place is shown and the
// notice says which; stepping to a place outside it shows its own part.
void TestContentSearchWindow::paneShowsALongDocumentInPages()
{
    // Each added line is 11 characters (10 and a newline), so the text runs to about 3.3 times
    // pageLimit; with a pageLimit of 1000 that would be 300 lines, 3300 characters, between the
    // two 后浇带.
    const int lines = int(ClausePane::pageLimit / 10) * 3;
    QByteArray text = "开头的后浇带。\n";
    for (int i = 0; i < lines; ++i)
        text += "混凝土浇筑养护记录。\n";
    text += "结尾的后浇带。\n";
    writeText(m_folder->path() + str("资料/b.txt"), text);
    contentindex::syncIndex(contentindex::cataloguePath(m_folder->path()),
                            contentindex::indexPath(m_folder->path()));
    ContentSearchWindow window(contentindex::indexPath(m_folder->path()), nullptr);
    ClausePane* pane = window.clausePane();
    window.words()->setText(str("后浇带"));
    window.search();
    QTRY_COMPARE(window.grid()->model()->rowCount(), 2);
    window.grid()->selectRow(1);
    QTRY_VERIFY(pane->document() >= 0 && !pane->loading() && pane->places().size() == 2);
    const QString size = QString::number(QString::fromUtf8(text).size());
    QCOMPARE(pane->page().from, 0);
    QVERIFY(pane->view()->toPlainText().startsWith(str("开头的【后浇带】。\n混凝土")));
    // The + 2 allows for the 【 and 】 of the one place on the page.
    QVERIFY(pane->view()->toPlainText().size() <= ClausePane::pageLimit + 2);
    QCOMPARE(pane->noticeLabel()->text(),
             str("文档较长（共 %1 字），这里显示第 1 至 %2 字").arg(size).arg(pane->page().to));
    QCOMPARE(pane->countLabel()->text(), str("第 1 处，共 2 处"));

    // The second place lies outside the first page, so its own page is shown, ending at the end of
    // the text.
    pane->next();
    QCOMPARE(pane->countLabel()->text(), str("第 2 处，共 2 处"));
    QVERIFY(pane->page().from > 0);
    QCOMPARE(pane->page().to, QString::fromUtf8(text).size());
    QVERIFY(pane->view()->toPlainText().startsWith(str("混凝土浇筑养护记录。")));
    QVERIFY(pane->view()->toPlainText().endsWith(str("结尾的【后浇带】。\n")));
    QCOMPARE(pane->view()->textCursor().selectedText(), str("后浇带"));
    QVERIFY(pane->noticeLabel()->text().endsWith(str("至 %1 字").arg(size)));
    pane->previous();
    QCOMPARE(pane->page().from, 0);
}

// The grid draws the snippet's 【…】 in the hit's colour, found by where
// the model says it is: the document's own brackets are no hit.
void TestContentSearchWindow::snippetMarkedInColour()
{
    // b.txt has brackets of its own around 附录, so the mark must come from the model's roles, not
    // from the first 【 in the snippet.
    writeText(m_folder->path() + str("资料/b.txt"), "见【附录】，梁采用C30。");
    contentindex::syncIndex(contentindex::cataloguePath(m_folder->path()),
                            contentindex::indexPath(m_folder->path()));
    ContentSearchWindow window(contentindex::indexPath(m_folder->path()), nullptr);
    QVERIFY(dynamic_cast<SnippetDelegate*>(window.grid()->itemDelegateForColumn(4)));
    window.words()->setText(str("c30"));
    window.search();
    QTRY_COMPARE(window.grid()->model()->rowCount(), 2);
    const QModelIndex cell = window.grid()->model()->index(1, 4);
    const QString snippet = cell.data().toString();
    QCOMPARE(snippet, str("见【附录】，梁采用【C30】。"));
    // MarkStartRole and MarkLengthRole cover 【C30】 with its brackets; column 0 gives no mark at
    // all.
    const int start = cell.data(HitModel::MarkStartRole).toInt();
    const int length = cell.data(HitModel::MarkLengthRole).toInt();
    QCOMPARE(snippet.mid(start, length), str("【C30】"));
    QVERIFY(!window.grid()->model()->index(1, 0).data(HitModel::MarkStartRole).isValid());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect rect = window.grid()->visualRect(cell);
    const QImage image = window.grid()->viewport()->grab(rect).toImage();
    // Counts pixels of exactly the hit colour in the drawn cell; more than 20 shows that the
    // delegate painted the mark.
    const QRgb amber = hitFormat().background().color().rgb();
    int marked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            marked += image.pixel(x, y) == amber;
    QVERIFY2(marked > 20, qPrintable(QString::number(marked)));
}

// The grid's snippet reads only the start of a long text when that gives
// the same snippet: never another one.
void TestContentSearchWindow::snippetOfALongText_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("typed");
    QTest::newRow("near the start") << 100 << str("后浇带");
    // Positions around 16384, the end of the first part read: 30 before it, straddling it at 16382
    // (the word spans 16382 to 16385), and well past it at 20000.
    QTest::newRow("the text after it cut") << 16384 - 30 << str("后浇带");
    QTest::newRow("across the first part's end") << 16384 - 2 << str("后浇带");
    QTest::newRow("beyond the first part") << 20000 << str("后浇带");
    // At 20000, with 混凝土 already in the opening text, both word orders must still give the same
    // snippet as a read of the whole text.
    QTest::newRow("second word near the start") << 20000 << str("后浇带 混凝土");
    QTest::newRow("first word near the start") << 20000 << str("混凝土 后浇带");
}

void TestContentSearchWindow::snippetOfALongText()
{
    QFETCH(int, at);
    QFETCH(QString, typed);
    // 3 + 3000 × 10 = 30003 characters before 后浇带 is inserted.
    QString text = str("记录。") + str("混凝土浇筑养护记录。").repeated(3000);
    text.insert(at, str("后浇带"));
    writeText(m_folder->path() + str("资料/b.txt"), text.toUtf8());
    const QString index = contentindex::indexPath(m_folder->path());
    contentindex::syncIndex(contentindex::cataloguePath(m_folder->path()), index);
    // 养护 occurs throughout b.txt and not in a.txt, so the two words give b.txt as the single hit
    // wherever 后浇带 sits; the cancel callback never stops the search.
    const contentindex::SearchResult found =
        contentindex::Searcher(index, 1).search(str("养护 后浇带"), [] { return false; });
    QCOMPARE(found.hits.size(), 1);
    contentindex::IndexReader reader(index);
    QStringList folded;
    for (const QString& w : contentindex::searchWords(typed))
        folded.append(contentindex::foldText(w));
    const contentindex::Snippet snippet = reader.snippet(found.hits[0].doc, typed);
    // The expected snippet is computed over the whole text with the same folded words, so reading
    // only the start must give the same one.
    QCOMPARE(snippet.text, contentindex::snippetText(text, folded));
    QVERIFY(snippet.markStart > 0);
}

QTEST_MAIN(TestContentSearchWindow)
#include "tst_contentsearchwindow.moc"
