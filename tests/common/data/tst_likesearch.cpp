/*
 * Checks that the program's LIKE matching gives the same rows as SQLite's own LIKE, over
 * mixed-case, CJK, non-UTF-8 and NUL-holding texts. initTestCase must run first: it builds the
 * shared keyed file from rows, reads each cell's text, hex bytes and id once, and points
 * m_connection at that file. Each test asks the engine on a separate handle for the expected ids.
 * It then compares them with LikePattern alone, with a QueryDataset running the statement, or with
 * a QueryDataset answering from a whole-table listing it opened earlier. Other tests cover UTF-8
 * checking, dropping the held rows after a change, raw byte patterns, the pattern length limit and
 * a locked file.
 */
#include "enginefixture.h"

#include "common/data/connection.h"
#include "common/data/dataerror.h"
#include "common/data/likepattern.h"
#include "common/data/querydataset.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <optional>

using data::Connection;
using data::LikePattern;
using data::QueryDataset;

namespace {

// Texts that tell the matchers apart: case, CJK, wildcard characters as
// text, characters of every UTF-8 length, empty, null.
const char* const rows = R"sql(
CREATE TABLE t (id INTEGER PRIMARY KEY, txt TEXT, other TEXT);
INSERT INTO t (txt, other) VALUES
    ('abc', 'x'), ('ABC', 'x'), ('aXc', 'y'), ('ac', 'y'), ('abcabc', 'z'),
    ('混凝土结构', 'x'), ('混_土', 'x'), ('混凝 土', 'y'),
    ('100% 检测', 'x'), ('100 检测', 'y'), ('a_c', 'z'),
    ('Steel Frame', 'x'), ('steel_frame', 'y'), ('STEEL-FRAME-STEEL', 'z'),
    ('café', 'x'), ('CAFÉ', 'y'), ('😀 smile', 'z'), ('say "hi"', 'x'), ('O''Neil', 'y'),
    ('', 'x'), (NULL, 'y'), ('a', NULL), ('ab', 'ab'),
    -- Long texts, searched sixteen places at a time: hits and near misses
    -- at every offset, a NUL (the engine stops there), and a character that
    -- runs on past a searched one.
    ('The quick brown fox jumps over the lazy dog: Steel Frame, 混凝土结构 and 100% 检测', 'x'),
    ('0123456789cdefgh0123456789CDEFGH 钢结构工程施工质量验收规范 GB 50205-2020 CURTAIN wall', 'y'),
    ('xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx 混合土 混_土 混凝 土 steel-frame 凝土', 'z'),
    ('xyz' || char(0) || ' after a NUL: 混凝土结构 steel frame 0123456789cdefgh', 'x'),
    (CAST(X'303132333435363738396364656667683031323320E6B7B7E5879DE59C9FBF20E7BB93E69E84207461696C'
          AS TEXT), 'y'),
    -- Bytes that are not UTF-8, which the engine still reads as characters:
    -- a lone continuation byte (U+0080 to U+00BF), a cut-off character, an
    -- overlong form, U+FFFE and an overlong '/' (both U+FFFD), a character
    -- with one continuation byte too many.
    (CAST(X'6180' AS TEXT), 'x'), (CAST(X'80E6B7B7' AS TEXT), 'y'), (CAST(X'E6B7' AS TEXT), 'z'),
    (CAST(X'E08280' AS TEXT), 'x'), (CAST(X'EFBFBE' AS TEXT), 'y'),
    (CAST(X'C0AF2021' AS TEXT), 'z'), (CAST(X'C3A980' AS TEXT), 'x'),
    -- Found by tst_likedifferential.
    (CAST(X'C0C280C280C3A980' AS TEXT), 'y'), (CAST(X'E5879DC39FC0C39F' AS TEXT), 'z');
)sql";

