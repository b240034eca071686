/*
 * Builds the application, reports its arguments, opens the directory window and runs the event
 * loop.
 */
#include "form1.h"
#include "startup.h"

#include "common/ui/application.h"
#include "common/ui/arguments.h"

int main(int argc, char** argv)
{
    ui::Application app(argc, argv);
#ifdef BUILDOC_DESKTOP_ID
    QGuiApplication::setDesktopFileName(QStringLiteral(BUILDOC_DESKTOP_ID));
#endif
    ui::reportUsage(ui::parseArguments(app.arguments(), {}));
    // Kept alive through exec; discarded, the unique_ptr would destroy the window at once.
    const auto window = firmbook::startUp();
    return app.exec();
}
