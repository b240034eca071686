// A stand-in for the listing's helper program that fails on purpose, as the
// test asks through RANGEREAD_STANDIN_FAIL: "<piece> stop" stops the helper
// whose first piece that is as an engine error would, "<piece> crash" kills
// it. Every other helper reads as ours does.
#include "common/data/rangehelper.h"
#include "common/data/sqlite3_shim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void failOnPurpose(sqlite3* db, qint64 ownPiece)
{
    const char* fail = std::getenv("RANGEREAD_STANDIN_FAIL");
    long long piece = -1;
    char how[16] = {};
    if (!fail || std::sscanf(fail, "%lld %15s", &piece, how) != 2 || piece != ownPiece)
        return;
    if (std::strcmp(how, "crash") == 0)
        std::raise(SIGKILL);
    sqlite3_progress_handler(
        db, 1, [](void*) { return 1; }, nullptr);
}

} // namespace

int main()
{
    return data::rangeread::helperMain(&failOnPurpose);
}
