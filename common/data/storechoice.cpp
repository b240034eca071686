/*
 * A refusal always wins; otherwise the place's server string, when set, is parsed, else the file's
 * connection string.
 */
#include "storechoice.h"

#include "programfolder.h"

namespace data {

StoreAddress storeFor(const DataPlace& place, const QString& fileConnectionString)
{
    if (!place.refusal.isEmpty())
        return StoreAddress::refused(place.refusal);
    return StoreAddress::parse(place.server.isEmpty() ? fileConnectionString : place.server);
}

} // namespace data
