#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

namespace data {

class RowStore;
struct LikeSearch;

// A column of the rows a dataset holds.
struct FieldColumn
{
    QString name;
    // The table column it comes from (the hidden key's own name, "rowid" in
    // a file); empty when it is computed.
    QString origin;
    int size = 0;
    bool readOnly = false;
    bool hidden = false;
};

// The rows of a statement, held compactly.
struct FetchedRows
{
    std::vector<FieldColumn> columns;
    int keyColumn = -1;
    QString table;
    std::shared_ptr<RowStore> store;
    std::vector<const char*> rows;
};

// A column of a table as its store declares it.
struct TableColumn
{
    QString name;
    // Characters it holds; 0 when unlimited.
    int size = 0;
    // The number the store gives each new row (SQLite's INTEGER PRIMARY KEY,
    // the server's identity column).
    bool autoKey = false;
};

// Where a holder of a whole table stands in its store's change log.
struct ChangePosition
{
    // Not yet placed: the first follow places it and reports nothing.
    bool placed = false;
    // The connection session it was read on: a reconnect may have missed
    // changes.
    quint64 session = 0;
    // Every writer before this transaction had ended when last read, and
    // its changes were applied.
    qint64 horizon = 0;
    // Entries from the horizon on that were applied already.
    std::vector<qint64> seen;
    // The store's word for the tables' definitions and storage when placed.
    QString shape;
};

// The rows of a held table that changed since its position.
struct HeldChanges
{
    // The keys changed, ascending.
    std::vector<qint64> keys;
    // The rows of those keys still there, as the store has them now, in key
    // order; a key without its row was deleted.
    std::vector<const char*> rows;
};

enum class Follow {
    // The store keeps no change log here: dataVersion() decides.
    unsupported,
    // The changes since the position are in the answer; it moved past them.
    followed,
    // The store cannot say what changed: the held rows must go.
    lost,
};

// A piece of a search read off the caller's thread. The first carries the
// columns, the key and the store that every piece's rows are kept in.
struct SearchPiece
{
    quint64 number = 0;
    FetchedRows rows;
    bool first = false;
    bool last = false;
    // Set when the search failed: no rows, the message for the user.
    QString error;
};

// Runs searches on a thread and a connection of its own, the rows read in
// pieces (the first screenful first). Starting a search, or cancel(), stops
// the one running (on the server too): it hands over nothing more. Pieces
// go to `deliver` on the worker's thread, in order. The destructor cancels
// and waits for the worker.
class SearchWorker
{
public:
    using Deliver = std::function<void(SearchPiece&&)>;
    virtual ~SearchWorker() = default;
    virtual void start(quint64 number, const LikeSearch& search, const QString& describe,
                       const QString& what) = 0;
    virtual void cancel() = 0;
};

// What a Connection talks to: a database file through the sqlite3 API, or a
// PostgreSQL server through libpq. Statements are written once, with '?'
// marks and the embedded engine's spelling; the server's backend turns them
// into its own. Failures raise DataError with the message `what` starts.
class Backend
{
public:
    virtual ~Backend() = default;

    virtual bool isServer() const = 0;
    virtual bool isOpen() const = 0;
    virtual void open() = 0;
    virtual void close() = 0;

    // How messages name the store: "数据库文件“…”" or "数据库服务器“…”".
    virtual QString storeDescription() const = 0;

    // Changes whenever the rows may have changed since the last call that
    // returned the same value.
    virtual quint64 dataVersion() = 0;
    virtual void noteLocalWrite() = 0;
    // Tells the store that rows of `table` are held and their changes
    // matter to dataVersion().
    virtual void watchTable(const QString& table) = 0;

    // For a holder of all of `table`'s rows: in one round trip with the
    // check dataVersion() makes, the rows changed since `position`, read
    // again by key in one statement (the held `columns`' origins, `key` the
    // key's) into `store`. More than `most` changes: lost.
    virtual Follow followChanges(const QString& table, const QStringList& columns,
                                 const QString& key, ChangePosition& position, std::size_t most,
                                 RowStore& store, HeldChanges& changes)
    {
        (void)table, (void)columns, (void)key, (void)position, (void)most, (void)store,
            (void)changes;
        return Follow::unsupported;
    }

    // The table's columns in order; empty when there is no such table.
    virtual std::vector<TableColumn> tableColumns(const QString& table, const QString& what) = 0;
    // The column that finds a row of the table again ("rowid" in a file,
    // the identity column on the server); empty when there is none.
    virtual QString hiddenKey(const QString& table, const std::vector<TableColumn>& columns) = 0;

    // " AND <column> equals ?" for the optimistic check: null equals null,
    // and the value is compared as the store's own text of it, which is what
    // the rows held carry.
    virtual QString sameValueCondition(const QString& quotedColumn) const = 0;
    // The longest like pattern the store accepts, in bytes.
    virtual int likePatternLimit() = 0;

    // Reads the rows of a statement with values bound to its marks. A
    // QByteArray value goes as its bytes (text), an integer as a number.
    virtual void select(const QString& sql, const QVariantList& values, RowStore& store,
                        std::vector<const char*>& rows, const QString& what) = 0;
    // Runs a statement of a query dataset: the rows, what each column is and,
    // when every column comes from one keyed table, that table and its key.
    virtual FetchedRows query(const QString& sql, const QVariantList& values,
                              const QString& describe, const QString& what) = 0;
    // The same for a search, rendered for this store: a file reads a whole
    // table on all cores where that gives the same rows; the server orders
    // the rows by the table's key, as a file gives them in row-id order.
    virtual FetchedRows search(const LikeSearch& search, const QString& describe,
                               const QString& what) = 0;
    // Where searches are better read off the window's thread (a server: a
    // search may wait on others or read much of a table), a worker for them
    // on the same store; null where they answer at once (a file).
    virtual std::unique_ptr<SearchWorker> searchWorker(SearchWorker::Deliver deliver)
    {
        (void)deliver;
        return nullptr;
    }
    // Runs a change; returns the rows it changed.
    virtual qint64 execute(const QString& sql, const QVariantList& values, const QString& what) = 0;
    // Inserts a row; returns the key the store gave it.
    virtual qint64 insert(const QString& table, const QStringList& columns,
                          const QVariantList& values, const QString& keyColumn,
                          const QString& what) = 0;
};

} // namespace data
