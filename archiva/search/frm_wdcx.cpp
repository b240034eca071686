/*
 * Builds and runs the document search window. Button1Click, also reached by Enter in the edit,
 * puts the typed text into a LIKE search on diantai, opens the query and writes the hit count
 * under the grid. Button2Click and a double click on the grid read the current row's address and
 * name and hand them to openChosen, which opens the document or reports that nothing was found.
 * The look, the keys and the modal run come from SearchDialog; closing first stores any grid edit
 * still pending.
 */
#include "frm_wdcx.h"

#include "archiva/cataloguestore.h"
#include "common/data/querydataset.h"
#include "common/ui/dbgrid.h"
#include "common/ui/guard.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Resources of a static library must be registered by hand.
static void initSearchResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this call sits in a function at file
    // level rather than inside archiva.
    Q_INIT_RESOURCE(search);
}

namespace archiva {

namespace {

// White cross on a red disc.
QString closeGlyph()
{
    // The resource is registered before its path is returned, so the glyph file can be found when
    // the close button loads it.
    initSearchResources();
    return QStringLiteral(":/search/closeglyph.svg");
}

} // namespace

data::LikeSearch searchStatement(const QString& typed)
{
    data::LikeSearch search;
    search.table = QStringLiteral("diantai");
    // The typed text is wrapped in % on both sides, so "abc" becomes the pattern "%abc%" and
    // matches any name containing it; an empty text gives "%%", which matches every non-null name.
    search.terms = {{QStringLiteral("dt_ming"), QStringLiteral("%") + typed + QStringLiteral("%")}};
    search.blanksAtEnd = QStringLiteral(" ");
    return search;
}

QString resultCountText(int count)
{
    return QStringLiteral("共找到查询结果 ") + QString::number(count) + QStringLiteral(" 条");
}

TFrm_wdcx::TFrm_wdcx(CatalogueStore& store, QWidget* owner)
    : SearchDialog(owner), Label1(new QLabel(this)), Edit1(new QLineEdit(this)),
      Button1(addButton("Button1", QStringLiteral("查询"))),
      Button2(addButton("Button2", QStringLiteral("打开指定文档"))),
      BitBtn3(addCloseButton("BitBtn3", closeGlyph())), DBGrid1(new ui::DBGrid(this)),
      Label2(new QLabel(this)),
      ADOQuery1(new data::QueryDataset(QStringLiteral("ADOQuery1"), store.ADOConnection1, this))
{
    setObjectName(QStringLiteral("Frm_wdcx"));
    ADOQuery1->setClosedMessage(QStringLiteral("还没有查询结果，请先输入文档名称并点击“查询”"));
    setWindowTitle(QStringLiteral("文档查询"));
    setUpWindow(742, 529);

    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setText(QStringLiteral("请输入需要查询的文档名称   "));
    Label1->setGeometry(10, 8, 330, 18);
    Label1->setBuddy(Edit1);

    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(10, 30, 330, 25);
    Edit1->setAccessibleName(QStringLiteral("文档名称"));

    Button1->setGeometry(352, 16, 90, 38);
    Button2->setGeometry(452, 16, 130, 38);
    BitBtn3->setGeometry(612, 10, 124, 46);

    setUpGrid(DBGrid1, "DBGrid1", QStringLiteral("查询结果"));
    DBGrid1->setGeometry(6, 64, 729, 433);
    DBGrid1->setTitleFont(font());
    DBGrid1->setDataset(ADOQuery1, {{QStringLiteral("dt_ming"), QStringLiteral("文档名称"), 453},
                                    {QStringLiteral("dt_wangzhi"), QStringLiteral("文档地址"), 184},
                                    {QStringLiteral("diqu"), QStringLiteral("所在菜单"), 334}});

    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(10, 505, 400, 18);

    // Enter in Edit1 searches through Edit1KeyDown, FormShow puts the focus in Edit1 each time the
    // window shows, and Esc clicks BitBtn3.
    bindKeys(
        Edit1, BitBtn3, [this] { FormShow(); }, [this](int key) { Edit1KeyDown(key); });
    ui::bindEvent(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    ui::bindEvent(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    ui::bindEvent(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
    ui::bindEvent(DBGrid1, &ui::DBGrid::gridDoubleClicked, this, [this] { DBGrid1DblClick(); });
}

TFrm_wdcx::~TFrm_wdcx() = default;

void TFrm_wdcx::FormShow()
{
    Edit1->setFocus();
}

void TFrm_wdcx::Edit1KeyDown(int key)
{
    if (isEnter(key))
        Button1Click();
}

void TFrm_wdcx::Button1Click()
{
    // Each search replaces the statement and reopens the query, so the grid shows the rows of the
    // latest search only.
    ADOQuery1->setSearch(searchStatement(Edit1->text()));
    ADOQuery1->open();
    Label2->setText(resultCountText(ADOQuery1->recordCount()));
}

void TFrm_wdcx::Button2Click()
{
    std::optional<Chosen> chosen;
    // An empty result chooses nothing; otherwise both fields come from the query's current row.
    if (ADOQuery1->recordCount() > 0)
        chosen = Chosen{ADOQuery1->fieldText(QStringLiteral("dt_wangzhi")),
                        ADOQuery1->fieldText(QStringLiteral("dt_ming"))};
    openChosen(chosen, QStringLiteral("没有找到您要查询的记录，请重新查询！"));
}

void TFrm_wdcx::DBGrid1DblClick()
{
    Button2Click();
}

void TFrm_wdcx::BitBtn3Click()
{
    done(closeResult);
}

bool TFrm_wdcx::storeGridEdit()
{
    // A cell editor still open holds text the dataset has not seen yet.
    DBGrid1->commitEditor();
    // The guard reports a failing post in its error box and yields false; a query that was never
    // opened has nothing to post.
    return ui::guard(this, [this] {
        if (ADOQuery1->active())
            ADOQuery1->post();
    });
}

void TFrm_wdcx::done(int result)
{
    // A change that cannot be stored keeps the window open (the close event
    // is then ignored), with the typed text in place.
    if (!storeGridEdit())
        return;
    QDialog::done(result);
}

void showSearchWindow(QWidget* owner, CatalogueStore& store)
{
    runModal<TFrm_wdcx>(owner, store);
}

} // namespace archiva
