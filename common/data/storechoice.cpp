#include "storechoice.h"

#include "pg/serversettings.h"

namespace data {

StoreAddress storeFor(const QString& program, const QString& programFolder,
                      const QString& fileConnectionString)
{
    const ServerSetting setting = serverSetting(program, programFolder);
    if (!setting.error.isEmpty())
        return StoreAddress::refused(setting.error);
    return StoreAddress::parse(setting.useServer() ? setting.connectionString
                                                   : fileConnectionString);
}

} // namespace data
