#include "tabledataset.h"

#include "connection.h"
#include "dataerror.h"
#include "sqlerror.h"

namespace data {

TableDataset::TableDataset(const QString& name, Connection* connection, const QString& table,
                           const QStringList& fields, QObject* parent)
    : Dataset(name, connection, parent), m_tableName(table), m_fieldList(fields)
{
}

QString TableDataset::describe() const
{
    return QStringLiteral("数据集 %1（数据表 %2）").arg(name(), m_tableName);
}

Dataset::Result TableDataset::fetch()
{
    Backend& backend = connection()->backend();
    const QString what = QStringLiteral("打开%1失败").arg(describe());

    // The table's columns, to check the field list and learn sizes and keys.
    const std::vector<TableColumn> tableColumns = backend.tableColumns(m_tableName, what);
    if (tableColumns.empty())
        throw DataError(
            QStringLiteral("%1中没有数据表 %2").arg(backend.storeDescription(), m_tableName));

    Result result;
    result.table = m_tableName;
    // The row key goes first and stays hidden: it finds the row again when a
    // change is stored. A table without one is read-only.
    const QString key = backend.hiddenKey(m_tableName, tableColumns);
    QStringList select;
    if (!key.isEmpty()) {
        result.keyColumn = 0;
        result.columns.push_back({key, key, 0, true, true});
        select << (key == QLatin1String("rowid") ? key : quoteIdentifier(key));
    }
    for (const QString& field : m_fieldList) {
        const TableColumn* found = nullptr;
        for (const TableColumn& c : tableColumns) {
            if (c.name.compare(field, Qt::CaseInsensitive) == 0)
                found = &c;
        }
        if (!found)
            throw DataError(QStringLiteral("%1找不到字段“%2”").arg(describe(), field));
        Column column;
        column.name = field;
        column.origin = found->name;
        column.size = found->size;
        // The auto-number: the database gives it.
        column.readOnly = found->autoKey;
        result.columns.push_back(column);
        select << quoteIdentifier(found->name);
    }

    QString sql = QStringLiteral("SELECT %1 FROM %2")
                      .arg(select.join(QLatin1Char(',')), quoteIdentifier(m_tableName));
    // A file gives its rows in row-id order; the server by the key likewise.
    if (backend.isServer() && !key.isEmpty())
        sql += QStringLiteral(" ORDER BY %1").arg(quoteIdentifier(key));
    result.store = std::make_shared<RowStore>();
    backend.select(sql, {}, *result.store, result.rows, what);
    return result;
}

} // namespace data
