/*
 * Checks three pieces. data::ConnectionString reads strings of semicolon-separated Key=Value
 * entries. data::connectionEntry writes one entry so that it reads back exactly.
 * data::StoreAddress is the form of a store address that serialize and deserialize pass between
 * processes. Each slot is data-driven, with rows naming what the parse must give.
 */
#include "common/data/cipherformat.h"
#include "common/data/connectionstring.h"
#include "common/data/storeaddress.h"

#include <QTest>

using data::ConnectionString;

class TestConnectionString : public QObject
{
    Q_OBJECT

private slots:
    void pieces_data();
    void pieces();
    void entryRoundTrip_data();
    void entryRoundTrip();
    void addressReadOnce_data();
    void addressReadOnce();
};

void TestConnectionString::pieces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("persist");

    // A Password="" entry reads as an empty password, and value() returns the Persist Security
    // Info entry as written.
    QTest::newRow("catalogue")
        << "Provider=Microsoft.Jet.OLEDB.4.0;Password=\"\";Data Source=/opt/b/tvurl.dat;"
           "Persist Security Info=True"
        << "Microsoft.Jet.OLEDB.4.0"
        << "/opt/b/tvurl.dat"
        << ""
        << "True";
    // Backslashes in Data Source come back as '/', and the Jet OLEDB:Database Password entry gives
    // databasePassword().
    QTest::newRow("directory, backslash path")
        << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/opt/b/data\\com.mdb;"
           "Persist Security Info=True;Jet OLEDB:Database Password=2917061"
        << "Microsoft.Jet.OLEDB.4.0"
        << "/opt/b/data/com.mdb"
        << "2917061"
        << "True";
    QTest::newRow("blanks and Chinese in the path")
        << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/home/u/我的 程序/data\\com.mdb;"
           "Persist Security Info=True;Jet OLEDB:Database Password=2917061"
        << "Microsoft.Jet.OLEDB.4.0"
        << "/home/u/我的 程序/data/com.mdb"
        << "2917061"
        << "True";
    // Keys match whatever their case and whatever blanks surround them. A value loses its leading
    // blanks but keeps the blank before ';', hence "X ".
    QTest::newRow("keys in other case, blanks around them")
        << " provider = X ; DATA SOURCE=a.db;jet oledb:database password=pw"
        << "X "
        << "a.db"
        << "pw"
        << "";
    // A double-quoted value may hold ';', and inside a single-quoted value a doubled quote reads
    // as one.
    QTest::newRow("quoted value holding ';' and a doubled quote")
        << "Data Source=\"/a;b/c.db\";Password='it''s'"
        << ""
        << "/a;b/c.db"
        << "it's"
        << "";
    // With no database password entry, databasePassword falls back to Password.
    QTest::newRow("plain password when no database password") << "Password=secret;Data Source=x"
                                                              << ""
                                                              << "x"
                                                              << "secret"
                                                              << "";
    QTest::newRow("empty string") << ""
                                  << ""
                                  << ""
                                  << ""
                                  << "";
    // Entries without '=' and empty entries are skipped without error.
    QTest::newRow("pieces without '='") << "junk;;Data Source=x;"
                                        << ""
                                        << "x"
                                        << ""
                                        << "";
}

void TestConnectionString::pieces()
{
    QFETCH(QString, text);
    const ConnectionString cs = ConnectionString::parse(text);
    QTEST(cs.provider(), "provider");
    QTEST(cs.dataSource(), "source");
    QTEST(cs.databasePassword(), "password");
    // A key not in the string gives an empty value.
    QTEST(cs.value(QStringLiteral("Persist Security Info")), "persist");
}

void TestConnectionString::entryRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain path") << "/opt/b/tvurl.dat";
    QTest::newRow("blanks and Chinese") << "/home/u/我的 程序/tvurl.dat";
    QTest::newRow("semicolon") << "/tmp/a;b/tvurl.dat";
    QTest::newRow("double quote") << "/tmp/a\"b/tvurl.dat";
    QTest::newRow("single quote") << "/tmp/it's/tvurl.dat";
    QTest::newRow("both quotes and ';'") << "/tmp/\"x\";'y'; z/tvurl.dat";
    QTest::newRow("quote first") << "\"/tvurl.dat";
    QTest::newRow("doubled quotes") << "a\"\"b''c";
    QTest::newRow("equals sign") << "/tmp/k=v;Password=x/tvurl.dat";
    QTest::newRow("blanks at both ends") << "  /tmp/x/tvurl.dat ";
    QTest::newRow("empty") << "";
}

// What the programs build is read back exactly, and the next entry is still
// read as its own.
void TestConnectionString::entryRoundTrip()
{
    QFETCH(QString, value);
    // The entry is built between two others, so a value holding ';', quotes or "Password=" must
    // neither spill into a neighbour nor make a key of its own, which the lines below check.
    const QString text = QStringLiteral("Provider=P;") +
                         data::connectionEntry(QStringLiteral("Data Source"), value) +
                         QStringLiteral(";Persist Security Info=True");
    const ConnectionString cs = ConnectionString::parse(text);
    QCOMPARE(cs.value(QStringLiteral("Data Source")), value);
    QCOMPARE(cs.value(QStringLiteral("Persist Security Info")), QStringLiteral("True"));
    QCOMPARE(cs.provider(), QStringLiteral("P"));
    QVERIFY(!cs.contains(QStringLiteral("Password")));
}

void TestConnectionString::addressReadOnce_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("pageSize");

    // The catalogue string has only an empty Password, so its key is empty and its page size 0.
    // The directory string's database password gives both a key and data::cipherPageSize.
    QTest::newRow("catalogue") << "Provider=Microsoft.Jet.OLEDB.4.0;Password=\"\";"
                                  "Data Source=/opt/b\\tvurl.dat;Persist Security Info=True"
                               << false << "/opt/b/tvurl.dat"
                               << "" << 0;
    QTest::newRow("directory")
        << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"/opt/a;b/com.mdb\";"
           "Jet OLEDB:Database Password=2917061"
        << false << "/opt/a;b/com.mdb"
        << "2917061" << data::cipherPageSize;
    // Blank-separated key=value text without Provider or Data Source reads as a server address
    // with no path.
    QTest::newRow("server") << "host=/tmp dbname=buildoc" << true << ""
                            << "" << 0;
}

// What the helper processes of a listing get: the address, as the caller
// read it.
void TestConnectionString::addressReadOnce()
{
    QFETCH(QString, text);
    const data::StoreAddress address = data::StoreAddress::parse(text);
    QTEST(address.isServer(), "server");
    QTEST(address.path, "path");
    QTEST(address.key, "key");
    QTEST(address.cipherPageSize, "pageSize");

    data::StoreAddress copy;
    // What serialize writes, deserialize turns back into an equal address; cut short by one byte,
    // it is refused.
    QVERIFY(data::StoreAddress::deserialize(address.serialize(), &copy));
    QVERIFY(copy == address);
    QVERIFY(!data::StoreAddress::deserialize(address.serialize().chopped(1), &copy));
    // A refused address carries its reason through the same round trip.
    const data::StoreAddress refused = data::StoreAddress::refused(QStringLiteral("不用"));
    QVERIFY(data::StoreAddress::deserialize(refused.serialize(), &copy));
    QCOMPARE(copy.refusal, QStringLiteral("不用"));
}

// Builds no application object, which these tests don't need.
QTEST_APPLESS_MAIN(TestConnectionString)
#include "tst_connectionstring.moc"
