#pragma once

#include "cases.h"

#include "firmbook/form1.h"

#include <QLineEdit>

namespace bench {

// Types a search's nine fields into the window, in the edits' field order.
inline void fillSearch(firmbook::TForm1& window, const DirectorySearch& search)
{
    QLineEdit* const edits[9] = {window.Edit1, window.Edit2,  window.Edit3,
                                 window.Edit4, window.Edit13, window.Edit10,
                                 window.Edit7, window.Edit6,  window.Edit5};
    for (int i = 0; i < 9; ++i)
        edits[i]->setText(QString::fromUtf8(search.fields[i]));
}

} // namespace bench
