// Held rows brought up to date in place: changed, added where their key
// belongs, removed; the per-row knowledge follows its row.
#include "common/data/heldrows.h"
#include "common/data/rowstore.h"

#include <QRandomGenerator>
#include <QTest>

#include <map>
#include <string>

using data::RowChange;
using data::TextValidity;

namespace {

// A row of two cells: its text and its key.
const char* makeRow(data::RowStore& store, std::int64_t key, const std::string& text)
{
    // The key is stored as decimal text in cell 1, which heldRowKey(r, 1) reads back as a number.
    const std::string k = std::to_string(key);
    return store.add({text, k}, nullptr);
}

std::map<std::int64_t, std::string> contents(const std::vector<const char*>& rows)
{
    // Rows with the same key would collapse into one entry of this map; the order check in
    // sameAsReadingAgain catches such duplicates.
    std::map<std::int64_t, std::string> out;
    for (const char* r : rows)
        out[data::heldRowKey(r, 1)] = std::string(data::RowStore::cell(r, 0));
    return out;
}

} // namespace

class TestHeldRows : public QObject
{
    Q_OBJECT

private slots:
    void sameAsReadingAgain_data();
    void sameAsReadingAgain();
    void knowledgeFollowsItsRow();
};

// Fixed seeds make every row repeat the same changes on each run.
void TestHeldRows::sameAsReadingAgain_data()
{
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("changes");
    QTest::newRow("nothing held, rows come") << 1 << 0 << 5;
    QTest::newRow("one change") << 2 << 10 << 1;
    QTest::newRow("few of many") << 3 << 1000 << 20;
    QTest::newRow("most of a few") << 4 << 8 << 8;
    QTest::newRow("many at both ends") << 5 << 200 << 150;
}

// Random changes against a map of what the store would give, read again.
void TestHeldRows::sameAsReadingAgain()
{
    QFETCH(int, seed);
    QFETCH(int, held);
    QFETCH(int, changes);
    QRandomGenerator random{quint32(seed)};
    data::RowStore store;
    std::vector<const char*> rows;
    std::map<std::int64_t, std::string> expected;
    // Keys go 10, 20, 30 and on, leaving nine free keys between neighbours for new rows.
    for (int i = 0; i < held; ++i) {
        const std::int64_t key = 10 * (i + 1);
        rows.push_back(makeRow(store, key, "r" + std::to_string(key)));
        expected[key] = "r" + std::to_string(key);
    }
    for (int round = 0; round < 20; ++round) {
        std::map<std::int64_t, const char*> change;
        for (int c = 0; c < changes; ++c) {
            // Keys held and keys between and beyond them.
            const std::int64_t key = random.bounded(0, 10 * held + 30);
            // One change in three is a deletion; deleting a key that isn't held must change
            // nothing.
            const bool gone = random.bounded(3) == 0;
            const std::string text = "v" + std::to_string(round) + "_" + std::to_string(key);
            // A later change to the same key in a round replaces the earlier one, so the list
            // holds one change per key, in ascending key order.
            change[key] = gone ? nullptr : makeRow(store, key, text);
            if (gone)
                expected.erase(key);
            else
                expected[key] = text;
        }
        std::vector<RowChange> list;
        for (const auto& [key, row] : change)
            list.push_back({key, row});
        data::applyRowChanges(rows, 1, list);
        QCOMPARE(contents(rows), expected);
        // Keys must strictly rise, so no key is held twice.
        for (std::size_t i = 1; i < rows.size(); ++i)
            QVERIFY(data::heldRowKey(rows[i - 1], 1) < data::heldRowKey(rows[i], 1));
    }
}

void TestHeldRows::knowledgeFollowsItsRow()
{
    data::RowStore store;
    std::vector<const char*> rows;
    std::vector<TextValidity> known;
    std::vector<TextValidity> none;
    // Odd keys start invalid and even keys valid.
    for (std::int64_t key : {1, 2, 3, 4, 5}) {
        rows.push_back(makeRow(store, key, "x"));
        known.push_back(key % 2 ? TextValidity::invalid : TextValidity::valid);
    }
    // 2 deleted, 3 changed, 0 and 6 new.
    data::applyRowChanges(rows, 1,
                          {{0, makeRow(store, 0, "n")},
                           {2, nullptr},
                           {3, makeRow(store, 3, "c")},
                           {6, makeRow(store, 6, "n")}},
                          {&known, &none});
    // Five rows, one removed and two added. none was passed empty and stays empty.
    QCOMPARE(int(rows.size()), 6);
    QVERIFY(none.empty());
    // Rows by key 0, 1, 3, 4, 5, 6: the new rows and the changed 3 become unknown, while 1, 4 and
    // 5 keep what they had.
    const std::vector<TextValidity> expected{TextValidity::unknown, TextValidity::invalid,
                                             TextValidity::unknown, TextValidity::valid,
                                             TextValidity::invalid, TextValidity::unknown};
    QCOMPARE(known, expected);
}

QTEST_GUILESS_MAIN(TestHeldRows)
#include "tst_heldrows.moc"
