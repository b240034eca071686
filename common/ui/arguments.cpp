/*
 * Splits a command line into known options and unknown arguments; known options are kept once each
 * in the order first given. Any unknown argument produces a usage text built from the known list,
 * and reportUsage prints it; nothing here stops the program.
 */
#include "arguments.h"

#include <QFileInfo>

#include <cstdio>

namespace ui {

Arguments parseArguments(const QStringList& arguments, const QList<KnownOption>& known)
{
    Arguments result;
    QStringList unknown;
    // This starts at 1 to skip the program path, and matching is exact and case-sensitive. For
    // example, "-a -a -x" with only -a known gives options ["-a"] and unknown ["-x"].
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        bool found = false;
        for (const KnownOption& option : known)
            found = found || option.name == a;
        if (found && !result.options.contains(a))
            result.options.append(a);
        else if (!found)
            unknown.append(a);
    }
    if (unknown.isEmpty())
        return result;
    // Only the file name of the program path appears in the text.
    const QString program =
        arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    QString text =
        QStringLiteral("%1：不认识的参数 %2\n").arg(program, unknown.join(QLatin1Char(' ')));
    // With no known options, the usage line says the program takes no arguments.
    if (known.isEmpty()) {
        text += QStringLiteral("用法：%1（不带参数）\n").arg(program);
    } else {
        QStringList names;
        for (const KnownOption& option : known)
            names.append(QStringLiteral("[%1]").arg(option.name));
        text += QStringLiteral("用法：%1 %2\n").arg(program, names.join(QLatin1Char(' ')));
        for (const KnownOption& option : known)
            text += QStringLiteral("  %1  %2\n").arg(option.name, option.help);
    }
    text += QStringLiteral("程序照常启动。\n");
    result.usage = text;
    return result;
}

void reportUsage(const Arguments& arguments)
{
    if (arguments.usage.isEmpty())
        return;
    // The text is written as UTF-8 and flushed at once.
    std::fputs(arguments.usage.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

} // namespace ui
