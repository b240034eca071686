/*
 * Centres a top-level window on the area CentreOn selects, placing the window by its outer frame
 * rather than its client size. Until the window system has framed the window, the frame is
 * estimated from the margins other visible windows have.
 */
#include "placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ui {

namespace {

QSize frameSize(const QWidget* window)
{
    const QSize size = window->size();
    if (window->windowFlags().testFlag(Qt::FramelessWindowHint))
        return size;
    // Shown before: the window system has said.
    const QSize frame = window->frameGeometry().size();
    // A frame larger than the client size means the window system has already reported the real
    // frame.
    if (frame.width() > size.width() || frame.height() > size.height())
        return frame;
    // The owner's window is tried first, then every visible top-level, and the first one with
    // nonzero margins is used. For example, an 800×600 client in an 810×630 frame adds 10×30.
    QList<const QWidget*> framed;
    if (const QWidget* owner = window->parentWidget())
        framed << owner->window();
    for (const QWidget* other : QApplication::topLevelWidgets())
        framed << other;
    for (const QWidget* other : framed) {
        if (other == window || !other->isVisible())
            continue;
        const QSize extra = other->frameGeometry().size() - other->size();
        if (extra.width() > 0 || extra.height() > 0)
            return size + extra;
    }
    return size;
}

QRect areaOf(const QWidget* window, CentreOn area)
{
    // For Owner the area is the owner's whole window frame; with no owner the empty rectangle
    // leaves the window unmoved.
    if (area == CentreOn::Owner) {
        const QWidget* owner = window->parentWidget();
        return owner ? owner->window()->frameGeometry() : QRect();
    }
    // Every other area is measured on the primary screen only.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    switch (area) {
    case CentreOn::WorkArea:
        return screen->availableGeometry();
    case CentreOn::Screen:
        return screen->geometry();
    case CentreOn::Desktop:
        return screen->virtualGeometry();
    case CentreOn::Owner:
        break;
    }
    return {};
}

} // namespace

void centreWindow(QWidget* window, CentreOn area)
{
    const QRect over = areaOf(window, area);
    // A null area, with no owner or no screen, leaves the window where it is.
    if (over.isNull())
        return;
    // A top-level widget's position includes its frame, so the centred frame's top-left is what
    // move takes.
    QRect frame(QPoint(), frameSize(window));
    frame.moveCenter(over.center());
    window->move(frame.topLeft());
}

} // namespace ui
