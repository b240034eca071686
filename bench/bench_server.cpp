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
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>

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
    const double fallbackMs = runUi(w, [w] { w->BitBtn1Click(); });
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
    const QString hotRows = QStringLiteral("SELECT id, lxr FROM cominfo WHERE id <= 10");
    QHash<qint64, QString> before;
    {
        const data::PgResult r = c.exec(hotRows);
        for (int i = 0; i < r.rows(); ++i)
            before.insert(r.text(i, 0).toLongLong(),
                          r.isNull(i, 1) ? QStringLiteral("\\N") : r.text(i, 1));
    }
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
    for (auto& p : procs) {
        p->waitForFinished(-1);
        const QList<QByteArray> counts = p->readAllStandardOutput().trimmed().split(' ');
        if (p->exitCode() != 0 || counts.size() != 2) {
            ++errors;
            continue;
        }
        conflicts += counts[0].toInt();
        errors += counts[1].toInt();
    }
    const double elapsed = wall.ms() / 1000;
    std::vector<double> searches, edits;
    // Committed edits per row: old value -> new value. Without lost updates
    // they form one chain from the value before to the value now.
    QHash<qint64, QHash<QString, QString>> chains;
    int committed = 0;
    int forks = 0;
    for (int i = 0; i < clients; ++i) {
        QFile lat(dir.path() + QStringLiteral("/lat%1").arg(i));
        lat.open(QIODevice::ReadOnly);
        for (const QByteArray& line : lat.readAll().split('\n')) {
            if (line.size() > 2)
                (line[0] == 'e' ? edits : searches).push_back(line.mid(2).toDouble());
        }
        QFile ed(dir.path() + QStringLiteral("/edit%1").arg(i));
        ed.open(QIODevice::ReadOnly);
        for (const QByteArray& line : ed.readAll().split('\n')) {
            const QList<QByteArray> f = line.split('\t');
            if (f.size() != 3)
                continue;
            ++committed;
            auto& chain = chains[f[0].toLongLong()];
            const QString old = QString::fromUtf8(f[1]);
            // Two commits from the same value: one overwrote the other.
            if (chain.contains(old))
                ++forks;
            chain.insert(old, QString::fromUtf8(f[2]));
        }
    }
    // Every committed edit must lie on the one path from the value before
    // the run to the value in the table now.
    int lost = 0;
    int found = 0;
    const data::PgResult now = c.exec(hotRows);
    for (int i = 0; i < now.rows(); ++i) {
        const qint64 id = now.text(i, 0).toLongLong();
        const auto& chain = chains.value(id);
        QString v = before.value(id);
        int steps = 0;
        while (chain.contains(v) && steps <= chain.size()) {
            v = chain.value(v);
            ++steps;
        }
        found += std::min<int>(steps, int(chain.size()));
        const QString final = now.isNull(i, 1) ? QStringLiteral("\\N") : now.text(i, 1);
        if (v != final || steps != chain.size())
            ++lost;
    }
    const bool none = lost == 0 && forks == 0 && found == committed;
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

} // namespace

int main(int argc, char** argv)
{
    const bool window = argc >= 2 && QByteArray(argv[1]) == "listing";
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
        if ((a.size() == 7 || a.size() == 8) && a[1] == QLatin1String("client"))
            return client(a[2], a[3].toInt(), a[4].toDouble(), a[5], a[6], a.size() == 7);
    } catch (const data::DataError& e) {
        std::fprintf(stderr, "bench_server: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_server listing CONNINFO [RUNS] | load CONNINFO [CLIENTS] "
                         "[SECONDS] [unchecked]\n");
    return 2;
}
