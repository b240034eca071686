/*
 * Tests the content index: the tokenizer, the match expressions built from typed words, text
 * cleaning, and whole runs of syncIndex followed by searches on a temporary program folder. Most
 * tests build a catalogue and its files, call syncIndex, then query through Searcher and
 * IndexReader, and compare the answers with a separate source of truth: a brute-force scan of the
 * corpus texts, SQL on the catalogue, or archiva::checkDocument. The helpers in the anonymous
 * namespace open the index file directly through SQLite for integrity checks, counts and page
 * lists. main also serves as the entry of a child process that killedRunResumes starts with
 * --index-child.
 */
#include "archiva/contentindex/catalogue.h"
#include "archiva/contentindex/index.h"
#include "archiva/contentindex/indexreader.h"
#include "archiva/contentindex/searcher.h"
#include "archiva/contentindex/sync.h"
#include "archiva/contentindex/text.h"
#include "archiva/documents.h"

#include "archiva/programfolder.h"
#include "corpus.h"

#include <QProcess>
#include <QSet>
#include <QTest>

#include <sqlite3.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

using namespace archiva::contentindex;

namespace {

// The literals in this file hold Chinese text in UTF-8, so they are decoded explicitly rather than
// through the local 8-bit codec.
QString str(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A query against the index file on a plain connection of its own.
QString indexScalar(const QString& path, const char* sql)
{
    // Integrity checks tokenize again: the tokenizer must be there.
    IndexConnection connection;
    QString error;
    if (!connection.open(path, false, &error))
        return error;
    // The result is the first column of the first row as text. It is empty when the statement
    // yields no row or a NULL value, since a null text pointer decodes to an empty string. If the
    // open fails, the result is the open's error text, and if the step fails it is "error: " and
    // SQLite's message, so a caller comparing against an expected value sees why it differs.
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(connection.handle(), sql, -1, &stmt, nullptr);
    QString value;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    else if (rc != SQLITE_DONE)
        value = QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(connection.handle()));
    sqlite3_finalize(stmt);
    return value;
}

QString integrity(const QString& path)
{
    // Uses the full-text table's command form: integrity-check returns no row when the index is
    // sound and fails the step otherwise. The empty result is mapped to "ok" so that comparisons
    // read plainly.
    const QString v = indexScalar(path, "INSERT INTO t(t) VALUES('integrity-check')");
    return v.isEmpty() ? QStringLiteral("ok") : v;
}

// The entries a search finds, by key.
QSet<qint64> keysOf(const SearchResult& result)
{
    // The result is a set, so order and repeats are dropped here; queriesEqualScan checks the
    // order separately.
    QSet<qint64> keys;
    for (const Hit& hit : result.hits)
        keys.insert(hit.key);
    return keys;
}

void writeText(const QString& path, const QString& text, qint64 mtimeSecs = 0)
{
    // If the open fails, QVERIFY records the failure and returns from this helper only, so the
    // calling test goes on and fails on its later checks.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    // A zero time leaves the modification time the write gave. Fixed times such as 1700000000 and
    // 1700000100 let a test make a change that keeps the size but alters the time.
    if (mtimeSecs)
        file.setFileTime(QDateTime::fromSecsSinceEpoch(mtimeSecs),
                         QFileDevice::FileModificationTime);
}

// The pages of one table of an index file (of all tables when null), in
// file order.
QList<qint64> pagesOf(const QString& index, const char* table)
{
    QList<qint64> pages;
    sqlite3* db = nullptr;
    // Uses the dbstat virtual table, which lists every page of the file with the table or index
    // that owns it. Its page numbers start at 1, which the damage test relies on when it turns a
    // page number into a byte offset.
    sqlite3_open_v2(QFile::encodeName(index).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT pageno FROM dbstat WHERE ?1 IS NULL OR name = ?1 ORDER BY pageno",
                       -1, &stmt, nullptr);
    // Binding a null pointer as text binds SQL NULL, so "?1 IS NULL" holds and every page is
    // listed when table is null.
    sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        pages.append(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return pages;
}

} // namespace

// QTest runs each private slot as a test in declaration order. A slot ending in _data supplies the
// rows for the test of the same name, which reads them with QFETCH.
class TestContentIndex : public QObject
{
    Q_OBJECT

private slots:
    void tokens_data();
    void tokens();
    void expression_data();
    void expression();
    void cleaning_data();
    void cleaning();
    void queriesEqualScan();
    void incremental();
    void splitSearchReadsOneState();
    void killedRunResumes();
    void twoWritersOneIndex();
    void outsideFolderNotRead();
    void linkedFolderRead();
    void addressesAsTheMenus();
    void catalogueAsTheEngineReadsIt();
    void failedFilesTriedAgain();
    void unusableIndexMadeAgain_data();
    void unusableIndexMadeAgain();
    void previousVersionReadAgainButScans();
    void damagedIndexIsAnError();
};

// Each expected string is split on spaces into the tokens indexTokens must return, in order. The
// rows show the forms: a Chinese character is followed by its pair with the next one ("混|混凝"); a
// Latin or digit word is lower-cased with its tails marked "~" and its starts marked "^"; marks
// stand alone.
void TestContentIndex::tokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    auto row = [](const char* name, const char* text, const char* tokens) {
        QTest::newRow(name) << str(text) << str(tokens).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };
    row("run of three", "混凝土", "混|混凝 凝|凝土 土");
    row("lone character", "土", "土");
    row("runs split by a mark", "混凝，土", "混|混凝 凝 ， 土");
    // Letters and digits split into separate words. "C30" gives "c" and "30", each with its own
    // tails and starts, and the Chinese run after them pairs as in the first row.
    row("letters meet digits", "C30混凝土", "c|~c|^c 30|~30|~0|^3|^30 混|混凝 凝|凝土 土");
    row("full width folded", "Ｃ３０", "c|~c|^c 30|~30|~0|^3|^30");
    // The starts of "400" are "^4", "^40" and "^400", and its tails are "~400", "~00" and "~0".
    // Every tail ends at the word's end, and every start begins at its first character.
    row("mixed case, tails and starts", "HRB400",
        "hrb|~hrb|~rb|~b|^h|^hr|^hrb 400|~400|~00|~0|^4|^40|^400");
    row("marks are tokens", "a-b_c%d\"e*f'g^h",
        "a|~a|^a - b|~b|^b _ c|~c|^c % d|~d|^d \" e|~e|^e * f|~f|^f ' g|~g|^g ^ h|~h|^h");
    // A blank inside the text becomes the token "~~". The starts of "50204" stop at three
    // characters ("^502"), while its tails run from the whole word down to "~4".
    row("blank between", "GB 50204",
        "gb|~gb|~b|^g|^gb ~~ 50204|~50204|~0204|~204|~04|~4|^5|^50|^502");
    row("blanks at the ends are left out", " （C30） ", "（ c|~c|^c 30|~30|~0|^3|^30 ）");
    // The word has 19 letters. The tails that begin at its first four letters are longer than 16
    // bytes and are cut to 16 ("~abcdefghijklmnop"); the ones from "~efghijklmnopqrs" on are 15 or
    // fewer and stay whole. The starts stop at "^abc".
    row("tails cut at 16 bytes", "abcdefghijklmnopqrs",
        "abcdefghijklmnopqrs|~abcdefghijklmnop|~bcdefghijklmnopq|~cdefghijklmnopqr|~"
        "defghijklmnopqrs|~efghijklmnopqrs|~fghijklmnopqrs|~ghijklmnopqrs|~hijklmnopqrs|~"
        "ijklmnopqrs|~jklmnopqrs|~klmnopqrs|~lmnopqrs|~mnopqrs|~nopqrs|~opqrs|~pqrs|~qrs|~rs|~s|^a|"
        "^ab|^abc");
    row("marks and blanks", "%_\"*'-^ ，。", "% _ \" * ' - ^ ~~ ， 。");
    // Tab, CR, LF and the full-width space all count as blanks, so text of blanks alone gives no
    // token.
    row("only blanks", " \t\r\n　", "");
}

