/*
 * Tests CsvReader and CsvWriter by pushing bytes through a temporary stdio file. readAll writes
 * the bytes, rewinds, and pulls records with next() until it returns false, then reports the
 * encoding the reader settled on and its error text; writeAll runs the other way and reads back
 * what the writer left. show turns records into one string, so each test compares text rather than
 * field structures. The cases cover choosing between UTF-8 and GB18030, null against empty fields,
 * quoted line breaks, input longer than the reader's chunks, and errors that must name the line at
 * fault.
 */
#include "tools/csv.h"

#include <QByteArray>
#include <QTest>

#include <cstdio>

using Record = std::vector<CsvReader::Field>;

namespace {

// A field holding text and never null, even when the text is empty.
CsvReader::Field text(const char* t)
{
    return {t, false};
}

// A null field; its text is left empty, so only the flag tells it from text("").
CsvReader::Field null()
{
    return {"", true};
}

// Every record of bytes read with the given encoding; error gets the
// reader's complaint.
std::vector<Record> readAll(const QByteArray& bytes, TextEncoding encoding,
                            TextEncoding* used = nullptr, std::string* error = nullptr)
{
    // The reader and writer take a FILE*, so the bytes go through a real temporary file rather
    // than memory, rewound before reading.
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), file);
    std::rewind(file);
    CsvReader reader(file, encoding);
    std::vector<Record> records;
    Record record;
    // The same record object is handed to every call; push_back keeps a copy of each result.
    while (reader.next(record))
        records.push_back(record);
    // encoding() and error() are read only after the loop, once the reader has seen all the input.
    if (used)
        *used = reader.encoding();
    if (error)
        *error = reader.error();
    std::fclose(file);
    return records;
}

QByteArray writeAll(const std::vector<Record>& records, TextEncoding encoding)
{
    std::FILE* file = std::tmpfile();
    CsvWriter writer(file, encoding);
    for (const Record& r : records)
        writer.write(r);
    QByteArray bytes;
    // ftell after the writes gives the byte count written; the buffer is sized to it, then cut to
    // what fread actually returns.
    bytes.resize(std::ftell(file));
    std::rewind(file);
    bytes.resize(qsizetype(std::fread(bytes.data(), 1, std::size_t(bytes.size()), file)));
    std::fclose(file);
    return bytes;
}

QString show(const std::vector<Record>& records)
{
    QStringList lines;
    for (const Record& r : records) {
        QStringList fields;
        for (const CsvReader::Field& f : r)
            fields << (f.null
                           ? QStringLiteral("<null>")
                           : QLatin1Char('[') + QString::fromStdString(f.text) + QLatin1Char(']'));
        lines << fields.join(QLatin1Char('|'));
    }
    return lines.join(QLatin1Char('\n'));
}

// Awkward values: quotes, commas, both kinds of line break, blanks, an
// empty text beside a null.
const std::vector<Record> awkward = {
    {text("name"), text("jj")},
    {text("甲\"乙\"丙"), text("a,b,c")},
    {text("第一行\n第二行"), text("回车换行\r\n之后")},
    {text(""), null()},
    {null(), text("  前后有空格  ")},
    {text("\"\""), text(",")},
    {text("𠀀 扩展B区 €"), text("'单引号'")},
};

} // namespace

class TestCsv : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void roundTrip_data();
    void roundTrip();
    void gb18030AcrossChunks();
    void notGb18030();
    void errorsNameTheirLine_data();
    void errorsNameTheirLine();
};

void TestCsv::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("used");

    // Encodings go through the data table as ints and are cast back in read().
    const int detect = int(TextEncoding::Detect);
    const int utf8 = int(TextEncoding::Utf8);
    const int gb = int(TextEncoding::Gb18030);
    const QByteArray chinese = QByteArrayLiteral("名称,地址\n中国,\"北京,东城\"\n");
    const QString expected = QStringLiteral("[名称]|[地址]\n[中国]|[北京,东城]");
    // GB18030 (GBK) bytes of the same text.
    const QByteArray gbBytes = QByteArray::fromStdString(toGb18030(chinese.toStdString()));
    // Pins the start of the converted text to fixed bytes, so the GB rows do not rest only on
    // toGb18030 agreeing with itself.
    QCOMPARE(gbBytes.left(4), QByteArrayLiteral("\xC3\xFB\xB3\xC6"));

    QTest::newRow("utf-8") << chinese << detect << expected << utf8;
    QTest::newRow("utf-8 with BOM")
        << QByteArrayLiteral("\xEF\xBB\xBF") + chinese << detect << expected << utf8;
    // The same GB bytes must give the same text whether the encoding is detected or named.
    QTest::newRow("gbk detected") << gbBytes << detect << expected << gb;
    QTest::newRow("gbk by option") << gbBytes << gb << expected << gb;
    // Pure ASCII is valid in both encodings; detection reports UTF-8 for it, and CR LF ends
    // records as LF does.
    QTest::newRow("ascii is utf-8")
        << QByteArrayLiteral("a,b\r\n1,2") << detect << QStringLiteral("[a]|[b]\n[1]|[2]") << utf8;
    // An unquoted empty field reads as null and a quoted "" as empty text: the second record gives
    // <null>, [] and [x].
    QTest::newRow("null and empty") << QByteArrayLiteral("a,b,c\n,\"\",x\n") << utf8
                                    << QStringLiteral("[a]|[b]|[c]\n<null>|[]|[x]") << utf8;
    // A CR LF inside quotes stays in the field's text, while the CR LF outside ends the record.
    QTest::newRow("line break in quotes, CR LF") << QByteArrayLiteral("a\r\n\"1\r\n2\"\r\n") << utf8
                                                 << QStringLiteral("[a]\n[1\r\n2]") << utf8;
}

