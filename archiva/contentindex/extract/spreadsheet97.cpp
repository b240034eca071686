#include "readers.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace archiva::contentindex {

namespace {

enum Record : quint16 {
    Bof = 0x0809,
    Eof = 0x000A,
    FilePass = 0x002F,
    CodePage = 0x0042,
    DateMode = 0x0022,
    Continue = 0x003C,
    Sst = 0x00FC,
    Format = 0x041E,
    Xf = 0x00E0,
    LabelSst = 0x00FD,
    Label = 0x0204,
    RString = 0x00D6,
    Number = 0x0203,
    Rk = 0x027E,
    MulRk = 0x00BD,
    BoolErr = 0x0205,
    Formula = 0x0006,
    StringResult = 0x0207,
};

// One record's body and the CONTINUE records after it, read as one run of
// bytes; a string's characters that go on in the next piece start there
// with a flag byte of their own. Every read is checked against what is
// left: a count past the end is an error, never a read past it.
class Pieces
{
public:
    QList<QByteArrayView> pieces;
    qsizetype piece = 0;
    qsizetype at = 0;

    bool atEnd()
    {
        while (piece < pieces.size() && at == pieces[piece].size()) {
            ++piece;
            at = 0;
        }
        return piece >= pieces.size();
    }
    bool byte(quint8* value)
    {
        if (atEnd())
            return false;
        *value = quint8(pieces[piece][at++]);
        return true;
    }
    template <typename T> bool number(T* value)
    {
        quint64 v = 0;
        for (size_t k = 0; k < sizeof(T); ++k) {
            quint8 b = 0;
            if (!byte(&b))
                return false;
            v |= quint64(b) << (8 * k);
        }
        *value = T(v);
        return true;
    }
    bool skip(qint64 count) { return take(count, nullptr); }
    // Characters of a string whose flag byte was read: one byte each or
    // UTF-16, switching where a CONTINUE starts.
    bool characters(qint64 count, bool wide, QString* out)
    {
        while (count > 0) {
            if (at == pieces[piece].size()) {
                if (atEnd())
                    return false;
                quint8 flags = 0;
                byte(&flags);
                wide = flags & 0x01;
            }
            const QByteArrayView here = pieces[piece].sliced(at);
            const qsizetype size = wide ? 2 : 1;
            const qsizetype take = std::min<qint64>(count, here.size() / size);
            if (take == 0)
                return false; // half a character before the piece's end
            if (wide) {
                const qsizetype had = out->size();
                out->resize(had + take);
                qFromLittleEndian<char16_t>(here.data(), take, out->data() + had);
            } else {
                *out += QString::fromLatin1(here.first(take));
            }
            at += take * size;
            count -= take;
        }
        return true;
    }
    bool raw(qint64 count, QByteArray* out)
    {
        out->clear();
        return take(count, out);
    }
    // `count` bytes across pieces, kept in `out` unless it is null.
    bool take(qint64 count, QByteArray* out)
    {
        while (count > 0) {
            if (atEnd())
                return false;
            const qsizetype step = std::min<qint64>(count, pieces[piece].size() - at);
            if (out)
                *out += pieces[piece].sliced(at, step);
            at += step;
            count -= step;
        }
        return true;
    }
    // A string as BIFF8 keeps it: a count, flags (wide, rich text runs,
    // extended data), the characters, then the runs and the data skipped.
    bool string(qint64 count, QString* out)
    {
        quint8 flags = 0;
        quint16 runs = 0;
        quint32 extended = 0;
        if (!byte(&flags) || ((flags & 0x08) && !number(&runs)) ||
            ((flags & 0x04) && !number(&extended)))
            return false;
        return characters(count, flags & 0x01, out) && skip(qint64(runs) * 4) && skip(extended);
    }
};

// A number as Excel shows it in the General format: whole numbers without
// a point, others in at most 15 significant digits.
QString numberText(double value)
{
    if (!std::isfinite(value))
        return {};
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15);
}

