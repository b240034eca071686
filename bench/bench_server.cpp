// The server store under load (bench/server.sh runs it; not part of the
// test run).
//
//   bench_server listing CONNINFO [RUNS]
//       the whole cominfo listing through PgConnection into a row store, as
//       Firmbook reads it, against psql reading the same rows (psql from
//       PATH); then the six searches of cases.h answered from those held
//       rows with the data layer's like, against the server's own like (the
//       statement the program sends), keys compared.
//   bench_server load CONNINFO [CLIENTS] [SECONDS] [unchecked]
//       CLIENTS processes, each 90 % searches and 10 % checked edits for
//       SECONDS: throughput, latencies, conflicts, and a final check that
//       every committed edit is in the table and none was overwritten.
//       "unchecked" stores without the optimistic check, to show that the
//       final check sees lost updates.
//
// The database holds cominfo as migrate_to_server makes it.
#include "cases.h"

#include "common/data/dataerror.h"
#include "common/data/likepattern.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/pg/pglike.h"
#include "common/data/rowstore.h"
#include "firmbook/search.h"
#include "measure.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

using data::PgConnection;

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

QString searchSql(const char* column)
{
    return QStringLiteral("SELECT * FROM cominfo WHERE %1")
        .arg(data::serverLikeExpression(PgConnection::quoteIdentifier(QString::fromUtf8(column)),
                                        QStringLiteral("$1")));
}

// One of the searches of cases.h as the program makes it: the filled fields'
// columns and their "%text%" patterns.
struct Search
{
    QString label;
    QStringList columns;
    QVariantList patterns;

    explicit Search(const bench::DirectorySearch& s) : label(QString::fromUtf8(s.label))
    {
        QStringList fields;
        for (const char* f : s.fields)
            fields << QString::fromUtf8(f);
        const firmbook::Statement statement = firmbook::searchStatement(fields);
        static const QRegularExpression condition(QStringLiteral("(\\w+) like \\?"));
        for (auto it = condition.globalMatch(statement.text); it.hasNext();)
            columns << it.next().captured(1);
        patterns = statement.values;
    }

    // The same search by the server's like, as the program sends it.
    QString sql() const
    {
        QStringList conditions;
        for (int i = 0; i < columns.size(); ++i)
            conditions << data::serverLikeExpression(PgConnection::quoteIdentifier(columns[i]),
                                                     QStringLiteral("$%1").arg(i + 1));
        return QString::fromLatin1(firmbook::wholeTable) + QStringLiteral("where ") +
               conditions.join(QStringLiteral(" and "));
    }
};

// The held rows' answer with the data layer's own like. Text from the
// server is always valid UTF-8 without NUL (the server stores no other), so
// each cell goes to the fast match; a null cell matches nothing.
std::vector<const char*> searchHeld(const std::vector<const char*>& rows,
                                    const std::vector<int>& positions,
                                    const std::vector<data::LikePattern>& patterns)
{
    std::vector<const char*> found;
    for (const char* row : rows) {
        bool match = true;
        for (std::size_t i = 0; match && i < patterns.size(); ++i) {
            bool null = true;
            const std::string_view cell = data::RowStore::cell(row, positions[i], &null);
            match = !null && patterns[i].matchesValidText(cell);
        }
        if (match)
            found.push_back(row);
    }
    return found;
}

