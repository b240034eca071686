/*
 * Imports a Jet database by running mdbtools programs as child processes and then handing the
 * result to the matching make_ tool. runImport checks the arguments, lists the tables with
 * tables(), decides from the table names present whether the file is a catalogue or a directory,
 * exports each wanted table with exportTable and passes the CSV texts to writeTables. writeTables
 * reorders each export into our columns with mapColumns, writes the results into a temporary
 * folder and runs make_catalogue or make_directory over them. Its output lines become notes and
 * its error lines become problems. Output is written only if every table was found, exported and
 * mapped without error.
 */
#include "jetimport.h"

#include "csv.h"
#include "newfiles.h"
#include "schema.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace jet {

namespace {

QString fromUtf8(const std::string& text)
{
    // The size is passed explicitly, so a zero byte inside the text does not cut it short.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Trims every line and drops blank or whitespace-only ones; used both for the mdb-tables list and
// for the make_ tool's messages.
QStringList lines(const QByteArray& text)
{
    QStringList out;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.trimmed().isEmpty())
            out << QString::fromUtf8(line.trimmed());
    }
    return out;
}

} // namespace

Output runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Jet 4 keeps text as UTF-16; older Jet 3 files from Chinese Windows in
    // the GBK code page.
    environment.insert(QStringLiteral("MDB_ICONV"), QStringLiteral("UTF-8"));
    environment.insert(QStringLiteral("MDB_JET3_CHARSET"), QStringLiteral("CP936"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Output out;
    // A start failure, even with no time limit on the wait, means the program could not be
    // launched at all, so the message names the mdbtools package.
    if (!process.waitForStarted(-1)) {
        out.error = QStringLiteral("无法运行 %1（需要软件包 mdbtools）").arg(program);
        return out;
    }
    // The wait has no time limit, and standard output is read only after exit, so the whole output
    // is held in memory.
    process.waitForFinished(-1);
    out.text = process.readAllStandardOutput();
    // A crash or nonzero exit becomes an error naming the program, its arguments and its standard
    // error, or the exit code when standard error is empty; text is still returned.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QString message = QString::fromUtf8(process.readAllStandardError()).trimmed();
        if (message.isEmpty())
            message = QStringLiteral("退出码 %1").arg(process.exitCode());
        out.error =
            QStringLiteral("%1 %2：%3").arg(program, arguments.join(QLatin1Char(' ')), message);
    }
    return out;
}

QStringList tables(const QString& file, QString* error)
{
    const Output out = runTool(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), file});
    if (error)
        *error = out.error;
    // On error the list is empty and the message goes to *error when the caller gave a pointer.
    return out.error.isEmpty() ? lines(out.text) : QStringList();
}

Output exportTable(const QString& file, const QString& table)
{
    // One pattern serves both date options, so dates and date-times both print like 2021-12-02
    // 00:00:00.
    const QString date = QStringLiteral("%Y-%m-%d %H:%M:%S");
    return runTool(QStringLiteral("mdb-export"),
                   {QStringLiteral("-D"), date, QStringLiteral("-T"), date, QStringLiteral("-b"),
                    QStringLiteral("strip"), file, table});
}

