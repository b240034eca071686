// The server store under load (bench/server.sh runs it; not part of the
// test run).
//
//   bench_server listing CONNINFO [RUNS]
//       Firmbook's window on the server, as a user starts it: a program
//       folder whose buildoc.ini names CONNINFO, the window shown (the whole
//       listing, to the count in panel 0 with the grid drawn), against psql
//       reading the statement the program sends (its ORDER BY included; psql
//       from PATH). Then the six searches of cases.h by the window's search
//       button, answered from the held rows, against the server's own like
//       for the statement the program would send; then one search after
//       another client changed a row, which must go to the server. Every
//       result's keys are compared in order with the server's.
//   bench_server load CONNINFO [CLIENTS] [SECONDS] [unchecked]
//       CLIENTS processes, each 90 % searches and 10 % edits through the
//       data layer (a dataset's edit and post, with its optimistic check) for
//       SECONDS: throughput, latencies, conflicts, and a final check that
//       every committed edit is in the table and none was overwritten.
//       "unchecked" stores with a plain UPDATE instead, to show that the
//       final check sees lost updates.
//   bench_server office CONNINFO [CLIENTS] [SECONDS] [held|server] [LABEL] [CHECK_EVERY]
//       An office: CLIENTS Firmbook windows in processes of their own, each
//       listing first ("held") or never ("server"), then for SECONDS a
//       search every 2-5 s (rare text, common words, one or two characters)
//       and an edit every 20-60 s through the window's connection. Search
//       times by kind and by where the answer came from, edits, conflicts,
//       lost updates (the chain check), every CHECK_EVERY-th answer compared
//       with the server's as it was just before and just after the search
//       (exported snapshots, read once every client has stopped, so that
//       the checks take nothing from the searches measured), peak memory
//       and CPU per client, the server's CPU, how busy the machine was.
//
// The database holds cominfo as migrate_to_server makes it.
#include "cases.h"

#include "common/data/backend.h"
#include "common/data/connection.h"
#include "common/data/dataerror.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/pg/pgstatement.h"
#include "common/data/programfolder.h"
#include "common/data/querydataset.h"
#include "common/data/rowstore.h"
#include "common/ui/application.h"
#include "common/ui/messagebox.h"
#include "firmbook/form1.h"
#include "firmbook/search.h"
#include "firmbook/startup.h"
#include "measure.h"
#include "searchfields.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

using data::PgConnection;
using firmbook::TForm1;

namespace {

const char* const searchColumns[] = {"name", "lxr", "tel", "address", "email", "jj"};
const char* const searchTexts[] = {"建筑", "王", "010", "北京", "example", "钢结构",
                                   "工程", "李", "139", "路",   "info",    "装饰"};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// A statement of the window as the server receives it: the data layer's
// translation, and the key order a whole-table read or like search gets
// (PgBackend::query adds it for "select * from T [where …]").
QString sentStatement(const QString& sql, bool ordered = true)
{
    QString text = data::serverStatement(sql).text.trimmed();
    if (ordered)
        text +=
            QStringLiteral(" ORDER BY %1").arg(PgConnection::quoteIdentifier(QStringLiteral("id")));
    return text;
}

data::LikeSearch statementOf(const bench::DirectorySearch& search)
{
    QStringList fields;
    for (const char* f : search.fields)
        fields << QString::fromUtf8(f);
    return firmbook::searchStatement(fields);
}

// The server's own answer to a statement: rows, keys in order, time.
struct Answer
{
    std::size_t rows = 0;
    bench::KeyHash keys;
    double ms = 0;
};

Answer serverAnswer(PgConnection& c, const QString& sql, const QVariantList& values, int keyColumn)
{
    Answer a;
    data::RowStore store;
    std::vector<const char*> rows;
    const bench::Stopwatch w;
    c.fetch(sql, values, store, rows);
    a.ms = w.ms();
    a.rows = rows.size();
    for (const char* row : rows)
        a.keys.add(data::RowStore::cell(row, keyColumn));
    return a;
}

// psql reading the same rows, its output thrown away.
double psqlRead(const QString& conninfo, const QString& command)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bench::Stopwatch w;
    p.start(QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
             QStringLiteral("-d"), conninfo, QStringLiteral("-c"), command});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        throw data::DataError(QStringLiteral("psql failed: %1").arg(command));
    return w.ms();
}

// Waits for the client processes: the fields each printed on its one line,
// a client that failed or printed something else counted in `failed`.
std::vector<QList<QByteArray>> clientOutputs(std::vector<std::unique_ptr<QProcess>>& procs,
                                             qsizetype fields, int* failed)
{
    std::vector<QList<QByteArray>> outputs;
    for (auto& p : procs) {
        p->waitForFinished(-1);
        QList<QByteArray> f = p->readAllStandardOutput().trimmed().split(' ');
        if (p->exitCode() != 0 || f.size() != fields)
            ++*failed;
        else
            outputs.push_back(std::move(f));
    }
    return outputs;
}

QString ms(double v)
{
    return v >= 100 ? QString::number(qRound64(v)) : QString::number(v, 'f', 1);
}

// The handler, then what the event loop does next: pending events (the
// grid's delayed layout among them) and one full repaint.
template <typename Fn> double runUi(QWidget* window, Fn&& handler)
{
    const bench::Stopwatch watch;
    handler();
    QCoreApplication::processEvents();
    window->repaint();
    return watch.ms();
}

// A search as the user waits for it. One the held rows answer is done when
// the handler returns; one sent to the server returns at once and is done
// when its last rows are in, its first rows shown before (the same time
// when one piece held them all).
struct SearchTime
{
    double firstMs = 0;
    double ms = 0;
};

SearchTime timeSearch(TForm1* w)
{
    const bench::Stopwatch watch;
    double first = -1;
    w->BitBtn1Click();
    if (w->ADOQuery1->searching()) {
        QEventLoop loop;
        QObject::connect(w->ADOQuery1, &data::QueryDataset::searchProgress, &loop, [&] {
            if (first < 0) {
                w->repaint();
                first = watch.ms();
            }
        });
        QObject::connect(w->ADOQuery1, &data::QueryDataset::searchFinished, &loop,
                         [&] { loop.quit(); });
        QObject::connect(w->ADOQuery1, &data::QueryDataset::searchFailed, &loop,
                         [&] { loop.quit(); });
        loop.exec();
    }
    QCoreApplication::processEvents();
    w->repaint();
    SearchTime t;
    t.ms = watch.ms();
    t.firstMs = first < 0 ? t.ms : first;
    return t;
}