// The keys of a result, sorted: the server gives rows in no fixed order
// without ORDER BY, so the two answers are compared as sets of keys.
std::vector<qint64> sortedKeys(const std::vector<const char*>& rows, int keyColumn)
{
    std::vector<qint64> keys;
    keys.reserve(rows.size());
    for (const char* row : rows) {
        const std::string_view k = data::RowStore::cell(row, keyColumn);
        keys.push_back(QByteArray(k.data(), qsizetype(k.size())).toLongLong());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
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

int listing(const QString& conninfo, int runs)
{
    PgConnection c(conninfo);
    c.open();
    const QString whole = QString::fromLatin1(firmbook::wholeTable);
    std::vector<double> ours, oursUser, oursSystem, psqlSelect, psqlCopy;
    // The listing held for the searches: the last run's.
    auto store = std::make_unique<data::RowStore>();
    std::vector<const char*> rows;
    for (int i = 0; i < runs; ++i) {
        store = std::make_unique<data::RowStore>();
        rows = {};
        rows.shrink_to_fit();
        const bench::Usage before = bench::Usage::now();
        bench::Stopwatch w;
        c.fetch(whole, {}, *store, rows);
        ours.push_back(w.ms());
        const bench::Usage used = bench::Usage::now() - before;
        oursUser.push_back(used.userMs);
        oursSystem.push_back(used.systemMs);
        psqlSelect.push_back(psqlRead(conninfo, whole));
        psqlCopy.push_back(psqlRead(conninfo, QStringLiteral("COPY cominfo TO STDOUT")));
    }
    const data::PgResult names = c.exec(whole + QStringLiteral("LIMIT 0"));
    int keyColumn = -1;
    std::vector<QString> columnNames;
    for (int i = 0; i < names.columns(); ++i) {
        columnNames.push_back(names.columnName(i));
        if (names.columnName(i) == QLatin1String("id"))
            keyColumn = i;
    }
    const double listingRatio = bench::median(ours) / bench::median(psqlSelect);
    std::printf("\nWhole listing (\"%s\"), %zu companies; median of %d runs\n",
                qPrintable(whole.trimmed()), rows.size(), runs);
    std::printf("  data layer (PgConnection::fetch into the row store)  %8s ms  (CPU: user %s ms, "
                "system %s ms)\n",
                qPrintable(ms(bench::median(ours))), qPrintable(ms(bench::median(oursUser))),
                qPrintable(ms(bench::median(oursSystem))));
    std::printf("  psql -At -c \"%s\" > /dev/null      %8s ms\n", qPrintable(whole.trimmed()),
                qPrintable(ms(bench::median(psqlSelect))));
    std::printf("  psql -At -c \"COPY cominfo TO STDOUT\" > /dev/null    %8s ms\n",
                qPrintable(ms(bench::median(psqlCopy))));
    std::printf("  data layer / psql select: %.2f; / psql COPY: %.2f\n", listingRatio,
                bench::median(ours) / bench::median(psqlCopy));

    std::printf("\nThe six searches: answered from the held rows (the data layer's like) against "
                "the server's like (the statement the program sends); median of %d runs\n",
                runs);
    std::printf("  %-18s %9s %12s %12s %8s  %s\n", "search", "rows", "held ms", "server ms",
                "held/srv", "same keys");
    double worst = 0;
    bool allSame = true;
    for (const bench::DirectorySearch& ds : bench::directorySearches) {
        const Search s(ds);
        std::vector<int> positions;
        for (const QString& column : s.columns) {
            const auto it = std::find(columnNames.begin(), columnNames.end(), column);
            positions.push_back(int(it - columnNames.begin()));
        }
        std::vector<double> held, server;
        std::vector<const char*> heldRows;
        std::vector<const char*> serverRows;
        for (int i = 0; i < runs; ++i) {
            {
                bench::Stopwatch w;
                // The patterns are made per search, as the data layer does.
                std::vector<data::LikePattern> patterns;
                for (const QVariant& p : s.patterns) {
                    const QByteArray b = p.toString().toUtf8();
                    patterns.emplace_back(std::string_view(b.constData(), std::size_t(b.size())));
                }
                heldRows = searchHeld(rows, positions, patterns);
                held.push_back(w.ms());
            }
            data::RowStore found;
            serverRows.clear();
            bench::Stopwatch w;
            c.fetch(s.sql(), s.patterns, found, serverRows);
            server.push_back(w.ms());
            const bool same = heldRows.size() == serverRows.size() &&
                              sortedKeys(heldRows, keyColumn) == sortedKeys(serverRows, keyColumn);
            allSame = allSame && same;
        }
        const double ratio = bench::median(held) / bench::median(server);
        worst = std::max(worst, ratio);
        std::printf("  %-18s %9zu %12s %12s %8.3f  %s\n", qPrintable(s.label), heldRows.size(),
                    qPrintable(ms(bench::median(held))), qPrintable(ms(bench::median(server))),
                    ratio, allSame ? "yes" : "NO");
    }
    std::printf("  The searches' fields, in the order name, lxr, tel, fax, address, postcode, "
                "email, url, jj: as bench/run.sh's table lists them.\n");
    std::printf("\nTargets\n");
    std::printf("  [%s] listing at most 1.3x psql's read of the same rows: %.2fx\n",
                listingRatio <= 1.3 ? "holds" : "FAILS", listingRatio);
    std::printf("  [%s] searches from the held rows at most 0.5x the server's like: largest "
                "%.3fx\n",
                worst <= 0.5 ? "holds" : "FAILS", worst);
    std::printf("  [%s] results identical: every search's keys the same from the held rows and "
                "from the server\n",
                allSame ? "holds" : "FAILS");
    return allSame ? 0 : 1;
}

// The directory's columns, all checked at an edit as the data layer does.
const QStringList& directoryColumns()
{
    static const QStringList columns{
        QStringLiteral("name"),  QStringLiteral("lxr"),     QStringLiteral("tel"),
        QStringLiteral("fax"),   QStringLiteral("address"), QStringLiteral("postcode"),
        QStringLiteral("email"), QStringLiteral("url"),     QStringLiteral("jj")};
    return columns;
}

// One load client: writes latencies and committed edits to files in `dir`;
// prints its conflicts and other errors. `checked` false writes without the
// optimistic check (only to show that the final check sees lost updates).
int client(const QString& conninfo, int id, double seconds, const QString& dir, const QString& run,
           bool checked)
{
    PgConnection c(conninfo);
    c.open();
    const qint64 maxId =
        c.exec(QStringLiteral("SELECT max(id) FROM cominfo")).text(0, 0).toLongLong();
    std::mt19937_64 random(std::uint64_t(id) * 7919 + 1);
    QFile latencies(dir + QStringLiteral("/lat%1").arg(id));
    QFile edits(dir + QStringLiteral("/edit%1").arg(id));
    latencies.open(QIODevice::WriteOnly);
    edits.open(QIODevice::WriteOnly);
    QStringList quoted;
    for (const QString& column : directoryColumns())
        quoted << PgConnection::quoteIdentifier(column);
    c.prepare(
        "read",
        QStringLiteral("SELECT %1 FROM cominfo WHERE id = $1").arg(quoted.join(QLatin1Char(','))));
    // As a window stores an edited contact: the changed column set, every
    // column compared with what was read.
    const QString update = checked ? PgConnection::checkedUpdateStatement(
                                         QStringLiteral("cominfo"), {QStringLiteral("lxr")},
                                         QStringLiteral("id"), directoryColumns())
                                   : QStringLiteral("UPDATE cominfo SET lxr = $1 WHERE id = $2");
    const QString conflict = QStringLiteral("这条记录在读取之后已被其他用户修改或删除");
    const int lxr = 1;
    // Edits go to a small set of rows, so that clients meet.
    const qint64 hot = std::min<qint64>(maxId, 10);
    int conflicts = 0;
    int errors = 0;
    int n = 0;
    auto search = [&] {
        data::RowStore store;
        std::vector<const char*> out;
        const auto column = searchColumns[random() % std::size(searchColumns)];
        const QString text = QString::fromUtf8(searchTexts[random() % std::size(searchTexts)]);
        c.fetch(searchSql(column) + QStringLiteral(" LIMIT 200"),
                {QLatin1Char('%') + text + QLatin1Char('%')}, store, out);
    };
    bench::Stopwatch total;
    while (total.ms() < seconds * 1000) {
        bench::Stopwatch w;
        const bool edit = random() % 10 == 0;
        try {
            if (edit) {
                const qint64 row = 1 + qint64(random() % std::uint64_t(hot));
                const data::PgResult r = c.execPrepared("read", {row});
                if (r.rows() == 0)
                    continue;
                QVariantList read;
                for (int i = 0; i < r.columns(); ++i)
                    read << (r.isNull(0, i) ? QVariant() : QVariant(r.text(0, i)));
                // The user edits for a while (here: as long as a search
                // takes) before storing, as in a window; others may store
                // meanwhile.
                search();
                // Unique across runs too: the chain check relies on it.
                const QString value = QStringLiteral("%1-c%2-%3").arg(run).arg(id).arg(++n);
                QVariantList values{value, row};
                if (checked)
                    values += read;
                try {
                    c.execChecked(update, values, QString(), conflict);
                    const QVariant& old = read[lxr];
                    edits.write(
                        QStringLiteral("%1\t%2\t%3\n")
                            .arg(row)
                            .arg(old.isValid() ? old.toString() : QStringLiteral("\\N"), value)
                            .toUtf8());
                } catch (const data::DataError& e) {
                    if (e.message() != conflict)
                        throw;
                    ++conflicts;
                }
            } else {
                search();
            }
        } catch (const data::DataError& e) {
            std::fprintf(stderr, "client %d: %s\n", id, e.what());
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
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    try {
        if (a.size() >= 3 && a[1] == QLatin1String("listing"))
            return listing(a[2], a.size() > 3 ? a[3].toInt() : 3);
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
