/*
 * Registers Archiva's one flag, --maintenance, with the shared argument parser; after parsing, it
 * shows or hides the main window's N111 action depending on whether the flag was given.
 */
#include "commandline.h"

#include "frmmain.h"

#include <QAction>

namespace archiva {

namespace {
const QString maintenance = QStringLiteral("--maintenance");
}

ui::Arguments readArguments(const QStringList& arguments)
{
    return ui::parseArguments(
        arguments, {{maintenance, QStringLiteral("显示“修改数据库”命令（维护目录用）")}});
}

void applyArguments(TFrmMain& window, const ui::Arguments& arguments)
{
    window.N111->setVisible(arguments.has(maintenance));
}

} // namespace archiva
