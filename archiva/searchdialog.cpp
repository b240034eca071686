/*
 * Holds the parts the search windows share: window set-up, helpers for buttons and the grid, and
 * key handling. bindKeys stores the edit, the close button and two handlers, then filters the
 * edit's events so that a key press reaches the window's handler before the edit sees it.
 * showEvent runs the show handler, and keyPressEvent turns Esc into a click on the close button.
 * Both handlers run under ui::guard, so a failure in them is reported through the guard instead of
 * escaping the event.
 */
#include "searchdialog.h"

#include "opendocument.h"

#include "common/ui/art/art.h"
#include "common/ui/art/placement.h"
#include "common/ui/guard.h"
#include "common/ui/messagebox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

namespace archiva {

SearchDialog::SearchDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
}

void SearchDialog::setUpWindow(int width, int height)
{
    setFont(ui::songti(15));
    setFixedSize(width, height);
    ui::centreWindow(this, ui::CentreOn::Screen);
}

QPushButton* SearchDialog::addButton(const char* name, const QString& text)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    // With neither auto-default nor default set, Enter pressed in the edit is not taken by a
    // button and reaches the edit's key handler.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QPushButton* SearchDialog::addCloseButton(const char* name, const QString& glyphResource)
{
    QPushButton* button = addButton(name, QStringLiteral("关闭(Esc)"));
    // The glyph is drawn at 32 pixels for the application's device pixel ratio, so it stays sharp
    // on high-density screens.
    button->setIcon(ui::glyphIcon(glyphResource, 32, qApp->devicePixelRatio()));
    button->setIconSize(QSize(32, 32));
    return button;
}

void SearchDialog::setUpGrid(QTableView* grid, const char* name, const QString& accessibleName)
{
    grid->setObjectName(QString::fromLatin1(name));
    grid->setToolTip(QStringLiteral("双击打开指定文档资料"));
    grid->setAccessibleName(accessibleName);
}

void SearchDialog::bindKeys(QLineEdit* edit, QPushButton* close, std::function<void()> shown,
                            std::function<void(int)> editKeyDown)
{
    m_edit = edit;
    m_close = close;
    m_shown = std::move(shown);
    m_editKeyDown = std::move(editKeyDown);
    edit->installEventFilter(this);
    edit->setFocus();
}

bool SearchDialog::isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

void SearchDialog::openChosen(const std::optional<Chosen>& chosen, const QString& nothingFound)
{
    if (!chosen) {
        ui::MessageBox::plain(this, nothingFound);
        // Needs bindKeys to have run first, since m_edit is null until then; the focus goes back
        // so the user can retype and press Enter at once.
        m_edit->setFocus();
        return;
    }
    openDocument(this, chosen->address, chosen->name);
}

void SearchDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_shown)
        ui::guard(this, m_shown);
}

bool SearchDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && m_editKeyDown && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        ui::guard(this, [&] { m_editKeyDown(key); });
    }
    // The key goes on to the edit as usual.
    return QDialog::eventFilter(watched, event);
}

void SearchDialog::keyPressEvent(QKeyEvent* event)
{
    // Esc presses the close button wherever the focus is; a grid keeps it
    // while it has an edit to cancel.
    if (m_close && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        m_close->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace archiva
