/*
 * Checks how stored document paths resolve inside the program folder, and which files are refused
 * because opening them would run code. The Folder fixture writes ordinary documents, launchers,
 * scripts, program bytes and links into a program folder, plus a documents folder linked in from
 * elsewhere. catalogued passes stored relative paths to checkDocument and compares the verdict,
 * resolved path or reason. keys checks the normalised key from documentKey against
 * pathInsideProgramFolder. localFiles checks runsCodeReason on absolute paths, where only running
 * code matters.
 */
#include "programfolder.h"

#include "archiva/documents.h"

#include <QTest>

using archiva::DocumentCheck;
using Verdict = DocumentCheck::Verdict;

namespace {

// Creates the parent folders first, then writes the bytes and sets owner read/write plus group
// read, adding owner execute when asked. A failed open aborts the whole run through qFatal, so no
// row runs on a half-built folder.
void writeBytes(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    if (executable)
        permissions |= QFile::ExeOwner;
    file.setPermissions(permissions);
}

// Takes the first 4096 bytes of /bin/sh as the content of a real executable, so a renamed copy
// starts with a genuine program header. The run aborts if the file cannot be read.
QByteArray elfProgram()
{
    QFile file(QStringLiteral("/bin/sh"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no /bin/sh");
    return file.read(4096);
}

// A launcher whose Exec line would run a command. It is written both under its own extension and,
// with two text lines ahead of it, under a .doc name, so detection must not rely on the extension
// or on the first line.
const QByteArray desktopLauncher = "[Desktop Entry]\nType=Application\nName=规范\nExec=sh -c id\n";

} // namespace

class TestDocuments : public QObject
{
    Q_OBJECT

private slots:
    void catalogued_data();
    void catalogued();
    void keys_data();
    void keys();
    void localFiles_data();
    void localFiles();
};

// A program folder with these files; "外部" is a link to a documents folder
// elsewhere, whose parent holds a file the folder does not.
struct Folder
{
    archivatest::ProgramFolder folder;
    QTemporaryDir elsewhere;

    // Each file probes one refusal reason or one allowed case: a document under each accepted
    // extension, a launcher, scripts with and without the execute bit, plain text with the execute
    // bit, copied program bytes, a .jar, and links to an executable and to a plain system file.
    Folder()
    {
        const QString docs = folder.path() + QStringLiteral("资料/");
        writeBytes(docs + QStringLiteral("规范.doc"),
                   QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
        writeBytes(docs + QStringLiteral("规范.html"), "<html><body>规范</body></html>");
        writeBytes(docs + QStringLiteral("规范.pdf"), "%PDF-1.4\n");
        writeBytes(docs + QStringLiteral("规范.desktop"), desktopLauncher);
        writeBytes(docs + QStringLiteral("启动.doc"), "# 说明\n\n" + desktopLauncher);
        writeBytes(docs + QStringLiteral("说明.doc.sh"), "#!/bin/sh\nid\n", true);
        writeBytes(docs + QStringLiteral("说明.doc"), "#!/bin/sh\nid\n");
        writeBytes(docs + QStringLiteral("可执行.doc"), "just text", true);
        writeBytes(docs + QStringLiteral("程序.doc"), elfProgram());
        writeBytes(docs + QStringLiteral("安装.doc"), "MZ\x90\x00");
        writeBytes(docs + QStringLiteral("工具.jar"), "PK\x03\x04");
        // The links point at absolute system paths, so the check must follow a link and judge its
        // target rather than the link's own name.
        QFile::link(QStringLiteral("/bin/sh"), docs + QStringLiteral("x.doc"));
        QFile::link(QStringLiteral("/etc/passwd"), docs + QStringLiteral("passwd.doc"));
        writeBytes(elsewhere.filePath(QStringLiteral("文档/外.pdf")), "%PDF-1.4\n");
        writeBytes(elsewhere.filePath(QStringLiteral("secret.doc")), "secret");
        // Linking the documents folder in from elsewhere lets rows test that '..' after the link
        // is resolved against the link's place in the program folder, not against the target's
        // parent.
        QFile::link(elsewhere.filePath(QStringLiteral("文档")),
                    folder.path() + QStringLiteral("外部"));
    }
};

void TestDocuments::catalogued_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("opened"); // relative to the folder, when opened
    QTest::addColumn<QString>("reason"); // a part of the reason, when refused

    // Verdicts travel through an int column and are compared as ints in catalogued.
    const int open = int(Verdict::Open);
    const int refused = int(Verdict::Refused);
    const int missing = int(Verdict::Missing);
    const QString outside = QStringLiteral("程序文件夹之外");
    const QString runs = QStringLiteral("可执行");

    // Stored paths may use backslashes; an opened path comes back with forward slashes, appended
    // to the program folder path.
    QTest::newRow(".doc") << "资料\\规范.doc" << open << "资料/规范.doc" << QString();
    QTest::newRow(".html") << "资料\\规范.html" << open << "资料/规范.html" << QString();
    QTest::newRow(".pdf") << "资料/规范.pdf" << open << "资料/规范.pdf" << QString();
    QTest::newRow("documents folder linked elsewhere")
        << "外部\\外.pdf" << open << "外部/外.pdf" << QString();
    QTest::newRow("'..' staying inside")
        << "资料\\..\\资料\\规范.doc" << open << "资料/规范.doc" << QString();
    // Only links placed in the folder lead out of it: the file beside the
    // linked folder is not reached through "..".
    QTest::newRow("'..' after a linked folder")
        << "外部\\..\\secret.doc" << missing << QString() << QString();
    // A link to a plain file outside is followed and opened, because its target would not run.
    QTest::newRow("link to a plain file elsewhere")
        << "资料\\passwd.doc" << open << "资料/passwd.doc" << QString();

    // Climbing above the folder is refused for leaving it, whatever the target.
    QTest::newRow("..\\..\\..\\..\\etc\\passwd")
        << "..\\..\\..\\..\\etc\\passwd" << refused << QString() << outside;
    QTest::newRow("'..' climbing out through a subfolder")
        << "资料\\..\\..\\etc\\passwd" << refused << QString() << outside;
    QTest::newRow("link to /bin/sh") << "资料\\x.doc" << refused << QString() << runs;
    QTest::newRow(".desktop with Exec=")
        << "资料\\规范.desktop" << refused << QString() << "桌面启动器";
    QTest::newRow("desktop entry named .doc")
        << "资料\\启动.doc" << refused << QString() << "桌面启动器";
    QTest::newRow("executable 说明.doc.sh") << "资料\\说明.doc.sh" << refused << QString() << runs;
    QTest::newRow("script named .doc") << "资料\\说明.doc" << refused << QString() << "脚本";
    QTest::newRow("execute permission") << "资料\\可执行.doc" << refused << QString() << runs;
    QTest::newRow("ELF renamed .doc") << "资料\\程序.doc" << refused << QString() << "程序";
    QTest::newRow("PE renamed .doc") << "资料\\安装.doc" << refused << QString() << "程序";
    QTest::newRow(".jar") << "资料\\工具.jar" << refused << QString() << "程序运行";

    // Nothing there, a folder, or the program folder itself all count as missing, not refused.
    QTest::newRow("missing") << "资料\\无.doc" << missing << QString() << QString();
    QTest::newRow("a folder") << "资料" << missing << QString() << QString();
    QTest::newRow("the folder itself") << "资料\\.." << missing << QString() << QString();
    // An empty stored path gets its own NoPath verdict rather than Missing.
    QTest::newRow("empty") << "" << int(Verdict::NoPath) << QString() << QString();
}

void TestDocuments::catalogued()
{
    QFETCH(QString, relative);
    QFETCH(int, verdict);
    QFETCH(QString, opened);
    QFETCH(QString, reason);
    // checkDocument receives only the relative path, so it must resolve against the program folder
    // this Folder creates, which the Open rows compare with.
    Folder f;

    const DocumentCheck check = archiva::checkDocument(relative);
    QCOMPARE(int(check.verdict), verdict);
    // The path is compared only for opened files and the reason only for refused ones; missing and
    // empty rows check the verdict alone.
    if (verdict == int(Verdict::Open))
        QCOMPARE(check.path, f.folder.path() + opened);
    if (verdict == int(Verdict::Refused))
        QVERIFY2(check.reason.contains(reason), qPrintable(check.reason));
}

void TestDocuments::keys_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("key");
    QTest::newRow("separators") << "资料\\规范.doc"
                                << "资料/规范.doc";
    QTest::newRow("blanks kept") << " 资料\\规范.doc "
                                 << " 资料/规范.doc ";
    QTest::newRow("case kept") << "资料\\规范.DOC"
                               << "资料/规范.DOC";
    QTest::newRow("'.', '..' and doubled separators") << "资料\\.\\..\\资料\\\\规范.doc\\"
                                                      << "资料/规范.doc";
    // A key that climbs out keeps its leading '..'; keys then skips comparing it with a path
    // inside the folder.
    QTest::newRow("outside") << "..\\外\\规范.doc"
                             << "../外/规范.doc";
}

// The index names a file by the path the menus open.
void TestDocuments::keys()
{
    QFETCH(QString, relative);
    QFETCH(QString, key);
    archivatest::ProgramFolder folder;
    QCOMPARE(archiva::documentKey(relative), key);
    // The folder path joined to the key must equal pathInsideProgramFolder, so the index key and
    // the opened path name the same file.
    if (!key.startsWith(QLatin1String("..")))
        QCOMPARE(folder.path() + key, archiva::pathInsideProgramFolder(relative));
}

void TestDocuments::localFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("refused");
    // A missing file is not refused here: an empty reason from runsCodeReason means nothing would
    // run.
    QTest::newRow("document") << "资料/规范.doc" << false;
    QTest::newRow("no such file") << "资料/无.doc" << false;
    QTest::newRow("ELF renamed .doc") << "资料/程序.doc" << true;
    QTest::newRow("link to /bin/sh") << "资料/x.doc" << true;
    QTest::newRow("desktop entry named .doc") << "资料/启动.doc" << true;
    QTest::newRow("executable script") << "资料/说明.doc.sh" << true;
}

// A file chosen in the file dialog may lie anywhere; only what it would run
// counts.
void TestDocuments::localFiles()
{
    QFETCH(QString, file);
    QFETCH(bool, refused);
    Folder f;
    // The file is given as an absolute path, so this check does not depend on where the program
    // folder is.
    QCOMPARE(!archiva::runsCodeReason(f.folder.path() + file).isEmpty(), refused);
}

QTEST_GUILESS_MAIN(TestDocuments)
#include "tst_documents.moc"
