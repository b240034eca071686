// The benchmark in one run: makes the scaled data (once; it is kept under
// the build folder and made again only when the generator or the tools
// change), runs the measuring programs for every size, each size in a
// process of its own, prints the table and writes the figures as JSON.
//
//   bench_run [--quick] [--output FILE]
//
// --quick measures the two smaller sizes only. The results go to
// <build>/bench-results.json and .txt unless --output names the JSON file.
#include "cases.h"
#include "measure.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>

#include <cmath>
#include <stdexcept>

namespace {

// --- targets
constexpr double maxGrowth = 12.0;      // ten times the rows
// The listing target divides the program's median at 1,000,000 companies by the plain engine's
// median and holds up to this value; for example, 1300 ms against 1000 ms gives 1.30 and still
// holds.
constexpr double maxListingRatio = 1.3; // whole table, program / plain engine
// Unlike the other ratios, this one asks the program to beat the plain engine: 100 ms against 200
// ms holds, 101 ms fails. The search targets also fail whenever any result differed.
constexpr double maxSearchRatio = 0.5;  // searches, program / plain engine
// Peak resident bytes (peakRssKiB times 1024) divided by the table's textBytes at 1,000,000
// companies; for example, 600 MiB peak over 400 MiB of text gives 1.50 and still holds.
constexpr double maxMemoryRatio = 1.5;  // peak RSS / the table's text
// Compared with the largest showMs or uiMs that noteDraw saw in any row of any table, not with an
// average.
constexpr double maxDrawMs = 100.0;     // what the window adds after the work

// Filled once in main: bench is the folder of this executable, build is that folder's canonical
// parent, and tools and data sit under build.
struct Paths
{
    QString build;
    QString tools;
    QString bench;
    QString data;
};

// Everything that calls this runs inside main's try block, so any failure ends the run with exit
// status 1 before the table or the result files are written.
[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

// Each child gets the offscreen Qt platform, so programs that make windows need no display, a
// fixed UTF-8 C locale, and quiet platform-plugin logging.
QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
    return env;
}

// Runs a program to its end; its output, or into a file.
QByteArray run(const QString& program, const QStringList& arguments, const QString& outputFile = {},
               bool* failed = nullptr)
{
    // Without an output file, the child's stdout is collected only after it exits. With one,
    // stdout goes to that file and the returned bytes are empty.
    QProcess process;
    process.setProcessEnvironment(childEnvironment());
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(program, arguments);
    // A program that cannot be started (for example, missing from tools) throws at once instead of
    // waiting.
    if (!process.waitForStarted())
        fail(QStringLiteral("cannot start %1").arg(program));
    // No time limit: a hung child blocks the whole run.
    process.waitForFinished(-1);
    const QByteArray output = process.readAllStandardOutput();
    // A crash and a nonzero exit code both count as failure; the exit code alone would not cover a
    // crash.
    const bool bad = process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0;
    if (failed)
        *failed = bad;
    // Without a failed pointer, any failure throws. With one, a failing child that still printed
    // something has its output returned, so its JSON, including its own "errors", is still
    // recorded. A failing child with blank output throws either way.
    if (bad && (!failed || output.trimmed().isEmpty()))
        fail(QStringLiteral("%1 %2 failed:\n%3")
                 .arg(program, arguments.join(QLatin1Char(' ')),
                      QString::fromUtf8(process.readAllStandardError())));
    return output;
}

// The SHA-1 covers the contents of every listed file read one after another, returned as hex. One
// unreadable file throws instead of giving a partial hash.
QByteArray fileHash(const QStringList& files)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString& name : files) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read %1").arg(name));
        // Reads the open file to its end into the hash.
        hash.addData(&file);
    }
    return hash.result().toHex();
}

// A missing needed file or a missing stamp file counts as a mismatch, so the data is made again.
// The stamp must equal the file's whole content byte for byte. folder ends in '/', so names are
// appended directly.
bool stampMatches(const QString& folder, const QByteArray& stamp, const QStringList& needed)
{
    for (const QString& f : needed) {
        if (!QFileInfo::exists(folder + f))
            return false;
    }
    QFile file(folder + QStringLiteral("stamp"));
    return file.open(QIODevice::ReadOnly) && file.readAll() == stamp;
}

