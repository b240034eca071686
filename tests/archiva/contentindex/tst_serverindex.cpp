/*
 * Integration tests for the server-side full-text index, each run against a test PostgreSQL server
 * set up by PGTEST_SERVER. A throwaway program folder holds the catalogues and document files.
 * syncServerIndex or copyIndexToServer fills an empty database, and ServerSearcher,
 * ServerIndexReader and IndexReader in server mode read it back. Answers are checked against
 * corpus::bruteForce, a plain scan of the same texts, and against the file index searched by
 * Searcher. Concurrency is driven through SyncOptions callbacks and the advisory lock keyed by
 * serverWriterLock, and the headless command is run as a child process whose output is checked.
 */
#include "archiva/contentindex/catalogue.h"
#include "archiva/contentindex/index.h"
#include "archiva/contentindex/indexreader.h"
#include "archiva/contentindex/searcher.h"
#include "archiva/contentindex/serverindex.h"
#include "archiva/contentindex/serversearch.h"
#include "archiva/contentindex/servertables.h"
#include "archiva/contentindex/sync.h"
#include "archiva/contentindex/text.h"

#include "archiva/programfolder.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/sqlitestatement.h"
#include "corpus.h"
#include "support/pgserver.h"
#include "support/pgstore.h"

#include <QProcess>
#include <QSet>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace archiva::contentindex;

