/*
 * CatalogueReader opens a CatalogueStore of its own on the given connection string. It reads the
 * second-level table unfiltered and the document table, maps each second-level name to its
 * first-level one, and returns one entry per document, sorted by key. A DataError clears the
 * output and hands back its message instead. cataloguePath and whyUnavailable tell callers where
 * the file is and whether full-text search can serve the current connection.
 */
#include "catalogue.h"

#include "archiva/cataloguestore.h"
#include "common/data/connectionstring.h"
#include "common/data/dataerror.h"
#include "common/data/programfolder.h"

#include <QHash>

#include <algorithm>

namespace archiva::contentindex {

namespace {

// A cell as the index keeps it: null stays null.
QString cell(const data::Dataset& rows, int row, int field)
{
    // A null cell stays a null QString rather than becoming an empty one, so "no value" remains
    // distinct from "empty text".
    return rows.isNull(row, field) ? QString() : rows.text(row, field);
}

} // namespace

CatalogueReader::CatalogueReader(const QString& connectionString)
    : m_connectionString(connectionString)
{
}

CatalogueReader CatalogueReader::file(const QString& path)
{
    return CatalogueReader(data::connectionEntry(QStringLiteral("Data Source"), path));
}

bool CatalogueReader::readEntries(std::vector<CatalogueEntry>* entries, QString* error)
{
    try {
        // The store is local, so its connection belongs to the calling thread and goes away when
        // the method returns.
        CatalogueStore store;
        store.ADOConnection1->setConnectionString(m_connectionString);
        data::TableDataset& seconds = *store.ADOdiqu;
        data::TableDataset& documents = *store.ADOpindao;
        // Turns off the filter the store's constructor sets, so that every second-level row is
        // read.
        seconds.setFiltered(false);
        seconds.open();
        documents.open();

        // A second-level menu's first-level one: the first row naming it.
        QHash<QString, QString> firstOf;
        const int secondName = seconds.fieldIndex(QStringLiteral("diqu"));
        const int secondFirst = seconds.fieldIndex(QStringLiteral("sheng"));
        for (int row = 0; row < seconds.rowCount(); ++row) {
            if (seconds.isNull(row, secondName))
                continue;
            const QString second = seconds.text(row, secondName);
            // When one name appears in several rows, the first row wins. With rows (A, X) and then
            // (A, Y), A maps to X.
            if (!firstOf.contains(second))
                firstOf.insert(second, cell(seconds, row, secondFirst));
        }

        const int key = documents.fieldIndex(QStringLiteral("编号"));
        const int name = documents.fieldIndex(QStringLiteral("dt_ming"));
        const int second = documents.fieldIndex(QStringLiteral("diqu"));
        const int address = documents.fieldIndex(QStringLiteral("dt_wangzhi"));
        entries->reserve(std::size_t(documents.rowCount()));
        for (int row = 0; row < documents.rowCount(); ++row) {
            CatalogueEntry e;
            // Text that is not a number converts to key 0.
            e.key = documents.text(row, key).toLongLong();
            e.name = cell(documents, row, name);
            e.second = cell(documents, row, second);
            // An entry with a null second-level name, or with a name no row maps, keeps a null
            // first-level name.
            if (!e.second.isNull())
                e.first = firstOf.value(e.second);
            e.address = cell(documents, row, address);
            entries->push_back(std::move(e));
        }
        // The sort is stable, so entries with equal keys keep the table's order.
        std::stable_sort(
            entries->begin(), entries->end(),
            [](const CatalogueEntry& a, const CatalogueEntry& b) { return a.key < b.key; });
        return true;
    } catch (const data::DataError& e) {
        entries->clear();
        *error = e.message();
        return false;
    }
}

QString cataloguePath(const QString& programFolder)
{
    // The folder must end with a separator; the name is appended directly.
    return programFolder + QStringLiteral("tvurl.dat");
}

QString whyUnavailable(const data::Connection& catalogue)
{
    // On a server the index is kept there too; the documents are read
    // through this program's folder.
    if (catalogue.isServer())
        return {};
    // Installed, with no data found: start-up said where it looked.
    if (data::ProgramFolder::path().isEmpty())
        return QStringLiteral("找不到目录文件 tvurl.dat，不能使用全文检索");
    return {};
}

} // namespace archiva::contentindex