// Empty when the window shows the server's answer: panel 0 counts it and
// the grid's rows carry its keys in its order.
QString difference(TForm1& window, const Answer& expected)
{
    data::QueryDataset& query = *window.ADOQuery1;
    const QString panel = window.statusPanel(0)->text();
    if (panel != firmbook::countText(int(expected.rows)))
        return QStringLiteral("panel 0 shows \"%1\", the server returns %2 rows")
            .arg(panel)
            .arg(expected.rows);
    const int field = query.fieldIndex(QStringLiteral("id"));
    bench::KeyHash keys;
    for (int r = 0; r < query.rowCount(); ++r)
        keys.add(query.bytes(r, field));
    if (keys.value() != expected.keys.value())
        return QStringLiteral("the rows or their order differ from the server's");
    return QString();
}

std::unique_ptr<TForm1> newWindow()
{
    auto window = std::make_unique<TForm1>();
    if (!firmbook::connectToDirectory(*window))
        throw data::DataError(QStringLiteral("Firmbook cannot connect: %1")
                                  .arg(ui::MessageBox::history().isEmpty()
                                           ? QString()
                                           : ui::MessageBox::history().last().text));
    return window;
}

int listing(const QString& conninfo, int runs)
{
    // A program folder of its own whose settings file points Firmbook at the
    // server, as an office installs it.
    QTemporaryDir folder;
    {
        QFile ini(folder.filePath(QStringLiteral("buildoc.ini")));
        if (!ini.open(QIODevice::WriteOnly) ||
            ini.write(
                (QStringLiteral("[firmbook]\nserver=") + conninfo + QLatin1Char('\n')).toUtf8()) <
                0)
            throw data::DataError(QStringLiteral("cannot write %1").arg(ini.fileName()));
    }
    data::ProgramFolder::setOverride(folder.path() + QLatin1Char('/'));
    ui::MessageBox::setAutoAnswer(true);
    ui::setApplicationTitle(QStringLiteral("公司信息"));

    PgConnection c(conninfo);
    c.open();
    int keyColumn = -1;
    {
        const data::PgResult names = c.exec(QStringLiteral("SELECT * FROM cominfo LIMIT 0"));
        for (int i = 0; i < names.columns(); ++i) {
            if (names.columnName(i) == QLatin1String("id"))
                keyColumn = i;
        }
    }
    QStringList problems;
    auto check = [&](const QString& what, const QString& problem) {
        if (!problem.isEmpty())
            problems << what + QStringLiteral(": ") + problem;
    };

    const QString whole = sentStatement(firmbook::wholeDirectory().text());
    const QString unordered = sentStatement(firmbook::wholeDirectory().text(), false);
    // Once untimed: the rows and their order the window must show.
    const Answer all = serverAnswer(c, whole, {}, keyColumn);

    std::vector<double> ours, oursUser, oursSystem, psqlSelect, psqlUnordered, psqlCopy;
    std::unique_ptr<TForm1> window;
    for (int i = 0; i < runs; ++i) {
        // Never two listings held at once.
        window.reset();
        window = newWindow();
        TForm1* w = window.get();
        const bench::Usage before = bench::Usage::now();
        ours.push_back(runUi(w, [w] { w->show(); }));
        const bench::Usage used = bench::Usage::now() - before;
        oursUser.push_back(used.userMs);
        oursSystem.push_back(used.systemMs);
        check(QStringLiteral("listing"), difference(*w, all));
        psqlSelect.push_back(psqlRead(conninfo, whole));
        psqlUnordered.push_back(psqlRead(conninfo, unordered));
        psqlCopy.push_back(psqlRead(conninfo, QStringLiteral("COPY cominfo TO STDOUT")));
    }
    const double listingRatio = bench::median(ours) / bench::median(psqlSelect);
    std::printf("\nWhole listing, %zu companies; median of %d runs\n", all.rows, runs);
    std::printf("  the statement Firmbook sends: %s\n", qPrintable(whole));
    std::printf("  Firmbook's window shown (buildoc.ini -> the server; to panel 0, grid drawn)  "
                "%8s ms  (CPU: user %s ms, system %s ms)\n",
                qPrintable(ms(bench::median(ours))), qPrintable(ms(bench::median(oursUser))),
                qPrintable(ms(bench::median(oursSystem))));
    std::printf("  psql -X -A -t -c '%s' > /dev/null  %8s ms\n", qPrintable(whole),
                qPrintable(ms(bench::median(psqlSelect))));
    std::printf("  the same without ORDER BY ('%s')           %8s ms\n", qPrintable(unordered),
                qPrintable(ms(bench::median(psqlUnordered))));
    std::printf("  psql -X -A -t -c 'COPY cominfo TO STDOUT' > /dev/null      %8s ms\n",
                qPrintable(ms(bench::median(psqlCopy))));
    std::printf("  window / psql (ordered): %.2f; / psql unordered: %.2f; / COPY: %.2f; "
                "ORDER BY's cost to psql: %+.0f ms\n",
                listingRatio, bench::median(ours) / bench::median(psqlUnordered),
                bench::median(ours) / bench::median(psqlCopy),
                bench::median(psqlSelect) - bench::median(psqlUnordered));

    std::printf("\nThe six searches: the window's search button (answered from the held rows) "
                "against the server's like for the statement the program would send; median "
                "of %d runs\n",
                runs);
    std::printf("  e.g. %s\n",
                qPrintable(sentStatement(statementOf(bench::directorySearches[0]).text())));
    std::printf("  %-18s %9s %12s %12s %8s  %s\n", "search", "rows", "window ms", "server ms",
                "win/srv", "held rows, same keys in order");
    TForm1* w = window.get();
    double worst = 0;
    bool allFromMemory = true;
    for (const bench::DirectorySearch& ds : bench::directorySearches) {
        const data::LikeSearch s = statementOf(ds);
        const QString sent = sentStatement(s.text());
        bench::fillSearch(*w, ds);
        std::vector<double> held, server;
        bool fromMemory = true;
        Answer expected;
        for (int i = 0; i < runs; ++i) {
            held.push_back(runUi(w, [w] { w->BitBtn1Click(); }));
            fromMemory = fromMemory && w->ADOQuery1->answeredFromMemory();
            expected = serverAnswer(c, sent, s.values(), keyColumn);
            server.push_back(expected.ms);
        }
        const QString problem = difference(*w, expected);
        check(QString::fromUtf8(ds.label), problem);
        if (!fromMemory)
            check(QString::fromUtf8(ds.label), QStringLiteral("not answered from the held rows"));
        allFromMemory = allFromMemory && fromMemory;
        const double ratio = bench::median(held) / bench::median(server);
        worst = std::max(worst, ratio);
        std::printf("  %-18s %9zu %12s %12s %8.3f  %s, %s\n", ds.label, expected.rows,
                    qPrintable(ms(bench::median(held))), qPrintable(ms(bench::median(server))),
                    ratio, fromMemory ? "yes" : "NO", problem.isEmpty() ? "yes" : "NO");
    }
    std::printf("  The searches' fields, in the order name, lxr, tel, fax, address, postcode, "
                "email, url, jj: as bench/run.sh's table lists them.\n");

    // Another client changes a row: its trigger's notification must make
    // the next search ask the server.
    c.exec(QStringLiteral("UPDATE cominfo SET fax = fax WHERE id = 1"));
    const bench::DirectorySearch& fs = bench::directorySearches[bench::fallbackSearch];
    bench::fillSearch(*w, fs);
    const double fallbackMs = timeSearch(w).ms;
    const bool fallbackFromMemory = w->ADOQuery1->answeredFromMemory();
    const data::LikeSearch s = statementOf(fs);
    const Answer expected = serverAnswer(c, sentStatement(s.text()), s.values(), keyColumn);
    const QString fallbackProblem = difference(*w, expected);
    check(QStringLiteral("after a change"), fallbackProblem);
    if (fallbackFromMemory)
        check(QStringLiteral("after a change"),
              QStringLiteral("answered from the held rows after another client's change"));
    std::printf("\nAfter another client changed a row (UPDATE cominfo SET fax = fax WHERE id = "
                "1), \"%s\" again: %s ms, answered from the held rows: %s, same keys in order "
                "as the server's: %s\n",
                fs.label, qPrintable(ms(fallbackMs)), fallbackFromMemory ? "YES" : "no",
                fallbackProblem.isEmpty() ? "yes" : "NO");
    window.reset();

    const bool same = problems.isEmpty();
    std::printf("\nTargets\n");
    std::printf("  [%s] listing at most 1.3x psql's read of the statement the program sends: "
                "%.2fx\n",
                listingRatio <= 1.3 ? "holds" : "FAILS", listingRatio);
    std::printf("  [%s] searches from the held rows at most 0.5x the server's like: largest "
                "%.3fx\n",
                worst <= 0.5 && allFromMemory ? "holds" : "FAILS", worst);
    std::printf("  [%s] results identical: the window shows the server's rows in the server's "
                "order, the count in panel 0; a change by another client makes the search ask "
                "the server\n",
                same ? "holds" : "FAILS");
    for (const QString& p : problems)
        std::printf("    %s\n", qPrintable(p));
    return same ? 0 : 1;
}

