#pragma once

// The formats read by our own helper program (archiva_extract) rather than
// by a Debian tool. They run in that separate process, under the same
// limits as the other extractors.
#include <QByteArray>
#include <QString>

namespace archiva::contentindex {

// Plain text: UTF-8 (with or without BOM), UTF-16 with BOM, else GB18030.
QString decodePlainText(const QByteArray& bytes);

// The charset a page declares in its first bytes (<meta charset> or an
// http-equiv content type), lower case; empty when it declares none.
QByteArray declaredCharset(const QByteArray& page);

// The visible text of a web page: decoded by its declared charset (GB2312
// and GBK read as GB18030), scripts, styles, comments and tags removed,
// entities decoded. examined, for tests: adds the characters the scans
// looked at, which stays in proportion to the page however it is made.
QString htmlText(const QByteArray& page, qint64* examined = nullptr);

// The text of a .docx, .xlsx or .pptx, whichever the zip holds. Reads at
// most maxBytes of uncompressed XML. False with a reason when it cannot.
bool ooxmlText(const QString& path, qint64 maxBytes, QString* text, QString* error);

// The text of an OpenDocument text, spreadsheet or presentation: the body
// of its content.xml, paragraphs (and so cells) ending lines, text:s and
// text:tab as blanks. Reads at most maxBytes of uncompressed XML.
bool openDocumentText(const QString& path, qint64 maxBytes, QString* text, QString* error);

// The text of an OFD file (GB/T 33190): OFD.xml names each document, each
// document lists its pages, and each page's TextCode elements hold its
// text; read in page order, a line per text object. Reads at most maxBytes
// of uncompressed XML.
bool ofdText(const QString& path, qint64 maxBytes, QString* text, QString* error);

// The text of an RTF document (often saved under a .doc name): control
// words and hidden groups dropped, \'hh bytes decoded by the document's
// code page (\ansicpg936 as GB18030), \uN characters kept. examined: as
// for htmlText.
QString rtfText(const QByteArray& rtf, qint64* examined = nullptr);

// One stream of an OLE2 compound file ("PowerPoint Document", ...). False
// with a reason when the file's structure is broken.
bool compoundStream(const QByteArray& file, const QString& name, QByteArray* stream,
                    QString* error);

// The text of a PowerPoint 97 file: every text atom of its slides and notes,
// those in the slides' drawings too (which catppt does not read), without
// the master's placeholder texts.
bool pptText(const QByteArray& file, QString* text, QString* error);

// The text of an Excel 97 workbook (or WPS's .et, the same file): its
// worksheets in order, a line per row, cells apart by commas, numbers as
// Excel shows them in the General format and dates as 2026-12-13. Excel 5.0
// and 95 books (a Book stream) are read too, their bytes in the book's code
// page. False with a reason when the file is broken or encrypted, or its
// text passes maxChars.
bool xlsText(const QByteArray& file, qint64 maxChars, QString* text, QString* error);

// The same from the workbook stream itself. examined, for tests: adds the
// bytes and characters looked at, which stay in proportion to the stream.
bool workbookText(const QByteArray& stream, qint64 maxChars, QString* text, QString* error,
                  qint64* examined = nullptr);

} // namespace archiva::contentindex
