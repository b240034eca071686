/*
 * Merges a batch of keyed row changes into a row list held in ascending key order, keeping
 * companion vectors of TextValidity aligned with it. A change with no row deletes the held row of
 * that key, a row for a held key replaces it, and any other row is inserted in key order. The
 * changes must be ascending by key as the rows are, so one forward search places them all.
 * Replacements go first, then removals in one sweep, then inserts in one sweep from the back;
 * empty companions are skipped, and each replaced or added entry gets TextValidity::unknown.
 */
#include "heldrows.h"

#include "rowstore.h"

#include <algorithm>
#include <charconv>

namespace data {

std::int64_t heldRowKey(const char* row, int keyColumn)
{
    const std::string_view text = RowStore::cell(row, keyColumn);
    std::int64_t key = 0;
    // from_chars leaves `key` at 0 when the text does not start with a number.
    std::from_chars(text.data(), text.data() + text.size(), key);
    return key;
}

namespace {

// Where each change falls in the rows as they were.
struct Placed
{
    // Index of the first held row whose key is not below the change's key.
    std::size_t at = 0;
    // Whether the row at `at` has exactly the change's key.
    bool held = false;
    const char* row = nullptr;
};

// Removes the entries at `gone` (ascending), moving each run left once.
template <class T> void removeAt(std::vector<T>& v, const std::vector<std::size_t>& gone)
{
    if (gone.empty())
        return;
    std::size_t write = gone.front();
    for (std::size_t i = 0; i < gone.size(); ++i) {
        const std::size_t from = gone[i] + 1;
        // Each run lies between one removed entry and the next, or the end: removing {1, 3} from a
        // b c d e f moves c to 1, then e f to 2, and resizes to 4, giving a c e f.
        const std::size_t to = i + 1 < gone.size() ? gone[i + 1] : v.size();
        write =
            std::size_t(std::move(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(to),
                                  v.begin() + std::ptrdiff_t(write)) -
                        v.begin());
    }
    v.resize(write);
}

// Inserts `values[i]` before entry `at[i]` (ascending, positions in `v`),
// moving each run right once, from the back.
template <class T, class Value>
void insertAt(std::vector<T>& v, const std::vector<std::size_t>& at, Value value)
{
    if (at.empty())
        return;
    std::size_t end = v.size();
    v.resize(v.size() + at.size());
    std::size_t out = v.size();
    for (std::size_t i = at.size(); i-- > 0;) {
        const std::size_t from = at[i];
        // From the back each run moves right by the number of inserts still before it: {a, b, c}
        // with at {1, 3} gives a x b c y.
        out -= end - from;
        std::move_backward(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(end),
                           v.begin() + std::ptrdiff_t(out + (end - from)));
        v[--out] = value(i);
        end = from;
    }
}

} // namespace

void applyRowChanges(std::vector<const char*>& rows, int keyColumn,
                     const std::vector<RowChange>& changes,
                     const std::vector<std::vector<TextValidity>*>& companions)
{
    std::vector<Placed> placed;
    placed.reserve(changes.size());
    std::size_t from = 0;
    for (const RowChange& c : changes) {
        // Both ascending: each search starts where the last one ended.
        const auto it = std::lower_bound(rows.begin() + std::ptrdiff_t(from), rows.end(), c.key,
                                         [keyColumn](const char* row, std::int64_t key) {
                                             return heldRowKey(row, keyColumn) < key;
                                         });
        from = std::size_t(it - rows.begin());
        placed.push_back({from, it != rows.end() && heldRowKey(*it, keyColumn) == c.key, c.row});
    }

    std::vector<std::size_t> gone;
    for (const Placed& p : placed) {
        // Only deletions of held keys are gathered; a deletion of a key not held does nothing.
        if (!p.held || p.row)
            continue;
        gone.push_back(p.at);
    }
    // Replacements use the positions as placed, before any removal shifts them.
    for (const Placed& p : placed) {
        if (!p.held || !p.row)
            continue;
        rows[p.at] = p.row;
        for (auto* c : companions) {
            if (!c->empty())
                (*c)[p.at] = TextValidity::unknown;
        }
    }
    removeAt(rows, gone);
    for (auto* c : companions) {
        if (!c->empty())
            removeAt(*c, gone);
    }

    // New rows: where they belong once the gone ones are out.
    std::vector<std::size_t> at;
    std::vector<const char*> added;
    std::size_t removedBefore = 0;
    std::size_t g = 0;
    for (const Placed& p : placed) {
        // Removals strictly before this position move it left: position 5 with two removed entries
        // before it becomes 3.
        while (g < gone.size() && gone[g] < p.at) {
            ++g;
            ++removedBefore;
        }
        if (p.held || !p.row)
            continue;
        at.push_back(p.at - removedBefore);
        added.push_back(p.row);
    }
    insertAt(rows, at, [&](std::size_t i) { return added[i]; });
    for (auto* c : companions) {
        if (!c->empty())
            insertAt(*c, at, [](std::size_t) { return TextValidity::unknown; });
    }
}

} // namespace data