void TestContentIndex::tokens()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(indexTokens(text), expected);
}

// A row gives the typed text and the expression expected from matchExpression. exact is false when
// the answer must still be checked against the text, and prefix is true when the expression holds
// a token followed by '*'.
void TestContentIndex::expression_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("exact");
    // A token looked up as the start of longer ones ('*' after it).
    QTest::addColumn<bool>("prefix");
    QTest::newRow("one character") << str("混") << str("\"混\"") << true << false;
    // A Chinese run becomes its pairs joined by " + " into one phrase, so "混凝土" must have "混凝"
    // directly followed by "凝土".
    QTest::newRow("pairs") << str("混凝土") << str("\"混凝\" + \"凝土\"") << true << false;
    // Words typed apart are joined with AND and need not be adjacent in the document.
    QTest::newRow("two words ANDed")
        << str("后浇带 混凝") << str("\"后浇\" + \"浇带\" AND \"混凝\"") << true << false;
    // Within a phrase the rows show the first token looked up by a tail ("~"), the last by a start
    // ("^"), and those between by the whole token. Here "土" closes the Chinese run and "30" ends
    // the phrase as "^30".
    QTest::newRow("run then letters")
        << str("凝土C30") << str("\"凝土\" + \"土\" + \"c\" + \"^30\"") << true << false;
    QTest::newRow("letters then run")
        << str("C30混凝土") << str("\"~c\" + \"30\" + \"混凝\" + \"凝土\"") << true << false;
    QTest::newRow("one latin token is a part of any token")
        << str("CoNc") << str("\"~conc\"*") << true << true;
    // Words spelled like query operators are quoted as tokens, so AND and NEAR are searched as
    // text.
    QTest::newRow("operators are text")
        << str("AND NEAR") << str("\"~and\"* AND \"~near\"*") << true << true;
    // A double quote inside a token is doubled within the quoted token ("""").
    QTest::newRow("quote inside a word")
        << str("a\"b") << str("\"~a\" + \"\"\"\" + \"^b\"") << true << false;
    QTest::newRow("full width folded") << str("Ｃ３０") << str("\"~c\" + \"^30\"") << true << false;
    // "50204" ends the phrase, but starts stop at three characters, so the whole token is looked
    // up with '*' instead of "^50204".
    QTest::newRow("longer last token: looked up by its start")
        << str("GB50204") << str("\"~gb\" + \"50204\"*") << true << true;
    QTest::newRow("marks alone")
        << str("% _ \" * ' - ^")
        << str("\"%\" AND \"_\" AND \"\"\"\" AND \"*\" AND \"'\" AND \"-\" AND \"^\"") << true
        << false;
    // The first token has 19 letters, while tails are cut at 16 bytes. "~abcdefghijklmnop"* can
    // therefore match words that do not hold the typed text, which is why exact is false.
    QTest::newRow("long first token: checked against the text")
        << str("abcdefghijklmnopqrs混") << str("\"~abcdefghijklmnop\"* + \"混\"") << false << true;
}

void TestContentIndex::expression()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(bool, exact);
    QFETCH(bool, prefix);
    // Both flags start at the opposite of the expected value, so the test fails if matchExpression
    // leaves either one unset.
    bool isExact = !exact;
    bool isPrefix = !prefix;
    QCOMPARE(matchExpression(searchWords(typed), &isExact, &isPrefix), expected);
    QCOMPARE(isExact, exact);
    QCOMPARE(isPrefix, prefix);
}

// A line break or blanks between two Chinese characters are removed, joining the characters. After
// Latin text or after a mark, the break or blank is kept.
void TestContentIndex::cleaning_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("break between Chinese") << str("脚手\n架") << str("脚手架");
    QTest::newRow("blanks and CRLF between Chinese") << str("脚手 \r\n　架") << str("脚手架");
    QTest::newRow("break after Latin kept") << str("C30\n混凝土") << str("C30\n混凝土");
    QTest::newRow("blank between words kept") << str("GB 50204") << str("GB 50204");
    QTest::newRow("break after a mark kept") << str("。\n后浇带") << str("。\n后浇带");
}

void TestContentIndex::cleaning()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(cleanText(text), expected);
}

