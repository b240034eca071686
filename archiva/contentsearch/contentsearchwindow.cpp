/*
 * The full-text search dialog: a words field, buttons, and a splitter with the hits grid above a
 * ClausePane, plus count and status labels. Typing restarts a single-shot timer, and the timer,
 * Enter or the search button call search(), which hands the words to BackgroundSearch. Its ready
 * signal brings showResult, which fills HitModel, selects the first row and so shows that document
 * in the pane. The window's reader, the pane and the search all use the same index file, and the
 * server too when the indexer names one. Index progress and read errors go to the status label,
 * and a damage report asks the indexer for one check until a search succeeds again.
 */
#include "contentsearchwindow.h"

#include "clausepane.h"
#include "failedfileslist.h"
#include "hitmodel.h"
#include "snippetdelegate.h"

#include "archiva/contentindex/backgroundsearch.h"
#include "archiva/contentindex/indexer.h"
#include "archiva/contentindex/text.h"
#include "common/data/programfolder.h"
#include "common/ui/guard.h"
#include "common/ui/messagebox.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QTimer>

#include <algorithm>

// Resources of a static library must be registered by hand.
static void initContentSearchResources()
{
    Q_INIT_RESOURCE(contentsearch);
}

namespace archiva {

namespace {

QString closeGlyph()
{
    // The resource is registered before its path is handed out.
    initContentSearchResources();
    return QStringLiteral(":/contentsearch/closeglyph.svg");
}

// The window keeps its width and grows for the document's text, as far as
// the screen allows.
int windowHeight()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // This is the available height less 60, or 600 without a screen, kept within 600 to 820. For
    // example, an available 1040 gives 980, which is clamped to 820.
    const int room = screen ? screen->availableGeometry().height() - 60 : 600;
    return std::clamp(room, 600, 820);
}

} // namespace

QString documentCountText(int count)
{
    return QStringLiteral("共找到 %1 个文档").arg(count);
}

QString indexingNotice(int done, int total)
{
    return QStringLiteral("全文索引正在建立（%1/%2），结果只含已建立索引的文档")
        .arg(done)
        .arg(total);
}

