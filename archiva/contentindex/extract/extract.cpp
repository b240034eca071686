#include "extract.h"

#include "encoding.h"
#include "limitedrun.h"
#include "plausible.h"

#include "common/data/programfolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>

#include <magic.h>

namespace archiva::contentindex {

namespace {

// wvWare's own plain-text layout (what wvText falls back to).
const QString wvTextLayout = QStringLiteral("/usr/share/wv/wvText.xml");

struct Magic
{
    magic_t cookie = nullptr;
    Magic()
    {
        cookie = magic_open(MAGIC_NONE);
        if (cookie && magic_load(cookie, nullptr) != 0) {
            magic_close(cookie);
            cookie = nullptr;
        }
    }
    ~Magic()
    {
        if (cookie)
            magic_close(cookie);
    }
    Magic(const Magic&) = delete;
    Magic& operator=(const Magic&) = delete;
};

// libmagic's answer for a file; a cookie per thread, as libmagic wants.
QString magicOf(const QString& path, int flags)
{
    thread_local Magic magic;
    if (!magic.cookie)
        return {};
    magic_setflags(magic.cookie, flags);
    const char* answer = magic_file(magic.cookie, QFile::encodeName(path).constData());
    return answer ? QString::fromUtf8(answer) : QString();
}

// The names a type's files go by: WPS Office saves the compound files of
// Word, Excel and PowerPoint 97 under names of its own.
QStringList suffixesOf(DocumentType type)
{
    switch (type) {
    case DocumentType::Doc:
        return {QStringLiteral("doc"), QStringLiteral("wps")};
    case DocumentType::Xls:
        return {QStringLiteral("xls"), QStringLiteral("et")};
    case DocumentType::Ppt:
        return {QStringLiteral("ppt"), QStringLiteral("dps")};
    case DocumentType::Html:
        return {QStringLiteral("html"), QStringLiteral("htm")};
    default:
        return {typeName(type)};
    }
}

DocumentType fromSuffix(const QString& path, std::initializer_list<DocumentType> allowed)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const DocumentType type : allowed) {
        if (suffixesOf(type).contains(suffix))
            return type;
    }
    return DocumentType::Unknown;
}

// Whether a zip's directory names an entry: an OFD file is a plain zip to
// libmagic, told by its OFD.xml. Only the directory's bytes are read, each
// length checked against what was read.
bool zipNames(const QString& path, QByteArrayView wanted)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto u16 = [](const QByteArray& b, qsizetype at) {
        return quint32(uchar(b[at]) | (uchar(b[at + 1]) << 8));
    };
    const auto u32 = [&u16](const QByteArray& b, qsizetype at) {
        return u16(b, at) | (u16(b, at + 2) << 16);
    };
    // The end record is in the last 22 bytes plus a comment of at most 64 KB.
    const qint64 size = file.size();
    const qint64 tailSize = std::min<qint64>(size, 22 + 0xFFFF);
    if (!file.seek(size - tailSize))
        return false;
    const QByteArray tail = file.read(tailSize);
    const qsizetype end = tail.lastIndexOf(QByteArrayView("PK\x05\x06", 4));
    if (end < 0 || end + 22 > tail.size())
        return false;
    const qint64 directorySize = u32(tail, end + 12);
    const qint64 directoryAt = u32(tail, end + 16);
    if (directorySize > (qint64(16) << 20) || directoryAt + directorySize > size ||
        !file.seek(directoryAt))
        return false;
    const QByteArray directory = file.read(directorySize);
    for (qsizetype at = 0;
         at + 46 <= directory.size() && QByteArrayView(directory).sliced(at, 4) == "PK\x01\x02";) {
        const qsizetype nameSize = u16(directory, at + 28);
        if (at + 46 + nameSize > directory.size())
            break;
        if (QByteArrayView(directory).sliced(at + 46, nameSize) == wanted)
            return true;
        at += 46 + nameSize + u16(directory, at + 30) + u16(directory, at + 32);
    }
    return false;
}

// Plain text or a web page, as the name says.
DocumentType textType(const QString& path)
{
    return fromSuffix(path, {DocumentType::Html}) == DocumentType::Html ? DocumentType::Html
                                                                        : DocumentType::Txt;
}

