#pragma once

// Reading the Windows programs' Jet 4 files (tvurl.dat, data\com.mdb)
// through mdbtools, and writing our catalogue or directory from them with
// make_catalogue / make_directory.
#include "schema.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace jet {

struct Output
{
    QByteArray text;
    QString error; // empty when the program ran and succeeded
};

// Runs an mdbtools program (mdb-tables, mdb-export) with an argument list,
// no shell, text in UTF-8 whatever the file's code page.
Output runTool(const QString& program, const QStringList& arguments);

// The user tables of a Jet file.
QStringList tables(const QString& file, QString* error);

// A table as CSV the way mdb-export prints it with our options: header line,
// texts quoted with '"' (doubled inside), dates as 2021-12-02 00:00:00; a
// null and an empty text both print as nothing.
Output exportTable(const QString& file, const QString& table);

// Takes our columns, by name and in our order, out of mdb-export's CSV and
// writes them as the CSV our tools read (UTF-8). Jet names ignore case.
struct Mapped
{
    QByteArray csv;
    long rows = 0;
    QStringList missing; // our columns the table lacks
    QStringList ignored; // its columns we do not keep
    QString error;
};
Mapped mapColumns(const QByteArray& exported, const QStringList& columns);

// The command: import_jet [--force] IN OUT. Finds out from the tables
// whether IN is a catalogue or a directory and runs the matching make_ tool
// from toolsFolder. Exit codes as the make_ tools.
int runImport(const QStringList& arguments, const QString& toolsFolder, QStringList& notes,
              QStringList& problems);

// Writes the exported tables (CSV as mdb-export prints it, one for each of
// wanted, which is schema::catalogueTables or schema::directoryTables) to
// output with the matching make_ tool; names are the tables' names in the
// Jet file, for the messages.
int writeTables(const std::vector<schema::Table>& wanted, const QStringList& names,
                const QList<QByteArray>& exports, const QString& toolsFolder, const QString& output,
                bool force, QStringList& notes, QStringList& problems);

} // namespace jet
