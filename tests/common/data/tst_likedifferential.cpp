/*
 * Compares three answers to LIKE over random texts and patterns: the engine's own on a raw handle,
 * the program connection's, and a QueryDataset search over rows it holds in memory. Each round
 * stores fresh texts in table t, with id i+1 for text i, then runs its patterns against them. run
 * gives the two statement answers, and the dataset's answer comes from the ids it lists. A single
 * seeded Generator drives every choice, so the same seed and rounds replay the same cases.
 * Differences are gathered with their seed and hex bytes, and any one fails the test.
 */
#include "enginefixture.h"

#include "common/data/connection.h"
#include "common/data/dataerror.h"
#include "common/data/querydataset.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using data::Connection;
using data::QueryDataset;

// Random texts and patterns, answered three ways: the engine's own LIKE on a
// handle without our function, our `like` on a program connection, and the
// in-memory search over rows held by a dataset. Any difference is printed
// with its seed and bytes, ready to become a row of tst_likesearch.
//
//   LIKE_DIFF_SEED=n    another seed (default fixed)
//   LIKE_DIFF_ROUNDS=n  rounds of fresh texts and patterns (default 8, about
//                       750,000 cases and two seconds)
namespace {

// Per round, 300 rows go into t and 200 patterns are each checked against all of them.
constexpr int textsPerRound = 300;
constexpr int patternsPerRound = 200;

// What a statement gave for one pattern: per text 0, 1 or -1 (null), or the
// engine's error.
struct Answer
{
    // One entry per row of t, in id order.
    std::vector<int> values;
    QString error;
};

// A missing pattern binds SQL NULL. Bytes are bound with their length and copied, so NUL bytes and
// bytes that are not UTF-8 reach the engine unchanged.
Answer run(sqlite3* db, const std::optional<QByteArray>& pattern)
{
    Answer answer;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "select txt like ? from t order by id", -1, &stmt, nullptr) !=
        SQLITE_OK)
        qFatal("prepare: %s", sqlite3_errmsg(db));
    if (pattern)
        sqlite3_bind_text(stmt, 1, pattern->constData(), int(pattern->size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(stmt, 1);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        answer.values.push_back(
            sqlite3_column_type(stmt, 0) == SQLITE_NULL ? -1 : sqlite3_column_int(stmt, 0));
    }
    // On a failed step the partial values are dropped, so callers compare only the error text.
    if (rc != SQLITE_DONE) {
        answer.values.clear();
        answer.error = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
    return answer;
}

// Every method draws from the one seeded generator, so changing the order or number of draws
// changes which cases a seed produces.
class Generator
{
public:
    explicit Generator(quint32 seed) : m_random(seed) {}

    int below(int n) { return int(m_random.bounded(n)); }
    bool chance(int percent) { return below(100) < percent; }

    // One character or byte sequence; some are not UTF-8, some are NUL.
    QByteArray piece(bool wildcards)
    {
        static const char* const common[] = {
            "a", "b",  "c",  "A",  "B",    "C",  "x",    "Z", " ", "0", "9", "-",
            "'", "混", "凝", "土", "结构", "钢", "检测", "é", "É", "ß", "😀",
        };
        static const char* const odd[] = {
            "\x80",
            "\xbf",
            "\xc0",
            "\xc3",
            "\xe6\xb7",
            "\xe0\x82\x80",
            "\xc0\xaf",
            "\xed\xa0\x80",
            "\xef\xbf\xbe",
            "\xef\xbf\xbd",
            "\xf5\x80\x80\x80",
            "\xff",
            "\xc2\x80",
            "\xc2\xb7",
            "\xc3\xa9\x80",
            "\xf0\x80\x80\x80",
            "\xf4\x90\x80\x80",
            "\xe6\xb7\xb7\xb7",
            "\xc1\x81",
        };
        // With wildcards, r below 12 gives '%' and 12 to 21 gives '_'. Otherwise r below 80 gives
        // a common piece, below 97 an odd sequence, and the remaining 3 in 100 a NUL byte.
        const int r = below(100);
        if (wildcards && r < 22)
            return r < 12 ? QByteArray("%") : QByteArray("_");
        if (r < 80)
            return QByteArray(common[below(int(std::size(common)))]);
        if (r < 97)
            return QByteArray(odd[below(int(std::size(odd)))]);
        return QByteArray(1, '\0');
    }

    QByteArray text()
    {
        // One text in ten is long, with 20 to 219 pieces; the others have 0 to 11.
        const int length = chance(10) ? 20 + below(200) : below(12);
        QByteArray out;
        for (int i = 0; i < length; ++i)
            out += piece(chance(5));
        return out;
    }

    // Built from a text when there is one, so that many patterns hit.
    QByteArray pattern(const QList<QByteArray>& texts, int limit)
    {
        // Of 100 patterns, 2 are empty, 3 are near the length limit, 55 come from a stored text
        // when one exists, and the rest are random pieces.
        const int r = below(100);
        if (r < 2)
            return QByteArray();
        if (r < 5) {
            // At the engine's length limit, one either side.
            const int size = limit - 1 + below(3);
            QByteArray out(size, '%');
            if (chance(50))
                out[size / 2] = 'a';
            return out;
        }
        QByteArray out;
        if (r < 60 && !texts.isEmpty()) {
            // A random slice of a stored text: for "abc" with start 1 and size 2 the slice is
            // "bc", which may become "%B_%".
            const QByteArray& from = texts[below(int(texts.size()))];
            const int start = from.isEmpty() ? 0 : below(int(from.size()));
            const int size = from.isEmpty() ? 0 : below(int(from.size()) - start + 1);
            for (char c : from.mid(start, size)) {
                const int k = below(100);
                if (k < 8)
                    out += '_';
                else if (k < 14)
                    out += '%';
                else if (k < 20 && c >= 'a' && c <= 'z')
                    out += char(c - 32);
                else
                    out += c;
            }
            if (chance(70))
                out.prepend('%');
            if (chance(70))
                out.append('%');
        } else {
            const int length = below(8);
            for (int i = 0; i < length; ++i)
                out += piece(true);
        }
        return out;
    }

private:
    QRandomGenerator m_random;
};

QString hex(const QByteArray& bytes)
{
    // Byte sequences over 1024 bytes are shortened to their size and their first 32 bytes.
    return bytes.size() > 1024 ? QStringLiteral("%1 bytes starting %2")
                                     .arg(bytes.size())
                                     .arg(QString::fromLatin1(bytes.left(32).toHex()))
                               : QString::fromLatin1(bytes.toHex());
}

QString describe(int value)
{
    // -1 stands for null.
    return value < 0 ? QStringLiteral("null") : QString::number(value);
}

} // namespace

