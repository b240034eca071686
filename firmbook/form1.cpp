/*
 * Builds the main window of a company directory. A query area of labelled edits, a navigator and
 * three buttons sits above a result area where a grid and a memo show the same query dataset, with
 * a status bar of three panels below. Each show the program itself makes reads the whole
 * directory, and the query button searches with the nine edits' texts. During a background search
 * the first panel follows its row count and goes back to the earlier count on failure. Closing and
 * destruction store a change still pending on the row.
 */
#include "form1.h"

#include "common/about/macabout.h"
#include "common/data/connection.h"
#include "common/data/querydataset.h"
#include "common/ui/art/art.h"
#include "common/ui/art/placement.h"
#include "common/ui/clocktext.h"
#include "common/ui/dbgrid.h"
#include "common/ui/dbmemo.h"
#include "common/ui/dbnavigator.h"
#include "common/ui/guard.h"
#include "common/ui/messagebox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Outside any namespace, as Qt's resource initialiser requires.
static void initFirmbookResources()
{
    Q_INIT_RESOURCE(firmbook);
}

namespace firmbook {

namespace {

// Pixel sizes: the window's fixed client area, the query area's height, the memo's starting width
// and the width of the first two status panels.
constexpr int clientWidth = 790;
constexpr int clientHeight = 529;
constexpr int queryAreaHeight = 163;
constexpr int memoWidth = 102;
constexpr int panelWidth = 150;

// A button with a glyph. None is the window's default: Enter presses only
// the button that has the focus, as Space does.
class BitBtn : public QPushButton
{
public:
    BitBtn(const QString& caption, const QString& glyphResource, QWidget* parent)
        : QPushButton(caption, parent)
    {
        // Neither autoDefault nor default, so Enter in an edit presses no button.
        setAutoDefault(false);
        setDefault(false);
        setIcon(ui::glyphIcon(glyphResource, 16, qApp->devicePixelRatio()));
        setIconSize(QSize(16, 16));
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // The keypad modifier is masked so keypad Enter counts; auto-repeat is ignored so a held
        // key clicks once.
        if (enter && !event->isAutoRepeat() &&
            (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

// Where buildQueryArea stores a created label and edit (addresses of the members), their object
// names, the label's UTF-8 caption and the edit's width.
struct FieldPlace
{
    QLabel** label;
    const char* labelName;
    const char* caption;
    QLineEdit** edit;
    const char* editName;
    int width;
};

} // namespace

// The window flags leave out the minimise and maximise buttons.
TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ADOConnection1(new data::Connection(this)),
      ADOQuery1(new data::QueryDataset(QStringLiteral("ADOQuery1"), ADOConnection1, this)),
      StatusBar1(new QStatusBar(this)), Timer1(new QTimer(this))
{
    initFirmbookResources();

    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tessary公司信息名录"));
    setFont(ui::songti(15));
    QPalette face = palette();
    // The window's background takes the button colour.
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    ADOConnection1->setObjectName(QStringLiteral("ADOConnection1"));
    ADOQuery1->setObjectName(QStringLiteral("ADOQuery1"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);
    // Both areas must exist before the layout takes them, and every widget before arrangeTabOrder
    // chains them.
    buildQueryArea();
    buildResultArea();
    layout->addWidget(GroupBox2);
    layout->addWidget(GroupBox1, 1);
    buildStatusBar();
    arrangeTabOrder();

    // Fixed size, centred on the screen.
    setFixedSize(clientWidth, clientHeight);
    ui::centreWindow(this, ui::CentreOn::WorkArea);
    // The memo starts at its designed width; the grid takes the rest.
    this->layout()->activate();
    // The layout runs first so the splitter has its real width: with width W the grid gets W minus
    // the handle minus 102, and the memo 102.
    Splitter1->setSizes({Splitter1->width() - Splitter1->handleWidth() - memoWidth, memoWidth});

    // A search read in the background: the count follows its rows.
    connect(ADOQuery1, &data::QueryDataset::searchProgress, this,
            [this](int rows) { m_panels[0]->setText(runningText(rows)); });
    connect(ADOQuery1, &data::QueryDataset::searchFinished, this,
            [this] { m_panels[0]->setText(countText(ADOQuery1->recordCount())); });
    connect(ADOQuery1, &data::QueryDataset::searchFailed, this, [this](const QString& message) {
        // A failed search puts back the count saved by runSearch.
        m_panels[0]->setText(m_countBefore);
        ui::MessageBox::error(this, message);
    });

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    // Each second the clock panel is refreshed.
    ui::bindEvent(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();
}

TForm1::~TForm1()
{
    // Closing stored any pending change. A window destroyed without closing
    // stores it here; only what cannot be stored is let go, and said so.
    // The rows go before the widgets that show them.
    try {
        DBGrid1->commitEditor();
        ADOQuery1->close();
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
        ADOQuery1->discard();
    }
}

void TForm1::buildQueryArea()
{
    GroupBox2 = new QGroupBox(this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setFixedHeight(queryAreaHeight);

    // Three rows of labelled edits; each label stands right before its edit,
    // and the labels of the first two rows share their columns.
    const FieldPlace rows[2][4] = {
        {{&Label1, "Label1", "公司", &Edit1, "Edit1", 157},
         {&Label2, "Label2", "联系人", &Edit2, "Edit2", 78},
         {&Label3, "Label3", "联系电话", &Edit3, "Edit3", 80},
         {&Label4, "Label4", "传真", &Edit4, "Edit4", 89}},
        {{&Label13, "Label13", "地址", &Edit13, "Edit13", 157},
         {&Label6, "Label6", "邮编", &Edit10, "Edit10", 80},
         {&Label5, "Label5", "电子信箱", &Edit7, "Edit7", 79},
         {&Label11, "Label11", "网址", &Edit6, "Edit6", 88}},
    };
    const FieldPlace business{&Label7, "Label7", "主营业务", &Edit5, "Edit5", 538};

    auto make = [this](const FieldPlace& place) {
        auto* label = new QLabel(QString::fromUtf8(place.caption), GroupBox2);
        label->setObjectName(QString::fromLatin1(place.labelName));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* edit = new QLineEdit(GroupBox2);
        edit->setObjectName(QString::fromLatin1(place.editName));
        label->setBuddy(edit);
        edit->setAccessibleName(label->text());
        *place.label = label;
        *place.edit = edit;
    };
    for (const auto& row : rows) {
        for (const FieldPlace& place : row)
            make(place);
    }
    make(business);

    const QFontMetrics metrics(font());
    // Rows are at least 23 high, or the edit's own height if larger, and 9 apart.
    const int rowHeight = std::max(23, Edit1->sizeHint().height());
    const int gap = 4;
    const int left = 10;
    const int rowTop[3] = {12, 12 + rowHeight + 9, 12 + 2 * (rowHeight + 9)};
    int x = left;
    // Each column is as wide as its widest label plus its widest edit, with 12 between columns;
    // each edit still keeps its own width.
    for (int column = 0; column < 4; ++column) {
        int labelWidth = 0;
        int editWidth = 0;
        for (const auto& row : rows) {
            labelWidth =
                std::max(labelWidth, metrics.horizontalAdvance((*row[column].label)->text()));
            editWidth = std::max(editWidth, row[column].width);
        }
        for (int r = 0; r < 2; ++r) {
            const FieldPlace& place = rows[r][column];
            (*place.label)->setGeometry(x, rowTop[r], labelWidth, rowHeight);
            (*place.edit)->setGeometry(x + labelWidth + gap, rowTop[r], place.width, rowHeight);
        }
        x += labelWidth + gap + editWidth + 12;
    }
    // The business field ends where the rows above end.
    const int right = x - 12;
    const int businessLabel = metrics.horizontalAdvance(Label7->text());
    Edit5->setGeometry(right - business.width, rowTop[2], business.width, rowHeight);
    Label7->setGeometry(right - business.width - gap - businessLabel, rowTop[2], businessLabel,
                        rowHeight);

    DBNavigator1 = new ui::DBNavigator(GroupBox2);
    DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
    // The navigator is 620 wide, right-aligned under the third row and 8 below it.
    DBNavigator1->setGeometry(right - 620, rowTop[2] + rowHeight + 8, 620, 33);
    DBNavigator1->setDataset(ADOQuery1);

    const int navigatorBottom = DBNavigator1->geometry().bottom() + 1;
    const int buttonLeft = clientWidth - 12 - 97;
    // The buttons span from the first row's top to the navigator's bottom: with rowHeight 23 the
    // navigator ends at 140, the step is (140 - 33 - 12) / 2 = 47, and the buttons stand at 12, 59
    // and 106, the last ending at 139 like the navigator.
    const int buttonStep = (navigatorBottom - 33 - rowTop[0]) / 2;
    auto button = [&](const char* name, const char* caption, const char* picture, int index) {
        auto* b = new BitBtn(QString::fromUtf8(caption), QString::fromLatin1(picture), GroupBox2);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(buttonLeft, rowTop[0] + index * buttonStep, 97, 33);
        return b;
    };
    BitBtn1 = button("BitBtn1", "查询", ":/firmbook/query.svg", 0);
    BitBtn2 = button("BitBtn2", "退出", ":/firmbook/exit.svg", 1);
    BitBtn3 = button("BitBtn3", "关于", ":/firmbook/about.svg", 2);
    ui::bindEvent(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    ui::bindEvent(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    ui::bindEvent(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
}

void TForm1::buildResultArea()
{
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* layout = new QHBoxLayout(GroupBox1);
    layout->setContentsMargins(2, 2, 2, 2);

    Splitter1 = new QSplitter(Qt::Horizontal, GroupBox1);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    // Neither side can be collapsed to nothing, and the memo keeps at least 20.
    Splitter1->setChildrenCollapsible(false);
    layout->addWidget(Splitter1);

    DBGrid1 = new ui::DBGrid(Splitter1);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setAccessibleName(QStringLiteral("公司信息"));
    DBGrid1->setTitleFont(ui::songti(15));
    // The columns follow the order of searchFields' edits; jj, the memo's field, and id come last
    // with no title and the flag off.
    DBGrid1->setDataset(ADOQuery1,
                        {
                            {QStringLiteral("name"), QStringLiteral("公司名"), -1, true},
                            {QStringLiteral("lxr"), QStringLiteral("联系人"), 97, true},
                            {QStringLiteral("tel"), QStringLiteral("联系电话"), 122, true},
                            {QStringLiteral("fax"), QStringLiteral("传真"), 137, true},
                            {QStringLiteral("address"), QStringLiteral("地址"), 404, true},
                            {QStringLiteral("postcode"), QStringLiteral("邮编"), 50, true},
                            {QStringLiteral("email"), QStringLiteral("电子信箱"), 160, true},
                            {QStringLiteral("url"), QStringLiteral("网址"), 160, true},
                            {QStringLiteral("jj"), QString(), -1, false},
                            {QStringLiteral("id"), QString(), -1, false},
                        });

    DBMemo1 = new ui::DBMemo(Splitter1);
    DBMemo1->setObjectName(QStringLiteral("DBMemo1"));
    DBMemo1->setAccessibleName(QStringLiteral("主营业务"));
    // Tab leaves the memo rather than typing a tab.
    DBMemo1->setTabChangesFocus(true);
    DBMemo1->setDataSource(ADOQuery1, QStringLiteral("jj"));
    DBMemo1->setMinimumWidth(20);

    // On resize the grid takes the change and the memo keeps its width.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
}

void TForm1::buildStatusBar()
{
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    // An explicit font keeps the status bar from taking the window's font.
    StatusBar1->setFont(QApplication::font(StatusBar1));
    StatusBar1->setFixedHeight(28);
    StatusBar1->setSizeGripEnabled(false);
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(StatusBar1);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Panel 0 shows the count and panel 1 the clock, 150 wide each; panel 2 takes the rest.
        if (i < 2)
            panel->setFixedWidth(panelWidth);
        StatusBar1->addWidget(panel, i < 2 ? 0 : 1);
        m_panels[i] = panel;
    }
    m_panels[2]->setMinimumWidth(50);
    m_panels[2]->setText(QStringLiteral("示例软件工作室 2004-2006  info@example.com"));
    setStatusBar(StatusBar1);
}

void TForm1::arrangeTabOrder()
{
    // The result area comes first; in the second row the tab key jumps from
    // the address to the web address and then back.
    const QList<QWidget*> order{DBGrid1, DBMemo1, Edit1, Edit2, Edit3,   Edit4,   Edit13,
                                Edit6,   Edit10,  Edit7, Edit5, BitBtn1, BitBtn2, BitBtn3};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
    QWidget* previous = BitBtn3;
    // The navigator's buttons follow BitBtn3, in button order.
    for (int b = 0; b < ui::DBNavigator::ButtonCount; ++b) {
        QWidget* next = DBNavigator1->button(ui::DBNavigator::Button(b));
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
    DBGrid1->setFocus();
}

QStringList TForm1::searchFields() const
{
    // Nine texts in the grid's column order, business last.
    return {Edit1->text(),  Edit2->text(), Edit3->text(), Edit4->text(), Edit13->text(),
            Edit10->text(), Edit7->text(), Edit6->text(), Edit5->text()};
}

QLabel* TForm1::statusPanel(int index) const
{
    // Outside 0 to 2 there is no panel and the result is null.
    return index >= 0 && index < 3 ? m_panels[index] : nullptr;
}

void TForm1::showClock(const QDateTime& now)
{
    m_panels[1]->setText(ui::clockText(now));
}

void TForm1::runSearch(const data::LikeSearch& search)
{
    // The count of the last search that ended, kept while newer ones run.
    if (!ADOQuery1->searching())
        m_countBefore = m_panels[0]->text();
    ADOQuery1->close();
    ADOQuery1->setSearch(search);
    // A background open shows a running count of 0 and leaves the count to the search signals;
    // otherwise the rows are read and counted at once.
    if (ADOQuery1->openInBackground()) {
        m_panels[0]->setText(runningText(0));
        return;
    }
    m_panels[0]->setText(countText(ADOQuery1->recordCount()));
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A change still pending (typed into the memo, or into a cell editor
    // still open) is stored before the window goes. When it cannot be, the
    // error box says why and the window stays, with the text in place.
    if (!storePending()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool TForm1::storePending()
{
    DBGrid1->commitEditor();
    // The editor's text goes into the row first so post stores it; the result is false when post
    // failed.
    return ui::guard(this, [this] { ADOQuery1->post(); });
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only shows the program makes, not those from the window system, read the directory; errors
    // go through guard.
    if (!event->spontaneous())
        ui::guard(this, [this] { FormShow(); });
}

void TForm1::FormShow()
{
    runSearch(wholeDirectory());
}

void TForm1::BitBtn1Click()
{
    runSearch(searchStatement(searchFields()));
}

void TForm1::BitBtn2Click()
{
    // close goes through closeEvent, so a change that cannot be stored keeps the window open.
    close();
}

void TForm1::BitBtn3Click()
{
    TMac_About::showFirmbookAbout();
}

void TForm1::Timer1Timer()
{
    showClock(QDateTime::currentDateTime());
}

} // namespace firmbook