// An RK value: a 30-bit integer or the top of a double, maybe hundredths.
double rkValue(quint32 rk)
{
    double value = 0;
    if (rk & 0x02) {
        value = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return rk & 0x01 ? value / 100 : value;
}

// Whether a number format shows a date: the built-in date formats, or one
// of the book's own with a year or a day outside quotes and brackets.
bool isDateFormat(quint16 index, const QString& code)
{
    if ((index >= 14 && index <= 17) || index == 22 || (index >= 27 && index <= 36) ||
        (index >= 50 && index <= 58))
        return true;
    bool quoted = false;
    bool bracket = false;
    for (const QChar c : code) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('['))
            bracket = true;
        else if (!quoted && c == QLatin1Char(']'))
            bracket = false;
        else if (!quoted && !bracket && QStringLiteral("yYdD年日").contains(c))
            return true;
    }
    return false;
}

// The code page a BIFF5 book's bytes are in, as Qt names it.
QByteArray codecName(quint16 codePage)
{
    switch (codePage) {
    case 936:
        return "GB18030";
    case 950:
        return "Big5";
    case 932:
        return "Shift_JIS";
    case 949:
        return "EUC-KR";
    case 10000:
        return "macintosh";
    case 367:
    case 1200:
    case 32768:
    case 32769:
        return "windows-1252";
    default:
        return "windows-" + QByteArray::number(codePage);
    }
}

} // namespace

bool xlsText(const QByteArray& file, qint64 maxChars, QString* text, QString* error)
{
    QByteArray stream;
    if (!compoundStream(file, QStringLiteral("Workbook"), &stream, error)) {
        // Excel 5.0 and 95 named the stream Book.
        QString bookError;
        if (!compoundStream(file, QStringLiteral("Book"), &stream, &bookError))
            return false;
        error->clear();
    }
    return workbookText(stream, maxChars, text, error);
}