// The edits of the load runs go to the rows with these keys, so that
// clients meet.
const QString hotRows = QStringLiteral("SELECT id, lxr FROM cominfo WHERE id <= 10");

QHash<qint64, QString> hotValues(PgConnection& c)
{
    QHash<qint64, QString> values;
    const data::PgResult r = c.exec(hotRows);
    for (int i = 0; i < r.rows(); ++i)
        values.insert(r.text(i, 0).toLongLong(),
                      r.isNull(i, 1) ? QStringLiteral("\\N") : r.text(i, 1));
    return values;
}

// The final check of a load run: the committed edits the clients wrote to
// edit<N> in `dir` ("key, old value, new value").
struct Chains
{
    int committed = 0;
    int found = 0; // of them, on the row's history
    int forks = 0; // overwritten without a conflict
    int lost = 0;  // rows with a lost update
    bool none() const { return lost == 0 && forks == 0 && found == committed; }
};

Chains checkChains(PgConnection& c, const QString& dir, int clients,
                   const QHash<qint64, QString>& before)
{
    Chains result;
    // Committed edits per row: old value -> new value. Without lost updates
    // they form one chain from the value before to the value now.
    QHash<qint64, QHash<QString, QString>> chains;
    for (int i = 0; i < clients; ++i) {
        QFile ed(dir + QStringLiteral("/edit%1").arg(i));
        ed.open(QIODevice::ReadOnly);
        for (const QByteArray& line : ed.readAll().split('\n')) {
            const QList<QByteArray> f = line.split('\t');
            if (f.size() != 3)
                continue;
            ++result.committed;
            auto& chain = chains[f[0].toLongLong()];
            const QString old = QString::fromUtf8(f[1]);
            // Two commits from the same value: one overwrote the other.
            if (chain.contains(old))
                ++result.forks;
            chain.insert(old, QString::fromUtf8(f[2]));
        }
    }
    // Every committed edit must lie on the one path from the value before
    // the run to the value in the table now.
    const QHash<qint64, QString> now = hotValues(c);
    for (auto it = now.begin(); it != now.end(); ++it) {
        const auto& chain = chains.value(it.key());
        QString v = before.value(it.key());
        int steps = 0;
        while (chain.contains(v) && steps <= chain.size()) {
            v = chain.value(v);
            ++steps;
        }
        result.found += std::min<int>(steps, int(chain.size()));
        if (v != it.value() || steps != chain.size())
            ++result.lost;
    }
    return result;
}

