#pragma once

#include "archiva/contentindex/indexreader.h"

#include <QList>

class QWidget;

namespace archiva {

// The files the index could not read, with the reasons, in a modal list.
void showFailedFilesList(QWidget* owner, const QList<contentindex::FailedFile>& files);

} // namespace archiva
