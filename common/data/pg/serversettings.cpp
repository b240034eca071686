#include "serversettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libpq-fe.h>

#include <cstring>

namespace data {

namespace {

const QString folderName = QStringLiteral("buildoc");
const QString fileName = QStringLiteral("buildoc.ini");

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

// The entries of one section. Our own small reader rather than QSettings:
// QSettings would read commas as lists and backslashes as escapes, and libpq
// connection strings use both.
QList<QPair<QString, QString>> readSection(const QString& path, const QString& section, bool* read)
{
    QList<QPair<QString, QString>> entries;
    QFile file(path);
    *read = file.open(QIODevice::ReadOnly);
    if (!*read)
        return entries;
    bool inSection = false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(QChar(0xfeff)))
            line.remove(0, 1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inSection =
                line.mid(1, line.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) &&
            value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        entries.append({line.left(eq).trimmed().toLower(), value});
    }
    return entries;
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
    for (const QString& f : settingsFileCandidates(programFolder)) {
        if (QFileInfo(f).isFile())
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
    bool read = false;
    const auto entries = readSection(s.file, program, &read);
    if (!read) {
        s.error = QStringLiteral("无法读取设置文件“%1”").arg(s.file);
        return s;
    }
    for (const auto& [key, value] : entries) {
        if (key == QLatin1String("password")) {
            s.error = QStringLiteral("设置文件“%1”的 [%2] 中写有密码（password）：密码不能写在"
                                     "设置文件中，请删除它，改用 ~/.pgpass、PGPASSFILE 所指的文件"
                                     "或服务文件（pg_service.conf）")
                          .arg(s.file, program);
            s.connectionString.clear();
            return s;
        }
        if (key == QLatin1String("server"))
            s.connectionString = value;
    }
    if (s.connectionString.isEmpty())
        return s;
    char* parseError = nullptr;
    PQconninfoOption* options =
        PQconninfoParse(s.connectionString.toUtf8().constData(), &parseError);
    if (!options) {
        s.error =
            QStringLiteral("设置文件“%1”的 [%2] 中 server 的连接字符串有误（%3）")
                .arg(s.file, program, QString::fromUtf8(parseError ? parseError : "").trimmed());
        PQfreemem(parseError);
        return s;
    }
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!std::strcmp(o->keyword, "password") && o->val && *o->val) {
            s.error = QStringLiteral("设置文件“%1”的 [%2] 中 server 的连接字符串写有密码：密码不能"
                                     "写在设置文件中，请删除它，改用 ~/.pgpass、PGPASSFILE 所指的"
                                     "文件或服务文件（pg_service.conf）")
                          .arg(s.file, program);
            break;
        }
    }
    PQconninfoFree(options);
    if (!s.error.isEmpty())
        s.connectionString.clear();
    return s;
}

} // namespace data
