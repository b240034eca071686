#include "archiva/contentindex/catalogue.h"
#include "archiva/contentindex/extract/encoding.h"
#include "archiva/contentindex/extract/extract.h"
#include "archiva/contentindex/extract/limitedrun.h"
#include "archiva/contentindex/extract/plausible.h"
#include "archiva/contentindex/extract/readers.h"
#include "archiva/contentindex/extract/xmltokens.h"
#include "archiva/contentindex/indexer.h"
#include "archiva/contentindex/indexreader.h"
#include "archiva/contentindex/searcher.h"
#include "archiva/contentindex/sync.h"

#include "archiva/programfolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <zip.h>
#include <zlib.h>

using namespace archiva::contentindex;

namespace {

QString fixturePath(const char* name)
{
    return QStringLiteral(FIXTURES) + QString::fromUtf8(name);
}

// Extractors break lines inside Chinese words; the index cleans that, and
// so does this test before looking for the wrapped term.
QString joinWrapped(const QString& text)
{
    static const QRegularExpression gap(
        QStringLiteral("(?<=[^\\x00-\\x7F])\\s+(?=[^\\x00-\\x7F])"));
    return QString(text).replace(gap, QString());
}

// Peak resident memory of this process, in KB.
qint64 peakMemoryKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) != "Z";
}

// The process group of a running process, from /proc.
qint64 groupOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // pid (name) state ppid pgrp ...
    return line.mid(line.lastIndexOf(')') + 2).split(' ').value(2).toLongLong();
}

// The processes of a group that still run (the dead wait as zombies for
// whoever adopted them).
QList<qint64> groupMembers(qint64 group)
{
    QList<qint64> members;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        if (isPid && groupOf(pid) == group && alive(pid))
            members << pid;
    }
    return members;
}

// The stand-in hang.sh has started its child; its number, once written.
qint64 standInChild(const QString& pidFile)
{
    QFile file(pidFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

bool hasChinese(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

struct Sample
{
    const char* file;
    DocumentType type;
    const char* chinese;
    const char* latin;
};

const Sample samples[] = {
    {"doc_tiny.doc", DocumentType::Doc, "钢筋绑扎", "MarkerDocTiny"},
    {"doc_chinese.doc", DocumentType::Doc, "防水卷材", "MarkerDocChinese"},
    {"docx.docx", DocumentType::Docx, "甲醛检测", "MarkerDocx"},
    {"xls.xls", DocumentType::Xls, "砂浆试块", "MarkerXls"},
    {"xlsx.xlsx", DocumentType::Xlsx, "脚手架验收", "MarkerXlsx"},
    {"ppt.ppt", DocumentType::Ppt, "塔吊基础", "MarkerPpt"},
    {"pptx.pptx", DocumentType::Pptx, "基坑支护", "MarkerPptx"},
    {"pdf.pdf", DocumentType::Pdf, "桩基检测", "MarkerPdf"},
    {"html_utf8.html", DocumentType::Html, "幕墙玻璃", "MarkerHtmlUtf8"},
    {"html_gb2312.htm", DocumentType::Html, "给排水管", "MarkerHtmlGb"},
    // A page saved under a Word name is read as the page it is.
    {"html_named.doc", DocumentType::Html, "室外管网", "MarkerHtmlAsDoc"},
    // RTF saved under a Word name, and Word's own RTF with GBK bytes.
    {"rtf_named.doc", DocumentType::Rtf, "门窗安装", "MarkerRtfAsDoc"},
    {"rtf_gbk.rtf", DocumentType::Rtf, "吊顶龙骨", "MarkerRtfGbk"},
    {"txt_utf8.txt", DocumentType::Txt, "屋面保温", "MarkerTxtUtf8"},
    {"txt_utf8bom.txt", DocumentType::Txt, "外墙涂料", "MarkerTxtUtf8Bom"},
    {"txt_gbk.txt", DocumentType::Txt, "电气接地", "MarkerTxtGbk"},
    {"txt_gb18030.txt", DocumentType::Txt, "暖通风管", "MarkerTxtGb18030"},
    {"txt_utf16le.txt", DocumentType::Txt, "消防喷淋", "MarkerTxtUtf16"},
    // WPS Office's names for the Word, Excel and PowerPoint 97 files it writes.
    {"wps.wps", DocumentType::Doc, "抹灰工程", "MarkerWpsWordDoc"},
    {"et.et", DocumentType::Xls, "土方回填", "MarkerEts"},
    {"dps.dps", DocumentType::Ppt, "模板支撑", "MarkerDps"},
    // Cells holding characters whose UTF-16 low byte is 0 (一, 开), which
    // xls2csv mangled with the cells after them.
    {"xls_cjk.xls", DocumentType::Xls, "匀质开工", "MarkerXlsCjk"},
    {"et_cjk.et", DocumentType::Xls, "开挖一段", "MarkerEtsCjk"},
    // Excel 5.0/95: a Book stream, its cells in GBK bytes.
    {"xls95.xls", DocumentType::Xls, "沉降观测", "MarkerXls95"},
    {"odt.odt", DocumentType::Odt, "楼板裂缝", "MarkerOdt"},
    {"ods.ods", DocumentType::Ods, "钢材复试", "MarkerOds"},
    {"odp.odp", DocumentType::Odp, "安全交底", "MarkerOdp"},
    {"ofd.ofd", DocumentType::Ofd, "竣工验收", "MarkerOfd"},
};

// About `size` bytes of building text in `codec`, starting with `first`
// and ending with a marker, cut at a character's end.
QByteArray sampleText(const QString& first, const char* codec, qsizetype size)
{
    static const QString paragraph = QStringLiteral(
        "钢筋混凝土结构施工质量验收，防水工程、预埋件、高强螺栓和门窗项目均应逐项检查。\n");
    static const QString marker = QStringLiteral("全文结束标记");
    QStringEncoder encoder(codec);
    QByteArray bytes = encoder(first);
    const QByteArray body = encoder(paragraph);
    const QByteArray end = encoder(marker);
    while (bytes.size() + body.size() + end.size() <= size)
        bytes += body;
    return bytes + end;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The first printable character in `codec` whose first byte is `lead`, or
// an empty string when no character starts so.
QString charStartingWith(uchar lead, const char* codec)
{
    const auto usable = [](char32_t c) {
        const QChar::Category category = QChar::category(c);
        return category != QChar::Other_NotAssigned && category != QChar::Other_Control &&
               category != QChar::Other_Format && category != QChar::Other_Surrogate &&
               !QChar::isSpace(c);
    };
    // 钢 where it fits (E9 in UTF-8, B8 in GBK): the refused files began so.
    const QString steel = QStringLiteral("钢");
    if (QByteArray(QStringEncoder(codec)(steel)).at(0) == char(lead))
        return steel;
    if (qstrcmp(codec, "UTF-8") == 0) {
        // The lead's own bits start the code point; the bytes after it vary
        // the rest.
        char32_t first = 0;
        int rest = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            first = char32_t(lead & 0x1F) << 6;
            rest = 6;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            first = char32_t(lead & 0x0F) << 12;
            rest = 12;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            first = char32_t(lead & 0x07) << 18;
            rest = 18;
        }
        for (char32_t c = first; rest && c < first + (char32_t(1) << rest) && c <= 0x10FFFF; ++c) {
            const QString s = QString::fromUcs4(&c, 1);
            if (usable(c) && uchar(s.toUtf8().at(0)) == lead)
                return s;
        }
        return {};
    }
    QStringDecoder decoder(codec, QStringConverter::Flag::Stateless);
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
        const char pair[] = {char(lead), char(trail)};
        const QString s = decoder(QByteArrayView(pair, 2));
        if (!decoder.hasError() && s.size() == 1 && usable(s[0].unicode()) &&
            s[0].category() != QChar::Other_PrivateUse)
            return s;
    }
    return {};
}

// A Word file whose body is the given XML, made as Word makes it: a zip.
void writeDocx(const QString& path, const QByteArray& documentXml)
{
    int code = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    QVERIFY(archive);
    const auto add = [archive](const char* name, const QByteArray& bytes) {
        zip_source_t* source =
            zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        return source && zip_file_add(archive, name, source, ZIP_FL_OVERWRITE) >= 0;
    };
    const QByteArray types = R"(<?xml version="1.0"?><Types/>)";
    QVERIFY(add("[Content_Types].xml", types));
    QVERIFY(add("word/document.xml", documentXml));
    QCOMPARE(zip_close(archive), 0); // reads the buffers, which live until here
}

QByteArray repeated(QByteArrayView piece, qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size + piece.size());
    while (bytes.size() < size)
        bytes += piece;
    return bytes;
}

// Excel's records: a type, a length, the body, numbers little-endian.
QByteArray le(quint64 value, int size)
{
    QByteArray bytes;
    for (int k = 0; k < size; ++k)
        bytes += char(value >> (8 * k));
    return bytes;
}

QByteArray biff(quint16 type, const QByteArray& body)
{
    return le(type, 2) + le(quint64(body.size()), 2) + body;
}

// A substream's start: 0x0005 the book's globals, 0x0010 a worksheet.
QByteArray bof(quint16 kind, quint16 version = 0x0600)
{
    return biff(0x0809, le(version, 2) + le(kind, 2) + QByteArray(12, '\0'));
}

// A string of single-byte characters as Excel 97 keeps it.
QByteArray narrow(const QByteArray& text)
{
    return le(quint64(text.size()), 2) + '\0' + text;
}

// A cell record's row, column and cell format.
QByteArray at(quint16 row, quint16 column)
{
    return le(row, 2) + le(column, 2) + le(0, 2);
}

// A workbook of the given shared strings' table and one sheet's cells.
QByteArray book(const QByteArray& sst, const QByteArray& cells)
{
    return bof(0x0005) + sst + biff(0x000A, {}) + bof(0x0010) + cells + biff(0x000A, {});
}

ExtractLimits smallLimits()
{
    ExtractLimits limits;
    limits.timeoutMs = 2000;
    limits.maxOutputBytes = 1 << 20;
    limits.memoryBytes = qint64(256) << 20;
    return limits;
}

} // namespace

