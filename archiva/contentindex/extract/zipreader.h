#pragma once

#include "xmltokens.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct zip;

namespace archiva::contentindex {

// The XML parts of a zipped document (OOXML, OpenDocument, OFD), read one
// token at a time. Every part read counts against one budget of
// uncompressed bytes, so a zip bomb, or a document naming the same large
// part many times, stops at the budget.
class ZipReader
{
public:
    explicit ZipReader(qint64 budget) : m_budget(budget) {}
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // False with a reason when the file is no zip.
    bool open(const QString& path, QString* error);

    bool has(const QString& name) const;

    // Entry names matching a pattern with one number, ordered by it
    // (slide2 before slide10).
    QStringList numbered(const QRegularExpression& pattern) const;

    // Streams one XML entry through the parser, a token at a time, without
    // holding the whole entry.
    bool readXml(const QString& name, const std::function<void(const XmlTokens::Token&)>& onToken,
                 QString* error);

private:
    struct zip* m_archive = nullptr;
    qint64 m_budget;
};

} // namespace archiva::contentindex
