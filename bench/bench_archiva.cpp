// Archiva on one catalogue: start-up without the splash (createMainWindow,
// whose FormCreate builds every catalogue menu) and the document search
// window (Button1Click to the count in Label2, the grid drawn); beside them
// the same reads through the plain sqlite3 C API. Prints JSON.
//
//   bench_archiva FOLDER REPETITIONS     (FOLDER holds tvurl.dat)
#include "cases.h"
#include "enginescan.h"
#include "program.h"

#include "archiva/cataloguestore.h"
#include "archiva/frmmain.h"
#include "archiva/search/frm_wdcx.h"
#include "archiva/startup.h"
#include "common/data/programfolder.h"
#include "common/data/querydataset.h"
#include "common/ui/application.h"
#include "common/ui/messagebox.h"

#include <QAction>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include <cstdio>
#include <memory>
#include <stdexcept>

using archiva::TFrmMain;

namespace {

// The key column every scan hashes, so that the engine's rows and the program's rows can be
// compared as sets of keys.
const QString keyColumn = QStringLiteral("编号");

// What the catalogue datasets read at start-up, as TableDataset words it.
const char* const tableReads[] = {
    R"(SELECT rowid,"sheng","编号" FROM "sheng")",
    R"(SELECT rowid,"diqu","sheng","编号" FROM "diqu")",
    R"(SELECT rowid,"dt_ming","dt_wangzhi","diqu","编号" FROM "diantai")",
};

struct CatalogueRead
{
    double ms = 0;
    qint64 entries = 0;
};

CatalogueRead readCatalogue(bench::RawDatabase& db)
{
    CatalogueRead read;
    for (const char* sql : tableReads) {
        const bench::Scan s = bench::scan(db, QString::fromUtf8(sql), {}, keyColumn);
        read.ms += s.ms;
        // ms sums over all three tables, but entries keeps only the last scan's row count, which
        // is diantai's because it comes last in tableReads.
        read.entries = s.rows; // the last table: the document entries
    }
    return read;
}

// Document entries in the menu bar: the items of every second-level menu.
qint64 menuEntries(TFrmMain& window)
{
    qint64 count = 0;
    for (QAction* first : window.menuBar()->actions()) {
        // Top-level menus that are aa1 or have no submenu are skipped; each second-level action
        // with a submenu adds its item count, so a top menu with two submenus of 3 and 4 items
        // adds 7.
        if (first->menu() == window.aa1 || !first->menu())
            continue;
        for (QAction* second : first->menu()->actions()) {
            if (second->menu())
                count += second->menu()->actions().size();
        }
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    ui::Application app(argc, argv);
    bench::ProgramArguments arguments;
    // startProgram fills folder and repetitions from the command line; a false return ends with
    // exit code 2, kept apart from the 1 used for recorded errors.
    if (!bench::startProgram(argc, argv, "bench_archiva", arguments))
        return 2;
    const QString& folder = arguments.folder;
    const int repetitions = arguments.repetitions;

    QJsonObject out;
    QJsonArray errors;
    // A failed condition is recorded with bench::lastError's text appended when that text is not
    // empty; failures do not stop the run, they only make the exit code 1.
    auto check = [&](bool ok, const QString& what) {
        if (!ok) {
            const QString error = bench::lastError();
            errors.append(what + (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
        }
    };
    try {
        bench::RawDatabase plain(folder + QStringLiteral("tvurl.dat"));
        out[QStringLiteral("engine")] =
            QStringLiteral("SQLite %1").arg(bench::RawDatabase::engineVersion());
        // Its entries count is the expected number of menu items in the start-up check.
        const CatalogueRead tables = readCatalogue(plain); // warms the page cache
        out[QStringLiteral("entries")] = double(tables.entries);

        // Start-up: create, show, close, as often as asked.
        bench::Timing create;
        bench::Timing show;
        bench::Timing close;
        for (int r = 0; r < repetitions; ++r) {
            const bench::Stopwatch creating;
            std::unique_ptr<TFrmMain> window = archiva::createMainWindow();
            create.runs.push_back(creating.ms());
            const bench::Stopwatch showing;
            window->show();
            // processEvents lets the queued show events run and repaint forces a paint, so the
            // show time includes the first drawn frame.
            QCoreApplication::processEvents();
            window->repaint();
            show.runs.push_back(showing.ms());
            // Start-up passes only if the menus hold one item per diantai row and no message box
            // has been recorded.
            check(menuEntries(*window) == tables.entries && ui::MessageBox::history().isEmpty(),
                  QStringLiteral("start-up: the menus lack entries"));
            const bench::Stopwatch closing;
            window.reset();
            close.runs.push_back(closing.ms());
        }
        bench::Timing menusAnchor;
        // The start-up baseline is the same three table reads through the plain API, repeated as
        // many times.
        for (int r = 0; r < repetitions; ++r)
            menusAnchor.runs.push_back(readCatalogue(plain).ms);
        QJsonObject startUp;
        QJsonObject program = create.json();
        program[QStringLiteral("showMs")] = show.median();
        program[QStringLiteral("closeMs")] = close.median();
        startUp[QStringLiteral("program")] = program;
        startUp[QStringLiteral("plain")] = menusAnchor.json();
        startUp[QStringLiteral("rows")] = double(tables.entries);
        out[QStringLiteral("startUp")] = startUp;

        // The search window over a started program.
        std::unique_ptr<TFrmMain> window = archiva::createMainWindow();
        window->show();
        // The search window uses the started window's store and is owned by it; it is deleted by
        // hand before window goes out of scope.
        auto* search = new archiva::TFrm_wdcx(*window->store(), window.get());
        search->show();
        QCoreApplication::processEvents();
        QJsonArray searches;
        for (const bench::DocumentSearch& s : bench::documentSearches) {
            const data::LikeSearch statement = archiva::searchStatement(QString::fromUtf8(s.text));
            // The bound value is the first term's pattern, the same one Button1Click gives the
            // query, so both sides run one statement with one value.
            const QStringList values{statement.terms.value(0).pattern};
            const bench::Scan expected = bench::scan(plain, statement.text(), values, keyColumn);

            search->Edit1->setText(QString::fromUtf8(s.text));
            bench::Timing total;
            bench::Timing ui;
            for (int r = 0; r < repetitions; ++r) {
                const bench::Stopwatch watch;
                search->Button1Click();
                const double handler = watch.ms();
                QCoreApplication::processEvents();
                search->repaint();
                total.runs.push_back(watch.ms());
                // handler is the time inside Button1Click, and ui is what follows it (event
                // processing and repaint) taken as total minus handler; a 12 ms total with 9 ms in
                // the handler gives 3 ms of ui.
                ui.runs.push_back(watch.ms() - handler);
            }
            data::QueryDataset& query = *search->ADOQuery1;
            bench::KeyHash keys;
            const int field = query.fieldIndex(keyColumn);
            // Every row of the query is hashed by its key bytes, so the program's hits are
            // compared with the engine's by key and not only by count.
            for (int r = 0; r < query.rowCount(); ++r)
                keys.add(query.bytes(r, field));
            check(search->Label2->text() == archiva::resultCountText(int(expected.rows)) &&
                      keys.value() == expected.keys.value(),
                  QStringLiteral("search \"%1\": the rows differ from the engine's")
                      .arg(QString::fromUtf8(s.text)));

            bench::Timing anchor;
            for (int r = 0; r < repetitions; ++r)
                anchor.runs.push_back(bench::scan(plain, statement.text(), values, keyColumn).ms);
            QJsonObject o;
            QJsonObject p = total.json();
            p[QStringLiteral("uiMs")] = ui.median();
            o[QStringLiteral("label")] = QString::fromUtf8(s.label);
            o[QStringLiteral("text")] = QString::fromUtf8(s.text);
            o[QStringLiteral("program")] = p;
            o[QStringLiteral("plain")] = anchor.json();
            o[QStringLiteral("rows")] = double(expected.rows);
            searches.append(o);
        }
        out[QStringLiteral("searches")] = searches;
        delete search;
        out[QStringLiteral("peakRssKiB")] = double(bench::peakRssKiB());
    } catch (const std::exception& e) {
        errors.append(QString::fromUtf8(e.what()));
    }
    out[QStringLiteral("errors")] = errors;
    // The JSON is written even when errors occurred, compact on one line, so a caller can read it
    // before looking at the exit code.
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return errors.isEmpty() ? 0 : 1;
}
