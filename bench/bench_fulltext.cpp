// The full-text search on a generated corpus: the full index in the
// background (wall, CPU, the longest gap of a GUI-thread timer), the index
// size against the text, query latency per query length, every answer
// against a plain scan of the same texts, and the start-up check with nothing
// and with 1 % changed.
//
//   bench_fulltext [--reuse] FOLDER [OUT.json]   (FOLDER holds tvurl.dat and 资料/)
//   bench_fulltext [--reuse] --server CONNINFO FOLDER [OUT.json]
//
// --reuse keeps an index already there and measures the rest; --latency
// (with an index there) times the queries only. --server builds the index
// on the server from scratch (with --reuse: brings the one there up to
// date) and measures it there: the same queries, for
// one client and for 20 at once, the size, the check with nothing changed.
#include "archiva/contentindex/catalogue.h"
#include "archiva/contentindex/extract/readers.h"
#include "archiva/contentindex/index.h"
#include "archiva/contentindex/indexer.h"
#include "archiva/contentindex/searcher.h"
#include "archiva/contentindex/serverindex.h"
#include "archiva/contentindex/serversearch.h"
#include "archiva/contentindex/sync.h"
#include "archiva/contentindex/text.h"
#include "bench/measure.h"
#include "common/data/dataerror.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/programfolder.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QSet>
#include <QTimer>

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

using namespace archiva::contentindex;

namespace {

// User plus system CPU time of the whole process, every thread included, in milliseconds. Callers
// take the difference of two readings.
double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Takes a copy, so the caller's times keep their order. The rank is p·(n−1) rounded to the nearest
// index: with 20 values, p 0.95 gives 18.05 + 0.5, index 18, the second largest. p 1.0 gives the
// largest, and an empty list gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t at = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[at];
}

// One query and the group it is reported under. The group string is the key of the latency maps,
// so the times of queries in the same group are pooled.
struct Query
{
    QString text;
    QString group;
};

// Rows of one statement's first two columns.
std::vector<std::pair<qint64, QString>> rows(sqlite3* db, const char* sql)
{
    // Column 0 is read as an integer and column 1 as text. Callers that want a single value put a
    // constant 0 in the first column. Rows come back in the order the statement steps them.
    std::vector<std::pair<qint64, QString>> out;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        out.emplace_back(
            sqlite3_column_int64(stmt, 0),
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                              sqlite3_column_bytes(stmt, 1)));
    sqlite3_finalize(stmt);
    return out;
}

// The text as the index reads it. Text and web pages (all the generated
// corpus holds) go through the helper program's own readers in this process:
// a process per file costs more than the rest of the scan on a busy machine.
Extraction scanExtract(const QString& path)
{
    // Only plain text and web pages are read here; every other type goes through extractDocument.
    // A file that cannot be opened returns the Extraction before ok is set, and plainScan skips it
    // when ok is false.
    const DocumentType type = detectType(path);
    if (type != DocumentType::Txt && type != DocumentType::Html)
        return extractDocument(path);
    QFile f(path);
    Extraction e;
    if (!f.open(QIODevice::ReadOnly))
        return e;
    const QByteArray bytes = f.readAll();
    e.ok = true;
    e.type = type;
    e.text = type == DocumentType::Txt ? decodePlainText(bytes) : htmlText(bytes);
    return e;
}

// The first three fields of /proc/loadavg, the 1, 5 and 15 minute load averages, or "?" when the
// file cannot be read.
QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The engine's segments, from its structure record (rowid 10 of t_data: a
// 4-byte cookie, then the number of levels and of segments as varints).
int segmentCount(sqlite3* db)
{
    // The record's block, or an empty array when the row is missing.
    const auto blob = [&] {
        QByteArray b;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT block FROM t_data WHERE id = 10", -1, &stmt, nullptr);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            b = QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                           sqlite3_column_bytes(stmt, 0));
        sqlite3_finalize(stmt);
        return b;
    }();
    // Reading starts after the 4-byte cookie. Each varint is big-endian in 7-bit groups, and a set
    // top bit means another byte follows: bytes 0x81 0x05 give (1 << 7) | 5 = 133. Reading stops
    // at the blob's end.
    int at = 4;
    auto varint = [&] {
        qint64 v = 0;
        while (at < blob.size()) {
            const auto c = static_cast<unsigned char>(blob[at++]);
            v = (v << 7) | (c & 0x7f);
            if (!(c & 0x80))
                break;
        }
        return v;
    };
    varint(); // levels
    // The first varint, the levels, is read and dropped. A record holding the cookie alone, or no
    // record, gives -1.
    return blob.size() > 4 ? int(varint()) : -1;
}

