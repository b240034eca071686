#pragma once

#include "backend.h"

struct sqlite3;
struct sqlite3_stmt;

namespace data {

class Connection;
class RowSink;

// A database file through the sqlite3 API (SQLite or SQLCipher, whichever
// this build links). Opens existing files only, never creates one.
class SqliteBackend final : public Backend
{
public:
    explicit SqliteBackend(Connection& owner);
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
    FetchedRows query(const QString& sql, const QVariantList& values, const QString& table,
                      bool wholeTable, const QString& describe, const QString& what) override;
    qint64 execute(const QString& sql, const QVariantList& values, const QString& what) override;
    qint64 insert(const QString& table, const QStringList& columns, const QVariantList& values,
                  const QString& keyColumn, const QString& what) override;

    // The open handle (opens first when needed).
    sqlite3* handle();

    // Steps a prepared statement to its end, storing every row.
    static void fetchRows(sqlite3_stmt* stmt, RowStore& store, std::vector<const char*>& rows,
                          const QString& what);
    // The same into any sink (a helper process writes into shared memory).
    static void fetchRows(sqlite3_stmt* stmt, RowSink& sink, const QString& what);
    // "TEXT(50)" -> 50.
    static int sizeFromDeclaredType(const QString& type);

private:
    Connection& m_owner;
    sqlite3* m_db = nullptr;
    quint64 m_localWrites = 0;
};

} // namespace data
