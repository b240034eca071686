/*
 * Recognises and decodes the encodings of plain-text bytes. bomEncoding looks only at a byte-order
 * mark. cleanEncoding validates the bytes strictly: after a BOM it checks the BOM's encoding;
 * without one it tries UTF-8 and then GB18030. It reports how many bytes end on a whole character,
 * so a caller reading in pieces can hold back a character that was cut off. likelyEncoding is a
 * looser guess that never validates GB18030. decodeText skips the BOM and decodes, using GB18030
 * for anything that is neither UTF-8 nor UTF-16.
 */
#include "encoding.h"

#include <QStringDecoder>

namespace archiva::contentindex {

namespace {

// Each check returns the length of the bytes up to the end of their last
// whole character, or -1 at the first byte that no valid text can hold. A
// character cut off at the end counts as whole only when the bytes are
// complete (and then fails).

qsizetype utf8Whole(QByteArrayView bytes, bool complete)
{
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar b = uchar(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range narrows for E0, ED, F0 and F4: no overlong
        // forms, no surrogates, nothing past U+10FFFF.
        qsizetype length = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        // C0, C1 and F5 to FF are never accepted as lead bytes, because they only begin overlong
        // forms or values past U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            return -1;
        }
        for (qsizetype k = 1; k < length; ++k) {
            // A sequence cut off at the end returns its lead byte's position. For example, 61 E4
            // B8 with complete false returns 1, and the caller keeps E4 B8 for later.
            if (i + k >= n)
                return complete ? -1 : i;
            const uchar c = uchar(bytes[i + k]);
            // Only the byte after the lead uses the narrowed range; the later bytes are always 80
            // to BF.
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                return -1;
        }
        i += length;
    }
    return n;
}

// GB18030: ASCII; two bytes, 81-FE then 40-7E or 80-FE; four bytes,
// 81-FE 30-39 81-FE 30-39, in the ranges that map to the BMP or to
// U+10000..U+10FFFF.
qsizetype gb18030Whole(QByteArrayView bytes, bool complete)
{
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    const auto lead = [](uchar c) {
        return c >= 0x81 && c <= 0xFE;
    };
    const auto digit = [](uchar c) {
        return c >= 0x30 && c <= 0x39;
    };
    while (i < n) {
        const uchar b = uchar(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (!lead(b))
            return -1;
        if (i + 1 >= n)
            return complete ? -1 : i;
        const uchar b2 = uchar(bytes[i + 1]);
        // 7F is excluded from the trail range, so 81 7F is not a two-byte character.
        if ((b2 >= 0x40 && b2 <= 0x7E) || (b2 >= 0x80 && b2 <= 0xFE)) {
            i += 2;
            continue;
        }
        if (!digit(b2))
            return -1;
        // A four-byte sequence that is cut short is kept for later, unless its third byte is
        // already present and is not a lead byte, which no continuation can repair.
        if (i + 3 >= n) {
            if (complete || (i + 2 < n && !lead(uchar(bytes[i + 2]))))
                return -1;
            return i;
        }
        const uchar b3 = uchar(bytes[i + 2]);
        const uchar b4 = uchar(bytes[i + 3]);
        if (!lead(b3) || !digit(b4))
            return -1;
        // Each four-byte sequence has a linear number. 81 30 81 30 gives 0, and 90 30 81 30 gives
        // ((15 × 10 + 0) × 126 + 0) × 10 + 0 = 189000.
        const qint64 index =
            ((qint64(b - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
        constexpr qint64 bmpLast = 39419;        // 84 31 A4 39: U+FFFF
        constexpr qint64 supplementary = 189000; // 90 30 81 30: U+10000
        // Refuses the gap between the BMP range and the supplementary range, and anything past
        // supplementary + 0xFFFFF, which would lie beyond U+10FFFF.
        if (index > bmpLast && (index < supplementary || index > supplementary + 0xFFFFF))
            return -1;
        i += 4;
    }
    return n;
}

qsizetype utf16Whole(QByteArrayView bytes, bool bigEndian, bool complete)
{
    const qsizetype n = bytes.size();
    const auto unit = [&](qsizetype at) {
        const uchar a = uchar(bytes[at]);
        const uchar b = uchar(bytes[at + 1]);
        return char16_t(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    qsizetype i = 0;
    while (i + 1 < n) {
        const char16_t u = unit(i);
        // A low surrogate with no high surrogate before it is invalid.
        if (QChar::isLowSurrogate(u))
            return -1;
        if (QChar::isHighSurrogate(u)) {
            if (i + 3 >= n)
                return complete ? -1 : i;
            if (!QChar::isLowSurrogate(unit(i + 2)))
                return -1;
            i += 4;
            continue;
        }
        i += 2;
    }
    // A single odd byte left at the end is excluded from the result when the bytes are incomplete,
    // and is invalid when they are complete.
    if (i < n && complete)
        return -1; // an odd byte at the end
    return i;
}

qsizetype bomLength(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        return 3;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        return 2;
    default:
        return 0;
    }
}

} // namespace

TextEncoding bomEncoding(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return TextEncoding::Utf8Bom;
    if (bytes.startsWith("\xFF\xFE"))
        return TextEncoding::Utf16LE;
    if (bytes.startsWith("\xFE\xFF"))
        return TextEncoding::Utf16BE;
    return TextEncoding::None;
}

// *whole counts from the start of the original bytes, including the BOM. For example, EF BB BF 61
// 62 gives 5.
TextEncoding cleanEncoding(QByteArrayView bytes, bool complete, qsizetype* whole)
{
    TextEncoding encoding = bomEncoding(bytes);
    const qsizetype bom = bomLength(encoding);
    const QByteArrayView rest = bytes.sliced(bom);
    qsizetype end = -1;
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        end = utf8Whole(rest, complete);
        break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        end = utf16Whole(rest, encoding == TextEncoding::Utf16BE, complete);
        break;
    default:
        // Without a BOM, UTF-8 is tried first, so pure ASCII is reported as Utf8.
        encoding = TextEncoding::Utf8;
        end = utf8Whole(rest, complete);
        if (end < 0) {
            encoding = TextEncoding::Gb18030;
            end = gb18030Whole(rest, complete);
        }
        break;
    }
    // Invalid bytes give None and leave *whole untouched.
    if (end < 0)
        return TextEncoding::None;
    if (whole)
        *whole = bom + end;
    return encoding;
}

TextEncoding likelyEncoding(QByteArrayView bytes)
{
    const TextEncoding bom = bomEncoding(bytes);
    if (bom != TextEncoding::None)
        return bom;
    // Bytes that are not valid UTF-8 are taken as GB18030 without being checked against it.
    return utf8Whole(bytes, true) >= 0 ? TextEncoding::Utf8 : TextEncoding::Gb18030;
}

QString decodeText(QByteArrayView bytes, TextEncoding encoding)
{
    // Utf8, Gb18030 and None have no BOM length, so for them nothing is skipped.
    const QByteArrayView rest = bytes.sliced(bomLength(encoding));
    switch (encoding) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
        return QStringDecoder(QStringConverter::Utf8)(rest);
    case TextEncoding::Utf16LE:
        return QStringDecoder(QStringConverter::Utf16LE)(rest);
    case TextEncoding::Utf16BE:
        return QStringDecoder(QStringConverter::Utf16BE)(rest);
    case TextEncoding::Gb18030:
    case TextEncoding::None:
        break;
    }
    // None is decoded as GB18030 as well.
    return QStringDecoder("GB18030")(rest);
}

} // namespace archiva::contentindex
