/*
 * Finds one named stream in a compound (OLE) file held in memory and returns its bytes. The header
 * gives the sector size and where the allocation-table sectors are. Those sectors are collected,
 * their entries are joined into one table, and the directory is read by following chains through
 * that table. The directory's 128-byte entries are then scanned for a stream of the wanted name.
 * Streams below the header's cutoff are read from the mini stream, and larger ones straight from
 * the file's sectors. Every offset is bounds-checked, and *error holds the corruption message from
 * the start until a stream is found.
 */
#include "readers.h"

#include <QBitArray>
#include <QList>
#include <QStringDecoder>

#include <algorithm>

namespace archiva::contentindex {

bool compoundStream(const QByteArray& file, const QString& name, QByteArray* stream, QString* error)
{
    // Reads little-endian values. A read past the end gives 0 instead of failing, so a truncated
    // field reads as zero.
    const auto u16 = [&file](qsizetype at) -> quint32 {
        return at + 2 <= file.size() ? quint32(uchar(file[at]) | (uchar(file[at + 1]) << 8)) : 0;
    };
    const auto u32 = [&](qsizetype at) -> quint32 {
        return u16(at) | (u16(at + 2) << 16);
    };
    *error = QStringLiteral("OLE 文件结构已损坏");
    if (file.size() < 512 || !file.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return false;
    // A shift of 9 means 512-byte sectors, and 12 means 4096-byte sectors.
    const quint32 shift = u16(0x1E);
    if (shift != 9 && shift != 12)
        return false;
    const qsizetype sectorSize = qsizetype(1) << shift;
    // Counts the sectors after the 512-byte header, rounding a partial sector up. 512 + 1000 bytes
    // with 512-byte sectors gives 2.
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
    // The header has 109 slots at 0x4C. Numbers outside the file, such as free-slot markers, are
    // skipped.
    for (int k = 0; k < 109 && fatSectors.size() < fatSectorsNeeded; ++k) {
        const quint32 sector = u32(0x4C + 4 * k);
        if (sector < quint32(sectorCount))
            fatSectors << sector;
    }
    quint32 difat = u32(0x44);
    // guard limits the walk to sectorCount steps, so a continuation list that loops still ends.
    for (qsizetype guard = 0; difat < quint32(sectorCount) && guard < sectorCount &&
                              fatSectors.size() < fatSectorsNeeded;
         ++guard) {
        const qsizetype at = sectorOffset(difat);
        // The last four bytes of each continuation sector hold the next sector's number, not a
        // table sector, hence k + 1.
        for (qsizetype k = 0; k + 1 < sectorSize / 4 && fatSectors.size() < fatSectorsNeeded; ++k) {
            const quint32 sector = u32(at + 4 * k);
            if (sector < quint32(sectorCount))
                fatSectors << sector;
        }
        difat = u32(at + sectorSize - 4);
    }
    // Each table sector supplies sectorSize / 4 entries, so a 512-byte sector gives 128.
    QList<quint32> fat;
    for (const quint32 sector : fatSectors) {
        const qsizetype at = sectorOffset(sector);
        for (qsizetype k = 0; k < sectorSize / 4; ++k)
            fat << u32(at + 4 * k);
    }
    // A size of -1 reads the whole chain. Otherwise reading stops once size bytes are in hand, the
    // result is cut to size, and a chain that ends short fails.
    const auto chain = [&](quint32 start, qint64 size, QByteArray* out) {
        out->clear();
        // A chain that comes back to a sector it passed is broken, not
        // read round and round.
        QBitArray seen(sectorCount);
        quint32 sector = start;
        while (sector != endOfChain) {
            if (sector >= quint32(sectorCount) || sector >= quint32(fat.size()) ||
                seen.testBit(sector))
                return false;
            seen.setBit(sector);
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
    // The directory chain starts at the sector named at 0x30 and is read to its end.
    if (!chain(u32(0x30), -1, &directory))
        return false;
    const auto entry32 = [&directory](qsizetype at) {
        return quint32(uchar(directory[at])) | (quint32(uchar(directory[at + 1])) << 8) |
               (quint32(uchar(directory[at + 2])) << 16) |
               (quint32(uchar(directory[at + 3])) << 24);
    };
    // Streams under the cutoff live in the mini stream: the root entry's
    // stream cut in 64-byte sectors, chained by the mini allocation table.
    // Excel and WPS keep a small workbook there.
    const auto miniChain = [&](quint32 start, qint64 size, QByteArray* out) {
        const quint32 miniShift = u16(0x20);
        // The root entry must exist, and the mini sector shift must lie between 6 and the main
        // shift.
        if (directory.size() < 128 || miniShift < 6 || miniShift > shift)
            return false;
        // The root entry is the directory's first entry. Its start (116) and size (120) locate the
        // container that holds the mini sectors.
        const qint64 rootSize = entry32(120);
        QByteArray container;
        QByteArray table;
        if (rootSize > file.size() || !chain(entry32(116), rootSize, &container) ||
            !chain(u32(0x3C), -1, &table))
            return false;
        const qsizetype miniSize = qsizetype(1) << miniShift;
        const qsizetype miniCount = table.size() / 4;
        out->clear();
        QBitArray seen(miniCount);
        quint32 sector = start;
        // There is no end-marker test. An end marker, or any number past the table, is at least
        // miniCount and fails, so a chain that ends before size fails too.
        while (out->size() < size) {
            if (sector >= quint32(miniCount) || seen.testBit(sector) ||
                (qsizetype(sector) + 1) * miniSize > container.size())
                return false;
            seen.setBit(sector);
            *out += QByteArrayView(container).sliced(qsizetype(sector) * miniSize, miniSize);
            const qsizetype at = qsizetype(sector) * 4;
            sector = quint32(uchar(table[at])) | (quint32(uchar(table[at + 1])) << 8) |
                     (quint32(uchar(table[at + 2])) << 16) | (quint32(uchar(table[at + 3])) << 24);
        }
        out->truncate(size);
        return true;
    };
    const quint32 miniCutoff = u32(0x38);
    for (qsizetype at = 0; at + 128 <= directory.size(); at += 128) {
        // The name's length in bytes is at +64, capped at the 64-byte name field. The name is
        // decoded as UTF-16LE and cut at its first NUL.
        const qsizetype nameBytes =
            std::min<qsizetype>(uchar(directory[at + 64]) | (uchar(directory[at + 65]) << 8), 64);
        const QString entry = QString(QStringDecoder(QStringConverter::Utf16LE)(
                                          QByteArrayView(directory).sliced(at, nameBytes)))
                                  .section(QChar(0), 0, 0);
        // Storages and the root entry are skipped even when their name matches.
        if (entry != name || directory[at + 66] != 2) // 2: a stream
            continue;
        const quint32 start = entry32(at + 116);
        const qint64 size = entry32(at + 120);
        // A size larger than the whole file is refused before any reading. For example, a 100-byte
        // stream under a 4096-byte cutoff is read through miniChain.
        if (size > file.size() || !(size < qint64(miniCutoff) ? miniChain(start, size, stream)
                                                              : chain(start, size, stream)))
            return false;
        error->clear();
        return true;
    }
    *error = QStringLiteral("文件中没有 %1").arg(name);
    return false;
}

} // namespace archiva::contentindex