// Where one query's time goes: the engine's walk of the posting lists alone,
// the join to the catalogue rows, and the whole search.
int profile(QString folder, int count, char** typed)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString index = indexPath(folder);
    IndexConnection connection;
    QString error;
    if (!connection.open(index, false, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    sqlite3* db = connection.handle();
    // Each statement runs three times and the best time is printed. The time includes preparing
    // and binding, and the row count printed is that of the last run.
    auto time = [&](const char* sql, const QString& expression) {
        double best = 1e9;
        qint64 n = 0;
        for (int run = 0; run < 3; ++run) {
            sqlite3_stmt* stmt = nullptr;
            bench::Stopwatch t;
            sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
            const QByteArray e = expression.toUtf8();
            sqlite3_bind_text(stmt, 1, e.constData(), int(e.size()), SQLITE_TRANSIENT);
            n = 0;
            while (sqlite3_step(stmt) == SQLITE_ROW)
                ++n;
            sqlite3_finalize(stmt);
            best = std::min(best, t.ms());
        }
        std::printf("  %8.2f ms %7lld rows  %s\n", best, n, sql);
    };
    Searcher searcher(index);
    Searcher single(index, 1);
    for (int i = 0; i < count; ++i) {
        const QString q = QString::fromLocal8Bit(typed[i]);
        const QString expression = matchExpression(searchWords(q));
        std::printf("%s  ->  %s\n", qPrintable(q), qPrintable(expression));
        // How common each term is.
        connection.exec(
            "CREATE VIRTUAL TABLE IF NOT EXISTS temp.vocab USING fts5vocab(main, t, row)");
        // The expression's terms are joined by " + " and quoted. The quotes are removed so that
        // each term can match the vocabulary's term column.
        for (QString term : expression.split(QStringLiteral(" + "))) {
            term.remove(QLatin1Char('"'));
            sqlite3_stmt* v = nullptr;
            sqlite3_prepare_v2(db, "SELECT doc, cnt FROM temp.vocab WHERE term = ?1", -1, &v,
                               nullptr);
            const QByteArray t = term.toUtf8();
            sqlite3_bind_text(v, 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(v) == SQLITE_ROW)
                std::printf("  term %s: %lld documents, %lld places\n", t.constData(),
                            sqlite3_column_int64(v, 0), sqlite3_column_int64(v, 1));
            sqlite3_finalize(v);
        }
        // The four statements go from the posting lists alone, to the first 50 by rowid, to the
        // join with doc, to the further join with the catalogue entries. The differences between
        // their times show what each step costs.
        time("SELECT rowid FROM t WHERE t MATCH ?1", expression);
        time("SELECT rowid FROM t WHERE t MATCH ?1 ORDER BY rowid LIMIT 50", expression);
        time("SELECT d.id FROM t JOIN doc d ON d.id = t.rowid WHERE t MATCH ?1", expression);
        time("SELECT e.entry, d.id FROM t JOIN doc d ON d.id = t.rowid "
             "JOIN entry e ON e.path = d.path WHERE t MATCH ?1",
             expression);
        // The same match with the file mapped into memory. Mapping is then turned off again, so
        // the later timings use normal reads.
        connection.exec("PRAGMA mmap_size = 1073741824");
        std::printf("  (mmap 1 GB)");
        time("SELECT rowid FROM t WHERE t MATCH ?1", expression);
        connection.exec("PRAGMA mmap_size = 0");
        // The search split over the processors against one connection,
        // interleaved so both see the same machine.
        std::vector<double> split, one;
        // Fifteen alternating runs of the default searcher and of the one built with 1. A
        // difference in hit count, or an error from the split search, is printed.
        for (int run = 0; run < 15; ++run) {
            bench::Stopwatch t;
            const SearchResult parts = searcher.search(q);
            split.push_back(t.ms());
            bench::Stopwatch u;
            const SearchResult whole = single.search(q);
            one.push_back(u.ms());
            if (parts.hits.size() != whole.hits.size() || !parts.error.isEmpty())
                std::printf("  DIFFERENT: %lld hits split (%s), %lld on one connection\n",
                            qint64(parts.hits.size()), qPrintable(parts.error),
                            qint64(whole.hits.size()));
        }
        std::printf("  %8.2f ms median, %8.2f ms best  Searcher::search\n", bench::median(split),
                    *std::min_element(split.begin(), split.end()));
        std::printf("  %8.2f ms median, %8.2f ms best  Searcher::search on one connection\n",
                    bench::median(one), *std::min_element(one.begin(), one.end()));
    }
    return 0;
}

// The queries, taken from the texts: Chinese of 1, 2, 3, 4 and 6
// characters (from random documents, a fixed seed), plus absent ones, Latin
// and marks. The same for either store of the same documents.
std::vector<Query> makeQueries(const std::vector<qint64>& ids,
                               const std::function<QString(qint64)>& bodyOf)
{
    // The seed is fixed, so the same list of documents in the same order gives the same queries on
    // every run.
    std::vector<Query> queries;
    std::mt19937_64 random(42);
    const int lengths[] = {1, 2, 3, 4, 6};
    for (int length : lengths) {
        const QString group = QStringLiteral("%1 字").arg(length);
        int made = 0;
        // Each length keeps drawing until it has 20 pieces. Bodies under 100 characters are passed
        // over, and a piece is kept only when every character in it is Han.
        while (made < 20) {
            const QString body = bodyOf(ids[random() % ids.size()]);
            if (body.size() < 100)
                continue;
            // The start lies between 0 and size − length − 1, so the piece always has length
            // characters.
            const qsizetype at = qsizetype(random() % std::uint64_t(body.size() - length));
            const QString piece = body.mid(at, length);
            bool allHan = true;
            for (QChar c : piece)
                allHan = allHan && isHan(c.unicode());
            if (!allHan)
                continue;
            queries.push_back({piece, group});
            ++made;
        }
        // Absent: characters the corpus does not use.
        static const char* const absent[] = {"氪",       "氪氙", "氪氙氡",
                                             "氪氙氡铹", "",     "氪氙氡铹鿏鿔"};
        // absent[length − 1] is taken, so lengths 1, 2, 3, 4 and 6 use the first four entries and
        // the sixth. Each character group thus holds 21 queries, and the whole list holds 5 × 21 +
        // 10 + 10 = 125.
        queries.push_back({QString::fromUtf8(absent[length - 1]), group});
    }
    for (const char* q : {"C30混凝土", "c30", "HRB400", "hrb4", "GB 50204", "gb50204", "Ｃ３０",
                          "TN-S", "concrete cover", "Tadelakt"})
        queries.push_back({QString::fromUtf8(q), QStringLiteral("拉丁字母")});
    // These marks and words have a meaning in a match expression or in LIKE patterns. Their
    // answers are compared against the scan like any other query's.
    for (const char* q : {"%", "_", "\"", "30%", "AND", "NEAR", "*", "'", "-", "^"})
        queries.push_back({QString::fromUtf8(q), QStringLiteral("符号")});

    return queries;
}

// The plain scan: every entry's file read again, cleaned and folded once,
// every query's words looked for in it.
std::vector<QSet<qint64>> plainScan(const QString& folder, const QString& catalogue,
                                    const std::vector<Query>& queries)
{
    // The query words are folded once, before any file is read. The scan's timer covers only
    // reading and searching the files, not reading the catalogue.
    std::vector<QSet<qint64>> expected(queries.size());
    std::vector<std::vector<QByteArray>> words(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i)
        for (const QString& w : searchWords(queries[i].text))
            words[i].push_back(foldText(w).toUtf8());
    sqlite3* cat = nullptr;
    sqlite3_open_v2(QFile::encodeName(catalogue).constData(), &cat, SQLITE_OPEN_READONLY, nullptr);
    // The key and relative path of every catalogue entry. The path uses backslashes; below it is
    // turned into an absolute path under folder.
    const auto entries = rows(cat, "SELECT 编号, dt_wangzhi FROM diantai");
    sqlite3_close(cat);
    bench::Stopwatch scan;
    for (const auto& [key, relative] : entries) {
        const QString path =
            QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/')).prepend(folder);
        const Extraction e = scanExtract(path);
        if (!e.ok)
            continue;
        const QByteArray folded = foldText(cleanText(e.text)).toUtf8();
        for (std::size_t i = 0; i < queries.size(); ++i) {
            // A query with no words finds nothing here, so its expected set stays empty.
            if (words[i].empty())
                continue;
            // A document counts only when every word occurs in the folded text as a byte
            // substring. Both sides are UTF-8, so the characters match byte for byte.
            bool all = true;
            for (const QByteArray& w : words[i])
                all = all && memmem(folded.constData(), std::size_t(folded.size()), w.constData(),
                                    std::size_t(w.size()));
            if (all)
                expected[i].insert(key);
        }
    }
    std::printf("plain scan of all texts for %zu queries: %.1f s\n", queries.size(),
                scan.ms() / 1000);
    return expected;
}

// --- the server store (--server): the same documents, queries and scan

QString serverScalar(data::PgConnection& server, const char* sql)
{
    // The text of the first column of the first row of the result.
    return server.exec(QString::fromUtf8(sql)).text(0, 0);
}

// Latency per query group over `runs` passes of every query, on `clients`
// connections at once, each its own thread and ServerSearcher. found gets
// the first answer of each query.
std::map<QString, std::vector<double>> serverLatency(const QString& conninfo,
                                                     const std::vector<Query>& queries, int clients,
                                                     int runs, std::vector<QSet<qint64>>* found,
                                                     QString* error)
{
    // latency, error and found are shared by all threads and touched only under mutex. Each thread
    // has its own searcher and its own connection.
    std::map<QString, std::vector<double>> latency;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            ServerSearcher searcher(conninfo);
            // Its first search reads the entries too: reported on its own.
            searcher.search(queries.front().text);
            // Each client its own order, so that they do not ask the same
            // query at the same moment.
            std::vector<std::size_t> order(queries.size());
            std::iota(order.begin(), order.end(), 0);
            std::mt19937_64 random(std::uint64_t(c) + 7);
            for (int run = 0; run < runs; ++run) {
                // Client 0 keeps the list order on every run. Every other client reshuffles before
                // each run with its own seed, c + 7, so the orders differ between clients yet
                // repeat from one run of the program to the next.
                if (c > 0)
                    std::shuffle(order.begin(), order.end(), random);
                for (std::size_t i : order) {
                    bench::Stopwatch t;
                    const SearchResult r = searcher.search(queries[i].text);
                    const double ms = t.ms();
                    std::lock_guard<std::mutex> lock(mutex);
                    latency[queries[i].group].push_back(ms);
                    // Only the first error reported by any thread is kept.
                    if (!r.error.isEmpty() && error->isEmpty())
                        *error = r.error;
                    // Only client 0's first run records answers, so found holds one answer per
                    // query however many clients and runs there are.
                    if (c == 0 && run == 0)
                        for (const Hit& h : r.hits)
                            (*found)[i].insert(h.key);
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    return latency;
}

void printLatency(const char* title, const std::map<QString, std::vector<double>>& latency,
                  QJsonObject* json)
{
    // Groups come out in the map's key order. The printed max is the percentile at 1.0, and the
    // JSON holds only p50 and p95.
    std::printf("%s\n%-10s %8s %10s %10s %10s\n", title, "query", "timed", "p50 ms", "p95 ms",
                "max ms");
    for (const auto& [group, times] : latency) {
        std::printf("%-10s %8zu %10.2f %10.2f %10.2f\n", qPrintable(group), times.size(),
                    percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1.0));
        (*json)[group] = QJsonObject{{QStringLiteral("p50"), percentile(times, 0.5)},
                                     {QStringLiteral("p95"), percentile(times, 0.95)}};
    }
}

int serverBench(const QString& folder, const QString& conninfo, bool reuse, const char* jsonOut)
{
    const QString catalogue = cataloguePath(folder);
    QJsonObject json;
    data::PgConnection server(conninfo);
    try {
        // 1. The whole index from scratch, as one Archiva or archiva_index
        // builds it (the catalogue read from the file: the same rows); with
        // --reuse, an index left there by an earlier run is brought up to
        // date instead.
        CatalogueReader source = CatalogueReader::file(catalogue);
        // Without --reuse the index's tables are dropped, so syncServerIndex builds everything.
        // With --reuse it finds them and only brings them up to date.
        if (!reuse)
            server.exec(QStringLiteral("DROP TABLE IF EXISTS buildoc_ft_list, buildoc_ft_body, "
                                       "buildoc_ft_doc, buildoc_ft_entry, buildoc_ft_state"));
        // CPU of this process only; the server's own work is not in it.
        const double cpu0 = cpuMs();
        bench::Stopwatch wall;
        const SyncReport built = syncServerIndex(source, conninfo);
        const double wallMs = wall.ms();
        if (!built.ok) {
            std::fprintf(stderr, "index failed: %s\n", qPrintable(built.error));
            return 1;
        }
        std::printf("%s on the server: %d files (%d read), wall %.1f s, CPU of this process "
                    "%.1f s (the server's own not counted); load average now %s\n",
                    reuse ? "index reused, brought up to date" : "full index", built.files,
                    built.indexed, wallMs / 1000, (cpuMs() - cpu0) / 1000,
                    qPrintable(loadAverage()));
        json[QStringLiteral("files")] = built.files;
        // Only a build from scratch reports indexWallMs; an update says nothing about the time of
        // a full index.
        if (!reuse)
            json[QStringLiteral("indexWallMs")] = wallMs;
        // Refreshes both tables after the build, so the query timings below run on current
        // statistics.
        server.exec(QStringLiteral("VACUUM ANALYZE buildoc_ft_body"));
        server.exec(QStringLiteral("VACUUM ANALYZE buildoc_ft_list"));

        // 2. Sizes.
        const double text = serverScalar(server, "SELECT sum(octet_length(body)) FROM "
                                                 "buildoc_ft_body")
                                .toDouble();
        // pg_total_relation_size counts each table together with its indexes and out-of-line
        // storage. The ratio divides by at least 1, so an empty text causes no division by zero.
        const double tables =
            serverScalar(server, "SELECT pg_total_relation_size('buildoc_ft_body') + "
                                 "pg_total_relation_size('buildoc_ft_doc') + "
                                 "pg_total_relation_size('buildoc_ft_entry') + "
                                 "pg_total_relation_size('buildoc_ft_list')")
                .toDouble();
        const double lists =
            serverScalar(server, "SELECT pg_total_relation_size('buildoc_ft_list')").toDouble();
        std::printf("text %.0f MB; the index's tables %.0f MB (%.2fx the text; they hold the text "
                    "and its folded form too), of which the lists of documents %.0f MB (%s "
                    "rows)\n",
                    text / 1e6, tables / 1e6, tables / std::max(1.0, text), lists / 1e6,
                    qPrintable(serverScalar(server, "SELECT count(*) FROM buildoc_ft_list")));
        json[QStringLiteral("textBytes")] = text;
        json[QStringLiteral("tableBytes")] = tables;
        json[QStringLiteral("listBytes")] = lists;

        // 3. The same queries as the file benchmark's.
        const data::PgResult ids = server.exec(
            QStringLiteral("SELECT id FROM buildoc_ft_doc WHERE status = 0 ORDER BY id"));
        std::vector<qint64> docIds;
        for (int i = 0; i < ids.rows(); ++i)
            docIds.push_back(ids.text(i, 0).toLongLong());
        // One statement for each body asked for; only makeQueries' draws use it.
        const std::vector<Query> queries = makeQueries(docIds, [&](qint64 id) {
            return server
                .exec(QStringLiteral("SELECT body FROM buildoc_ft_body WHERE id = $1"), {id})
                .text(0, 0);
        });
        std::vector<QSet<qint64>> found(queries.size());
        QString error;
        {
            // What a window meets first: its searcher reads which entries
            // show each document before its first answer.
            ServerSearcher fresh(conninfo);
            // A new searcher's first search, timed apart from the latency runs. Its error, if any,
            // is kept, so the check below stops the run.
            bench::Stopwatch first;
            const SearchResult r = fresh.search(queries.front().text);
            std::printf("first search of a new window (%s, reads the entries too): %.1f ms\n",
                        qPrintable(queries.front().text), first.ms());
            json[QStringLiteral("firstSearchMs")] = first.ms();
            if (!r.error.isEmpty())
                error = r.error;
        }
        // One client, three passes, filling found from the first pass. Then 20 clients, one pass
        // each, with their answers set aside, so only the single-client answers are compared.
        const auto one = serverLatency(conninfo, queries, 1, 3, &found, &error);
        std::vector<QSet<qint64>> ignored(queries.size());
        const auto twenty = serverLatency(conninfo, queries, 20, 1, &ignored, &error);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "search failed: %s\n", qPrintable(error));
            return 1;
        }
        // The reference comes from the files the catalogue names, not from the server. A mismatch
        // therefore means the server's answer differs from the documents themselves.
        const std::vector<QSet<qint64>> expected = plainScan(folder, catalogue, queries);
        int mismatches = 0;
        for (std::size_t i = 0; i < queries.size(); ++i) {
            if (found[i] != expected[i]) {
                ++mismatches;
                std::printf("MISMATCH %s: server %lld, scan %lld\n", qPrintable(queries[i].text),
                            qint64(found[i].size()), qint64(expected[i].size()));
            }
        }
        std::printf("answers identical to the plain scan: %zu of %zu queries\n",
                    queries.size() - std::size_t(mismatches), queries.size());
        json[QStringLiteral("queries")] = int(queries.size());
        json[QStringLiteral("mismatches")] = mismatches;
        QJsonObject oneJson, twentyJson;
        printLatency("one client (3 runs of every query):", one, &oneJson);
        printLatency("20 clients at once (every query once each; clients and server share "
                     "this machine):",
                     twenty, &twentyJson);
        json[QStringLiteral("latencyOneClient")] = oneJson;
        json[QStringLiteral("latencyTwentyClients")] = twentyJson;

        // 4. The check with nothing changed.
        bench::Stopwatch t;
        // The second sync, with nothing changed; it prints the files and how many were read again.
        const SyncReport again = syncServerIndex(source, conninfo);
        std::printf("check, nothing changed: %.2f s (%d files, %d read again)\n", t.ms() / 1000,
                    again.files, again.indexed);
        json[QStringLiteral("checkUnchangedMs")] = t.ms();
        // After an update of the server's tokens: the lists made anew from
        // the stored texts, no document read.
        server.exec(QStringLiteral("UPDATE buildoc_ft_state SET value = value - 1 "
                                   "WHERE name = 'kind'"));
        bench::Stopwatch remade;
        const SyncReport relisted = syncServerIndex(source, conninfo);
        std::printf("lists made anew from the stored texts: %.1f s (%d files read again)\n",
                    remade.ms() / 1000, relisted.indexed);
        json[QStringLiteral("listsRemadeMs")] = remade.ms();
        std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
        if (jsonOut) {
            QFile out(QString::fromLocal8Bit(jsonOut));
            if (out.open(QIODevice::WriteOnly))
                out.write(QJsonDocument(json).toJson());
        }
        // Exit status 1 when any query's answer differs from the scan.
        return mismatches ? 1 : 0;
    } catch (const data::DataError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Called before anything else in the process.
    prepareEngine();
    QApplication app(argc, argv);
    bool reuse = false;
    bool latencyOnly = false;
    // Options are read in a fixed order: --latency first, then --reuse, then --server. --latency
    // also sets reuse.
    if (argc >= 2 && std::strcmp(argv[1], "--latency") == 0) {
        reuse = latencyOnly = true;
        --argc;
        ++argv;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--reuse") == 0) {
        reuse = true;
        --argc;
        ++argv;
    }
    // --server takes CONNINFO and then FOLDER, with an optional JSON path after them. The folder
    // gets a trailing slash before it becomes the program folder.
    if (argc >= 4 && std::strcmp(argv[1], "--server") == 0) {
        QString folder = QString::fromLocal8Bit(argv[3]);
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        data::ProgramFolder::setOverride(folder);
        return serverBench(folder, QString::fromLocal8Bit(argv[2]), reuse,
                           argc >= 5 ? argv[4] : nullptr);
    }
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: bench_fulltext [--reuse] FOLDER [OUT.json]\n"
                     "       bench_fulltext [--reuse] --server CONNINFO FOLDER [OUT.json]\n");
        return 2;
    }
    // --optimize takes the index file itself, not a folder. FTS5's 'optimize' command merges all
    // segments into one, and the wall and CPU time of the merge are printed.
    if (std::strcmp(argv[1], "--optimize") == 0 && argc >= 3) {
        // Merges the index's segments into one, timed.
        IndexConnection connection;
        QString error;
        if (!connection.open(QString::fromLocal8Bit(argv[2]), false, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        const double cpu0 = cpuMs();
        bench::Stopwatch t;
        const bool ok = connection.exec("INSERT INTO t(t) VALUES('optimize')", &error);
        std::printf("optimize: %s, wall %.1f s, CPU %.1f s\n", ok ? "ok" : qPrintable(error),
                    t.ms() / 1000, (cpuMs() - cpu0) / 1000);
        return ok ? 0 : 1;
    }
    // --check runs syncIndex with check set, on an index already built. "made anew" is printed
    // when the report says the index was repaired.
    if (std::strcmp(argv[1], "--check") == 0 && argc >= 3) {
        // The check for damage a run makes after one that did not end in
        // good order, on an index built before; timed.
        QString folder = QString::fromLocal8Bit(argv[2]);
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        data::ProgramFolder::setOverride(folder);
        SyncOptions options;
        options.check = true;
        const double cpu0 = cpuMs();
        bench::Stopwatch t;
        const SyncReport r = syncIndex(cataloguePath(folder), indexPath(folder), options);
        std::printf("check: %s%s, wall %.1f s, CPU %.1f s (%d files)\n",
                    r.ok ? "ok" : qPrintable(r.error), r.repaired ? ", made anew" : "",
                    t.ms() / 1000, (cpuMs() - cpu0) / 1000, r.files);
        return r.ok ? 0 : 1;
    }
    // --profile takes FOLDER and then one or more queries, each profiled in turn.
    if (std::strcmp(argv[1], "--profile") == 0 && argc >= 4)
        return profile(QString::fromLocal8Bit(argv[2]), argc - 3, argv + 3);
    QString folder = QString::fromLocal8Bit(argv[1]);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    data::ProgramFolder::setOverride(folder);
    const QString index = indexPath(folder);
    const QString catalogue = cataloguePath(folder);
    // --reuse has no effect when no index file exists. Otherwise the index and its WAL and
    // shared-memory files are removed, so the build starts from nothing.
    reuse = reuse && QFileInfo::exists(index);
    if (!reuse)
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(index + QLatin1String(suffix));
    QJsonObject json;

    // 1. The whole index in the background, the GUI thread ticking.
    double longestGap = 0;
    if (!reuse) {
        BackgroundIndexer indexer(folder);
        QLabel panel;
        // The progress label is updated on each progressChanged, so the GUI thread does that work
        // while it is measured.
        QObject::connect(&indexer, &BackgroundIndexer::progressChanged, &panel,
                         [&](int done, int total) {
                             panel.setText(BackgroundIndexer::progressText(done, total));
                         });
        QElapsedTimer sinceTick;
        QTimer tick;
        tick.setInterval(10);
        // When the longest gap came and how far the run was then, and how
        // many gaps passed 50 ms: a stall of the program recurs at the same
        // point, one of the machine comes anywhere.
        double longestAt = 0;
        int longestDone = 0;
        int overFifty = 0;
        bench::Stopwatch sinceStart;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // The gap since the previous tick, in ms. With a 10 ms timer, a gap near 10 means the
            // thread answered at once.
            const double gap = double(sinceTick.nsecsElapsed()) / 1e6;
            if (gap > longestGap) {
                longestGap = gap;
                longestAt = sinceStart.ms() / 1000;
                // -1 stands for the merge phase and is printed as "while merging".
                longestDone = indexer.merging() ? -1 : indexer.done();
            }
            overFifty += gap > 50 ? 1 : 0;
            sinceTick.restart();
        });
        QEventLoop loop;
        QObject::connect(&indexer, &BackgroundIndexer::finished, &loop, &QEventLoop::quit);
        const double cpu0 = cpuMs();
        bench::Stopwatch wall;
        // The gap clock starts just before the timer, so the first tick measures from the start of
        // the run.
        sinceTick.start();
        tick.start();
        indexer.start();
        // Runs until the indexer's finished signal quits the loop; the ticks and the progress are
        // handled inside it.
        loop.exec();
        tick.stop();
        const double wallMs = wall.ms();
        const double cpu = cpuMs() - cpu0;
        // The report of the run that just ended. A failed build ends the benchmark before any size
        // is measured.
        const SyncReport& r = indexer.lastReport();
        if (!r.ok) {
            std::fprintf(stderr, "index failed: %s\n", qPrintable(r.error));
            return 1;
        }
        std::printf("full index: %d files, wall %.1f s (of which merging the segments %.1f s), "
                    "CPU %.1f s, longest GUI gap %.1f ms (10 ms timer); load average now %s\n",
                    r.files, wallMs / 1000, double(r.mergeMs) / 1000, cpu / 1000, longestGap,
                    qPrintable(loadAverage()));
        std::printf("longest gap %.1f s into the run, %s; gaps over 50 ms: %d\n", longestAt,
                    longestDone < 0 ? "while merging"
                                    : qPrintable(QStringLiteral("after %1 files").arg(longestDone)),
                    overFifty);
        json[QStringLiteral("mergeMs")] = double(r.mergeMs);
        json[QStringLiteral("files")] = r.files;
        json[QStringLiteral("indexWallMs")] = wallMs;
        json[QStringLiteral("indexCpuMs")] = cpu;
        json[QStringLiteral("longestGuiGapMs")] = longestGap;
    }

    // 2. Sizes, after a checkpoint folds the log in.
    IndexConnection connection;
    QString error;
    if (!connection.open(index, false, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // TRUNCATE copies the log into the main file and empties the log, so the file size below
    // covers the whole index.
    connection.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // CAST to BLOB makes length count bytes, not characters. The leading 0 fills the integer
    // column that rows() reads.
    const auto textBytes =
        rows(connection.handle(), "SELECT 0, sum(length(CAST(body AS BLOB))) FROM body");
    const double text = textBytes.empty() ? 0 : textBytes[0].second.toDouble();
    const double file = double(QFileInfo(index).size());
    // Bytes on the free list: the count of free pages times the page size.
    const auto freePages = rows(connection.handle(), "SELECT 0, freelist_count * "
                                                     "(SELECT page_size FROM pragma_page_size) "
                                                     "FROM pragma_freelist_count");
    const double freeBytes = freePages.empty() ? 0 : freePages[0].second.toDouble();
    std::printf("text %.0f MB, index file %.0f MB (%.2fx the text; the file holds the text "
                "itself too; %.0f MB of it free pages); %d segment(s)\n",
                text / 1e6, file / 1e6, file / std::max(1.0, text), freeBytes / 1e6,
                segmentCount(connection.handle()));
    json[QStringLiteral("freeBytes")] = freeBytes;
    json[QStringLiteral("segments")] = segmentCount(connection.handle());
    json[QStringLiteral("textBytes")] = text;
    json[QStringLiteral("indexFileBytes")] = file;

    // Nothing of the fresh index on its way to disk while the queries are
    // timed (it has been none so far: the engine's checkpoints sync).
    {
        bench::Stopwatch flush;
        ::sync();
        std::printf("written data flushed before the queries: %.1f s\n", flush.ms() / 1000);
    }

    // 3. Queries taken from the texts: Chinese of 1, 2, 3, 4 and 6
    // characters, plus absent ones, Latin and marks.
    const auto ids = rows(connection.handle(), "SELECT id, '' FROM doc WHERE status = 0");
    std::vector<qint64> docIds;
    for (const auto& row : ids)
        docIds.push_back(row.first);
    // One prepared statement for each body asked for. An id without a body row gives an empty
    // string, which the draw passes over as under 100 characters.
    const std::vector<Query> queries = makeQueries(docIds, [&](qint64 id) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(connection.handle(), "SELECT body FROM body WHERE id = ?", -1, &stmt,
                           nullptr);
        sqlite3_bind_int64(stmt, 1, id);
        QString body;
        if (sqlite3_step(stmt) == SQLITE_ROW)
            body = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return body;
    });
    Searcher searcher(index);
    std::map<QString, std::vector<double>> latency;
    std::map<QString, std::vector<double>> cpuLatency;
    std::vector<QSet<qint64>> found(queries.size());
    // Three runs of every query in list order, with the runs of one query next to each other. The
    // slowest list below relies on that order.
    for (std::size_t i = 0; i < queries.size(); ++i) {
        for (int run = 0; run < 3; ++run) {
            timespec c0{}, c1{};
            // The thread CPU clock counts only the calling thread, so work a search does on other
            // threads is not in the CPU figures.
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
            bench::Stopwatch t;
            const SearchResult r = searcher.search(queries[i].text);
            latency[queries[i].group].push_back(t.ms());
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
            cpuLatency[queries[i].group].push_back((c1.tv_sec - c0.tv_sec) * 1e3 +
                                                   (c1.tv_nsec - c0.tv_nsec) / 1e6);
            // Answers come from the first run only; the later runs only add times.
            if (run == 0)
                for (const Hit& h : r.hits)
                    found[i].insert(h.key);
        }
    }

    // 4. The plain scan: every entry's file read again, cleaned and folded
    // once, every query's words looked for in it.
    const std::vector<QSet<qint64>> expected =
        latencyOnly ? found : plainScan(folder, catalogue, queries);
    int mismatches = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        if (found[i] != expected[i]) {
            ++mismatches;
            std::printf("MISMATCH %s: index %lld, scan %lld\n", qPrintable(queries[i].text),
                        qint64(found[i].size()), qint64(expected[i].size()));
        }
    }
    std::printf("answers identical to the plain scan: %zu of %zu queries\n",
                queries.size() - std::size_t(mismatches), queries.size());
    json[QStringLiteral("queries")] = int(queries.size());
    json[QStringLiteral("mismatches")] = mismatches;

    std::printf("%-10s %8s %10s %10s %10s %12s %12s  %s\n", "query", "queries", "p50 ms", "p95 ms",
                "max ms", "CPU p50 ms", "CPU p95 ms", "hits (median)");
    QJsonObject lat;
    for (const auto& [group, times] : latency) {
        // The hits column is the median size of the reference answers for the group, taken from
        // expected rather than from the timed searches.
        std::vector<double> hits;
        for (std::size_t i = 0; i < queries.size(); ++i)
            if (queries[i].group == group)
                hits.push_back(double(expected[i].size()));
        const std::vector<double>& cpu = cpuLatency[group];
        // times.size() / 3 is the number of queries in the group, since each query ran three
        // times.
        std::printf("%-10s %8zu %10.2f %10.2f %10.2f %12.2f %12.2f  %.0f\n", qPrintable(group),
                    times.size() / 3, percentile(times, 0.5), percentile(times, 0.95),
                    percentile(times, 1.0), percentile(cpu, 0.5), percentile(cpu, 0.95),
                    bench::median(hits));
        lat[group] = QJsonObject{{QStringLiteral("p50"), percentile(times, 0.5)},
                                 {QStringLiteral("p95"), percentile(times, 0.95)},
                                 {QStringLiteral("cpuP50"), percentile(cpu, 0.5)},
                                 {QStringLiteral("cpuP95"), percentile(cpu, 0.95)}};
    }
    json[QStringLiteral("latency")] = lat;
    // Which queries the slow ends are: each query's best of its runs.
    std::vector<std::pair<double, std::size_t>> slowest;
    {
        std::map<QString, std::size_t> seen;
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const std::vector<double>& times = latency[queries[i].group];
            // Within a group, the times lie three per query in query order, so the nth query of a
            // group starts at n·3. For example, the second "2 字" query's runs are entries 3 to 5.
            const std::size_t at = seen[queries[i].group]++ * 3;
            slowest.emplace_back(
                *std::min_element(times.begin() + qsizetype(at), times.begin() + qsizetype(at + 3)),
                i);
        }
    }
    // Sorting through reverse iterators puts the slowest first; at most 12 are printed.
    std::sort(slowest.rbegin(), slowest.rend());
    std::printf("slowest queries (best of 3 runs):");
    for (std::size_t k = 0; k < std::min<std::size_t>(12, slowest.size()); ++k)
        std::printf("%s %s %.1f ms (%lld hits)", k ? "," : "",
                    qPrintable(queries[slowest[k].second].text), slowest[k].first,
                    qint64(expected[slowest[k].second].size()));
    std::printf("\n");
    // Closed before the start-up checks, which open the index by its path themselves.
    connection.close();
    if (latencyOnly)
        return 0;

    // 5. The start-up check: nothing changed, then 1 % of the files.
    {
        const double cpu0 = cpuMs();
        bench::Stopwatch t;
        // The first check runs right after the timed queries, with no file changed.
        const SyncReport r = syncIndex(catalogue, index);
        const double ms = t.ms();
        std::printf("start-up check, nothing changed: %.2f s, CPU %.2f s (%d files, %d read "
                    "again)\n",
                    ms / 1000, (cpuMs() - cpu0) / 1000, r.files, r.indexed);
        json[QStringLiteral("checkUnchangedMs")] = ms;
    }
    {
        const auto changed = [&] {
            sqlite3* cat = nullptr;
            sqlite3_open_v2(QFile::encodeName(catalogue).constData(), &cat, SQLITE_OPEN_READONLY,
                            nullptr);
            // Entries whose key is 7 modulo 100, about one in a hundred.
            auto all = rows(cat, "SELECT 编号, dt_wangzhi FROM diantai WHERE 编号 % 100 = 7");
            sqlite3_close(cat);
            return all;
        }();
        const QDateTime later = QDateTime::currentDateTime().addSecs(60);
        for (const auto& entry : changed) {
            QFile f(folder + QString(entry.second).replace(QLatin1Char('\\'), QLatin1Char('/')));
            if (f.open(QIODevice::Append)) {
                // A sentence is appended and the modification time set one minute ahead, so each
                // changed file is both longer and dated later than before.
                f.write("追加一段修改后的文字。");
                f.setFileTime(later, QFileDevice::FileModificationTime);
            }
        }
        const double cpu0 = cpuMs();
        bench::Stopwatch t;
        const SyncReport r = syncIndex(catalogue, index);
        const double ms = t.ms();
        std::printf("start-up check, 1 %% changed: %.2f s, CPU %.2f s (%d read again)\n", ms / 1000,
                    (cpuMs() - cpu0) / 1000, r.indexed);
        json[QStringLiteral("checkOnePercentMs")] = ms;
    }
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    // The JSON path is the second argument; without it, nothing is written.
    if (argc >= 3) {
        QFile out(QString::fromLocal8Bit(argv[2]));
        if (out.open(QIODevice::WriteOnly))
            out.write(QJsonDocument(json).toJson());
    }
    // Exit status 1 when any query's answer differs from the reference.
    return mismatches ? 1 : 0;
}
