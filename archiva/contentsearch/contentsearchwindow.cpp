#include "contentsearchwindow.h"

#include "archiva/contentindex/backgroundsearch.h"
#include "archiva/contentindex/indexer.h"
#include "archiva/contentindex/text.h"
#include "archiva/opendocument.h"
#include "common/data/programfolder.h"
#include "common/ui/art/art.h"
#include "common/ui/art/placement.h"
#include "common/ui/guard.h"
#include "common/ui/messagebox.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

// The close glyph is the search window's.
static void initSearchResources()
{
    Q_INIT_RESOURCE(search);
}

namespace archiva {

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

// The hits as a grid; a snippet is made only when its cell is drawn.
class HitModel : public QAbstractTableModel
{
public:
    HitModel(contentindex::IndexReader& reader, QObject* parent)
        : QAbstractTableModel(parent), m_reader(reader)
    {
    }

    void setHits(const QList<contentindex::Hit>& hits, const QString& typed)
    {
        beginResetModel();
        m_hits = hits;
        m_typed = typed;
        m_descriptions.clear();
        m_snippets.clear();
        endResetModel();
    }
    // Told (later, from the event loop) when a row could not be read.
    void setReadFailed(std::function<void(const QString&)> failed) { m_readFailed = failed; }

    // A hit's names are read when it is first shown.
    const contentindex::Description* description(int row) const
    {
        if (row < 0 || row >= m_hits.size())
            return nullptr;
        const qint64 key = m_hits[row].key;
        auto it = m_descriptions.constFind(key);
        if (it == m_descriptions.cend()) {
            QString error;
            it = m_descriptions.insert(key, m_reader.describe(key, &error));
            report(error);
        }
        return &*it;
    }

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(m_hits.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 5; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char* const titles[] = {"文档名称", "所在菜单", "一级菜单", "文档地址",
                                             "内容摘要"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5)
            return QString::fromUtf8(titles[section]);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        const contentindex::Description& d = *description(index.row());
        switch (index.column()) {
        case 0:
            return d.name;
        case 1:
            return d.second;
        case 2:
            return d.first;
        case 3:
            return d.address;
        default:
            break;
        }
        const qint64 doc = m_hits[index.row()].doc;
        auto it = m_snippets.constFind(doc);
        if (it == m_snippets.cend()) {
            QString error;
            it = m_snippets.insert(doc, m_reader.snippet(doc, m_typed, &error));
            report(error);
        }
        return *it;
    }

private:
    // Rows are read while the grid paints: the window hears of it after.
    void report(const QString& error) const
    {
        if (error.isEmpty() || !m_readFailed)
            return;
        QMetaObject::invokeMethod(
            const_cast<HitModel*>(this), [f = m_readFailed, error] { f(error); },
            Qt::QueuedConnection);
    }

