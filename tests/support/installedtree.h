#pragma once

// An installed program in a temporary folder: usr/bin as its program folder
// (holding no data), usr/libexec/buildoc beside it, and the XDG folders the
// settings and the cache are looked up in, all inside the temporary folder.
#include "common/data/programfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace fixture {

class InstalledTree
{
public:
    InstalledTree()
    {
        QDir().mkpath(root() + QStringLiteral("usr/bin"));
        QDir().mkpath(root() + QStringLiteral("usr/libexec/buildoc"));
        QDir().mkpath(dataFolder());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CACHE_HOME"})
            m_saved << qMakePair(QByteArray(name), qgetenv(name));
        qputenv("XDG_CONFIG_HOME", (root() + QStringLiteral("config")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", (root() + QStringLiteral("etc")).toUtf8());
        qputenv("XDG_CACHE_HOME", (root() + QStringLiteral("cache")).toUtf8());
        data::ProgramFolder::setOverride(root() + QStringLiteral("usr/bin"));
    }
    ~InstalledTree()
    {
        data::ProgramFolder::setOverride(QString());
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }
    InstalledTree(const InstalledTree&) = delete;
    InstalledTree& operator=(const InstalledTree&) = delete;

    QString root() const { return m_dir.path() + QLatin1Char('/'); }
    QString programFolder() const { return root() + QStringLiteral("usr/bin/"); }
    // The shared data folder an administrator names; empty until filled.
    QString dataFolder() const { return root() + QStringLiteral("srv/buildoc/"); }
    QString systemSettings() const { return root() + QStringLiteral("etc/buildoc/buildoc.ini"); }

    // The administrator's settings file, naming the data folder.
    void nameDataFolder() const { writeSettings("[data]\nfolder=" + dataFolder().toUtf8() + "\n"); }
    void writeSettings(const QByteArray& text) const
    {
        QDir().mkpath(QFileInfo(systemSettings()).path());
        QFile f(systemSettings());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(systemSettings()));
        f.write(text);
    }

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

} // namespace fixture