// 2000 generated entries are indexed in one run. The whole run must index them all, fail none, end
// with a merge and pass the integrity check before any search result counts.
void TestContentIndex::queriesEqualScan()
{
    archivatest::ProgramFolder folder;
    corpus::make(folder, 2000);
    const SyncReport report = syncIndex(cataloguePath(folder.path()), indexPath(folder.path()));
    QVERIFY2(report.ok, qPrintable(report.error));
    QCOMPARE(report.files, 2000);
    QCOMPARE(report.failed, 0);
    // The answers below come from the segments merged after the build.
    QVERIFY(report.merged);
    QCOMPARE(integrity(indexPath(folder.path())), QStringLiteral("ok"));

    const QHash<qint64, QString> texts = corpus::scanTexts(folder);
    // On one connection, and split over several, whatever this machine has.
    for (int parts : {1, 3}) {
        Searcher searcher(indexPath(folder.path()), parts);
        for (const char* q : corpus::queries) {
            const QString typed = str(q);
            const SearchResult result = searcher.search(typed);
            QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
            const QSet<qint64> expected = corpus::bruteForce(texts, typed);
            const QSet<qint64> found = keysOf(result);
            QVERIFY2(found == expected, qPrintable(QStringLiteral("%1 in %2 part(s): found %3, "
                                                                  "expected %4")
                                                       .arg(typed)
                                                       .arg(parts)
                                                       .arg(found.size())
                                                       .arg(expected.size())));
            // Besides the sets matching, the hit count must equal the expected count, so no key
            // may appear twice in hits.
            QCOMPARE(result.hits.size(), expected.size());
            // In catalogue order, each entry once.
            for (qsizetype i = 1; i < result.hits.size(); ++i)
                QVERIFY(result.hits[i - 1].key < result.hits[i].key);
        }
    }
    // The corpus is meant to exercise both sides.
    QVERIFY(!corpus::bruteForce(texts, str("斗拱")).isEmpty());
    // With 2000 entries, the bound keeps this word in fewer than one entry in ten.
    QVERIFY(corpus::bruteForce(texts, str("斗拱")).size() < 200);
    QVERIFY(!corpus::bruteForce(texts, str("脚手架立杆基")).isEmpty());
}

void TestContentIndex::incremental()
{
    archivatest::ProgramFolder folder;
    // Three entries share one diqu row, whose sheng becomes each entry's first level in describe.
    folder.makeCatalogue(
        QStringLiteral("INSERT INTO diqu(diqu, sheng) VALUES('混凝土结构', '规范');"
                       "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES"
                       "('甲', '资料\\a.txt', '混凝土结构'), ('乙', '资料\\b.txt', '混凝土结构'),"
                       "('丙', '资料\\c.txt', '混凝土结构');"));
    // All three files get the same time, so a later write with another time is seen as a change.
    writeText(folder.path() + QStringLiteral("资料/a.txt"), str("后浇带的做法"), 1700000000);
    writeText(folder.path() + QStringLiteral("资料/b.txt"), str("斗拱与榫卯"), 1700000000);
    writeText(folder.path() + QStringLiteral("资料/c.txt"), str("鲁班尺"), 1700000000);
    const QString index = indexPath(folder.path());
    const QString catalogue = cataloguePath(folder.path());
    // The caller hears when the merge after the files starts, to say so.
    int merges = 0;
    SyncOptions counting;
    // merging is called once each time a merge starts. The count shows that the first run merges
    // and the unchanged run does not.
    counting.merging = [&] {
        ++merges;
    };
    SyncReport report = syncIndex(catalogue, index, counting);
    QVERIFY2(report.ok, qPrintable(report.error));
    QCOMPARE(report.indexed, 3);
    QVERIFY(report.merged);
    QCOMPARE(merges, 1);
    Searcher searcher(index);
    IndexReader reader(index);
    QCOMPARE(searcher.search(str("后浇带")).hits.size(), 1);
    // describe returns the catalogue fields for a key. The address comes back as the catalogue
    // spells it, with a backslash, while first and second come from the entry's diqu row: "规范" and
    // "混凝土结构".
    const Description first = reader.describe(searcher.search(str("鲁班尺")).hits.value(0).key);
    QCOMPARE(first.name, str("丙"));
    QCOMPARE(first.first, str("规范"));
    QCOMPARE(first.second, str("混凝土结构"));
    QCOMPARE(first.address, str("资料\\c.txt"));

    // Nothing changed: nothing read again, nothing merged.
    report = syncIndex(catalogue, index, counting);
    QCOMPARE(report.indexed, 0);
    QCOMPARE(report.removed, 0);
    QVERIFY(!report.merged);
    // The last run ended in good order: no check.
    QVERIFY(!report.checked);
    QCOMPARE(merges, 1);

    // Changed (same size, other time), deleted, added, renamed.
    writeText(folder.path() + QStringLiteral("资料/a.txt"), str("施工缝的做法"), 1700000100);
    QFile::remove(folder.path() + QStringLiteral("资料/b.txt"));
    writeText(folder.path() + QStringLiteral("资料/d.txt"), str("夯土墙"), 1700000000);
    QVERIFY(QFile::rename(folder.path() + QStringLiteral("资料/c.txt"),
                          folder.path() + QStringLiteral("资料/c2.txt")));
    // The catalogue is edited in the same step: a new entry for d.txt, and the entry for c.txt
    // renamed to 丙二 and pointed at c2.txt.
    fixture::execute(catalogue,
                     QStringLiteral("INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES"
                                    "('丁', '资料\\d.txt', '混凝土结构');"
                                    "UPDATE diantai SET dt_wangzhi = '资料\\c2.txt', "
                                    "dt_ming = '丙二' WHERE dt_ming = '丙';"));
    report = syncIndex(catalogue, index);
    QVERIFY2(report.ok, qPrintable(report.error));
    QCOMPARE(report.indexed, 4); // a again, b now missing, c2 and d new
    QCOMPARE(report.removed, 1); // c.txt: no entry names it
    QCOMPARE(searcher.search(str("后浇带")).hits.size(), 0);
    auto nameOf = [&](const char* typed) {
        return reader.describe(searcher.search(str(typed)).hits.value(0).key).name;
    };
    QCOMPARE(nameOf("施工缝"), str("甲"));
    QCOMPARE(searcher.search(str("斗拱")).hits.size(), 0);
    QCOMPARE(nameOf("夯土墙"), str("丁"));
    const SearchResult renamed = searcher.search(str("鲁班尺"));
    QCOMPARE(renamed.hits.size(), 1);
    QCOMPARE(reader.describe(renamed.hits[0].key).name, str("丙二"));
    QCOMPARE(reader.describe(renamed.hits[0].key).address, str("资料\\c2.txt"));
    const QList<FailedFile> failed = reader.failedFiles();
    QCOMPARE(failed.size(), 1);
    // The failed file is listed by its path with a forward slash, not by the catalogue's backslash
    // address.
    QCOMPARE(failed[0].address, str("资料/b.txt"));
    QCOMPARE(failed[0].reason, str("找不到文档文件"));
    // Four rows: a, b, c2 and d. The failed b still has a row, and c is gone.
    QCOMPARE(indexScalar(index, "SELECT count(*) FROM doc"), QStringLiteral("4"));
    QCOMPARE(integrity(index), QStringLiteral("ok"));

    // The deleted entry: its file leaves the index.
    fixture::execute(catalogue, QStringLiteral("DELETE FROM diantai WHERE dt_ming = '丁'"));
    report = syncIndex(catalogue, index);
    QCOMPARE(report.removed, 1);
    QCOMPARE(searcher.search(str("夯土墙")).hits.size(), 0);
    QCOMPARE(integrity(index), QStringLiteral("ok"));
}

