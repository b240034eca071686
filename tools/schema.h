#pragma once

#include <vector>

// The tables of the two databases. The programs never create a database;
// the tools and the tests do, from these statements.
namespace schema {

inline constexpr const char* catalogue = R"sql(
CREATE TABLE sheng (
    sheng TEXT(50),
    编号 INTEGER PRIMARY KEY AUTOINCREMENT
);
CREATE TABLE diqu (
    diqu TEXT(50),
    sheng TEXT(50),
    编号 INTEGER PRIMARY KEY AUTOINCREMENT
);
CREATE TABLE diantai (
    dt_ming TEXT(50),
    dt_wangzhi TEXT(100),
    diqu TEXT(50),
    编号 INTEGER PRIMARY KEY AUTOINCREMENT
);
)sql";

inline constexpr const char* directory = R"sql(
CREATE TABLE cominfo (
    name TEXT(100),
    lxr TEXT(50),
    tel TEXT(100),
    fax TEXT(100),
    address TEXT(200),
    postcode TEXT(20),
    email TEXT(100),
    url TEXT(100),
    jj TEXT,
    id INTEGER PRIMARY KEY AUTOINCREMENT
);
)sql";

struct Column
{
    const char* name;
    int size; // characters; 0: no limit
};

// A table's columns as the programs read them, its name column (by which a
// duplicate is judged) and its auto-increment key.
struct Table
{
    const char* name;
    std::vector<Column> columns;
    const char* nameColumn;
    const char* key;
};

inline const std::vector<Table> catalogueTables = {
    {"sheng", {{"sheng", 50}}, "sheng", "编号"},
    {"diqu", {{"diqu", 50}, {"sheng", 50}}, "diqu", "编号"},
    {"diantai", {{"dt_ming", 50}, {"dt_wangzhi", 100}, {"diqu", 50}}, "dt_ming", "编号"}};

inline const std::vector<Table> directoryTables = {{"cominfo",
                                                    {{"name", 100},
                                                     {"lxr", 50},
                                                     {"tel", 100},
                                                     {"fax", 100},
                                                     {"address", 200},
                                                     {"postcode", 20},
                                                     {"email", 100},
                                                     {"url", 100},
                                                     {"jj", 0}},
                                                    "name",
                                                    "id"}};

} // namespace schema
