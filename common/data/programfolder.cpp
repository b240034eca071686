/*
 * Decides, once per run, which folder a program reads its data from, and also finds helper
 * programs and a writable place for the files the program makes for itself. settle() asks
 * serverSetting() for the program's entry, picks a folder and records it in the shared Settled
 * value; path() returns that value from then on, and the program folder before settle() has run.
 * setOverride() replaces the executable's folder and clears the settled choice, so settle() has to
 * run again after it. programFolder() ends in '/', so callers join file names to it by plain
 * concatenation.
 */
#include "programfolder.h"

#include "pg/serversettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#ifndef BUILDOC_HELPER_FOLDER
// The default is relative to the program folder. Both installed() and helperProgram() append it to
// programFolder().
#define BUILDOC_HELPER_FOLDER "../libexec/buildoc"
#endif

namespace data {

namespace {

// The function-local static is one shared value, made on first use. Empty means there is no
// override.
QString& overridePath()
{
    static QString path;
    return path;
}

// done tells "settle() chose an empty folder" apart from "settle() has not run". An empty folder
// is a real choice: an installed program that uses a server and names no folder.
struct Settled
{
    bool done = false;
    QString folder;
};

Settled& settled()
{
    static Settled s;
    return s;
}

QString withSlash(const QString& folder)
{
    // Empty stays empty, so clearing the override still reads as no override in programFolder().
    return folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder
                                                                 : folder + QLatin1Char('/');
}

// A broken link or a folder in the file's place is still "there": the store
// reports it rather than the program looking elsewhere.
bool present(const QString& path)
{
    const QFileInfo info(path);
    // QFileInfo::exists follows links, so a dangling link is only caught by isSymLink.
    return info.exists() || info.isSymLink();
}

QString nothingFound(const QString& program, const QString& storeFile, const QString& programFolder,
                     const QString& settingsFile)
{
    // The lines name the store file and the program folder, then each settings candidate with its
    // state, and end with an example [data] folder= entry.
    QStringList lines;
    lines << QStringLiteral("找不到数据文件 %1，也没有设置数据库服务器。查找过的地方：")
                 .arg(storeFile)
          << QStringLiteral("  程序文件夹：%1（没有 %2）").arg(programFolder, storeFile);
    for (const QString& candidate : settingsFileCandidates(programFolder)) {
        QString state = QStringLiteral("不存在");
        if (candidate == settingsFile)
            state = QStringLiteral("其中没有 [%1] 或 [data] 的 folder=，也没有 [%1] 的 server=")
                        .arg(program);
        else if (!settingsFile.isEmpty() && present(candidate))
            state = QStringLiteral("未读取，只读取找到的第一个设置文件");
        lines << QStringLiteral("  设置文件：%1（%2）").arg(candidate, state);
    }
    lines << QStringLiteral("请在设置文件中写明数据所在的文件夹（整台电脑用 "
                            "/etc/xdg/buildoc/buildoc.ini，本用户用 "
                            "~/.config/buildoc/buildoc.ini），例如：")
          << QStringLiteral("  [data]") << QStringLiteral("  folder=/srv/buildoc")
          << QStringLiteral("然后重新启动程序");
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString ProgramFolder::path()
{
    // Once settled, an empty chosen folder is returned as it is, not replaced by the program
    // folder.
    return settled().done ? settled().folder : programFolder();
}

QString ProgramFolder::programFolder()
{
    if (!overridePath().isEmpty())
        return overridePath();
    // folderOf gives an empty string for a path with no '/', and helperProgram() treats that as no
    // folder at all.
    return folderOf(QCoreApplication::applicationFilePath());
}

bool ProgramFolder::installed()
{
    return QFileInfo(programFolder() + QStringLiteral(BUILDOC_HELPER_FOLDER)).isDir();
}

DataPlace ProgramFolder::settle(const QString& program, const QString& storeFile)
{
    const QString own = programFolder();
    const ServerSetting setting = serverSetting(program, own);
    DataPlace place;
    // A refused entry still sets the program folder, so path() has a folder, and the refusal goes
    // back with it.
    if (!setting.error.isEmpty()) {
        place.folder = own;
        place.refusal = setting.error;
    } else {
        place.server = setting.connectionString;
        // The order matters: a store file beside the program wins even over a named folder, so a
        // portable copy keeps working next to a settings file. Example: installed, no store beside
        // it, folder=/srv/buildoc/ gives that folder; with no folder but a server, the folder
        // stays empty and nothing is refused.
        if (present(own + storeFile))
            place.folder = own;
        else if (!setting.folder.isEmpty())
            place.folder = setting.folder;
        else if (!installed())
            place.folder = own;
        else if (place.server.isEmpty())
            place.refusal = nothingFound(program, storeFile, own, setting.file);
    }
    // This is recorded on refusal too, so path() answers the same folder the caller received.
    settled() = {true, place.folder};
    return place;
}

QString ProgramFolder::helperProgram(const QString& name)
{
    const QString beside = programFolder();
    if (beside.isEmpty())
        return {};
    // The folders are tried in this order, and the first executable copy is taken.
    QStringList folders{beside, beside + QStringLiteral(BUILDOC_HELPER_FOLDER "/")};
#ifdef BUILDOC_BUILD_TREE
    // The built helpers are added only when an application object exists and the executable lies
    // under the build tree.
    if (QCoreApplication::instance() && (QCoreApplication::applicationDirPath() + QLatin1Char('/'))
                                            .startsWith(QStringLiteral(BUILDOC_BUILD_TREE)))
        folders << QStringLiteral(BUILDOC_BUILT_HELPERS);
#endif
    for (const QString& folder : folders) {
        if (QFileInfo(folder + name).isExecutable())
            return QDir::cleanPath(folder + name);
    }
    return {};
}

QString ProgramFolder::writableFile(const QString& folder, const QString& fileName)
{
    const QFileInfo beside(folder + fileName);
    // The engine writes its journal beside the file, so the folder must take
    // new files as well.
    if (QFileInfo(folder).isWritable() && (!beside.exists() || beside.isWritable()))
        return folder + fileName;
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // An unset or relative XDG_CACHE_HOME is not used, as the XDG base directory rules require.
    if (!QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    // One folder per data folder: its name for people, a hash of its path so
    // two folders of one name stay apart.
    const QString clean = QDir::cleanPath(folder);
    const QByteArray hash =
        QCryptographicHash::hash(clean.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    const QString name = QFileInfo(clean).fileName();
    // Example: /srv/buildoc/ cleans to /srv/buildoc and gives <cache>/buildoc/buildoc-<12 hex
    // digits>. The root folder has no name and gets the hash alone.
    const QString own = QStringLiteral("%1/buildoc/%2%3")
                            .arg(cache, name.isEmpty() ? QString() : name + QLatin1Char('-'),
                                 QString::fromLatin1(hash));
    QDir().mkpath(own);
    return own + QLatin1Char('/') + fileName;
}

void ProgramFolder::setOverride(const QString& folder)
{
    overridePath() = withSlash(folder);
    // Clearing settled makes path() follow the new folder until settle() runs again.
    settled() = {};
}

QString ProgramFolder::folderOf(const QString& executablePath)
{
    const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
    // Example: /opt/bin/archiva gives /opt/bin/, and a bare name gives an empty string.
    return slash < 0 ? QString() : executablePath.left(slash + 1);
}

} // namespace data
