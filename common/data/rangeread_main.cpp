// Reads one row-id range of a table for the program that started it; see
// rangeread.h. Everything it needs comes on standard input.
#include "rangehelper.h"

int main()
{
    return data::rangeread::helperMain();
}
