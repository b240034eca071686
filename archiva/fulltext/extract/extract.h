#pragma once

#include <QString>

namespace archiva::fulltext {

// Bounds for reading one file: a malformed file must never hang, crash or
// bloat the program.
struct ExtractLimits
{
    int timeoutMs = 20000;
    qint64 maxOutputBytes = qint64(64) << 20;
    qint64 memoryBytes = qint64(1) << 30;
};

struct Extraction
{
    bool ok = false;
    // The document's text as extracted, before any cleaning for the index.
    QString text;
    // Why the file could not be read, in Chinese, when !ok.
    QString reason;
};

// The text of one document file, its type decided by its content. Never
// throws; a failure comes back as a reason.
Extraction extractDocument(const QString& path, const ExtractLimits& limits = {});

} // namespace archiva::fulltext
