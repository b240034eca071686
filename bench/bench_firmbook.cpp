// Firmbook on one directory: the whole-table listing (FormShow) and the
// searches (BitBtn1Click), each from the handler to the count in panel 0
// with the grid drawn; beside them the same statements through SQLCipher's
// C API on the same file; and the peak memory of the run. Each search runs
// in a window of its own, just listed: its first run, the first search after
// a listing, is reported apart from the median of the later ones, with the
// CPU time of both. Prints JSON.
//
//   bench_firmbook [--workers N] [--listing-only] FOLDER REPETITIONS
//
// FOLDER holds data/com.mdb. --workers sets how many threads read the
// listing (default one per core); --listing-only measures the listing alone,
// first in the process and later.
#include "cases.h"
#include "enginescan.h"
#include "program.h"
#include "searchfields.h"

#include "common/data/cipherformat.h"
#include "common/data/connection.h"
#include "common/data/programfolder.h"
#include "common/data/querydataset.h"
#include "common/data/rangeread.h"
#include "common/ui/application.h"
#include "common/ui/messagebox.h"
#include "firmbook/form1.h"
#include "firmbook/startup.h"

#include <QJsonDocument>
#include <QLabel>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

using firmbook::TForm1;

namespace {

// The column whose values identify a row: showsResult hashes it from the window's query and anchor
// hashes it from the engine's answer, so both sides must name the same column for their hashes to
// be comparable.
const QString keyColumn = QStringLiteral("id");

// Two readings of one stopwatch: handlerMs when the handler returns, totalMs after the event loop
// and the repaint. totalMs is therefore never less than handlerMs, and their difference is the
// drawing and layout that follow the handler.
struct UiRun
{
    double handlerMs = 0;
    double totalMs = 0;
};

// The handler, then what the event loop does next: pending events (the
// grid's delayed layout among them) and one full repaint.
template <typename Fn> UiRun runUi(QWidget* window, Fn&& handler)
{
    // Started before the handler, so everything the handler does synchronously, including any
    // query it runs, is in handlerMs.
    const bench::Stopwatch watch;
    handler();
    UiRun run;
    run.handlerMs = watch.ms();
    // One pass over the pending events. Work the handler only posted, such as the grid's delayed
    // layout, is counted in totalMs and does not spill into the next measurement.
    QCoreApplication::processEvents();
    // repaint paints at once instead of scheduling a paint, so the cost of drawing the grid falls
    // inside totalMs.
    window->repaint();
    run.totalMs = watch.ms();
    return run;
}

// total holds the whole time of each run and ui only the part after the handler. fromMemory starts
// true and the callers only ever narrow it, so it stays true only if every run added to this
// timing was answered from memory.
struct ProgramTiming
{
    bench::Timing total;
    bench::Timing ui;
    bool fromMemory = true;