ContentSearchWindow::ContentSearchWindow(const QString& indexFile,
                                         contentindex::BackgroundIndexer* indexer, QWidget* owner)
    : SearchDialog(owner), m_wordsLabel(new QLabel(this)), m_words(new QLineEdit(this)),
      m_searchButton(addButton("searchButton", QStringLiteral("检索"))),
      m_openButton(addButton("openButton", QStringLiteral("打开指定文档"))),
      m_failedButton(addButton("failedButton", QStringLiteral("未能读取的文档"))),
      m_closeButton(addCloseButton("closeButton", closeGlyph())),
      m_splitter(new QSplitter(Qt::Vertical, this)), m_grid(new QTableView(m_splitter)),
      m_pane(new ClausePane(indexFile, m_splitter)), m_countLabel(new QLabel(this)),
      m_statusLabel(new QLabel(this)), m_typingTimer(new QTimer(this)), m_reader(indexFile),
      m_search(new contentindex::BackgroundSearch(indexFile, this,
                                                  indexer ? indexer->server() : QString())),
      m_indexer(indexer), m_model(new HitModel(m_reader, this))
{
    setObjectName(QStringLiteral("ContentSearchWindow"));
    // With a server, the window's reader and the pane read from it too, as the search does.
    if (indexer && !indexer->server().isEmpty()) {
        m_reader.useServer(indexer->server());
        m_pane->setServer(indexer->server());
    }
    setWindowTitle(QStringLiteral("全文检索"));
    const int height = windowHeight();
    setUpWindow(960, height);

    m_wordsLabel->setObjectName(QStringLiteral("wordsLabel"));
    m_wordsLabel->setText(QStringLiteral("请输入文档中的文字（多个词用空格分开）"));
    m_wordsLabel->setGeometry(10, 8, 360, 18);
    m_wordsLabel->setBuddy(m_words);

    m_words->setObjectName(QStringLiteral("words"));
    m_words->setGeometry(10, 30, 360, 25);
    m_words->setAccessibleName(QStringLiteral("检索文字"));

    m_searchButton->setGeometry(382, 16, 80, 38);
    m_openButton->setGeometry(472, 16, 130, 38);
    m_failedButton->setGeometry(612, 16, 150, 38);
    m_closeButton->setGeometry(828, 10, 124, 46);

    // Where the grid was, the grid and the chosen document's text; the
    // divider moves.
    m_splitter->setObjectName(QStringLiteral("splitter"));
    // The splitter runs from 64 down to 36 above the bottom, where the count and status labels
    // sit. With a height of 820 it gets 720: 288 for the grid and 432 for the text.
    m_splitter->setGeometry(6, 64, 947, height - 100);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setSizes({(height - 100) * 2 / 5, (height - 100) * 3 / 5});

    setUpGrid(m_grid, "grid", QStringLiteral("检索结果"));
    m_grid->setModel(m_model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setWordWrap(false);
    m_grid->verticalHeader()->setDefaultSectionSize(24);
    m_grid->verticalHeader()->setFixedWidth(14);
    // The snippet takes what the other columns leave.
    const int widths[] = {170, 110, 90, 150};
    // Columns 0 to 3 get fixed widths. Column 4 is the snippet, drawn by SnippetDelegate.
    for (int i = 0; i < 4; ++i)
        m_grid->setColumnWidth(i, widths[i]);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setItemDelegateForColumn(4, new SnippetDelegate(m_grid));

    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    m_countLabel->setGeometry(10, height - 26, 260, 18);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setGeometry(280, height - 26, 670, 18);

    m_typingTimer->setObjectName(QStringLiteral("typingTimer"));
    m_typingTimer->setSingleShot(true);
    // Each edit restarts the timer, so a search runs once typing pauses for typingPauseMs.
    m_typingTimer->setInterval(typingPauseMs);

    bindKeys(
        m_words, m_closeButton, [this] { m_words->setFocus(); },
        [this](int key) {
            if (isEnter(key))
                search();
        });
    // textEdited fires only for the user's own edits, not for text set by code.
    ui::bindEvent(m_words, &QLineEdit::textEdited, this, [this] { m_typingTimer->start(); });
    ui::bindEvent(m_typingTimer, &QTimer::timeout, this, [this] { search(); });
    ui::bindEvent(m_searchButton, &QPushButton::clicked, this, [this] { search(); });
    ui::bindEvent(m_openButton, &QPushButton::clicked, this, [this] { openChosenDocument(); });
    ui::bindEvent(m_failedButton, &QPushButton::clicked, this, [this] { showFailedFiles(); });
    ui::bindEvent(m_closeButton, &QPushButton::clicked, this, [this] { done(closeResult); });
    ui::bindEvent(m_grid, &QTableView::doubleClicked, this, [this] { openChosenDocument(); });
    // A change of the current row shows that row's document in the pane.
    ui::bindEvent(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                  [this] { showChosenText(); });
    connect(m_search, &contentindex::BackgroundSearch::ready, this,
            [this](const QString& typed, const contentindex::SearchResult& result) {
                ui::guard(this, [&] { showResult(typed, result); });
            });
    if (m_indexer) {
        connect(m_indexer, &contentindex::BackgroundIndexer::progressChanged, this,
                [this] { showIndexState(); });
        // The finished run may have found what was typed.
        ui::bindEvent(m_indexer, &contentindex::BackgroundIndexer::finished, this, [this] {
            showIndexState();
            // Only a search that was asked for before is run again.
            if (!m_searched.isEmpty())
                search();
        });
    }

    // A failed read in the model shows its error and passes on the reader's damage flag.
    m_model->setReadFailed([this](const QString& error) {
        ui::guard(this, [&] {
            m_statusLabel->setText(error);
            checkIfDamaged(m_reader.takeDamage());
        });
    });

    m_pane->setReadFailed([this](const QString& error, bool damaged) {
        m_statusLabel->setText(error);
        checkIfDamaged(damaged);
    });

    showIndexState();
}

ContentSearchWindow::~ContentSearchWindow() = default;

void ContentSearchWindow::showChosenText()
{
    // m_shownTyped is used rather than the field's text, so the pane marks the words of the result
    // shown, not words typed since.
    m_pane->showDocument(m_model->document(m_grid->currentIndex().row()), m_shownTyped);
}

void ContentSearchWindow::showIndexState()
{
    using Phase = contentindex::BackgroundIndexer::Phase;
    if (!m_indexer) {
        m_statusLabel->clear();
        return;
    }
    const Phase phase = m_indexer->phase();
    // During indexing or repairing, only the indexed documents are in the results, hence the
    // notice with its counts.
    if (m_indexer->running() && (phase == Phase::Indexing || phase == Phase::Repairing))
        m_statusLabel->setText(indexingNotice(m_indexer->done(), m_indexer->total()));
    else if (m_indexer->running() && phase == Phase::Merging)
        // Every file is in: the answers are whole.
        m_statusLabel->clear();
    else if (m_indexer->running() || m_indexer->waiting())
        m_statusLabel->setText(m_indexer->statusText());
    else
        m_statusLabel->setText(m_indexer->lastReport().error);
}

void ContentSearchWindow::search()
{
    m_typingTimer->stop();
    // The words are kept so that a finished indexing run can search for them again.
    m_searched = m_words->text();
    if (contentindex::searchWords(m_searched).isEmpty()) {
        // Nothing to look for: cleared at once, and a search still under
        // way is not shown.
        m_search->request(QString());
        showResult(m_searched, {});
        return;
    }
    m_search->request(m_searched);
}

bool ContentSearchWindow::searching() const
{
    return m_search->busy();
}

void ContentSearchWindow::checkIfDamaged(bool damaged)
{
    // Once until a search succeeds again: a damage the check cannot see
    // must not start one check after another.
    if (!damaged || !m_indexer || m_checkAsked)
        return;
    // The flag is reset in showResult when a search comes back without an error.
    m_checkAsked = true;
    m_indexer->checkIndex();
}

void ContentSearchWindow::showResult(const QString& typed, const contentindex::SearchResult& result)
{
    // The reset comes before the check, so a search without an error that reports damage still
    // asks for one check.
    if (result.error.isEmpty())
        m_checkAsked = false;
    checkIfDamaged(result.damaged);
    m_result = result;
    m_shownTyped = typed;
    m_model->setHits(m_result.hits, typed);
    // Selecting row 0 changes the current row and shows its document. The call below also covers a
    // result with no hits, and the pane ignores a second call for the same document while it
    // loads.
    if (!m_result.hits.isEmpty())
        m_grid->selectRow(0);
    showChosenText();
    // A failed search found nothing to count.
    m_countLabel->setText(typed.trimmed().isEmpty() || !m_result.error.isEmpty()
                              ? QString()
                              : documentCountText(int(m_result.hits.size())));
    if (!m_result.error.isEmpty())
        m_statusLabel->setText(m_result.error);
    else
        showIndexState();
}

void ContentSearchWindow::openChosenDocument()
{
    std::optional<Chosen> chosen;
    // Without a current row there is no description, so openChosen is given an empty choice and
    // the message.
    if (const contentindex::Description* hit = m_model->description(m_grid->currentIndex().row()))
        chosen = Chosen{hit->address, hit->name};
    openChosen(chosen, QStringLiteral("没有找到您要检索的文档，请重新检索！"));
}

void ContentSearchWindow::showFailedFiles()
{
    QString error;
    // Reading the list of failed files can itself find the index damaged.
    const QList<contentindex::FailedFile> files = m_reader.failedFiles(&error);
    if (!error.isEmpty()) {
        checkIfDamaged(m_reader.takeDamage());
        ui::MessageBox::notice(this, error);
        return;
    }
    if (files.isEmpty()) {
        ui::MessageBox::notice(this, QStringLiteral("所有已登记的文档都已建立全文索引。"));
        return;
    }
    showFailedFilesList(this, files);
}

void showContentSearchWindow(QWidget* owner, contentindex::BackgroundIndexer* indexer)
{
    // Opening the window checks the index again (in the background).
    if (indexer)
        indexer->start();
    // Without an indexer, the index file is found in the program folder.
    const QString file =
        indexer ? indexer->indexFile() : contentindex::indexPath(data::ProgramFolder::path());
    runModal<ContentSearchWindow>(owner, file, indexer);
}

} // namespace archiva