// clang-format off
const QStringList patterns{
    "",        "%",           "%%",           "_",      "%a%",     "%A%",
    "a%",      "%c",          "a_c",          "_b_",    "%_%",     "___",
    "%混_土%", "混%",         "%土",          "%100%%", "%\\_%",   "%steel%frame%",
    "%STEEL%", "steel_frame", "%é%",          "%É%",    "caf_",    "_ smile",
    "%😀%",     "%\"%",        "%'%",          "ab%ab",  "%ab%ab%", "a%b%c",
    "%b%",     "%凝 %",       "%FRAME-STEEL", "%%a%%",  "_%_",     "%x%y%",
    "%混凝土%", "%混凝%",      "%凝土",        "%steel frame%", "%STEEL FRAME%",
    "%curtain WALL", "%gb 50205%", "%0123456789CDEFGH%", "%钢结构工程%规范%",
    "%tail",   "%检测",       "%fox%dog%",    "%after%", "xyz%",
    "%_",      "__",          "%a_",          "a_",     "_%\u00b7", "%\u0080%",
    "\u0080",  "%\u0080",     "%\u01b7",      "%\ufffd%", "%\ufffd_%", "_\u6df7%",
    "%\u3a40", "%\u00ff%",    "%\u00e9%",     "%!"};
// clang-format on

// The whole table t, and a search of its column txt.
data::LikeSearch wholeT()
{
    // An empty term list reads every row of t; the tests open this before a search so that the
    // search can be answered from the held rows.
    return {QStringLiteral("t"), {}};
}

// One condition, txt LIKE pattern, on table t.
data::LikeSearch txtLike(const QString& pattern)
{
    return {QStringLiteral("t"), {{QStringLiteral("txt"), pattern}}};
}

// Patterns cut at U+0000, where the engine stops reading them.
QString withNul(const char* before, const char* after)
{
    // QChar(0) becomes a single zero byte in toUtf8, so withNul("%a", "zz%") hands the matchers
    // six bytes, 25 61 00 7a 7a 25, with the NUL in the middle.
    return QString::fromUtf8(before) + QChar(0) + QString::fromUtf8(after);
}

} // namespace

// QTest runs the slots in declaration order, each _data slot feeding rows to the test of the same
// name; the fields are filled once by initTestCase and shared by the tests on like.db.
class TestLikeSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAsTheEngine_data();
    void sameAsTheEngine();
    void twoConditions();
    void searchesLearnWhichTextIsValid();
    void validUtf8_data();
    void validUtf8();
    void memoryAnswersOnlyWhileUnchanged();
    void bytePatterns_data();
    void bytePatterns();
    void patternTooLong();
    void unreadableVersionIsAChange();

private:
    QString path() const { return m_dir.filePath(QStringLiteral("like.db")); }
    // Runs sql with values bound on a handle of its own, through fixture::column, and returns one
    // column as strings; this is the reference answer the tests compare against.
    QStringList engine(const QString& sql, const QStringList& values) const
    {
        return fixture::column(path(), sql, values, engine::password());
    }

    QTemporaryDir m_dir;
    // Read once: keyed files are slow to open.
    QStringList m_texts;
    // hex(txt) keeps the bytes after a NUL and bytes that are not UTF-8, which the plain text
    // column would lose or change.
    QStringList m_stored;
    // The three lists are read by separate selects without order by and indexed together, so they
    // rely on the engine giving rows of t in the same order each time.
    QStringList m_ids;
    // Shared by sameAsTheEngine and bytePatterns, so both run on one handle for the whole test
    // case.
    Connection m_connection;
};

void TestLikeSearch::initTestCase()
{
    // Creates the file and runs the whole rows script on it.
    engine::make(path(), QString::fromUtf8(rows));
    m_texts = engine(QStringLiteral("select txt from t"), {});
    m_stored = engine(QStringLiteral("select hex(txt) from t"), {});
    m_ids = engine(QStringLiteral("select id from t"), {});
    m_connection.setConnectionString(engine::connectionString(path()));
}

