#pragma once

// The work of make_catalogue / make_directory and export_catalogue /
// export_directory. Built twice, like the data layer: the catalogue build
// writes plain SQLite, the directory build (DATA_ENGINE_SQLCIPHER) writes
// the encrypted directory; a process links one of them. Either also works
// on a PostgreSQL database (--server CONNINFO, servertools.cpp).
#include "csv.h"
#include "schema.h"

#include <functional>
#include <string>
#include <vector>

struct sqlite3;

namespace dbtools {

using Column = schema::Column;
using TableInfo = schema::Table;

// What a run has to say: notes go to standard output, problems to standard
// error.
struct Report
{
    std::vector<std::string> notes;
    std::vector<std::string> problems;
    // What a run stored as a whole did (rows added per table): told only
    // once it is stored.
    std::vector<std::string> outcomes;
    void note(const std::string& line) { notes.push_back(line); }
    void problem(const std::string& line) { problems.push_back(line); }
    void outcome(const std::string& line) { outcomes.push_back(line); }
};

// The tables of this build's database, in their order on the command line.
const std::vector<TableInfo>& tables();
// "make_catalogue" or "make_directory".
const char* makeProgram();
// "export_catalogue" or "export_directory".
const char* exportProgram();
// The password this build keys new files with (empty for the catalogue).
std::string defaultPassword();

// Opens an existing database file (never creates one), keyed with password
// when it is not empty, and checks that it can be read.
sqlite3* openExisting(const std::string& path, const std::string& password, bool writable,
                      Report& report);

// Makes a new database at output: the tables are created under a temporary
// name, filled by fill inside one transaction, and the file takes its name
// only when everything succeeded. An existing output is replaced only with
// force.
bool createDatabase(const std::string& output, const std::string& password, bool force,
                    const std::function<bool(sqlite3*)>& fill, Report& report);

// How rows reach a table.
enum class Mode {
    Create, // every row is added
    Append, // a row whose name the table already holds is reported and skipped
    Update, // the row of the same name is changed; unknown names are reported
};

// Where records are stored: an embedded file or a server. The checks and
// the messages stay in RowWriter, the same for both.
class RowTarget
{
public:
    virtual ~RowTarget() = default;
    // Ready for records of `columns` in `table`: Create and Append insert
    // them; Update sets every column but the name (at nameIndex) on the row
    // of a key. False with the reason in `error`.
    virtual bool prepare(const TableInfo& table, const std::vector<std::string>& columns, Mode mode,
                         int nameIndex, std::string& error) = 0;
    // The keys of the rows whose name is exactly `name` (null: null).
    virtual bool find(const CsvReader::Field& name, std::vector<long long>& keys,
                      std::string& error) = 0;
    // Stores one record; for Update on the row of `key`.
    virtual bool write(const std::vector<CsvReader::Field>& record, long long key,
                       std::string& error) = 0;
    // After the last record: whatever is still buffered is stored.
    virtual bool finish(std::string& error)
    {
        (void)error;
        return true;
    }
};

// Writes records under a header naming the columns; collects every problem
// so that one run lists them all.
class RowWriter
{
public:
    RowWriter(RowTarget& target, const TableInfo& table, const std::vector<std::string>& header,
              Mode mode, const std::string& source, Report& report);
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // False when the header cannot be written (the reason is reported).
    bool ready() const { return m_ready; }
    // Stores one record; false when it was refused or the database failed.
    bool add(const std::vector<CsvReader::Field>& record, long line);
    // Stores what the target still holds; false when that failed.
    bool finish();

    long added() const { return m_added; }
    long skipped() const { return m_skipped; }
    bool failed() const { return m_failed; }
    // The database itself failed: nothing more can be written.
    bool broken() const { return m_broken; }

private:
    bool check(const std::vector<CsvReader::Field>& record, const std::string& where);
    bool fail(const std::string& where, const std::string& error);

    RowTarget& m_target;
    const TableInfo& m_table;
    std::vector<int> m_sizes;
    std::vector<std::string> m_names;
    int m_nameIndex = -1;
    Mode m_mode;
    std::string m_source;
    Report& m_report;
    bool m_ready = false;
    bool m_failed = false;
    bool m_broken = false;
    long m_added = 0;
    long m_skipped = 0;
};

// Reads one CSV file into a table; false when anything was refused.
bool loadCsv(RowTarget& target, const TableInfo& table, const std::string& path,
             TextEncoding encoding, Mode mode, Report& report);

// A table's rows in key order, for the export.
class RowSource
{
public:
    virtual ~RowSource() = default;
    // Ready to read `columns` of `table`; false with the reason in `error`.
    virtual bool start(const TableInfo& table, std::string& error) = 0;
    // The next row into `record` (one field per column); false at the end,
    // or on a failure with the reason in `error`.
    virtual bool next(std::vector<CsvReader::Field>& record, std::string& error) = 0;
};

// Writes every table from `source` to its CSV file (`outputs`, in table
// order), all or none; `name` is how problems name the database.
bool exportTables(RowSource& source, const std::string& name,
                  const std::vector<std::string>& outputs, TextEncoding encoding, Report& report);

// The same work on a PostgreSQL database (CONNINFO: a libpq connection
// string or "service=NAME"), each run in one transaction. Exit codes as
// below.
int runMakeOnServer(const std::string& conninfo, Mode mode, bool force, TextEncoding encoding,
                    const std::vector<std::string>& csvFiles, Report& report);
int runExportFromServer(const std::string& conninfo, TextEncoding encoding,
                        const std::vector<std::string>& outputs, Report& report);

// The command lines, without the program name; exit codes 0 done, 1 failed
// (nothing written), 2 wrong arguments.
int runMake(const std::vector<std::string>& arguments, Report& report);
int runExport(const std::vector<std::string>& arguments, Report& report);

// Writes the report's notes to standard output and its problems to standard
// error; returns code.
int finish(const Report& report, int code);

} // namespace dbtools