// Called only after the making steps have all succeeded. A run cut short therefore leaves a stamp
// that does not match, and the next run makes the data again.
void writeStamp(const QString& folder, const QByteArray& stamp)
{
    QFile file(folder + QStringLiteral("stamp"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(stamp) != stamp.size())
        fail(QStringLiteral("cannot write %1").arg(file.fileName()));
}

// Plain decimal with no grouping, because it goes into folder names and tool arguments: 100000
// becomes "100000".
QString sizeName(long size)
{
    return QString::number(size);
}

// A catalogue of `entries` document entries: <data>/catalogue-N/tvurl.dat.
QString prepareCatalogue(const Paths& paths, long entries, QTextStream& log)
{
    // The trailing slash lets every later name be appended directly, as in folder + "stamp".
    const QString folder = paths.data + QStringLiteral("/catalogue-") + sizeName(entries) + '/';
    const QString csv = folder + QStringLiteral("csv/");
    QDir().mkpath(csv);
    // The CSVs are generated on every run; only the costlier make_catalogue step is skipped when
    // the stamp still matches. Arguments: kind, entry count, seed, output folder.
    run(paths.tools + QStringLiteral("/gen_data"), {QStringLiteral("catalogue"), sizeName(entries),
                                                    QString::number(bench::catalogueSeed), csv});
    // The order of these three files fixes the order of both the hash and make_catalogue's inputs.
    const QStringList files{csv + QStringLiteral("sheng.csv"), csv + QStringLiteral("diqu.csv"),
                            csv + QStringLiteral("diantai.csv")};
    // The stamp combines the hash of the generated CSVs and the hash of the make_catalogue binary.
    // A change in either the generated data or the tool makes the catalogue again.
    const QByteArray stamp =
        fileHash(files) + ' ' + fileHash({paths.tools + QStringLiteral("/make_catalogue")});
    if (!stampMatches(folder, stamp, {QStringLiteral("tvurl.dat")})) {
        log << "  making catalogue of " << entries << " entries\n";
        log.flush();
        // --force, then the output file, then the three CSVs in the order listed above.
        run(paths.tools + QStringLiteral("/make_catalogue"),
            QStringList{QStringLiteral("--force"), folder + QStringLiteral("tvurl.dat")} + files);
        writeStamp(folder, stamp);
    }
    // The CSV folder is removed whether or not the catalogue was remade.
    QDir(csv).removeRecursively();
    return folder;
}

// A directory of `companies` rows: <data>/directory-N/data/com.mdb (ours,
// encrypted) and plain.db (the same rows, unencrypted).
QString prepareDirectory(const Paths& paths, long companies, QTextStream& log)
{
    // Same layout as the catalogue, with the encrypted file one level down under data/.
    const QString folder = paths.data + QStringLiteral("/directory-") + sizeName(companies) + '/';
    QDir().mkpath(folder + QStringLiteral("data"));
    // The generator's first rows stand for all: a run with the same seed
    // makes the same rows.
    const QByteArray sample = run(paths.tools + QStringLiteral("/gen_data"),
                                  {QStringLiteral("directory"), QStringLiteral("2000"),
                                   QString::number(bench::directorySeed)});
    // The stamp joins the hash of the 2000-row sample, the hash of make_directory and the company
    // count, so a different size never matches this stamp.
    const QByteArray stamp = QCryptographicHash::hash(sample, QCryptographicHash::Sha1).toHex() +
                             ' ' + fileHash({paths.tools + QStringLiteral("/make_directory")}) +
                             ' ' + QByteArray::number(qlonglong(companies));
    // Both the encrypted file and the plain copy must exist before the stamp is trusted.
    if (stampMatches(folder, stamp, {QStringLiteral("data/com.mdb"), QStringLiteral("plain.db")}))
        return folder;

    log << "  making directory of " << companies << " companies\n";
    log.flush();
    // Here gen_data's stdout is redirected into this file. run has no failed pointer, so any
    // failure throws.
    const QString csv = folder + QStringLiteral("cominfo.csv");
    run(paths.tools + QStringLiteral("/gen_data"),
        {QStringLiteral("directory"), sizeName(companies), QString::number(bench::directorySeed)},
        csv);
    const QString make = paths.tools + QStringLiteral("/make_directory");
    // Both calls read the same CSV, so the two files hold the same rows. The second passes an
    // empty argument after --password and writes plain.db.
    run(make, {QStringLiteral("--force"), folder + QStringLiteral("data/com.mdb"), csv});
    run(make, {QStringLiteral("--force"), QStringLiteral("--password"), QString(),
               folder + QStringLiteral("plain.db"), csv});
    // The CSV is removed and the stamp written only after both files were made.
    QFile::remove(csv);
    writeStamp(folder, stamp);
    return folder;
}

// A result that is not a JSON object, including empty output, throws with the parser's message.
// Each string in an "errors" array is added to problems with the label prefixed; a result without
// that key adds nothing.
QJsonObject parseResult(const QByteArray& output, const QString& what, QStringList& problems)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(output.trimmed(), &error);
    if (!doc.isObject())
        fail(QStringLiteral("%1 printed no result: %2").arg(what, error.errorString()));
    const QJsonObject o = doc.object();
    for (const QJsonValue& e : o.value(QStringLiteral("errors")).toArray())
        problems << what + QStringLiteral(": ") + e.toString();
    return o;
}

// --- printing

int displayWidth(const QString& text)
{
    // Each UTF-16 unit at or above 0x1100, other than a low surrogate, counts two columns;
    // everything else counts one. For example, "名称" is 4 wide and "ab12" is 4 wide.
    int width = 0;
    for (const QChar c : text)
        width += c.unicode() >= 0x1100 && !c.isLowSurrogate() ? 2 : 1;
    return width;
}

// Row 0 is the header and is underlined. An empty row prints as a dashed separator. Each column is
// as wide as its widest cell over all rows, header included.
class Table
{
public:
    // Braced with one QStringList, so the list starts with the header as its only row.
    explicit Table(const QStringList& headers) : m_rows{headers} {}
    void add(const QStringList& row) { m_rows << row; }
    // An empty row is the separator marker, so add() with an empty list would also print as a
    // separator.
    void separate() { m_rows << QStringList(); }

    void print(QTextStream& out) const
    {
        QList<int> widths;
        for (const QStringList& row : m_rows) {
            for (int c = 0; c < row.size(); ++c) {
                // Rows may differ in length; the width list grows to the longest row.
                if (widths.size() <= c)
                    widths << 0;
                widths[c] = std::max(widths[c], displayWidth(row[c]));
            }
        }
        int total = 0;
        for (int w : widths)
            total += w + 2;
        for (int r = 0; r < m_rows.size(); ++r) {
            const QStringList& row = m_rows[r];
            if (row.isEmpty()) {
                // Separators span all columns, even when the rows near them are shorter.
                out << QString(total - 2, QLatin1Char('-')) << '\n';
                continue;
            }
            QString line;
            for (int c = 0; c < row.size(); ++c) {
                // Never negative, because widths[c] is the maximum over all rows.
                const QString pad(widths[c] - displayWidth(row[c]), QLatin1Char(' '));
                // Labels left, figures right.
                line += c == 0 ? row[c] + pad : pad + row[c];
                if (c + 1 < row.size())
                    line += QStringLiteral("  ");
            }
            out << line << '\n';
            // The underline follows only the header row.
            if (r == 0)
                out << QString(total - 2, QLatin1Char('-')) << '\n';
        }
    }

private:
    QList<QStringList> m_rows;
};

QString number(double value)
{
    return QLocale(QLocale::English).toString(qlonglong(std::llround(value)));
}

// Precision shrinks as values grow: 3.14159 gives "3.14", 42.37 gives "42.4", and 1234.6 gives
// "1,235".
QString ms(double value)
{
    if (value < 10)
        return QString::number(value, 'f', 2);
    if (value < 100)
        return QString::number(value, 'f', 1);
    return number(value);
}

