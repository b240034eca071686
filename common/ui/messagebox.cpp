/*
 * Shows the program's message boxes through one function, ask, which also records every call. A
 * queue of answers or an auto-answer flag can stand in for the user. Queued answers are used
 * first, in order, then the default button when auto-answer is on. Only otherwise is a modal box
 * built and run. The title, queue, flag and records are function-local statics shared by all
 * callers.
 */
#include "messagebox.h"

#include "common/ui/art/placement.h"

#include <QApplication>
#include <QPushButton>

#include <deque>

namespace ui {

namespace {

QString& title()
{
    static QString t;
    return t;
}

std::deque<QMessageBox::StandardButton>& answers()
{
    static std::deque<QMessageBox::StandardButton> a;
    return a;
}

bool& autoAnswer()
{
    static bool on = false;
    return on;
}

QList<MessageBox::Record>& records()
{
    static QList<MessageBox::Record> r;
    return r;
}

} // namespace

QString applicationTitle()
{
    return title().isEmpty() ? QApplication::applicationName() : title();
}

void setApplicationTitle(const QString& t)
{
    title() = t;
}

void MessageBox::notice(QWidget* parent, const QString& text)
{
    ask(parent, Kind::Notice, QMessageBox::Information, QStringLiteral("提示"), text,
        QMessageBox::Ok, QMessageBox::Ok);
}

bool MessageBox::confirmDelete(QWidget* parent, const QString& text)
{
    // Only a Yes answer, queued or pressed, confirms; No is the default.
    return ask(parent, Kind::Question, QMessageBox::Critical, QStringLiteral("警告"), text,
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void MessageBox::plain(QWidget* parent, const QString& text, const QString& caption)
{
    ask(parent, Kind::Plain, QMessageBox::NoIcon, caption.isEmpty() ? applicationTitle() : caption,
        text, QMessageBox::Ok, QMessageBox::Ok);
}

QString MessageBox::errorText(const QString& message)
{
    // A period is added only when the last character sorts after '.', so "Disk full" becomes "Disk
    // full." while text ending in '.', '!' or ',' is kept.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void MessageBox::error(QWidget* parent, const QString& message)
{
    ask(parent, Kind::Error, QMessageBox::Critical, applicationTitle(), errorText(message),
        QMessageBox::Ok, QMessageBox::Ok);
}

std::unique_ptr<QMessageBox> MessageBox::build(QWidget* parent, QMessageBox::Icon icon,
                                               const QString& caption, const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton)
{
    auto box = std::make_unique<QMessageBox>(icon, caption, text, buttons, parent);
    // Plain text, so the message is never read as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(defaultButton);
    // Esc answers No in a Yes/No question, as in the system's own boxes.
    if (buttons.testFlag(QMessageBox::No))
        box->setEscapeButton(QMessageBox::No);
    return box;
}

QMessageBox::StandardButton MessageBox::ask(QWidget* parent, Kind kind, QMessageBox::Icon icon,
                                            const QString& caption, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton)
{
    Record record{kind, icon, caption, text, buttons, defaultButton, QMessageBox::NoButton};
    if (!answers().empty()) {
        // Each queued answer serves one call, whatever box it is.
        record.answer = answers().front();
        answers().pop_front();
    } else if (autoAnswer()) {
        record.answer = defaultButton;
    } else {
        // Plain messages get no parent; the others fall back to the active window.
        if (!parent)
            parent = QApplication::activeWindow();
        auto box = build(kind == Kind::Plain ? nullptr : parent, icon, caption, text, buttons,
                         defaultButton);
        if (kind == Kind::Plain) {
            // A plain message stands in the middle of the screen.
            box->adjustSize();
            centreWindow(box.get(), CentreOn::WorkArea);
        }
        // exec returns the pressed standard button.
        record.answer = QMessageBox::StandardButton(box->exec());
    }
    // Every call is recorded, whether the queue, auto-answer or the user answered it.
    records().append(record);
    return record.answer;
}

void MessageBox::setNextAnswer(QMessageBox::StandardButton answer)
{
    answers().push_back(answer);
}

void MessageBox::setAutoAnswer(bool on)
{
    autoAnswer() = on;
}

const QList<MessageBox::Record>& MessageBox::history()
{
    return records();
}

void MessageBox::clearHistory()
{
    records().clear();
    // The queued answers go too; the auto-answer flag stays as set.
    answers().clear();
}

} // namespace ui
