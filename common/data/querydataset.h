#pragma once

#include "dataset.h"
#include "heldrows.h"
#include "likesearch.h"

#include <QVariantList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace data {

// The result of an SQL statement, held whole (the record count is exact).
// When every column comes from one table that has an INTEGER PRIMARY KEY
// among them, changes go back to that table by key.
//
// Values are bound to the statement's '?' marks, never spliced into it.
//
// A search (LikeSearch) after the whole table was read as one is answered
// from the rows already held, as long as the store has not changed since
// they were read, or, where the store keeps a change log, after the rows
// changed since were read again and put in place; the result is the same
// rows in the same order as the store would give.
class QueryDataset : public Dataset
{
    Q_OBJECT

public:
    explicit QueryDataset(const QString& name, Connection* connection, QObject* parent = nullptr);
    ~QueryDataset() override;

    // The statement text as lines. Changing it closes the result (a pending
    // change is posted first).
    QStringList sql() const { return m_sql; }
    void clearSql();
    void addSql(const QString& line);
    void setSql(const QString& statement, const QVariantList& values = {});

    QVariantList bindValues() const { return m_values; }
    void setBindValues(const QVariantList& values);

    // A search instead of a statement; sql() and bindValues() then show the
    // statement a file runs for it. Closes the result as a new text does.
    void setSearch(const LikeSearch& search);

    // Whether the last open was answered from the rows already held.
    bool answeredFromMemory() const { return m_fromMemory; }

    // Opens the search as open() does and returns false, except where the
    // store reads searches on a worker (a server) and the held rows cannot
    // answer this one: then it starts there and returns true at once. The
    // dataset opens with the first rows and the rest are added as they
    // come (searchProgress), until searchFinished() or searchFailed()
    // (closed then). Closing, or a newer search, stops it; its rows are
    // never shown. Until it ends, rows may be read but not changed.
    bool openInBackground();
    // A search started by openInBackground() has not ended.
    bool searching() const { return m_run != 0; }

signals:
    void searchProgress(int rows);
    void searchFinished();
    void searchFailed(const QString& message);

protected:
    Result fetch() override;
    QString describe() const override;
    QString defaultClosedMessage() const override;
    void stopReading() override;
    void checkChangesAllowed() const override;

private:
    // The last whole-table result, kept to answer searches of the table from
    // memory while the store is unchanged.
    struct TableCache
    {
        QString table;
        quint64 version = 0;
        Result rows;
        // Per column, once a search needs it: per row, whether its text is
        // valid UTF-8, as far as searches have needed to know.
        std::vector<std::vector<TextValidity>> validity;
        // Following the store's change log rather than its data version.
        bool followed = false;
        ChangePosition position;
        // Rows changed in place since the listing: their old text stays in
        // the row store until the table is read again.
        std::size_t changed = 0;
    };

    Result fetchFromStore();
    bool answerFromCache(Result& result);
    // Brings the held rows up to date from the change log; false when they
    // cannot be (then they go).
    bool followChanges();
    void takePiece(SearchPiece&& piece);

    QStringList m_sql;
    QVariantList m_values;
    // Set while the statement is a search.
    std::optional<LikeSearch> m_search;
    std::unique_ptr<TableCache> m_cache;
    bool m_fromMemory = false;
    // Made at the first search read in the background; its connection
    // stays for the next ones.
    std::unique_ptr<SearchWorker> m_worker;
    // The search under way in the background (0: none), and the last number.
    quint64 m_run = 0;
    quint64 m_runs = 0;
};

} // namespace data
