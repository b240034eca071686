/*
 * Extracts the text of Office Open XML packages. It chooses by which part exists:
 * word/document.xml, then xl/workbook.xml, then ppt/presentation.xml. Word bodies and slides share
 * the paragraphs handler. Workbooks first collect the shared strings, then walk the sheet parts,
 * with cells separated by tabs and one line per row. The first readXml failure returns false with
 * its error.
 */
#include "readers.h"

#include "zipreader.h"

#include <QRegularExpression>

#include <functional>
#include <memory>

namespace archiva::contentindex {

namespace {

using XmlToken = XmlTokens::Token;

// Runs of <t> text with paragraph ends as line breaks: the body of Word
// documents and of slides alike.
std::function<void(const XmlToken&)> paragraphs(QString* text)
{
    // Held in a shared_ptr so that every copy of the returned function shares one flag. Word reads
    // several parts with the same handler.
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
    // The n-th si entry, which a cell of type "s" names by index n.
    QStringList shared;
    if (zip.has(QStringLiteral("xl/sharedStrings.xml"))) {
        QString current;
        bool inText = false;
        // Counts open rPh elements. Text inside them is skipped even though their own t sets
        // inText.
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
                        // Type "s" means the value is a shared-string index. Inline strings arrive
                        // through their t element and are used as typed.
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
                            // With value "3" and five shared strings the cell is shared[3]; "7",
                            // "-1" or "x" give an empty cell.
                            cell = isIndex && index >= 0 && index < shared.size() ? shared[index]
                                                                                  : QString();
                        }
                        if (!cell.isEmpty()) {
                            // A tab goes only between non-empty cells: a row with an empty A, "x"
                            // in B and "y" in C gives "x\ty", with no gap for A.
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
    ZipReader zip(maxBytes);
    if (!zip.open(path, error))
        return false;
    if (zip.has(QStringLiteral("word/document.xml"))) {
        // The body, then its footnotes and endnotes.
        const auto onToken = paragraphs(text);
        // The footnotes and endnotes parts are read only when present, through the same handler as
        // the body.
        for (const char* part : {"word/document.xml", "word/footnotes.xml", "word/endnotes.xml"}) {
            if (zip.has(QString::fromLatin1(part)) &&
                !zip.readXml(QString::fromLatin1(part), onToken, error))
                return false;
        }
        return true;
    }
    if (zip.has(QStringLiteral("xl/workbook.xml")))
        return workbookText(zip, text, error);
    if (zip.has(QStringLiteral("ppt/presentation.xml"))) {
        // The slides in their order, then the speaker's notes.
        static const QRegularExpression slideName(QStringLiteral("^ppt/slides/slide(\\d+)\\.xml$"));
        static const QRegularExpression notesName(
            QStringLiteral("^ppt/notesSlides/notesSlide(\\d+)\\.xml$"));
        const auto onToken = paragraphs(text);
        // All slides first, then all notes pages.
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
