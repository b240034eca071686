// Reads one document of a format we parse ourselves and prints its text as
// UTF-8. Archiva runs it as a separate process under the same limits as the
// Debian extractors, so a hostile file cannot hurt the program.
//   archiva_extract ooxml|odf|ofd|rtf|html|txt|ppt|xls FILE MAXBYTES
#include "readers.h"

#include <QFile>

#include <cstdio>

namespace {

int fail(const QString& message)
{
    const QByteArray bytes = message.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace archiva::contentindex;
    if (argc != 4)
        return fail(QStringLiteral(
            "用法：archiva_extract ooxml|odf|ofd|rtf|html|txt|ppt|xls 文件 最大字节数"));
    const QByteArray kind = argv[1];
    const QString path = QFile::decodeName(argv[2]);
    bool ok = false;
    const qint64 maxBytes = QByteArray(argv[3]).toLongLong(&ok);
    if (!ok || maxBytes <= 0)
        return fail(QStringLiteral("最大字节数无效"));

    QString text;
    if (kind == "ooxml" || kind == "odf" || kind == "ofd") {
        QString error;
        // XML is several times its text: allow that much before stopping.
        const auto read = kind == "ooxml" ? ooxmlText : kind == "odf" ? openDocumentText : ofdText;
        if (!read(path, maxBytes * 8, &text, &error))
            return fail(error);
    } else if (kind == "html" || kind == "txt" || kind == "ppt" || kind == "xls" || kind == "rtf") {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("无法打开文件：%1").arg(file.errorString()));
        // A compound file holds much besides its text.
        const bool compound = kind == "ppt" || kind == "xls";
        const QByteArray bytes = file.read(compound ? maxBytes * 4 : maxBytes + 1);
        if (kind == "html")
            text = htmlText(bytes);
        else if (kind == "txt")
            text = decodePlainText(bytes);
        else if (kind == "rtf")
            text = rtfText(bytes);
        else if (QString error; kind == "ppt" && !pptText(bytes, &text, &error))
            return fail(error);
        else if (kind == "xls" && !xlsText(bytes, maxBytes, &text, &error))
            return fail(error);
    } else {
        return fail(QStringLiteral("未知的格式：%1").arg(QString::fromLocal8Bit(kind)));
    }
    const QByteArray out = text.toUtf8();
    if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) != size_t(out.size()))
        return fail(QStringLiteral("写出文字失败"));
    return std::fflush(stdout) == 0 ? 0 : 1;
}
