/*
 * Checks how ProgramFolder settles where a program's data lives (beside the program, in a folder
 * named by a settings file, or on a server), where it finds helper programs and where it puts
 * files it must write. Each test lays out a tree inside one temporary folder and points
 * ProgramFolder at it with setOverride. It also points HOME and the XDG variables into that
 * folder, so only settings files written here can be read. init empties and rebuilds the tree
 * before every row. cleanup drops the override and the environment so no choice carries over into
 * the next row.
 */
#include "common/data/programfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using data::DataPlace;
using data::ProgramFolder;

// Where a program finds its data: a portable folder or an installed tree
// (usr/bin with usr/libexec/buildoc), laid out in a temporary folder, with
// the settings files in temporary XDG folders.
class TestProgramFolder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void settle_data();
    void settle();
    void nothingFoundNamesThePlaces();
    void helpersBesideOrInTheHelperFolder_data();
    void helpersBesideOrInTheHelperFolder();
    void writableFileBesideOrInTheCache();

private:
    // The trailing slash lets every path be built by plain concatenation, e.g. root() +
    // "etc/buildoc/buildoc.ini".
    QString root() const { return m_dir.path() + QLatin1Char('/'); }
    // Lies under root()+"etc", which init makes the only XDG_CONFIG_DIRS entry, so this is the
    // system-wide settings file.
    QString systemSettings() const { return root() + QStringLiteral("etc/buildoc/buildoc.ini"); }
    // The program folder of the layout, made and put in place.
    QString layOut(bool installed);
    // Creates any missing parent folders first; a file that cannot be opened stops the whole run
    // through qFatal, not just the current row.
    void write(const QString& path, const QByteArray& text);

    // One folder for the whole object; init empties it rather than making a new one, so its path
    // stays the same across rows.
    QTemporaryDir m_dir;
    // HOME as it was before init, put back by cleanup.
    QByteArray m_savedHome;
};