Mapped mapColumns(const QByteArray& exported, const QStringList& columns)
{
    Mapped mapped;
    // CsvReader reads from a FILE*, so the export is copied into an anonymous temporary file
    // first.
    std::FILE* file = std::tmpfile();
    if (!file) {
        mapped.error = QStringLiteral("无法建临时文件");
        return mapped;
    }
    std::fwrite(exported.constData(), 1, std::size_t(exported.size()), file);
    std::rewind(file);
    CsvReader reader(file, TextEncoding::Utf8);
    std::vector<CsvReader::Field> record;
    // The first record is mdb-export's header line with the table's column names.
    if (!reader.next(record)) {
        std::fclose(file);
        mapped.error = QStringLiteral("mdb-export 没有输出列名");
        return mapped;
    }
    std::vector<int> source; // for each of our columns, its place in the table
    for (const QString& column : columns) {
        int at = -1;
        // The loop does not stop at a match, so a repeated header name maps to its last
        // occurrence: with header ID,Name,name and our column name, at becomes 2 and column 1 is
        // reported as ignored.
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (fromUtf8(record[i].text).compare(column, Qt::CaseInsensitive) == 0)
                at = int(i);
        }
        if (at < 0)
            mapped.missing << column;
        // A missing column still pushes -1, keeping source index-aligned with columns.
        source.push_back(at);
    }
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (std::find(source.begin(), source.end(), int(i)) == source.end())
            mapped.ignored << fromUtf8(record[i].text);
    }
    // With any column missing, nothing is converted and csv stays empty with rows at 0.
    if (!mapped.missing.isEmpty()) {
        std::fclose(file);
        return mapped;
    }
    // Every data record must have as many fields as the header.
    const std::size_t width = record.size();
    std::FILE* out = std::tmpfile();
    CsvWriter writer(out, TextEncoding::Utf8);
    std::vector<CsvReader::Field> row;
    // The header row carries our spellings of the names, not the Jet file's.
    for (const QString& column : columns)
        row.push_back({column.toStdString(), false});
    writer.write(row);
    while (reader.next(record)) {
        // A mismatched record stops conversion; rows already written stay in csv and are counted.
        if (record.size() != width) {
            mapped.error = QStringLiteral("mdb-export 第 %1 行有 %2 个字段，列名有 %3 个")
                               .arg(reader.recordLine())
                               .arg(record.size())
                               .arg(width);
            break;
        }
        // No entry of source is -1 here, because the missing case returned above.
        for (std::size_t i = 0; i < source.size(); ++i)
            row[i] = record[std::size_t(source[i])];
        writer.write(row);
        ++mapped.rows;
    }
    // next() returning false means either end of input or a parse error; the reader's error tells
    // them apart.
    if (!reader.error().empty())
        mapped.error =
            QStringLiteral("第 %1 行：%2").arg(reader.errorLine()).arg(fromUtf8(reader.error()));
    const long size = std::ftell(out);
    std::rewind(out);
    mapped.csv.resize(size);
    // The buffer is shrunk to the number of bytes actually read back.
    mapped.csv.resize(qsizetype(std::fread(mapped.csv.data(), 1, std::size_t(size), out)));
    std::fclose(out);
    std::fclose(file);
    return mapped;
}

