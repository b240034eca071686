// Where the pane marks the typed words: exactly where the search's rules
// find them.
#include "archiva/contentindex/text.h"

#include <QTest>

using namespace archiva::contentindex;

// Registers the list type so addColumn<Places> and QFETCH can carry it through the data table.
Q_DECLARE_METATYPE(QList<archiva::contentindex::TextPlace>)

namespace {

// Literals are read as UTF-8 so rows can hold Chinese, full-width and non-BMP characters.
QString str(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

using Places = QList<TextPlace>;

} // namespace

class TestHitPlaces : public QObject
{
    Q_OBJECT

private slots:
    void places_data();
    void places();
};

void TestHitPlaces::places_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("typed");
    // Each expected place is a start and a length in UTF-16 units of the text as given, before
    // cleaning.
    QTest::addColumn<Places>("expected");

    // The second find starts at 7: three units for C30 plus four for 混凝土与.
    QTest::newRow("case folded") << str("C30混凝土与c30") << str("c30") << Places{{0, 3}, {7, 3}};
    QTest::newRow("typed in capitals") << str("gb50204规范") << str("GB") << Places{{0, 2}};
    QTest::newRow("full-width found by normal")
        << str("梁板采用Ｃ３０混凝土") << str("c30") << Places{{4, 3}};
    QTest::newRow("normal found by full-width")
        << str("采用C30") << str("Ｃ３０") << Places{{2, 3}};
    QTest::newRow("full-width mark is not folded")
        << str("（a）(a)") << str("(a)") << Places{{3, 3}};
    QTest::newRow("break between Chinese spanned")
        << str("后浇\n带两侧") << str("后浇带") << Places{{0, 4}};
    // The place covers 后, 浇, a blank, CR, LF and an ideographic blank before 带, so its length is
    // 7.
    QTest::newRow("blanks and CRLF between Chinese spanned")
        << str("后浇 \r\n　带") << str("后浇带") << Places{{0, 7}};
    // 丙 keeps its place 3 in the text as given, not the 2 it would have once the break is taken
    // away.
    QTest::newRow("after a removed break") << str("甲\n乙丙") << str("丙") << Places{{3, 1}};
    QTest::newRow("break after Latin counts") << str("C30\n混凝土") << str("c30混凝土") << Places{};
    QTest::newRow("break between letters counts") << str("ab\ncd") << str("abcd") << Places{};
    QTest::newRow("several words, in text order")
        << str("采用C30，后浇带两侧") << str("两侧 c30") << Places{{2, 3}, {9, 2}};
    // Finds at 0 and 1 overlap and join to cover units 0 to 2; the find at 4 stands alone.
    QTest::newRow("overlaps of one word are one place")
        << str("层层层，层层") << str("层层") << Places{{0, 3}, {4, 2}};
    // 混凝土 at 0 and 凝土强度 at 1 join to cover units 0 to 4.
    QTest::newRow("overlaps of two words are one place")
        << str("混凝土强度等级") << str("混凝土 凝土强度") << Places{{0, 5}};
    QTest::newRow("a word inside another's find")
        << str("混凝土强度") << str("凝土 混凝土强度") << Places{{0, 5}};
    QTest::newRow("touching places stay two")
        << str("后浇带后浇带") << str("后浇带") << Places{{0, 3}, {3, 3}};
    QTest::newRow("at the start and the end")
        << str("梁板与梁") << str("梁") << Places{{0, 1}, {3, 1}};
    // Each character outside the basic plane takes two units, so the find starts at 3 and spans 3.
    QTest::newRow("outside the BMP")
        << str("甲\U00020000\U00020001乙") << str("\U00020001乙") << Places{{3, 3}};
    // Two units, the break, then two more give length 5 from 1.
    QTest::newRow("outside the BMP, across a break")
        << str("甲\U00020000\n\U00020001乙") << str("\U00020000\U00020001") << Places{{1, 5}};
    QTest::newRow("nothing typed") << str("后浇带") << str(" ") << Places{};
    QTest::newRow("not there") << str("后浇带") << str("施工缝") << Places{};
}

void TestHitPlaces::places()
{
    QFETCH(QString, text);
    QFETCH(QString, typed);
    QFETCH(Places, expected);
    const QStringList words = searchWords(typed);
    const Places found = hitPlaces(text, words);
    QCOMPARE(found, expected);

    // A place is there exactly when the search finds the text, and holds a
    // typed word once cleaned and folded.
    QStringList folded;
    for (const QString& w : words)
        folded.append(foldText(w));
    bool anyWord = false;
    // Presence is checked without hitPlaces, by testing each word alone against the whole cleaned,
    // folded text.
    for (const QString& w : folded)
        anyWord = anyWord || containsAll(foldText(cleanText(text)), {w});
    QCOMPARE(!found.isEmpty(), anyWord);
    for (const TextPlace& p : found) {
        // A place may span removed breaks, so its piece is cleaned and folded before a word is
        // looked for in it.
        const QString piece = foldText(cleanText(text.mid(p.start, p.length)));
        bool holds = false;
        for (const QString& w : folded)
            holds = holds || piece.contains(w);
        QVERIFY2(holds, qPrintable(piece));
    }
    // The index keeps cleaned texts: the same places, moved by what the
    // cleaning took away.
    const QString clean = cleanText(text);
    // Only the count is compared, because cleaning moves starts and lengths.
    QCOMPARE(hitPlaces(clean, words).size(), found.size());
}

QTEST_GUILESS_MAIN(TestHitPlaces)
#include "tst_hitplaces.moc"
