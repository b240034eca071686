#pragma once

#include "storeaddress.h"

namespace data {

struct DataPlace;

// The store of a program as its start-up chose it (ProgramFolder::settle):
// the server its entry in the settings file names, else the file
// `fileConnectionString` names. A refused place (a password in the
// settings, bad syntax, no data found) gives a refused address, so that
// every connect reports it: the file is never taken instead.
StoreAddress storeFor(const DataPlace& place, const QString& fileConnectionString);

} // namespace data