int runImport(const QStringList& arguments, const QString& toolsFolder, QStringList& notes,
              QStringList& problems)
{
    bool force = false;
    QStringList files;
    bool wrong = false;
    // --force is the only option; any other argument starting with '-' is a usage error, and the
    // rest are positional.
    for (const QString& a : arguments) {
        if (a == QLatin1String("--force"))
            force = true;
        else if (a.startsWith(QLatin1Char('-')))
            wrong = true;
        else
            files << a;
    }
    // Usage errors return 2; every other failure here returns 1.
    if (wrong || files.size() != 2) {
        problems << QStringLiteral(
            "用法：import_jet [--force] IN OUT\n"
            "  IN：Windows 版程序的 Jet 4 文件（tvurl.dat 或 data\\com.mdb），由 mdbtools 读取\n"
            "  OUT：写出的目录（tvurl.dat，SQLite）或公司名录（com.mdb，加密）");
        return 2;
    }
    const QString& input = files.at(0);
    const QString& output = files.at(1);
    if (!QFileInfo(input).isFile()) {
        problems << QStringLiteral("找不到文件 %1").arg(input);
        return 1;
    }
    // Refuses an OUT that is the same file as IN, before anything is read.
    if (sameFile(QFile::encodeName(input).toStdString(), QFile::encodeName(output).toStdString())) {
        problems << QStringLiteral("%1 是要读的 Jet 文件本身").arg(output);
        return 1;
    }
    QString error;
    const QStringList present = tables(input, &error);
    if (!error.isEmpty()) {
        problems << error << QStringLiteral("%1 读不出来，不是 Jet 数据库？").arg(input);
        return 1;
    }
    // Returns the table's spelling in the Jet file, matched ignoring case, or an empty string.
    auto find = [&present](const char* name) {
        for (const QString& t : present) {
            if (t.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return t;
        }
        return QString();
    };
    const std::vector<schema::Table>* wanted = nullptr;
    // Finding any one catalogue table is enough to pick the catalogue; the others, if absent, are
    // reported as missing below.
    for (const schema::Table& t : schema::catalogueTables) {
        if (!find(t.name).isEmpty())
            wanted = &schema::catalogueTables;
    }
    // cominfo is looked at only when no catalogue table was found.
    if (!wanted && !find("cominfo").isEmpty())
        wanted = &schema::directoryTables;
    if (!wanted) {
        problems << QStringLiteral(
                        "%1 既不是目录（sheng、diqu、diantai）也不是公司名录（cominfo）；"
                        "其中的表：%2")
                        .arg(input, present.join(QStringLiteral("、")));
        return 1;
    }
    QList<QByteArray> exports;
    QStringList names;
    bool ok = true;
    // Every table is tried before stopping, so one run reports all missing tables and export
    // failures.
    for (const schema::Table& t : *wanted) {
        const QString name = find(t.name);
        if (name.isEmpty()) {
            problems << QStringLiteral("%1 缺少表 %2").arg(input, QLatin1String(t.name));
            ok = false;
            continue;
        }
        const Output exported = exportTable(input, name);
        if (!exported.error.isEmpty()) {
            problems << exported.error;
            ok = false;
        }
        // names and exports stay aligned with *wanted only while ok stays true, the only case in
        // which they are passed on.
        exports << exported.text;
        names << name;
    }
    if (!ok) {
        problems << QStringLiteral("%1 没有写入").arg(output);
        return 1;
    }
    return writeTables(*wanted, names, exports, toolsFolder, output, force, notes, problems);
}

int writeTables(const std::vector<schema::Table>& wanted, const QStringList& names,
                const QList<QByteArray>& exports, const QString& toolsFolder, const QString& output,
                bool force, QStringList& notes, QStringList& problems)
{
    // The tool is chosen by the vector's address: only schema::directoryTables gets
    // make_directory, and any other vector gets make_catalogue.
    const QString tool = &wanted == &schema::directoryTables ? QStringLiteral("make_directory")
                                                             : QStringLiteral("make_catalogue");
    QTemporaryDir folder;
    QStringList csvFiles;
    bool ok = true;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const schema::Table& t = wanted[i];
        // names and exports are indexed like wanted, so each needs at least wanted.size() entries.
        const QString& name = names.at(qsizetype(i));
        QStringList columns;
        for (const schema::Column& c : t.columns)
            columns << QString::fromUtf8(c.name);
        const Mapped mapped = mapColumns(exports.at(qsizetype(i)), columns);
        // Missing columns are checked first, since mapColumns returns no CSV in that case.
        if (!mapped.missing.isEmpty()) {
            problems << QStringLiteral("表 %1 缺少列 %2")
                            .arg(name, mapped.missing.join(QStringLiteral("、")));
            ok = false;
            continue;
        }
        if (!mapped.error.isEmpty()) {
            problems << QStringLiteral("表 %1：%2").arg(name, mapped.error);
            ok = false;
            continue;
        }
        QString note = QStringLiteral("%1：从 Jet 文件读出 %2 行").arg(name).arg(mapped.rows);
        if (!mapped.ignored.isEmpty())
            note +=
                QStringLiteral("（不取的列：%1）").arg(mapped.ignored.join(QStringLiteral("、")));
        notes << note;
        // The temporary file is named after our table name, not the Jet spelling.
        const QString csv = folder.filePath(QString::fromUtf8(t.name) + QStringLiteral(".csv"));
        // QFile closes and flushes when it leaves scope at the end of this iteration, before the
        // make_ tool reads it.
        QFile file(csv);
        if (!file.open(QIODevice::WriteOnly) || file.write(mapped.csv) != mapped.csv.size()) {
            problems << QStringLiteral("无法写临时文件 %1").arg(csv);
            ok = false;
        }
        csvFiles << csv;
    }
    if (!ok) {
        problems << QStringLiteral("%1 没有写入").arg(output);
        return 1;
    }
    // The make_ tool is told UTF-8 because mapColumns writes UTF-8.
    QStringList makeArguments{QStringLiteral("--encoding"), QStringLiteral("utf-8")};
    if (force)
        makeArguments << QStringLiteral("--force");
    // OUT comes first, then the CSV files in the order of wanted.
    makeArguments << output << csvFiles;
    QProcess make;
    make.start(QDir(toolsFolder).filePath(tool), makeArguments);
    if (!make.waitForStarted(-1)) {
        problems << QStringLiteral("无法运行 %1").arg(QDir(toolsFolder).filePath(tool));
        return 1;
    }
    make.waitForFinished(-1);
    notes << lines(make.readAllStandardOutput());
    problems << lines(make.readAllStandardError());
    // A crash gives 1; otherwise the tool's own exit code is passed through.
    if (make.exitStatus() != QProcess::NormalExit)
        return 1;
    return make.exitCode();
}

} // namespace jet
