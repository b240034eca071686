#pragma once

#include <QString>

#include <atomic>

namespace archiva::contentindex {

// Bounds for reading one file: a malformed file must never hang, crash or
// bloat the program. Each bound applies to every extractor process.
struct ExtractLimits
{
    int timeoutMs = 20000;
    qint64 maxOutputBytes = qint64(64) << 20;
    qint64 memoryBytes = qint64(1) << 30;
    // Recognising a scanned page (rendering it, then reading it) takes
    // seconds, at low priority on a busy machine minutes, and a scan has
    // as many pages as it likes: each page gets this much for each of the
    // two, instead of the file's time limit.
    int ocrPageMs = 300000;
    // All the recognition of one file: a PDF of thousands of empty pages
    // must not keep the indexer for days. Some 500 pages on an idle core.
    qint64 ocrFileMs = qint64(30) * 60 * 1000;
};

// Doc, Xls and Ppt include WPS Office's .wps, .et and .dps (the same
// compound files); Image is a scan (JPEG, PNG, TIFF) read by recognition.
enum class DocumentType {
    Unknown,
    Empty,
    Doc,
    Xls,
    Ppt,
    Docx,
    Xlsx,
    Pptx,
    Pdf,
    Html,
    Txt,
    Rtf,
    Odt,
    Ods,
    Odp,
    Ofd,
    Image
};

// Short name of a type ("doc", "pdf", ...), for messages and logs.
QString typeName(DocumentType type);

struct Extraction
{
    bool ok = false;
    // The document's text as extracted, before any cleaning for the index.
    QString text;
    // Why the file could not be read, in Chinese, when !ok.
    QString reason;
    // What the content turned out to be (not what the name says).
    DocumentType type = DocumentType::Unknown;
    // Stopped by the caller: the file was not read, nor found unreadable.
    bool cancelled = false;
    // Some or all of the text was recognised from pictures of pages (a
    // scan), not read from the file's text.
    bool recognised = false;
};

// The programs that do the reading. Tests swap one for a stand-in.
struct ExtractTools
{
    // Our own reader for OOXML, OpenDocument, OFD, RTF, web pages, plain
    // text, PowerPoint records and Excel 97 workbooks.
    QString helper;
    QString antiword = QStringLiteral("antiword");
    QString wvWare = QStringLiteral("wvWare");
    QString catdoc = QStringLiteral("catdoc");
    QString catppt = QStringLiteral("catppt");
    QString pdftotext = QStringLiteral("pdftotext");
    // Scans: a PDF page without text is rendered, then recognised.
    QString pdftoppm = QStringLiteral("pdftoppm");
    QString tesseract = QStringLiteral("tesseract");

    // The system's tools, and our archiva_extract (ProgramFolder::helperProgram).
    static ExtractTools standard();
};

// The text of one document file, its type decided by its content. Never
// throws; a failure comes back as a reason. Blocks while the extractor runs
// (a few milliseconds, at worst the time limit for each tool tried), so
// call it off the GUI thread; calls on several threads at once are safe.
// Setting cancel (from any thread) ends the extractor at once, the
// programs it started with it.
Extraction extractDocument(const QString& path, const ExtractLimits& limits = {},
                           const ExtractTools& tools = ExtractTools::standard(),
                           const std::atomic<bool>* cancel = nullptr);

// The type of a file from its content, its name deciding only between
// kinds the content cannot tell apart.
DocumentType detectType(const QString& path);

} // namespace archiva::contentindex
