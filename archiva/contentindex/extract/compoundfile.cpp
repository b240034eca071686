#include "readers.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>

namespace archiva::contentindex {

bool compoundStream(const QByteArray& file, const QString& name, QByteArray* stream, QString* error)
{
    const auto u16 = [&file](qsizetype at) -> quint32 {
        return at + 2 <= file.size() ? quint32(uchar(file[at]) | (uchar(file[at + 1]) << 8)) : 0;
    };
    const auto u32 = [&](qsizetype at) -> quint32 {
        return u16(at) | (u16(at + 2) << 16);
    };
    *error = QStringLiteral("OLE 文件结构已损坏");
    if (file.size() < 512 || !file.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return false;
    const quint32 shift = u16(0x1E);
    if (shift != 9 && shift != 12)
        return false;
    const qsizetype sectorSize = qsizetype(1) << shift;
    const qsizetype sectorCount = (file.size() - 512 + sectorSize - 1) / sectorSize;
    const auto sectorOffset = [&](quint32 sector) {
        return 512 + qsizetype(sector) * sectorSize;
    };
    constexpr quint32 endOfChain = 0xFFFFFFFE;

    // The allocation table, from the header's list and its continuation.
    // No more of it than it takes to describe every sector of the file: a
    // list that goes round in circles must not make it grow with the
    // square of the file's size.
    const qsizetype fatSectorsNeeded = (sectorCount + sectorSize / 4 - 1) / (sectorSize / 4);
    QList<quint32> fatSectors;
    for (int k = 0; k < 109 && fatSectors.size() < fatSectorsNeeded; ++k) {
        const quint32 sector = u32(0x4C + 4 * k);
        if (sector < quint32(sectorCount))
            fatSectors << sector;
    }
    quint32 difat = u32(0x44);
    for (qsizetype guard = 0; difat < quint32(sectorCount) && guard < sectorCount &&
                              fatSectors.size() < fatSectorsNeeded;
         ++guard) {
        const qsizetype at = sectorOffset(difat);
        for (qsizetype k = 0; k + 1 < sectorSize / 4 && fatSectors.size() < fatSectorsNeeded; ++k) {
            const quint32 sector = u32(at + 4 * k);
            if (sector < quint32(sectorCount))
                fatSectors << sector;
        }
        difat = u32(at + sectorSize - 4);
    }
    QList<quint32> fat;
    for (const quint32 sector : fatSectors) {
        const qsizetype at = sectorOffset(sector);
        for (qsizetype k = 0; k < sectorSize / 4; ++k)
            fat << u32(at + 4 * k);
    }
    const auto chain = [&](quint32 start, qint64 size, QByteArray* out) {
        out->clear();
        quint32 sector = start;
        for (qsizetype guard = 0; sector != endOfChain; ++guard) {
            if (sector >= quint32(sectorCount) || sector >= quint32(fat.size()) ||
                guard > sectorCount)
                return false;
            *out += file.mid(sectorOffset(sector), sectorSize);
            if (size >= 0 && out->size() >= size)
                break;
            sector = fat[sector];
        }
        if (size >= 0) {
            if (out->size() < size)
                return false;
            out->truncate(size);
        }
        return true;
    };

    QByteArray directory;
    if (!chain(u32(0x30), -1, &directory))
        return false;
    const quint32 miniCutoff = u32(0x38);
    for (qsizetype at = 0; at + 128 <= directory.size(); at += 128) {
        const qsizetype nameBytes =
            std::min<qsizetype>(uchar(directory[at + 64]) | (uchar(directory[at + 65]) << 8), 64);
        const QString entry = QString(QStringDecoder(QStringConverter::Utf16LE)(
                                          QByteArrayView(directory).sliced(at, nameBytes)))
                                  .section(QChar(0), 0, 0);
        if (entry != name || directory[at + 66] != 2) // 2: a stream
            continue;
        const quint32 start = quint32(uchar(directory[at + 116])) |
                              (quint32(uchar(directory[at + 117])) << 8) |
                              (quint32(uchar(directory[at + 118])) << 16) |
                              (quint32(uchar(directory[at + 119])) << 24);
        const qint64 size = qint64(quint32(uchar(directory[at + 120])) |
                                   (quint32(uchar(directory[at + 121])) << 8) |
                                   (quint32(uchar(directory[at + 122])) << 16) |
                                   (quint32(uchar(directory[at + 123])) << 24));
        if (size < qint64(miniCutoff)) {
            *error = QStringLiteral("%1 过小").arg(name);
            return false; // small streams live in the mini stream: not a presentation
        }
        if (size > file.size() || !chain(start, size, stream))
            return false;
        error->clear();
        return true;
    }
    *error = QStringLiteral("文件中没有 %1").arg(name);
    return false;
}

} // namespace archiva::contentindex
