#pragma once

#include <QPlainTextEdit>
#include <QPointer>

#include "common/data/dataset.h"

namespace ui {

// The value to store after an edit in a memo. `stored` is the field's value,
// `shown` what the memo showed for it (line ends as "\n", and whatever else
// the editor turns into other characters), `typed` what the memo shows now.
// Only what the user changed is taken from `typed`: the rest keeps the stored
// characters and line ends, and new line ends follow the field's own (CRLF
// when most of its line ends are CRLF).
QString memoValue(const QString& stored, const QString& shown, const QString& typed);

// A multi-line text bound to one field of a dataset's current row. Typing
// puts the row into edit mode; the change is stored with the row. Esc
// cancels a pending change of the row.
class DBMemo : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit DBMemo(QWidget* parent = nullptr);

    void setDataSource(data::Dataset* dataset, const QString& field);
    QString field() const { return m_field; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showCurrent();
    void typed();

    QPointer<data::Dataset> m_dataset;
    QString m_field;
    bool m_showing = false;
    // The field's value as last shown or stored, and the memo's text for it.
    QString m_stored;
    QString m_shown;
};

} // namespace ui
