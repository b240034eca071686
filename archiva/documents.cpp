#include "documents.h"

#include "common/data/connectionstring.h"
#include "common/data/programfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace archiva {

namespace {

// Names that desktops run or hand to an interpreter whatever their content
// (a .jar is a zip file like a .docx).
bool launcherName(const QString& fileName)
{
    static const char* const suffixes[] = {".desktop", ".exe", ".com",      ".bat", ".cmd",
                                           ".msi",     ".jar", ".appimage", ".sh",  ".run"};
    for (const char* suffix : suffixes) {
        if (fileName.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// A desktop entry may start with blank lines and comments before its group.
bool desktopEntry(const QByteArray& head)
{
    QByteArray text = head;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        return line == "[Desktop Entry]";
    }
    return false;
}

QString contentReason(const QByteArray& head)
{
    if (head.startsWith("#!"))
        return QStringLiteral("这是一个脚本程序");
    if (head.startsWith("\x7F"
                        "ELF") ||
        head.startsWith("MZ"))
        return QStringLiteral("这是一个可运行的程序");
    // Mach-O and universal binaries (the last also Java classes).
    static const char* const machO[] = {"\xFE\xED\xFA\xCE", "\xFE\xED\xFA\xCF", "\xCE\xFA\xED\xFE",
                                        "\xCF\xFA\xED\xFE", "\xCA\xFE\xBA\xBE"};
    for (const char* magic : machO) {
        if (head.startsWith(QByteArray(magic, 4)))
            return QStringLiteral("这是一个可运行的程序");
    }
    if (desktopEntry(head))
        return QStringLiteral("这是一个桌面启动器");
    return {};
}

} // namespace

QString documentPath(const QString& relative)
{
    return data::ProgramFolder::path() + data::toNativeSeparators(relative);
}

QString runsCodeReason(const QString& path)
{
    const QFileInfo link(path);
    const QFileInfo info(link.canonicalFilePath());
    // Only a regular file is read: a pipe or device could block or never end.
    if (!link.exists() || !info.isFile())
        return {};
    if (info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther))
        return QStringLiteral("这是一个可执行文件");
    for (const QString& name : {link.fileName(), info.fileName()}) {
        if (name.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive))
            return QStringLiteral("这是一个桌面启动器");
        if (launcherName(name))
            return QStringLiteral("这类文件会被当作程序运行");
    }
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取文件内容以确认它是文档");
    return contentReason(file.read(64 * 1024));
}

QString pathInsideProgramFolder(const QString& relative)
{
    const QString folder = QDir::cleanPath(data::ProgramFolder::path());
    const QString path = QDir::cleanPath(documentPath(relative));
    // Resolved by name: ".." may not climb out of the folder, whatever links
    // lie on the way.
    const bool inside = folder == QLatin1String("/") || path == folder ||
                        path.startsWith(folder + QLatin1Char('/'));
    return inside ? path : QString();
}

QString documentKey(const QString& relative)
{
    const QString folder = QDir::cleanPath(data::ProgramFolder::path());
    const QString path = QDir::cleanPath(documentPath(relative));
    if (folder == QLatin1String("/"))
        return path.mid(1);
    if (path.startsWith(folder + QLatin1Char('/')))
        return path.mid(folder.size() + 1);
    return QDir(folder).relativeFilePath(path);
}

DocumentCheck checkDocument(const QString& relative)
{
    DocumentCheck check;
    if (relative.isEmpty())
        return check;
    if (data::ProgramFolder::path().isEmpty()) {
        // An installed program on a server with no data folder named.
        check.verdict = DocumentCheck::Verdict::Refused;
        check.reason = QStringLiteral("设置文件中没有写明文档所在的文件夹（folder=）");
        return check;
    }
    check.path = pathInsideProgramFolder(relative);
    if (check.path.isEmpty()) {
        check.verdict = DocumentCheck::Verdict::Refused;
        check.reason = QStringLiteral("路径指向程序文件夹之外");
        return check;
    }
    if (!QFileInfo(check.path).isFile()) {
        check.verdict = DocumentCheck::Verdict::Missing;
        return check;
    }
    check.reason = runsCodeReason(check.path);
    check.verdict =
        check.reason.isEmpty() ? DocumentCheck::Verdict::Open : DocumentCheck::Verdict::Refused;
    return check;
}

} // namespace archiva
