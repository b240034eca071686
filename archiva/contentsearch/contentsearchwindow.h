#pragma once

#include "archiva/contentindex/indexreader.h"
#include "archiva/contentindex/searcher.h"

#include <QDialog>
#include <QList>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace archiva {

namespace contentindex {
class BackgroundIndexer;
class BackgroundSearch;
} // namespace contentindex

// "共找到 N 个文档"
QString documentCountText(int count);

// What the window says while the index is being built: a search answers
// from the documents indexed so far.
QString indexingNotice(int done, int total);

class HitModel;

// The full-text search window: finds catalogue entries by words inside their
// documents, shows each with a snippet around the hit, opens the chosen one.
// Results follow the typing after a short pause, and Enter or "检索"; the
// search runs in the background and its answer is shown when it arrives.
class ContentSearchWindow : public QDialog
{
    Q_OBJECT

public:
    static constexpr int closeResult = 5;
    // The pause after the last key before the search runs.
    static constexpr int typingPauseMs = 300;

    // indexer: the background check whose progress is shown; may be null.
    ContentSearchWindow(const QString& indexFile, contentindex::BackgroundIndexer* indexer,
                        QWidget* owner = nullptr);
    ~ContentSearchWindow() override;

    const contentindex::SearchResult& result() const { return m_result; }
    // A search asked for and not yet shown.
    bool searching() const;

    // --- handlers, bound to their events
    void FormShow();
    void Edit1Change();
    void Timer1Timer();
    void Edit1KeyDown(int key);
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void DBGrid1DblClick();
    void BitBtn3Click();

    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* BitBtn3;
    QTableView* DBGrid1;
    QLabel* Label2;
    QLabel* Label3;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showIndexState();
    void showResult(const QString& typed, const contentindex::SearchResult& result);
    // A read found the index damaged: the indexer checks and mends it.
    void checkIfDamaged(bool damaged);

    // Reads the rows on screen; the search itself runs in m_search.
    contentindex::IndexReader m_reader;
    contentindex::BackgroundSearch* m_search;
    contentindex::BackgroundIndexer* m_indexer;
    HitModel* m_model;
    contentindex::SearchResult m_result;
    QString m_searched;
    bool m_checkAsked = false;
};

// "全文检索": a new window owned by owner, shown modally, destroyed on close.
void showContentSearchWindow(QWidget* owner, contentindex::BackgroundIndexer* indexer);

} // namespace archiva