// One load client: writes latencies and committed edits to files in `dir`;
// prints its conflicts and other errors. Searches and edits go through the
// data layer on the server, as the programs send them; an edit is a
// dataset's edit and post, whose optimistic check compares every column with
// what was read. `checked` false stores with a plain UPDATE instead (only to
// show that the final check sees lost updates).
int client(const QString& conninfo, int id, double seconds, const QString& dir, const QString& run,
           bool checked)
{
    data::Connection db;
    db.setConnectionString(conninfo);
    db.open();
    data::Backend& backend = db.backend();
    std::mt19937_64 random(std::uint64_t(id) * 7919 + 1);
    QFile latencies(dir + QStringLiteral("/lat%1").arg(id));
    QFile edits(dir + QStringLiteral("/edit%1").arg(id));
    latencies.open(QIODevice::WriteOnly);
    edits.open(QIODevice::WriteOnly);
    const QString conflict = QStringLiteral("这条记录在读取之后已被其他用户修改或删除");
    const QString lxr = QStringLiteral("lxr");
    // Edits go to a small set of rows, so that clients meet.
    const qint64 hot = 10;
    int conflicts = 0;
    int errors = 0;
    int n = 0;
    data::QueryDataset row(QStringLiteral("ADOQuery1"), &db);
    auto search = [&] {
        data::RowStore store;
        std::vector<const char*> out;
        const auto column = QString::fromLatin1(searchColumns[random() % std::size(searchColumns)]);
        const QString text = QString::fromUtf8(searchTexts[random() % std::size(searchTexts)]);
        backend.select(
            QStringLiteral("select * from cominfo where %1 like ? limit 200").arg(column),
            {QLatin1Char('%') + text + QLatin1Char('%')}, store, out, QStringLiteral("查询失败"));
    };
    bench::Stopwatch total;
    while (total.ms() < seconds * 1000) {
        bench::Stopwatch w;
        const bool edit = random() % 10 == 0;
        try {
            if (edit) {
                const qint64 key = 1 + qint64(random() % std::uint64_t(hot));
                row.setSql(QStringLiteral("select * from cominfo where id = ?"), {key});
                row.open();
                if (row.rowCount() == 0)
                    continue;
                const QString old =
                    row.fieldIsNull(lxr) ? QStringLiteral("\\N") : row.fieldText(lxr);
                // The user edits for a while (here: as long as a search
                // takes) before storing, as in a window; others may store
                // meanwhile.
                search();
                // Unique across runs too: the chain check relies on it.
                const QString value = QStringLiteral("%1-c%2-%3").arg(run).arg(id).arg(++n);
                try {
                    if (checked) {
                        row.edit();
                        row.setFieldText(lxr, value);
                        row.post();
                    } else {
                        backend.execute(QStringLiteral("UPDATE cominfo SET lxr = ? WHERE id = ?"),
                                        {value, key}, QStringLiteral("保存失败"));
                    }
                    edits.write(QStringLiteral("%1\t%2\t%3\n").arg(key).arg(old, value).toUtf8());
                } catch (const data::DataError& e) {
                    if (!e.message().startsWith(conflict))
                        throw;
                    row.cancel();
                    ++conflicts;
                }
                row.close();
            } else {
                search();
            }
        } catch (const data::DataError& e) {
            std::fprintf(stderr, "client %d: %s\n", id, e.what());
            if (row.state() == data::Dataset::State::Edit)
                row.cancel();
            ++errors;
            continue;
        }
        latencies.write(QStringLiteral("%1 %2\n").arg(edit ? 'e' : 's').arg(w.ms()).toUtf8());
    }
    std::printf("%d %d\n", conflicts, errors);
    return 0;
}

int load(const QString& conninfo, int clients, double seconds, bool checked)
{
    QTemporaryDir dir;
    const QString run = QString::number(QDateTime::currentMSecsSinceEpoch() % 1000000000, 36);
    std::vector<std::unique_ptr<QProcess>> procs;
    PgConnection c(conninfo);
    const QHash<qint64, QString> before = hotValues(c);
    bench::Stopwatch wall;
    for (int i = 0; i < clients; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("client"), conninfo,   QString::number(i),
                              QString::number(seconds), dir.path(), run};
        if (!checked)
            arguments << QStringLiteral("unchecked");
        p->start(QCoreApplication::applicationFilePath(), arguments);
        procs.push_back(std::move(p));
    }
    int conflicts = 0;
    int errors = 0;
    for (const QList<QByteArray>& counts : clientOutputs(procs, 2, &errors)) {
        conflicts += counts[0].toInt();
        errors += counts[1].toInt();
    }
    const double elapsed = wall.ms() / 1000;
    std::vector<double> searches, edits;
    for (int i = 0; i < clients; ++i) {
        QFile lat(dir.path() + QStringLiteral("/lat%1").arg(i));
        lat.open(QIODevice::ReadOnly);
        for (const QByteArray& line : lat.readAll().split('\n')) {
            if (line.size() > 2)
                (line[0] == 'e' ? edits : searches).push_back(line.mid(2).toDouble());
        }
    }
    const Chains chains = checkChains(c, dir.path(), clients, before);
    const int committed = chains.committed;
    const int forks = chains.forks;
    const int found = chains.found;
    const int lost = chains.lost;
    const bool none = chains.none();
    std::printf(
        "\nLoad run: %d client processes for %.0f s (%.1f s with start and end), each 90 %% "
        "searches and 10 %% edits%s\n",
        clients, seconds, elapsed, checked ? "" : " WITHOUT the optimistic check");
    std::printf("  throughput        %.1f operations/s (%zu searches, %zu edits)\n",
                double(searches.size() + edits.size()) / elapsed, searches.size(), edits.size());
    std::printf("  search latency    p50 %s ms, p95 %s ms\n",
                qPrintable(ms(percentile(searches, 0.5))),
                qPrintable(ms(percentile(searches, 0.95))));
    std::printf("  edit latency      p50 %s ms, p95 %s ms (read the row, a search's time to "
                "edit, store)\n",
                qPrintable(ms(percentile(edits, 0.5))), qPrintable(ms(percentile(edits, 0.95))));
    std::printf("  edits             %d committed, %d refused as conflicts, %d other errors\n",
                committed, conflicts, errors);
    std::printf("  final check       %d of %d committed edits found in the table's history; "
                "%d overwritten without a conflict; rows with a lost update: %d\n",
                found, committed, forks, lost);
    std::printf("  [%s] zero lost updates\n", none ? "holds" : "FAILS");
    return none && errors == 0 ? 0 : 1;
}

// --- The office run: Firmbook windows with think time.

// What a user looks for, by the three kinds of pattern whose costs differ on
// the server: rare text of three characters or more (a trigram index finds
// it), a common word (its rows must be read and sent whatever the index),
// one or two characters (no trigram: a scan). Rare ones are taken from the
// table by the driver.
struct OfficeSearch
{
    int field; // in the order of firmbook::searchColumns()
    QString text;
};

const char officeKinds[] = {'r', 'c', 's'};
const char* const officeKindNames[] = {"rare, 3+ characters", "common word", "1-2 characters"};

std::vector<OfficeSearch> commonSearches()
{
    return {{0, QStringLiteral("有限公司")},
            {8, QStringLiteral("钢结构")},
            {4, QStringLiteral("开发区")}};
}

std::vector<OfficeSearch> shortSearches()
{
    return {{1, QStringLiteral("王")},
            {4, QStringLiteral("路")},
            {0, QStringLiteral("建材")},
            {6, QStringLiteral("hr")}};
}