class TestLikeDifferential : public QObject
{
    Q_OBJECT

private slots:
    void sameAnswersAsTheEngine();
};

void TestLikeDifferential::sameAnswersAsTheEngine()
{
    // Seed and rounds come from the environment; a round count below 1 becomes 1.
    const quint32 seed = qEnvironmentVariableIsSet("LIKE_DIFF_SEED")
                             ? quint32(qEnvironmentVariableIntValue("LIKE_DIFF_SEED"))
                             : 20261212u;
    const int rounds = qMax(1, qEnvironmentVariableIsSet("LIKE_DIFF_ROUNDS")
                                   ? qEnvironmentVariableIntValue("LIKE_DIFF_ROUNDS")
                                   : 8);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("diff.db"));
    engine::make(file, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, txt TEXT)"));
    sqlite3* raw = engine::openRaw(file);
    // A negative new value makes sqlite3_limit return the current limit without changing it.
    const int limit = sqlite3_limit(raw, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    Connection connection;
    // The program connection's handle, queried with the same run statement as the raw one.
    connection.setConnectionString(engine::connectionString(file));
    sqlite3* program = connection.handle();
    QueryDataset query(QStringLiteral("ADOQuery1"), &connection);

    Generator generate(seed);
    qint64 cases = 0;
    QStringList mismatches;
    // Collects one line per difference; text is null when the whole statement's error differs.
    auto mismatch = [&](const char* where, const QByteArray* text, const QByteArray* pattern,
                        const QString& engineAnswer, const QString& ours) {
        mismatches << QStringLiteral("seed %1 %2: text %3 pattern %4: engine %5, ours %6")
                          .arg(seed)
                          .arg(QLatin1String(where))
                          .arg(text ? hex(*text) : QStringLiteral("null"))
                          .arg(pattern ? hex(*pattern) : QStringLiteral("null"))
                          .arg(engineAnswer, ours);
    };

    for (int round = 0; round < rounds; ++round) {
        // Fresh texts, some null, stored byte for byte.
        QList<std::optional<QByteArray>> texts;
        QList<QByteArray> nonNull;
        // Empties t and opens one transaction for the round's inserts, committed below.
        sqlite3_exec(raw, "BEGIN; DELETE FROM t", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO t (id, txt) VALUES (?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < textsPerRound; ++i) {
            std::optional<QByteArray> text;
            // Three texts in 100 are null; only the non-null ones feed patterns.
            if (!generate.chance(3)) {
                text = generate.text();
                nonNull << *text;
            }
            // Id i + 1 ties entry i of texts to the id the dataset lists.
            sqlite3_bind_int(insert, 1, i + 1);
            if (text)
                sqlite3_bind_text(insert, 2, text->constData(), int(text->size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(insert, 2);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            texts << text;
        }
        sqlite3_finalize(insert);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        // Whether the dataset currently holds all rows of t from an unfiltered open.
        bool listed = false;

        for (int p = 0; p < patternsPerRound; ++p) {
            std::optional<QByteArray> pattern;
            // One pattern in 100 is null.
            if (!generate.chance(1))
                pattern = generate.pattern(nonNull, limit);
            const Answer expected = run(raw, pattern);

            // Our like on a program connection.
            const Answer like = run(program, pattern);
            cases += texts.size();
            // When the engine fails, for example on an overlong pattern, ours must fail with the
            // same message. Values are compared only when neither fails.
            if (like.error != expected.error) {
                mismatch("like", nullptr, pattern ? &*pattern : nullptr, expected.error,
                         like.error);
            } else if (expected.error.isEmpty()) {
                QCOMPARE(int(expected.values.size()), int(texts.size()));
                for (int i = 0; i < texts.size(); ++i) {
                    if (like.values[std::size_t(i)] != expected.values[std::size_t(i)])
                        mismatch("like", texts[i] ? &*texts[i] : nullptr,
                                 pattern ? &*pattern : nullptr,
                                 describe(expected.values[std::size_t(i)]),
                                 describe(like.values[std::size_t(i)]));
                }
            }

            // The in-memory search, for patterns a text box can hold.
            if (pattern && QString::fromUtf8(*pattern).toUtf8() != *pattern)
                continue;
            if (!listed) {
                // An open with no filter loads all rows, so the searches that follow can be
                // answered from memory.
                query.setSearch({QStringLiteral("t"), {}});
                query.open();
                listed = true;
            }
            // Null only when there is no pattern: an empty one is text.
            const QString text = !pattern             ? QString()
                                 : pattern->isEmpty() ? QStringLiteral("")
                                                      : QString::fromUtf8(*pattern);
            query.setSearch({QStringLiteral("t"), {{QStringLiteral("txt"), text}}});
            QString error;
            QSet<int> found;
            try {
                query.open();
                for (query.first(); !query.eof(); query.next())
                    found << query.fieldText(QStringLiteral("id")).toInt();
            } catch (const data::DataError& e) {
                error = e.message();
            }
            // A statement's answer drops the rows held: list again.
            listed = query.answeredFromMemory();
            cases += texts.size();
            // The dataset must fail exactly when the engine does, with a message containing the
            // engine's.
            if (expected.error.isEmpty() != error.isEmpty() ||
                (!error.isEmpty() && !error.contains(expected.error))) {
                mismatch("memory", nullptr, pattern ? &*pattern : nullptr, expected.error, error);
                continue;
            }
            if (!error.isEmpty())
                continue;
            for (int i = 0; i < texts.size(); ++i) {
                // Null and 0 both count as no hit.
                const bool hit = expected.values[std::size_t(i)] == 1;
                if (hit != found.contains(i + 1))
                    mismatch("memory", texts[i] ? &*texts[i] : nullptr,
                             pattern ? &*pattern : nullptr, describe(hit), describe(!hit));
            }
        }
    }
    sqlite3_close(raw);

    qInfo("%lld cases (seed %u, %d rounds), %lld differences", cases, seed, rounds,
          qint64(mismatches.size()));
    // At most the first 50 are printed; the count above gives the total.
    for (const QString& line : mismatches.mid(0, 50))
        qWarning("%s", qPrintable(line));
    QVERIFY2(mismatches.isEmpty(), "answers differ from the engine's; cases printed above");
}

QTEST_GUILESS_MAIN(TestLikeDifferential)
#include "tst_likedifferential.moc"
