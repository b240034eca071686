/*
 * Checks that Qt's own widgets show Chinese text once ui::installQtChineseTranslation has run.
 * initTestCase installs the translation, and skips the whole run when Qt's qtbase_zh_CN.qm is not
 * installed. The other tests then read the captions of the standard message box buttons and of the
 * file dialog opened by ui::FileDialog::getOpenFileName. The file dialog is modal, so a
 * zero-interval timer finds it, reads it and rejects it while the call's own event loop runs.
 */
#include "common/ui/application.h"
#include "common/ui/filedialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void standardButtons();
    void fileDialog();
};

void TestApplication::initTestCase()
{
    const QString file =
        QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
    if (!QFileInfo::exists(file))
        QSKIP(
            qPrintable(QStringLiteral("Qt's Chinese translation is not installed (%1)").arg(file)));
    QVERIFY(ui::installQtChineseTranslation());
    // A second install must also report success, so calling it again is accepted rather than
    // treated as a failure.
    QVERIFY(ui::installQtChineseTranslation());
}

void TestApplication::standardButtons()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Buildoc"), QStringLiteral("?"),
                    QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    // The mnemonic ampersand is removed before comparing, so the check holds wherever the
    // translation places it in the caption.
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')),
             QStringLiteral("是(Y)"));
    QCOMPARE(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("否(N)"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
}

// The real dialog: Qt's own, in Chinese, with the one entry "*.doc".
void TestApplication::fileDialog()
{
    QString accept;
    QString filter;
    // Stays -1 if no combo named fileTypeCombo is found, which then fails the count check below.
    int filters = -1;
    bool seen = false;
    QTimer poll;
    poll.setInterval(0);
    // The slot runs inside getOpenFileName's event loop and does nothing until a QFileDialog is
    // the active modal widget. It then stops the timer so it acts only once, records the Open
    // button's caption and the type combo's current entry and count, and rejects the dialog so the
    // call returns.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        seen = true;
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
            if (QPushButton* open = buttons->button(QDialogButtonBox::Open))
                accept = open->text();
        }
        if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            filter = types->currentText();
            filters = types->count();
        }
        dialog->reject();
    });
    poll.start();
    const QString name = ui::FileDialog::getOpenFileName(nullptr, QStringLiteral("*.doc (*.doc)"));
    QVERIFY(seen);
    // A rejected dialog gives back an empty name.
    QVERIFY(name.isEmpty());
    QCOMPARE(accept.remove(QLatin1Char('&')), QStringLiteral("打开(O)"));
    QCOMPARE(filter, QStringLiteral("*.doc"));
    // One entry only: the single filter passed in is all the combo lists.
    QCOMPARE(filters, 1);
}

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
