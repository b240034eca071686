/*
 * Prepares the content-index engine before the application object exists, then reads the
 * arguments, reports their use, opens the main window and applies the arguments to it before the
 * event loop runs.
 */
#include "archiva/contentindex/index.h"
#include "commandline.h"
#include "frmmain.h"
#include "startup.h"

#include "common/ui/application.h"

int main(int argc, char** argv)
{
    archiva::contentindex::prepareEngine();
    ui::Application app(argc, argv);
#ifdef BUILDOC_DESKTOP_ID
    QGuiApplication::setDesktopFileName(QStringLiteral(BUILDOC_DESKTOP_ID));
#endif
    const ui::Arguments arguments = archiva::readArguments(app.arguments());
    ui::reportUsage(arguments);
    const auto window = archiva::startUp();
    archiva::applyArguments(*window, arguments);
    return app.exec();
}
