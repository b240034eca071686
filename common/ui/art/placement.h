#pragma once

class QWidget;

namespace ui {

// The area a window opens centred on.
enum class CentreOn {
    WorkArea, // the primary screen less its panels and docks
    Screen,   // the whole primary screen
    Desktop,  // all screens together
    Owner,    // the owner's window
};

// Moves a top-level window so that its frame is centred on the area. The
// window system frames a window only when it is first shown: before that, a
// decorated window counts with the frame its owner's window has, else that
// of another visible window.
void centreWindow(QWidget* window, CentreOn area);

} // namespace ui