// A search split over several connections answers from one state of the
// index, even when the indexer commits while it runs.
void TestContentIndex::splitSearchReadsOneState()
{
    archivatest::ProgramFolder folder;
    QString rows;
    // Builds nine value rows, with a comma before every row but the first, so they join into one
    // INSERT.
    for (int i = 0; i < 9; ++i)
        rows += QStringLiteral("%1('文档%2', '资料\\%2.txt', '混凝土结构')")
                    .arg(i ? QStringLiteral(",") : QString())
                    .arg(i);
    folder.makeCatalogue(
        QStringLiteral("INSERT INTO diqu(diqu, sheng) VALUES('混凝土结构', '规范');"
                       "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES ") +
        rows);
    for (int i = 0; i < 9; ++i)
        writeText(folder.path() + QStringLiteral("资料/%1.txt").arg(i), str("后浇带的做法"),
                  1700000000);
    const QString index = indexPath(folder.path());
    const QString catalogue = cataloguePath(folder.path());
    QVERIFY(syncIndex(catalogue, index).ok);

    Searcher searcher(index, 3);
    QCOMPARE(searcher.search(str("后浇带")).hits.size(), 9);
    // Between the search taking its view and the other parts taking
    // theirs, every file changes.
    searcher.setBeforeParts([&] {
        for (int i = 0; i < 9; ++i)
            writeText(folder.path() + QStringLiteral("资料/%1.txt").arg(i), str("施工缝的做法"),
                      1700000100);
        QCOMPARE(syncIndex(catalogue, index).indexed, 9);
    });
    const SearchResult during = searcher.search(str("后浇带"));
    QVERIFY2(during.error.isEmpty(), qPrintable(during.error));
    // Every part still answers from the state before that commit, so the old word finds all nine
    // entries.
    QCOMPARE(during.hits.size(), 9);
    // An empty function clears the hook, and the next searches see the committed texts.
    searcher.setBeforeParts({});
    QCOMPARE(searcher.search(str("后浇带")).hits.size(), 0);
    QCOMPARE(searcher.search(str("施工缝")).hits.size(), 9);
}

void TestContentIndex::killedRunResumes()
{
    archivatest::ProgramFolder folder;
    corpus::make(folder, 40);
    const QString index = indexPath(folder.path());

    // A child indexes in batches of 5 and is killed in the middle of its
    // third batch, after two batches were committed.
    QProcess child;
    // Starts this same test program with --index-child and the folder. main sends that to
    // indexChild, which pauses after two committed batches.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--index-child"), folder.path()});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    // Reads the child's output until it says "mid-batch". If 60 seconds pass with nothing to read,
    // the wait fails and the loop ends.
    while (!said.contains("mid-batch") && child.waitForReadyRead(60000))
        said += child.readAllStandardOutput();
    QVERIFY2(said.contains("mid-batch"), said.constData());
    // Meanwhile another program is told at once that the index is being
    // written, and does nothing.
    const SyncReport meanwhile = syncIndex(cataloguePath(folder.path()), index);
    // A run that finds the index being written reports busy, not ok, and no error text, so a
    // caller can tell this from a failure.
    QVERIFY(meanwhile.busy);
    QVERIFY(!meanwhile.ok);
    QCOMPARE(meanwhile.error, QString());
    child.kill();
    QVERIFY(child.waitForFinished());

    QCOMPARE(integrity(index), QStringLiteral("ok"));
    // 10 documents means two committed batches of 5. The two files the child had written in its
    // third batch are not in the index.
    QCOMPARE(indexScalar(index, "SELECT count(*) FROM doc"), QStringLiteral("10"));

    // Meanwhile a search answers exactly from the files indexed so far.
    const QStringList indexed =
        indexScalar(index, "SELECT group_concat(path, '|') FROM doc").split(QLatin1Char('|'));
    const QStringList keys =
        fixture::column(folder.catalogue(), QStringLiteral("select 编号 from diantai"));
    const QStringList paths =
        fixture::column(folder.catalogue(), QStringLiteral("select dt_wangzhi from diantai"));
    QHash<qint64, QString> soFar;
    const QHash<qint64, QString> all = corpus::scanTexts(folder);
    for (int i = 0; i < keys.size(); ++i)
        if (indexed.contains(QString(paths[i]).replace(QLatin1Char('\\'), QLatin1Char('/'))))
            soFar.insert(keys[i].toLongLong(), all.value(keys[i].toLongLong()));
    QCOMPARE(soFar.size(), 10);
    {
        Searcher partial(index);
        for (const char* q : {"混凝土", "c30"})
            QCOMPARE(keysOf(partial.search(str(q))), corpus::bruteForce(soFar, str(q)));
    }

    const SyncReport report = syncIndex(cataloguePath(folder.path()), index);
    QVERIFY2(report.ok, qPrintable(report.error));
    // The killed run did not end in good order: the index is checked first,
    // and found sound.
    QVERIFY(report.checked);
    QVERIFY(!report.repaired);
    // 30 is the 40 entries less the 10 already indexed: the resumed run reads only what is
    // missing.
    QCOMPARE(report.indexed, 30);
    // The resumed build ends merged like any other.
    QVERIFY(report.merged);
    QCOMPARE(integrity(index), QStringLiteral("ok"));
    QCOMPARE(indexScalar(index, "SELECT count(*) FROM doc"), QStringLiteral("40"));
    // The count less the distinct count is zero only when no path has two rows.
    QCOMPARE(indexScalar(index, "SELECT count(*) - count(DISTINCT path) FROM doc"),
             QStringLiteral("0"));
    const QHash<qint64, QString> texts = corpus::scanTexts(folder);
    Searcher searcher(index);
    for (const char* q : {"混凝土", "c30", "检验批"})
        QCOMPARE(keysOf(searcher.search(str(q))), corpus::bruteForce(texts, str(q)));
}

