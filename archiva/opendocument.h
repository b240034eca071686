#pragma once

#include <QString>

class QWidget;

namespace archiva {

// Opens a catalogued document with the desktop's application for it. When
// there is no such file, or the document rule refuses it, nothing is opened
// and the user is told; `entryName` names the entry in that notice.
void openDocument(QWidget* parent, const QString& relative, const QString& entryName = {});

// Opens a file the user chose anywhere on the machine: only the part of the
// rule about running code applies.
void openLocalDocument(QWidget* parent, const QString& path);

} // namespace archiva