void TestLikeSearch::sameAsTheEngine_data()
{
    QTest::addColumn<QString>("pattern");
    for (const QString& p : patterns)
        QTest::newRow(qPrintable(p.isEmpty() ? QStringLiteral("(empty)") : p)) << p;
    // Row names spell out NUL, because qPrintable of the pattern itself would end at the zero.
    QTest::newRow("%a NUL zz%") << withNul("%a", "zz%");
    QTest::newRow("%混 NUL %") << withNul("%混", "%");
    QTest::newRow("NUL %") << withNul("", "%");
}

void TestLikeSearch::sameAsTheEngine()
{
    QFETCH(QString, pattern);
    // The engine's own LIKE, on a handle without our matcher.
    const QStringList expected =
        engine(QStringLiteral("select id from t where txt like ?"), {pattern});

    // The matcher alone, on the bytes as stored (not all of them valid
    // UTF-8) up to the first NUL, where the engine stops.
    const QStringList& texts = m_texts;
    const QStringList& stored = m_stored;
    const QStringList& ids = m_ids;
    QStringList direct;
    // Built from the pattern's UTF-8 bytes, a NUL included, exactly as the engine receives them.
    const LikePattern compiled(pattern.toUtf8().toStdString());
    for (int i = 0; i < ids.size(); ++i) {
        // txt LIKE anything is NULL for a NULL cell, so the engine never lists it and the matcher
        // must not be asked.
        if (texts[i] == QLatin1String("<null>"))
            continue;
        QByteArray bytes = QByteArray::fromHex(stored[i].toLatin1());
        // The row 'xyz' || char(0) || ... is cut to xyz, so xyz% matches it and %after% does not,
        // as the engine decides.
        if (bytes.contains('\0'))
            bytes.truncate(bytes.indexOf('\0'));
        if (compiled.matches(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
            direct << ids[i];
    }
    // direct follows m_ids' order and expected comes from a select without order by, so the two
    // lists must agree in order as well as content.
    QCOMPARE(direct, expected);

    // Through a connection: first by statement, then from memory.
    QueryDataset query(QStringLiteral("ADOQuery1"), &m_connection);
    auto idsOf = [&] {
        QStringList out;
        for (query.first(); !query.eof(); query.next())
            out << query.fieldText(QStringLiteral("id"));
        return out;
    };
    // Nothing is held yet on a fresh dataset, so this open has to run a statement.
    query.setSearch(txtLike(pattern));
    query.open();
    QVERIFY(!query.answeredFromMemory());
    QCOMPARE(idsOf(), expected);

    // A whole-table read, then the same search again: now it must come from the held rows, with
    // the same ids, order and count.
    query.setSearch(wholeT());
    query.open();
    query.setSearch(txtLike(pattern));
    query.open();
    QVERIFY(query.answeredFromMemory());
    QCOMPARE(idsOf(), expected);
    QCOMPARE(query.recordCount(), expected.size());
}

void TestLikeSearch::twoConditions()
{
    Connection connection;
    connection.setConnectionString(engine::connectionString(path()));
    // A connection of its own, so the listing held here is independent of the one the per-pattern
    // tests keep replacing.
    QueryDataset query(QStringLiteral("ADOQuery1"), &connection);
    query.setSearch(wholeT());
    query.open();
    for (const QStringList& values :
         {QStringList{"%a%", "%x%"}, QStringList{"%", "%"}, QStringList{"%c%", "y"}}) {
        data::LikeSearch search = txtLike(values[0]);
        // Terms are joined with AND; a value with no wildcard, such as y, needs other to equal it,
        // apart from ASCII case.
        search.terms.append({QStringLiteral("other"), values[1]});
        query.setSearch(search);
        query.open();
        // Every pair comes from memory, because nothing changed since the whole-table read.
        QVERIFY(query.answeredFromMemory());
        QStringList got;
        for (query.first(); !query.eof(); query.next())
            got << query.fieldText(QStringLiteral("id"));
        QCOMPARE(got, engine(QStringLiteral("select id from t where txt like ? and other like ?"),
                             values));
    }
}

void TestLikeSearch::searchesLearnWhichTextIsValid()
{
    // Text the engine reads as a searched character though its bytes differ:
    // an overlong 混 (f0 86 b7 b7) and é (e0 83 a9), a lone b7 (U+00B7), in
    // either column, before a NUL, in the last row.
    const QString file = m_dir.filePath(QStringLiteral("validity.db"));
    engine::make(file, QStringLiteral(R"sql(
        CREATE TABLE u (id INTEGER PRIMARY KEY, a TEXT, b TEXT);
        INSERT INTO u (a, b) VALUES
            ('混凝土', 'café'),
            (CAST(X'F086B7B7E5879DE59C9F' AS TEXT), '无'),
            ('钢结构', CAST(X'E083A9' AS TEXT)),
            (CAST(X'61B7' AS TEXT), CAST(X'F086B7B7' AS TEXT)),
            ('混凝', 'éx'),
            (CAST(X'F086B7B7' AS TEXT) || char(0) || '钢', 'a·'),
            ('a·', CAST(X'62E083A9' AS TEXT));
    )sql"));
    Connection connection;
    connection.setConnectionString(engine::connectionString(file));
    QueryDataset query(QStringLiteral("ADOQuery1"), &connection);
    query.setSearch({QStringLiteral("u"), {}});
    query.open();

    // One listing, searches in turn: a cell's validity is learnt when a
    // search first misses it byte for byte; a hit, or a row an earlier
    // condition ruled out, leaves it to a later search.
    struct Search
    {
        QStringList columns;
        QStringList values;
    };
    // Order matters: each search may learn the validity of cells that earlier ones left open, and
    // the later ones check that what was learnt stays right.
    const Search searches[] = {
        {{"a"}, {"%凝%"}}, {{"a"}, {"%混凝%"}}, {{"a", "b"}, {"%钢%", "%é%"}},
        {{"b"}, {"%é%"}},  {{"b"}, {"%混%"}},   {{"b", "a"}, {"%é%", "%钢%"}},
        {{"a"}, {"%·%"}},  {{"a"}, {"%混%"}},   {{"b"}, {"%·%"}},
    };
    for (const Search& search : searches) {
        QStringList conditions;
        data::LikeSearch held{QStringLiteral("u"), {}};
        for (qsizetype i = 0; i < search.columns.size(); ++i) {
            conditions << search.columns[i] + QStringLiteral(" like ?");
            // Terms follow the columns' order, so {"b", "a"} checks the same two conditions as
            // {"a", "b"} with b tested first.
            held.terms.append({search.columns[i], search.values[i]});
        }
        const QString where = QStringLiteral(" where ") + conditions.join(QStringLiteral(" and "));
        const QStringList expected = fixture::column(
            file, QStringLiteral("select id from u") + where, search.values, engine::password());
        query.setSearch(held);
        query.open();
        QVERIFY(query.answeredFromMemory());
        QStringList got;
        for (query.first(); !query.eof(); query.next())
            got << query.fieldText(QStringLiteral("id"));
        QCOMPARE(got, expected);
    }
}

void TestLikeSearch::validUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    // clang-format off
    const struct { const char* name; const char* bytes; bool valid; } cases[] = {
        {"NUL", "\0", true},
        {"2 bytes, lowest", "\xc2\x80", true},
        {"2 bytes, highest", "\xdf\xbf", true},
        {"3 bytes, lowest", "\xe0\xa0\x80", true},
        {"last before surrogates", "\xed\x9f\xbf", true},
        {"U+FFFF", "\xef\xbf\xbf", true},
        {"4 bytes, lowest", "\xf0\x90\x80\x80", true},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
        {"lone continuation", "\x80", false},
        {"lone BF", "\xbf", false},
        {"overlong 2 bytes C0", "\xc0\x80", false},
        {"overlong 2 bytes C1", "\xc1\xbf", false},
        {"overlong 3 bytes", "\xe0\x9f\xbf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"overlong 4 bytes", "\xf0\x8f\xbf\xbf", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"F5", "\xf5\x80\x80\x80", false},
        {"FF", "\xff", false},
        {"cut 2 of 2", "\xc3", false},
        {"cut 3 of 3", "\xe4\xb8", false},
        {"cut 2 of 3", "\xe4", false},
        {"cut 4 of 4", "\xf0\x9f\x98", false},
        {"cut 3 of 4", "\xf0\x9f", false},
        {"continuation too many", "\xc3\xa9\x80", false},
        {"3 bytes then 4-byte lead", "\xe4\xb8\xad\xf0", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // strlen would give zero for the NUL case, so a leading zero means a one-byte text; no
        // other case holds a zero byte, so strlen is its length.
        const QByteArray bytes(c.bytes, c.bytes[0] ? qsizetype(std::strlen(c.bytes)) : 1);
        QTest::newRow(c.name) << bytes << c.valid;
    }
}

void TestLikeSearch::validUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    // Valid text before and after, Chinese and ASCII: the bytes at every
    // place of the blocks the text is checked in, and at its end.
    auto filler = [](int size) {
        QByteArray out;
        while (out.size() + 3 <= size)
            out += "中";
        return out + QByteArray(size - out.size(), 'a');
    };
    // The fastest check this processor allows, and the portable one.
    struct Fastest
    {
        ~Fastest() { LikePattern::usePortableUtf8Check(false); }
    } restore;
    for (const bool portable : {false, true}) {
        LikePattern::usePortableUtf8Check(portable);
        // 71 lengths before and 41 after, so each case is checked in 2911 texts for each of the
        // two checks.
        for (int before = 0; before <= 70; ++before) {
            for (int after = 0; after <= 40; ++after) {
                const QByteArray text = filler(before) + bytes + filler(after);
                if (LikePattern::validUtf8(
                        std::string_view(text.constData(), std::size_t(text.size()))) != valid)
                    QFAIL(qPrintable(QStringLiteral("%1, %2 bytes before, %3 after: %4")
                                         .arg(portable ? "portable" : "fastest")
                                         .arg(before)
                                         .arg(after)
                                         .arg(QString::fromLatin1(text.toHex(' ')))));
            }
        }
    }
}

void TestLikeSearch::memoryAnswersOnlyWhileUnchanged()
{
    // A file of its own, because the changes below would break the texts initTestCase read from
    // like.db.
    const QString file = m_dir.filePath(QStringLiteral("changing.db"));
    engine::make(file, QString::fromUtf8(rows));
    Connection connection;
    connection.setConnectionString(engine::connectionString(file));
    QueryDataset query(QStringLiteral("ADOQuery1"), &connection);
    auto search = [&](const QString& pattern) {
        query.setSearch(txtLike(pattern));
        query.open();
        return query.recordCount();
    };
    query.setSearch(wholeT());
    query.open();
    // %abc% matches abc, ABC and abcabc: LIKE ignores ASCII case.
    QCOMPARE(search(QStringLiteral("%abc%")), 3);
    QVERIFY(query.answeredFromMemory());

    // Another program changes a row: the statement runs again.
    engine::execute(file, QStringLiteral("UPDATE t SET txt = 'zzz' WHERE id = 1"));
    QCOMPARE(search(QStringLiteral("%abc%")), 2);
    QVERIFY(!query.answeredFromMemory());
    // Still by statement: no whole-table read has happened since the change.
    QCOMPARE(search(QStringLiteral("%zzz%")), 1);
    QVERIFY(!query.answeredFromMemory());

    // A whole-table read again, then a change through this connection.
    query.setSearch(wholeT());
    query.open();
    // After the update, %ab% matches ABC, abcabc and ab.
    QCOMPARE(search(QStringLiteral("%ab%")), 3);
    QVERIFY(query.answeredFromMemory());
    // The edit goes to the record current after the search and is posted through this connection,
    // after which the held rows must no longer answer.
    query.edit();
    query.setFieldText(QStringLiteral("txt"), QStringLiteral("ab-edited"));
    query.post();
    QCOMPARE(search(QStringLiteral("%edited%")), 1);
    QVERIFY(!query.answeredFromMemory());

    // A column the table lacks goes to the engine, which says so.
    query.setSearch(wholeT());
    query.open();
    // The held rows have no such column, so the search has to go to the engine, which raises the
    // error.
    query.setSearch({QStringLiteral("t"), {{QStringLiteral("nosuch"), QStringLiteral("%")}}});
    QVERIFY_THROWS_EXCEPTION(data::DataError, query.open());
}

void TestLikeSearch::bytePatterns_data()
{
    // Patterns no text box gives, only a statement: bytes that are not
    // UTF-8, read by the engine as U+0080 to U+00BF or U+FFFD.
    QTest::addColumn<QByteArray>("pattern");
    QTest::newRow("%80 80%") << QByteArray("%\x80\x80%");
    QTest::newRow("%80%") << QByteArray("%\x80%");
    QTest::newRow("%C3%C3 9F%") << QByteArray("%\xc3%\xc3\x9f%");
    QTest::newRow("%C3") << QByteArray("%\xc3");
    QTest::newRow("%E6 B7") << QByteArray("%\xe6\xb7");
    QTest::newRow("%C0 AF_%") << QByteArray("%\xc0\xaf_%");
    QTest::newRow("_FF%") << QByteArray("_\xff%");
    QTest::newRow("%BF") << QByteArray("%\xbf");
}

// The same bytes bound on a fresh handle and on the shared connection's handle must give the same
// ids; order by id makes the order fixed.
void TestLikeSearch::bytePatterns()
{
    QFETCH(QByteArray, pattern);
    sqlite3* raw = engine::openRaw(path());
    const char* sql = "select id from t where txt like ? order by id";
    auto ids = [&](sqlite3* db) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        // Bound byte for byte, without checking or converting the bytes that are not UTF-8;
        // SQLITE_TRANSIENT makes SQLite copy them.
        sqlite3_bind_text(stmt, 1, pattern.constData(), int(pattern.size()), SQLITE_TRANSIENT);
        QStringList out;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out << QString::number(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
        return out;
    };
    const QStringList expected = ids(raw);
    // Closed before the second run; the lambda takes the handle as an argument, so it does not use
    // raw again.
    sqlite3_close(raw);
    QCOMPARE(ids(m_connection.handle()), expected);
}

void TestLikeSearch::patternTooLong()
{
    sqlite3* raw = engine::openRaw(path());
    // A new value of -1 only reads the current limit.
    const int limit = sqlite3_limit(raw, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    // The engine's answer: an error, or the ids.
    auto reference = [&](const QString& pattern) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw, "select id from t where txt like ?", -1, &stmt, nullptr);
        const QByteArray bytes = pattern.toUtf8();
        sqlite3_bind_text(stmt, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        QStringList ids;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            ids << QString::number(sqlite3_column_int64(stmt, 0));
        // Any end other than SQLITE_DONE turns the answer into the single error message, so the
        // two sides' errors can be compared as text.
        if (rc != SQLITE_DONE)
            ids = QStringList{QString::fromUtf8(sqlite3_errmsg(raw))};
        sqlite3_finalize(stmt);
        return ids;
    };

    Connection connection;
    connection.setConnectionString(engine::connectionString(path()));
    QueryDataset query(QStringLiteral("ADOQuery1"), &connection);
    // The program's answer, from memory or by statement.
    auto search = [&](const QString& pattern, bool fromMemory) {
        if (fromMemory) {
            query.setSearch(wholeT());
            query.open();
        }
        query.setSearch(txtLike(pattern));
        QStringList ids;
        try {
            query.open();
            for (query.first(); !query.eof(); query.next())
                ids << query.fieldText(QStringLiteral("id"));
        } catch (const data::DataError& e) {
            const QString text = e.message();
            const qsizetype open = text.indexOf(QStringLiteral("（"));
            // Keeps the text between the full-width opening parenthesis and the last character:
            // for x（abc） open is 1 and mid(2, 3) gives abc.
            ids << text.mid(open + 1, text.size() - open - 2);
        }
        return ids;
    };

    const QString tooComplex = QStringLiteral("LIKE or GLOB pattern too complex");
    // clang-format off
    const QStringList cases{
        QString(limit, QLatin1Char('%')),
        QString(limit + 1, QLatin1Char('%')),
        QStringLiteral("%") + QString(limit - 1, QLatin1Char('a')),
        QStringLiteral("%a") + QString(limit - 1, QLatin1Char('_')),
        // Bytes, not characters: 3 bytes each.
        QString(limit / 3 + 1, QChar(0x6df7)),
        // Counted to the end, past the NUL where matching stops.
        withNul("%", "") + QString(limit, QLatin1Char('x')),
    };
    // clang-format on
    for (const QString& pattern : cases) {
        const QStringList expected = reference(pattern);
        QCOMPARE(search(pattern, false), expected);
        QVERIFY(!query.answeredFromMemory());
        // The same pattern again after a whole-table read, so the memory path must give the same
        // ids or the same error.
        QCOMPARE(search(pattern, true), expected);
    }
    // Proves that the cases reach both sides of the limit: one is refused and one gives rows.
    QCOMPARE(reference(cases[1]), QStringList{tooComplex});
    QVERIFY(reference(cases[0]).size() > 1);
    sqlite3_close(raw);
}

namespace {

// Another program holding the file: a busy handler that gives up at once,
// and may first end the other program's lock.
struct Holder
{
    // Emptying the optional ends the other program's lock.
    std::optional<fixture::ExclusiveLock> lock;
    bool releaseWhenBusy = false;
    int busy = 0;
};

// Counts each call; returning 0 makes SQLite stop waiting and return busy at once, and with
// releaseWhenBusy the lock is dropped first, so a later read finds the file free.
int giveUp(void* context, int)
{
    auto* holder = static_cast<Holder*>(context);
    ++holder->busy;
    if (holder->releaseWhenBusy)
        holder->lock.reset();
    return 0;
}

} // namespace

void TestLikeSearch::unreadableVersionIsAChange()
{
    const QString file = m_dir.filePath(QStringLiteral("locked.db"));
    engine::make(file, QString::fromUtf8(rows));
    Connection connection;
    connection.setConnectionString(engine::connectionString(file));
    QueryDataset query(QStringLiteral("ADOQuery1"), &connection);
    Holder holder;
    // holder is passed as the handler's context, so it must stay alive while this handle can meet
    // a lock.
    sqlite3_busy_handler(connection.handle(), giveUp, &holder);

    // The listing's version cannot be read (the lock ends right after), its
    // rows can.
    holder.lock.emplace(file, engine::password());
    holder.releaseWhenBusy = true;
    query.setSearch(wholeT());
    query.open();
    // Shows the handler ran and ended the lock, so the read went on without a readable version.
    QVERIFY(holder.busy > 0);
    QVERIFY(!holder.lock);
    const int listed = query.recordCount();

    // Another program adds a row, then holds the file again: the search
    // must not answer from the rows held.
    engine::execute(file, QStringLiteral("INSERT INTO t (txt) VALUES ('abc new')"));
    // This time the lock stays, so the search either fails or must run its statement.
    holder.releaseWhenBusy = false;
    holder.lock.emplace(file, engine::password());
    query.setSearch(txtLike(QStringLiteral("%abc%")));
    bool failed = false;
    try {
        query.open();
    } catch (const data::DataError&) {
        failed = true;
    }
    QVERIFY(!query.answeredFromMemory());
    if (!failed)
        QCOMPARE(query.recordCount(), 4);

    // Free again: the statement's answer, with the new row.
    holder.lock.reset();
    // The same search on a free file, run as a statement, finds the new row.
    query.open();
    QCOMPARE(query.recordCount(), 4);
    query.setSearch(wholeT());
    query.open();
    // The whole-table read must also include the added row.
    QCOMPARE(query.recordCount(), listed + 1);
}

// Runs the test slots with a console application object only, with no GUI.
QTEST_GUILESS_MAIN(TestLikeSearch)
#include "tst_likesearch.moc"