// Enough of a file to judge its bytes by; the rest is judged when read.
constexpr qint64 textSampleBytes = qint64(1) << 20;

// Whether the file is plain text beyond doubt: it decodes without a single
// error, holds no control character but tab, line feed, carriage return
// and form feed (and a DOS end-of-file mark last), and reads as text, not
// as a code page's garbage. Programs, pictures and other binary data hold
// NULs and control bytes soon; GB18030 reads almost any high bytes, and
// the share of rare characters tells those apart.
bool isCleanText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(textSampleBytes);
    const bool complete = file.atEnd();
    qsizetype whole = bytes.size();
    const TextEncoding encoding = cleanEncoding(bytes, complete, &whole);
    if (encoding == TextEncoding::None)
        return false;
    const QString text = decodeText(QByteArrayView(bytes).first(whole), encoding);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        const bool dosEnd = u == 0x1A && complete && i == text.size() - 1;
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f' && !dosEnd) ||
            (u >= 0x7F && u <= 0x9F))
            return false;
    }
    return implausibility(text).isEmpty();
}

struct Step
{
    QString program;
    QStringList arguments;
    enum Kind {
        Read,
        // Recognition of a picture: slow, so at low priority and with the
        // page's time limit.
        Recognise,
        // pdftotext, then recognition of the pages it found no text on.
        PdfText
    };
    Kind kind = Read;
};

QString toolName(const QString& program)
{
    return QFileInfo(program).fileName();
}

// The last line of what a tool said on stderr, which is usually its error.
QString lastLine(const QByteArray& errorTail)
{
    const QStringList lines =
        QString::fromUtf8(errorTail).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty())
            return line.left(200);
    }
    return {};
}

// One tool's run: its output when it ended well, else why not, and whether
// to stop trying other tools (the file itself is the trouble, or the run
// was cancelled).
struct StepRun
{
    bool ok = false;
    QByteArray output;
    QString reason;
    bool stop = false;
    bool cancelled = false;
};

StepRun runStep(const Step& step, const ExtractLimits& limits, const std::atomic<bool>* cancel)
{
    StepRun result;
    const QString tool = toolName(step.program);
    ExtractLimits stepLimits = limits;
    const bool slow = step.kind == Step::Recognise;
    if (slow)
        stepLimits.timeoutMs = limits.ocrPageMs;
    RunResult run = runLimited(step.program, step.arguments, stepLimits, cancel, slow);
    switch (run.status) {
    case RunResult::Cancelled:
        result.cancelled = true;
        result.reason = QStringLiteral("已取消");
        result.stop = true;
        break;
    case RunResult::FailedToStart:
        result.reason =
            QStringLiteral("无法启动 %1：%2").arg(tool, QString::fromUtf8(run.errorTail));
        break;
    case RunResult::TimedOut:
        result.reason = QStringLiteral("%1 超过 %2 秒仍未完成，已终止")
                            .arg(tool)
                            .arg(stepLimits.timeoutMs / 1000.0);
        result.stop = true;
        break;
    case RunResult::OutputTooLarge:
        result.reason = QStringLiteral("%1 输出的文字超过 %2 MB 上限，已终止")
                            .arg(tool)
                            .arg(double(limits.maxOutputBytes) / (1 << 20), 0, 'g', 3);
        result.stop = true;
        break;
    case RunResult::Crashed:
        result.reason = QStringLiteral("%1 异常终止（信号 %2）").arg(tool).arg(run.signal);
        break;
    case RunResult::Finished:
        if (run.exitCode != 0) {
            const QString said = lastLine(run.errorTail);
            result.reason = said.isEmpty()
                                ? QStringLiteral("%1 出错（退出码 %2）").arg(tool).arg(run.exitCode)
                                : QStringLiteral("%1 出错：%2").arg(tool, said);
            break;
        }
        result.ok = true;
        result.output = std::move(run.output);
        break;
    }
    return result;
}

QString utf8(const QByteArray& bytes)
{
    return QStringDecoder(QStringConverter::Utf8)(bytes);
}