    void add(const UiRun& run)
    {
        total.runs.push_back(run.totalMs);
        // The share after the handler: a run with handlerMs 40 and totalMs 55 adds 55 to total and
        // 15 to ui.
        ui.runs.push_back(run.totalMs - run.handlerMs);
    }
    QJsonObject json() const
    {
        // The whole-time fields come from bench::Timing, with the median of the after-handler
        // share added beside them as uiMs.
        QJsonObject o = total.json();
        o[QStringLiteral("uiMs")] = ui.median();
        return o;
    }
};

// The rows the window shows, in one number, and whether panel 0 counts them.
bool showsResult(TForm1& window, const bench::Scan& expected, QString* problem)
{
    // Two steps, stopping at the first that fails. The count text in panel 0 must equal countText
    // of the engine's row count. Then the key column of every row the query holds must hash to the
    // engine's key hash.
    data::QueryDataset& query = *window.ADOQuery1;
    const QString panel = window.statusPanel(0)->text();
    if (panel != firmbook::countText(int(expected.rows))) {
        *problem = QStringLiteral("panel 0 shows \"%1\", the engine returns %2 rows")
                       .arg(panel)
                       .arg(expected.rows);
        return false;
    }
    // fieldIndex is looked up once. The hash is fed the raw bytes of the key column row by row and
    // compared as one value; problem is set only when false is returned.
    const int field = query.fieldIndex(keyColumn);
    bench::KeyHash keys;
    for (int r = 0; r < query.rowCount(); ++r)
        keys.add(query.bytes(r, field));
    if (keys.value() != expected.keys.value()) {
        *problem = QStringLiteral("the rows differ from the engine's");
        return false;
    }
    return true;
}

// Turns the search's UTF-8 field names into the list firmbook::searchStatement takes, so the
// reference runs the same statement the program builds for those fields.
data::LikeSearch statementOf(const bench::DirectorySearch& search)
{
    QStringList fields;
    for (const char* f : search.fields)
        fields << QString::fromUtf8(f);
    return firmbook::searchStatement(fields);
}

bench::Scan anchor(bench::RawDatabase& db, const data::LikeSearch& statement)
{
    // Each term's pattern becomes a bound value in term order, and the statement text goes to the
    // raw database unchanged. The returned Scan carries the rows, the keys and the ms read by the
    // timing code below.
    QStringList values;
    for (const data::LikeTerm& term : statement.terms)
        values << term.pattern;
    return bench::scan(db, statement.text(), values, keyColumn);
}

std::unique_ptr<TForm1> newWindow()
{
    // A failed connection throws; main's catch turns it into an entry in errors, and no further
    // measurement is taken.
    auto window = std::make_unique<TForm1>();
    if (!firmbook::connectToDirectory(*window))
        throw std::runtime_error("cannot connect to data/com.mdb");
    return window;
}

} // namespace

