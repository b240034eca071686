#pragma once

#include "archiva/searchdialog.h"
#include "common/data/likesearch.h"

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace data {
class QueryDataset;
}

namespace ui {
class DBGrid;
}

namespace archiva {

class CatalogueStore;

// The search of document entries by part of their name: "select * from
// diantai where dt_ming like ? " (a blank at the end). The typed text goes in
// as a bound value: a quote in it is ordinary text, while "%" and "_" stay
// the pattern's wildcards.
data::LikeSearch searchStatement(const QString& typed);

// "共找到查询结果 " + count + " 条"
QString resultCountText(int count);

// The document search window: finds entries of diantai by part of their
// name, lists them in an editable grid and opens the chosen one's file. It
// runs its own query on the catalogue connection and touches none of the
// store's datasets.
class TFrm_wdcx : public SearchDialog
{
    Q_OBJECT

public:
    explicit TFrm_wdcx(CatalogueStore& store, QWidget* owner = nullptr);
    ~TFrm_wdcx() override;

    // Closing stores a grid row still being edited, whatever has the focus;
    // when that fails the error box says why and the window stays open.
    void done(int result) override;

    // --- handlers, bound to their events
    void FormShow();
    void Button1Click();
    void Edit1KeyDown(int key);
    void Button2Click();
    void DBGrid1DblClick();
    void BitBtn3Click();

    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* BitBtn3;
    ui::DBGrid* DBGrid1;
    QLabel* Label2;
    data::QueryDataset* ADOQuery1;

private:
    // False (after the error box) when the pending row could not be stored.
    bool storeGridEdit();
};

// "查询资料": a new search window owned by owner, shown modally and destroyed
// as soon as it closes.
void showSearchWindow(QWidget* owner, CatalogueStore& store);

} // namespace archiva