void typeSearch(TForm1& window, const OfficeSearch& search)
{
    QLineEdit* const edits[9] = {window.Edit1, window.Edit2,  window.Edit3,
                                 window.Edit4, window.Edit13, window.Edit10,
                                 window.Edit7, window.Edit6,  window.Edit5};
    for (int i = 0; i < 9; ++i)
        edits[i]->setText(i == search.field ? search.text : QString());
}

// The server's keys for a search, now: the statement the window would send,
// reading the key only.
Answer serverKeys(PgConnection& c, const data::LikeSearch& search)
{
    QString sql = sentStatement(search.text());
    const QString star = QStringLiteral("select * ");
    if (sql.startsWith(star))
        sql = QStringLiteral("select id ") + sql.mid(star.size());
    return serverAnswer(c, sql, search.values(), 0);
}

// What the window shows for a search, kept to be checked later; the count
// in panel 0 must be its rows'.
struct Shown
{
    Answer answer;
    bool countShown = false;
    bool same(const Answer& server) const
    {
        return countShown && answer.rows == server.rows &&
               answer.keys.value() == server.keys.value();
    }
};

Shown shownAnswer(TForm1& window)
{
    data::QueryDataset& query = *window.ADOQuery1;
    Shown s;
    s.answer.rows = std::size_t(query.rowCount());
    s.countShown = window.statusPanel(0)->text() == firmbook::countText(query.rowCount());
    const int field = query.fieldIndex(QStringLiteral("id"));
    for (int r = 0; r < query.rowCount(); ++r)
        s.answer.keys.add(query.bytes(r, field));
    return s;
}

// A sampled search: the server's snapshots just before and just after it.
struct Sample
{
    QString before, after;
    data::LikeSearch statement;
    QString text;
    Shown shown;
};

QString snapshot(PgConnection& c)
{
    return c.exec(QStringLiteral("SELECT pg_export_snapshot()")).text(0, 0);
}

