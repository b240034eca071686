#include "readers.h"

#include "zipreader.h"

#include <algorithm>

namespace archiva::contentindex {

bool openDocumentText(const QString& path, qint64 maxBytes, QString* text, QString* error)
{
    ZipReader zip(maxBytes);
    if (!zip.open(path, error))
        return false;
    const QString content = QStringLiteral("content.xml");
    if (!zip.has(content)) {
        *error = QStringLiteral("压缩包里没有 OpenDocument 的内容（content.xml）");
        return false;
    }
    // Only the body holds the document's text (the styles before it hold
    // number formats' words such as 年); comments and deleted text under
    // tracked changes are not the document's text.
    int depth = 0;
    int bodyDepth = -1;
    int skipDepth = -1;
    int paragraphs = 0;
    const auto onToken = [&](const XmlTokens::Token& xml) {
        const QByteArrayView name = xml.name;
        if (xml.kind == XmlTokens::Token::Start) {
            ++depth;
            if (name == "body" && bodyDepth < 0)
                bodyDepth = depth;
            if (bodyDepth < 0 || skipDepth >= 0)
                return;
            if (name == "annotation" || name == "tracked-changes") {
                skipDepth = depth;
            } else if (name == "p" || name == "h") {
                ++paragraphs;
            } else if (paragraphs > 0) {
                if (name == "tab")
                    *text += QLatin1Char('\t');
                else if (name == "line-break")
                    *text += QLatin1Char('\n');
                else if (name == "s") {
                    // text:c blanks; a hostile count gets a few, not millions.
                    bool ok = false;
                    const int count = xml.attribute("text:c").toInt(&ok);
                    *text += QString(ok ? std::clamp(count, 1, 64) : 1, QLatin1Char(' '));
                }
            }
        } else if (xml.kind == XmlTokens::Token::End) {
            if (depth == skipDepth) {
                skipDepth = -1;
            } else if (skipDepth < 0 && bodyDepth >= 0 && (name == "p" || name == "h") &&
                       paragraphs > 0) {
                // Paragraphs, headings and so every cell end a line.
                --paragraphs;
                *text += QLatin1Char('\n');
            }
            if (depth == bodyDepth)
                bodyDepth = -1;
            --depth;
        } else if (paragraphs > 0 && skipDepth < 0) {
            *text += xml.text;
        }
    };
    return zip.readXml(content, onToken, error);
}

} // namespace archiva::contentindex
