#pragma once

#include "storeaddress.h"

namespace data {

// The store of a program ("archiva", "firmbook"), as its start-up chooses
// it: the server its entry in the settings file names (see serverSetting),
// else the file `fileConnectionString` names. A refused entry (a password
// in it, bad syntax) gives a refused address, so that every connect reports
// it: the file is never taken instead.
StoreAddress storeFor(const QString& program, const QString& programFolder,
                      const QString& fileConnectionString);

} // namespace data