// Two programs on one index: files are read outside any transaction, so
// searches and other connections are never held up by an extractor; a
// second run is told the first is writing; no file ends up missing or
// twice.
void TestContentIndex::twoWritersOneIndex()
{
    archivatest::ProgramFolder folder;
    corpus::make(folder, 30);
    const QString index = indexPath(folder.path());
    const QString catalogue = cataloguePath(folder.path());

    // The first run stops in its second batch, between two files read.
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    bool resume = false;
    SyncOptions first;
    first.batchFiles = 5;
    // With batches of 5, done reaching 7 falls inside the second batch, which holds files 6 to 10.
    // The run signals that it is paused and blocks until resume is set.
    first.progress = [&](int done, int) {
        if (done != 7)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        paused = true;
        changed.notify_all();
        changed.wait(lock, [&] { return resume; });
    };
    SyncReport firstReport;
    std::thread run([&] { firstReport = syncIndex(catalogue, index, first); });
    // The destructor runs go, so that if a QVERIFY returns early the worker is still released and
    // joined. Destroying a std::thread that is still joinable would call std::terminate.
    struct Resume
    {
        std::function<void()> go;
        ~Resume() { go(); }
    } resumeAtExit{[&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            resume = true;
        }
        changed.notify_all();
        // go also runs from the destructor after the explicit call at the end. The join is skipped
        // the second time because the thread is no longer joinable.
        if (run.joinable())
            run.join();
    }};
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The checks below need the first run held at its pause, so the main thread waits for
        // paused.
        changed.wait(lock, [&] { return paused; });
    }

    // Another connection may write at once (no waiting on a lock)...
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(index).constData(), &other, SQLITE_OPEN_READWRITE,
                             nullptr),
             SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once. Its success shows that the paused run holds no
    // write transaction while it reads files.
    const int rc = sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr);
    const QString message = QString::fromUtf8(sqlite3_errmsg(other));
    sqlite3_close(other);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
    // ... a search answers from the batch written so far ...
    Searcher searcher(index);
    const SearchResult during = searcher.search(str("混凝土"));
    QVERIFY2(during.error.isEmpty(), qPrintable(during.error));
    // ... and a second run is told the index is being written.
    const SyncReport second = syncIndex(catalogue, index);
    QVERIFY(second.busy);
    QVERIFY(!second.ok);
    QCOMPARE(second.error, QString());

    // Lets the first run finish and joins it before its report is read.
    resumeAtExit.go();
    QVERIFY2(firstReport.ok, qPrintable(firstReport.error));
    QCOMPARE(firstReport.indexed, 30);
    const SyncReport again = syncIndex(catalogue, index);
    QVERIFY2(again.ok, qPrintable(again.error));
    // The first run indexed all 30 files, so a later run finds nothing to read.
    QCOMPARE(again.indexed, 0);
    QCOMPARE(indexScalar(index, "SELECT count(*) FROM doc"), QStringLiteral("30"));
    QCOMPARE(indexScalar(index, "SELECT count(*) - count(DISTINCT path) FROM doc"),
             QStringLiteral("0"));
    QCOMPARE(integrity(index), QStringLiteral("ok"));
    const QHash<qint64, QString> texts = corpus::scanTexts(folder);
    for (const char* q : {"混凝土", "c30"})
        QCOMPARE(keysOf(searcher.search(str(q))), corpus::bruteForce(texts, str(q)));
}

void TestContentIndex::outsideFolderNotRead()
{
    archivatest::ProgramFolder folder;
    QTemporaryDir elsewhere;
    writeText(elsewhere.path() + QStringLiteral("/secret.txt"), str("机密文件"));
    // "../<elsewhere>/secret.txt" from the program folder.
    const QString relative =
        QDir(folder.path()).relativeFilePath(elsewhere.path() + QStringLiteral("/secret.txt"));
    QVERIFY(relative.startsWith(QStringLiteral("..")));
    folder.makeCatalogue(
        QStringLiteral("INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES('外', '%1');")
            .arg(relative));
    const SyncReport report = syncIndex(cataloguePath(folder.path()), indexPath(folder.path()));
    QVERIFY2(report.ok, qPrintable(report.error));
    Searcher searcher(indexPath(folder.path()));
    IndexReader reader(indexPath(folder.path()));
    QCOMPARE(searcher.search(str("机密")).hits.size(), 0);
    const QList<FailedFile> failed = reader.failedFiles();
    QCOMPARE(failed.size(), 1);
    // The file exists and is readable, but it is never read: it is listed as failed with a reason,
    // and nothing is found for its words.
    QVERIFY(failed[0].reason.contains(str("不在程序文件夹内")));
}

// A documents folder on another disk, linked into the program folder, opens
// from the menus, so its files are found by their contents too.
void TestContentIndex::linkedFolderRead()
{
    archivatest::ProgramFolder folder;
    QTemporaryDir otherDisk;
    writeText(otherDisk.path() + QStringLiteral("/规范.txt"), str("后浇带的封闭时间"));
    // The link makes 资料 inside the program folder point at a folder elsewhere. A file reached
    // through it counts as inside the folder: it is read and not listed as failed.
    QVERIFY(QFile::link(otherDisk.path(), folder.path() + QStringLiteral("/资料")));
    folder.makeCatalogue(QStringLiteral(
        "INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES('规范', '资料\\规范.txt');"));
    const SyncReport report = syncIndex(cataloguePath(folder.path()), indexPath(folder.path()));
    QVERIFY2(report.ok, qPrintable(report.error));
    Searcher searcher(indexPath(folder.path()));
    IndexReader reader(indexPath(folder.path()));
    QCOMPARE(searcher.search(str("后浇带")).hits.size(), 1);
    QCOMPARE(reader.failedFiles().size(), 0);
}

