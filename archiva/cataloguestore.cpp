/*
 * Holds the one catalogue connection and the datasets built on it: the first-level table "sheng",
 * the second-level table "diqu", the document table "diantai", and a free query. All of them are
 * children of the store, so they are destroyed with it. connectToCatalogue closes the connection,
 * builds the address for the folder where tvurl.dat is found, reconnects, and then checks the
 * keys. checkKeys passes each of the three tables through keyProblem and throws the first problem
 * as a DataError. keyProblem reads the server's column metadata, or the SQLite schema for a file,
 * and accepts a table only when 编号 is the engine's own row key.
 */
#include "cataloguestore.h"

#include "common/data/connectionstring.h"
#include "common/data/dataerror.h"
#include "common/data/programfolder.h"
#include "common/data/storechoice.h"

namespace archiva {

// Each dataset is given its object name, the shared connection, its table and the fields it loads.
// ADOdiqu also loads "sheng" so that it can be filtered by its first-level menu.
CatalogueStore::CatalogueStore(QObject* parent)
    : QObject(parent), ADOConnection1(new data::Connection(this)),
      ADOsheng(new data::TableDataset(QStringLiteral("ADOsheng"), ADOConnection1,
                                      QStringLiteral("sheng"),
                                      {QStringLiteral("sheng"), QStringLiteral("编号")}, this)),
      ADOdiqu(new data::TableDataset(
          QStringLiteral("ADOdiqu"), ADOConnection1, QStringLiteral("diqu"),
          {QStringLiteral("diqu"), QStringLiteral("sheng"), QStringLiteral("编号")}, this)),
      ADOpindao(new data::TableDataset(QStringLiteral("ADOpindao"), ADOConnection1,
                                       QStringLiteral("diantai"),
                                       {QStringLiteral("dt_ming"), QStringLiteral("dt_wangzhi"),
                                        QStringLiteral("diqu"), QStringLiteral("编号")},
                                       this)),
      ADOQuery1(new data::QueryDataset(QStringLiteral("ADOQuery1"), ADOConnection1, this))
{
    ADOConnection1->setObjectName(QStringLiteral("ADOConnection1"));
    // The filter the second-level table is loaded with; start-up replaces it
    // as soon as there is a first-level row.
    ADOdiqu->setFilter(QStringLiteral("sheng"), QStringLiteral("[国内电视]"));
    // From here on, ADOdiqu shows only the rows whose sheng matches, until someone changes the
    // filter or turns it off (CatalogueReader turns it off).
    ADOdiqu->setFiltered(true);
}

// The folder is joined to the file name as it stands, so it must already end with a separator. For
// example, "C:/a/" gives the file path C:/a/tvurl.dat.
QString CatalogueStore::connectionString(const QString& programFolder)
{
    // The folder's name may hold ';' or quotes: the value is quoted then.
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Password=") + QStringLiteral("\"\"") +
           QLatin1Char(';') +
           data::connectionEntry(QStringLiteral("Data Source"),
                                 programFolder + QStringLiteral("tvurl.dat")) +
           QStringLiteral(";Persist Security Info=True");
}

void CatalogueStore::connectToCatalogue()
{
    // The connection is closed first, so the new address applies to a fresh connect and the method
    // can be called again.
    ADOConnection1->setConnected(false);
    const data::DataPlace place =
        data::ProgramFolder::settle(QStringLiteral("archiva"), QStringLiteral("tvurl.dat"));
    ADOConnection1->setAddress(data::storeFor(place, connectionString(place.folder)));
    ADOConnection1->setConnected(true);
    // The check runs only once connected. When it throws, the connection is left connected.
    checkKeys();
}

// The message has two placeholders: %1 is filled with the table name now, and %2 with the reason
// at the point of return.
QString CatalogueStore::keyProblem(data::Connection& connection, const QString& table)
{
    const QString key = QStringLiteral("编号");
    const QString wrong =
        QStringLiteral("目录文件的数据表 %1 不能使用：%2。在这样的表中新加的条目无法再找回，"
                       "程序不会使用这个文件")
            .arg(table);
    if (connection.isServer()) {
        // The server's tables key their rows by an identity column.
        const std::vector<data::TableColumn> columns = connection.backend().tableColumns(
            table, QStringLiteral("检查数据表 %1 失败").arg(table));
        // Only a 编号 column that is not an auto key is refused. A server table with no such column
        // returns empty, and the datasets report it when they open.
        for (const data::TableColumn& c : columns) {
            if (c.name.compare(key, Qt::CaseInsensitive) == 0 && !c.autoKey)
                return wrong.arg(QStringLiteral("“编号”列不是服务器生成的自动编号"
                                                "（应为 GENERATED … AS IDENTITY 的主键）"));
        }
        return {};
    }
    // A temporary query on the same connection, destroyed when the method returns.
    data::QueryDataset query(QStringLiteral("键检查"), &connection);
    query.setSql(QStringLiteral("select type from sqlite_master where name = ? collate nocase "
                                "and type in ('table', 'view')"),
                 {table});
    query.open();
    // There is no table or view of that name, so the dataset reports it when it opens.
    if (query.recordCount() == 0)
        return {};
    if (query.fieldText(QStringLiteral("type")) == QLatin1String("view"))
        return wrong.arg(QStringLiteral("它是视图，不是数据表，没有行号"));

    // pk is the column's position in the primary key (0 when it is not part of it), and type is
    // the type as declared.
    query.setSql(QStringLiteral("select name, type, pk from pragma_table_info(?)"), {table});
    query.open();
    bool found = false;
    bool integerKey = false;
    int keyColumns = 0;
    // keyColumns counts every key column, so a key spanning more than one column shows up as a
    // count above one.
    for (query.first(); !query.eof(); query.next()) {
        const bool inKey = query.fieldText(QStringLiteral("pk")).toInt() > 0;
        if (inKey)
            ++keyColumns;
        if (query.fieldText(QStringLiteral("name")).compare(key, Qt::CaseInsensitive) == 0) {
            found = true;
            // The declared type must be exactly INTEGER once trimmed, in any case. "integer"
            // passes; "INT" and "BIGINT" fail.
            integerKey =
                inKey && query.fieldText(QStringLiteral("type"))
                                 .trimmed()
                                 .compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        }
    }
    if (!found)
        return {};
    // A key the engine keeps in an index of its own (WITHOUT ROWID, "INT",
    // "INTEGER PRIMARY KEY DESC") is not the row id.
    query.setSql(
        QStringLiteral("select count(*) as n from pragma_index_list(?) where origin = 'pk'"),
        {table});
    query.open();
    const bool ownIndex = query.fieldText(QStringLiteral("n")).toInt() > 0;
    // Worked cases: "编号 INTEGER PRIMARY KEY" alone gives integerKey true, keyColumns 1 and
    // ownIndex false, so it is accepted. "PRIMARY KEY(编号, x)" gives keyColumns 2 and is refused.
    if (!integerKey || keyColumns != 1 || ownIndex)
        return wrong.arg(QStringLiteral("“编号”列不是自动编号的主键"
                                        "（应为普通数据表的 INTEGER PRIMARY KEY）"));
    return {};
}

void CatalogueStore::checkKeys()
{
    // The tables are checked in this order, and the first failure stops the loop, so later tables
    // go unchecked.
    for (const data::TableDataset* table : {ADOsheng, ADOdiqu, ADOpindao}) {
        const QString problem = keyProblem(*ADOConnection1, table->tableName());
        if (!problem.isEmpty())
            throw data::DataError(problem);
    }
}

} // namespace archiva
