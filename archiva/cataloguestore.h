#pragma once

#include "common/data/connection.h"
#include "common/data/querydataset.h"
#include "common/data/tabledataset.h"

#include <QObject>

namespace archiva {

// The one connection to tvurl.dat and the datasets every catalogue window
// shares. The main window owns it; the other windows borrow it.
class CatalogueStore : public QObject
{
    Q_OBJECT

public:
    explicit CatalogueStore(QObject* parent = nullptr);

    // "Provider=...;Password=\"\";Data Source=<folder>tvurl.dat;...", the
    // path quoted when the folder's name needs it.
    static QString connectionString(const QString& programFolder);

    // Disconnects, sets the string for the program folder, connects, and
    // refuses a file whose tables cannot key their rows (keyProblem).
    void connectToCatalogue();

    // Rows are found again by 编号, so it must be the engine's own row id
    // (an INTEGER PRIMARY KEY of an ordinary table): only then does every
    // row get one and keep it. Empty when it is; otherwise what is wrong,
    // naming the table. A missing table or column is left to the datasets,
    // which report it when they open.
    static QString keyProblem(data::Connection& connection, const QString& table);
    // Throws the first problem of the three tables.
    void checkKeys();

    data::Connection* const ADOConnection1;
    data::TableDataset* const ADOsheng;
    data::TableDataset* const ADOdiqu;
    data::TableDataset* const ADOpindao;
    data::QueryDataset* const ADOQuery1;
};

} // namespace archiva
