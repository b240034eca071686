#include "serversettings.h"

#include "conninfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libpq-fe.h>

#include <cstring>

namespace data {

namespace {

const QString folderName = QStringLiteral("buildoc");
const QString fileName = QStringLiteral("buildoc.ini");
// The section both programs read their data folder from.
const QString sharedSection = QStringLiteral("data");

// XDG: an unset or empty variable takes its default; relative paths are
// ignored.
QStringList xdgFolders(const char* variable, const QStringList& defaults)
{
    const QString value = qEnvironmentVariable(variable);
    const QStringList listed = value.isEmpty() ? defaults : value.split(QLatin1Char(':'));
    QStringList folders;
    for (const QString& f : listed) {
        if (QDir::isAbsolutePath(f))
            folders << QDir::cleanPath(f);
    }
    return folders;
}

const QString passwordAdvice = QStringLiteral(
    "密码不能写在设置文件中，请删除它，改用 ~/.pgpass、PGPASSFILE 所指的文件或服务文件"
    "（pg_service.conf）");

// The program's entry, or the first line that cannot be understood. Our own
// small reader rather than QSettings: QSettings would read commas as lists
// and backslashes as escapes, and libpq connection strings use both. A line
// is blank, a comment (';' or '#' first), a section "[name]" (a comment may
// follow it), or "key=value" inside a section. Other programs' sections are
// skipped unread but for their lines' shape; in the program's own section
// only "server" and "folder" are known, in [data] only "folder".
struct Entry
{
    QString server;
    int line = 0;
    // The data folder as written: the program's own, else the shared one.
    QString folder;
    int folderLine = 0;
    QString sharedFolder;
    int sharedFolderLine = 0;
    QString error;
};

Entry readEntry(const QByteArray& bytes, const QString& program)
{
    Entry entry;
    QString section;
    bool anySection = false;
    const QList<QByteArray> lines = bytes.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        auto refuse = [&](const QString& why) {
            entry.error = QStringLiteral("第 %1 行：%2").arg(number).arg(why);
            entry.server.clear();
            return entry;
        };
        QByteArray raw = lines[i];
        if (i == 0 && raw.startsWith("\xEF\xBB\xBF"))
            raw.remove(0, 3);
        if (!raw.isValidUtf8())
            return refuse(QStringLiteral("不是 UTF-8 文字（设置文件须存为 UTF-8）"));
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            if (close < 0)
                return refuse(QStringLiteral("节标题“%1”缺少“]”").arg(line));
            const QString name = line.mid(1, close - 1).trimmed();
            if (name.isEmpty())
                return refuse(QStringLiteral("“%1”中没有节名").arg(line));
            const QString rest = line.mid(close + 1).trimmed();
            if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(';')) &&
                !rest.startsWith(QLatin1Char('#')))
                return refuse(QStringLiteral("节标题“[%1]”后面有多余的文字“%2”"
                                             "（注释请以 ; 或 # 开头）")
                                  .arg(name, rest));
            section = name.toLower();
            anySection = true;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return refuse(QStringLiteral("无法理解这一行（应为“[节名]”、“键=值”或以 ; 或 # "
                                         "开头的注释）"));
        const QString key = line.left(eq).trimmed().toLower();
        static const QRegularExpression name(QStringLiteral("^[a-z0-9_.-]+$"));
        if (!name.match(key).hasMatch())
            return refuse(QStringLiteral("无法理解这一行（应为“[节名]”、“键=值”或以 ; 或 # "
                                         "开头的注释）"));
        if (!anySection)
            return refuse(QStringLiteral("设置项“%1”写在任何节之前（应写在 [archiva] 或 "
                                         "[firmbook] 之下）")
                              .arg(key));
        const bool shared = section == sharedSection;
        if (section != program && !shared)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) &&
            value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        if (key == QLatin1String("folder")) {
            QString& folder = shared ? entry.sharedFolder : entry.folder;
            int& at = shared ? entry.sharedFolderLine : entry.folderLine;
            if (at)
                return refuse(QStringLiteral("folder 重复（第 %1 行已有）").arg(at));
            if (value.isEmpty())
                return refuse(QStringLiteral("folder= 后面没有文件夹"));
            folder = value;
            at = number;
            continue;
        }
        if (shared)
            return refuse(QStringLiteral("不认识的设置项“%1”（[%2] 中只有 folder=数据文件夹）")
                              .arg(key, sharedSection));
        if (key == QLatin1String("password"))
            return refuse(QStringLiteral("[%1] 中写有密码（password）：").arg(program) +
                          passwordAdvice);
        if (key != QLatin1String("server"))
            return refuse(QStringLiteral("不认识的设置项“%1”（[%2] 中只有 server=连接字符串和 "
                                         "folder=数据文件夹）")
                              .arg(key, program));
        if (entry.line)
            return refuse(QStringLiteral("server 重复（第 %1 行已有）").arg(entry.line));
        if (value.isEmpty())
            return refuse(QStringLiteral("server= 后面没有连接字符串（不用数据库服务器时请删去"
                                         "这一行）"));
        entry.server = value;
        entry.line = number;
    }
    return entry;
}

