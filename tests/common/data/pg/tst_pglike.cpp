// The server's like must answer as the embedded engine does: the same table
// of texts and patterns, run by SQLite's own LIKE, by our matcher and by the
// server.
#include "common/data/likepattern.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/pg/pglike.h"
#include "support/liketable.h"
#include "support/pgserver.h"
#include "tools/serverschema.h"

#include <QTest>

#include <sqlite3.h>

using data::PgConnection;

using liketable::patterns;
using liketable::texts;

// Each pattern from liketable is checked three ways. SQLite's table gives the expected answer, and
// a LikePattern compiled from the same text must give the same one, as must the server table. All
// three answers are lists of row ids as decimal strings in ascending order. A row's id is its
// 1-based position in texts, so the lists can be compared directly.
class TestPgLike : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sameAsTheEmbeddedEngine_data();
    void sameAsTheEmbeddedEngine();
    void sameWithTheSearchIndex_data() { sameAsTheEmbeddedEngine_data(); }
    void sameWithTheSearchIndex();
    void nullsMatchNothing();
    void numberColumnsMatchAsText();

private:
    QStringList embedded(const QString& pattern);
    // Builds the WHERE clause from serverLikeExpression, with txt as the value and $1 as the
    // pattern, and binds the pattern as the only parameter. A null on queries m_pg. Passing
    // &m_indexed queries that connection instead, where the search_path makes the unqualified t
    // resolve to indexed.t.
    QStringList server(const QString& pattern, PgConnection* on = nullptr);

    // Owned by the test: opened in initTestCase and closed in cleanupTestCase. Its table has none
    // of the matcher functions the programs install, so LIKE here is SQLite's built-in one.
    sqlite3* m_sqlite = nullptr;
    // Reads public.t in the UTF-8 database; no search index is built on that table.
    PgConnection m_pg;
    // The same table with the search index, read where the index can be used
    // at all.
    PgConnection m_indexed;
};