void TestProgramFolder::init()
{
    QVERIFY(m_dir.isValid());
    // This removes the temporary folder itself too; the mkpath below recreates it along with home.
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(root() + QStringLiteral("home"));
    // Saved before being overwritten; the XDG variables are not saved, cleanup unsets them
    // instead.
    m_savedHome = qgetenv("HOME");
    qputenv("HOME", (root() + QStringLiteral("home")).toUtf8());
    // User settings go under root()/config, system settings under root()/etc, the cache under
    // root()/cache.
    qputenv("XDG_CONFIG_HOME", (root() + QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", (root() + QStringLiteral("etc")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root() + QStringLiteral("cache")).toUtf8());
}

void TestProgramFolder::cleanup()
{
    // Without this, a program folder chosen in one row would still be in effect in the next.
    ProgramFolder::setOverride(QString());
    qputenv("HOME", m_savedHome);
    // The variables are removed outright, even if they were set before the run started.
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CACHE_HOME"})
        qunsetenv(v);
}

void TestProgramFolder::write(const QString& path, const QByteArray& text)
{
    // QFileInfo::path() is the parent folder of the file to be written.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(text);
}

QString TestProgramFolder::layOut(bool installed)
{
    // The trailing slash matters: settle() builds files beside the program as own + beside.
    const QString program =
        root() + (installed ? QStringLiteral("usr/bin/") : QStringLiteral("portable/"));
    QDir().mkpath(program);
    // Only the installed layout gets this folder; settle() checks that ProgramFolder::installed()
    // agrees with the flag.
    if (installed)
        QDir().mkpath(root() + QStringLiteral("usr/libexec/buildoc"));
    // From here on ProgramFolder treats this folder as the one the program runs from.
    ProgramFolder::setOverride(program);
    return program;
}

void TestProgramFolder::settle_data()
{
    // The system settings file ("" none; DATA stands for the data folder),
    // what lies beside the program, and what the program takes: the folder
    // (PROGRAM, DATA or none), the server, words of the refusal.
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("beside");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("refusal");
    // DATA is replaced with the real data folder path before the file is written, in settle().
    const QByteArray data = "[data]\nfolder=DATA\n";
    // The store lies beside the program, so the program's own folder wins even though the settings
    // name a folder.
    QTest::newRow("portable with its data, a folder named: its own")
        << false << "archiva"
        << "tvurl.dat" << data << "PROGRAM"
        << ""
        << "";
    // firmbook's store sits in a subfolder, data/com.mdb, and that counts as lying beside the
    // program.
    QTest::newRow("portable directory beside") << false << "firmbook"
                                               << "data/com.mdb" << data << "PROGRAM"
                                               << ""
                                               << "";
    // Nothing lies beside the program, so the folder from the [data] section is taken.
    QTest::newRow("portable without data: the folder named") << false << "archiva"
                                                             << "" << data << "DATA"
                                                             << ""
                                                             << "";
    // With neither a store nor settings, a portable program still takes its own folder and nothing
    // is refused.
    QTest::newRow("portable without data or settings: as ever") << false << "archiva"
                                                                << "" << QByteArray() << "PROGRAM"
                                                                << ""
                                                                << "";
    // The server comes from the program's own section, while the folder is still the program's.
    QTest::newRow("portable with its data and a server")
        << false << "archiva"
        << "tvurl.dat" << QByteArray("[archiva]\nserver=dbname=a\n") << "PROGRAM"
        << "dbname=a"
        << "";
    QTest::newRow("installed: the folder named") << true << "firmbook"
                                                 << "" << data << "DATA"
                                                 << ""
                                                 << "";
    // A server alone is enough: the folder stays empty and there is no refusal.
    QTest::newRow("installed: a server and no folder")
        << true << "firmbook"
        << "" << QByteArray("[firmbook]\nserver=dbname=f\n") << ""
        << "dbname=f"
        << "";
    // A char literal + QByteArray yields one QByteArray, so both sections land in the same file.
    QTest::newRow("installed: a server and a folder")
        << true << "archiva"
        << ""
        << "[archiva]\nserver=dbname=a\n" + data << "DATA"
        << "dbname=a"
        << "";
    // An installed program with no store and no settings gets an empty folder and a refusal naming
    // the store file.
    QTest::newRow("installed: nothing") << true << "archiva"
                                        << "" << QByteArray() << ""
                                        << ""
                                        << "找不到数据文件 tvurl.dat";
    // An [archiva] section is ignored by firmbook, so this row is refused like the one before.
    QTest::newRow("installed: another program's folder only")
        << true << "firmbook"
        << "" << QByteArray("[archiva]\nfolder=DATA\n") << ""
        << ""
        << "找不到数据文件 data/com.mdb";
    // A folder that does not exist is reported even though the store beside the program is used.
    QTest::newRow("settings refused, also beside data")
        << false << "archiva"
        << "tvurl.dat" << QByteArray("[archiva]\nfolder=DATA/nosuch\n") << "PROGRAM"
        << ""
        << "第 2 行：folder 所指的文件夹";
}

void TestProgramFolder::settle()
{
    QFETCH(bool, installed);
    QFETCH(QString, program);
    QFETCH(QString, beside);
    QFETCH(QByteArray, settings);
    QFETCH(QString, folder);
    QFETCH(QString, server);
    QFETCH(QString, refusal);
    // Laid out before anything is written, since layOut sets the override that settle() reads.
    const QString own = layOut(installed);
    const QString dataFolder = root() + QStringLiteral("data/");
    // The data folder always exists, so in the last row only the "nosuch" subfolder is missing.
    QDir().mkpath(dataFolder);
    if (!beside.isEmpty())
        write(own + beside, "store");
    if (!settings.isEmpty())
        write(systemSettings(), settings.replace("DATA", dataFolder.toUtf8()));
    // The store name depends on the program and matches the files named in the beside column.
    const QString store = program == QLatin1String("archiva") ? QStringLiteral("tvurl.dat")
                                                              : QStringLiteral("data/com.mdb");

    QCOMPARE(ProgramFolder::installed(), installed);
    const DataPlace place = ProgramFolder::settle(program, store);

    // Maps the column's words to paths: "PROGRAM" to own, "DATA" to dataFolder, "" to an empty
    // string.
    const QString expected = folder == QLatin1String("PROGRAM") ? own
                             : folder == QLatin1String("DATA")  ? dataFolder
                                                                : QString();
    QCOMPARE(place.folder, expected);
    // After settle(), path() reports the same folder that settle() returned.
    QCOMPARE(ProgramFolder::path(), expected);
    QCOMPARE(place.server, server);
    // Only part of the refusal is matched, so its wording can grow around that part.
    if (refusal.isEmpty())
        QVERIFY2(place.refusal.isEmpty(), qPrintable(place.refusal));
    else
        QVERIFY2(place.refusal.contains(refusal), qPrintable(place.refusal));

    // A new program folder forgets the choice.
    ProgramFolder::setOverride(root());
    QCOMPARE(ProgramFolder::path(), root());
}

// The message names the store file, the program folder and every settings
// file in the order read, saying what each held.
void TestProgramFolder::nothingFoundNamesThePlaces()
{
    // An installed layout, so nothing lies beside the program and every settings file is
    // consulted.
    const QString own = layOut(true);
    // This file holds only a server for firmbook, so archiva finds no folder= in it.
    write(systemSettings(), "[firmbook]\nserver=dbname=f\n");
    // A second system config folder whose file sets a [data] folder.
    write(root() + QStringLiteral("etc2/buildoc/buildoc.ini"), "[data]\nfolder=/\n");
    // Colon-separated, with etc before etc2, which fixes the order in which they appear in the
    // message.
    qputenv("XDG_CONFIG_DIRS",
            (root() + QStringLiteral("etc:") + root() + QStringLiteral("etc2")).toUtf8());

    const QString refusal =
        ProgramFolder::settle(QStringLiteral("archiva"), QStringLiteral("tvurl.dat")).refusal;

    // Each part must appear in the message, and in this order; the last two name places outside
    // the temporary tree.
    const QStringList expected{
        own + QStringLiteral("（没有 tvurl.dat）"),
        own + QStringLiteral("buildoc.ini（不存在）"),
        root() + QStringLiteral("config/buildoc/buildoc.ini（不存在）"),
        systemSettings() + QStringLiteral("（其中没有 [archiva] 或 [data] 的 folder="),
        root() + QStringLiteral("etc2/buildoc/buildoc.ini（未读取"),
        QStringLiteral("/etc/xdg/buildoc/buildoc.ini"),
        QStringLiteral("folder=/srv/buildoc"),
    };
    // The search resumes just past each match, so the parts cannot overlap or be out of order; a
    // part found at 0 with length 40 makes the next search start at 40.
    qsizetype at = 0;
    for (const QString& part : expected) {
        const qsizetype found = refusal.indexOf(part, at);
        QVERIFY2(found >= 0, qPrintable(part + QStringLiteral("\n in \n") + refusal));
        at = found + part.size();
    }
}

void TestProgramFolder::helpersBesideOrInTheHelperFolder_data()
{
    // installed puts a helper in usr/libexec/buildoc, beside puts one in usr/bin.
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("beside");
    QTest::addColumn<QString>("expected");
    QTest::newRow("portable, beside") << false << true << "usr/bin/helper";
    QTest::newRow("installed, in the helper folder")
        << true << false << "usr/libexec/buildoc/helper";
    // With both present, the one beside the program is chosen.
    QTest::newRow("installed, beside comes first") << true << true << "usr/bin/helper";
    // No helper anywhere gives a null string.
    QTest::newRow("nowhere") << false << false << "";
}

void TestProgramFolder::helpersBesideOrInTheHelperFolder()
{
    QFETCH(bool, installed);
    QFETCH(bool, beside);
    QFETCH(QString, expected);
    // Both layouts under usr/bin here: what counts is the helper folder.
    QDir().mkpath(root() + QStringLiteral("usr/bin"));
    ProgramFolder::setOverride(root() + QStringLiteral("usr/bin"));
    auto place = [&](const QString& path) {
        // Written as a shell script and left readable and executable by the owner only.
        write(root() + path, "#!/bin/sh\n");
        QFile(root() + path).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    };
    if (installed)
        place(QStringLiteral("usr/libexec/buildoc/helper"));
    if (beside)
        place(QStringLiteral("usr/bin/helper"));
    // Not a program: a plain file of that name is passed over.
    write(root() + QStringLiteral("usr/bin/plain"), "text");
    QCOMPARE(ProgramFolder::helperProgram(QStringLiteral("helper")),
             expected.isEmpty() ? QString() : root() + expected);
    QCOMPARE(ProgramFolder::helperProgram(QStringLiteral("plain")), QString());
}

void TestProgramFolder::writableFileBesideOrInTheCache()
{
    const QString folder = root() + QStringLiteral("data/");
    QDir().mkpath(folder);
    QCOMPARE(ProgramFolder::writableFile(folder, QStringLiteral("tvurl.idx")),
             folder + QStringLiteral("tvurl.idx"));

    // A folder the user cannot write: root can write every ordinary folder,
    // but not a process's folder in /proc.
    QString locked = folder + QStringLiteral("locked/");
    // Running as root, a folder cannot be made unwritable with permission bits alone.
    if (geteuid() == 0) {
        locked = QStringLiteral("/proc/1/");
    } else {
        QDir().mkpath(locked);
        // Owner read and execute only, so the folder can be listed but not written.
        QFile(locked).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    // Both cases rest on this: the folder really cannot be written.
    QVERIFY(!QFileInfo(locked).isWritable());
    const QString cached = ProgramFolder::writableFile(locked, QStringLiteral("tvurl.idx"));
    // The fallback lies under XDG_CACHE_HOME, which init set to root()+"cache", in a buildoc
    // subfolder.
    QVERIFY2(cached.startsWith(root() + QStringLiteral("cache/buildoc/")), qPrintable(cached));
    QVERIFY(cached.endsWith(QStringLiteral("/tvurl.idx")));
    // The cache subfolder has been created by writableFile and can take the file.
    QVERIFY(QFileInfo(QFileInfo(cached).path()).isDir());
    QVERIFY(QFileInfo(QFileInfo(cached).path()).isWritable());
    // The same folder always leads to the same file; another folder of the
    // same name to another.
    QCOMPARE(ProgramFolder::writableFile(locked, QStringLiteral("tvurl.idx")), cached);
    if (geteuid() != 0) {
        const QString other = root() + QStringLiteral("other/locked/");
        QDir().mkpath(other);
        QFile(other).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        // Both folders are named "locked", so the cache path must depend on more than the folder's
        // last name.
        QVERIFY(ProgramFolder::writableFile(other, QStringLiteral("tvurl.idx")) != cached);
        // Write permission is restored so that init's removeRecursively and the temporary folder's
        // own removal can delete these folders.
        QFile(other).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile(locked).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// Runs under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestProgramFolder)
#include "tst_programfolder.moc"
