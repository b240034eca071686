#pragma once

#include "common/data/backend.h"
#include "pgconnection.h"

#include <QSet>

namespace data {

// A PostgreSQL database as a store of the data layer. The statements come
// in the embedded engine's spelling and are run with the same meaning (see
// serverStatement). Rows of a table are found again by its identity column;
// "data changed" comes from the tables' change notifications.
class PgBackend final : public Backend
{
public:
    explicit PgBackend(const QString& connectionString);

    // Whether libpq reads `text` as a connection string.
    static bool isConnectionString(const QString& text);

    PgConnection& server() { return m_pg; }

    bool isServer() const override { return true; }
    bool isOpen() const override { return m_pg.connected(); }
    void open() override;
    void close() override;
    QString storeDescription() const override;
    quint64 dataVersion() override;
    void noteLocalWrite() override { ++m_localWrites; }
    void watchTable(const QString& table) override;
    Follow followChanges(const QString& table, const QStringList& columns, const QString& key,
                         ChangePosition& position, std::size_t most, RowStore& store,
                         HeldChanges& changes) override;
    std::vector<TableColumn> tableColumns(const QString& table, const QString& what) override;
    QString hiddenKey(const QString& table, const std::vector<TableColumn>& columns) override;
    QString sameValueCondition(const QString& quotedColumn) const override;
    int likePatternLimit() override;
    void select(const QString& sql, const QVariantList& values, RowStore& store,
                std::vector<const char*>& rows, const QString& what) override;
    FetchedRows query(const QString& sql, const QVariantList& values, const QString& describe,
                      const QString& what) override;
    FetchedRows search(const LikeSearch& search, const QString& describe,
                       const QString& what) override;
    std::unique_ptr<SearchWorker> searchWorker(SearchWorker::Deliver deliver) override;
    qint64 execute(const QString& sql, const QVariantList& values, const QString& what) override;
    qint64 insert(const QString& table, const QStringList& columns, const QVariantList& values,
                  const QString& keyColumn, const QString& what) override;

    // A search as a cursor in a transaction of its own: `firstPiece` rows,
    // then `laterPiece` at a time, each handed to `deliver` (rows, first,
    // last) as it is read, all in one store; false from it stops.
    void searchInPieces(const LikeSearch& search, const QString& describe, const QString& what,
                        int firstPiece, int laterPiece,
                        const std::function<bool(FetchedRows&&, bool, bool)>& deliver);

private:
    // The statement in the server's spelling, ordered by `orderTable`'s key.
    QString orderedStatement(const QString& sql, const QVariantList& values,
                             const QString& orderTable, const QString& describe,
                             const QString& what);
    // Columns, key and table of a result from where its columns come from.
    void describeColumns(const std::vector<PgColumnSource>& sources, FetchedRows& result,
                         const QString& what);
    // `orderTable`: the table whose key orders the rows; empty for none.
    FetchedRows run(const QString& sql, const QVariantList& values, const QString& orderTable,
                    const QString& describe, const QString& what);

    mutable PgConnection m_pg;
    quint64 m_version = 0;
    quint64 m_localWrites = 0;
    // Tables whose changes are announced; a table without our trigger is
    // never answered from rows held.
    QSet<QString> m_watched;
    bool m_blind = false;
    // Every watched table has the change log: held rows follow changes.
    bool m_logged = true;
    // The watched tables' identities when last asked.
    QString m_tables;
};

} // namespace data
