#pragma once

#include <QApplication>

namespace ui {

// The application object of both programs. An error that escapes a window
// event anyway is caught where events are delivered and shown in the
// standard error box; the program goes on.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Qt's own Simplified Chinese texts (standard buttons, the file dialog),
// whatever the system's language. False when Qt's translation file is not
// installed; the texts stay English then. Installing twice does nothing.
bool installQtChineseTranslation();

} // namespace ui