QString ratio(double value)
{
    return QString::number(value, 'f', 2);
}

// Non-positive values, which growthAt returns for the first size, print as "-"; 3.46 prints as
// "3.5x".
QString growthText(double value)
{
    return value > 0 ? QString::number(value, 'f', 1) + QLatin1Char('x') : QStringLiteral("-");
}

// Binary mebibytes to one decimal: 1572864 bytes gives "1.5".
QString mib(double bytes)
{
    return QString::number(bytes / 1048576.0, 'f', 1);
}

// A missing "ms" reads as 0. The Firmbook row builder relies on that to print "-" for an absent
// SQLCipher figure.
double msOf(const QJsonObject& o)
{
    return o.value(QStringLiteral("ms")).toDouble();
}

// One measured thing over the sizes: the program's medians, for growth.
struct Series
{
    // Label used in the growth target's detail and for draw-time notes.
    QString name;
    // Kept parallel to values: each appends one of each, in the order of the measured sizes.
    QList<long> sizes;
    QList<double> values;

    // Ratio to the previous size's value; 0 for the first entry or when the previous value is 0.
    // Values 50 then 520 give 10.4 at index 1, which stays under maxGrowth.
    double growthAt(int i) const
    {
        return i > 0 && values[i - 1] > 0 ? values[i] / values[i - 1] : 0;
    }
};

// When measured is false, the target prints as not measured whatever holds says. holds starts
// true, so a target only fails where its check sets it false.
struct Target
{
    explicit Target(const QString& text) : name(text) {}

    QString name;
    bool measured = true;
    bool holds = true;
    QString detail;
};