void TestCsv::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, encoding);
    QFETCH(QString, expected);
    QFETCH(int, used);
    // Left unset here; readAll fills it because a pointer is passed.
    TextEncoding chosen;
    std::string error;
    QCOMPARE(show(readAll(bytes, TextEncoding(encoding), &chosen, &error)), expected);
    QCOMPARE(int(chosen), used);
    // Every row here is well formed, so the reader must leave no error text.
    QVERIFY(error.empty());
}

void TestCsv::roundTrip_data()
{
    QTest::addColumn<int>("encoding");
    QTest::newRow("utf-8") << int(TextEncoding::Utf8);
    QTest::newRow("gb18030") << int(TextEncoding::Gb18030);
}

void TestCsv::roundTrip()
{
    QFETCH(int, encoding);
    const QByteArray bytes = writeAll(awkward, TextEncoding(encoding));
    // UTF-8 starts with a byte-order mark for spreadsheet programs; GB18030
    // has none, as older tools expect.
    QCOMPARE(bytes.startsWith("\xEF\xBB\xBF"), encoding == int(TextEncoding::Utf8));
    // Detect must find the encoding of the written bytes by itself, including unmarked GB18030,
    // and give the same records as naming it.
    QCOMPARE(show(readAll(bytes, TextEncoding::Detect)), show(awkward));
    QCOMPARE(show(readAll(bytes, TextEncoding(encoding))), show(awkward));
}

void TestCsv::gb18030AcrossChunks()
{
    // Two-byte characters straddle the reader's 64 KiB chunks somewhere.
    std::string line = "名称\n";
    std::string utf8 = line;
    // The numbers' growing digit count keeps shifting where lines fall against the chunk edges.
    for (int i = 0; i < 40000; ++i)
        utf8 += "中文" + std::to_string(i) + "\n"; // lines of changing length
    const QByteArray gb = QByteArray::fromStdString(toGb18030(utf8));
    // More than three chunks' worth, so several chunk boundaries are crossed.
    QVERIFY(gb.size() > 3 * 65536);
    std::string error;
    const std::vector<Record> records = readAll(gb, TextEncoding::Detect, nullptr, &error);
    QVERIFY(error.empty());
    // The header plus 40000 lines; record i holds the number i - 1 because record 0 is the header,
    // and its text is compared as UTF-8, decoded from the GB bytes.
    QCOMPARE(records.size(), std::size_t(40001));
    for (std::size_t i = 1; i < records.size(); ++i)
        QCOMPARE(records[i][0].text, "中文" + std::to_string(i - 1));
}

void TestCsv::notGb18030()
{
    // Neither UTF-8 nor GB18030: the reader says so instead of guessing.
    std::string error;
    readAll(QByteArrayLiteral("a\n\x81\x20\n"), TextEncoding::Detect, nullptr, &error);
    QVERIFY(!error.empty());
}

void TestCsv::errorsNameTheirLine_data()
{
    // Faults far into a file, several of the reader's 64 KiB chunks in:
    // the line is the fault's, not where the reader happened to stand.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<long>("line");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("records"); // read before the error

    std::string lines = "名称\n";
    for (int i = 2; i < 30000; ++i)
        lines += "中文" + std::to_string(i) + "\n";
    const QByteArray utf8 = QByteArray::fromStdString(lines);
    const QByteArray gb = QByteArray::fromStdString(toGb18030(lines));
    const int gb18030 = int(TextEncoding::Gb18030);
    const int detect = int(TextEncoding::Detect);
    const int utf = int(TextEncoding::Utf8);

    QTest::newRow("GB18030, then UTF-8")
        << gb + "中文,甲\n"
        << detect << 30000L << QStringLiteral("文字不是有效的 GB18030（第 1 行起") << 29999;
    QTest::newRow("UTF-8, then GB18030")
        << utf8 + QByteArray::fromStdString(toGb18030("中文\n")) << utf << 30000L
        << QStringLiteral("文字不是有效的 UTF-8") << 29999;
    QTest::newRow("not GB18030 at all")
        << gb + "a\n\x81\x20\n"
        << gb18030 << 30001L << QStringLiteral("文字不是有效的 GB18030") << 30000;
    QTest::newRow("quote left open") << QByteArrayLiteral("名称\n甲\n\"乙\n") + utf8 << utf << 3L
                                     << QStringLiteral("引号没有闭合") << 2;
    QTest::newRow("byte-order mark far in")
        << utf8 + "\xEF\xBB\xBF名称\n中文\n"
        << detect << 30000L << QStringLiteral("字节顺序标记（U+FEFF）只能在文件开头") << 29999;
    // A leading byte-order mark is no error: errorLine() stays 0 and error() empty.
    QTest::newRow("byte-order mark at the start only")
        << "\xEF\xBB\xBF" + utf8 << detect << 0L << QString() << 29999;
}

void TestCsv::errorsNameTheirLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, encoding);
    QFETCH(long, line);
    QFETCH(QString, error);
    QFETCH(int, records);
    // Uses the reader directly because readAll does not report errorLine().
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), file);
    std::rewind(file);
    CsvReader reader(file, TextEncoding(encoding));
    Record record;
    int read = 0;
    while (reader.next(record))
        ++read;
    std::fclose(file);
    QCOMPARE(read, records);
    // An empty expected message passes startsWith trivially; the next check is what then demands
    // no error at all.
    QVERIFY2(QString::fromStdString(reader.error()).startsWith(error), reader.error().c_str());
    QCOMPARE(reader.error().empty(), error.isEmpty());
    QCOMPARE(reader.errorLine(), line);
}

// No application object is made; these tests need no event loop.
QTEST_APPLESS_MAIN(TestCsv)
#include "tst_csv.moc"
