#pragma once

#include <QString>

namespace data {

// Where a program finds its data, decided once at start by ProgramFolder::settle.
struct DataPlace
{
    // The folder the store file, the documents and the index are named
    // relative to, ending in '/'. Empty when there is none: nothing was found,
    // or an installed program uses a server and no folder is named.
    QString folder;
    // The server the settings file names; empty: the file in `folder`.
    QString server;
    // Why the program cannot use any store: the settings file refused, or
    // neither data nor a server was found (naming every place looked in).
    QString refusal;
};

// The program folder: the folder of the running executable, ending in '/'.
// A portable folder holds the data beside the program, as it always did; an
// installed program (its helpers in the install's helper folder) has none
// there and reads the folder the settings file names.
class ProgramFolder
{
public:
    // The folder the data files and documents are named relative to: the one
    // settle() chose, else the program folder.
    static QString path();

    // The program folder (or the test's stand-in); the working folder plays
    // no part.
    static QString programFolder();

    // Whether the program runs from an installed tree rather than a portable
    // folder.
    static bool installed();

    // Decides where `program` ("archiva", "firmbook") finds its data, given
    // its store file relative to a data folder ("tvurl.dat",
    // "data/com.mdb"), and makes that folder path():
    //  1. the program folder, when the store file is there (portable);
    //  2. else the folder the settings file names;
    //  3. else the program folder, when not installed (the store's own error
    //     then names the missing file);
    //  4. else, installed: no folder; refused unless a server is named.
    // A settings file that cannot be read refuses the store.
    static DataPlace settle(const QString& program, const QString& storeFile);

    // A helper program of ours: in the program folder, else in the install's
    // helper folder (for a program inside the build: the build's helpers).
    // Empty when none has it.
    static QString helperProgram(const QString& name);

    // Where a file the program writes for itself beside the data (such as an
    // index) goes: in `folder` when the user can write there, else in a
    // folder of its own for that data folder under $XDG_CACHE_HOME/buildoc/
    // (~/.cache/buildoc/).
    static QString writableFile(const QString& folder, const QString& fileName);

    // Tests put the program into a temporary folder; an empty path restores
    // the executable's folder. Either forgets what settle() chose.
    static void setOverride(const QString& folder);

    // The folder part of an executable's full path, up to and including the
    // last separator.
    static QString folderOf(const QString& executablePath);
};

} // namespace data