// Waits as a user thinks, the window's events served meanwhile.
void think(const bench::Stopwatch& clock, double untilMs)
{
    while (clock.ms() < untilMs) {
        QEventLoop loop;
        QTimer::singleShot(int(std::max(1.0, untilMs - clock.ms())), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void useServer(const QString& conninfo, QTemporaryDir& folder)
{
    QFile ini(folder.filePath(QStringLiteral("buildoc.ini")));
    if (!ini.open(QIODevice::WriteOnly) ||
        ini.write((QStringLiteral("[firmbook]\nserver=") + conninfo + QLatin1Char('\n')).toUtf8()) <
            0)
        throw data::DataError(QStringLiteral("cannot write %1").arg(ini.fileName()));
    data::ProgramFolder::setOverride(folder.path() + QLatin1Char('/'));
    ui::MessageBox::setAutoAnswer(true);
    ui::setApplicationTitle(QStringLiteral("公司信息"));
}

// One office client: a Firmbook window on the server, listed first when
// `held`, then for `seconds` a search every 2-5 s and an edit every 20-60 s.
// Writes to `dir`: "s KIND h|s MS CPU FIRST ROWS" per search (CPU: the
// client's own ms; FIRST: 1 for the first search after the listing; ROWS:
// ms until the first rows were shown), "e MS" per edit, "c ok|diff|moved"
// per sampled check, and the committed edits for the chain check. Prints:
// conflicts, errors, peak memory (KiB), listing ms, CPU ms.
int officeClient(const QString& conninfo, int id, int clients, double seconds, const QString& dir,
                 const QString& run, bool held, const QString& rareFile, int checkEvery)
{
    QTemporaryDir folder;
    useServer(conninfo, folder);
    std::vector<OfficeSearch> rare;
    {
        QFile f(rareFile);
        f.open(QIODevice::ReadOnly);
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> p = line.split('\t');
            if (p.size() == 2)
                rare.push_back({p[0].toInt(), QString::fromUtf8(p[1])});
        }
    }
    const std::vector<OfficeSearch> kinds[] = {rare, commonSearches(), shortSearches()};
    std::unique_ptr<TForm1> window = newWindow();
    TForm1* w = window.get();
    // Keeps the snapshots of the sampled searches importable until they are
    // checked: one read-only transaction, which takes no transaction id.
    PgConnection check(conninfo);
    check.exec(QStringLiteral("BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY"));
    std::vector<Sample> samples;
    std::mt19937_64 random(std::uint64_t(id) * 7919 + 17);
    auto between = [&](double low, double high) {
        return low + (high - low) * double(random() % 10000) / 10000.0;
    };
    QFile out(dir + QStringLiteral("/lat%1").arg(id));
    QFile edits(dir + QStringLiteral("/edit%1").arg(id));
    out.open(QIODevice::WriteOnly);
    edits.open(QIODevice::WriteOnly);
    double listingMs = 0;
    if (held)
        listingMs = runUi(w, [w] { w->show(); });

    const QString conflict = QStringLiteral("这条记录在读取之后已被其他用户修改或删除");
    const QString lxr = QStringLiteral("lxr");
    const qint64 hot = 10;
    int conflicts = 0;
    int errors = 0;
    int searches = 0;
    bool firstSearch = true;
    int n = 0;
    const bench::Stopwatch clock;
    const double end = seconds * 1000;
    double nextSearch = between(0, 3000);
    double nextEdit = between(5000, 40000);
    while (true) {
        const double next = std::min(nextSearch, nextEdit);
        if (next >= end)
            break;
        think(clock, next);
        if (nextSearch <= nextEdit) {
            nextSearch = clock.ms() + between(2000, 5000);
            // Half rare text, a quarter each common words and short ones.
            const int r = int(random() % 4);
            const int kind = r < 2 ? 0 : r - 1;
            const auto& list = kinds[kind];
            if (list.empty())
                continue;
            const OfficeSearch& search = list[random() % list.size()];
            typeSearch(*w, search);
            const data::LikeSearch statement = firmbook::searchStatement(w->searchFields());
            const bool sample = checkEvery > 0 && ++searches % checkEvery == 0;
            Sample taken;
            if (sample)
                taken.before = snapshot(check);
            const qsizetype boxes = ui::MessageBox::history().size();
            const bench::Usage cpuBefore = bench::Usage::now();
            const SearchTime time = timeSearch(w);
            const double cpu = (bench::Usage::now() - cpuBefore).cpuMs();
            if (ui::MessageBox::history().size() != boxes) {
                std::fprintf(stderr, "client %d: %s\n", id,
                             qPrintable(ui::MessageBox::history().last().text));
                ++errors;
                continue;
            }
            const bool fromMemory = w->ADOQuery1->answeredFromMemory();
            out.write(QStringLiteral("s %1 %2 %3 %4 %5 %6\n")
                          .arg(QLatin1Char(officeKinds[kind]))
                          .arg(QLatin1Char(fromMemory ? 'h' : 's'))
                          .arg(time.ms)
                          .arg(cpu)
                          .arg(firstSearch ? 1 : 0)
                          .arg(time.firstMs)
                          .toUtf8());
            firstSearch = false;
            if (sample) {
                taken.after = snapshot(check);
                taken.statement = statement;
                taken.text = search.text;
                taken.shown = shownAnswer(*w);
                samples.push_back(std::move(taken));
            }
        } else {
            nextEdit = clock.ms() + between(20000, 60000);
            // Through the window's own connection and a dataset's edit and
            // post, with the optimistic check.
            data::QueryDataset row(QStringLiteral("ADOQuery2"), w->ADOConnection1);
            const qint64 key = 1 + qint64(random() % std::uint64_t(hot));
            try {
                bench::Stopwatch read;
                row.setSql(QStringLiteral("select * from cominfo where id = ?"), {key});
                row.open();
                double ms = read.ms();
                if (row.rowCount() == 0)
                    continue;
                const QString old =
                    row.fieldIsNull(lxr) ? QStringLiteral("\\N") : row.fieldText(lxr);
                // The user types; others may store meanwhile.
                think(clock, clock.ms() + between(1000, 3000));
                const QString value = QStringLiteral("%1-o%2-%3").arg(run).arg(id).arg(++n);
                bench::Stopwatch store;
                try {
                    row.edit();
                    row.setFieldText(lxr, value);
                    row.post();
                    edits.write(QStringLiteral("%1\t%2\t%3\n").arg(key).arg(old, value).toUtf8());
                } catch (const data::DataError& e) {
                    if (!e.message().startsWith(conflict))
                        throw;
                    row.cancel();
                    ++conflicts;
                }
                ms += store.ms();
                out.write(QStringLiteral("e %1\n").arg(ms).toUtf8());
            } catch (const data::DataError& e) {
                std::fprintf(stderr, "client %d: %s\n", id, e.what());
                if (row.state() == data::Dataset::State::Edit)
                    row.cancel();
                ++errors;
            }
        }
    }
    // The sampled answers against the server as it was before and after
    // each search, read once every client has stopped so that the checks
    // take nothing from the searches measured. Another client may commit
    // between the two: only an answer unlike a server that stood still is
    // wrong.
    QFile(dir + QStringLiteral("/done%1").arg(id)).open(QIODevice::WriteOnly);
    if (!samples.empty()) {
        // At most two minutes: a client that died never says it is done.
        const double giveUp = clock.ms() + 120000;
        while (QDir(dir).entryList({QStringLiteral("done*")}, QDir::Files).size() < clients &&
               clock.ms() < giveUp)
            think(clock, clock.ms() + 100);
        PgConnection verify(conninfo);
        auto asItWas = [&](const QString& name, const data::LikeSearch& statement) {
            verify.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ"));
            verify.exec(QStringLiteral("SET TRANSACTION SNAPSHOT '%1'").arg(name));
            const Answer a = serverKeys(verify, statement);
            verify.exec(QStringLiteral("COMMIT"));
            return a;
        };
        for (const Sample& taken : samples) {
            const Answer before = asItWas(taken.before, taken.statement);
            const char* verdict = "ok";
            if (!taken.shown.same(before)) {
                const Answer after = asItWas(taken.after, taken.statement);
                if (!taken.shown.same(after))
                    verdict = before.keys.value() == after.keys.value() ? "diff" : "moved";
            }
            out.write(QByteArray("c ") + verdict + '\n');
            if (verdict[0] == 'd')
                std::fprintf(stderr, "client %d: \"%s\" differs from the server's answer\n", id,
                             qPrintable(taken.text));
        }
        check.exec(QStringLiteral("COMMIT"));
    }
    out.flush();
    edits.flush();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpuMs = bench::Usage::now().cpuMs();
    std::printf("%d %d %ld %.0f %.0f\n", conflicts, errors, long(usage.ru_maxrss), listingMs,
                cpuMs);
    return 0;
}

// CPU seconds the server's processes used so far: the postmaster of the
// connection's backend, its children, and the children it has reaped. -1
// when the server is not on this machine.
double serverCpuSeconds(PgConnection& c)
{
    const QString backend = c.exec(QStringLiteral("SELECT pg_backend_pid()")).text(0, 0);
    auto fields = [](const QString& pid) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return QList<QByteArray>();
        const QByteArray line = f.readAll();
        // After the command's closing parenthesis: state is field 3.
        return line.mid(line.lastIndexOf(')') + 2).split(' ');
    };
    const QList<QByteArray> mine = fields(backend);
    if (mine.size() < 20)
        return -1;
    const QByteArray postmaster = mine[1]; // ppid
    const double tick = double(sysconf(_SC_CLK_TCK));
    // utime, stime, cutime, cstime are fields 14-17: 11-14 here.
    const QList<QByteArray> pm = fields(QString::fromLatin1(postmaster));
    if (pm.size() < 20)
        return -1;
    double ticks = pm[11].toDouble() + pm[12].toDouble() + pm[13].toDouble() + pm[14].toDouble();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!pid[0].isDigit())
            continue;
        const QList<QByteArray> f = fields(pid);
        if (f.size() >= 20 && f[1] == postmaster)
            ticks += f[11].toDouble() + f[12].toDouble();
    }
    return ticks / tick;
}

// CPU seconds every core of this machine spent busy so far (not idle, not
// waiting for the disk).
double machineBusySeconds()
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> cpu = f.readLine().simplified().split(' ');
    double busy = 0;
    for (int i = 1; i < cpu.size() && i <= 8; ++i)
        if (i != 4 && i != 5) // idle, iowait
            busy += cpu[i].toDouble();
    return busy / double(sysconf(_SC_CLK_TCK));
}

QString latencies(const std::vector<double>& v)
{
    if (v.empty())
        return QStringLiteral("none");
    return QStringLiteral("n %1, p50 %2 ms, p95 %3 ms, max %4 ms")
        .arg(v.size())
        .arg(ms(percentile(v, 0.5)), ms(percentile(v, 0.95)),
             ms(*std::max_element(v.begin(), v.end())));
}

