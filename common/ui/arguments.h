#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace ui {

// An option a program knows, with its line in the usage text.
struct KnownOption
{
    QString name;
    QString help;
};

// The command line as a program reads it. The programs take no arguments
// but the few options for whoever keeps the data; anything else earns a
// short usage text on standard error, and the program starts as usual.
struct Arguments
{
    QStringList options; // the known options given
    QString usage;       // empty when every argument was known

    bool has(const QString& option) const { return options.contains(option); }
};

// arguments: as QCoreApplication::arguments() gives them, the program first.
Arguments parseArguments(const QStringList& arguments, const QList<KnownOption>& known);

// Writes the usage text, when there is one, to standard error.
void reportUsage(const Arguments& arguments);

} // namespace ui