// Takes the text after the colon on the first "model name" line. If /proc/cpuinfo cannot be read
// or has no such line, the architecture name is used instead.
QString cpuName()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
        }
    }
    return QSysInfo::currentCpuArchitecture();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream log(stderr);
    bool quick = false;
    Paths paths;
    paths.bench = QCoreApplication::applicationDirPath();
    // The build folder is this executable's parent, resolved to an absolute path without "..".
    paths.build = QFileInfo(paths.bench + QStringLiteral("/..")).canonicalFilePath();
    paths.tools = paths.build + QStringLiteral("/tools");
    paths.data = paths.build + QStringLiteral("/bench-data");
    QString jsonFile = paths.build + QStringLiteral("/bench-results.json");
    const QStringList args = app.arguments().mid(1);
    // --output without a following name, or any unknown argument, ends with usage and status 2.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--quick")) {
            quick = true;
        } else if (args[i] == QLatin1String("--output") && i + 1 < args.size()) {
            jsonFile = args[++i];
        } else {
            log << "usage: bench_run [--quick] [--output FILE.json]\n";
            return 2;
        }
    }
    // The text file shares the JSON file's stem: "out.json" gives "out.txt"; a name without
    // ".json", such as "out.dat", gets ".txt" appended.
    QString textFile = jsonFile;
    if (textFile.endsWith(QLatin1String(".json")))
        textFile.chop(5);
    textFile += QStringLiteral(".txt");

    QList<long> catalogueSizes(std::begin(bench::catalogueSizes), std::end(bench::catalogueSizes));
    QList<long> directorySizes(std::begin(bench::directorySizes), std::end(bench::directorySizes));
    // Only the last entry of each size list is dropped.
    if (quick) {
        catalogueSizes.removeLast();
        directorySizes.removeLast();
    }

    // Started before the data is made, so runSeconds includes making it; dataSeconds reports that
    // share on its own.
    const bench::Stopwatch wholeRun;
    QStringList problems;
    QJsonArray catalogueResults;
    QJsonArray directoryResults;
    double dataSeconds = 0;
    try {
        log << "Data under " << paths.data << " (made once, reused)\n";
        log.flush();
        const bench::Stopwatch making;
        QStringList catalogueFolders;
        QStringList directoryFolders;
        // All data is made before any measuring starts, so no measuring child competes with the
        // generator or tools.
        for (long size : catalogueSizes)
            catalogueFolders << prepareCatalogue(paths, size, log);
        for (long size : directorySizes)
            directoryFolders << prepareDirectory(paths, size, log);
        dataSeconds = making.ms() / 1000;

        // Each size runs in a fresh process. Passing &failed lets a child that exits nonzero but
        // printed JSON still be recorded; its errors go into problems.
        for (int i = 0; i < catalogueSizes.size(); ++i) {
            const long size = catalogueSizes[i];
            log << "Archiva, " << size << " entries\n";
            log.flush();
            bool failed = false;
            const QString what = QStringLiteral("Archiva %1").arg(size);
            QJsonObject o = parseResult(
                run(paths.bench + QStringLiteral("/bench_archiva"),
                    {catalogueFolders[i], QString::number(bench::repetitions)}, {}, &failed),
                what, problems);
            // The child does not report its size, so it is added here for the table and the growth
            // series.
            o[QStringLiteral("size")] = double(size);
            catalogueResults.append(o);
        }
        for (int i = 0; i < directorySizes.size(); ++i) {
            const long size = directorySizes[i];
            const QString reps = QString::number(bench::repetitions);
            log << "Firmbook, " << size << " companies: plain engine\n";
            log.flush();
            bool failed = false;
            // The plain engine reads the unencrypted copy; bench_firmbook below is given the whole
            // folder instead.
            const QJsonObject plain = parseResult(
                run(paths.bench + QStringLiteral("/bench_plain"),
                    {directoryFolders[i] + QStringLiteral("plain.db"), reps}, {}, &failed),
                QStringLiteral("plain %1").arg(size), problems);
            log << "Firmbook, " << size << " companies: program and SQLCipher\n";
            log.flush();
            const QJsonObject firmbook =
                parseResult(run(paths.bench + QStringLiteral("/bench_firmbook"),
                                {directoryFolders[i], reps}, {}, &failed),
                            QStringLiteral("Firmbook %1").arg(size), problems);
            // The listing of the largest directory again on fewer cores: 1 and 2
            // (the run above used all of them).
            QJsonArray byCores;
            // The by-cores runs happen only at exactly 1,000,000 companies. Core counts at or
            // above the machine's thread count are skipped: on 2 CPUs only the 1-core run is made,
            // and on 1 CPU none.
            if (size == 1000000) {
                for (int cores : {1, 2}) {
                    if (cores >= QThread::idealThreadCount())
                        continue;
                    log << "Firmbook, " << size << " companies: listing on " << cores
                        << " core(s)\n";
                    log.flush();
                    byCores.append(parseResult(
                        run(paths.bench + QStringLiteral("/bench_firmbook"),
                            {QStringLiteral("--listing-only"), QStringLiteral("--workers"),
                             QString::number(cores), directoryFolders[i], reps},
                            {}, &failed),
                        QStringLiteral("Firmbook %1 on %2 core(s)").arg(size).arg(cores),
                        problems));
                }
            }
            // One entry per size: the plain engine's figures, the program's figures, and the
            // by-cores runs (an empty array for other sizes).
            directoryResults.append(QJsonObject{
                {QStringLiteral("size"), double(size)},
                {QStringLiteral("plain"), plain},
                {QStringLiteral("firmbook"), firmbook},
                {QStringLiteral("listingByCores"), byCores},
            });
        }
    } catch (const std::exception& e) {
        // No table and no files are written once data making or any child has thrown.
        log << "bench_run: " << e.what() << '\n';
        return 1;
    }

    // --- the table
    QString text;
    QTextStream t(&text);
    QString sqliteVersion;
    QString cipherVersion;
    // The SQLite version comes from the first Archiva result, or from the plain-engine result when
    // no catalogue was measured. The SQLCipher version comes from the first Firmbook result.
    if (!catalogueResults.isEmpty())
        sqliteVersion = catalogueResults[0].toObject().value(QStringLiteral("engine")).toString();
    if (!directoryResults.isEmpty()) {
        const QJsonObject d = directoryResults[0].toObject();
        cipherVersion =
            d[QStringLiteral("firmbook")].toObject()[QStringLiteral("engine")].toString();
        if (sqliteVersion.isEmpty())
            sqliteVersion =
                d[QStringLiteral("plain")].toObject()[QStringLiteral("engine")].toString();
    }
    t << "Machine: " << QThread::idealThreadCount() << " CPUs (" << cpuName() << "); engines "
      << sqliteVersion << ", " << cipherVersion << ".\n"
      << "Each figure is the median of " << bench::repetitions << " runs; ms = milliseconds.\n"
      << "draw ms: what the window adds after the handler (pending events and one full "
         "repaint).\n\n";

    // Every series pushed here is checked by the growth target after all tables are built.
    QList<Series> growth;
    double worstDraw = 0;
    QString worstDrawWhere;
    // Keeps the largest draw time and its label; ties keep the earlier label. If every draw is 0,
    // the label stays empty.
    auto noteDraw = [&](double value, const QString& where) {
        if (value > worstDraw) {
            worstDraw = value;
            worstDrawWhere = where;
        }
    };

    // Archiva
    {
        t << "Archiva: start-up without the splash (createMainWindow, menus built) and document "
             "search\n(catalogue tvurl.dat, plain SQLite; the anchor reads the same rows with the "
             "sqlite3 C API)\n";
        Table table({QStringLiteral("measure"), QStringLiteral("entries"), QStringLiteral("rows"),
                     QStringLiteral("program ms"), QStringLiteral("SQLite ms"),
                     QStringLiteral("program/SQLite"), QStringLiteral("growth"),
                     QStringLiteral("draw ms")});
        // The first pass fills the growth series in size order; the second builds rows by the same
        // index i, which works because one value was appended per catalogue result.
        Series startUp{QStringLiteral("Archiva start-up"), {}, {}};
        QList<Series> searches;
        // One series per document search, in the order of bench::documentSearches, which must
        // match the order of each result's "searches" array.
        for (const bench::DocumentSearch& s : bench::documentSearches)
            searches << Series{
                QStringLiteral("document search %1").arg(QString::fromUtf8(s.label)), {}, {}};
        for (const QJsonValue& v : catalogueResults) {
            const QJsonObject o = v.toObject();
            const long size = long(o[QStringLiteral("size")].toDouble());
            const QJsonObject s = o[QStringLiteral("startUp")].toObject();
            startUp.sizes << size;
            startUp.values << msOf(s[QStringLiteral("program")].toObject());
            const QJsonArray list = o[QStringLiteral("searches")].toArray();
            // Bounded by both lists, so a result with fewer searches only leaves later series
            // shorter.
            for (int i = 0; i < list.size() && i < searches.size(); ++i) {
                searches[i].sizes << size;
                searches[i].values
                    << msOf(list[i].toObject()[QStringLiteral("program")].toObject());
            }
        }
        for (int i = 0; i < catalogueResults.size(); ++i) {
            const QJsonObject o = catalogueResults[i].toObject();
            const QJsonObject s = o[QStringLiteral("startUp")].toObject();
            const QJsonObject p = s[QStringLiteral("program")].toObject();
            const double plain = msOf(s[QStringLiteral("plain")].toObject());
            // The start-up's draw time is the time of the first show.
            const double show = p[QStringLiteral("showMs")].toDouble();
            noteDraw(show, QStringLiteral("Archiva start-up, first show"));
            table.add({QStringLiteral("start-up (menus)"), number(startUp.sizes[i]),
                       number(s[QStringLiteral("rows")].toDouble()), ms(startUp.values[i]),
                       ms(plain), ratio(startUp.values[i] / plain), growthText(startUp.growthAt(i)),
                       ms(show)});
        }
        for (int k = 0; k < searches.size(); ++k) {
            table.separate();
            for (int i = 0; i < catalogueResults.size(); ++i) {
                const QJsonObject o = catalogueResults[i].toObject();
                const QJsonObject s = o[QStringLiteral("searches")].toArray()[k].toObject();
                const QJsonObject p = s[QStringLiteral("program")].toObject();
                const double plain = msOf(s[QStringLiteral("plain")].toObject());
                const double draw = p[QStringLiteral("uiMs")].toDouble();
                noteDraw(draw, QStringLiteral("Archiva search"));
                // The row label shows the search text as the child reported it.
                const QString term = s[QStringLiteral("text")].toString();
                table.add({QStringLiteral("search \"%1\"").arg(term), number(searches[k].sizes[i]),
                           number(s[QStringLiteral("rows")].toDouble()), ms(searches[k].values[i]),
                           ms(plain), ratio(searches[k].values[i] / plain),
                           growthText(searches[k].growthAt(i)), ms(draw)});
            }
        }
        table.print(t);
        t << "The start-up anchor reads the three tables; the program also makes one menu item "
             "per row.\n\n";
        // All the Archiva series join the growth check, start-up first.
        growth << startUp << searches;
    }

    // Firmbook
    Series listingSeries{QStringLiteral("Firmbook listing"), {}, {}};
    // Same listing, but valued by the first run of the process instead of the median, so its
    // growth is checked separately.
    Series firstListingSeries{QStringLiteral("Firmbook listing, first in the process"), {}, {}};
    QList<Series> searchSeries;
    for (const bench::DirectorySearch& s : bench::directorySearches)
        searchSeries << Series{
            QStringLiteral("Firmbook search %1").arg(QString::fromUtf8(s.label)), {}, {}};
    QList<Series> firstSearchSeries;
    for (const bench::DirectorySearch& s : bench::directorySearches)
        firstSearchSeries << Series{QStringLiteral("Firmbook search %1, first after a listing")
                                        .arg(QString::fromUtf8(s.label)),
                                    {},
                                    {}};
    // One series for all sizes of the repeat-after-a-change search, whichever search kind each
    // size's result names.
    Series fallbackSeries{QStringLiteral("Firmbook search after a change"), {}, {}};
    // Cleared by any mismatch in rows or keys between the program and the plain engine. The search
    // targets and the results target read it.
    bool resultsIdentical = true;
    QStringList differences;
    {
        t << "Firmbook: whole-table listing (FormShow) and searches (BitBtn1Click), to the count "
             "in "
             "panel 0\n(our file: SQLCipher, 16 KB cipher pages; SQLCipher ms: the same statement "
             "on that file; plain ms: on an unencrypted copy)\n";
        Table table({QStringLiteral("measure"), QStringLiteral("companies"), QStringLiteral("rows"),
                     QStringLiteral("program ms"), QStringLiteral("memory"),
                     QStringLiteral("SQLCipher ms"), QStringLiteral("plain ms"),
                     QStringLiteral("program/plain"), QStringLiteral("SQLCipher/plain"),
                     QStringLiteral("growth"), QStringLiteral("draw ms")});
        // Appends the program's ms to the series, then reads it back as the last entry. The growth
        // column therefore compares with the size added just before, and callers must add sizes in
        // ascending order. A zero or missing SQLCipher time prints "-".
        auto row = [&](const QString& label, Series& series, long size, const QJsonObject& program,
                       const QJsonObject& cipher, const QJsonObject& plain, double rows,
                       const QString& memory) {
            series.sizes << size;
            series.values << msOf(program);
            const int i = int(series.values.size()) - 1;
            const double draw = program[QStringLiteral("uiMs")].toDouble();
            noteDraw(draw, series.name);
            const double c = msOf(cipher);
            const double p = msOf(plain);
            table.add({label, number(size), number(rows), ms(series.values[i]), memory,
                       c > 0 ? ms(c) : QStringLiteral("-"), ms(p), ratio(series.values[i] / p),
                       c > 0 ? ratio(c / p) : QStringLiteral("-"), growthText(series.growthAt(i)),
                       ms(draw)});
        };
        for (const QJsonValue& v : directoryResults) {
            const QJsonObject d = v.toObject();
            const long size = long(d[QStringLiteral("size")].toDouble());
            const QJsonObject f = d[QStringLiteral("firmbook")].toObject();
            const QJsonObject plain = d[QStringLiteral("plain")].toObject();
            const QJsonObject l = f[QStringLiteral("listing")].toObject();
            const QJsonObject pl = plain[QStringLiteral("listing")].toObject();
            // Compared as JSON values: the key text and the row count must both be equal, or this
            // size is listed as a difference.
            if (l[QStringLiteral("keys")] != pl[QStringLiteral("keys")] ||
                l[QStringLiteral("rows")] != pl[QStringLiteral("rows")]) {
                resultsIdentical = false;
                differences << QStringLiteral("listing at %1").arg(size);
            }
            row(QStringLiteral("listing"), listingSeries, size,
                l[QStringLiteral("program")].toObject(), l[QStringLiteral("cipher")].toObject(), pl,
                l[QStringLiteral("rows")].toDouble(), QString());
        }
        // The run a user gets at start: the process has not held rows yet.
        table.separate();
        for (const QJsonValue& v : directoryResults) {
            const QJsonObject d = v.toObject();
            const long size = long(d[QStringLiteral("size")].toDouble());
            const QJsonObject l =
                d[QStringLiteral("firmbook")].toObject()[QStringLiteral("listing")].toObject();
            QJsonObject first = l[QStringLiteral("program")].toObject();
            // Replaces the median with the first entry of runs, so the row and its series show the
            // time before the process had held any rows.
            first[QStringLiteral("ms")] =
                first[QStringLiteral("runs")].toArray().first().toDouble();
            row(QStringLiteral("listing, first in the process"), firstListingSeries, size, first,
                l[QStringLiteral("cipher")].toObject(),
                d[QStringLiteral("plain")].toObject()[QStringLiteral("listing")].toObject(),
                l[QStringLiteral("rows")].toDouble(), QString());
        }
        for (int k = 0; k < searchSeries.size(); ++k) {
            table.separate();
            for (const QJsonValue& v : directoryResults) {
                const QJsonObject d = v.toObject();
                const long size = long(d[QStringLiteral("size")].toDouble());
                const QJsonObject s = d[QStringLiteral("firmbook")]
                                          .toObject()[QStringLiteral("searches")]
                                          .toArray()[k]
                                          .toObject();
                const QJsonObject p = d[QStringLiteral("plain")]
                                          .toObject()[QStringLiteral("searches")]
                                          .toArray()[k]
                                          .toObject();
                // Each search's row count and keys are checked against the plain engine's same
                // search, by index k.
                const QJsonObject program = s[QStringLiteral("program")].toObject();
                if (s[QStringLiteral("keys")] != p[QStringLiteral("keys")] ||
                    s[QStringLiteral("rows")] != p[QStringLiteral("rows")]) {
                    resultsIdentical = false;
                    differences << QStringLiteral("%1 at %2").arg(searchSeries[k].name).arg(size);
                }
                row(QString::fromUtf8(bench::directorySearches[k].label), searchSeries[k], size,
                    program, s[QStringLiteral("cipher")].toObject(), p,
                    s[QStringLiteral("rows")].toDouble(),
                    program[QStringLiteral("fromMemory")].toBool() ? QStringLiteral("yes")
                                                                   : QStringLiteral("no"));
            }
            // The same search, the first after a listing (a new window).
            for (const QJsonValue& v : directoryResults) {
                const QJsonObject d = v.toObject();
                const long size = long(d[QStringLiteral("size")].toDouble());
                const QJsonObject s = d[QStringLiteral("firmbook")]
                                          .toObject()[QStringLiteral("searches")]
                                          .toArray()[k]
                                          .toObject();
                const QJsonObject program = s[QStringLiteral("program")].toObject();
                // Timing and draw come from the program's "first" object. The memory column still
                // comes from fromMemory of the later runs.
                row(QStringLiteral("%1, first after a listing")
                        .arg(QString::fromUtf8(bench::directorySearches[k].label)),
                    firstSearchSeries[k], size, program[QStringLiteral("first")].toObject(),
                    s[QStringLiteral("cipher")].toObject(),
                    d[QStringLiteral("plain")]
                        .toObject()[QStringLiteral("searches")]
                        .toArray()[k]
                        .toObject(),
                    s[QStringLiteral("rows")].toDouble(),
                    program[QStringLiteral("fromMemory")].toBool() ? QStringLiteral("yes")
                                                                   : QStringLiteral("no"));
            }
        }
        table.separate();
        for (const QJsonValue& v : directoryResults) {
            const QJsonObject d = v.toObject();
            const long size = long(d[QStringLiteral("size")].toDouble());
            const QJsonObject f = d[QStringLiteral("firmbook")].toObject();
            const QJsonObject program = f[QStringLiteral("fallback")].toObject();
            // The fallback result names which search it repeated; that search's SQLCipher and
            // plain figures are used for comparison.
            const int k = program[QStringLiteral("search")].toInt();
            const QJsonObject s = f[QStringLiteral("searches")].toArray()[k].toObject();
            const QJsonObject p = d[QStringLiteral("plain")]
                                      .toObject()[QStringLiteral("searches")]
                                      .toArray()[k]
                                      .toObject();
            row(QStringLiteral("%1, after a change")
                    .arg(QString::fromUtf8(bench::directorySearches[k].label)),
                fallbackSeries, size, program, s[QStringLiteral("cipher")].toObject(), p,
                s[QStringLiteral("rows")].toDouble(),
                program[QStringLiteral("fromMemory")].toBool() ? QStringLiteral("yes")
                                                               : QStringLiteral("no"));
        }
        table.print(t);
        t << "memory: yes when the search was answered from the rows held since the listing "
             "(the file unchanged); \"after a change\": another connection changed a row first, "
             "so the statement ran.\nEach search runs in a new window, just listed: \"first "
             "after a listing\" is its first run there, the other row the median of the "
             "later runs.\nThe searches' fields, in the order name, lxr, tel, fax, "
             "address, postcode, email, url, jj:\n";
        for (const bench::DirectorySearch& s : bench::directorySearches) {
            QStringList filled;
            // Matches the nine fields of each DirectorySearch by position. An empty field is left
            // out, so a search that sets only name "x" prints just name "x".
            const char* const columns[9] = {"name",     "lxr",   "tel", "fax", "address",
                                            "postcode", "email", "url", "jj"};
            for (int c = 0; c < 9; ++c) {
                if (*s.fields[c])
                    filled << QStringLiteral("%1 \"%2\"")
                                  .arg(QLatin1String(columns[c]), QString::fromUtf8(s.fields[c]));
            }
            t << "  " << QString::fromUtf8(s.label) << ": " << filled.join(QStringLiteral(", "))
              << '\n';
        }
        t << '\n';
        growth << listingSeries << firstListingSeries << searchSeries << firstSearchSeries
               << fallbackSeries;

        // What the searches keep the program busy with.
        t << "Firmbook searches: CPU time of the program (user + system ms), the first search "
             "after a listing and the median of the later ones\n";
        // Two columns per size: with sizes 10000 and 100000 the header reads search, 10,000 first,
        // later, 100,000 first, later.
        QStringList headers{QStringLiteral("search")};
        for (const QJsonValue& v : directoryResults) {
            const QString size = number(v.toObject()[QStringLiteral("size")].toDouble());
            headers << QStringLiteral("%1 first").arg(size) << QStringLiteral("later");
        }
        Table cpu(headers);
        for (int k = 0; k < bench::directorySearchCount; ++k) {
            QStringList line{QString::fromUtf8(bench::directorySearches[k].label)};
            for (const QJsonValue& v : directoryResults) {
                const QJsonObject program = v.toObject()[QStringLiteral("firmbook")]
                                                .toObject()[QStringLiteral("searches")]
                                                .toArray()[k]
                                                .toObject()[QStringLiteral("program")]
                                                .toObject();
                // The first search's CPU time comes from the "first" object; the later column is
                // the program's own cpuMs.
                line << ms(program[QStringLiteral("first")]
                               .toObject()[QStringLiteral("cpuMs")]
                               .toDouble())
                     << ms(program[QStringLiteral("cpuMs")].toDouble());
            }
            cpu.add(line);
        }
        cpu.print(t);
        t << '\n';
    }

    // The listing by cores
    for (const QJsonValue& v : directoryResults) {
        const QJsonObject d = v.toObject();
        // Only the 1,000,000-company result has by-cores runs to show.
        if (d[QStringLiteral("size")].toDouble() != 1000000)
            continue;
        t << "Firmbook listing of 1,000,000 companies by the number of cores reading it (workers; "
             "1: the ordinary read on the window's connection)\n";
        Table table({QStringLiteral("cores"), QStringLiteral("first ms"),
                     QStringLiteral("later ms"), QStringLiteral("plain ms"),
                     QStringLiteral("first/plain"), QStringLiteral("later/plain")});
        const double plain =
            msOf(d[QStringLiteral("plain")].toObject()[QStringLiteral("listing")].toObject());
        // The rows come in core order as run (1, then 2, each unless skipped), with the full run
        // last. Only the last row is labelled "all (N)", from its workers field.
        QList<QJsonObject> runs;
        for (const QJsonValue& c : d[QStringLiteral("listingByCores")].toArray())
            runs << c.toObject();
        runs << d[QStringLiteral("firmbook")].toObject();
        for (int i = 0; i < runs.size(); ++i) {
            const QJsonObject& r = runs[i];
            const QJsonArray list = r[QStringLiteral("listing")]
                                        .toObject()[QStringLiteral("program")]
                                        .toObject()[QStringLiteral("runs")]
                                        .toArray();
            if (list.isEmpty())
                continue;
            // For runs [900, 610, 600, 640], first is 900 and later is the median of the other
            // three, 610. With a single run, both columns show it.
            std::vector<double> later;
            for (int k = 1; k < list.size(); ++k)
                later.push_back(list[k].toDouble());
            const double first = list.first().toDouble();
            const double rest = later.empty() ? first : bench::median(later);
            const int workers = r[QStringLiteral("workers")].toInt();
            const QString cores = i + 1 == runs.size() ? QStringLiteral("all (%1)").arg(workers)
                                                       : QString::number(workers);
            table.add(
                {cores, ms(first), ms(rest), ms(plain), ratio(first / plain), ratio(rest / plain)});
        }
        table.print(t);
        t << "first: the first listing of the process; later: the median of the listings in new "
             "windows after it.\n\n";
    }

    // Memory
    double memoryRatioAtMillion = -1;
    {
        t << "Firmbook memory: peak resident memory of the run (start, list, search), beside the "
             "table's text\n";
        Table table({QStringLiteral("companies"), QStringLiteral("text MiB"),
                     QStringLiteral("peak RSS MiB"), QStringLiteral("RSS/text"),
                     QStringLiteral("1st listing: user ms"), QStringLiteral("system ms"),
                     QStringLiteral("SQLCipher: user ms"), QStringLiteral("system ms"),
                     QStringLiteral("fresh memory ms")});
        for (const QJsonValue& v : directoryResults) {
            const QJsonObject d = v.toObject();
            const long size = long(d[QStringLiteral("size")].toDouble());
            const QJsonObject f = d[QStringLiteral("firmbook")].toObject();
            const double textBytes = f[QStringLiteral("textBytes")].toDouble();
            // peakRssKiB is in kibibytes and is converted to bytes to match textBytes.
            const double peak = f[QStringLiteral("peakRssKiB")].toDouble() * 1024;
            const QJsonObject lu = f[QStringLiteral("listingUsage")].toObject();
            const QJsonObject cu = f[QStringLiteral("cipherListingUsage")].toObject();
            if (size == 1000000)
                memoryRatioAtMillion = peak / textBytes;
            table.add({number(size), mib(textBytes), mib(peak), ratio(peak / textBytes),
                       ms(lu[QStringLiteral("userMs")].toDouble()),
                       ms(lu[QStringLiteral("systemMs")].toDouble()),
                       ms(cu[QStringLiteral("userMs")].toDouble()),
                       ms(cu[QStringLiteral("systemMs")].toDouble()),
                       ms(d[QStringLiteral("plain")]
                              .toObject()[QStringLiteral("freshMemoryMs")]
                              .toDouble())});
        }
        table.print(t);
        t << "CPU time of the first listing and of one SQLCipher read of the same rows; system "
             "time is reading the file and, for the program, the page faults of the memory that "
             "holds the rows.\nfresh memory ms: writing as many bytes as the text to memory the "
             "process never touched (bench_plain).\n\n";
    }

    // Targets
    QList<Target> targets;
    {
        // Checks every step of every series, each against the size before it, and reports the
        // single largest with its series and sizes.
        Target g{QStringLiteral("every growth linear (10x rows at most %1x time)").arg(maxGrowth)};
        double worst = 0;
        QString where;
        for (const Series& s : growth) {
            for (int i = 1; i < s.values.size(); ++i) {
                if (s.growthAt(i) > worst) {
                    worst = s.growthAt(i);
                    where = QStringLiteral("%1, %2 -> %3")
                                .arg(s.name, number(s.sizes[i - 1]), number(s.sizes[i]));
                }
            }
        }
        g.holds = worst <= maxGrowth;
        g.detail = QStringLiteral("largest %1x (%2)").arg(QString::number(worst, 'f', 1), where);
        targets << g;
    }
    // Returns -1 when the series has no 1,000,000 entry; the targets use that to mark themselves
    // not measured.
    auto atMillion = [&](const Series& s) {
        const int i = int(s.sizes.indexOf(1000000));
        return i < 0 ? -1.0 : s.values[i];
    };
    // These stay empty objects when no 1,000,000 result exists. They are read only after atMillion
    // has found that size.
    QJsonObject millionPlain;
    QJsonObject millionFirmbook;
    for (const QJsonValue& v : directoryResults) {
        if (v.toObject()[QStringLiteral("size")].toDouble() == 1000000) {
            millionPlain = v.toObject()[QStringLiteral("plain")].toObject();
            millionFirmbook = v.toObject()[QStringLiteral("firmbook")].toObject();
        }
    }
    {
        Target l{QStringLiteral("listing at 1,000,000 at most %1x the plain engine")
                     .arg(maxListingRatio)};
        const double program = atMillion(listingSeries);
        if (program < 0) {
            l.measured = false;
        } else {
            // Besides the ratio, the detail reports SQLCipher alone against the plain engine and
            // the first listing of the process against it.
            const double r = program / msOf(millionPlain[QStringLiteral("listing")].toObject());
            l.holds = r <= maxListingRatio;
            const double plain = msOf(millionPlain[QStringLiteral("listing")].toObject());
            const double cipher = msOf(millionFirmbook[QStringLiteral("listing")]
                                           .toObject()[QStringLiteral("cipher")]
                                           .toObject());
            l.detail = QStringLiteral("%1x (%2 ms against %3 ms; SQLCipher alone reads the rows "
                                      "in %4 ms, %5x; first listing of the process %6x)")
                           .arg(ratio(r), ms(program), ms(plain), ms(cipher), ratio(cipher / plain),
                                ratio(atMillion(firstListingSeries) / plain));
        }
        targets << l;
    }
    // Every search kind, the median of the later runs and the first after a
    // listing.
    auto searchTarget = [&](const QString& name, const QList<Series>& series) {
        Target s{name};
        double worst = -1;
        QString where;
        const QJsonArray plainSearches = millionPlain[QStringLiteral("searches")].toArray();
        for (int k = 0; k < series.size() && k < plainSearches.size(); ++k) {
            const double program = atMillion(series[k]);
            if (program < 0)
                continue;
            const double r = program / msOf(plainSearches[k].toObject());
            if (r > worst) {
                worst = r;
                where = QString::fromUtf8(bench::directorySearches[k].label);
            }
        }
        if (worst < 0) {
            s.measured = false;
        } else {
            s.holds = worst <= maxSearchRatio && resultsIdentical;
            s.detail = QStringLiteral("largest %1x (%2); results %3")
                           .arg(ratio(worst), where,
                                resultsIdentical ? QStringLiteral("identical to the statement's")
                                                 : QStringLiteral("DIFFER: ") +
                                                       differences.join(QStringLiteral(", ")));
        }
        return s;
    };
    targets << searchTarget(
        QStringLiteral("searches at 1,000,000 at most %1x the plain engine's like (median of the "
                       "later runs)")
            .arg(maxSearchRatio),
        searchSeries);
    targets << searchTarget(
        QStringLiteral("the first search after a listing at 1,000,000 at most %1x the plain "
                       "engine's like")
            .arg(maxSearchRatio),
        firstSearchSeries);
    {
        Target m{QStringLiteral("peak RSS with 1,000,000 listed at most %1x the table's text")
                     .arg(maxMemoryRatio)};
        if (memoryRatioAtMillion < 0) {
            m.measured = false;
        } else {
            m.holds = memoryRatioAtMillion <= maxMemoryRatio;
            m.detail = QStringLiteral("%1x").arg(ratio(memoryRatioAtMillion));
        }
        targets << m;
    }
    {
        // Always measured: with no draw times, worstDraw stays 0 and the target holds.
        Target d{QStringLiteral("the window adds no freeze: draw ms at most %1 everywhere")
                     .arg(maxDrawMs)};
        d.holds = worstDraw <= maxDrawMs;
        d.detail = QStringLiteral("largest %1 ms (%2)").arg(ms(worstDraw), worstDrawWhere);
        targets << d;
    }
    {
        // Errors reported by the children fail this target as well as differences between program
        // and plain engine.
        Target r{QStringLiteral("results identical (program, SQLCipher and plain engine)")};
        r.holds = resultsIdentical && problems.isEmpty();
        r.detail = r.holds ? QStringLiteral("every result checked row by row (count and keys)")
                           : (differences + problems).join(QStringLiteral("; "));
        targets << r;
    }
    t << "Targets\n";
    for (const Target& target : targets) {
        // Not measured takes precedence over holds or fails.
        t << (target.measured ? (target.holds ? "  [holds] " : "  [FAILS] ") : "  [not measured] ")
          << target.name;
        if (!target.detail.isEmpty())
            t << ": " << target.detail;
        t << '\n';
    }
    const double seconds = wholeRun.ms() / 1000;
    t << "\nWhole run " << QString::number(seconds, 'f', 0) << " s (making data "
      << QString::number(dataSeconds, 'f', 0) << " s).\n";
    t.flush();
    // The table is printed before the files are written, so it still appears when writing fails.
    out << text;
    out.flush();

    QJsonArray targetList;
    for (const Target& target : targets)
        targetList.append(QJsonObject{{QStringLiteral("target"), target.name},
                                      {QStringLiteral("measured"), target.measured},
                                      {QStringLiteral("holds"), target.holds},
                                      {QStringLiteral("detail"), target.detail}});
    // Holds the children's results unchanged, plus the targets, any problems and the timings.
    const QJsonObject result{
        {QStringLiteral("machine"),
         QJsonObject{{QStringLiteral("cpus"), QThread::idealThreadCount()},
                     {QStringLiteral("cpu"), cpuName()}}},
        {QStringLiteral("repetitions"), bench::repetitions},
        {QStringLiteral("catalogue"), catalogueResults},
        {QStringLiteral("directory"), directoryResults},
        {QStringLiteral("targets"), targetList},
        {QStringLiteral("problems"), QJsonArray::fromStringList(problems)},
        {QStringLiteral("runSeconds"), seconds},
        {QStringLiteral("dataSeconds"), dataSeconds},
    };
    QFile json(jsonFile);
    QFile txt(textFile);
    // Both files are truncated and rewritten. Any open or write failure ends with status 1.
    if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        json.write(QJsonDocument(result).toJson()) < 0 ||
        !txt.open(QIODevice::WriteOnly | QIODevice::Truncate) || txt.write(text.toUtf8()) < 0) {
        log << "bench_run: cannot write " << jsonFile << '\n';
        return 1;
    }
    log << "Figures written to " << jsonFile << " and " << textFile << '\n';
    // Status 1 only when a child reported errors. Failing targets alone still exit 0.
    return problems.isEmpty() ? 0 : 1;
}
