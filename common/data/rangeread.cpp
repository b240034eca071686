#include "rangeread.h"

#include "dataerror.h"
#include "programfolder.h"
#include "rangehelper.h"
#include "rangeplan.h"
#include "rowstore.h"
#include "sqlerror.h"
#include "sqlite3_shim.h"
#include "sqlitebackend.h"
#include "sqlitestatement.h"
#include "storeaddress.h"

#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

namespace data::rangeread {

namespace {

std::atomic<int> s_workers{0};
std::atomic<qint64> s_minimumFileSize{qint64(128) << 20};
std::mutex s_testMutex;
Hook s_hook;
QString s_helperProgram;

// Pieces of the row ids per process: enough that the last one taken is
// short beside the whole read.
constexpr int piecesPerProcess = 64;

// Where each piece's rows are: the process (0 this one, h + 1 helper h)
// and the place of its first row among that process's rows.
struct Place
{
    int process = -1;
    std::size_t first = 0;
    std::size_t rows = 0;
};

using Helpers = std::vector<std::unique_ptr<HelperProcess>>;

// The helpers' rows mapped beside this process's own and all of them
// joined in row-id order, every piece read exactly once, without copying a
// row. A helper whose answer does not add up, or that did not end well,
// raises DataError.
void joinPieces(Helpers& helpers, std::vector<Place>& places, RowStore& own,
                const std::vector<const char*>& ownRows, const QString& what, RowStore& store,
                std::vector<const char*>& rows)
{
    RowStore joined;
    joined.adopt(own);
    std::vector<std::vector<const char*>> helperRows(helpers.size());
    try {
        for (std::size_t h = 0; h < helpers.size(); ++h) {
            std::vector<Piece> read;
            // Every piece read exactly once, by one process.
            bool ok = helpers[h]->adopt(joined, helperRows[h], read);
            std::size_t at = 0;
            for (std::size_t i = 0; ok && i < read.size(); ++i) {
                const Piece& piece = read[i];
                ok = piece.index >= 0 && piece.index < qint64(places.size()) &&
                     places[std::size_t(piece.index)].process < 0;
                if (ok)
                    places[std::size_t(piece.index)] = {int(h) + 1, at, std::size_t(piece.rows)};
                at += std::size_t(piece.rows);
            }
            if (!ok)
                throw DataError(helpers[h]->failure(what));
        }
        std::size_t total = rows.size();
        for (const Place& place : places) {
            if (place.process < 0)
                throw DataError(helpers.front()->failure(what));
            total += place.rows;
        }
        // The helpers end while their rows are mapped here.
        for (auto& helper : helpers) {
            helper->reap();
            if (!helper->succeeded())
                throw DataError(helper->failure(what));
        }
        rows.reserve(total);
        for (const Place& place : places) {
            const std::vector<const char*>& from =
                place.process == 0 ? ownRows : helperRows[std::size_t(place.process - 1)];
            rows.insert(rows.end(), from.begin() + std::ptrdiff_t(place.first),
                        from.begin() + std::ptrdiff_t(place.first + place.rows));
        }
    } catch (const std::bad_alloc&) {
        throw DataError(what + QStringLiteral("：") + describeResult(SQLITE_NOMEM));
    }
    store.adopt(joined);
}

} // namespace

int workers()
{
    const int count = s_workers.load();
    return count > 0 ? count : QThread::idealThreadCount();
}

void setWorkers(int count)
{
    s_workers.store(std::max(0, count));
}

void setMinimumFileSize(qint64 bytes)
{
    s_minimumFileSize.store(bytes);
}

void setHook(Hook hook)
{
    std::lock_guard lock(s_testMutex);
    s_hook = std::move(hook);
}

void setHelperProgram(const QString& path)
{
    std::lock_guard lock(s_testMutex);
    s_helperProgram = path;
}

QString helperPath()
{
#if defined(DATA_ENGINE_SQLCIPHER)
    const QString name = QStringLiteral("rangeread_sqlcipher");
#else
    const QString name = QStringLiteral("rangeread_sqlite");
#endif
    return ProgramFolder::helperProgram(name);
}

bool readWholeTable(sqlite3* db, const StoreAddress& address, sqlite3_stmt* statement,
                    const QString& table, const QString& what, RowStore& store,
                    std::vector<const char*>& rows)
{
    const int count = workers();
    // Not inside a transaction of the caller's: ours has to begin here.
    if (count <= 1 || sqlite3_column_count(statement) == 0 || !sqlite3_get_autocommit(db) ||
        sqlite3_stmt_busy(statement) || QFileInfo(address.path).size() < s_minimumFileSize.load())
        return false;
    Hook hook;
    QString program;
    {
        std::lock_guard lock(s_testMutex);
        hook = s_hook;
        program = s_helperProgram;
    }
    if (program.isEmpty())
        program = helperPath();
    if (!QFileInfo(program).isExecutable())
        return false;

    SqliteTransaction transaction(db);
    if (transaction.result() != SQLITE_OK)
        return false;
    Plan plan;
    if (!planWholeTable(db, statement, table, what, &plan))
        return false;
    if (plan.empty()) {
        // No rows: nothing for the helpers to do.
        return true;
    }
    const qint64 version = sqliteDataVersion(db);
    if (hook)
        hook(-1, db);

    const std::vector<Range> pieces = splitRange(plan.first, plan.last, count * piecesPerProcess);
    // Each process reads one piece of its own first: piece 0 here, piece r by
    // helper r. Then each takes the next piece nobody has begun.
    const int processes = int(std::min(pieces.size(), std::size_t(count)));
    Claims claims(processes);
    if (!claims.valid())
        return false;
    Helpers helpers;
    Request request;
    request.address = address.serialize();
    request.what = what;
    request.sql = plan.rangeSql;
    request.columns = plan.columns;
    request.first = plan.first;
    request.last = plan.last;
    request.pieces = count * piecesPerProcess;
    for (int r = 1; r < processes; ++r) {
        request.own = r;
        helpers.push_back(std::make_unique<HelperProcess>());
        if (!helpers.back()->start(program, request.encode(), claims.fd()))
            return false;
    }
    if (hook)
        hook(0, db);
    std::vector<Place> places(pieces.size());
    RowStore own;
    std::vector<const char*> ownRows;
    {
        SqliteStatement s(db, plan.rangeSql);
        if (!s || s.columnCount() != plan.columns.size())
            return false;
        for (int c = 0; c < s.columnCount(); ++c) {
            if (s.columnName(c) != plan.columns.at(c))
                return false;
        }
        for (qint64 piece = 0; piece < qint64(pieces.size()); piece = claims.take()) {
            s.reset();
            s.bind(1, pieces[std::size_t(piece)].first);
            s.bind(2, pieces[std::size_t(piece)].last);
            const std::size_t before = ownRows.size();
            SqliteBackend::fetchRows(s.get(), own, ownRows, what);
            places[std::size_t(piece)] = {0, before, ownRows.size() - before};
        }
    }
    bool fallBack = false;
    for (auto& helper : helpers) {
        helper->receive();
        if (helper->fellBack()) {
            fallBack = true;
        } else if (!helper->answered()) {
            // The others are stopped as the helpers go.
            helper->reap();
            throw DataError(helper->failure(what));
        }
    }
    const bool unchanged = version >= 0 && sqliteDataVersion(db) == version;
    // A read transaction has nothing to keep: its end only lets writers in.
    transaction.commit();
    if (fallBack || !unchanged)
        return false;

    joinPieces(helpers, places, own, ownRows, what, store, rows);
    return true;
}

} // namespace data::rangeread