class TstExtract : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(ExtractTools::standard().helper),
                 "archiva_extract is not built");
        // Binary noise under a text name: read as GB18030 it is all rare
        // characters and undecodable bytes.
        QFile noise(m_dir.filePath("noise.txt"));
        QVERIFY(noise.open(QIODevice::WriteOnly));
        QRandomGenerator random(12);
        for (int i = 0; i < 4096; ++i)
            noise.putChar(char(random.bounded(256)));
        // A picture of 16,000 by 16,000 grey pixels in 250 KB: 256 MB once
        // unpacked, past the memory cap of smallLimits().
        QByteArray png("\x89PNG\r\n\x1a\n");
        const auto chunk = [&png](const char* type, const QByteArray& data) {
            QByteArray body = type + data;
            const auto be32 = [](quint32 v) {
                const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
                return QByteArray(bytes, 4);
            };
            png += be32(quint32(data.size())) + body;
            png += be32(quint32(
                crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
        };
        constexpr int side = 16000;
        QByteArray header;
        const char size[] = {char(side >> 24), char(side >> 16), char(side >> 8), char(side)};
        header += QByteArray(size, 4) + QByteArray(size, 4);
        header += QByteArray("\x08\x00\x00\x00\x00", 5); // 8-bit grey
        chunk("IHDR", header);
        // The rows (a filter byte and the pixels, all 0) packed a row at a time.
        z_stream stream{};
        QVERIFY(deflateInit(&stream, 9) == Z_OK);
        QByteArray row(side + 1, '\0');
        QByteArray packed;
        char out[1 << 16];
        for (int y = 0; y < side; ++y) {
            stream.next_in = reinterpret_cast<Bytef*>(row.data());
            stream.avail_in = uInt(row.size());
            const int flush = y == side - 1 ? Z_FINISH : Z_NO_FLUSH;
            do {
                stream.next_out = reinterpret_cast<Bytef*>(out);
                stream.avail_out = sizeof out;
                deflate(&stream, flush);
                packed.append(out, qsizetype(sizeof out - stream.avail_out));
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        chunk("IDAT", packed);
        chunk("IEND", {});
        QFile bomb(m_dir.filePath("pixelbomb.png"));
        QVERIFY(bomb.open(QIODevice::WriteOnly));
        bomb.write(png);
    }

    // Every fixture: its type from the content, both markers, the term broken
    // by a line wrap, the full-width Ｃ３０; and no other file's marker.
    void formatMatrix()
    {
        QHash<QString, QString> texts;
        for (const Sample& s : samples) {
            const Extraction e = extractDocument(fixturePath(s.file));
            QVERIFY2(e.ok, qPrintable(QStringLiteral("%1: %2").arg(s.file, e.reason)));
            QCOMPARE(typeName(e.type), typeName(s.type));
            texts.insert(s.file, joinWrapped(e.text));
        }
        for (const Sample& s : samples) {
            const QString& text = texts[s.file];
            QVERIFY2(text.contains(QString::fromUtf8(s.chinese)), s.file);
            QVERIFY2(text.contains(QLatin1String(s.latin)), s.file);
            QVERIFY2(text.contains(QStringLiteral("后浇带")), qPrintable(s.file + text));
            QVERIFY2(text.contains(QStringLiteral("Ｃ３０混凝土")), s.file);
            for (const Sample& other : samples) {
                if (&other != &s)
                    QVERIFY2(!text.contains(QString::fromUtf8(other.chinese)),
                             qPrintable(QStringLiteral("%1 in %2").arg(other.chinese, s.file)));
            }
        }
        // Scripts, styles and comments are no text; entities are.
        const QString page = texts["html_utf8.html"];
        QVERIFY(!page.contains("ScriptNoise") && !page.contains("StyleNoise") &&
                !page.contains("CommentNoise"));
        QVERIFY(page.contains("A&B <tag> 混凝土"));
        // RTF: no font table, no document information, no generator.
        for (const char* noise : {"InfoNoise", "Hidden", "宋体"})
            QVERIFY(!texts["rtf_gbk.rtf"].contains(QString::fromUtf8(noise)));
        // Characters outside GBK survive in GB18030.
        QVERIFY(texts["txt_gb18030.txt"].contains(QStringLiteral("䶮")));
        // Speaker's notes are the presentation's text too.
        QVERIFY(texts["ppt.ppt"].contains("NotesMarkerPpt"));
        QVERIFY(texts["pptx.pptx"].contains("NotesMarkerPptx"));
        // The master's placeholders are no text of the presentation.
        QVERIFY(!texts["ppt.ppt"].contains("Click to edit"));
        QVERIFY(texts["ppt.ppt"].indexOf("SlideNo9") < texts["ppt.ppt"].indexOf("SlideNo10"));
        // Slides in their own order: 10 after 9, not after 1.
        const QString slides = texts["pptx.pptx"];
        QVERIFY(slides.indexOf("SlideNo9") < slides.indexOf("SlideNo10"));
        QVERIFY(slides.indexOf("SlideNo2") < slides.indexOf("SlideNo10"));

        // OpenDocument: the body only, without comments, deleted text or
        // the styles' words; tabs and runs of blanks as blanks, a hostile
        // run count kept small.
        const QString odt = texts["odt.odt"];
        for (const char* noise : {"DeletedNoise", "CommentNoise", "StyleNoise", "审核"})
            QVERIFY2(!odt.contains(QLatin1String(noise)), noise);
        QVERIFY2(odt.contains("Cell\tTabbed   Spaced OnceSpan "), qPrintable(odt));
        QVERIFY(odt.size() < 1000);
        const QString sheet = texts["ods.ods"];
        QVERIFY(sheet.indexOf("MarkerOds\n钢材复试\n12.5\n") >= 0);
        QVERIFY(sheet.indexOf("钢材复试") < sheet.indexOf("SecondSheetOds"));
        const QString odp = texts["odp.odp"];
        QVERIFY(odp.contains("NotesMarkerOdp"));
        QVERIFY(odp.indexOf("SlideNo9") < odp.indexOf("SlideNo10"));
        // OFD: pages in the document's order, not their folders'; the
        // document's information is no page text.
        const QString ofd = texts["ofd.ofd"];
        QVERIFY(ofd.indexOf("OfdPageOne") >= 0 &&
                ofd.indexOf("OfdPageOne") < ofd.indexOf("OfdPageTwo"));
        QVERIFY(!ofd.contains("TitleNoise"));
    }

    // Every cell of a workbook whose text holds characters such as 一
    // (U+4E00) and 开 (U+5F00): in shared strings, a LABEL cell, a string
    // going on in a CONTINUE record under another flag byte, rich text and
    // phonetic data skipped, the cells after them; numbers as Excel shows
    // them, dates as dates, formula results; sheets, rows and columns in
    // order, cells apart so that two cells' words never join.
    void spreadsheetCells()
    {
        for (const char* name : {"xls_cjk.xls", "et_cjk.et"}) {
            const Extraction e = extractDocument(fixturePath(name));
            QVERIFY2(e.ok, qPrintable(e.reason));
            const QString marker =
                QString::fromUtf8(name[0] == 'x' ? "MarkerXlsCjk 文档标记：匀质开工。"
                                                 : "MarkerEtsCjk 文档标记：开挖一段。");
            const QString expected =
                "工程名称,一号楼,开工日期,2026-12-13\n" + marker +
                ",一开最匀,12.5,3,40,5.25\n"
                "结构,主体结构采用Ｃ３０混凝土，施工缝处设置后浇\n带,2026-12-14\n"
                "富文本一开,SplitAcross开工一层,万一开始\n"
                "公式开结果,7,TRUE\n"
                "最后一格\n"
                "SecondSheetCjk,一层开间\n"
                "最后一格";
            QCOMPARE(e.text, expected);
        }
    }

    // Through the index: such a workbook and its WPS twin are found by the
    // words of a cell, and two cells' words do not make one word.
    void spreadsheetCellsFoundBySearch()
    {
        archivatest::ProgramFolder folder;
        QDir().mkpath(folder.path() + "资料");
        QVERIFY(QFile::copy(fixturePath("xls_cjk.xls"), folder.path() + "资料/进度.xls"));
        QVERIFY(QFile::copy(fixturePath("et_cjk.et"), folder.path() + "资料/进度.et"));
        folder.makeCatalogue(QStringLiteral(
            "INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES('进度', '资料\\进度.xls');"
            "INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES('进度表', '资料\\进度.et');"));
        const SyncReport report = syncIndex(cataloguePath(folder.path()), indexPath(folder.path()));
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.indexed, 2);
        Searcher searcher(indexPath(folder.path()));
        const struct
        {
            const char* words;
            qsizetype hits;
        } cases[] = {
            {"一号楼", 2},   {"开工日期", 2}, {"一开最匀", 2},   {"SplitAcross开工一层", 2},
            {"万一开始", 2}, {"一层开间", 2}, {"2026-12-13", 2}, {"公式开结果", 2},
            {"匀质开工", 1}, {"开挖一段", 1}, {"一号楼开工", 0}, {"最后一格SecondSheetCjk", 0},
        };
        for (const auto& c : cases)
            QVERIFY2(searcher.search(QString::fromUtf8(c.words)).hits.size() == c.hits, c.words);
    }

    // What a workbook's records may hold besides the fixtures' cells.
    void workbookReads_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("expected");
        const QByteArray sst = biff(0x00FC, le(1, 4) + le(1, 4) + narrow("Steel"));
        const QByteArray steel = biff(0x00FD, at(0, 0) + le(0, 4));
        const auto label = [](quint16 row, quint16 column, const QByteArray& text) {
            return biff(0x0204, at(row, column) + narrow(text));
        };
        QTest::newRow("padding after the end")
            << book(sst, steel) + QByteArray(64, '\xFF') << "Steel";
        QTest::newRow("cells out of order")
            << book(sst, label(2, 0, "c") + label(0, 1, "b") + steel + label(2, 3, "d"))
            << "Steel,b\nc,d";
        QTest::newRow("a chart inside a sheet is not its cells")
            << book(sst, steel + bof(0x0020) + label(5, 5, "ChartNoise") + biff(0x000A, {}) +
                             label(1, 0, "after"))
            << "Steel\nafter";
        // The STRING after a formula's shared formula record.
        QTest::newRow("formula text")
            << book(sst, biff(0x0006,
                              at(0, 0) + QByteArray(6, '\0') + "\xFF\xFF" + QByteArray(8, '\0')) +
                             biff(0x04BC, QByteArray(10, '\0')) + biff(0x0207, narrow("sum")))
            << "sum";
        QTest::newRow("rich string cell")
            << book(sst, biff(0x00D6, at(0, 0) + narrow("Rich") + le(0, 2))) << "Rich";
        QTest::newRow("numbers") << book(sst,
                                         biff(0x0203,
                                              at(0, 0) + QByteArray::fromHex("000000000000f03f")) +
                                             biff(0x027E, at(0, 1) + le(quint32(-7) << 2 | 2, 4)) +
                                             biff(0x027E, at(0, 2) + le(314 << 2 | 3, 4)) +
                                             biff(0x0205, at(0, 3) + QByteArray("\0\0", 2)))
                                 << "1,-7,3.14,FALSE";
        // Dates: the built-in format 14 on the book's own cell format 0,
        // in the 1900 system and the 1904 one.
        const QByteArray dateFormat = biff(0x00E0, le(0, 2) + le(14, 2) + QByteArray(16, '\0'));
        const QByteArray date = biff(0x027E, at(0, 0) + le(46369 << 2 | 2, 4));
        QTest::newRow("date") << book(dateFormat, date) << "2026-12-13";
        QTest::newRow("date from 1904")
            << book(biff(0x0022, le(1, 2)) + dateFormat, date) << "2030-12-14";
        QTest::newRow("empty book") << book({}, {}) << "";
    }

    void workbookReads()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, expected);
        QString text;
        QString error;
        QVERIFY2(workbookText(stream, 1 << 20, &text, &error), qPrintable(error));
        QCOMPARE(text, expected);
    }

    // Broken and hostile workbooks: every count and offset is checked
    // against the stream, and the reason names what is wrong.
    void workbookFaults_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("expected");
        const QByteArray sst = biff(0x00FC, le(1, 4) + le(1, 4) + narrow("Steel"));
        const QByteArray cell = biff(0x00FD, at(0, 0) + le(0, 4));
        QTest::newRow("no BOF") << biff(0x00FC, {}) + book(sst, cell) << "BOF";
        QTest::newRow("Excel 4.0") << bof(0x0005, 0x0400) + biff(0x000A, {}) << "版本";
        // Inside a sheet: after the last EOF comes padding.
        const QByteArray sheet = bof(0x0005) + sst + biff(0x000A, {}) + bof(0x0010) + cell;
        QTest::newRow("record past the end") << sheet + le(0x0204, 2) + le(100, 2) + "x"
                                             << "超出文件末尾";
        QTest::newRow("continue past the end")
            << sheet + le(0x003C, 2) + le(100, 2) << "超出文件末尾";
        QTest::newRow("label past its record")
            << book(sst, biff(0x0204, at(0, 0) + le(200, 2) + '\0' + "short"))
            << "单元格的文字超出记录";
        QTest::newRow("wide label, odd bytes")
            << book(sst, biff(0x0204, at(0, 0) + le(2, 2) + '\1' + "abc"))
            << "单元格的文字超出记录";
        QTest::newRow("shared string count past the table")
            << book(biff(0x00FC, le(9, 4) + le(0xFFFFFFFF, 4) + narrow("Steel")), cell)
            << "共享字符串表的第 2 个";
        QTest::newRow("string count past the continues")
            << book(biff(0x00FC, le(1, 4) + le(1, 4) + le(0xFFFF, 2) + '\0' + "ab") +
                        biff(0x003C, "\0cd"),
                    cell)
            << "共享字符串表的第 1 个";
        QTest::newRow("rich text runs past the table")
            << book(biff(0x00FC, le(1, 4) + le(1, 4) + le(1, 2) + '\x08' + le(0xFFFF, 2) + "a"),
                    cell)
            << "共享字符串表的第 1 个";
        QTest::newRow("phonetic data past the table")
            << book(biff(0x00FC, le(1, 4) + le(1, 4) + le(1, 2) + '\x04' + le(0xFFFFFFFF, 4) + "a"),
                    cell)
            << "共享字符串表的第 1 个";
        QTest::newRow("shared string that is not there")
            << book(sst, biff(0x00FD, at(0, 0) + le(1, 4))) << "共享字符串 1 不存在";
        QTest::newRow("short number") << book(sst, biff(0x0203, at(0, 0) + "abc")) << "过短";
        QTest::newRow("short cell") << book(sst, biff(0x00FD, "ab")) << "单元格记录过短";
        QTest::newRow("encrypted")
            << bof(0x0005) + biff(0x002F, QByteArray(54, '\0')) + sst << "工作簿已加密";
        QByteArray nested;
        for (int k = 0; k < 100; ++k)
            nested += bof(0x0010);
        QTest::newRow("BOF nested without end") << nested << "嵌套过深";
        // A cell of ten bytes may name a long shared string: the text stops
        // at the cap, not at the memory's end.
        QByteArray many;
        for (int k = 0; k < 20000; ++k)
            many += biff(0x00FD, at(quint16(k), 0) + le(0, 4));
        QTest::newRow("text past the cap")
            << book(biff(0x00FC, le(1, 4) + le(1, 4) + narrow(QByteArray(8000, 'a'))), many)
            << "上限";
    }

    void workbookFaults()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, expected);
        QString text;
        QString error;
        QVERIFY(!workbookText(stream, 1 << 20, &text, &error));
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY(text.isEmpty());
    }

    // A workbook's small stream lives in the mini stream, its sectors
    // chained by their own table: a chain that comes back on itself is a
    // broken file, not a loop.
    void miniStreamChains()
    {
        QFile source(fixturePath("xls.xls"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray file = source.readAll();
        const auto u32 = [&file](qsizetype at) {
            return quint32(uchar(file[at])) | quint32(uchar(file[at + 1])) << 8 |
                   quint32(uchar(file[at + 2])) << 16 | quint32(uchar(file[at + 3])) << 24;
        };
        QString text;
        QString error;
        QVERIFY2(xlsText(file, 1 << 20, &text, &error), qPrintable(error));
        QVERIFY(text.contains("砂浆试块"));
        // The first of the mini table's sectors, and in it the workbook's
        // first mini sector (0, as LibreOffice writes it) naming itself next.
        const qsizetype table = 512 + qsizetype(u32(0x3C)) * 512;
        QCOMPARE(u32(table), 1u);
        file.replace(table, 4, le(0, 4));
        QVERIFY(!xlsText(file, 1 << 20, &text, &error));
        QCOMPARE(error, QStringLiteral("OLE 文件结构已损坏"));
    }

    // The content decides, whatever the name says.
    void typeByContentNotName()
    {
        QTemporaryDir dir;
        const struct
        {
            const char* from;
            const char* to;
            DocumentType type;
        } cases[] = {
            {"pdf.pdf", "report.doc", DocumentType::Pdf},
            {"docx.docx", "plan.xls", DocumentType::Docx},
            {"xls.xls", "sheet.doc", DocumentType::Xls},
            {"txt_gbk.txt", "notes.html", DocumentType::Html},
            {"doc_chinese.doc", "noname", DocumentType::Doc},
            {"wps.wps", "noname2", DocumentType::Doc},
            {"et.et", "book.wps", DocumentType::Xls},
            {"xls.xls", "book.et", DocumentType::Xls},
            {"odt.odt", "report.docx", DocumentType::Odt},
            {"ofd.ofd", "gongwen.zip", DocumentType::Ofd},
            {"ofd.ofd", "gongwen.docx", DocumentType::Ofd},
            {"scan.png", "scan.pdf", DocumentType::Image},
            {"scan.jpg", "scan.png", DocumentType::Image},
            {"scan.tif", "scan.doc", DocumentType::Image},
        };
        for (const auto& c : cases) {
            const QString copy = dir.filePath(c.to);
            QVERIFY(QFile::copy(fixturePath(c.from), copy));
            QCOMPARE(typeName(detectType(copy)), typeName(c.type));
            const Extraction e = extractDocument(copy);
            QVERIFY2(e.ok, qPrintable(QStringLiteral("%1: %2").arg(c.to, e.reason)));
        }
    }

    // A path relative to the current folder, or one that looks like an
    // option to the tool, still names the file.
    void awkwardPaths()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(fixturePath("doc_chinese.doc"), dir.filePath("-w.doc")));
        QVERIFY(QFile::copy(fixturePath("pdf.pdf"), dir.filePath("-.pdf")));
        const QString current = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const Extraction doc = extractDocument(QStringLiteral("-w.doc"));
        const Extraction pdf = extractDocument(QStringLiteral("-.pdf"));
        QDir::setCurrent(current);
        QVERIFY2(doc.ok && doc.text.contains("防水卷材"), qPrintable(doc.reason));
        QVERIFY2(pdf.ok && pdf.text.contains("桩基检测"), qPrintable(pdf.reason));
    }

    void badFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // part of the reason
        QTest::newRow("truncated doc") << fixturePath("bad_truncated.doc") << "antiword";
        QTest::newRow("truncated pdf") << fixturePath("bad_truncated.pdf") << "pdftotext";
        QTest::newRow("truncated xls") << fixturePath("bad_truncated.xls") << "OLE 文件结构已损坏";
        QTest::newRow("encrypted xls") << fixturePath("bad_encrypted.xls") << "工作簿已加密";
        QTest::newRow("xls string past its table")
            << fixturePath("bad_sst.xls") << "共享字符串表的第 2 个字符串超出记录";
        QTest::newRow("truncated ppt") << fixturePath("bad_truncated.ppt") << "archiva_extract";
        QTest::newRow("noise as text") << m_dir.filePath("noise.txt") << "乱码";
        QTest::newRow("empty") << fixturePath("bad_empty.doc") << "文件是空的";
        // A broken picture goes to recognition, which says why not.
        QTest::newRow("picture") << fixturePath("bad_picture.png") << "tesseract 出错";
        QTest::newRow("pixel bomb") << m_dir.filePath("pixelbomb.png") << "tesseract";
        QTest::newRow("blank scan")
            << fixturePath("bad_blankscan.pdf") << "tesseract：没有提取到文字";
        QTest::newRow("truncated odt") << fixturePath("bad_truncated.odt") << "无法打开压缩包";
        QTest::newRow("no content.xml") << fixturePath("bad_nocontent.odp") << "content.xml";
        QTest::newRow("ofd page missing") << fixturePath("bad_missingpage.ofd") << "没有页面";
        QTest::newRow("ofd root outside") << fixturePath("bad_outside.ofd") << "没有 ../../Doc_0";
        QTest::newRow("ofd broken xml") << fixturePath("bad_brokenxml.ofd") << "不是有效的 XML";
        // One page named ten thousand times stops at the reading budget.
        QTest::newRow("ofd page bomb") << fixturePath("bad_pagebomb.ofd") << "过大";
        QTest::newRow("zip bomb") << fixturePath("bad_zipbomb.docx") << "过大";
        QTest::newRow("missing") << fixturePath("no_such_file.doc") << "不存在";
        QTest::newRow("folder") << QStringLiteral(FIXTURES) << "不是普通文件";
    }

    void badFiles()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const Extraction e = extractDocument(path, smallLimits());
        QVERIFY(!e.ok);
        QVERIFY2(e.reason.contains(expected), qPrintable(e.reason));
        QVERIFY2(hasChinese(e.reason), qPrintable(e.reason));
        QVERIFY(e.text.isEmpty());
    }

    // Stand-ins for an extractor that hangs, crashes, floods or eats memory
    // are stopped within the limits, and the program does not grow.
    void misbehavingExtractors()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath("pid");
        qputenv("ARCHIVA_TEST_PIDFILE", pidFile.toLocal8Bit());
        const ExtractLimits limits = smallLimits();
        const auto withPdfTool = [](const char* standIn) {
            ExtractTools tools = ExtractTools::standard();
            tools.pdftotext = fixturePath(standIn);
            return tools;
        };

        QElapsedTimer clock;
        clock.start();
        Extraction e = extractDocument(fixturePath("pdf.pdf"), limits, withPdfTool("hang.sh"));
        QVERIFY(!e.ok);
        QVERIFY2(e.reason.contains("hang.sh 超过 2 秒"), qPrintable(e.reason));
        QVERIFY(clock.elapsed() < limits.timeoutMs + 3000);
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const qint64 child = pid.readAll().trimmed().toLongLong();
        QVERIFY(child > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(child), 5000); // the whole group went

        e = extractDocument(fixturePath("pdf.pdf"), limits, withPdfTool("crash.sh"));
        QVERIFY(!e.ok);
        QVERIFY2(e.reason.contains("信号 11"), qPrintable(e.reason));

        const qint64 peakBefore = peakMemoryKb();
        clock.restart();
        e = extractDocument(fixturePath("pdf.pdf"), limits, withPdfTool("flood.sh"));
        QVERIFY(!e.ok);
        QVERIFY2(e.reason.contains("上限"), qPrintable(e.reason));
        QVERIFY(e.text.isEmpty());
        QVERIFY(clock.elapsed() < limits.timeoutMs);
        const qint64 grown = peakMemoryKb() - peakBefore;
        QVERIFY2(grown < 16 * 1024, qPrintable(QStringLiteral("grew by %1 KB").arg(grown)));

        ExtractLimits tight = limits;
        tight.memoryBytes = qint64(64) << 20;
        clock.restart();
        e = extractDocument(fixturePath("pdf.pdf"), tight, withPdfTool("memhog.sh"));
        QVERIFY(!e.ok);
        QVERIFY2(!e.reason.contains("超过 2 秒"), qPrintable(e.reason));
        QVERIFY(clock.elapsed() < limits.timeoutMs);
    }

    // A cancel ends a slow extractor at once, and the programs it started.
    void cancelEndsExtractor()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath("pid");
        qputenv("ARCHIVA_TEST_PIDFILE", pidFile.toLocal8Bit());
        ExtractTools tools = ExtractTools::standard();
        tools.pdftotext = fixturePath("hang.sh");
        ExtractLimits limits = smallLimits();
        limits.timeoutMs = 600000;
        std::atomic<bool> cancel{false};
        Extraction e;
        std::unique_ptr<QThread> worker(QThread::create(
            [&] { e = extractDocument(fixturePath("pdf.pdf"), limits, tools, &cancel); }));
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(standInChild(pidFile) > 0, 20000);
        const qint64 group = groupOf(standInChild(pidFile));
        QVERIFY(group > 0 && group != groupOf(QCoreApplication::applicationPid()));
        cancel = true;
        QVERIFY(worker->wait(QDeadlineTimer(10000)));
        QVERIFY(e.cancelled);
        QVERIFY(!e.ok);
        // Killed, they go as soon as the kernel gets round to them.
        QTRY_VERIFY_WITH_TIMEOUT(groupMembers(group).isEmpty(), 5000);

        // Asked before the start, nothing is started.
        QFile::remove(pidFile);
        e = extractDocument(fixturePath("pdf.pdf"), limits, tools, &cancel);
        QVERIFY(e.cancelled);
        QVERIFY(!QFileInfo::exists(pidFile));
    }

    // Closing Archiva destroys the indexer, which must not wait for a slow
    // extractor; the file it was reading is read by the next run, not listed
    // as unreadable.
    void closingStopsIndexing()
    {
        archivatest::ProgramFolder folder;
        QDir().mkpath(folder.path() + "资料");
        QVERIFY(QFile::copy(fixturePath("pdf.pdf"), folder.path() + "资料/桩基.pdf"));
        folder.makeCatalogue(QStringLiteral(
            "INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES('桩基', '资料\\桩基.pdf');"));
        QTemporaryDir dir;
        const QString pidFile = dir.filePath("pid");
        qputenv("ARCHIVA_TEST_PIDFILE", pidFile.toLocal8Bit());
        ExtractTools tools = ExtractTools::standard();
        tools.pdftotext = fixturePath("hang.sh");

        auto indexer = std::make_unique<BackgroundIndexer>(folder.path());
        indexer->setExtractTools(tools);
        indexer->start();
        QTRY_VERIFY_WITH_TIMEOUT(standInChild(pidFile) > 0, 20000);
        const qint64 group = groupOf(standInChild(pidFile));
        QVERIFY(group > 0);
        QElapsedTimer clock;
        clock.start();
        indexer.reset();
        // The extractor's limit is 20 s; a cancel takes a few milliseconds.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(groupMembers(group).isEmpty(), 5000);
        {
            IndexReader reader(indexPath(folder.path()));
            QString error;
            QVERIFY(reader.failedFiles(&error).isEmpty());
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }

        const SyncReport report = syncIndex(cataloguePath(folder.path()), indexPath(folder.path()));
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.indexed, 1);
        QCOMPARE(Searcher(indexPath(folder.path())).search("桩基检测").hits.size(), 1);
    }

    // The indexer extracts on a thread of its own.
    void fromWorkerThread()
    {
        QStringList reasons;
        int read = 0;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            for (const char* name : {"docx.docx", "pdf.pdf", "doc_chinese.doc", "txt_gbk.txt"}) {
                const Extraction e = extractDocument(fixturePath(name));
                if (e.ok)
                    ++read;
                else
                    reasons << e.reason;
            }
        }));
        worker->start();
        QVERIFY(worker->wait(60000));
        QVERIFY2(reasons.isEmpty(), qPrintable(reasons.join('\n')));
        QCOMPARE(read, 4);
    }

    // A Word tool that fails hands over to the next one; the reason kept is
    // the first tool's when all fail.
    void wordFallsBack()
    {
        ExtractTools tools = ExtractTools::standard();
        tools.antiword = fixturePath("crash.sh");
        Extraction e = extractDocument(fixturePath("doc_chinese.doc"), smallLimits(), tools);
        QVERIFY2(e.ok, qPrintable(e.reason));
        QVERIFY(e.text.contains("防水卷材"));

        // antiword refuses the tiny document; wvWare reads it.
        e = extractDocument(fixturePath("doc_tiny.doc"), smallLimits(), ExtractTools::standard());
        QVERIFY2(e.ok, qPrintable(e.reason));

        // A tool that is not installed is skipped the same way.
        tools.antiword = QStringLiteral("/nonexistent/antiword");
        e = extractDocument(fixturePath("doc_chinese.doc"), smallLimits(), tools);
        QVERIFY2(e.ok, qPrintable(e.reason));
        ExtractTools noPdf = ExtractTools::standard();
        noPdf.pdftotext = QStringLiteral("/nonexistent/pdftotext");
        e = extractDocument(fixturePath("pdf.pdf"), smallLimits(), noPdf);
        QVERIFY(!e.ok);
        QVERIFY2(e.reason.startsWith("无法启动 pdftotext"), qPrintable(e.reason));

        tools.antiword = fixturePath("crash.sh");
        tools.wvWare = fixturePath("crash.sh");
        tools.catdoc = fixturePath("crash.sh");
        e = extractDocument(fixturePath("doc_chinese.doc"), smallLimits(), tools);
        QVERIFY(!e.ok);
        QVERIFY2(e.reason.startsWith("crash.sh"), qPrintable(e.reason));
    }

    // Exit 0 with garbage is no text: catdoc given a file that is not Word
    // prints mojibake and succeeds.
    void garbageIsNoText_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        const QStringList utf8 = {"-w", "-d", "utf-8"};
        QTest::newRow("catdoc on a page")
            << "catdoc" << (utf8 + QStringList{fixturePath("html_named.doc")});
        QTest::newRow("catdoc on a pdf")
            << "catdoc" << (utf8 + QStringList{fixturePath("pdf.pdf")});
        QTest::newRow("catppt on a xls")
            << "catppt" << QStringList{"-d", "utf-8", fixturePath("xls.xls")};
    }

    void garbageIsNoText()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        const RunResult run = runLimited(program, arguments, smallLimits());
        QCOMPARE(run.status, RunResult::Finished);
        QCOMPARE(run.exitCode, 0);
        const QString text = QString::fromUtf8(run.output);
        QVERIFY2(!implausibility(text).isEmpty(), qPrintable(text.left(200)));
    }

    // Chinese decoded with the wrong code page, against real Chinese text.
    void plausibility()
    {
        const QString good = QStringLiteral(
            "第1条 地下室底板及侧墙的防水层应在基层验收合格后施工，卷材搭接宽度不小于一百毫米，"
            "阴阳角处加设附加层，施工完成后及时做保护层，避免后续工序破坏。Ｃ３０ GB 50204");
        QVERIFY(implausibility(good).isEmpty());
        const QString traditional = QStringLiteral(
            "第1條 地下室底板及側牆的防水層應在基層驗收合格後施工，捲材搭接寬度不小於一百毫米，"
            "陰陽角處加設附加層，施工完成後及時做保護層，避免後續工序破壞。");
        QVERIFY(implausibility(traditional).isEmpty());
        const QString french =
            QStringLiteral("Le béton armé coulé à l'été sera protégé du gel. Größe, Übermaß.");
        QVERIFY(implausibility(french).isEmpty());

        const QByteArray utf8 = good.toUtf8();
        const QString asGbk = QStringDecoder("GBK")(utf8);
        const QString asLatin1 = QString::fromLatin1(utf8);
        const QString asBig5 = QStringDecoder("Big5")(utf8);
        const QByteArray gbk = QStringEncoder("GBK")(good);
        const QString gbkAsUtf8 = QString::fromUtf8(gbk);
        const QString gbkAsBig5 = QStringDecoder("Big5")(gbk);
        for (const QString& garbled : {asGbk, asLatin1, asBig5, gbkAsUtf8, gbkAsBig5})
            QVERIFY2(!implausibility(garbled).isEmpty(), qPrintable(garbled.left(40)));
        QVERIFY(!implausibility(QStringLiteral(" \n\t\f ")).isEmpty());
    }

    void pageCharset_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("charset");
        QTest::newRow("meta charset") << QByteArray("<meta charset=\"GBK\">") << QByteArray("gbk");
        QTest::newRow("http-equiv")
            << QByteArray(
                   "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=gb2312\">")
            << QByteArray("gb2312");
        QTest::newRow("unquoted") << QByteArray("<meta charset=big5>") << QByteArray("big5");
        QTest::newRow("none") << QByteArray("<p>charset=utf-8</p>") << QByteArray();
    }

    void pageCharset()
    {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, charset);
        QCOMPARE(declaredCharset(page), charset);
    }

    // Pages decoded by what they declare, or by guessing when they do not.
    void pageDecoding()
    {
        const QString text = QStringLiteral("混凝土强度");
        const QByteArray gbk = QStringEncoder("GB18030")(text);
        const QByteArray big5 = QStringEncoder("Big5")(QStringLiteral("混凝土強度"));
        QCOMPARE(htmlText("<meta charset=gb2312><p>" + gbk + "</p>"), text);
        QCOMPARE(htmlText("<p>" + gbk + "</p>"), text);
        QCOMPARE(htmlText("<p>" + text.toUtf8() + "</p>"), text);
        QCOMPARE(htmlText("<meta charset=big5><p>" + big5 + "</p>"), QStringLiteral("混凝土強度"));
        // A charset Qt does not know falls back to guessing.
        QCOMPARE(htmlText("<meta charset=x-nonsense><p>" + gbk + "</p>"), text);
        QCOMPARE(htmlText("a &lt; b &amp;&amp; c &#x4E00;&#19968; &bogus; &"),
                 QStringLiteral("a < b && c 一一 &bogus; &"));
    }

    void rtfEscapes()
    {
        // \u with its stand-in skipped (\uc2: two of them), a negative \u,
        // escaped braces and backslash, hex bytes in the document's code page.
        const QByteArray rtf = "{\\rtf1\\ansi\\ansicpg936 {\\*\\unknown x}\\uc2 \\u28151??"
                               "\\u-26834\\'3f\\'3f \\{a\\}\\\\ \\'bb\\'ec\\tab b\\par c}";
        QCOMPARE(rtfText(rtf), QStringLiteral("混\u972E {a}\\ 混\tb\nc"));
    }

    // Text that libmagic takes for a DOS program (a COM file has no
    // signature, so a lead byte that looks like an instruction is enough) is
    // still text when it decodes cleanly. Every lead byte at sizes on both
    // sides of where the sniffer's verdict changes.
    void textWhateverTheSniffer()
    {
        QTemporaryDir dir;
        QStringList failures;
        int files = 0;
        for (const char* codec : {"UTF-8", "GBK"}) {
            for (int lead = 0x80; lead <= 0xFF; ++lead) {
                const QString first = charStartingWith(uchar(lead), codec);
                if (first.isEmpty())
                    continue; // no character starts with this byte
                for (const qsizetype size : {1024, 48 * 1024, 200 * 1024}) {
                    const QString path = dir.filePath(
                        QStringLiteral("%1_%2_%3.txt").arg(codec).arg(lead, 2, 16).arg(size));
                    writeFile(path, sampleText(first, codec, size));
                    ++files;
                    const Extraction e = extractDocument(path);
                    if (!e.ok || !e.text.startsWith(first) || !e.text.contains("高强螺栓") ||
                        !e.text.endsWith("全文结束标记"))
                        failures << QStringLiteral("%1 lead %2 %3 bytes: %4")
                                        .arg(codec)
                                        .arg(lead, 2, 16)
                                        .arg(size)
                                        .arg(e.ok ? e.text.left(10) : e.reason);
                }
            }
        }
        QVERIFY2(files > 500, qPrintable(QString::number(files)));
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 of %2 files:\n%3")
                                                    .arg(failures.size())
                                                    .arg(files)
                                                    .arg(failures.mid(0, 20).join('\n'))));
    }

    // The same through the index: such files are found by their words and
    // are not listed as unreadable.
    void sniffedAsProgramFoundBySearch()
    {
        archivatest::ProgramFolder folder;
        QDir().mkpath(folder.path() + "资料");
        writeFile(folder.path() + "资料/规范.txt", sampleText("钢", "UTF-8", 48 * 1024));
        writeFile(folder.path() + "资料/说明.txt", sampleText("钢筋", "GBK", 1024));
        folder.makeCatalogue(QStringLiteral(
            "INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES('规范', '资料\\规范.txt');"
            "INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES('说明', '资料\\说明.txt');"));
        const SyncReport report = syncIndex(cataloguePath(folder.path()), indexPath(folder.path()));
        QVERIFY2(report.ok, qPrintable(report.error));
        Searcher searcher(indexPath(folder.path()));
        IndexReader reader(indexPath(folder.path()));
        QCOMPARE(searcher.search(QStringLiteral("高强螺栓 全文结束标记")).hits.size(), 2);
        QString error;
        const QList<FailedFile> failed = reader.failedFiles(&error);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).reason + error));
    }

    // What reads as text despite the sniffer must be text beyond doubt:
    // programs, and junk that libmagic calls a program, stay refused.
    void programsStayRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("verdict"); // libmagic's, which the reason names
        QFile self(ExtractTools::standard().helper);
        QVERIFY(self.open(QIODevice::ReadOnly));
        QTest::newRow("ELF") << "规范.txt" << self.readAll() << "x-pie-executable";
        // A DOS header pointing at a PE header.
        QByteArray pe(64, '\0');
        pe.replace(0, 2, "MZ");
        pe[0x3C] = 0x40;
        pe += QByteArray("PE\0\0\x4C\x01\x01\0", 8) + QByteArray(600, '\0');
        QTest::newRow("PE") << "规范.doc" << pe << "portable-executable";
        QTest::newRow("COM") << "规范.doc" << QByteArray("\xB4\x09\xBA\x08\x01\xCD\x21\xC3Hello$")
                             << "x-dosexec";
        // Pairs GB18030 decodes, after the jump 钢 makes in UTF-8: rare
        // characters and private use.
        QByteArray pairs("\xE9\x92\xA2");
        QRandomGenerator random(7);
        while (pairs.size() < 48 * 1024) {
            const int trail = random.bounded(0x40, 0xFF);
            pairs += char(random.bounded(0x81, 0xFF));
            pairs += char(trail == 0x7F ? 0x80 : trail);
        }
        QTest::newRow("GB18030 junk") << "规范.doc" << pairs << "x-dosexec";
        QByteArray nul = sampleText(QStringLiteral("钢"), "UTF-8", 48 * 1024);
        nul[1000] = '\0';
        QTest::newRow("text with NUL") << "规范.doc" << nul << "x-dosexec";
    }

    void programsStayRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, verdict);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        writeFile(path, bytes);
        QCOMPARE(typeName(detectType(path)), typeName(DocumentType::Unknown));
        const Extraction e = extractDocument(path, smallLimits());
        QVERIFY(!e.ok);
        QVERIFY2(e.reason.startsWith("无法识别的文件类型") && e.reason.contains(verdict),
                 qPrintable(e.reason));
    }

    // The decoding rules behind both: what is clean in which encoding, and
    // a character cut off at the end of a file's first part.
    void cleanEncodings_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("whole");
        // Every byte of the literal, NULs too.
        const auto row = []<std::size_t size>(const char* name, const char(&bytes)[size],
                                              bool complete, TextEncoding encoding, int whole) {
            QTest::newRow(name) << QByteArray(bytes, size - 1) << complete << int(encoding)
                                << whole;
        };
        using E = TextEncoding;
        row("ASCII", "C30", true, E::Utf8, 3);
        row("UTF-8", "\xE9\x92\xA2", true, E::Utf8, 3);
        row("UTF-8 cut, part", "a\xE9\x92", false, E::Utf8, 1);
        row("UTF-8 cut, whole file", "a\xE9\x92", true, E::Gb18030, 3);
        row("UTF-8 overlong", "\xC0\xAF\x80", true, E::None, 0);
        row("UTF-8 surrogate", "\xED\xA0\x80", true, E::None, 0);
        row("UTF-8 past U+10FFFF", "\xF4\x90\x80\x80", true, E::None, 0);
        row("GBK", "\xB8\xD6\xBD\xEE", true, E::Gb18030, 4);
        row("GB18030 four bytes", "\x82\x35\x87\x34\x95\x32\x82\x36", true, E::Gb18030, 8);
        row("GB18030 last", "\xE3\x32\x9A\x35", true, E::Gb18030, 4);
        row("GB18030 past the last", "\xE3\x32\x9A\x36", true, E::None, 0);
        row("GB18030 gap", "\x84\x31\xA5\x30", true, E::None, 0);
        row("GB18030 cut, part", "a\xB8\xD6\x82\x35\x87", false, E::Gb18030, 3);
        row("GB18030 cut, whole file", "a\xB8\xD6\x82\x35\x87", true, E::None, 0);
        row("no lead 80", "\x80\x41", true, E::None, 0);
        row("no lead FF", "\xFF\x41", true, E::None, 0);
        row("UTF-16LE", "\xFF\xFE\x62\x94\x3D\xD8\x00\xDC", true, E::Utf16LE, 8);
        row("UTF-16BE", "\xFE\xFF\x94\x62", true, E::Utf16BE, 4);
        row("UTF-16 lone low surrogate", "\xFF\xFE\x00\xDC\x41\x00", true, E::None, 0);
        row("UTF-16 cut, part", "\xFF\xFE\x41\x00\x3D\xD8\x00", false, E::Utf16LE, 4);
        row("UTF-16 odd end", "\xFF\xFE\x41\x00\x42", true, E::None, 0);
        row("UTF-8 BOM", "\xEF\xBB\xBF\xE9\x92\xA2", true, E::Utf8Bom, 6);
        row("UTF-8 BOM, GBK after", "\xEF\xBB\xBF\xB8\xD6", true, E::None, 0);
    }

    void cleanEncodings()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, complete);
        QFETCH(int, encoding);
        QFETCH(int, whole);
        qsizetype wholeBytes = -1;
        QCOMPARE(int(cleanEncoding(bytes, complete, &wholeBytes)), encoding);
        if (TextEncoding(encoding) != TextEncoding::None)
            QCOMPARE(wholeBytes, qsizetype(whole));
    }

    // Pages and documents made to cost a reader time in proportion to the
    // square of their size: the work each reader's scans do stays within a
    // few looks at each character. A quadratic scan looks at each some
    // hundred thousand times.
    void readersStayLinear_data()
    {
        QTest::addColumn<QByteArray>("reader");
        QTest::addColumn<QByteArray>("input");
        constexpr qsizetype size = 1 << 20;
        const auto html = [&](const char* name, QByteArrayView piece) {
            QTest::newRow(name) << QByteArray("html") << repeated(piece, size);
        };
        html("page of &", "&");
        html("& in words", "R&D ");
        html("entities without ;", "&amp");
        html("far ;", "&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&;");
        html("<", "<");
        html("open tags", "<p");
        html("comments", "<!--");
        html("scripts", "<script>");
        html("blank lines", "<p>\n \t \r\n");
        QTest::newRow("blanks after a line") << QByteArray("html") << ("\n" + repeated(" ", size));
        const auto rtf = [&](const char* name, QByteArrayView piece) {
            QTest::newRow(name) << QByteArray("rtf")
                                << ("{\\rtf1\\ansicpg936 " + repeated(piece, size));
        };
        rtf("groups", "{");
        rtf("groups closed", "{}");
        rtf("paragraphs", "\\par ");
        rtf("hex bytes", "\\'b8\\'d6");
        rtf("unicode", "\\u38050?");
        rtf("hidden groups", "{\\*\\x ");
        rtf("code pages", "\\ansicpg936 ");
        QTest::newRow("long control word") << QByteArray("rtf") << ("{\\" + repeated("a", size));
        const auto xml = [&](const char* name, const QByteArray& before, QByteArrayView piece,
                             const QByteArray& after) {
            QTest::newRow(name) << QByteArray("xml")
                                << ("<w:document xmlns:w=\"urn:w\"><w:body>" + before +
                                    repeated(piece, size) + after + "</w:body></w:document>");
        };
        xml("comment", "<!--", "-", "-->");
        xml("CDATA", "<w:t><![CDATA[", "]", "]]></w:t>");
        xml("instruction", "<?x ", "?", "?>");
        xml("attributes", "<w:p", " a=\"'>\"", "/>");
        xml("text", "<w:t>", "钢筋", "</w:t>");
        xml("entities", "<w:t>", "&amp;&#x94A2;", "</w:t>");
        xml("ampersands", "<w:t>", "&", "</w:t>");
        xml("elements", "", "<w:p><w:r><w:t>a</w:t></w:r></w:p>", "");
        QTest::newRow("nesting") << QByteArray("xml") << repeated("<w:p>", size);
        xml("document type", "<!DOCTYPE x [", "<!ENTITY a 'b'>", "]>");
        const auto workbook = [&](const char* name, const QByteArray& sst, QByteArrayView cells) {
            QTest::newRow(name) << QByteArray("xls") << book(sst, repeated(cells, size));
        };
        const QByteArray sst = biff(0x00FC, le(1, 4) + le(1, 4) + narrow("a"));
        workbook("empty records", sst, biff(0x0001, {}));
        workbook("shared cells", sst, biff(0x00FD, at(0, 0) + le(0, 4)));
        workbook("rows", sst, biff(0x0204, at(7, 0) + narrow("ab")));
        workbook("numbers", sst, biff(0x027E, at(0, 0) + le(2, 4)));
        workbook("formulas without text", sst,
                 biff(0x0006, at(0, 0) + QByteArray(6, '\0') + "\xFF\xFF" + QByteArray(8, '\0')));
        workbook("sheets", sst, bof(0x0010) + biff(0x000A, {}));
        // One string whose characters come a byte at a time, each in a
        // CONTINUE with its own flag byte.
        QTest::newRow("string in pieces")
            << QByteArray("xls")
            << book(biff(0x00FC, le(1, 4) + le(1, 4) + le(0xFFFF, 2) + '\0' + "a") +
                        repeated(biff(0x003C, "\0a"), size),
                    {});
    }

    void readersStayLinear()
    {
        QFETCH(QByteArray, reader);
        QFETCH(QByteArray, input);
        qint64 examined = 0;
        if (reader == "html") {
            htmlText(input, &examined);
        } else if (reader == "rtf") {
            rtfText(input, &examined);
        } else if (reader == "xls") {
            QString text;
            QString error;
            workbookText(input, qint64(64) << 20, &text, &error, &examined);
        } else {
            // In the pieces the zip gives.
            XmlTokens xml([](const XmlTokens::Token&) {});
            for (qsizetype at = 0; at < input.size(); at += 64 * 1024)
                QVERIFY2(xml.add(QByteArrayView(input).sliced(at).first(
                             std::min<qsizetype>(64 * 1024, input.size() - at))),
                         qPrintable(xml.error()));
            QVERIFY2(xml.finish(), qPrintable(xml.error()));
            examined = xml.examined();
        }
        QVERIFY(examined >= input.size() / 2);
        QVERIFY2(
            examined <= 4 * input.size(),
            qPrintable(QStringLiteral("%1 looks at %2 bytes").arg(examined).arg(input.size())));
    }

    // The files that ran out of time are read, under the usual limits.
    void largeHostileFilesRead()
    {
        QTemporaryDir dir;
        const QString page = dir.filePath("page.html");
        writeFile(page, "<p>防水卷材</p><p>" + repeated("&", 2 << 20) + "</p>");
        const QString attributes = dir.filePath("attributes.docx");
        QByteArray manyAttributes = "<w:p";
        for (int i = 0; manyAttributes.size() < (2 << 20); ++i)
            manyAttributes += " a" + QByteArray::number(i) + "=\"1\"";
        writeDocx(attributes, "<w:document xmlns:w=\"urn:w\"><w:body>" + manyAttributes +
                                  "><w:r><w:t>防水卷材</w:t></w:r></w:p></w:body></w:document>");
        const QString comment = dir.filePath("comment.docx");
        writeDocx(comment,
                  "<w:document xmlns:w=\"urn:w\"><w:body><!--" + repeated("a", 64 << 20) +
                      "--><w:p><w:r><w:t>防水卷材</w:t></w:r></w:p></w:body></w:document>");
        QStringList failures;
        for (const QString& path : {page, attributes, comment}) {
            const Extraction e = extractDocument(path);
            if (!e.ok || !e.text.contains("防水卷材"))
                failures << QFileInfo(path).fileName() + "：" + e.reason;
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    }

    // A compound file whose list of allocation sectors points back at
    // itself: read as many times as the file has sectors, the list made the
    // table grow with the square of the file's size (a gigabyte for 8 MB).
    void circularOleRead()
    {
        QByteArray file(8 << 20, '\0');
        const auto put32 = [&file](qsizetype at, quint32 value) {
            for (int k = 0; k < 4; ++k)
                file[at + k] = char(value >> (8 * k));
        };
        file.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
        file[0x1E] = 9; // 512-byte sectors
        put32(0x2C, 1);
        put32(0x38, 4096);
        put32(0x44, 0); // the list goes on in sector 0, which names itself next
        put32(0x48, 1);
        for (int k = 0; k < 109; ++k)
            put32(0x4C + 4 * k, 0xFFFFFFFF);
        QTemporaryDir dir;
        const QString path = dir.filePath("circular.ppt");
        writeFile(path, file);
        ExtractLimits limits = smallLimits();
        limits.maxOutputBytes = 4 << 20; // the helper reads four times this of a slide file
        const Extraction e = extractDocument(path, limits);
        QVERIFY(!e.ok);
        QVERIFY2(e.reason.startsWith("archiva_extract 出错：OLE"), qPrintable(e.reason));
    }

    // Scans are recognised: a picture, a PDF of pictures and, in a PDF with
    // a text layer, only the pages without text; rendered at low priority.
    void recognisedScans()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath("render.log");
        qputenv("ARCHIVA_TEST_ARGSFILE", log.toLocal8Bit());
        ExtractTools tools = ExtractTools::standard();
        tools.pdftoppm = fixturePath("render_logged.sh");
        const struct
        {
            const char* file;
            const char* words; // in reading order
            bool recognised;
            const char* rendered; // the pages rendered: "nice arguments"
        } cases[] = {
            {"scan.png", "钢筋隐蔽验收 MarkerScanPng 现场检查记录", true, ""},
            {"scan.pdf", "桩位复测 MarkerScanPdf 现场检查记录", true, "19 -f 1 -l 1 "},
            {"scan_mixed.pdf", "桩基检测 桩位复测 MarkerScanPdf", true, "19 -f 2 -l 2 "},
            {"pdf.pdf", "桩基检测 MarkerPdf", false, ""},
        };
        for (const auto& c : cases) {
            QFile::remove(log);
            const Extraction e = extractDocument(fixturePath(c.file), ExtractLimits(), tools);
            QVERIFY2(e.ok, qPrintable(QStringLiteral("%1: %2").arg(c.file, e.reason)));
            QCOMPARE(e.recognised, c.recognised);
            const QString text = joinWrapped(e.text);
            qsizetype at = 0;
            for (const QString& word : QString::fromUtf8(c.words).split(' ')) {
                at = text.indexOf(word, at);
                QVERIFY2(at >= 0,
                         qPrintable(QStringLiteral("%1 in %2: %3").arg(word, c.file, text)));
            }
            QFile rendered(log);
            const QString calls = rendered.open(QIODevice::ReadOnly)
                                      ? QString::fromUtf8(rendered.readAll())
                                      : QString();
            QVERIFY2(*c.rendered
                         ? calls.startsWith(QLatin1String(c.rendered)) && calls.count('\n') == 1
                         : calls.isEmpty(),
                     qPrintable(QStringLiteral("%1: %2").arg(c.file, calls)));
        }
        // No recognition program: the scan is listed, saying why.
        tools.tesseract = QStringLiteral("/nonexistent/tesseract");
        const Extraction e = extractDocument(fixturePath("scan.pdf"), smallLimits(), tools);
        QVERIFY(!e.ok);
        QVERIFY2(e.reason.startsWith("第 1 页：无法启动 tesseract"), qPrintable(e.reason));
        // Past the file's time for recognition, the file is listed.
        ExtractLimits quick;
        quick.ocrFileMs = 1;
        const Extraction late = extractDocument(fixturePath("scan.pdf"), quick);
        QVERIFY(!late.ok);
        QVERIFY2(late.reason.startsWith("识别扫描页超过") && late.reason.contains("共 1 页"),
                 qPrintable(late.reason));
    }

    // A recognised text is indexed once like any other, and the index says
    // it was recognised.
    void recognitionInIndex()
    {
        archivatest::ProgramFolder folder;
        QDir().mkpath(folder.path() + "资料");
        QVERIFY(QFile::copy(fixturePath("scan.png"), folder.path() + "资料/隐蔽验收.png"));
        QVERIFY(QFile::copy(fixturePath("pdf.pdf"), folder.path() + "资料/桩基.pdf"));
        folder.makeCatalogue(QStringLiteral(
            "INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES('隐蔽验收', '资料\\隐蔽验收.png');"
            "INSERT INTO diantai(dt_ming, dt_wangzhi) VALUES('桩基', '资料\\桩基.pdf');"));
        SyncReport report = syncIndex(cataloguePath(folder.path()), indexPath(folder.path()));
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.indexed, 2);
        Searcher searcher(indexPath(folder.path()));
        IndexReader reader(indexPath(folder.path()));
        const QList<Hit> scanned = searcher.search(QStringLiteral("钢筋隐蔽验收")).hits;
        const QList<Hit> text = searcher.search(QStringLiteral("桩基检测")).hits;
        QCOMPARE(scanned.size(), 1);
        QCOMPARE(text.size(), 1);
        QString error;
        QVERIFY(reader.recognised(scanned[0].doc, &error));
        QVERIFY(!reader.recognised(text[0].doc, &error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        report = syncIndex(cataloguePath(folder.path()), indexPath(folder.path()));
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.indexed, 0);
    }

    // Cut anywhere, the XML reads the same: characters, entities and
    // markup split between pieces wait for the rest.
    void xmlInPieces()
    {
        const QByteArray document =
            R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE w [ <!ENTITY x "y>"> ]>
<w:document xmlns:w="urn:w"><w:body><!-- 注释 --><w:p a='1>2' b="&lt;&#x94A2;">)"
            R"(<w:t>钢筋&amp;混凝土 &#38050;&#x7B4B; &unknown; &</w:t><w:br/>)"
            R"(<w:t><![CDATA[<C30> & 𠀀]]></w:t><?pi ?></w:p></w:body></w:document>)";
        const auto read = [](const QList<QByteArray>& pieces, QString* error) {
            QString out;
            XmlTokens xml([&out](const XmlTokens::Token& t) {
                if (t.kind == XmlTokens::Token::Start)
                    out += "<" + QString::fromUtf8(t.name) + " b=" + t.attribute("b") + ">";
                else if (t.kind == XmlTokens::Token::End)
                    out += "</" + QString::fromUtf8(t.name) + ">";
                else
                    out += t.text;
            });
            for (const QByteArray& piece : pieces) {
                if (!xml.add(piece))
                    break;
            }
            if (!xml.finish())
                *error = xml.error();
            return out;
        };
        QString error;
        const QString whole = read({document}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(whole.contains("<p b=<钢>") &&
                     whole.contains("钢筋&混凝土 钢筋 &unknown; &</t>") &&
                     whole.contains("<br b=></br>") && whole.contains("<C30> & 𠀀</t>") &&
                     !whole.contains("注释") && !whole.contains("pi"),
                 qPrintable(whole));
        for (qsizetype cut = 1; cut < document.size(); ++cut) {
            QCOMPARE(read({document.first(cut), document.sliced(cut)}, &error), whole);
            QVERIFY(error.isEmpty());
        }
        QList<QByteArray> bytes;
        for (const char b : document)
            bytes << QByteArray(1, b);
        QCOMPARE(read(bytes, &error), whole);
        // UTF-16, as the standard allows.
        const QByteArray utf16 =
            "\xFF\xFE" + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(
                             QString::fromUtf8(document).replace("UTF-8", "UTF-16")));
        QCOMPARE(read({utf16.first(101), utf16.sliced(101)}, &error), whole);
        // Broken XML says so.
        read({"<w:p><w:t>a</w:p>"}, &error);
        QVERIFY2(error.contains("</w:p>"), qPrintable(error));
    }

    void plainTextEncodings()
    {
        const QString text = QStringLiteral("后浇带 Ｃ３０");
        QCOMPARE(decodePlainText(text.toUtf8()), text);
        QCOMPARE(decodePlainText("\xEF\xBB\xBF" + text.toUtf8()), text);
        QCOMPARE(decodePlainText(QStringEncoder("GB18030")(text)), text);
        QCOMPARE(
            decodePlainText("\xFF\xFE" + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(text))),
            text);
        QCOMPARE(
            decodePlainText("\xFE\xFF" + QByteArray(QStringEncoder(QStringEncoder::Utf16BE)(text))),
            text);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TstExtract)
#include "tst_extract.moc"
