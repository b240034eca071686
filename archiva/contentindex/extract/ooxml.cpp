#include "readers.h"

#include "xmltokens.h"

#include <QFile>
#include <QRegularExpression>

#include <zip.h>

#include <functional>
#include <map>
#include <memory>

namespace archiva::contentindex {

namespace {

using XmlToken = XmlTokens::Token;

struct ZipCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

class ZipReader
{
public:
    ZipReader(zip_t* archive, qint64 budget) : m_archive(archive), m_budget(budget) {}

    bool has(const char* name) const { return zip_name_locate(m_archive, name, 0) >= 0; }

    // Entry names matching a pattern with one number, ordered by it
    // (slide2 before slide10).
    QStringList numbered(const QRegularExpression& pattern) const
    {
        std::map<int, QString> found;
        const zip_int64_t count = zip_get_num_entries(m_archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* name = zip_get_name(m_archive, zip_uint64_t(i), 0);
            if (!name)
                continue;
            const auto match = pattern.match(QString::fromUtf8(name));
            if (match.hasMatch())
                found.emplace(match.captured(1).toInt(), QString::fromUtf8(name));
        }
        QStringList names;
        for (const auto& entry : found)
            names << entry.second;
        return names;
    }

    // Streams one XML entry through the parser, a token at a time, without
    // holding the whole entry.
    bool readXml(const QString& name, const std::function<void(const XmlToken&)>& onToken,
                 QString* error)
    {
        std::unique_ptr<zip_file_t, ZipFileCloser> file(
            zip_fopen(m_archive, name.toUtf8().constData(), 0));
        if (!file) {
            *error = QStringLiteral("压缩包中的 %1 无法读取").arg(name);
            return false;
        }
        XmlTokens xml(onToken);
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        for (;;) {
            const zip_int64_t got = zip_fread(file.get(), chunk.data(), zip_uint64_t(chunk.size()));
            if (got < 0) {
                *error = QStringLiteral("压缩包中的 %1 已损坏").arg(name);
                return false;
            }
            if (got == 0)
                break;
            m_budget -= got;
            if (m_budget < 0) {
                *error = QStringLiteral("解压后的内容过大，已停止");
                return false;
            }
            if (!xml.add(QByteArrayView(chunk.constData(), qsizetype(got))))
                break;
        }
        if (!xml.finish()) {
            *error = QStringLiteral("%1 不是有效的 XML：%2").arg(name, xml.error());
            return false;
        }
        return true;
    }

private:
    zip_t* m_archive;
    qint64 m_budget;
};

// Runs of <t> text with paragraph ends as line breaks: the body of Word
// documents and of slides alike.
std::function<void(const XmlToken&)> paragraphs(QString* text)
{
    auto inText = std::make_shared<bool>(false);
    return [text, inText](const XmlToken& xml) {
        switch (xml.kind) {
        case XmlToken::Start:
            if (xml.name == "t")
                *inText = true;
            else if (xml.name == "tab")
                *text += QLatin1Char('\t');
            else if (xml.name == "br" || xml.name == "cr")
                *text += QLatin1Char('\n');
            break;
        case XmlToken::End:
            if (xml.name == "t")
                *inText = false;
            else if (xml.name == "p")
                *text += QLatin1Char('\n');
            break;
        case XmlToken::Text:
            if (*inText)
                *text += xml.text;
            break;
        }
    };
}

bool workbookText(ZipReader& zip, QString* text, QString* error)
{
    QStringList shared;
    if (zip.has("xl/sharedStrings.xml")) {
        QString current;
        bool inText = false;
        int phonetic = 0;
        const bool ok = zip.readXml(
            QStringLiteral("xl/sharedStrings.xml"),
            [&](const XmlToken& xml) {
                const QByteArrayView name = xml.name;
                if (xml.kind == XmlToken::Start) {
                    if (name == "si")
                        current.clear();
                    else if (name == "rPh")
                        ++phonetic; // reading aids, not the cell's text
                    else if (name == "t")
                        inText = true;
                } else if (xml.kind == XmlToken::End) {
                    if (name == "si")
                        shared << current;
                    else if (name == "rPh")
                        --phonetic;
                    else if (name == "t")
                        inText = false;
                } else if (xml.kind == XmlToken::Text && inText && phonetic == 0) {
                    current += xml.text;
                }
            },
            error);
        if (!ok)
            return false;
    }
    static const QRegularExpression sheetName(QStringLiteral("^xl/worksheets/sheet(\\d+)\\.xml$"));
    for (const QString& sheet : zip.numbered(sheetName)) {
        QString type;
        QString value;
        bool inValue = false;
        int cellsInRow = 0;
        const bool ok = zip.readXml(
            sheet,
            [&](const XmlToken& xml) {
                const QByteArrayView name = xml.name;
                if (xml.kind == XmlToken::Start) {
                    if (name == "row") {
                        cellsInRow = 0;
                    } else if (name == "c") {
                        type = xml.attribute("t");
                        value.clear();
                    } else if (name == "v" || name == "t") {
                        inValue = true;
                    }
                } else if (xml.kind == XmlToken::End) {
                    if (name == "v" || name == "t") {
                        inValue = false;
                    } else if (name == "c") {
                        QString cell = value;
                        if (type == QLatin1String("s")) {
                            bool isIndex = false;
                            const int index = value.toInt(&isIndex);
                            cell = isIndex && index >= 0 && index < shared.size() ? shared[index]
                                                                                  : QString();
                        }
                        if (!cell.isEmpty()) {
                            if (cellsInRow++ > 0)
                                *text += QLatin1Char('\t');
                            *text += cell;
                        }
                    } else if (name == "row") {
                        *text += QLatin1Char('\n');
                    }
                } else if (xml.kind == XmlToken::Text && inValue) {
                    value += xml.text;
                }
            },
            error);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

bool ooxmlText(const QString& path, qint64 maxBytes, QString* text, QString* error)
{
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code));
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        *error = QStringLiteral("无法打开压缩包：%1")
                     .arg(QString::fromUtf8(zip_error_strerror(&zipError)));
        zip_error_fini(&zipError);
        return false;
    }
    ZipReader zip(archive.get(), maxBytes);
    if (zip.has("word/document.xml")) {
        // The body, then its footnotes and endnotes.
        const auto onToken = paragraphs(text);
        for (const char* part : {"word/document.xml", "word/footnotes.xml", "word/endnotes.xml"}) {
            if (zip.has(part) && !zip.readXml(QString::fromLatin1(part), onToken, error))
                return false;
        }
        return true;
    }
    if (zip.has("xl/workbook.xml"))
        return workbookText(zip, text, error);
    if (zip.has("ppt/presentation.xml")) {
        // The slides in their order, then the speaker's notes.
        static const QRegularExpression slideName(QStringLiteral("^ppt/slides/slide(\\d+)\\.xml$"));
        static const QRegularExpression notesName(
            QStringLiteral("^ppt/notesSlides/notesSlide(\\d+)\\.xml$"));
        const auto onToken = paragraphs(text);
        for (const QString& part : zip.numbered(slideName) + zip.numbered(notesName)) {
            if (!zip.readXml(part, onToken, error))
                return false;
        }
        return true;
    }
    *error = QStringLiteral("压缩包里没有 Word、Excel 或 PowerPoint 的内容");
    return false;
}

} // namespace archiva::contentindex