bool workbookText(const QByteArray& stream, qint64 maxChars, QString* text, QString* error,
                  qint64* examined)
{
    bool biff8 = true;
    const auto u16 = [&stream](qsizetype at) {
        return quint16(uchar(stream[at]) | (uchar(stream[at + 1]) << 8));
    };
    qint64 looked = 0;
    const auto fail = [&](const QString& why) {
        *error = why;
        if (examined)
            *examined += looked;
        return false;
    };
    const QString broken = QStringLiteral("Excel 工作簿已损坏：%1");
    bool first = true;

    const auto decoderFor = [](quint16 page) {
        QStringDecoder decoder(codecName(page).constData(), QStringConverter::Flag::Stateless);
        return decoder.isValid()
                   ? std::move(decoder)
                   : QStringDecoder(QStringConverter::Latin1, QStringConverter::Flag::Stateless);
    };
    QStringDecoder bytes = decoderFor(1252);
    QList<QString> shared;
    QList<quint16> cellFormats; // each XF's number format
    QMap<quint16, QString> formats;
    bool from1904 = false;

    // Cells of the sheet being read, by row and column: records need not
    // come in order.
    std::map<std::pair<quint16, quint16>, QString> cells;
    std::pair<quint16, quint16> pendingFormula{0xFFFF, 0xFFFF};
    bool hasPending = false;
    int depth = 0;        // BOF and EOF nest: a chart inside a sheet
    bool inSheet = false; // the substream at depth 1 holds cells
    qint64 written = 0;
    QString out;

    const auto flushSheet = [&] {
        int row = -1;
        for (const auto& [place, value] : cells) {
            if (row >= 0)
                out += place.first == row ? QLatin1Char(',') : QLatin1Char('\n');
            row = place.first;
            out += value;
            looked += value.size();
        }
        if (row >= 0)
            out += QLatin1Char('\n');
        cells.clear();
        hasPending = false;
    };
    const auto put = [&](quint16 row, quint16 column, const QString& value) {
        if (!inSheet || depth != 1 || value.isEmpty())
            return true;
        written += value.size() + 1;
        if (written > maxChars)
            return false;
        cells[{row, column}] = value;
        return true;
    };
    const auto valueText = [&](quint16 xf, double value) {
        const quint16 format = xf < cellFormats.size() ? cellFormats[xf] : 0;
        if (isDateFormat(format, formats.value(format)) && value >= 1 && value < 2958466) {
            // Day 1 is 1900-01-01, and Excel counts a 29 February 1900.
            qint64 day = qint64(value);
            const QDate date = from1904 ? QDate(1904, 1, 1).addDays(day)
                                        : QDate(1899, 12, 31).addDays(day < 60 ? day : day - 1);
            return date.toString(Qt::ISODate);
        }
        return numberText(value);
    };
    const QString tooLarge =
        QStringLiteral("表格的文字超过 %1 MB 上限").arg(double(maxChars) / (1 << 20), 0, 'g', 3);

    Pieces body;
    qsizetype at = 0;
    while (at + 4 <= stream.size()) {
        const quint16 type = u16(at);
        const qsizetype length = u16(at + 2);
        // After the last substream's EOF comes padding (Excel fills the
        // stream to 4 KB), not the book.
        if (!first && depth == 0 && type != Bof)
            break;
        if (length > stream.size() - at - 4)
            return fail(broken.arg(QStringLiteral("记录超出文件末尾")));
        looked += 4 + length;
        body.pieces = {QByteArrayView(stream).sliced(at + 4, length)};
        body.piece = 0;
        body.at = 0;
        at += 4 + length;
        // Each CONTINUE after a record belongs to it, and is visited once.
        while (at + 4 <= stream.size() && u16(at) == Continue) {
            const qsizetype more = u16(at + 2);
            if (more > stream.size() - at - 4)
                return fail(broken.arg(QStringLiteral("记录超出文件末尾")));
            looked += 4 + more;
            body.pieces << QByteArrayView(stream).sliced(at + 4, more);
            at += 4 + more;
        }
        if (first && type != Bof)
            return fail(broken.arg(QStringLiteral("缺少开头的 BOF 记录")));

        quint16 row = 0;
        quint16 column = 0;
        quint16 xf = 0;
        const bool cell = type == LabelSst || type == Label || type == RString || type == Number ||
                          type == Rk || type == BoolErr || type == Formula || type == MulRk;
        if (cell &&
            !(body.number(&row) && body.number(&column) && (type == MulRk || body.number(&xf))))
            return fail(broken.arg(QStringLiteral("单元格记录过短")));
        const auto string16 = [&](QString* value) {
            quint16 count = 0;
            if (!body.number(&count))
                return false;
            if (biff8)
                return body.string(count, value);
            QByteArray raw;
            if (!body.raw(count, &raw))
                return false;
            *value = bytes(raw);
            return true;
        };
        bool ok = true;
        QString value;
        switch (type) {
        case Bof: {
            quint16 version = 0;
            quint16 kind = 0;
            ok = body.number(&version) && body.number(&kind);
            ++depth;
            if (first) {
                // 0x0600: Excel 97 and later; 0x0500: Excel 5.0 and 95,
                // whose strings are bytes in the book's code page.
                if (version != 0x0600 && version != 0x0500)
                    return fail(QStringLiteral("不支持的 Excel 版本（0x%1）")
                                    .arg(version, 4, 16, QLatin1Char('0')));
                biff8 = version == 0x0600;
            }
            if (depth == 1)
                inSheet = kind == 0x0010;
            if (depth > 64)
                return fail(broken.arg(QStringLiteral("BOF 记录嵌套过深")));
            break;
        }
        case Eof:
            if (depth == 1)
                flushSheet();
            depth = std::max(0, depth - 1);
            break;
        case FilePass:
            return fail(QStringLiteral("工作簿已加密（设有打开密码），无法读取"));
        case CodePage: {
            quint16 page = 0;
            ok = body.number(&page);
            if (ok && !biff8)
                bytes = decoderFor(page);
            break;
        }
        case DateMode: {
            quint16 mode = 0;
            ok = body.number(&mode);
            from1904 = mode == 1;
            break;
        }
        case Format: {
            quint16 index = 0;
            if (biff8) {
                ok = body.number(&index) && string16(&value);
            } else {
                quint8 count = 0;
                QByteArray raw;
                ok = body.number(&index) && body.byte(&count) && body.raw(count, &raw);
                value = bytes(raw);
            }
            if (ok)
                formats.insert(index, value);
            break;
        }
        case Xf: {
            quint16 font = 0;
            quint16 format = 0;
            ok = body.number(&font) && body.number(&format);
            cellFormats << format;
            break;
        }
        case Sst: {
            quint32 total = 0;
            quint32 unique = 0;
            if (!body.number(&total) || !body.number(&unique))
                return fail(broken.arg(QStringLiteral("共享字符串表过短")));
            shared.clear();
            // The count is not trusted: each string takes three bytes at least,
            // and one past the table is an error.
            for (quint32 k = 0; k < unique; ++k) {
                quint16 count = 0;
                QString item;
                if (!body.number(&count) || !body.string(count, &item))
                    return fail(broken.arg(
                        QStringLiteral("共享字符串表的第 %1 个字符串超出记录").arg(k + 1)));
                looked += item.size();
                shared << item;
            }
            break;
        }
        case LabelSst: {
            quint32 index = 0;
            ok = body.number(&index);
            if (ok && index >= quint32(shared.size()))
                return fail(
                    broken.arg(QStringLiteral("单元格引用的共享字符串 %1 不存在").arg(index)));
            if (ok && !put(row, column, shared[index]))
                return fail(tooLarge);
            break;
        }
        case Label:
        case RString:
            if (!string16(&value))
                return fail(broken.arg(QStringLiteral("单元格的文字超出记录")));
            if (!put(row, column, value))
                return fail(tooLarge);
            break;
        case Number: {
            double number = 0;
            quint64 raw = 0;
            ok = body.number(&raw);
            std::memcpy(&number, &raw, sizeof number);
            if (ok && !put(row, column, valueText(xf, number)))
                return fail(tooLarge);
            break;
        }
        case Rk: {
            quint32 rk = 0;
            ok = body.number(&rk);
            if (ok && !put(row, column, valueText(xf, rkValue(rk))))
                return fail(tooLarge);
            break;
        }
        case MulRk: {
            // Pairs of format and value from the first column on; the last
            // column closes the record.
            const qsizetype size = body.pieces[0].size();
            for (qsizetype k = 0; ok && 4 + 6 * k + 6 + 2 <= size; ++k) {
                quint32 rk = 0;
                ok = body.number(&xf) && body.number(&rk);
                if (ok && !put(row, quint16(column + k), valueText(xf, rkValue(rk))))
                    return fail(tooLarge);
            }
            break;
        }
        case BoolErr: {
            quint8 v = 0;
            quint8 isError = 0;
            ok = body.byte(&v) && body.byte(&isError);
            if (ok && !isError &&
                !put(row, column, v ? QStringLiteral("TRUE") : QStringLiteral("FALSE")))
                return fail(tooLarge);
            break;
        }
        case Formula: {
            // The cached result: a double, or a tag in the first byte when
            // the last two are 0xFFFF (0 text in the STRING record that
            // follows, 1 a boolean).
            quint8 result[8] = {};
            for (quint8& b : result)
                ok = ok && body.byte(&b);
            if (!ok)
                break;
            if (result[6] == 0xFF && result[7] == 0xFF) {
                if (result[0] == 0) {
                    pendingFormula = {row, column};
                    hasPending = true;
                } else if (result[0] == 1 &&
                           !put(row, column,
                                result[2] ? QStringLiteral("TRUE") : QStringLiteral("FALSE"))) {
                    return fail(tooLarge);
                }
            } else {
                double number = 0;
                std::memcpy(&number, result, sizeof number);
                if (!put(row, column, valueText(xf, number)))
                    return fail(tooLarge);
            }
            break;
        }
        case StringResult:
            if (hasPending) {
                hasPending = false;
                if (!string16(&value))
                    return fail(broken.arg(QStringLiteral("公式结果的文字超出记录")));
                if (!put(pendingFormula.first, pendingFormula.second, value))
                    return fail(tooLarge);
            }
            break;
        default:
            break;
        }
        if (!ok)
            return fail(
                broken.arg(QStringLiteral("记录 0x%1 过短").arg(type, 4, 16, QLatin1Char('0'))));
        first = false;
    }
    if (depth > 0)
        flushSheet(); // a book cut short: what was read
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    *text = out;
    if (examined)
        *examined += looked;
    return true;
}

} // namespace archiva::contentindex
