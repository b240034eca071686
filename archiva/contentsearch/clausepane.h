#pragma once

#include "clausetext.h"

#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace archiva {

// The chosen document's text beside the hits, every place of the typed
// words marked (colour and 【】), with "上一处" and "下一处" and the count.
// The text is read and searched on a worker with a reader of its own; the
// newest request wins. A long text is shown a page at a time around the
// current place.
class ClausePane : public QWidget
{
    Q_OBJECT

public:
    // At most this many characters are laid out at once.
    static constexpr qsizetype pageLimit = 50000;

    ClausePane(const QString& indexFile, QWidget* parent);
    ~ClausePane() override;

    // Shows document doc with the places of what was typed; nothing for a
    // doc below 0. The same document and words while they are read: nothing
    // more is done.
    void showDocument(qint64 doc, const QString& typed);
    void clear();
    // Moves to place `index` (from 0), selects it and scrolls it into view.
    void showPlace(int index);
    // The buttons stop at the first and the last place.
    void previous() { showPlace(m_current - 1); }
    void next() { showPlace(m_current + 1); }

    // Told when the text could not be read (damaged: the index file is).
    void setReadFailed(std::function<void(const QString& error, bool damaged)> failed);

    // A read asked for and not yet shown.
    bool loading() const { return m_loading; }
    qint64 document() const { return m_doc; }
    int current() const { return m_current; }
    const QList<contentindex::TextPlace>& places() const { return m_places; }
    const Page& page() const { return m_page; }

    QLabel* textLabel() const { return m_textLabel; }
    QPlainTextEdit* view() const { return m_view; }
    QPushButton* previousButton() const { return m_previousButton; }
    QPushButton* nextButton() const { return m_nextButton; }
    // "第 3 处，共 12 处"
    QLabel* countLabel() const { return m_countLabel; }
    // A part shown of a long text, reading, or what went wrong.
    QLabel* noticeLabel() const { return m_noticeLabel; }
    // The index on this server rather than the file.
    void setServer(const QString& connectionString) { m_server = connectionString; }

private:
    struct Loaded
    {
        quint64 request = 0;
        QString text;
        QList<contentindex::TextPlace> places;
        QString error;
        bool damaged = false;
    };
    void takeLoaded(const Loaded& loaded);
    void showPage(const Page& page);
    void showState();

    QLabel* m_textLabel;
    QLabel* m_countLabel;
    QLabel* m_noticeLabel;
    QPushButton* m_previousButton;
    QPushButton* m_nextButton;
    QPlainTextEdit* m_view;
    QString m_indexFile;
    QString m_server;
    std::function<void(const QString&, bool)> m_readFailed;

    qint64 m_doc = -1;
    QString m_typed;
    QString m_text;
    QList<contentindex::TextPlace> m_places;
    Page m_page;
    // Of the page shown: where each of its places is, and the first's index.
    MarkedPage m_marked;
    int m_current = -1;
    bool m_loading = false;
    // The newest request's number, read by the worker to skip older ones.
    std::shared_ptr<std::atomic<quint64>> m_newest;
    QThreadPool m_worker;
};

} // namespace archiva