// The catalogue read through the data layer gives each entry the names one
// statement on the file gives it: the first-level menu of the first row
// naming its second-level one, nulls kept, entries by key.
void TestContentIndex::catalogueAsTheEngineReadsIt()
{
    archivatest::ProgramFolder folder;
    // The rows cover these cases: two diqu rows for '结构' with different sheng, a diqu row with a
    // NULL key, a sheng that is NULL, an entry with all fields NULL, an empty address, and a diqu
    // missing from the diqu table. The keys are inserted out of order.
    folder.makeCatalogue(QStringLiteral(
        "INSERT INTO diqu(diqu, sheng) VALUES('结构', '规范'), ('结构', '图集'), (NULL, '空'),"
        " ('无上级', NULL);"
        "INSERT INTO diantai(编号, dt_ming, dt_wangzhi, diqu) VALUES"
        " (9, '甲', '资料\\a.txt', '结构'), (2, NULL, NULL, NULL), (5, '丙', '', '无上级'),"
        " (7, '丁', 'd.txt', '不在表中');"));
    std::vector<CatalogueEntry> entries;
    QString error;
    QVERIFY2(CatalogueReader::file(folder.catalogue()).readEntries(&entries, &error),
             qPrintable(error));
    auto quoted = [](const QString& text) {
        // Keeps NULL apart from empty text. Entry 5's address '' reads as '' while entry 2's NULL
        // reads as NULL, matching what quote() gives in the SQL below.
        return text.isNull() ? QStringLiteral("NULL") : QStringLiteral("'%1'").arg(text);
    };
    QStringList read;
    for (const CatalogueEntry& e : entries)
        read << QStringList{QString::number(e.key), quoted(e.name), quoted(e.second),
                            quoted(e.first), quoted(e.address)}
                    .join(QLatin1Char('|'));
    // One SQL statement gives the expected line for each entry. The lines are ordered by 编号 (2, 5,
    // 7, 9), so the reader must return entries by key, not in insertion order.
    const QStringList expected = fixture::column(
        folder.catalogue(),
        QStringLiteral("SELECT 编号 || '|' || quote(dt_ming) || '|' || quote(diqu) || '|' || "
                       "quote((SELECT sheng FROM diqu WHERE diqu.diqu = diantai.diqu LIMIT 1)) "
                       "|| '|' || quote(dt_wangzhi) FROM diantai ORDER BY 编号"));
    QCOMPARE(read, expected);
}

// The index finds a document under an address exactly when the menus open a
// file for that address, and the file it reads is the one they open.
void TestContentIndex::addressesAsTheMenus()
{
    archivatest::ProgramFolder folder;
    QTemporaryDir otherDisk;
    QVERIFY(QFile::link(otherDisk.path(), folder.path() + QStringLiteral("外部")));
    // Each file holds a word of its own.
    const QList<std::pair<const char*, const char*>> files = {
        {"资料/同名.txt", "甲词"},   {"资料/同名.txt ", "乙词"}, {" 前空.txt", "丙词"},
        {"资料/大写.TXT", "丁词"},   {"资料/尾空 .txt", "戊词"}, {"外部/外.txt", "己词"},
        {"资料/ 两端 .txt", "庚词"},
    };
    for (const auto& [path, word] : files)
        writeText(folder.path() + str(path), str(word));
    // Each address is a spelling to try: trailing or leading blanks, case, "." and ".." parts,
    // doubled or trailing separators, and a path through the linked folder.
    const char* const addresses[] = {
        "资料\\同名.txt",   "资料\\同名.txt ",
        " 前空.txt",        "前空.txt",
        "资料\\大写.txt",   "资料\\大写.TXT",
        "资料\\尾空 .txt",  "资料/./同名.txt ",
        "资料//同名.txt",   "外部\\外.txt",
        "资料\\ 两端 .txt", "资料\\两端.txt",
        "资料\\同名.txt\\", "资料\\..\\资料\\同名.txt ",
    };
    QStringList rows;
    for (const char* address : addresses)
        rows.append(QStringLiteral("('条目%1', '%2')").arg(rows.size()).arg(str(address)));
    folder.makeCatalogue(QStringLiteral("INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES ") +
                         rows.join(QLatin1Char(',')));
    const SyncReport report = syncIndex(cataloguePath(folder.path()), indexPath(folder.path()));
    QVERIFY2(report.ok, qPrintable(report.error));

    Searcher searcher(indexPath(folder.path()));
    IndexReader reader(indexPath(folder.path()));
    // The keys are sorted by 编号 and paired with addresses by position, which assumes the keys were
    // given in insertion order.
    const QStringList keys = fixture::column(
        folder.catalogue(), QStringLiteral("select 编号 from diantai order by 编号"));
    QCOMPARE(keys.size(), int(std::size(addresses)));
    for (const auto& [path, word] : files) {
        // The entries whose address the menus open as this file.
        QSet<qint64> expected;
        for (int i = 0; i < keys.size(); ++i) {
            // The expected entries for a file are those whose address checkDocument opens and
            // whose resolved path is that same file. The index must find the file's word under
            // exactly those entries.
            const archiva::DocumentCheck check = archiva::checkDocument(str(addresses[i]));
            if (check.verdict == archiva::DocumentCheck::Verdict::Open &&
                QFileInfo(check.path) == QFileInfo(folder.path() + str(path)))
                expected.insert(keys[i].toLongLong());
        }
        const SearchResult found = searcher.search(str(word));
        QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
        QVERIFY2(keysOf(found) == expected,
                 qPrintable(QStringLiteral("“%1”: found %2 entries, the menus open it for %3")
                                .arg(str(path))
                                .arg(keysOf(found).size())
                                .arg(expected.size())));
    }
    // Each address the menus find no file for is listed as not found.
    int missing = 0;
    // Only addresses that checkDocument reports as Missing are counted. Their number must equal
    // the failed list, and each must carry the not-found reason.
    for (const char* address : addresses)
        if (archiva::checkDocument(str(address)).verdict ==
            archiva::DocumentCheck::Verdict::Missing)
            ++missing;
    const QList<FailedFile> failed = reader.failedFiles();
    QVERIFY(missing > 0);
    QCOMPARE(failed.size(), missing);
    for (const FailedFile& file : failed)
        QCOMPARE(file.reason, str("找不到文档文件"));
}

// A file that could not be read is tried again at the next check, though
// its size and time are the same: what failed may have been the reader, a
// permission or the share. The reason listed is the newest.
void TestContentIndex::failedFilesTriedAgain()
{
    archivatest::ProgramFolder folder;
    writeText(folder.path() + QStringLiteral("资料/规范.txt"), str("后浇带的封闭时间"), 1700000000);
    folder.makeCatalogue(QStringLiteral(
        "INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES('规范', '资料\\规范.txt');"));
    const QString catalogue = cataloguePath(folder.path());
    const QString index = indexPath(folder.path());
    Searcher searcher(index);
    IndexReader reader(index);
    // A non-null helper replaces the extraction helper for one run. A null string leaves the
    // default in SyncOptions.
    auto sync = [&](const QString& helper) {
        SyncOptions options;
        if (!helper.isNull())
            options.tools.helper = helper;
        const SyncReport report = syncIndex(catalogue, index, options);
        QVERIFY2(report.ok, qPrintable(report.error));
    };
    auto reasons = [&] {
        QStringList list;
        for (const FailedFile& file : reader.failedFiles())
            list.append(file.reason);
        return list;
    };

    // The reader is missing for a run, then fails in another way.
    sync(QStringLiteral("/nonexistent/archiva_extract"));
    QCOMPARE(reasons().size(), 1);
    QVERIFY2(reasons()[0].contains(str("无法启动")), qPrintable(reasons()[0]));
    // /bin/false always exits with status 1. Even with the file's size and time unchanged, the
    // file is tried again, and the listed reason changes to the exit code.
    sync(QStringLiteral("/bin/false"));
    QCOMPARE(reasons().size(), 1);
    QVERIFY2(reasons()[0].contains(str("退出码 1")), qPrintable(reasons()[0]));
    QCOMPARE(searcher.search(str("后浇带")).hits.size(), 0);

    // Back in place: the file is read.
    sync(QString());
    QCOMPARE(reasons(), QStringList());
    QCOMPARE(searcher.search(str("后浇带")).hits.size(), 1);
    QCOMPARE(integrity(index), QStringLiteral("ok"));
}

