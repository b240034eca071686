/*
 * Reads the entries of a zip archive through libzip. open() must come first; numbered() lists
 * entries in numeric order, and readXml() streams one entry in 64 KiB chunks into an XmlTokens.
 * Each chunk is charged to m_budget, which every readXml() call on the same reader shares and
 * which is never restored.
 */
#include "zipreader.h"

#include <QFile>

#include <zip.h>

#include <map>

namespace archiva::contentindex {

namespace {

struct ZipFileCloser
{
    // Lets unique_ptr close the entry on every return from readXml().
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

} // namespace

ZipReader::~ZipReader()
{
    if (m_archive)
        zip_discard(m_archive);
}

bool ZipReader::open(const QString& path, QString* error)
{
    int code = 0;
    m_archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (m_archive)
        return true;
    zip_error_t zipError;
    zip_error_init_with_code(&zipError, code);
    *error =
        QStringLiteral("无法打开压缩包：%1").arg(QString::fromUtf8(zip_error_strerror(&zipError)));
    zip_error_fini(&zipError);
    return false;
}

bool ZipReader::has(const QString& name) const
{
    return zip_name_locate(m_archive, name.toUtf8().constData(), 0) >= 0;
}

QStringList ZipReader::numbered(const QRegularExpression& pattern) const
{
    // Entries are keyed by the captured number, so slide2 precedes slide10. A second entry with
    // the same number is ignored, and a capture that is not a number counts as 0.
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

bool ZipReader::readXml(const QString& name,
                        const std::function<void(const XmlTokens::Token&)>& onToken, QString* error)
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
        // The budget is charged before parsing, so the chunk that passes it is never parsed.
        m_budget -= got;
        if (m_budget < 0) {
            *error = QStringLiteral("解压后的内容过大，已停止");
            return false;
        }
        // A broken document stops the reading; finish() then returns false with the parser's
        // message.
        if (!xml.add(QByteArrayView(chunk.constData(), qsizetype(got))))
            break;
    }
    if (!xml.finish()) {
        *error = QStringLiteral("%1 不是有效的 XML：%2").arg(name, xml.error());
        return false;
    }
    return true;
}

} // namespace archiva::contentindex
