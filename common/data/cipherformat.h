#pragma once

// The encrypted directory file, one definition for the programs, the tools,
// the tests and the benchmarks.
namespace data {

// The key Firmbook's directory is encrypted with, built into the program.
inline constexpr char directoryKey[] = "2917061";

// SQLCipher's defaults but 16 KB cipher pages, which read a large directory
// several times faster than 1 KB pages.
inline constexpr int cipherPageSize = 16384;

} // namespace data
