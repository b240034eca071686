#include "startup.h"

#include "form1.h"

#include "common/data/cipherformat.h"
#include "common/data/connection.h"
#include "common/data/connectionstring.h"
#include "common/data/programfolder.h"
#include "common/data/storechoice.h"
#include "common/ui/messagebox.h"

namespace firmbook {

QString connectionString(const QString& programFolder)
{
    const QString database = programFolder + QStringLiteral("data\\com.mdb");
    // The folder's name may hold ';' or quotes: the value is quoted then.
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;") +
           data::connectionEntry(QStringLiteral("Data Source"), database) +
           QStringLiteral(";Persist Security Info=True;Jet OLEDB:Database Password=") +
           QString::fromLatin1(data::directoryKey);
}

bool connectToDirectory(TForm1& window)
{
    try {
        const data::DataPlace place =
            data::ProgramFolder::settle(QStringLiteral("firmbook"), QStringLiteral("data/com.mdb"));
        window.ADOConnection1->setAddress(data::storeFor(place, connectionString(place.folder)));
        window.ADOConnection1->open();
        return true;
    } catch (...) {
        // Whatever went wrong, the user gets this one message; the window's
        // first query tries again and reports the cause.
        ui::MessageBox::plain(nullptr, QStringLiteral("数据库链接失败，请检验后台数据库状态！"),
                              QStringLiteral("公司信息"));
        return false;
    }
}

std::unique_ptr<TForm1> startUp()
{
    ui::setApplicationTitle(QStringLiteral("公司信息"));
    auto window = std::make_unique<TForm1>();
    connectToDirectory(*window);
    window->show();
    return window;
}

} // namespace firmbook
