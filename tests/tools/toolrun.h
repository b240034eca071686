#pragma once

#include "tools/dbtools.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// What a tool run said: its exit code, its notes and its problems.
struct Run
{
    int code = 0;
    QString notes;
    QString problems;
};

// Runs make_ or export_ in-process, with the words of its command line. A
// header, since each engine's tests link their own build of the tools.
inline Run runTool(const QStringList& arguments, bool exporting)
{
    std::vector<std::string> args;
    for (const QString& a : arguments)
        args.push_back(a.toStdString());
    dbtools::Report report;
    const int code = exporting ? dbtools::runExport(args, report) : dbtools::runMake(args, report);
    QStringList notes, problems;
    for (const std::string& l : report.notes)
        notes << QString::fromStdString(l);
    for (const std::string& l : report.problems)
        problems << QString::fromStdString(l);
    return {code, notes.join(QLatin1Char('\n')), problems.join(QLatin1Char('\n'))};
}
