#pragma once

#include "backend.h"
#include "storeaddress.h"

struct sqlite3;
struct sqlite3_stmt;

namespace data {

class RowSink;

// A database file through the sqlite3 API (SQLite or SQLCipher, whichever
// this build links), at a file address. Opens existing files only, never
// creates one.
class SqliteBackend final : public Backend
{
public:
    // `busyTimeoutMs`: how long a statement waits for another process's
    // short lock.
    SqliteBackend(const StoreAddress& address, int busyTimeoutMs);
    ~SqliteBackend() override;

    bool isServer() const override { return false; }
    bool isOpen() const override { return m_db != nullptr; }
    void open() override;
    void close() override;
    QString storeDescription() const override;
    quint64 dataVersion() override;
    void noteLocalWrite() override { ++m_localWrites; }
    void watchTable(const QString&) override {}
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
    qint64 execute(const QString& sql, const QVariantList& values, const QString& what) override;
    qint64 insert(const QString& table, const QStringList& columns, const QVariantList& values,
                  const QString& keyColumn, const QString& what) override;

    // The open handle (opens first when needed).
    sqlite3* handle();
    void setBusyTimeout(int ms);

    // Steps a prepared statement to its end, storing every row.
    static void fetchRows(sqlite3_stmt* stmt, RowStore& store, std::vector<const char*>& rows,
                          const QString& what);
    // The same into any sink (a helper process writes into shared memory).
    static void fetchRows(sqlite3_stmt* stmt, RowSink& sink, const QString& what);
    // "TEXT(50)" -> 50.
    static int sizeFromDeclaredType(const QString& type);

private:
    // A whole-table search is read on all cores where that gives the same
    // rows.
    FetchedRows run(const QString& sql, const QVariantList& values, const LikeSearch* search,
                    const QString& describe, const QString& what);

    StoreAddress m_address;
    int m_busyTimeoutMs;
    sqlite3* m_db = nullptr;
    quint64 m_localWrites = 0;
};

} // namespace data
