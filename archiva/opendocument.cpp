/*
 * Turns a document check into an action: a document the check allows goes to the desktop opener,
 * and each other verdict becomes a notice to the user instead. openDocument starts from a
 * catalogued relative path through checkDocument, while openLocalDocument starts from a full path
 * and tests only runsCodeReason.
 */
#include "opendocument.h"

#include "documents.h"

#include "common/ui/messagebox.h"
#include "common/ui/opener.h"

#include <QFileInfo>

namespace archiva {

void openDocument(QWidget* parent, const QString& relative, const QString& entryName)
{
    const DocumentCheck check = checkDocument(relative);
    switch (check.verdict) {
    case DocumentCheck::Verdict::Open:
        ui::Opener::open(check.path);
        return;
    case DocumentCheck::Verdict::NoPath:
        ui::MessageBox::notice(parent, QStringLiteral("这个条目没有登记文档文件。"));
        return;
    case DocumentCheck::Verdict::Missing:
        ui::MessageBox::notice(parent, QStringLiteral("找不到文档文件：\n%1").arg(check.path));
        return;
    case DocumentCheck::Verdict::Refused:
        // A refused entry is named by entryName when one is given, else by its relative path; the
        // notice also shows the full path documentPath derives from it.
        ui::MessageBox::notice(parent, QStringLiteral("“%1”登记的文件不能打开：%2。\n%3")
                                           .arg(entryName.isEmpty() ? relative : entryName,
                                                check.reason, documentPath(relative)));
        return;
    }
}

void openLocalDocument(QWidget* parent, const QString& path)
{
    // A name that leads to no file is handed on as chosen.
    const QString reason = runsCodeReason(path);
    if (reason.isEmpty()) {
        ui::Opener::open(path);
        return;
    }
    ui::MessageBox::notice(
        parent, QStringLiteral("“%1”不能打开：%2。").arg(QFileInfo(path).fileName(), reason));
}

} // namespace archiva
