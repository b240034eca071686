/*
 * Building the application sets "宋体" substitutes and installs Qt's Chinese translation. Event
 * delivery is wrapped so that a DataError or std::exception thrown from any handler ends in an
 * error box rather than ending the program.
 */
#include "application.h"

#include "messagebox.h"

#include "common/data/dataerror.h"

#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    // The windows ask for "宋体"; where it is missing, the Song face's
    // nearest kin among the desktop's CJK fonts draws Latin and Chinese alike.
    QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("Noto Sans CJK SC"),
                                                        QStringLiteral("Noto Serif CJK SC"),
                                                        QStringLiteral("WenQuanYi Micro Hei")});
    installQtChineseTranslation();
}

bool installQtChineseTranslation()
{
    // The pointer is set only by a successful load, so after a failed one a later call tries
    // again.
    static QTranslator* installed = nullptr;
    if (installed)
        return true;
    // The translator is parented to the application object and so lives as long as it.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const data::DataError& e) {
        MessageBox::error(nullptr, e.message());
    } catch (const std::exception& e) {
        MessageBox::error(nullptr, QString::fromUtf8(e.what()));
    }
    // This is reached only after an error box, and the event then counts as not handled.
    return false;
}

} // namespace ui
