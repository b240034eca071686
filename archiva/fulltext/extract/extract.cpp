#include "extract.h"

#include <QFile>

namespace archiva::fulltext {

// Plain UTF-8 text only, until the extractors are in.
Extraction extractDocument(const QString& path, const ExtractLimits& limits)
{
    Extraction result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.reason = QStringLiteral("无法打开文件");
        return result;
    }
    result.text = QString::fromUtf8(file.read(limits.maxOutputBytes));
    result.ok = true;
    return result;
}

} // namespace archiva::fulltext
