/*
 * Extracts the text of an OFD package, which is a zip. It lists each DocRoot named in OFD.xml,
 * reads that document's Pages list for each page's BaseLoc, then reads each page. From each page
 * it appends the TextCode text, with a line break after every TextObject and another after every
 * page. partPath resolves each named part against the package. A missing part or a failed read
 * stops with an error and false, and text already appended stays in *text.
 */
#include "readers.h"

#include "zipreader.h"

#include <QDir>

namespace archiva::contentindex {

namespace {

// A part named by another: relative to the naming part's folder, or to the
// package's root with a leading '/'. Some makers write paths from the root
// without the '/': those are found too. Empty when the zip has no such part.
QString partPath(const ZipReader& zip, const QString& folder, QString location)
{
    // Backslashes become '/' so that paths written either way match the zip's entry names.
    location = location.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (location.isEmpty())
        return {};
    QStringList tries;
    // For folder "Doc_0" and "Pages/Page_0/Content.xml", it tries
    // "Doc_0/Pages/Page_0/Content.xml", then "/Pages/Page_0/Content.xml". With an empty folder
    // both tries are the same root path.
    if (location.startsWith(QLatin1Char('/')))
        tries << location;
    else
        tries << folder + QLatin1Char('/') + location << QLatin1Char('/') + location;
    for (const QString& path : tries) {
        // Cleaned from the root: ".." cannot climb out of the package.
        QString cleaned = QDir::cleanPath(path);
        // Entry names carry no leading '/', so it is stripped before has() is asked.
        while (cleaned.startsWith(QLatin1Char('/')))
            cleaned.remove(0, 1);
        if (!cleaned.isEmpty() && !cleaned.startsWith(QLatin1String("..")) && zip.has(cleaned))
            return cleaned;
    }
    return {};
}

QString folderOf(const QString& part)
{
    // "Doc_0/Document.xml" gives "Doc_0"; a name with no '/' gives empty, so partPath resolves
    // from the root.
    const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash);
}

// The text of the named elements, in order.
bool elementTexts(ZipReader& zip, const QString& part, QByteArrayView element, QStringList* texts,
                  QString* error)
{
    QString current;
    // Nesting depth of the element. Text is collected only while it is positive, and one entry is
    // pushed when the outermost instance closes, so nested instances join their outer one's text.
    int inside = 0;
    return zip.readXml(
        part,
        [&](const XmlTokens::Token& xml) {
            if (xml.kind == XmlTokens::Token::Start && xml.name == element) {
                if (inside++ == 0)
                    current.clear();
            } else if (xml.kind == XmlTokens::Token::End && xml.name == element && inside > 0) {
                if (--inside == 0)
                    *texts << current;
            } else if (xml.kind == XmlTokens::Token::Text && inside > 0) {
                current += xml.text;
            }
        },
        error);
}

} // namespace

bool ofdText(const QString& path, qint64 maxBytes, QString* text, QString* error)
{
    ZipReader zip(maxBytes);
    if (!zip.open(path, error))
        return false;
    const QString entry = QStringLiteral("OFD.xml");
    if (!zip.has(entry)) {
        *error = QStringLiteral("压缩包里没有 OFD.xml");
        return false;
    }
    QStringList roots;
    if (!elementTexts(zip, entry, "DocRoot", &roots, error))
        return false;
    if (roots.isEmpty()) {
        *error = QStringLiteral("OFD.xml 没有指明文档（DocRoot）");
        return false;
    }
    // Each DocRoot is handled fully, with all its pages, before the next.
    for (const QString& root : roots) {
        const QString document = partPath(zip, QString(), root);
        if (document.isEmpty()) {
            *error = QStringLiteral("OFD 文件中没有 %1").arg(root.trimmed());
            return false;
        }
        // The pages in the order the document lists them.
        QStringList pages;
        bool inPages = false;
        const bool listed = zip.readXml(
            document,
            [&](const XmlTokens::Token& xml) {
                // Page elements are taken only between a Pages start and its end, in document
                // order.
                if (xml.name == "Pages")
                    inPages = xml.kind == XmlTokens::Token::Start;
                else if (inPages && xml.kind == XmlTokens::Token::Start && xml.name == "Page")
                    pages << xml.attribute("BaseLoc");
            },
            error);
        if (!listed)
            return false;
        for (const QString& page : pages) {
            // Page locations resolve against the document's folder first, then the package root.
            const QString content = partPath(zip, folderOf(document), page);
            if (content.isEmpty()) {
                *error = QStringLiteral("OFD 文件中没有页面 %1").arg(page.trimmed());
                return false;
            }
            // A text object's pieces (one per position) make a line.
            int inCode = 0;
            const bool read = zip.readXml(
                content,
                [&](const XmlTokens::Token& xml) {
                    if (xml.name == "TextCode") {
                        // Counts TextCode nesting; the clamp keeps a stray end tag from driving it
                        // negative and hiding later text.
                        inCode += xml.kind == XmlTokens::Token::Start ? 1 : -1;
                        inCode = std::max(inCode, 0);
                    } else if (xml.kind == XmlTokens::Token::End && xml.name == "TextObject") {
                        *text += QLatin1Char('\n');
                    } else if (xml.kind == XmlTokens::Token::Text && inCode > 0) {
                        *text += xml.text;
                    }
                },
                error);
            if (!read)
                return false;
            *text += QLatin1Char('\n');
        }
    }
    return true;
}

} // namespace archiva::contentindex
