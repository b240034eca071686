/*
 * Shows one document's text in a read-only view, with every place of the typed words set in 【】 and
 * coloured, and steps from place to place. showDocument gives each read a number from a shared
 * counter and queues it on a one-thread pool. The task opens its own IndexReader, reads the text,
 * finds its places and posts a Loaded back to the GUI thread. takeLoaded drops any result whose
 * number is no longer the newest. A long text is laid out a page at a time through pageAround and
 * markPage, and showState sets the labels and buttons after each change.
 */
#include "clausepane.h"

#include "snippetdelegate.h"

#include "archiva/contentindex/indexreader.h"
#include "common/ui/guard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace archiva {

// The counter is held by a shared pointer so that a queued task can still read it. It starts at 0,
// so the first request is numbered 1.
ClausePane::ClausePane(const QString& indexFile, QWidget* parent)
    : QWidget(parent), m_textLabel(new QLabel(this)), m_countLabel(new QLabel(this)),
      m_noticeLabel(new QLabel(this)),
      m_previousButton(new QPushButton(QStringLiteral("上一处(&P)"), this)),
      m_nextButton(new QPushButton(QStringLiteral("下一处(&N)"), this)),
      m_view(new QPlainTextEdit(this)), m_indexFile(indexFile),
      m_newest(std::make_shared<std::atomic<quint64>>(0))
{
    setObjectName(QStringLiteral("clausePane"));
    // With one thread, reads run one after another, and a queued read that is already stale
    // returns at once.
    m_worker.setMaxThreadCount(1);

    m_textLabel->setObjectName(QStringLiteral("textLabel"));
    m_textLabel->setText(QStringLiteral("文档内容（检索文字标在【】中）"));
    m_textLabel->setBuddy(m_view);
    m_countLabel->setObjectName(QStringLiteral("placeCountLabel"));
    m_noticeLabel->setObjectName(QStringLiteral("noticeLabel"));

    // Neither button acts as a default button, so Enter does not press them.
    for (QPushButton* button : {m_previousButton, m_nextButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    m_previousButton->setObjectName(QStringLiteral("previousButton"));
    m_previousButton->setAccessibleName(QStringLiteral("上一处"));
    m_previousButton->setToolTip(QStringLiteral("上一处检索文字（Alt+P）"));
    m_nextButton->setObjectName(QStringLiteral("nextButton"));
    m_nextButton->setAccessibleName(QStringLiteral("下一处"));
    m_nextButton->setToolTip(QStringLiteral("下一处检索文字（Alt+N）"));

    m_view->setObjectName(QStringLiteral("documentText"));
    m_view->setAccessibleName(QStringLiteral("文档内容"));
    m_view->setAccessibleDescription(QStringLiteral("检索文字标在【】中，当前一处为选中的文字"));
    m_view->setReadOnly(true);
    m_view->setUndoRedoEnabled(false);
    // A reader moves through the text with the keys too.
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The current place stays visible while the focus is elsewhere.
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    m_view->setPalette(palette);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_textLabel);
    row->addSpacing(12);
    row->addWidget(m_countLabel);
    row->addSpacing(12);
    row->addWidget(m_noticeLabel, 1);
    row->addWidget(m_previousButton);
    row->addWidget(m_nextButton);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    column->addLayout(row);
    column->addWidget(m_view, 1);

    ui::bindEvent(m_previousButton, &QPushButton::clicked, this, [this] { previous(); });
    ui::bindEvent(m_nextButton, &QPushButton::clicked, this, [this] { next(); });
    // With m_doc at -1, both labels are empty and both buttons are disabled.
    showState();
}

ClausePane::~ClausePane()
{
    // A read under way is not shown; its worker is waited for.
    m_newest->fetch_add(1);
    // Bumping the counter first means a task that has not yet passed its second check returns
    // without posting anything.
    m_worker.waitForDone();
}

void ClausePane::setReadFailed(std::function<void(const QString&, bool)> failed)
{
    m_readFailed = std::move(failed);
}

void ClausePane::clear()
{
    // The bump makes any read under way stale: the worker or takeLoaded drops its result.
    m_newest->fetch_add(1);
    m_loading = false;
    m_doc = -1;
    m_text.clear();
    m_places.clear();
    m_page = {};
    m_marked = {};
    m_current = -1;
    m_view->clear();
    showState();
}

void ClausePane::showDocument(qint64 doc, const QString& typed)
{
    // A repeated call for the document being read does not restart the read. Once it has been
    // shown, the same document and words are read again.
    if (m_loading && doc == m_doc && typed == m_typed)
        return;
    clear();
    if (doc < 0)
        return;
    m_doc = doc;
    m_typed = typed;
    m_loading = true;
    // fetch_add returns the old value, so request is the new one. For example, a counter at 4
    // becomes 5 and request is 5. clear() has already bumped it once before this.
    const quint64 request = m_newest->fetch_add(1) + 1;
    showState();
    // Everything the task needs is captured by value, and the words are split here on the GUI
    // thread. The shared counter outlives the pane if the task does.
    m_worker.start([this, request, newest = m_newest, path = m_indexFile, server = m_server, doc,
                    words = contentindex::searchWords(typed)] {
        // A newer request, clear() or the destructor came before this task started, so nothing is
        // read.
        if (*newest != request)
            return;
        Loaded loaded;
        loaded.request = request;
        contentindex::IndexReader reader(path);
        if (!server.isEmpty())
            reader.useServer(server);
        loaded.text = reader.documentText(doc, &loaded.error);
        loaded.damaged = reader.takeDamage();
        // A second check after the read, which may take long, so a stale text is not searched.
        if (*newest != request)
            return;
        // Places are found only for a text that was read without error.
        if (loaded.error.isEmpty())
            loaded.places = contentindex::hitPlaces(loaded.text, words);
        // The pane waits for this worker before it goes, so it is still
        // there; the call is dropped if it goes first.
        QMetaObject::invokeMethod(
            this, [this, loaded] { ui::guard(this, [&] { takeLoaded(loaded); }); },
            Qt::QueuedConnection);
    });
}

void ClausePane::takeLoaded(const Loaded& loaded)
{
    // A result queued just before a newer request bumped the counter is dropped here.
    if (loaded.request != *m_newest)
        return;
    m_loading = false;
    // showState runs first so the buttons are disabled, since m_places is still empty from
    // clear(). Its count text and notice are then replaced by the error.
    if (!loaded.error.isEmpty()) {
        showState();
        m_countLabel->clear();
        m_noticeLabel->setText(loaded.error);
        if (m_readFailed)
            m_readFailed(loaded.error, loaded.damaged);
        return;
    }
    m_text = loaded.text;
    m_places = loaded.places;
    // With no place, current -1 gives an empty place at 0, so the page starts at the text's start
    // and the count says there are none.
    if (m_places.isEmpty()) {
        showPage(pageAround(m_text, m_places, -1, pageLimit));
        showState();
        return;
    }
    // Selecting the first place also lays out the page around it.
    showPlace(0);
}

void ClausePane::showPage(const Page& page)
{
    m_page = page;
    // The brackets shift positions, so the marks give places in the marked text, not in m_text.
    m_marked = markPage(m_text, m_places, page);
    m_view->setPlainText(m_marked.text);
    // Brackets and all in colour, as in the grid.
    QTextCursor cursor(m_view->document());
    cursor.beginEditBlock();
    const QTextCharFormat format = hitFormat();
    for (const contentindex::TextPlace& mark : std::as_const(m_marked.marks)) {
        // Each bracket is one UTF-16 unit, so start - 1 is 【 and start + length + 1 is just past
        // 】.
        cursor.setPosition(int(mark.start - 1));
        cursor.setPosition(int(mark.start + mark.length + 1), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
    cursor.endEditBlock();
}

void ClausePane::showPlace(int index)
{
    if (index < 0 || index >= m_places.size())
        return;
    m_current = index;
    // m_marked.first is the index of the page's first place; a place outside that range needs a
    // new page built around it.
    if (index < m_marked.first || index >= m_marked.first + m_marked.marks.size())
        showPage(pageAround(m_text, m_places, index, pageLimit));
    // The page holds its current place whole; a guard all the same.
    if (index < m_marked.first || index >= m_marked.first + m_marked.marks.size())
        return;
    const contentindex::TextPlace& mark = m_marked.marks[index - m_marked.first];
    QTextCursor cursor(m_view->document());
    // Only the place's own text is selected, without its brackets. centerCursor then scrolls it to
    // the middle of the view.
    cursor.setPosition(int(mark.start));
    cursor.setPosition(int(mark.start + mark.length), QTextCursor::KeepAnchor);
    m_view->setTextCursor(cursor);
    m_view->centerCursor();
    showState();
}

void ClausePane::showState()
{
    // Counts and the page notice are shown only for a chosen document whose read has finished.
    const bool shown = m_doc >= 0 && !m_loading;
    m_countLabel->setText(shown ? placeCountText(m_current, int(m_places.size())) : QString());
    m_noticeLabel->setText(m_loading ? QStringLiteral("正在读取文档内容…")
                           : shown   ? pageNotice(m_page, m_text.size())
                                     : QString());
    // With m_current at -1 and no places, both buttons are disabled.
    m_previousButton->setEnabled(shown && m_current > 0);
    m_nextButton->setEnabled(shown && m_current + 1 < m_places.size());
}

} // namespace archiva