// The order of steps matters. SQLite and public.t are both filled from texts with id i + 1, so
// their ids line up. The indexed copy is taken from public.t only after it is filled, so it holds
// the same rows and ids.
void TestPgLike::initTestCase()
{
    // SQLite's own LIKE: a plain in-memory database, without the matcher the
    // programs install.
    QCOMPARE(sqlite3_open(":memory:", &m_sqlite), SQLITE_OK);
    QCOMPARE(sqlite3_exec(m_sqlite, "CREATE TABLE t (id INTEGER PRIMARY KEY, txt TEXT)", nullptr,
                          nullptr, nullptr),
             SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(m_sqlite, "INSERT INTO t (id, txt) VALUES (?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < texts.size(); ++i) {
        const QByteArray t = texts[i].toUtf8();
        sqlite3_bind_int(insert, 1, i + 1);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because t is destroyed at the end of each
        // loop pass.
        sqlite3_bind_text(insert, 2, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
        // Reset lets the one prepared statement insert the next row. The next pass rebinds both
        // parameters.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);

    PGTEST_SERVER(pg);
    // A server in a UTF-8 locale, as an office's would be, where lower()
    // and ILIKE fold every letter.
    const QString db =
        pg->createDatabase(QStringLiteral("TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C.UTF-8'"));
    m_pg.setConnectionString(pg->connectionString(db));
    m_pg.exec(QStringLiteral("CREATE TABLE t (id integer PRIMARY KEY, txt varchar(50))"));
    for (int i = 0; i < texts.size(); ++i)
        m_pg.exec(QStringLiteral("INSERT INTO t (id, txt) VALUES ($1, $2)"), {i + 1, texts[i]});

    m_indexed.setConnectionString(pg->connectionString(db));
    m_indexed.exec(QStringLiteral("CREATE SCHEMA indexed"));
    // A plain copy in its own schema, so the search index applies only to indexed.t and m_pg's
    // reads stay unindexed.
    m_indexed.exec(QStringLiteral("CREATE TABLE indexed.t AS SELECT * FROM public.t"));
    m_indexed.exec(QStringLiteral("CREATE EXTENSION pg_trgm"));
    // From here on, the unqualified t in server() means indexed.t on this connection.
    m_indexed.exec(QStringLiteral("SET search_path = indexed, public"));
    m_indexed.exec(migrate::searchIndexStatement(
        {QStringLiteral("t"), QStringLiteral("txt"), QStringLiteral("t_txt_trgm")},
        QStringLiteral("public")));
    m_indexed.exec(QStringLiteral("ANALYZE indexed.t"));
    // ANALYZE gives the planner statistics for the copy. Switching sequential scans off then
    // pushes the planner onto the index wherever a pattern lets it be used.
    m_indexed.exec(QStringLiteral("SET enable_seqscan = off"));
}

void TestPgLike::cleanupTestCase()
{
    sqlite3_close(m_sqlite);
}

QStringList TestPgLike::embedded(const QString& pattern)
{
    QStringList ids;
    sqlite3_stmt* s = nullptr;
    // ORDER BY id keeps this list in the same order as the matcher's list, which is built by
    // walking i upward.
    sqlite3_prepare_v2(m_sqlite, "SELECT id FROM t WHERE txt LIKE ? ORDER BY id", -1, &s, nullptr);
    const QByteArray p = pattern.toUtf8();
    sqlite3_bind_text(s, 1, p.constData(), int(p.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW)
        ids << QString::number(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    return ids;
}

QStringList TestPgLike::server(const QString& pattern, PgConnection* on)
{
    const data::PgResult r =
        (on ? *on : m_pg)
            .exec(QStringLiteral("SELECT id FROM t WHERE %1 ORDER BY id")
                      .arg(data::serverLikeExpression(QStringLiteral("txt"), QStringLiteral("$1"))),
                  {pattern});
    QStringList ids;
    for (int i = 0; i < r.rows(); ++i)
        ids << r.text(i, 0);
    return ids;
}

void TestPgLike::sameAsTheEmbeddedEngine_data()
{
    QTest::addColumn<QString>("pattern");
    for (const QString& p : patterns) {
        // An empty pattern would give an unnamed row. Newlines and tabs are shown escaped so each
        // row name stays on one printed line.
        QString label = p.isEmpty() ? QStringLiteral("(empty)") : p;
        label.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        label.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
        QTest::newRow(qPrintable(label)) << p;
    }
}

void TestPgLike::sameAsTheEmbeddedEngine()
{
    QFETCH(QString, pattern);
    const QStringList expected = embedded(pattern);

    // Our matcher, the one the embedded connection installs.
    QStringList matcher;
    // The matcher takes UTF-8 bytes, which is the same encoding that was bound into SQLite.
    const data::LikePattern compiled(pattern.toUtf8().toStdString());
    for (int i = 0; i < texts.size(); ++i) {
        if (compiled.matches(texts[i].toUtf8().toStdString()))
            matcher << QString::number(i + 1);
    }
    QCOMPARE(matcher, expected);
    // The server is compared with SQLite's answer; the line above has already tied the matcher to
    // that same answer.
    QCOMPARE(server(pattern), expected);
}

void TestPgLike::sameWithTheSearchIndex()
{
    QFETCH(QString, pattern);
    const QStringList expected = embedded(pattern);
    QCOMPARE(server(pattern, &m_indexed), expected);
}

void TestPgLike::nullsMatchNothing()
{
    // A null text matches no pattern, and a null pattern matches nothing.
    m_pg.exec(QStringLiteral("INSERT INTO t (id, txt) VALUES (1000, NULL)"));
    sqlite3_exec(m_sqlite, "INSERT INTO t (id, txt) VALUES (1000, NULL)", nullptr, nullptr,
                 nullptr);
    for (const QString& p : {QStringLiteral("%"), QString()}) {
        QVERIFY(!server(p).contains(QStringLiteral("1000")));
        QVERIFY(!embedded(p).contains(QStringLiteral("1000")));
    }
    // A null QVariant binds an SQL null as the pattern, and the count of matching rows must then
    // be 0.
    QCOMPARE(
        m_pg.exec(QStringLiteral("SELECT count(*) FROM t WHERE %1")
                      .arg(data::serverLikeExpression(QStringLiteral("txt"), QStringLiteral("$1"))),
                  {QVariant()})
            .text(0, 0),
        QStringLiteral("0"));
    m_pg.exec(QStringLiteral("DELETE FROM t WHERE id = 1000"));
    sqlite3_exec(m_sqlite, "DELETE FROM t WHERE id = 1000", nullptr, nullptr, nullptr);
}

void TestPgLike::numberColumnsMatchAsText()
{
    // The key column is a number; the embedded engine matches its text.
    const QString like = data::serverLikeExpression(QStringLiteral("id"), QStringLiteral("$1"));
    // "1_" matches ids whose text is two characters starting with 1. For example, with 12 texts
    // the ids 10, 11 and 12 match, giving 3.
    const data::PgResult r = m_pg.exec(QStringLiteral("SELECT count(*) FROM t WHERE %1").arg(like),
                                       {QStringLiteral("1_")});
    sqlite3_stmt* s = nullptr;
    // SQLite's LIKE compares the integer id by its text, so its count is the reference for the
    // server's count.
    sqlite3_prepare_v2(m_sqlite, "SELECT count(*) FROM t WHERE id LIKE '1_'", -1, &s, nullptr);
    QCOMPARE(sqlite3_step(s), SQLITE_ROW);
    QCOMPARE(r.text(0, 0), QString::number(sqlite3_column_int(s, 0)));
    sqlite3_finalize(s);
}

QTEST_GUILESS_MAIN(TestPgLike)
#include "tst_pglike.moc"
