/*
 * Tests ui::DBLookupComboBox listing the diqu column of a data::TableDataset with four sample
 * rows. init binds the combo before the table opens, and cleanup destroys combo, table and
 * catalogue in that order. A pick by index or by keyboard must move the table's current row and
 * emit picked with the shown text. That text must outlast a filter that changes the list, and a
 * pick that would leave a row that cannot be stored is undone.
 */
#include "catalogue.h"

#include "common/ui/dblookupcombobox.h"
#include "common/ui/messagebox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

using ui::DBLookupComboBox;

class TestDBLookupComboBox : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listsEveryRowAndStartsEmpty();
    void pickMovesTheDataset();
    void pickedTextStaysWhenTheListChanges();
    void reopenReturnsToThePickedRow();
    void refusedStoreKeepsTheRowAndTheText();

private:
    std::unique_ptr<Catalogue> m_catalogue;
    std::unique_ptr<data::TableDataset> m_diqu;
    std::unique_ptr<DBLookupComboBox> m_combo;
};

void TestDBLookupComboBox::init()
{
    m_catalogue = std::make_unique<Catalogue>(QString::fromUtf8(sampleRows));
    m_diqu = m_catalogue->table(
        QStringLiteral("ADOdiqu"), QStringLiteral("diqu"),
        {QStringLiteral("diqu"), QStringLiteral("sheng"), QStringLiteral("编号")});
    m_combo = std::make_unique<DBLookupComboBox>();
    // Bound before open(), so the list is filled when the table opens.
    m_combo->setListSource(m_diqu.get(), QStringLiteral("diqu"));
    m_diqu->open();
    m_combo->show();
}

void TestDBLookupComboBox::cleanup()
{
    m_combo.reset();
    m_diqu.reset();
    m_catalogue.reset();
}

void TestDBLookupComboBox::listsEveryRowAndStartsEmpty()
{
    QCOMPARE(m_combo->count(), 4);
    QCOMPARE(m_combo->itemText(3), QStringLiteral("钢结构"));
    // No item is chosen at first, although the table has a current row.
    QCOMPARE(m_combo->text(), QString());
    QCOMPARE(m_combo->maxVisibleItems(), 15);
}

void TestDBLookupComboBox::pickMovesTheDataset()
{
    QSignalSpy picked(m_combo.get(), &DBLookupComboBox::picked);
    m_combo->setFocus();
    // activated is called directly, as a pick of item 2 would do.
    m_combo->activated(2);
    QCOMPARE(m_combo->text(), QStringLiteral("模板"));
    QCOMPARE(m_diqu->currentRow(), 2);
    QCOMPARE(picked.count(), 1);
    QCOMPARE(picked.first().at(0).toString(), QStringLiteral("模板"));

    // By keyboard on the closed list.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("混"));
    QApplication::sendEvent(m_combo.get(), &press);
    QCOMPARE(m_combo->text(), QStringLiteral("混凝土"));
    QCOMPARE(m_diqu->currentRow(), 0);
    QCOMPARE(picked.count(), 2);
}

void TestDBLookupComboBox::pickedTextStaysWhenTheListChanges()
{
    m_combo->activated(2); // 模板
    // The filter on sheng leaves two rows. The text stays 模板, and the table's row moves to the
    // first one left.
    m_diqu->setFilter(QStringLiteral("sheng"), QStringLiteral("设计规范"));
    m_diqu->setFiltered(true);
    QCOMPARE(m_combo->count(), 2);
    QCOMPARE(m_combo->text(), QStringLiteral("模板"));
    QCOMPARE(m_diqu->currentRow(), 0); // the filter moved to the first row
}

void TestDBLookupComboBox::reopenReturnsToThePickedRow()
{
    m_combo->activated(3);
    // Moving to row 0 and then closing and reopening the table does not override the pick of 钢结构.
    m_diqu->setCurrentRow(0);
    m_diqu->close();
    m_diqu->open();
    QCOMPARE(m_diqu->currentRow(), 1); // the first row holding "钢结构"
}

void TestDBLookupComboBox::refusedStoreKeepsTheRowAndTheText()
{
    ui::MessageBox::clearHistory();
    ui::MessageBox::setAutoAnswer(true);
    m_combo->activated(1); // 钢结构
    m_diqu->edit();
    // 51 characters in sheng make storing this row fail, so any move off row 1 is refused.
    m_diqu->setFieldText(QStringLiteral("sheng"), QString(51, QChar(0x6587)));
    QSignalSpy picked(m_combo.get(), &DBLookupComboBox::picked);
    m_combo->activated(2);
    // init and cleanup leave MessageBox alone, so this test switches auto-answer off again itself
    // and clears the history it filled.
    ui::MessageBox::setAutoAnswer(false);
    // The row could not be left: the list still shows the row's value.
    QCOMPARE(ui::MessageBox::history().size(), 1);
    QCOMPARE(picked.count(), 0);
    QCOMPARE(m_diqu->currentRow(), 1);
    QCOMPARE(m_diqu->state(), data::Dataset::State::Edit);
    QCOMPARE(m_combo->text(), QStringLiteral("钢结构"));
    ui::MessageBox::clearHistory();
}

QTEST_MAIN(TestDBLookupComboBox)
#include "tst_dblookupcombobox.moc"