// The pages of pdftotext's text that hold none, rendered and recognised in
// place; *tried when there were such pages. False with a reason (on
// *failed) when a page could not be; a page that has no text either way
// stays empty.
bool recogniseEmptyPages(const QString& pdf, QString* text, bool* tried, bool* recognised,
                         const ExtractLimits& limits, const ExtractTools& tools,
                         const std::atomic<bool>* cancel, StepRun* failed)
{
    // pdftotext ends every page with a form feed.
    QStringList pages = text->split(QLatin1Char('\f'));
    if (pages.size() > 1 && pages.last().trimmed().isEmpty())
        pages.removeLast();
    qsizetype empty = 0;
    for (const QString& page : pages)
        empty += page.trimmed().isEmpty() ? 1 : 0;
    QTemporaryDir dir;
    QElapsedTimer clock;
    clock.start();
    qsizetype done = 0;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (!pages[i].trimmed().isEmpty())
            continue;
        *tried = true;
        const QString number = QString::number(i + 1);
        // Each page within what is left of the file's time.
        ExtractLimits pageLimits = limits;
        const qint64 left = limits.ocrFileMs - clock.elapsed();
        pageLimits.ocrPageMs = int(std::clamp<qint64>(left, 0, limits.ocrPageMs));
        const auto pageFailed = [&](StepRun run) {
            *failed = std::move(run);
            if (limits.ocrFileMs - clock.elapsed() <= 0) {
                failed->reason = QStringLiteral("识别扫描页超过 %1 分钟（已识别 %2 页，共 %3 "
                                                "页无文字），已停止")
                                     .arg(double(limits.ocrFileMs) / 60000, 0, 'g', 3)
                                     .arg(done)
                                     .arg(empty);
                failed->stop = true;
            } else {
                failed->reason = QStringLiteral("第 %1 页：%2").arg(number, failed->reason);
            }
            return false;
        };
        if (left <= 0)
            return pageFailed({false, {}, {}, true, false});
        // A grey picture at 300 dpi, the resolution recognition is made for,
        // written to a file: unpacked (PGM), since packing a noisy scan as
        // PNG took 17.5 s of a page's 20 s; a large drawing is then a file
        // of a hundred megabytes, never the program's memory.
        if (!dir.isValid())
            return pageFailed({false, {}, QStringLiteral("无法建立临时文件夹"), true, false});
        const QString prefix = dir.filePath(QStringLiteral("page"));
        const QString picture = prefix + QStringLiteral(".pgm");
        QFile::remove(picture);
        StepRun render =
            runStep({tools.pdftoppm,
                     {"-f", number, "-l", number, "-r", "300", "-gray", "-singlefile", pdf, prefix},
                     Step::Recognise},
                    pageLimits, cancel);
        if (!render.ok)
            return pageFailed(std::move(render));
        if (!QFileInfo::exists(picture))
            return pageFailed({false, {}, QStringLiteral("pdftoppm 未生成页面图像"), false, false});
        StepRun read =
            runStep({tools.tesseract, {picture, "stdout", "-l", "chi_sim+eng"}, Step::Recognise},
                    pageLimits, cancel);
        if (!read.ok)
            return pageFailed(std::move(read));
        ++done;
        pages[i] = utf8(read.output);
        *recognised = *recognised || !pages[i].trimmed().isEmpty();
    }
    *text = pages.join(QLatin1Char('\f'));
    return true;
}

// Tries each step in turn until one gives plausible text. A step that runs
// out of time or floods its output ends the attempt: the file itself is
// the trouble, and each further tool would cost as much again.
Extraction runSteps(const QString& path, const QList<Step>& steps, const ExtractLimits& limits,
                    const ExtractTools& tools, const std::atomic<bool>* cancel)
{
    Extraction result;
    for (const Step& step : steps) {
        StepRun run = runStep(step, limits, cancel);
        QString tool = toolName(step.program);
        if (run.ok) {
            QString text = utf8(run.output);
            bool recognised = step.kind == Step::Recognise;
            bool tried = false;
            if (step.kind == Step::PdfText && !recogniseEmptyPages(path, &text, &tried, &recognised,
                                                                   limits, tools, cancel, &run)) {
                text.clear();
            } else {
                if (tried)
                    tool = toolName(tools.tesseract);
                const QString wrong = implausibility(text);
                if (wrong.isEmpty()) {
                    result.ok = true;
                    result.text = std::move(text);
                    result.recognised = recognised;
                    result.reason.clear();
                    return result;
                }
                run.reason = QStringLiteral("%1：%2").arg(tool, wrong);
            }
        }
        if (run.cancelled)
            result.cancelled = true;
        if (result.reason.isEmpty())
            result.reason = run.reason;
        if (run.stop) {
            result.reason = run.reason;
            break;
        }
    }
    return result;
}

