#pragma once

#include <QString>

#include <vector>

namespace data {
class Connection;
}

namespace archiva::contentindex {

// A catalogue entry as the index needs it: the document's address and the
// names the search window shows the entry under.
struct CatalogueEntry
{
    qint64 key = 0;  // 编号
    QString name;    // dt_ming
    QString second;  // diqu: the second-level menu
    QString first;   // its first-level menu
    QString address; // dt_wangzhi
};

// What the sync reads the catalogue through; read on the indexing thread.
class CatalogueSource
{
public:
    virtual ~CatalogueSource() = default;
    // Every entry, by key. False, with *error set, when the catalogue cannot
    // be read.
    virtual bool readEntries(std::vector<CatalogueEntry>* entries, QString* error) = 0;
};

// The catalogue read through its own data layer: the catalogue store's
// tables on a connection of the reading thread's own, to whichever store the
// connection string names.
class CatalogueReader final : public CatalogueSource
{
public:
    explicit CatalogueReader(const QString& connectionString);
    // The catalogue file at path.
    static CatalogueReader file(const QString& path);

    bool readEntries(std::vector<CatalogueEntry>* entries, QString* error) override;

private:
    QString m_connectionString;
};

// The catalogue file beside the program.
QString cataloguePath(const QString& programFolder);

// Why full-text search cannot serve the catalogue this connection uses (an
// installed program that found no data), or empty when it can: the index
// is the file beside a catalogue file, or on the catalogue's server.
QString whyUnavailable(const data::Connection& catalogue);

} // namespace archiva::contentindex
