// Brings the Windows programs' Jet 4 files over: import_jet IN OUT.
#include "jetimport.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList notes, problems;
    // The program name is dropped, and the make_ tools are looked for in this executable's folder.
    const int code = jet::runImport(app.arguments().mid(1), QCoreApplication::applicationDirPath(),
                                    notes, problems);
    for (const QString& line : notes)
        std::printf("%s\n", line.toUtf8().constData());
    // Notes are flushed before problems go to standard error, so they come out first on a shared
    // terminal.
    std::fflush(stdout);
    for (const QString& line : problems)
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    return code;
}