// A data folder is written as a full path or from the home folder ("~/…");
// it must be there when the program starts, or the program would report a
// missing catalogue instead of the folder at fault.
QString folderProblem(const QString& written, QString* folder)
{
    QString path = written;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("folder 应为完整的路径（以 / 或 ~/ 开头），而不是“%1”").arg(written);
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("folder 所指的文件夹“%1”不存在").arg(path);
    if (!info.isDir())
        return QStringLiteral("folder 所指的“%1”不是文件夹").arg(path);
    *folder = QDir::cleanPath(path);
    if (!folder->endsWith(QLatin1Char('/')))
        *folder += QLatin1Char('/');
    return {};
}

} // namespace

QStringList settingsFileCandidates(const QString& programFolder)
{
    QStringList files;
    if (!programFolder.isEmpty())
        files << QDir(programFolder).filePath(fileName);
    const QStringList home =
        xdgFolders("XDG_CONFIG_HOME", {QDir::homePath() + QStringLiteral("/.config")});
    const QStringList system = xdgFolders("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
    for (const QString& folder : home + system)
        files << folder + QLatin1Char('/') + folderName + QLatin1Char('/') + fileName;
    return files;
}

QString findSettingsFile(const QString& programFolder)
{
    // Whatever stands there is the settings file: a folder or a broken link
    // of that name is reported, not passed over for the next place.
    for (const QString& f : settingsFileCandidates(programFolder)) {
        const QFileInfo info(f);
        if (info.exists() || info.isSymLink())
            return f;
    }
    return {};
}

ServerSetting serverSetting(const QString& program, const QString& programFolder)
{
    ServerSetting s;
    s.file = findSettingsFile(programFolder);
    if (s.file.isEmpty())
        return s;
    QFile file(s.file);
    if (!QFileInfo(s.file).isFile() || !file.open(QIODevice::ReadOnly)) {
        s.error = QFileInfo(s.file).isDir()
                      ? QStringLiteral("设置文件“%1”不是文件，而是文件夹：请删除或改名").arg(s.file)
                      : QStringLiteral("无法读取设置文件“%1”").arg(s.file);
        return s;
    }
    const Entry entry = readEntry(file.readAll(), program.toLower());
    const QString where = QStringLiteral("设置文件“%1”").arg(s.file);
    if (!entry.error.isEmpty()) {
        s.error = where + entry.error;
        return s;
    }
    const bool own = entry.folderLine != 0;
    if (own || entry.sharedFolderLine) {
        const int at = own ? entry.folderLine : entry.sharedFolderLine;
        const QString problem = folderProblem(own ? entry.folder : entry.sharedFolder, &s.folder);
        if (!problem.isEmpty()) {
            s.folder.clear();
            s.error = where + QStringLiteral("第 %1 行：").arg(at) + problem;
            return s;
        }
    }
    if (entry.server.isEmpty())
        return s;
    const QString line = QStringLiteral("第 %1 行：").arg(entry.line);
    const QString problem = connectionStringProblem(entry.server);
    if (!problem.isEmpty()) {
        s.error = where + line + QStringLiteral("server 的") + problem;
        return s;
    }
    PQconninfoOption* options = PQconninfoParse(entry.server.toUtf8().constData(), nullptr);
    for (PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (!std::strcmp(o->keyword, "password") && o->val && *o->val) {
            s.error = where + line +
                      QStringLiteral("[%1] 中 server 的连接字符串写有密码：").arg(program) +
                      passwordAdvice;
            break;
        }
    }
    PQconninfoFree(options);
    if (s.error.isEmpty())
        s.connectionString = entry.server;
    return s;
}

} // namespace data
