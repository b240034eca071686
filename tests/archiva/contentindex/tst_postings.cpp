#include "archiva/contentindex/postings.h"
#include "archiva/contentindex/text.h"

#include <QRandomGenerator>
#include <QTest>

using namespace archiva::contentindex;

namespace {

QString str(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Lists of the texts as a search reads them back: every block's bytes of a
// token, blocks in order.
QHash<QString, TokenList> readBack(const std::vector<BlockLists>& blocks)
{
    QHash<QString, TokenList> lists;
    for (const BlockLists& block : blocks)
        for (const auto& [utf8, bytes] : block.sorted()) {
            const QString token = QString::fromUtf8(utf8);
            lists[token].append(bytes->data(), qsizetype(bytes->size()), placesKept(token));
        }
    return lists;
}

std::vector<qint64> scan(const QMap<qint64, QString>& texts, const QString& word)
{
    std::vector<qint64> docs;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        if (it.value().contains(word))
            docs.push_back(it.key());
    return docs;
}

} // namespace

class TestPostings : public QObject
{
    Q_OBJECT

private slots:
    void parts_data();
    void parts();
    void listsEqualScan();
    void damagedList();
};

void TestPostings::parts_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QList<WordPart>>("expected");
    QTest::newRow("one character") << str("土") << QList<WordPart>{{str("土"), 0}};
    QTest::newRow("three: the word itself") << str("后浇带") << QList<WordPart>{{str("后浇带"), 0}};
    QTest::newRow("four: first and last three")
        << str("后浇带施") << QList<WordPart>{{str("后浇带"), 0}, {str("浇带施"), 1}};
    QTest::newRow("six: two runs")
        << str("混凝土强度等") << QList<WordPart>{{str("混凝土"), 0}, {str("强度等"), 3}};
    QTest::newRow("seven: every third and the last")
        << str("c30混凝土强度")
        << QList<WordPart>{{str("c30"), 0}, {str("混凝土"), 3}, {str("土强度"), 5}};
    QTest::newRow("outside the basic plane: places in UTF-16")
        << str("𠀋土木工") << QList<WordPart>{{str("𠀋土木"), 0}, {str("土木工"), 2}};
    QTest::newRow("repeated runs kept with their places")
        << str("土土土土土土") << QList<WordPart>{{str("土土土"), 0}, {str("土土土"), 3}};
}

// A word is looked up by runs of three that cover it, each at its distance.
void TestPostings::parts()
{
    QFETCH(QString, word);
    QFETCH(QList<WordPart>, expected);
    QCOMPARE(wordParts(word), expected);
}

// Random texts over a few characters, so that most runs of three are found
// in most texts and only their places decide; blanks, characters outside
// the basic plane and several blocks of ids. Every word up to nine long
// cut from the texts, and some not in them, against a plain scan.
void TestPostings::listsEqualScan()
{
    QRandomGenerator random(20261213);
    const QStringList alphabet{str("土"), str("木"), str("混"), str("a"),
                               str("1"),  str("𠀋"), str(" "),  str("\n")};
    QMap<qint64, QString> texts;
    std::vector<BlockLists> blocks(3);
    qint64 doc = 1;
    for (int i = 0; i < 300; ++i) {
        doc += 1 + random.bounded(40); // ids with gaps, over three blocks
        if (doc >= 3 * postingBlock)
            break;
        QString text;
        const int length = random.bounded(i % 10 == 0 ? 200 : 40);
        for (int k = 0; k < length; ++k)
            text += alphabet[random.bounded(alphabet.size())];
        texts.insert(doc, text);
        blocks[std::size_t(blockOf(doc))].add(doc, text);
    }
    // A block's ids spread: doc += … above moves through all three blocks.
    doc = postingBlock * 2 + 5;
    texts.insert(doc, str("混凝土土木"));
    blocks[2].add(doc, texts.value(doc));
    const QHash<QString, TokenList> lists = readBack(blocks);

    QSet<QString> words{str("土木混凝"), str("a1a1a1a1"), str("𠀋𠀋𠀋𠀋𠀋")};
    for (const QString& text : texts)
        for (int n = 1; n <= 9 && words.size() < 4000; ++n) {
            const int start = text.size() > n ? random.bounded(int(text.size()) - n) : 0;
            QString w = text.mid(start, n).simplified().remove(QLatin1Char(' '));
            if (!w.isEmpty() && !w.front().isLowSurrogate() && !w.back().isHighSurrogate())
                words.insert(w);
        }
    int found = 0;
    for (const QString& w : words) {
        const std::vector<qint64> expected = scan(texts, w);
        const std::vector<qint64> got = documentsWith(wordParts(w), lists);
        QVERIFY2(got == expected, qPrintable(QStringLiteral("%1: %2 found, %3 expected")
                                                 .arg(w)
                                                 .arg(got.size())
                                                 .arg(expected.size())));
        found += expected.empty() ? 0 : 1;
    }
    QVERIFY(found > words.size() / 2);
}

// A list cut short or holding a number that never ends is read as far as it
// goes: fewer documents, never a crash or a document that is not there.
void TestPostings::damagedList()
{
    BlockLists block;
    block.add(3, str("混凝土强度"));
    block.add(9, str("混凝土强度"));
    QByteArray whole;
    for (const auto& [utf8, bytes] : block.sorted())
        if (utf8 == str("混凝土").toUtf8())
            whole = QByteArray(bytes->data(), qsizetype(bytes->size()));
    QVERIFY(!whole.isEmpty());
    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        TokenList list;
        list.append(whole.constData(), cut, true);
        QVERIFY(list.docs.size() <= 2);
        QCOMPARE(list.first.size(), list.docs.size() + 1);
        for (qint64 d : list.docs)
            QVERIFY(d == 3 || d == 9);
    }
    TokenList endless;
    const QByteArray bad(12, char(0xff));
    endless.append(bad.constData(), bad.size(), true);
    QVERIFY(endless.docs.empty());
}

QTEST_APPLESS_MAIN(TestPostings)
#include "tst_postings.moc"
