// The server store under load (a draft; not part of the test run).
//
//   bench_server listing CONNINFO [RUNS]
//       whole cominfo listing through PgConnection into a RowStore, against
//       psql reading the same rows (psql from PATH), and the six searches by
//       the server's own like.
//   bench_server load CONNINFO [CLIENTS] [SECONDS]
//       CLIENTS processes, each 90 % searches and 10 % checked edits for
//       SECONDS: throughput, p95 latency, conflicts, and a final check that
//       every committed edit is in the table and none was overwritten.
//
// The database holds cominfo as migrate_to_server makes it (gen_data
// directory N SEED | make_directory | migrate_to_server).
#include "common/data/dataerror.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/pg/pglike.h"
#include "common/data/rowstore.h"
#include "measure.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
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

int listing(const QString& conninfo, int runs)
{
    PgConnection c(conninfo);
    c.open();
    std::vector<double> ours;
    std::vector<double> psql;
    std::size_t rows = 0;
    for (int i = 0; i < runs; ++i) {
        {
            bench::Stopwatch w;
            data::RowStore store;
            std::vector<const char*> out;
            c.fetch(QStringLiteral("SELECT * FROM cominfo"), {}, store, out);
            ours.push_back(w.ms());
            rows = out.size();
        }
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        bench::Stopwatch w;
        p.start(QStringLiteral("psql"),
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                 QStringLiteral("-t"), QStringLiteral("-d"), conninfo, QStringLiteral("-c"),
                 QStringLiteral("SELECT * FROM cominfo")});
        p.waitForFinished(-1);
        psql.push_back(w.ms());
    }
    std::printf("listing %zu rows: ours %.0f ms, psql %.0f ms, ratio %.2f\n", rows,
                bench::median(ours), bench::median(psql),
                bench::median(ours) / bench::median(psql));
    for (const char* column : searchColumns) {
        std::vector<double> t;
        std::size_t found = 0;
        for (int i = 0; i < runs; ++i) {
            data::RowStore store;
            std::vector<const char*> out;
            bench::Stopwatch w;
            c.fetch(searchSql(column), {QStringLiteral("%北京%")}, store, out);
            t.push_back(w.ms());
            found = out.size();
        }
        std::printf("server like on %-8s %7zu rows  %.0f ms\n", column, found, bench::median(t));
    }
    return 0;
}

// One load client: writes latencies and committed edits to files in `dir`.
int client(const QString& conninfo, int id, double seconds, const QString& dir, const QString& run)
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
    c.prepare("read", QStringLiteral("SELECT lxr FROM cominfo WHERE id = $1"));
    const QString update =
        PgConnection::checkedUpdateStatement(QStringLiteral("cominfo"), {QStringLiteral("lxr")},
                                             QStringLiteral("id"), {QStringLiteral("lxr")});
    // Edits go to a small set of rows, so that clients meet.
    const qint64 hot = std::min<qint64>(maxId, 10);
    int conflicts = 0;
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
        if (edit) {
            const qint64 row = 1 + qint64(random() % std::uint64_t(hot));
            const data::PgResult r = c.execPrepared("read", {row});
            if (r.rows() == 0)
                continue;
            const QVariant old = r.isNull(0, 0) ? QVariant() : QVariant(r.text(0, 0));
            // The user edits for a while (here: as long as a search takes)
            // before storing, as a window does; others may store meanwhile.
            search();
            // Unique across runs too: the chain check relies on it.
            const QString value = QStringLiteral("%1-c%2-%3").arg(run).arg(id).arg(++n);
            try {
                c.execChecked(update, {value, row, old}, QString(), QStringLiteral("conflict"));
                edits.write(QStringLiteral("%1\t%2\t%3\n")
                                .arg(row)
                                .arg(old.isValid() ? old.toString() : QStringLiteral("\\N"), value)
                                .toUtf8());
            } catch (const data::DataError&) {
                ++conflicts;
            }
        } else {
            search();
        }
        latencies.write(QStringLiteral("%1 %2\n").arg(edit ? 'e' : 's').arg(w.ms()).toUtf8());
    }
    std::printf("%d\n", conflicts);
    return 0;
}

int load(const QString& conninfo, int clients, double seconds)
{
    QTemporaryDir dir;
    const QString run = QString::number(QDateTime::currentMSecsSinceEpoch() % 1000000000, 36);
    std::vector<std::unique_ptr<QProcess>> procs;
    PgConnection c(conninfo);
    QHash<qint64, QString> before;
    {
        const data::PgResult r =
            c.exec(QStringLiteral("SELECT id, lxr FROM cominfo WHERE id <= 200"));
        for (int i = 0; i < r.rows(); ++i)
            before.insert(r.text(i, 0).toLongLong(),
                          r.isNull(i, 1) ? QStringLiteral("\\N") : r.text(i, 1));
    }
    for (int i = 0; i < clients; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("client"), conninfo, QString::number(i), QString::number(seconds),
                  dir.path(), run});
        procs.push_back(std::move(p));
    }
    int conflicts = 0;
    for (auto& p : procs) {
        p->waitForFinished(-1);
        conflicts += p->readAllStandardOutput().trimmed().toInt();
    }
    std::vector<double> searches, edits;
    // Committed edits per row: old value -> new value. Without lost updates
    // they form one chain from the value before to the value now.
    QHash<qint64, QHash<QString, QString>> chains;
    bool forked = false;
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
            auto& chain = chains[f[0].toLongLong()];
            const QString old = QString::fromUtf8(f[1]);
            if (chain.contains(old)) {
                // Two commits from the same value: one was overwritten.
                forked = true;
                std::fprintf(stderr, "row %s: %s -> %s and -> %s\n", f[0].constData(),
                             f[1].constData(), chain.value(old).toUtf8().constData(),
                             f[2].constData());
            }
            chain.insert(old, QString::fromUtf8(f[2]));
        }
    }
    int lost = 0;
    const data::PgResult now =
        c.exec(QStringLiteral("SELECT id, lxr FROM cominfo WHERE id <= 200"));
    for (int i = 0; i < now.rows(); ++i) {
        const qint64 id = now.text(i, 0).toLongLong();
        const auto& chain = chains.value(id);
        QString v = before.value(id);
        int steps = 0;
        while (chain.contains(v) && steps <= chain.size()) {
            v = chain.value(v);
            ++steps;
        }
        const QString final = now.isNull(i, 1) ? QStringLiteral("\\N") : now.text(i, 1);
        if (v != final || steps != chain.size())
            ++lost;
    }
    const double ops = double(searches.size() + edits.size());
    std::printf("load: %d clients, %.0f s: %.0f operations/s; searches %zu (p95 %.1f ms), "
                "edits %zu committed + %d conflicts (p95 %.1f ms); rows with a lost update: %d%s\n",
                clients, seconds, ops / seconds, searches.size(), percentile(searches, 0.95),
                edits.size() - std::size_t(conflicts), conflicts, percentile(edits, 0.95), lost,
                forked ? " (FORKED CHAIN)" : "");
    return lost || forked ? 1 : 0;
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
            return load(a[2], a.size() > 3 ? a[3].toInt() : 20,
                        a.size() > 4 ? a[4].toDouble() : 30);
        if (a.size() == 7 && a[1] == QLatin1String("client"))
            return client(a[2], a[3].toInt(), a[4].toDouble(), a[5], a[6]);
    } catch (const data::DataError& e) {
        std::fprintf(stderr, "bench_server: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_server listing CONNINFO [RUNS] | load CONNINFO [CLIENTS] "
                         "[SECONDS]\n");
    return 2;
}