QList<Step> stepsFor(DocumentType type, const QString& path, const ExtractLimits& limits,
                     const ExtractTools& tools)
{
    const QString maxBytes = QString::number(limits.maxOutputBytes);
    const auto helper = [&](const char* kind) {
        return Step{tools.helper.isEmpty() ? QStringLiteral("archiva_extract") : tools.helper,
                    {QString::fromLatin1(kind), path, maxBytes}};
    };
    switch (type) {
    case DocumentType::Doc:
        // antiword is fast and exact but refuses documents with little
        // text; wvWare reads those; catdoc is the last resort.
        return {{tools.antiword, {"-m", "UTF-8.txt", "-w", "0", path}},
                {tools.wvWare, {"--charset=utf-8", "-1", "-x", wvTextLayout, path}},
                {tools.catdoc, {"-w", "-d", "utf-8", path}}};
    case DocumentType::Xls:
        // Our walk of the records: xls2csv mangled every cell holding a
        // character whose UTF-16 low byte is 0 (一, 开), and the cells after it.
        return {helper("xls")};
    case DocumentType::Ppt:
        // catppt reads only the outline, not the text boxes drawn on the
        // slides (where LibreOffice keeps all its text): our walk of the
        // records reads both; catppt is there for what our walk refuses.
        return {helper("ppt"), {tools.catppt, {"-d", "utf-8", path}}};
    case DocumentType::Docx:
    case DocumentType::Xlsx:
    case DocumentType::Pptx:
        return {helper("ooxml")};
    case DocumentType::Pdf:
        return {{tools.pdftotext, {"-enc", "UTF-8", path, "-"}, Step::PdfText}};
    case DocumentType::Odt:
    case DocumentType::Ods:
    case DocumentType::Odp:
        return {helper("odf")};
    case DocumentType::Ofd:
        return {helper("ofd")};
    case DocumentType::Image:
        return {{tools.tesseract, {path, "stdout", "-l", "chi_sim+eng"}, Step::Recognise}};
    case DocumentType::Html:
        return {helper("html")};
    case DocumentType::Txt:
        return {helper("txt")};
    case DocumentType::Rtf:
        return {helper("rtf")};
    case DocumentType::Unknown:
    case DocumentType::Empty:
        break;
    }
    return {};
}

} // namespace

QString typeName(DocumentType type)
{
    switch (type) {
    case DocumentType::Unknown:
        return QStringLiteral("unknown");
    case DocumentType::Empty:
        return QStringLiteral("empty");
    case DocumentType::Doc:
        return QStringLiteral("doc");
    case DocumentType::Xls:
        return QStringLiteral("xls");
    case DocumentType::Ppt:
        return QStringLiteral("ppt");
    case DocumentType::Docx:
        return QStringLiteral("docx");
    case DocumentType::Xlsx:
        return QStringLiteral("xlsx");
    case DocumentType::Pptx:
        return QStringLiteral("pptx");
    case DocumentType::Pdf:
        return QStringLiteral("pdf");
    case DocumentType::Html:
        return QStringLiteral("html");
    case DocumentType::Txt:
        return QStringLiteral("txt");
    case DocumentType::Rtf:
        return QStringLiteral("rtf");
    case DocumentType::Odt:
        return QStringLiteral("odt");
    case DocumentType::Ods:
        return QStringLiteral("ods");
    case DocumentType::Odp:
        return QStringLiteral("odp");
    case DocumentType::Ofd:
        return QStringLiteral("ofd");
    case DocumentType::Image:
        return QStringLiteral("image");
    }
    return {};
}