// An index made by an earlier version holds texts read the earlier way
// (HTML with its markup, say); files that did not change are not read again,
// so such a file is made anew, as is one that is no index at all. The run
// that does so reports no error: the first attempt's is no longer true.
void TestContentIndex::unusableIndexMadeAgain_data()
{
    // Row 0 turns a sound index into one marked as an older version, and row 1 overwrites the
    // index file with bytes that are no database.
    QTest::addColumn<int>("kind");
    QTest::newRow("older version") << 0;
    QTest::newRow("not a database") << 1;
}

// The version before the spreadsheets' own reader: the files are read again
// at the next check, in place, all but the recognised scans, whose text
// stays.
void TestContentIndex::previousVersionReadAgainButScans()
{
    archivatest::ProgramFolder folder;
    writeText(folder.path() + QStringLiteral("/资料/规范.txt"), str("后浇带的封闭时间"));
    writeText(folder.path() + QStringLiteral("/资料/图纸.txt"), str("钢筋大样"));
    folder.makeCatalogue(
        QStringLiteral("INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES('规范', '资料\\规范.txt'),"
                       "('图纸', '资料\\图纸.txt');"));
    const QString index = indexPath(folder.path());
    QVERIFY(syncIndex(cataloguePath(folder.path()), index).ok);
    {
        IndexConnection connection;
        QString error;
        QVERIFY2(connection.open(index, false, &error), qPrintable(error));
        // Replaces every body with other text and marks the 图纸 document's row with ocr = 1 and a
        // text of its own. rebuild makes the full-text table match these texts, and user_version
        // is set to lastVersionKeptInPlace.
        QVERIFY(connection.exec(QByteArray("UPDATE body SET body = '旧的读法';"
                                           "UPDATE doc SET ocr = 1 WHERE path LIKE '%图纸.txt';"
                                           "UPDATE body SET body = '识别的文字' WHERE id = "
                                           "(SELECT id FROM doc WHERE ocr = 1);"
                                           "INSERT INTO t(t) VALUES('rebuild');"
                                           "PRAGMA user_version = " +
                                           QByteArray::number(lastVersionKeptInPlace))
                                    .constData(),
                                &error));
    }
    const SyncReport report = syncIndex(cataloguePath(folder.path()), index);
    QVERIFY2(report.ok, qPrintable(report.error));
    // Only 规范.txt is read again: its text is found and the replaced text is gone. 图纸 keeps its ocr
    // text, so the words in its file stay unfound.
    QCOMPARE(report.indexed, 1);
    Searcher searcher(index);
    QCOMPARE(searcher.search(str("后浇带")).hits.size(), 1);
    QCOMPARE(searcher.search(str("旧的读法")).hits.size(), 0);
    QCOMPARE(searcher.search(str("识别的文字")).hits.size(), 1);
    QCOMPARE(searcher.search(str("钢筋大样")).hits.size(), 0);
    QCOMPARE(integrity(index), QStringLiteral("ok"));
}

void TestContentIndex::unusableIndexMadeAgain()
{
    QFETCH(int, kind);
    archivatest::ProgramFolder folder;
    writeText(folder.path() + QStringLiteral("/资料/规范.txt"), str("后浇带的封闭时间"));
    folder.makeCatalogue(QStringLiteral(
        "INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES('规范', '资料\\规范.txt');"));
    const QString index = indexPath(folder.path());
    QVERIFY(syncIndex(cataloguePath(folder.path()), index).ok);
    if (kind == 0) {
        IndexConnection connection;
        QString error;
        QVERIFY2(connection.open(index, false, &error), qPrintable(error));
        // Puts markup text in the bodies, rebuilds the full-text table from them, and sets
        // user_version to 2. If the index were kept, 旧的读法 would be found.
        QVERIFY(connection.exec("UPDATE body SET body = '<p>旧的读法</p>';"
                                "INSERT INTO t(t) VALUES('rebuild');"
                                "PRAGMA user_version = 2;",
                                &error));
    } else {
        // The -wal and -shm files are removed first, so the overwritten file is not paired with a
        // log from the sound database.
        for (const char* suffix : {"-wal", "-shm"})
            QFile::remove(index + QLatin1String(suffix));
        QFile file(index);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 8192 bytes of 'x' carry no SQLite header, so the file cannot be opened as a database.
        file.write(QByteArray(8192, 'x'));
    }
    const SyncReport report = syncIndex(cataloguePath(folder.path()), index);
    // The run that makes the index anew must be ok with an empty error, even though its first
    // attempt to use the file failed.
    QVERIFY(report.ok);
    QCOMPARE(report.error, QString());
    Searcher searcher(index);
    QCOMPARE(searcher.search(str("后浇带")).hits.size(), 1);
    QCOMPARE(searcher.search(str("旧的读法")).hits.size(), 0);
    QCOMPARE(integrity(index), QStringLiteral("ok"));
}