    std::function<void(const QString&)> m_readFailed;
    contentindex::IndexReader& m_reader;
    QList<contentindex::Hit> m_hits;
    mutable QHash<qint64, contentindex::Description> m_descriptions;
    QString m_typed;
    mutable QHash<qint64, QString> m_snippets;
};

namespace {

QPushButton* pushButton(const char* name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // No default button: Enter in the edit searches and nothing else.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// The files the index could not read, with the reasons.
void showFailedFiles(QWidget* owner, const QList<contentindex::FailedFile>& files)
{
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("FailedFiles"));
    dialog.setWindowTitle(QStringLiteral("未能读取的文档"));
    dialog.setFont(owner->font());
    dialog.resize(720, 420);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(
        QStringLiteral("以下 %1 个文档未能读取，无法按内容检索：").arg(files.size()), &dialog);
    auto* table = new QTableWidget(int(files.size()), 2, &dialog);
    table->setObjectName(QStringLiteral("FailedList"));
    table->setAccessibleName(QStringLiteral("未能读取的文档"));
    label->setBuddy(table);
    table->setHorizontalHeaderLabels({QStringLiteral("文档地址"), QStringLiteral("原因")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    for (int i = 0; i < files.size(); ++i) {
        table->setItem(i, 0, new QTableWidgetItem(files[i].address));
        table->setItem(i, 1, new QTableWidgetItem(files[i].reason));
    }
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("关闭(Esc)"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(table);
    layout->addWidget(buttons);
    dialog.exec();
}

} // namespace

ContentSearchWindow::ContentSearchWindow(const QString& indexFile,
                                         contentindex::BackgroundIndexer* indexer, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      Label1(new QLabel(this)), Edit1(new QLineEdit(this)),
      Button1(pushButton("Button1", QStringLiteral("检索"), this)),
      Button2(pushButton("Button2", QStringLiteral("打开指定文档"), this)),
      Button3(pushButton("Button3", QStringLiteral("未能读取的文档"), this)),
      BitBtn3(pushButton("BitBtn3", QStringLiteral("关闭(Esc)"), this)),
      DBGrid1(new QTableView(this)), Label2(new QLabel(this)), Label3(new QLabel(this)),
      Timer1(new QTimer(this)), m_reader(indexFile),
      m_search(new contentindex::BackgroundSearch(indexFile, this)), m_indexer(indexer),
      m_model(new HitModel(m_reader, this))
{
    initSearchResources();

    setObjectName(QStringLiteral("ContentSearchWindow"));
    setWindowTitle(QStringLiteral("全文检索"));
    setFont(ui::songti(15));
    setFixedSize(960, 600);

    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setText(QStringLiteral("请输入文档中的文字（多个词用空格分开）"));
    Label1->setGeometry(10, 8, 360, 18);
    Label1->setBuddy(Edit1);

    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(10, 30, 360, 25);
    Edit1->setAccessibleName(QStringLiteral("检索文字"));
    Edit1->installEventFilter(this);

    Button1->setGeometry(382, 16, 80, 38);
    Button2->setGeometry(472, 16, 130, 38);
    Button3->setGeometry(612, 16, 150, 38);

    BitBtn3->setIcon(
        ui::glyphIcon(QStringLiteral(":/search/closeglyph.svg"), 32, qApp->devicePixelRatio()));
    BitBtn3->setIconSize(QSize(32, 32));
    BitBtn3->setGeometry(828, 10, 124, 46);

    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(6, 64, 947, 500);
    DBGrid1->setToolTip(QStringLiteral("双击打开指定文档资料"));
    DBGrid1->setAccessibleName(QStringLiteral("检索结果"));
    DBGrid1->setModel(m_model);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setWordWrap(false);
    DBGrid1->verticalHeader()->setDefaultSectionSize(24);
    DBGrid1->verticalHeader()->setFixedWidth(14);
    // The snippet takes what the other columns leave.
    const int widths[] = {170, 110, 90, 150};
    for (int i = 0; i < 4; ++i)
        DBGrid1->setColumnWidth(i, widths[i]);
    DBGrid1->horizontalHeader()->setStretchLastSection(true);

    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(10, 574, 260, 18);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(280, 574, 670, 18);

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(typingPauseMs);

    ui::bindEvent(Edit1, &QLineEdit::textEdited, this, [this] { Edit1Change(); });
    ui::bindEvent(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    ui::bindEvent(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    ui::bindEvent(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    ui::bindEvent(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    ui::bindEvent(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
    ui::bindEvent(DBGrid1, &QTableView::doubleClicked, this, [this] { DBGrid1DblClick(); });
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
            if (!m_searched.isEmpty())
                Button1Click();
        });
    }

    m_model->setReadFailed([this](const QString& error) {
        ui::guard(this, [&] {
            Label3->setText(error);
            checkIfDamaged(m_reader.takeDamage());
        });
    });

    showIndexState();
    Edit1->setFocus();
    ui::centreWindow(this, ui::CentreOn::Screen);
}

ContentSearchWindow::~ContentSearchWindow() = default;

void ContentSearchWindow::showIndexState()
{
    using Phase = contentindex::BackgroundIndexer::Phase;
    if (!m_indexer) {
        Label3->clear();
        return;
    }
    const Phase phase = m_indexer->phase();
    if (m_indexer->running() && (phase == Phase::Indexing || phase == Phase::Repairing))
        Label3->setText(indexingNotice(m_indexer->done(), m_indexer->total()));
    else if (m_indexer->running() && phase == Phase::Merging)
        // Every file is in: the answers are whole.
        Label3->clear();
    else if (m_indexer->running() || m_indexer->waiting())
        Label3->setText(m_indexer->statusText());
    else
        Label3->setText(m_indexer->lastReport().error);
}

void ContentSearchWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ui::guard(this, [this] { FormShow(); });
}

void ContentSearchWindow::FormShow()
{
    Edit1->setFocus();
}

bool ContentSearchWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        ui::guard(this, [&] { Edit1KeyDown(key); });
    }
    return QDialog::eventFilter(watched, event);
}

void ContentSearchWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        BitBtn3->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ContentSearchWindow::Edit1Change()
{
    Timer1->start();
}

void ContentSearchWindow::Timer1Timer()
{
    Button1Click();
}

void ContentSearchWindow::Edit1KeyDown(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        Button1Click();
}

void ContentSearchWindow::Button1Click()
{
    Timer1->stop();
    m_searched = Edit1->text();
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
    m_checkAsked = true;
    m_indexer->checkIndex();
}

void ContentSearchWindow::showResult(const QString& typed, const contentindex::SearchResult& result)
{
    if (result.error.isEmpty())
        m_checkAsked = false;
    checkIfDamaged(result.damaged);
    m_result = result;
    m_model->setHits(m_result.hits, typed);
    if (!m_result.hits.isEmpty())
        DBGrid1->selectRow(0);
    // A failed search found nothing to count.
    Label2->setText(typed.trimmed().isEmpty() || !m_result.error.isEmpty()
                        ? QString()
                        : documentCountText(int(m_result.hits.size())));
    if (!m_result.error.isEmpty())
        Label3->setText(m_result.error);
    else
        showIndexState();
}

void ContentSearchWindow::Button2Click()
{
    const contentindex::Description* hit = m_model->description(DBGrid1->currentIndex().row());
    if (!hit) {
        ui::MessageBox::plain(this, QStringLiteral("没有找到您要检索的文档，请重新检索！"));
        Edit1->setFocus();
        return;
    }
    openDocument(this, hit->address, hit->name);
}

void ContentSearchWindow::Button3Click()
{
    QString error;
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
    showFailedFiles(this, files);
}

void ContentSearchWindow::DBGrid1DblClick()
{
    Button2Click();
}

void ContentSearchWindow::BitBtn3Click()
{
    done(closeResult);
}

void showContentSearchWindow(QWidget* owner, contentindex::BackgroundIndexer* indexer)
{
    // Opening the window checks the index again (in the background).
    if (indexer)
        indexer->start();
    const QString file =
        indexer ? indexer->indexFile() : contentindex::indexPath(data::ProgramFolder::path());
    QPointer<ContentSearchWindow> window = new ContentSearchWindow(file, indexer, owner);
    window->exec();
    delete window.data();
}

} // namespace archiva
