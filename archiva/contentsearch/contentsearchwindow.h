#pragma once

#include "archiva/contentindex/indexreader.h"
#include "archiva/contentindex/searcher.h"
#include "archiva/searchdialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QTimer;

namespace archiva {

namespace contentindex {
class BackgroundIndexer;
class BackgroundSearch;
} // namespace contentindex

class ClausePane;
class HitModel;

// "共找到 N 个文档"
QString documentCountText(int count);

// What the window says while the index is being built: a search answers
// from the documents indexed so far.
QString indexingNotice(int done, int total);

// The content search window: finds catalogue entries by words inside their
// documents, shows each with a snippet around the hit, and below them the
// chosen one's text with every hit marked; opens the chosen one. Results
// follow the typing after a short pause, and Enter or "检索"; the search runs
// in the background and its answer is shown when it arrives.
class ContentSearchWindow : public SearchDialog
{
    Q_OBJECT

public:
    // The pause after the last key before the search runs.
    static constexpr int typingPauseMs = 300;

    // indexer: the background check whose progress is shown; may be null.
    ContentSearchWindow(const QString& indexFile, contentindex::BackgroundIndexer* indexer,
                        QWidget* owner = nullptr);
    ~ContentSearchWindow() override;

    const contentindex::SearchResult& result() const { return m_result; }
    // A search asked for and not yet shown.
    bool searching() const;

    // Searches for what is typed ("检索", Enter, the pause after typing).
    void search();
    // Opens the chosen hit's document ("打开指定文档", a double click).
    void openChosenDocument();
    // Lists the files the index could not read ("未能读取的文档").
    void showFailedFiles();

    QLabel* wordsLabel() const { return m_wordsLabel; }
    QLineEdit* words() const { return m_words; }
    QPushButton* searchButton() const { return m_searchButton; }
    QPushButton* openButton() const { return m_openButton; }
    QPushButton* failedButton() const { return m_failedButton; }
    QPushButton* closeButton() const { return m_closeButton; }
    QTableView* grid() const { return m_grid; }
    // The grid above, the chosen document's text below.
    QSplitter* splitter() const { return m_splitter; }
    ClausePane* clausePane() const { return m_pane; }
    // "共找到 N 个文档"
    QLabel* countLabel() const { return m_countLabel; }
    // The index's state, or what went wrong.
    QLabel* statusLabel() const { return m_statusLabel; }
    QTimer* typingTimer() const { return m_typingTimer; }

private:
    void showIndexState();
    void showResult(const QString& typed, const contentindex::SearchResult& result);
    // A read found the index damaged: the indexer checks and mends it.
    void checkIfDamaged(bool damaged);
    // The pane follows the grid's current row.
    void showChosenText();

    QLabel* m_wordsLabel;
    QLineEdit* m_words;
    QPushButton* m_searchButton;
    QPushButton* m_openButton;
    QPushButton* m_failedButton;
    QPushButton* m_closeButton;
    QSplitter* m_splitter;
    QTableView* m_grid;
    ClausePane* m_pane;
    QLabel* m_countLabel;
    QLabel* m_statusLabel;
    QTimer* m_typingTimer;
    // Reads the rows on screen; the search itself runs in m_search.
    contentindex::IndexReader m_reader;
    contentindex::BackgroundSearch* m_search;
    contentindex::BackgroundIndexer* m_indexer;
    HitModel* m_model;
    contentindex::SearchResult m_result;
    QString m_searched;
    // What the shown hits were found for.
    QString m_shownTyped;
    bool m_checkAsked = false;
};

// "全文检索": a new window owned by owner, shown modally, destroyed on close.
void showContentSearchWindow(QWidget* owner, contentindex::BackgroundIndexer* indexer);

} // namespace archiva
