// The search indexes the copy and the tools make: the planner answers
// Firmbook's own statements from them for patterns with three or more
// characters between wildcards, in Latin and Chinese text, under the locales
// an office's server is made with; one or two characters still scan.
#include "common/data/pg/pgconnection.h"
#include "common/data/pg/pgstatement.h"
#include "firmbook/search.h"
#include "support/pgserver.h"
#include "tools/schema.h"
#include "tools/serverschema.h"

#include <QTest>

#include <memory>

using data::PgConnection;

namespace {

const schema::Table& directory()
{
    return schema::directoryTables.front();
}

// 20,000 companies: a Chinese name that differs in two characters
// ("北京泯仛建筑工程有限公司 c4ca…"), a contact of one surname among a
// few, a distinct e-mail address.
const char* const fill = R"sql(
INSERT INTO cominfo (name, lxr, tel, email, jj)
SELECT '北京' || chr(19968 + ((i::bigint * 7919) % 20902)::int)
              || chr(19968 + ((i::bigint * 104729) % 20902)::int) || '建筑工程有限公司 ' || md5(i::text),
       (ARRAY['王', '李', '张', '刘'])[i % 4 + 1] || '经理',
       '010-' || lpad(i::text, 8, '0'),
       'info' || i || '@example.com',
       '钢结构 施工 ' || md5((i * 3)::text)
FROM generate_series(1, 20000) AS i;
ANALYZE cominfo;
)sql";

} // namespace

class TestSearchIndex : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plannerUsesTheIndex_data();
    void plannerUsesTheIndex();
    void cLocaleIsToldAbout();

private:
    // A database in `locale` holding the filled directory and its indexes.
    PgConnection& databaseIn(const QString& locale, QStringList* said = nullptr);

    pgtest::Server* m_server = nullptr;
    QHash<QString, std::shared_ptr<PgConnection>> m_databases;
    QHash<QString, QStringList> m_said; // what the tool told when it made them
};

void TestSearchIndex::initTestCase()
{
    // The locales Debian's initdb takes from the system besides C.UTF-8.
    pgtest::Server::addLocales({QStringLiteral("en_US.UTF-8"), QStringLiteral("zh_CN.UTF-8")});
    PGTEST_SERVER(server);
    m_server = server;
}

PgConnection& TestSearchIndex::databaseIn(const QString& locale, QStringList* said)
{
    if (auto c = m_databases.value(locale)) {
        if (said)
            *said = m_said.value(locale);
        return *c;
    }
    const QString db = m_server->createDatabase(
        QStringLiteral("TEMPLATE template0 ENCODING 'UTF8' LOCALE '%1'").arg(locale));
    auto c = std::make_shared<PgConnection>(m_server->connectionString(db));
    c->exec(migrate::createTableStatement(directory()));
    for (const QString& sql : QString::fromUtf8(fill).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!sql.trimmed().isEmpty())
            c->exec(sql);
    }
    QStringList lines;
    {
        data::PgTransaction t(*c);
        migrate::addSearchIndexes(*c, {directory()}, [&](const QString& line) { lines << line; });
        t.commit();
    }
    c->exec(QStringLiteral("ANALYZE cominfo"));
    m_databases.insert(locale, c);
    m_said.insert(locale, lines);
    if (said)
        *said = lines;
    return *c;
}

void TestSearchIndex::plannerUsesTheIndex_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("indexed");
    struct Case
    {
        const char* name;
        const char* field;
        const char* typed;
        bool indexed;
    };
    // What the user types in one field; Firmbook wraps it in '%'.
    const Case cases[] = {
        {"three Chinese characters, rare", "name", "京丁七", true},
        {"Latin and digits, rare", "email", "info4242@", true},
        {"digits, rare", "tel", "00012345", true},
        {"a wildcard between long parts", "email", "info123%example", true},
        {"two Chinese characters", "name", "丁七", false},
        {"one character", "lxr", "王", false},
        {"two letters", "email", "fo", false},
        {"parts of two between wildcards", "email", "in_o1", false},
    };
    for (const char* locale : {"C.UTF-8", "en_US.UTF-8", "zh_CN.UTF-8"}) {
        for (const Case& c : cases)
            QTest::addRow("%s, %s", locale, c.name)
                << QString::fromLatin1(locale) << QString::fromLatin1(c.field)
                << QString::fromUtf8(c.typed) << c.indexed;
    }
}

void TestSearchIndex::plannerUsesTheIndex()
{
    QFETCH(QString, locale);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, indexed);
    const QString problem = m_server->localeProblem(locale);
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    QStringList said;
    PgConnection& c = databaseIn(locale, &said);
    QVERIFY2(said.filter(QStringLiteral("LC_CTYPE")).isEmpty(),
             qPrintable(said.join(QLatin1Char('\n'))));

    // Firmbook's own statement, as the server's backend sends it.
    QStringList fields(firmbook::searchColumns().size());
    fields[firmbook::searchColumns().indexOf(field)] = typed;
    const data::LikeSearch search = firmbook::searchStatement(fields);
    const QString sql = QStringLiteral("EXPLAIN ") + data::serverStatement(search.text()).text +
                        QStringLiteral(" ORDER BY id");
    const data::PgResult plan = c.exec(sql, search.values());
    QString text;
    for (int i = 0; i < plan.rows(); ++i)
        text += plan.text(i, 0) + QLatin1Char('\n');
    const QString usesIndex = QStringLiteral("Bitmap Index Scan on cominfo_%1_trgm").arg(field);
    QVERIFY2(text.contains(usesIndex) == indexed, qPrintable(text));
}

void TestSearchIndex::cLocaleIsToldAbout()
{
    // Under "C" no Chinese character is a word character: the indexes are
    // made, the tool says that Chinese searches cannot use them, and the
    // planner does not.
    QStringList said;
    PgConnection& c = databaseIn(QStringLiteral("C"), &said);
    QVERIFY2(said.filter(QStringLiteral("LC_CTYPE")).size() == 1,
             qPrintable(said.join(QLatin1Char('\n'))));
    QCOMPARE(said.filter(QStringLiteral("搜索索引 cominfo_")).size(), 9);
    QStringList fields(firmbook::searchColumns().size());
    fields[0] = QStringLiteral("京丁七");
    const data::LikeSearch search = firmbook::searchStatement(fields);
    const data::PgResult plan = c.exec(
        QStringLiteral("EXPLAIN ") + data::serverStatement(search.text()).text, search.values());
    for (int i = 0; i < plan.rows(); ++i)
        QVERIFY2(!plan.text(i, 0).contains(QStringLiteral("Bitmap Index Scan")),
                 qPrintable(plan.text(i, 0)));
}

QTEST_GUILESS_MAIN(TestSearchIndex)
#include "tst_searchindex.moc"
