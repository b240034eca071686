// Creates a database from CSV files, one file a table, whose first line
// names the columns, or adds to or changes an existing one. Built twice:
// make_catalogue writes a plain catalogue (tvurl.dat), make_directory an
// encrypted directory (com.mdb).
#include "dbtools.h"

int main(int argc, char** argv)
{
    dbtools::Report report;
    const int code = dbtools::runMake(std::vector<std::string>(argv + 1, argv + argc), report);
    return dbtools::finish(report, code);
}