ExtractTools ExtractTools::standard()
{
    ExtractTools tools;
    tools.helper = data::ProgramFolder::helperProgram(QStringLiteral("archiva_extract"));
    return tools;
}

DocumentType detectType(const QString& path)
{
    const QFileInfo info(path);
    if (info.isFile() && info.size() == 0)
        return DocumentType::Empty;
    const QString mime = magicOf(path, MAGIC_MIME_TYPE);
    using T = DocumentType;
    if (mime == "application/msword")
        return T::Doc;
    if (mime == "application/vnd.ms-excel")
        return T::Xls;
    if (mime == "application/vnd.ms-powerpoint")
        return T::Ppt;
    if (mime == "application/x-ole-storage" || mime.startsWith("application/CDFV2") ||
        mime == "application/vnd.ms-office") {
        // A compound file libmagic could not name: its description may
        // still say which program made it.
        const QString description = magicOf(path, MAGIC_NONE);
        if (description.contains("Excel"))
            return T::Xls;
        if (description.contains("PowerPoint"))
            return T::Ppt;
        if (description.contains("Word"))
            return T::Doc;
        return fromSuffix(path, {T::Doc, T::Xls, T::Ppt});
    }
    if (mime == "application/vnd.openxmlformats-officedocument.wordprocessingml.document")
        return T::Docx;
    if (mime == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")
        return T::Xlsx;
    if (mime == "application/vnd.openxmlformats-officedocument.presentationml.presentation")
        return T::Pptx;
    if (mime == "application/vnd.oasis.opendocument.text")
        return T::Odt;
    if (mime == "application/vnd.oasis.opendocument.spreadsheet")
        return T::Ods;
    if (mime == "application/vnd.oasis.opendocument.presentation")
        return T::Odp;
    if (mime == "application/zip") {
        if (zipNames(path, "OFD.xml"))
            return T::Ofd;
        return fromSuffix(path, {T::Docx, T::Xlsx, T::Pptx, T::Odt, T::Ods, T::Odp, T::Ofd});
    }
    if (mime == "image/jpeg" || mime == "image/png" || mime == "image/tiff")
        return T::Image;
    if (mime == "application/pdf")
        return T::Pdf;
    if (mime == "text/html")
        return T::Html;
    if (mime == "text/rtf")
        return T::Rtf;
    if (mime.startsWith("text/"))
        return textType(path);
    // No format we read: the sniffer's verdict may rest on nothing firmer
    // than a first byte (a "DOS executable (COM)" has no signature, and text
    // starting with 钢 in UTF-8 or GBK looks like one), so clean text wins.
    if (isCleanText(path))
        return textType(path);
    if (mime == "application/octet-stream") {
        // Maybe text all the same: reading it says why not.
        return fromSuffix(path, {T::Txt, T::Html});
    }
    return T::Unknown;
}

Extraction extractDocument(const QString& path, const ExtractLimits& limits,
                           const ExtractTools& tools, const std::atomic<bool>* cancel)
{
    Extraction result;
    const QFileInfo info(path);
    if (!info.exists()) {
        result.reason = QStringLiteral("文件不存在");
        return result;
    }
    if (!info.isFile()) {
        result.reason = QStringLiteral("不是普通文件");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.reason = QStringLiteral("无法打开文件：%1").arg(file.errorString());
        return result;
    }
    file.close();

    const DocumentType type = detectType(path);
    if (type == DocumentType::Empty) {
        result.type = type;
        result.reason = QStringLiteral("文件是空的");
        return result;
    }
    // Absolute: the tools run in another folder, and a name starting with
    // '-' must not read as an option.
    const QList<Step> steps = stepsFor(type, info.absoluteFilePath(), limits, tools);
    if (steps.isEmpty()) {
        result.reason =
            QStringLiteral("无法识别的文件类型（%1）").arg(magicOf(path, MAGIC_MIME_TYPE));
        return result;
    }
    result = runSteps(info.absoluteFilePath(), steps, limits, tools, cancel);
    result.type = type;
    return result;
}

} // namespace archiva::contentindex
