// Writes a database's tables back to CSV, one file a table, in the form the
// make_ tools read. Built twice: export_catalogue and export_directory.
#include "dbtools.h"

int main(int argc, char** argv)
{
    dbtools::Report report;
    const int code = dbtools::runExport(std::vector<std::string>(argv + 1, argv + argc), report);
    return dbtools::finish(report, code);
}
