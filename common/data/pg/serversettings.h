#pragma once

#include <QString>
#include <QStringList>

namespace data {

// Where a program finds its store. With no settings file, or no entry for the
// program, it uses its embedded file as always. The settings file is
// "buildoc.ini" beside the program (a portable install), else
// "buildoc/buildoc.ini" under $XDG_CONFIG_HOME (default ~/.config), else under
// each folder of $XDG_CONFIG_DIRS (default /etc/xdg); the first that exists is
// the one read. One section per program:
//
//   [archiva]
//   server=host=db.example.org dbname=buildoc sslmode=verify-full
//   [firmbook]   ; the directory
//   server=service=buildoc
//
// A data folder may be named too, for the program ("folder=" in its section)
// or for both ("folder=" in [data]); the program's own comes first:
//
//   [data]
//   folder=/srv/buildoc
//
// Comments are lines starting with ';' or '#', and the rest of a section
// line. Other sections are allowed (the file may serve other programs). A
// line that cannot be understood, a key we do not know in the program's
// section, an empty or repeated server= or folder=, a folder that is not
// there or text that is not UTF-8 refuses the whole entry, naming the file
// and line: the program never falls back to its file on a mistake. A password is never taken from this file: libpq
// reads ~/.pgpass, PGPASSFILE or the service file.
struct ServerSetting
{
    QString file;             // the settings file read; empty when none exists
    QString connectionString; // libpq connection string; empty: the embedded file
    QString folder;           // the data folder named, an existing one ending in '/'; or empty
    QString error;            // set when the entry is refused: file, line and why

    bool useServer() const { return !connectionString.isEmpty() && error.isEmpty(); }
};

// The places searched, in order.
QStringList settingsFileCandidates(const QString& programFolder);

// The settings file in use, or empty.
QString findSettingsFile(const QString& programFolder);

// The entry of `program` ("archiva", "firmbook").
ServerSetting serverSetting(const QString& program, const QString& programFolder);

} // namespace data
