#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace data {

// Whether a held cell's text is valid UTF-8, as far as searches have needed
// to know (see QueryDataset). `unknown` is what a new or changed row starts
// with.
enum class TextValidity : std::uint8_t { unknown, valid, invalid };

// A row of a held table as the store has it now: its new cells, or nullptr
// when it is gone.
struct RowChange
{
    std::int64_t key = 0;
    const char* row = nullptr;
};

// The key in cell `keyColumn` of a held row (the store's text of an
// integer).
std::int64_t heldRowKey(const char* row, int keyColumn);

// Brings rows held in ascending key order up to date, in place: a changed
// row's pointer is replaced, a new one inserted where its key belongs, a
// gone one removed; `changes` ascending by key, each key once. The rows
// themselves are never copied: only pointers move, and only when rows come
// or go. Each of `companions` (a per-row value, or empty) follows the rows;
// a changed or new row's is `unknown`.
void applyRowChanges(std::vector<const char*>& rows, int keyColumn,
                     const std::vector<RowChange>& changes,
                     const std::vector<std::vector<TextValidity>*>& companions = {});

} // namespace data
