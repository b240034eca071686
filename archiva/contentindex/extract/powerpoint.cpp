/*
 * Pulls the text of a PowerPoint 97 file out of its "PowerPoint Document" stream by walking the
 * record tree recursively. It descends into containers, decodes text atoms and collects them in
 * stream order, then joins the pieces a line apart.
 */
#include "readers.h"

#include <QStringDecoder>
#include <QStringList>

#include <functional>

namespace archiva::contentindex {

bool pptText(const QByteArray& file, QString* text, QString* error)
{
    QByteArray stream;
    if (!compoundStream(file, QStringLiteral("PowerPoint Document"), &stream, error))
        return false;
    constexpr quint16 mainMaster = 0x03F8;
    constexpr quint16 textChars = 0x0FA0;
    constexpr quint16 textBytes = 0x0FA8;
    const auto u16 = [&stream](qsizetype at) {
        return quint16(uchar(stream[at]) | (uchar(stream[at + 1]) << 8));
    };
    QStringList parts;
    // Walks the records between begin and end, into containers (version
    // 0xF) but not into the master, which only holds placeholder texts.
    std::function<void(qsizetype, qsizetype, int)> walk = [&](qsizetype at, qsizetype end,
                                                              int depth) {
        while (at + 8 <= end) {
            const quint16 header = u16(at);
            const quint16 type = u16(at + 2);
            // The record length is 32 bits, low half first: halves 0x0010 and 0x0001 give 0x10010
            // bytes.
            const qint64 length = qint64(u16(at + 4)) | (qint64(u16(at + 6)) << 16);
            const qsizetype body = at + 8;
            // Checked as end - body so that a length near 4 GB cannot overflow a sum; only this
            // level stops, and the outer levels go on after it.
            if (length > end - body)
                return; // broken: keep what was read
            if ((header & 0x0F) == 0x0F) {
                // The cap of 32 bounds the recursion however deeply containers nest.
                if (type != mainMaster && depth < 32)
                    walk(body, body + length, depth + 1);
            } else if (type == textChars || type == textBytes) {
                const QByteArrayView bytes(stream.constData() + body, length);
                // Char atoms hold UTF-16LE, and byte atoms one byte per character, read here as
                // Latin-1.
                QString part = type == textChars ? QStringDecoder(QStringConverter::Utf16LE)(bytes)
                                                 : QString::fromLatin1(bytes);
                part.replace(QLatin1Char('\r'), QLatin1Char('\n'));
                part.replace(QChar(0x0B), QLatin1Char('\n')); // vertical tab: line break
                if (part.trimmed() != QLatin1String("*"))     // a slide number's field
                    parts << part;
            }
            at = body + length;
        }
    };
    walk(0, stream.size(), 0);
    *text = parts.join(QLatin1Char('\n'));
    return true;
}

} // namespace archiva::contentindex