// The office run of one configuration: CLIENTS office clients for SECONDS
// each (after their listing when `held`); LABEL names the configuration in
// the figures.
int office(const QString& conninfo, int clients, double seconds, bool held, const QString& label,
           int checkEvery)
{
    QTemporaryDir dir;
    const QString run = QString::number(QDateTime::currentMSecsSinceEpoch() % 1000000000, 36);
    PgConnection c(conninfo);
    // Rare patterns from rows picked at random: four characters of a name,
    // seven digits of a telephone number.
    const QString rareFile = dir.filePath(QStringLiteral("rare"));
    {
        const qint64 top =
            c.exec(QStringLiteral("SELECT max(id) FROM cominfo")).text(0, 0).toLongLong();
        std::mt19937_64 random(20240611);
        QStringList ids;
        for (int i = 0; i < 40; ++i)
            ids << QString::number(1 + qint64(random() % std::uint64_t(std::max<qint64>(top, 1))));
        const data::PgResult r =
            c.exec(QStringLiteral("SELECT name, tel FROM cominfo WHERE id = ANY($1::int[])"),
                   {QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}')});
        QFile f(rareFile);
        f.open(QIODevice::WriteOnly);
        for (int i = 0; i < r.rows(); ++i) {
            const QString name = r.text(i, 0);
            QString digits = r.text(i, 1);
            digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
            if (name.size() >= 6)
                f.write(QStringLiteral("0\t%1\n").arg(name.mid(2, 4)).toUtf8());
            if (digits.size() >= 10)
                f.write(QStringLiteral("2\t%1\n").arg(digits.mid(3, 7)).toUtf8());
        }
    }
    const int trigramIndexes =
        c.exec(QStringLiteral("SELECT count(*) FROM pg_index WHERE indrelid = 'cominfo'::regclass "
                              "AND indexrelid::regclass::text LIKE '%\\_trgm'"))
            .text(0, 0)
            .toInt();
    const QHash<qint64, QString> before = hotValues(c);
    const double cpuBefore = serverCpuSeconds(c);
    const double machineBefore = machineBusySeconds();
    const bench::Stopwatch wall;
    std::vector<std::unique_ptr<QProcess>> procs;
    // The windows' own folder for run-time files, where none is set (Qt
    // warns about each otherwise).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("XDG_RUNTIME_DIR")))
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    for (int i = 0; i < clients; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setProcessEnvironment(environment);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("office-client"), conninfo, QString::number(i),
                  QString::number(clients), QString::number(seconds), dir.path(), run,
                  held ? QStringLiteral("held") : QStringLiteral("server"), rareFile,
                  QString::number(checkEvery)});
        procs.push_back(std::move(p));
    }
    int conflicts = 0;
    int errors = 0;
    std::vector<double> memoryMb, listingMs;
    double clientCpu = 0;
    for (const QList<QByteArray>& f : clientOutputs(procs, 5, &errors)) {
        conflicts += f[0].toInt();
        errors += f[1].toInt();
        memoryMb.push_back(f[2].toDouble() / 1024);
        listingMs.push_back(f[3].toDouble());
        clientCpu += f[4].toDouble() / 1000;
    }
    const double elapsed = wall.ms() / 1000;
    const double cpuAfter = serverCpuSeconds(c);
    const double machineAfter = machineBusySeconds();

    // By kind of pattern and where the answer came from.
    std::vector<double> searches[3][2]; // kind, held (0) / server (1)
    // Held rows: the client's own CPU per search, and the first search after
    // the listing apart from the later ones (a user meets it first).
    std::vector<double> heldCpu, heldFirst, heldFirstCpu, heldLater;
    // Searches sent to the server: until their first rows were shown.
    std::vector<double> firstRows[3];
    std::vector<double> edits;
    int checked[3] = {}; // ok, diff, moved
    for (int i = 0; i < clients; ++i) {
        QFile f(dir.filePath(QStringLiteral("lat%1").arg(i)));
        f.open(QIODevice::ReadOnly);
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> p = line.split(' ');
            if (p.size() == 7 && p[0] == "s") {
                const int kind =
                    int(std::find(std::begin(officeKinds), std::end(officeKinds), p[1][0]) -
                        std::begin(officeKinds));
                const bool fromHeld = p[2] == "h";
                if (kind < 3) {
                    searches[kind][fromHeld ? 0 : 1].push_back(p[3].toDouble());
                    if (!fromHeld)
                        firstRows[kind].push_back(p[6].toDouble());
                }
                if (fromHeld) {
                    heldCpu.push_back(p[4].toDouble());
                    (p[5] == "1" ? heldFirst : heldLater).push_back(p[3].toDouble());
                    if (p[5] == "1")
                        heldFirstCpu.push_back(p[4].toDouble());
                }
            } else if (p.size() == 2 && p[0] == "e") {
                edits.push_back(p[1].toDouble());
            } else if (p.size() == 2 && p[0] == "c") {
                ++checked[p[1] == "ok" ? 0 : p[1] == "diff" ? 1 : 2];
            }
        }
    }
    std::vector<double> held_, server_, serverLong;
    for (int k = 0; k < 3; ++k) {
        held_.insert(held_.end(), searches[k][0].begin(), searches[k][0].end());
        server_.insert(server_.end(), searches[k][1].begin(), searches[k][1].end());
    }
    serverLong = searches[0][1];
    serverLong.insert(serverLong.end(), searches[1][1].begin(), searches[1][1].end());
    const Chains chains = checkChains(c, dir.path(), clients, before);
    const std::size_t all = held_.size() + server_.size();

    std::printf("\nOffice run \"%s\": %d Firmbook clients %s, %.0f s of work each (%.1f s with "
                "start%s and end); a search every 2-5 s, an edit every 20-60 s\n",
                qPrintable(label), clients, held ? "that listed first" : "that never listed",
                seconds, elapsed, held ? ", listing" : "");
    std::printf("  trigram indexes   %d on cominfo\n", trigramIndexes);
    if (held)
        std::printf(
            "  listing           median %s ms, max %s ms (all clients at once)\n",
            qPrintable(ms(bench::median(listingMs))),
            qPrintable(
                ms(listingMs.empty() ? 0 : *std::max_element(listingMs.begin(), listingMs.end()))));
    std::printf("  throughput        %.2f operations/s (%zu searches, %zu edits)\n",
                double(all + edits.size()) / elapsed, all, edits.size());
    std::printf("  searches          from held rows: %s\n", qPrintable(latencies(held_)));
    std::vector<double> firstRowsAll;
    for (const auto& k : firstRows)
        firstRowsAll.insert(firstRowsAll.end(), k.begin(), k.end());
    std::printf("                    from the server, complete: %s\n",
                qPrintable(latencies(server_)));
    std::printf("                    from the server, first rows shown: %s\n",
                qPrintable(latencies(firstRowsAll)));
    if (held) {
        std::printf("                    from held rows, the first after the listing: %s\n",
                    qPrintable(latencies(heldFirst)));
        std::printf("                    its CPU in the client: %s\n",
                    qPrintable(latencies(heldFirstCpu)));
        std::printf("                    from held rows, the later ones: %s\n",
                    qPrintable(latencies(heldLater)));
        std::printf("                    from held rows, the client's own CPU per search: %s\n",
                    qPrintable(latencies(heldCpu)));
    }
    std::printf("  answered from held rows: %.1f %%\n",
                all ? 100.0 * double(held_.size()) / double(all) : 0.0);
    for (int k = 0; k < 3; ++k) {
        std::printf("  %-22s held rows: %s\n", officeKindNames[k],
                    qPrintable(latencies(searches[k][0])));
        std::printf("  %-22s server:    %s\n", "", qPrintable(latencies(searches[k][1])));
        std::printf("  %-22s  first rows: %s\n", "", qPrintable(latencies(firstRows[k])));
    }
    std::printf("  edits             p50 %s ms, p95 %s ms (read the row, then store); %d "
                "committed, %d refused as conflicts; %d other errors\n",
                qPrintable(ms(percentile(edits, 0.5))), qPrintable(ms(percentile(edits, 0.95))),
                chains.committed, conflicts, errors);
    std::printf("  lost updates      %d of %d committed edits found in the rows' history; %d "
                "overwritten without a conflict; rows with a lost update: %d\n",
                chains.found, chains.committed, chains.forks, chains.lost);
    std::printf("  answers checked   %d sampled (every %d. search of a client): %d identical to "
                "the server's, %d differing, %d where the server's answer changed during the "
                "check\n",
                checked[0] + checked[1] + checked[2], checkEvery, checked[0], checked[1],
                checked[2]);
    std::printf("  peak memory       median %.0f MB, max %.0f MB per client\n",
                bench::median(memoryMb),
                memoryMb.empty() ? 0.0 : *std::max_element(memoryMb.begin(), memoryMb.end()));
    if (cpuBefore >= 0 && cpuAfter >= 0)
        std::printf("  server CPU        %.1f s over %.1f s (%.0f %% of one core; clients and "
                    "server share this machine's %ld cores)\n",
                    cpuAfter - cpuBefore, elapsed, 100 * (cpuAfter - cpuBefore) / elapsed,
                    sysconf(_SC_NPROCESSORS_ONLN));
    else
        std::printf("  server CPU        not measured (the server is not on this machine)\n");
    std::printf("  clients' CPU      %.1f s over %.1f s, all clients together\n", clientCpu,
                elapsed);
    std::printf("  machine busy      %.0f %% of its %ld cores over the run\n",
                100 * (machineAfter - machineBefore) / elapsed /
                    double(sysconf(_SC_NPROCESSORS_ONLN)),
                sysconf(_SC_NPROCESSORS_ONLN));
    if (held)
        std::printf("  [%s] searches of clients holding rows p95 <= 250 ms: %s ms\n",
                    percentile(held_, 0.95) <= 250 && !held_.empty() ? "holds" : "FAILS",
                    qPrintable(ms(percentile(held_, 0.95))));
    // The server's target is for a server with the indexes.
    // With no server search in the run there is nothing to hold.
    if (trigramIndexes > 0 && !searches[0][1].empty())
        std::printf("  [%s] rare patterns of 3+ characters on the server p95 <= 500 ms: %s ms\n",
                    percentile(searches[0][1], 0.95) <= 500 ? "holds" : "FAILS",
                    qPrintable(ms(percentile(searches[0][1], 0.95))));
    std::printf("  [%s] zero lost updates\n", chains.none() ? "holds" : "FAILS");
    // Nothing sampled proves nothing.
    if (checkEvery > 0)
        std::printf("  [%s] every sampled answer identical to the server's\n",
                    checked[1] == 0 && checked[0] + checked[2] > 0 ? "holds" : "FAILS");
    return errors == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool window =
        argc >= 2 && (QByteArray(argv[1]) == "listing" || QByteArray(argv[1]) == "office-client");
    // The window needs no screen.
    if (window && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app;
    if (window)
        app = std::make_unique<ui::Application>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    const QStringList a = app->arguments();
    try {
        if (a.size() >= 3 && a[1] == QLatin1String("listing"))
            return listing(a[2], a.size() > 3 ? std::max(1, a[3].toInt()) : 3);
        if (a.size() >= 3 && a[1] == QLatin1String("load"))
            return load(a[2], a.size() > 3 ? a[3].toInt() : 20, a.size() > 4 ? a[4].toDouble() : 60,
                        !(a.size() > 5 && a[5] == QLatin1String("unchecked")));
        if (a.size() >= 3 && a[1] == QLatin1String("office"))
            return office(a[2], a.size() > 3 ? a[3].toInt() : 20,
                          a.size() > 4 ? a[4].toDouble() : 30,
                          !(a.size() > 5 && a[5] == QLatin1String("server")),
                          a.size() > 6 ? a[6] : QString(), a.size() > 7 ? a[7].toInt() : 5);
        if (a.size() == 11 && a[1] == QLatin1String("office-client"))
            return officeClient(a[2], a[3].toInt(), a[4].toInt(), a[5].toDouble(), a[6], a[7],
                                a[8] == QLatin1String("held"), a[9], a[10].toInt());
        if ((a.size() == 7 || a.size() == 8) && a[1] == QLatin1String("client"))
            return client(a[2], a[3].toInt(), a[4].toDouble(), a[5], a[6], a.size() == 7);
    } catch (const data::DataError& e) {
        std::fprintf(stderr, "bench_server: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_server listing CONNINFO [RUNS] | load CONNINFO [CLIENTS] "
                         "[SECONDS] [unchecked] | office CONNINFO [CLIENTS] [SECONDS] "
                         "[held|server] [LABEL] [CHECK_EVERY]\n");
    return 2;
}
