#include "plausible.h"

#include <QStringEncoder>

#include <bitset>

namespace archiva::contentindex {

namespace {

constexpr char32_t cjkFirst = 0x4E00;
constexpr char32_t cjkLast = 0x9FFF;

// Marks the unified ideographs in the first level of GB2312 (the 3755 most
// frequent simplified) or of Big5 (the 5401 most frequent traditional).
const std::bitset<cjkLast - cjkFirst + 1>& commonHanzi()
{
    static const auto table = [] {
        std::bitset<cjkLast - cjkFirst + 1> bits;
        QString all;
        for (char32_t c = cjkFirst; c <= cjkLast; ++c)
            all += QChar(char16_t(c));
        // Both are double-byte with a lead byte >= 0x81; a character they
        // lack comes out as a single replacement byte.
        const auto mark = [&bits](const QByteArray& bytes, uchar firstLead, uchar lastLead) {
            qsizetype i = 0;
            for (char32_t c = cjkFirst; c <= cjkLast && i < bytes.size(); ++c) {
                const uchar lead = uchar(bytes[i]);
                if (lead < 0x81 || i + 1 >= bytes.size()) {
                    ++i;
                    continue;
                }
                if (lead >= firstLead && lead <= lastLead)
                    bits.set(c - cjkFirst);
                i += 2;
            }
        };
        mark(QStringEncoder("GB2312")(all), 0xB0, 0xD7);
        mark(QStringEncoder("Big5")(all), 0xA4, 0xC6);
        return bits;
    }();
    return table;
}

bool isWindows1252Punctuation(char32_t c)
{
    switch (c) {
    case 0x20AC:
    case 0x201A:
    case 0x0192:
    case 0x201E:
    case 0x2026:
    case 0x2020:
    case 0x2021:
    case 0x02C6:
    case 0x2030:
    case 0x0160:
    case 0x2039:
    case 0x0152:
    case 0x017D:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x2022:
    case 0x2013:
    case 0x2014:
    case 0x02DC:
    case 0x2122:
    case 0x0161:
    case 0x203A:
    case 0x0153:
    case 0x017E:
    case 0x0178:
        return true;
    default:
        return false;
    }
}

} // namespace

TextStats textStats(const QString& text)
{
    TextStats stats;
    bool previousLatinHigh = false;
    const auto& common = commonHanzi();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), text.at(i + 1).unicode());
            ++i;
        }
        if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || QChar::isSpace(c))
            continue;
        ++stats.visible;
        const bool previous = previousLatinHigh;
        previousLatinHigh = false;
        const QChar::Category category = QChar::category(c);
        if (c == 0xFFFD || category == QChar::Other_Control ||
            category == QChar::Other_PrivateUse || category == QChar::Other_NotAssigned ||
            category == QChar::Other_Surrogate) {
            ++stats.broken;
        } else if ((c >= 0x80 && c <= 0xFF) || isWindows1252Punctuation(c)) {
            ++stats.latinHigh;
            if (previous)
                ++stats.latinHighPairs;
            previousLatinHigh = true;
            continue;
        } else if (c >= cjkFirst && c <= cjkLast) {
            ++stats.cjk;
            if (common.test(c - cjkFirst))
                ++stats.cjkCommon;
        } else if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x3FFFF)) {
            ++stats.cjk; // extensions: real but rare
        }
    }
    return stats;
}

QString implausibility(const QString& text)
{
    const TextStats s = textStats(text);
    if (s.visible == 0)
        return QStringLiteral("没有提取到文字（文件可能已损坏，或只有图片）");
    // Shares in percent, measured on the fixtures' real outputs: good text
    // from every extractor has 0 % broken characters, 0 % Latin-1 pairs and
    // 100 % common hanzi (European text: 5 % pairs). Mojibake: catdoc given
    // a page or a PDF 23-30 % pairs (and 9 % broken); UTF-8 or GBK read as
    // Windows-1252 95 % pairs; UTF-8 read as Latin-1 32 % broken; UTF-8 read
    // as GBK 37 % common; UTF-8 or GBK read as Big5 62-69 % common and 2-3 %
    // broken. Thresholds sit between, with room for a few symbols.
    if (s.broken * 100 > s.visible * 5)
        return QStringLiteral("提取结果像是乱码（%1% 的字符无法识别）")
            .arg(s.broken * 100 / s.visible);
    if (s.latinHighPairs * 100 > s.visible * 10)
        return QStringLiteral("提取结果像是乱码（%1% 的字符为西文编码误读）")
            .arg(s.latinHigh * 100 / s.visible);
    if (s.cjk >= 20 && s.cjkCommon * 100 < s.cjk * 80)
        return QStringLiteral("提取结果像是乱码（常用汉字仅占 %1%）")
            .arg(s.cjkCommon * 100 / s.cjk);
    return {};
}

} // namespace archiva::contentindex
