/*
 * Builds and runs a modal list of the files the index could not read, one row each with its
 * address and the reason, closed by a single button or Esc. The dialog lives on the stack, so the
 * call returns only after it is closed.
 */
#include "failedfileslist.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace archiva {

void showFailedFilesList(QWidget* owner, const QList<contentindex::FailedFile>& files)
{
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("FailedFiles"));
    dialog.setWindowTitle(QStringLiteral("未能读取的文档"));
    // The owner's font is read here, so owner must not be null.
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
    // The address column takes the spare width, and the reason column is sized to its longest
    // text.
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    auto* buttons = new QDialogButtonBox(&dialog);
    // The button takes the reject role, so a click on it and Esc both end exec() the same way.
    buttons->addButton(QStringLiteral("关闭(Esc)"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(table);
    layout->addWidget(buttons);
    dialog.exec();
}

} // namespace archiva