// A damaged index answers with an error, never with fewer hits, also to a
// search that has read it before; a check then makes it anew, and the next
// search gives every hit.
void TestContentIndex::damagedIndexIsAnError()
{
    archivatest::ProgramFolder folder;
    corpus::make(folder, 120);
    const QString index = indexPath(folder.path());
    const QString catalogue = cataloguePath(folder.path());
    // Files that cannot be read, for the list of them.
    QStringList missing;
    for (int i = 0; i < 40; ++i)
        missing.append(QStringLiteral("('缺%1', '缺\\%1.txt')").arg(i));
    // Adds 40 entries whose files do not exist, so the failed list has 40 rows that a damaged page
    // could cut short.
    fixture::execute(catalogue, QStringLiteral("INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES ") +
                                    missing.join(QLatin1Char(',')));
    QVERIFY(syncIndex(catalogue, index).ok);
    {
        IndexConnection connection;
        QString error;
        QVERIFY(connection.open(index, false, &error));
        // A TRUNCATE checkpoint copies the log into the main file and empties the log. A copy of
        // the main file alone then holds the whole index, and it can be written back before each
        // site.
        QVERIFY(connection.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    QFile file(index);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray sound = file.readAll();
    file.close();
    // Pages are numbered from 1, so page n begins at byte (n - 1) * 4096. Page 3, for example,
    // begins at 8192.
    const qint64 pageSize = 4096;

    const char* const words[] = {"混凝土", "c30", "后浇带", "脚手架", "hrb", "检验批"};
    QHash<QString, QSet<qint64>> expected;
    int failedFiles = 0;
    {
        Searcher searcher(index);
        IndexReader reader(index);
        for (const char* word : words)
            expected.insert(str(word), keysOf(searcher.search(str(word))));
        failedFiles = int(reader.failedFiles().size());
    }
    // The 40 entries added above are the only files that cannot be read.
    QCOMPARE(failedFiles, 40);
    QVERIFY(expected.value(str("后浇带")).size() > 10);

    struct Site
    {
        const char* what;
        qint64 page;
        // Whether every search is sure to read the page: the range of the
        // documents (the entries are held since the last change).
        bool seen;
    };
    const QList<qint64> docs = pagesOf(index, "doc");
    const QList<qint64> texts = pagesOf(index, "body");
    const QList<qint64> engine = pagesOf(index, "t_data");
    const QList<qint64> entries = pagesOf(index, "entry");
    const QList<qint64> used = pagesOf(index, nullptr);
    QVERIFY(!docs.isEmpty() && !texts.isEmpty() && !engine.isEmpty() && !entries.isEmpty());
    // used.at(used.size() / 2) picks the middle of all pages in file order, whatever table owns
    // it. Only the two pages of doc are marked seen, so only there must some search report the
    // damage.
    const Site sites[] = {
        {"the page in use in the middle of the file", used.at(used.size() / 2), false},
        {"the first page of the documents", docs.first(), true},
        {"the last page of the documents", docs.last(), true},
        {"a page in the middle of the entries", entries.at(entries.size() / 2), false},
        {"a page in the middle of the engine's index", engine.at(engine.size() / 2), false},
        {"a page in the middle of the texts", texts.at(texts.size() / 2), false},
    };
    // Each site starts from the sound copy with no log. A searcher split into three parts and a
    // reader answer once before the damage, so later searches reuse connections that have already
    // read the file.
    for (const Site& site : sites) {
        const QByteArray where = QByteArray(site.what) + ", page " + QByteArray::number(site.page);
        for (const char* suffix : {"-wal", "-shm"})
            QFile::remove(index + QLatin1String(suffix));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(sound);
        file.close();
        // As in the window: the searcher has answered before.
        Searcher searcher(index, 3);
        IndexReader reader(index);
        for (const char* word : words)
            QVERIFY(keysOf(searcher.search(str(word))) == expected.value(str(word)));

        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek((site.page - 1) * pageSize));
        QByteArray noise(int(pageSize), 0);
        // Each byte is i * 131 + page, truncated to a char. This gives each page its own bytes,
        // and the same bytes on every run.
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char(i * 131 + int(site.page));
        file.write(noise);
        file.close();

        bool reported = false;
        for (const char* word : words) {
            const SearchResult result = searcher.search(str(word));
            // A search with no error must give the full expected set. A search with an error must
            // give no hits and set damaged, so a short answer fails either way.
            if (result.error.isEmpty()) {
                QVERIFY2(keysOf(result) == expected.value(str(word)),
                         (where + ": " + word + " answered short").constData());
                continue;
            }
            QVERIFY2(result.hits.isEmpty() && result.damaged, where.constData());
            reported = true;
        }
        QString error;
        const QList<FailedFile> failed = reader.failedFiles(&error);
        // The failed list is either an error or all 40 rows, never a shorter list.
        QVERIFY2(!error.isEmpty() || failed.size() == failedFiles, where.constData());
        QVERIFY2(reported || !site.seen, where.constData());

        SyncOptions checking;
        // check forces a check of the index even though the last run ended in good order. The run
        // must find the damage and make the index anew.
        checking.check = true;
        const SyncReport report = syncIndex(catalogue, index, checking);
        QVERIFY2(report.ok, qPrintable(report.error));
        QVERIFY2(report.checked && report.repaired, where.constData());
        // The same searcher, opened before the damage, must now answer fully from the index made
        // anew.
        for (const char* word : words) {
            const SearchResult result = searcher.search(str(word));
            QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
            QVERIFY2(keysOf(result) == expected.value(str(word)),
                     (where + ": " + word).constData());
        }
        QCOMPARE(integrity(index), QStringLiteral("ok"));
    }
}

// The child of killedRunResumes: indexes until the middle of its third batch,
// says so and waits to be killed.
static int indexChild(const QString& folder)
{
    // The override points the program folder at the parent's folder before any paths are derived
    // from it.
    data::ProgramFolder::setOverride(folder);
    SyncOptions options;
    options.batchFiles = 5;
    int written = 0;
    options.afterFileWritten = [&](int inBatch) {
        ++written;
        // With batches of 5, the 12th file written is the second one of the third batch (files 11
        // to 15), after two batches have been committed. The parent expects 10 documents.
        if (written == 12 && inBatch == 2) {
            std::cout << "mid-batch" << std::endl;
            // Blocks on standard input so that the batch stays open until the parent kills the
            // process.
            std::getchar(); // never answered: the parent kills us here
        }
    };
    syncIndex(cataloguePath(folder), indexPath(folder), options);
    // Reached only if the sync ends without the pause, which the parent would see as the child
    // exiting without saying "mid-batch".
    return 3;
}

int main(int argc, char** argv)
{
    // Exactly two arguments after the program name, starting with --index-child, run the child of
    // killedRunResumes instead of the tests.
    if (argc == 3 && qstrcmp(argv[1], "--index-child") == 0) {
        QCoreApplication app(argc, argv);
        return indexChild(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    // Every other command line runs the test class, and QTest reads its own options from argc and
    // argv.
    TestContentIndex test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_contentindex.moc"
