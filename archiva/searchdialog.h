#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QLineEdit;
class QPushButton;
class QTableView;

namespace archiva {

// What the title search window and the content search window have in
// common: a dialog of fixed size centred on the screen, without minimise and
// maximise buttons and without a default button; an edit where Enter
// searches and which has the focus on showing; a close button that Esc
// presses wherever the focus is; a grid of hits whose chosen entry's
// document the open button and a double click open.
class SearchDialog : public QDialog
{
    Q_OBJECT

public:
    // What the close button ends the modal run with ("ignore"); the opener
    // does not read it.
    static constexpr int closeResult = 5;

protected:
    explicit SearchDialog(QWidget* owner);

    // The window's font and fixed size, centred on the screen. Called once
    // the controls exist, as the windows always did: the grids' rows and
    // headers are laid out by the font as it reaches them then.
    void setUpWindow(int width, int height);
    // A push button that is never the default one: Enter in the edit
    // searches and nothing else.
    QPushButton* addButton(const char* name, const QString& text);
    // "关闭(Esc)" with its glyph: an SVG of the normal and the disabled image,
    // 32 x 32 each, side by side.
    QPushButton* addCloseButton(const char* name, const QString& glyphResource);
    // The grid's name, tip and accessible name.
    void setUpGrid(QTableView* grid, const char* name, const QString& accessibleName);

    // The edit Enter acts in and the button Esc presses, with the window's
    // handlers for its showing and for a key pressed in the edit; each
    // handler runs under the error guard.
    void bindKeys(QLineEdit* edit, QPushButton* close, std::function<void()> shown,
                  std::function<void(int key)> editKeyDown);
    static bool isEnter(int key);

    // The chosen entry's document opened as the menus open it; with none
    // chosen, `nothingFound` in a plain message and the focus back in the
    // edit.
    struct Chosen
    {
        QString address;
        QString name;
    };
    void openChosen(const std::optional<Chosen>& chosen, const QString& nothingFound);

    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_edit = nullptr;
    QPushButton* m_close = nullptr;
    std::function<void()> m_shown;
    std::function<void(int)> m_editKeyDown;
};

// A new window of this kind owned by owner, shown modally and destroyed as
// soon as it closes: nothing of one use is left for the next.
template <typename Window, typename... Args> void runModal(QWidget* owner, Args&&... args)
{
    QPointer<Window> window = new Window(std::forward<Args>(args)..., owner);
    window->exec();
    delete window.data();
}

} // namespace archiva