int main(int argc, char** argv)
{
    ui::Application app(argc, argv);
    int workers = 0;
    bool listingOnly = false;
    std::vector<char*> rest;
    // argv[0] is kept in rest together with every argument that is not an option, so startProgram
    // sees an ordinary argument list. --workers with a value sets workers to at least 1, so a
    // value of 0 or text gives 1. When --workers is the last argument it has no value and is
    // passed on in rest.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc)
            workers = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--listing-only") == 0)
            listingOnly = true;
        else
            rest.push_back(argv[i]);
    }
    bench::ProgramArguments arguments;
    if (!bench::startProgram(int(rest.size()), rest.data(), "bench_firmbook", arguments))
        return 2;
    // Set before the first window is made, so every listing of the run reads with the same number
    // of workers; with no --workers it is called with 0.
    data::rangeread::setWorkers(workers);
    const QString& folder = arguments.folder;
    const int repetitions = arguments.repetitions;
    ui::setApplicationTitle(QStringLiteral("公司信息"));

    QJsonObject out;
    QJsonArray errors;
    // Records nothing when ok. Otherwise it appends one string to errors: what, the problem, and
    // the library's last error in parentheses when there is one.
    auto check = [&](bool ok, const QString& what, const QString& problem) {
        if (!ok) {
            const QString error = bench::lastError();
            errors.append(what + QStringLiteral(": ") + problem +
                          (error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(error)));
        }
    };
    // Anything thrown inside ends the measurements. The catch adds its message to errors, and the
    // JSON gathered so far is still printed below.
    try {
        bench::RawDatabase cipher(folder + QStringLiteral("data/com.mdb"),
                                  QString::fromLatin1(data::directoryKey), data::cipherPageSize);
        const data::LikeSearch whole = firmbook::wholeDirectory();
        // Once untimed: the file is then in the page cache.
        const bench::Scan all = anchor(cipher, whole);
        // The whole table as the engine returns it: its row count and its text bytes.
        out[QStringLiteral("rows")] = double(all.rows);
        out[QStringLiteral("textBytes")] = double(all.bytes);
        out[QStringLiteral("engine")] =
            QStringLiteral("SQLCipher (SQLite %1)").arg(bench::RawDatabase::engineVersion());

        out[QStringLiteral("workers")] = data::rangeread::workers();
        // Each repetition makes a fresh window, times its first show and checks the listing
        // against the engine. The results are then printed and main returns, so no search runs in
        // this mode.
        if (listingOnly) {
            ProgramTiming listing;
            QString problem;
            for (int r = 0; r < repetitions; ++r) {
                std::unique_ptr<TForm1> window = newWindow();
                TForm1* w = window.get();
                listing.add(runUi(w, [w] { w->show(); }));
                check(showsResult(*w, all, &problem), QStringLiteral("listing"), problem);
            }
            out[QStringLiteral("listing")] =
                QJsonObject{{QStringLiteral("program"), listing.json()},
                            {QStringLiteral("rows"), double(all.rows)},
                            {QStringLiteral("keys"), all.keys.text()}};
            out[QStringLiteral("errors")] = errors;
            std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
            std::fputs("\n", stdout);
            return errors.isEmpty() ? 0 : 1;
        }

        // One engine answer per search, in directorySearches order. Each is the reference rows for
        // showsResult and also the rows and keys written to the JSON.
        std::vector<bench::Scan> expected;
        for (const bench::DirectorySearch& s : bench::directorySearches)
            expected.push_back(anchor(cipher, statementOf(s)));

        // The program as a user runs it: start, list, search. Each search in
        // a window of its own, just listed, so that its first run is the
        // first search after a listing; the later runs follow in that window.
        // The last window then searches once more after another connection
        // changed a row.
        ProgramTiming listing;
        // All are indexed by the search's position k. firstSearches and firstSearchCpu get exactly
        // one run per search; searches and searchCpu get the rest.
        std::vector<ProgramTiming> searches(expected.size());
        std::vector<ProgramTiming> firstSearches(expected.size());
        std::vector<bench::Timing> searchCpu(expected.size());
        std::vector<double> firstSearchCpu(expected.size());
        ProgramTiming fallback;
        QString problem;
        // One window per search, so the number of listings timed here equals directorySearchCount.
        // The loop further down adds more listings when repetitions is larger.
        for (int i = 0; i < bench::directorySearchCount; ++i) {
            std::unique_ptr<TForm1> window = newWindow();
            TForm1* w = window.get();
            // When i is 0 this listing is the first in the process, so its resource usage and the
            // resident size after it are recorded once, apart from the later listings.
            const bench::Usage before = bench::Usage::now();
            listing.add(runUi(w, [w] { w->show(); }));
            if (i == 0) {
                out[QStringLiteral("listingUsage")] = (bench::Usage::now() - before).json();
                out[QStringLiteral("rssAfterListingKiB")] = double(bench::currentRssKiB());
            }
            check(showsResult(*w, all, &problem), QStringLiteral("listing"), problem);

            const bench::DirectorySearch& s = bench::directorySearches[i];
            const std::size_t k = std::size_t(i);
            bench::fillSearch(*w, s);
            // Runs repetitions + 1 times. Run 0 is the first search after the listing and goes to
            // firstSearches; runs 1 to repetitions go to searches. With repetitions 5 that is one
            // first run and five later ones.
            for (int r = 0; r <= repetitions; ++r) {
                const bench::Usage before = bench::Usage::now();
                const UiRun run = runUi(w, [w] { w->BitBtn1Click(); });
                const double cpu = (bench::Usage::now() - before).cpuMs();
                ProgramTiming& timing = r == 0 ? firstSearches[k] : searches[k];
                timing.add(run);
                // Narrowed run by run, so a single run not answered from memory marks the whole
                // timing false.
                timing.fromMemory = timing.fromMemory && w->ADOQuery1->answeredFromMemory();
                if (r == 0)
                    firstSearchCpu[k] = cpu;
                else
                    searchCpu[k].runs.push_back(cpu);
                // The result is checked on the first and the last run only. The checks run outside
                // runUi, so they are not part of the times.
                if (r == 0 || r == repetitions)
                    check(showsResult(*w, expected[k], &problem), QString::fromUtf8(s.label),
                          problem);
            }

            // Only in the last window. A write through the raw connection, not the window's, sets
            // fax to its own value on row 1. The fallback search then runs repetitions times in
            // this window and is checked once afterwards.
            if (i + 1 == bench::directorySearchCount) {
                cipher.exec(QStringLiteral("UPDATE cominfo SET fax = fax WHERE id = 1"));
                const bench::DirectorySearch& f = bench::directorySearches[bench::fallbackSearch];
                bench::fillSearch(*w, f);
                for (int r = 0; r < repetitions; ++r) {
                    fallback.add(runUi(w, [w] { w->BitBtn1Click(); }));
                    fallback.fromMemory = fallback.fromMemory && w->ADOQuery1->answeredFromMemory();
                }
                check(showsResult(*w, expected[bench::fallbackSearch], &problem),
                      QStringLiteral("after a change"), problem);
                out[QStringLiteral("peakRssKiB")] = double(bench::peakRssKiB());

                // The window's destruction is timed on its own and reported as closeMs.
                const bench::Stopwatch closing;
                window.reset();
                out[QStringLiteral("closeMs")] = closing.ms();
            }
        }

        // More listings, each in a new window, when the searches took fewer.
        for (int r = bench::directorySearchCount; r < repetitions; ++r) {
            std::unique_ptr<TForm1> window = newWindow();
            TForm1* w = window.get();
            listing.add(runUi(w, [w] { w->show(); }));
            check(showsResult(*w, all, &problem), QStringLiteral("listing"), problem);
        }

        // The anchors, as often.
        bench::Timing cipherListing;
        // Resource usage is measured over all raw listings and then divided by repetitions. The
        // JSON thus holds per-listing figures, comparable with the usage of the program's first
        // listing.
        const bench::Usage before = bench::Usage::now();
        for (int r = 0; r < repetitions; ++r)
            cipherListing.runs.push_back(anchor(cipher, whole).ms);
        bench::Usage cipherUsage = bench::Usage::now() - before;
        cipherUsage.userMs /= repetitions;
        cipherUsage.systemMs /= repetitions;
        cipherUsage.minorFaults /= repetitions;
        out[QStringLiteral("cipherListingUsage")] = cipherUsage.json();
        std::vector<bench::Timing> cipherSearches(expected.size());
        for (int i = 0; i < bench::directorySearchCount; ++i) {
            for (int r = 0; r < repetitions; ++r)
                cipherSearches[std::size_t(i)].runs.push_back(
                    anchor(cipher, statementOf(bench::directorySearches[i])).ms);
        }

        QJsonObject l;
        l[QStringLiteral("program")] = listing.json();
        l[QStringLiteral("cipher")] = cipherListing.json();
        l[QStringLiteral("rows")] = double(all.rows);
        l[QStringLiteral("keys")] = all.keys.text();
        out[QStringLiteral("listing")] = l;
        QJsonArray list;
        for (int i = 0; i < bench::directorySearchCount; ++i) {
            QJsonObject s;
            const std::size_t k = std::size_t(i);
            // The later runs' figures, with the median CPU of those runs. They are marked
            // fromMemory only if the first run was answered from memory too.
            QJsonObject program = searches[k].json();
            program[QStringLiteral("fromMemory")] =
                searches[k].fromMemory && firstSearches[k].fromMemory;
            program[QStringLiteral("cpuMs")] = searchCpu[k].median();
            QJsonObject first = firstSearches[k].json();
            // The first search has exactly one run, so ms is that run and its runs list is dropped
            // from the object.
            first[QStringLiteral("ms")] = firstSearches[k].total.runs.front();
            first[QStringLiteral("cpuMs")] = firstSearchCpu[k];
            first.remove(QStringLiteral("runs"));
            program[QStringLiteral("first")] = first;
            s[QStringLiteral("label")] = QString::fromUtf8(bench::directorySearches[i].label);
            s[QStringLiteral("program")] = program;
            s[QStringLiteral("cipher")] = cipherSearches[std::size_t(i)].json();
            s[QStringLiteral("rows")] = double(expected[std::size_t(i)].rows);
            s[QStringLiteral("keys")] = expected[std::size_t(i)].keys.text();
            list.append(s);
        }
        out[QStringLiteral("searches")] = list;
        QJsonObject f = fallback.json();
        f[QStringLiteral("fromMemory")] = fallback.fromMemory;
        f[QStringLiteral("search")] = bench::fallbackSearch;
        out[QStringLiteral("fallback")] = f;
    } catch (const std::exception& e) {
        errors.append(QString::fromUtf8(e.what()));
    }
    out[QStringLiteral("errors")] = errors;
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    // Exit status 1 whenever a check or an exception added an error, 0 otherwise.
    return errors.isEmpty() ? 0 : 1;
}
