#pragma once

#include "common/ui/arguments.h"

namespace archiva {

class TFrmMain;

// Archiva's one option: --maintenance shows the hidden command "修改数据库"
// for whoever keeps the catalogue.
ui::Arguments readArguments(const QStringList& arguments);

// Shows or hides "修改数据库" as the command line asks (hidden without it).
void applyArguments(TFrmMain& window, const ui::Arguments& arguments);

} // namespace archiva