namespace {

QString str(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Collects the keys of all hits into a set, so comparisons ignore order and repeats; order and
// repeats are checked separately where they matter.
QSet<qint64> keysOf(const SearchResult& result)
{
    QSet<qint64> keys;
    for (const Hit& hit : result.hits)
        keys.insert(hit.key);
    return keys;
}

// Parent folders are made first because addresses such as a subfolder path land in a fresh folder;
// Truncate keeps a shorter rewrite from leaving a tail of the old text.
void writeText(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// An empty database of the test server for an index.
QString emptyDatabase(const QString& name)
{
    pgstore::make(name, QString());
    return pgstore::connectionString(name);
}

// The answers of a searcher on the query table, against the plain scan.
template <typename Search>
void compareWithScan(const QHash<qint64, QString>& texts, Search&& search, const char* store)
{
    // For each query four checks: no error, the same key set as the brute-force scan, as many hits
    // as keys, and keys strictly rising. Hits with keys 3, 7, 7 would fail both the size check
    // against the set {3, 7} and the order check at the second 7.
    for (const char* q : corpus::queries) {
        const QString typed = str(q);
        const SearchResult result = search(typed);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        const QSet<qint64> expected = corpus::bruteForce(texts, typed);
        const QSet<qint64> found = keysOf(result);
        // The message names the query and the store, so a failure inside the long loop shows where
        // the answers differed and by how many keys.
        QVERIFY2(found == expected, qPrintable(QStringLiteral("%1 on %2: found %3, expected %4")
                                                   .arg(typed, QString::fromUtf8(store))
                                                   .arg(found.size())
                                                   .arg(expected.size())));
        QCOMPARE(result.hits.size(), expected.size());
        for (qsizetype i = 1; i < result.hits.size(); ++i)
            QVERIFY(result.hits[i - 1].key < result.hits[i].key);
    }
}

} // namespace

class TestServerIndex : public QObject
{
    Q_OBJECT

private slots:
    void queriesEqualScan();
    void keptCurrent();
    void writerLock();
    void indexingWhileSearching();
    void command_data();
    void command();
};

// The query table on the server's index, built there and copied up from
// the file index, against a plain scan and the file index.
void TestServerIndex::queriesEqualScan()
{
    PGTEST_SERVER(server);
    archivatest::ProgramFolder folder;
    // 2000 documents, so the file, document and indexed counts below must all come out at 2000,
    // with none failed.
    corpus::make(folder, 2000);
    const QHash<qint64, QString> texts = corpus::scanTexts(folder);

    const QString built = emptyDatabase(QStringLiteral("ft_built"));
    CatalogueReader catalogue = CatalogueReader::file(folder.catalogue());
    const SyncReport report = syncServerIndex(catalogue, built);
    QVERIFY2(report.ok, qPrintable(report.error));
    QCOMPARE(report.files, 2000);
    QCOMPARE(report.indexed, 2000);
    QCOMPARE(report.failed, 0);
    ServerSearcher onServer(built);
    compareWithScan(
        texts, [&](const QString& typed) { return onServer.search(typed); }, "server");

    // Lists made from a little text at a time: each block in many parts.
    const QString pieces = emptyDatabase(QStringLiteral("ft_pieces"));
    // A piece limit of 50000 bytes splits each list into many rows. The check below wants the
    // largest part number in buildoc_ft_list to be above 10, so the search has to join parts back
    // together.
    SyncOptions small;
    small.listPieceBytes = 50000;
    const SyncReport inParts = syncServerIndex(catalogue, pieces, small);
    QVERIFY2(inParts.ok, qPrintable(inParts.error));
    QVERIFY(
        pgstore::scalar(QStringLiteral("ft_pieces"), str("SELECT max(part) FROM buildoc_ft_list"))
            .toInt() > 10);
    ServerSearcher onPieces(pieces);
    compareWithScan(
        texts, [&](const QString& typed) { return onPieces.search(typed); }, "server, in parts");

    // The file index of the same documents, copied up: the same answers,
    // and nothing read again by the next run.
    const SyncReport file = syncIndex(folder.catalogue(), indexPath(folder.path()));
    QVERIFY2(file.ok, qPrintable(file.error));
    // One text marked as recognised from a scan: the mark goes up with it.
    QString scanned;
    {
        // This connection is closed at the end of the block, before copyIndexToServer reads the
        // same file.
        IndexConnection file;
        QString error;
        QVERIFY2(file.open(indexPath(folder.path()), false, &error), qPrintable(error));
        // Marks exactly one row, the lowest id with status 0. On the server, string_agg joins
        // every OCR-marked path with '|', so an extra or missing mark would show in the
        // comparison.
        QVERIFY(file.exec("UPDATE doc SET ocr = 1 WHERE id = "
                          "(SELECT min(id) FROM doc WHERE status = 0)",
                          &error));
        data::SqliteStatement path(file.handle(), "SELECT path FROM doc WHERE ocr = 1");
        QCOMPARE(path.step(), SQLITE_ROW);
        scanned = path.text(0);
    }
    const QString copied = emptyDatabase(QStringLiteral("ft_copied"));
    const CopyReport copy = copyIndexToServer(indexPath(folder.path()), copied);
    QVERIFY2(copy.ok, qPrintable(copy.error));
    QCOMPARE(copy.documents, 2000);
    QCOMPARE(pgstore::scalar(QStringLiteral("ft_copied"),
                             str("SELECT string_agg(path, '|') FROM buildoc_ft_doc WHERE ocr = 1")),
             scanned);
    {
        // An IndexReader made with no path and switched over by useServer answers recognised from
        // the copied rows. id + 1 must be false because only one document was marked.
        IndexReader window{QString()};
        window.useServer(copied);
        const qint64 id = pgstore::scalar(QStringLiteral("ft_copied"),
                                          str("SELECT id FROM buildoc_ft_doc WHERE ocr = 1"))
                              .toLongLong();
        QString error;
        QVERIFY(window.recognised(id, &error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!window.recognised(id + 1, &error));
    }
    ServerSearcher onCopy(copied);
    Searcher onFile(indexPath(folder.path()));
    // Key sets only: the copy and the file index must agree on which documents match each query.
    for (const char* q : corpus::queries) {
        const SearchResult a = onCopy.search(str(q));
        const SearchResult b = onFile.search(str(q));
        QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
        QVERIFY2(keysOf(a) == keysOf(b), q);
    }
    // A sync right after the copy reads nothing and removes nothing, so the copy carries all that
    // the server sync needs to treat every file as current.
    const SyncReport again = syncServerIndex(catalogue, copied);
    QVERIFY2(again.ok, qPrintable(again.error));
    QCOMPARE(again.indexed, 0);
    QCOMPARE(again.removed, 0);
}

// The catalogue on the server: changed files read again, gone ones
// removed, failed ones listed with their reason, each path once.
void TestServerIndex::keptCurrent()
{
    PGTEST_SERVER(server);
    archivatest::ProgramFolder folder;
    const QString catalogue = QStringLiteral("ft_catalogue");
    // Five entries over four paths. 甲 and 丙 share 资料\a.txt, written with a backslash while 乙 uses
    // a slash. 丁 names a file not written yet, and 戊 points outside the folder. Counting each path
    // once gives files 4, with the last two failed, and a.txt's words answer keys 1 and 3.
    pgstore::make(catalogue, QString::fromUtf8(schema::catalogue) +
                                 str("INSERT INTO sheng(sheng) VALUES ('规范');"
                                     "INSERT INTO diqu(diqu, sheng) VALUES ('混凝土', '规范');"
                                     "INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES"
                                     " ('甲', '资料\\a.txt', '混凝土'),"
                                     " ('乙', '资料/b.txt', '混凝土'),"
                                     " ('丙', '资料\\a.txt', '混凝土'),"
                                     " ('丁', '资料\\missing.txt', '混凝土'),"
                                     " ('戊', '..\\outside.txt', '混凝土');"));
    const QString conninfo = pgstore::connectionString(catalogue);
    writeText(folder.path() + str("资料/a.txt"), str("后浇带 施工 C30"));
    writeText(folder.path() + str("资料/b.txt"), str("脚手\n架 搭设"));
    CatalogueReader source(conninfo);

    SyncReport report = syncServerIndex(source, conninfo);
    QVERIFY2(report.ok, qPrintable(report.error));
    QCOMPARE(report.files, 4);
    QCOMPARE(report.failed, 2);
    ServerSearcher searcher(conninfo);
    // The next query finds b.txt although 脚手 and 架 are split by a line break, and c30 finds C30
    // regardless of case.
    QCOMPARE(keysOf(searcher.search(str("后浇带"))), (QSet<qint64>{1, 3}));
    QCOMPARE(keysOf(searcher.search(str("脚手架"))), (QSet<qint64>{2}));
    QCOMPARE(keysOf(searcher.search(str("c30 施工"))), (QSet<qint64>{1, 3}));
    // A word of nothing the server's text can hold asks for no token.
    const SearchResult nothing = searcher.search(QString(QChar(0)));
    // PostgreSQL text cannot hold a NUL character, so a query made of one must still come back
    // without an error.
    QVERIFY2(nothing.error.isEmpty(), qPrintable(nothing.error));
    ServerIndexReader reader(conninfo);
    QString error;
    const QList<FailedFile> failed = reader.failedFiles(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The outside path's reason comes first, then the missing file's; the indexes below depend on
    // this order.
    QCOMPARE(failed.size(), 2);
    QCOMPARE(failed[0].reason, str("文档不在程序文件夹内，不建立索引"));
    QCOMPARE(failed[1].reason, str("找不到文档文件"));
    QCOMPARE(reader.describe(2).name, str("乙"));
    const SearchResult hit = searcher.search(str("搭设"));
    QCOMPARE(hit.hits.size(), 1);
    QVERIFY(reader.documentText(hit.hits[0].doc).contains(str("搭设")));
    IndexReader window{QString()};
    window.useServer(conninfo);
    // The snippet wraps the hit in 【】 and is read from the server through the same useServer route
    // as recognised above.
    QVERIFY(window.snippet(hit.hits[0].doc, str("搭设")).text.contains(str("【搭设】")));

    // Nothing changed: nothing read.
    report = syncServerIndex(source, conninfo);
    QVERIFY2(report.ok, qPrintable(report.error));
    QCOMPARE(report.indexed, 0); // still missing, still outside: nothing to learn
    QCOMPARE(report.removed, 0);

    // A file changed, an entry gone, a missing file appears.
    writeText(folder.path() + str("资料/a.txt"), str("斗拱 比当初长了一些"));
    {
        QFile changed(folder.path() + str("资料/a.txt"));
        QVERIFY(changed.open(QIODevice::ReadWrite));
        // Moves the modification time 5 seconds ahead, so the rewrite counts as changed even if it
        // lands within the same timestamp as the first write.
        QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                    QFileDevice::FileModificationTime));
    }
    writeText(folder.path() + str("资料/missing.txt"), str("找到了"));
    pgstore::execute(catalogue, str("DELETE FROM diantai WHERE dt_ming = '乙'"));
    // The run stops after writing the texts, before their lists are made:
    // the lists still hold the old text, which the search must not believe.
    std::atomic<bool> stop{false};
    SyncOptions stopAfterTexts;
    stopAfterTexts.cancel = &stop;
    // The first afterFileWritten call raises the flag that cancel points at. The report must still
    // be ok, only marked cancelled, with 乙's removal already counted.
    stopAfterTexts.afterFileWritten = [&](int) {
        stop = true;
    };
    report = syncServerIndex(source, conninfo, stopAfterTexts);
    QVERIFY2(report.ok, qPrintable(report.error));
    QVERIFY(report.cancelled);
    QCOMPARE(report.removed, 1);
    // Two bodies are stored without lists, matching the two texts that changed or appeared.
    QCOMPARE(
        pgstore::scalar(catalogue, str("SELECT count(*) FROM buildoc_ft_body WHERE NOT listed")),
        str("2"));
    // Run both before and after the lists are made, so both states must give the same answers. The
    // old word 后浇带 and the removed 乙's 脚手架 find nothing, and 当初比 shows that word order counts.
    auto changedAnswers = [&] {
        QCOMPARE(keysOf(searcher.search(str("后浇带"))), QSet<qint64>());
        QCOMPARE(keysOf(searcher.search(str("斗拱"))), (QSet<qint64>{1, 3}));
        QCOMPARE(keysOf(searcher.search(str("比当初长了"))), (QSet<qint64>{1, 3}));
        QCOMPARE(keysOf(searcher.search(str("比当初长 了"))), (QSet<qint64>{1, 3}));
        QCOMPARE(keysOf(searcher.search(str("当初比"))), QSet<qint64>());
        QCOMPARE(keysOf(searcher.search(str("脚手架"))), QSet<qint64>());
        QCOMPARE(keysOf(searcher.search(str("找到"))), (QSet<qint64>{4}));
    };
    changedAnswers();
    // The next run makes their lists.
    report = syncServerIndex(source, conninfo);
    QVERIFY2(report.ok, qPrintable(report.error));
    QCOMPARE(report.indexed, 0);
    QCOMPARE(
        pgstore::scalar(catalogue, str("SELECT count(*) FROM buildoc_ft_body WHERE NOT listed")),
        str("0"));
    changedAnswers();
    // Only the outside path still fails now that missing.txt exists, and three document rows
    // remain after 乙's removal.
    QCOMPARE(reader.failedFiles().size(), 1);
    QCOMPARE(pgstore::scalar(catalogue, str("SELECT count(*) FROM buildoc_ft_doc")), str("3"));

    // Tokens of an older kind: no answer rather than a wrong one, until the
    // writer has made the lists anew, from the stored texts.
    pgstore::execute(catalogue,
                     str("UPDATE buildoc_ft_state SET value = value - 1 WHERE name = 'kind'"));
    // After the kind is lowered by one, the searcher refuses with an error instead of answering
    // from lists it cannot read.
    const SearchResult older = searcher.search(str("斗拱"));
    QVERIFY(older.hits.isEmpty());
    QVERIFY2(older.error.contains(str("另一版程序")), qPrintable(older.error));
    // This run remakes the lists from the stored texts without reading any file, so indexed stays
    // 0 and the answers come back.
    report = syncServerIndex(source, conninfo);
    QVERIFY2(report.ok, qPrintable(report.error));
    QCOMPARE(report.indexed, 0);
    changedAnswers();
    // Texts of an older program: every file read again.
    pgstore::execute(catalogue,
                     str("UPDATE buildoc_ft_state SET value = value - 1000 WHERE name = 'kind'"));
    // Lowered by 1000, the stored texts count as old as well, so this run reads files again and
    // indexed rises above 0.
    report = syncServerIndex(source, conninfo);
    QVERIFY2(report.ok, qPrintable(report.error));
    QVERIFY(report.indexed > 0);
    changedAnswers();
}

// One writer at a time: while another session holds the lock, a run does
// nothing and says the server is busy; then it runs.
void TestServerIndex::writerLock()
{
    PGTEST_SERVER(server);
    archivatest::ProgramFolder folder;
    folder.makeCatalogue(str("INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES"
                             " ('甲', 'a.txt', '混凝土');"));
    writeText(folder.path() + str("a.txt"), str("后浇带"));
    const QString conninfo = emptyDatabase(QStringLiteral("ft_lock"));
    CatalogueReader source = CatalogueReader::file(folder.catalogue());
    {
        data::PgConnection other(conninfo);
        // pg_advisory_lock is held per session: this connection keeps the lock until it closes at
        // the end of the block.
        other.exec(QStringLiteral("SELECT pg_advisory_lock($1)"), {serverWriterLock});
        const SyncReport busy = syncServerIndex(source, conninfo);
        // A busy run is not ok, yet it carries no error text; callers tell it apart by busy. With
        // nothing built yet, the search reports an error.
        QVERIFY(busy.busy);
        QVERIFY(!busy.ok);
        QVERIFY(busy.error.isEmpty());
        QCOMPARE(busy.indexed, 0);
        QVERIFY(!ServerSearcher(conninfo).search(str("后浇带")).error.isEmpty());
    }
    // The session ended, and the lock with it.
    const SyncReport report = syncServerIndex(source, conninfo);
    QVERIFY2(report.ok, qPrintable(report.error));
    QCOMPARE(report.indexed, 1);
    // A machine that does not hold the documents leaves the texts alone.
    {
        // While a second ProgramFolder exists, the catalogue's documents are not found, so the
        // sync refuses. The texts stored earlier stay, and key 1 is still answered.
        archivatest::ProgramFolder elsewhere;
        const SyncReport refused = syncServerIndex(source, conninfo);
        QVERIFY(!refused.ok);
        QVERIFY2(refused.error.contains(str("找不到目录所列的大多数文档")),
                 qPrintable(refused.error));
        QCOMPARE(keysOf(ServerSearcher(conninfo).search(str("后浇带"))), QSet<qint64>{1});
    }
    // A run lets go of the lock when it ends.
    data::PgConnection other(conninfo);
    // pg_try_advisory_lock returns 't' only if no other session holds the key, which shows that
    // the finished runs released it.
    QCOMPARE(other.exec(QStringLiteral("SELECT pg_try_advisory_lock($1)"), {serverWriterLock})
                 .text(0, 0),
             str("t"));
}

// Two instances: one indexing, held between its batches; the other finds
// the lock taken, and searches what is committed so far.
void TestServerIndex::indexingWhileSearching()
{
    PGTEST_SERVER(server);
    archivatest::ProgramFolder folder;
    QString rows = str("INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES");
    // Six entries, 文档1 to 文档6, pointing at d1.txt to d6.txt, each holding the shared phrase and
    // its number; only the first row goes without a leading comma.
    for (int i = 1; i <= 6; ++i) {
        rows += QStringLiteral("%1('文档%2', 'd%2.txt', '混凝土')").arg(i > 1 ? "," : "").arg(i);
        writeText(folder.path() + QStringLiteral("d%1.txt").arg(i),
                  str("共同的词 编号") + QString::number(i));
    }
    folder.makeCatalogue(rows + QLatin1Char(';'));
    const QString conninfo = emptyDatabase(QStringLiteral("ft_two"));

    std::mutex mutex;
    std::condition_variable changed;
    int written = 0;
    bool goOn = false;
    SyncOptions options;
    // With two files per batch, the third write falls in the second batch, so pausing there leaves
    // only keys 1 and 2 committed.
    options.batchFiles = 2;
    // Runs on the indexing thread; the wait releases the mutex while it blocks, so the main thread
    // can take it to set goOn.
    options.afterFileWritten = [&](int) {
        std::unique_lock<std::mutex> lock(mutex);
        ++written;
        changed.notify_all();
        // Held inside the second batch's transaction.
        if (written == 3)
            changed.wait(lock, [&] { return goOn; });
    };
    SyncReport first;
    std::thread indexing([&] {
        CatalogueReader source = CatalogueReader::file(folder.catalogue());
        first = syncServerIndex(source, conninfo, options);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits until the indexer has written the third file and is blocked inside its second
        // batch.
        changed.wait(lock, [&] { return written == 3; });
    }
    CatalogueReader source = CatalogueReader::file(folder.catalogue());
    // Runs while the first sync holds the writer lock, so it must come back busy with nothing
    // indexed.
    const SyncReport second = syncServerIndex(source, conninfo);
    ServerSearcher searcher(conninfo);
    const SearchResult meanwhile = searcher.search(str("共同的词"));
    {
        // goOn is set under the mutex, so the waiting predicate cannot miss it between its check
        // and its sleep.
        std::lock_guard<std::mutex> lock(mutex);
        goOn = true;
    }
    changed.notify_all();
    // Joined before any QVERIFY. A failed check returns from the function, and destroying a
    // still-joinable std::thread calls std::terminate.
    indexing.join();

    QVERIFY(second.busy);
    QCOMPARE(second.indexed, 0);
    QVERIFY2(meanwhile.error.isEmpty(), qPrintable(meanwhile.error));
    // The first batch only: the second is not committed yet.
    QCOMPARE(keysOf(meanwhile), (QSet<qint64>{1, 2}));
    QVERIFY2(first.ok, qPrintable(first.error));
    QCOMPARE(keysOf(searcher.search(str("共同的词"))), (QSet<qint64>{1, 2, 3, 4, 5, 6}));
}

void TestServerIndex::command_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // Each row names the setup in command(), the expected exit code, and a piece of text that must
    // appear in stdout or stderr.
    QTest::newRow("builds") << "ok" << 0 << str("全文索引已更新：1 个文档");
    QTest::newRow("settings file") << "ini" << 0 << str("全文索引已更新：1 个文档");
    QTest::newRow("copy up") << "copy" << 0 << str("已把全文索引文件");
    QTest::newRow("busy") << "busy" << 0 << str("另一台计算机正在建立");
    // The connection string carries the password geheim. The output must name the host path but
    // never the password.
    QTest::newRow("unreachable, password hidden") << "down" << 1 << str("/nonexistent");
    QTest::newRow("no server named") << "none" << 1 << str("没有指定数据库服务器");
}

// The headless command: exit status, progress and messages naming the
// server, never its password.
void TestServerIndex::command()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    PGTEST_SERVER(server);
    archivatest::ProgramFolder folder;
    const QString catalogue = QStringLiteral("ft_command");
    pgstore::make(catalogue, QString::fromUtf8(schema::catalogue) +
                                 str("INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES"
                                     " ('甲', 'a.txt', '混凝土');"));
    writeText(folder.path() + str("a.txt"), str("后浇带"));
    QString conninfo = pgstore::connectionString(catalogue);
    QStringList arguments{QStringLiteral("--program-folder"), folder.path()};
    std::unique_ptr<data::PgConnection> holder;
    // ini puts the server in buildoc.ini in the program folder instead of passing --server; none
    // passes no server at all.
    if (kind == QLatin1String("ini")) {
        QFile ini(folder.path() + QStringLiteral("buildoc.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[archiva]\nserver=" + conninfo.toUtf8() + "\n");
    } else if (kind == QLatin1String("down")) {
        arguments << QStringLiteral("--server")
                  << QStringLiteral("host=/nonexistent dbname=x password=geheim");
    } else if (kind != QLatin1String("none")) {
        arguments << QStringLiteral("--server") << conninfo;
    }
    // copy builds the file index first, so --copy-from has something to upload.
    if (kind == QLatin1String("copy")) {
        folder.makeCatalogue(str("INSERT INTO diantai(dt_ming, dt_wangzhi, diqu) VALUES"
                                 " ('甲', 'a.txt', '混凝土');"));
        QVERIFY(syncIndex(folder.catalogue(), indexPath(folder.path())).ok);
        arguments << QStringLiteral("--copy-from") << indexPath(folder.path());
    }
    if (kind == QLatin1String("busy")) {
        // The holder keeps its session, and so the lock, until the function returns, which is
        // after the child process has finished.
        holder = std::make_unique<data::PgConnection>(conninfo);
        holder->exec(QStringLiteral("SELECT pg_advisory_lock($1)"), {serverWriterLock});
    }
    QProcess run;
    // Both XDG variables point into the test folder, so a settings file belonging to the user who
    // runs the tests cannot supply a server.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No settings file but the folder's.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path() + QStringLiteral("config"));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), folder.path() + QStringLiteral("config"));
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(ARCHIVA_INDEX), arguments);
    QVERIFY(run.waitForFinished(60000));
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(run.exitCode() == exitCode, qPrintable(out + err));
    QVERIFY2((out + err).contains(says), qPrintable(out + err));
    QVERIFY(!(out + err).contains(QStringLiteral("geheim")));
    // After a successful build the server search finds key 1; the busy row is skipped because its
    // run wrote nothing.
    if (exitCode == 0 && kind != QLatin1String("busy")) {
        QVERIFY2(out.contains(str("正在建立全文索引")), qPrintable(out));
        QCOMPARE(keysOf(ServerSearcher(conninfo).search(str("后浇带"))), QSet<qint64>{1});
    }
}

QTEST_GUILESS_MAIN(TestServerIndex)
#include "tst_serverindex.moc"
