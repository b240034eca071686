// make_ and export_ on a PostgreSQL database: the same checks and messages
// as on a file (RowWriter, exportTables), the tables as migrate_to_server
// makes them, each run in one transaction.
#include "dbtools.h"
#include "serverschema.h"

#include "common/data/dataerror.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/rowstore.h"

#include <limits>
#include <memory>

namespace dbtools {

namespace {

using data::DataError;
using data::PgConnection;

QString quote(const char* name)
{
    return PgConnection::quoteIdentifier(QString::fromUtf8(name));
}

QString quote(const std::string& name)
{
    return PgConnection::quoteIdentifier(QString::fromStdString(name));
}

QVariant value(const CsvReader::Field& field)
{
    return field.null ? QVariant()
                      : QVariant(QByteArray(field.text.data(), qsizetype(field.text.size())));
}

std::string text(const QString& s)
{
    return s.toStdString();
}

// Records into a server table: a new table is filled by COPY, rows added to
// or changed in a table that people use go one statement each, after the
// name check.
class PgTarget : public RowTarget
{
public:
    explicit PgTarget(PgConnection& server) : m_server(server) {}
    ~PgTarget() override
    {
        if (m_copying)
            m_server.copyAbort();
    }
    PgTarget(const PgTarget&) = delete;
    PgTarget& operator=(const PgTarget&) = delete;

    bool prepare(const TableInfo& table, const std::vector<std::string>& columns, Mode mode,
                 int nameIndex, std::string& error) override
    {
        m_mode = mode;
        m_nameIndex = nameIndex;
        const QString name = quote(table.name);
        QStringList quoted;
        for (const std::string& c : columns)
            quoted << quote(c);
        // Per table: a statement name stays prepared for the connection.
        const QByteArray suffix = QByteArray("_") + table.name;
        m_write = "csv_write" + suffix;
        m_find = "csv_find" + suffix;
        try {
            if (mode == Mode::Create) {
                m_server.copyBegin(QStringLiteral("COPY %1 (%2) FROM STDIN")
                                       .arg(name, quoted.join(QLatin1Char(','))));
                m_copying = true;
                return true;
            }
            QString sql;
            if (mode == Mode::Update) {
                // The name only finds the row: it is not sent.
                QStringList sets;
                for (int i = 0; i < int(columns.size()); ++i) {
                    if (i != nameIndex)
                        sets << QStringLiteral("%1 = $%2").arg(quoted[i]).arg(sets.size() + 1);
                }
                sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = $%4")
                          .arg(name, sets.join(QStringLiteral(", ")), quote(table.key))
                          .arg(sets.size() + 1);
            } else {
                QStringList marks;
                for (int i = 0; i < int(columns.size()); ++i)
                    marks << QStringLiteral("$%1").arg(i + 1);
                sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                          .arg(name, quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
            }
            m_server.prepare(m_write, sql);
            // Whole-value comparison, as on a file.
            m_server.prepare(m_find, QStringLiteral("SELECT %1 FROM %2 WHERE %3 IS NOT DISTINCT "
                                                    "FROM $1")
                                         .arg(quote(table.key), name, quote(table.nameColumn)));
        } catch (const DataError& e) {
            error = e.what();
            return false;
        }
        return true;
    }

    bool find(const CsvReader::Field& name, std::vector<long long>& keys,
              std::string& error) override
    {
        try {
            const data::PgResult r = m_server.execPrepared(m_find, {value(name)});
            for (int i = 0; i < r.rows(); ++i)
                keys.push_back(r.text(i, 0).toLongLong());
        } catch (const DataError& e) {
            error = e.what();
            return false;
        }
        return true;
    }

    bool write(const std::vector<CsvReader::Field>& record, long long key,
               std::string& error) override
    {
        // A NUL, which the server's text cannot hold, never gets here
        // (RowWriter::check).
        try {
            if (m_mode == Mode::Create) {
                for (std::size_t i = 0; i < record.size(); ++i) {
                    if (i)
                        m_buffer += '\t';
                    if (record[i].null)
                        m_buffer += "\\N";
                    else
                        migrate::appendCopyValue(m_buffer, record[i].text.data(),
                                                 record[i].text.size());
                }
                m_buffer += '\n';
                ++m_sent;
                if (m_buffer.size() >= (1 << 18)) {
                    m_server.copyData(m_buffer);
                    m_buffer.clear();
                }
                return true;
            }
            QVariantList values;
            for (int i = 0; i < int(record.size()); ++i) {
                if (m_mode != Mode::Update || i != m_nameIndex)
                    values << value(record[std::size_t(i)]);
            }
            if (m_mode == Mode::Update)
                values << key;
            m_server.execPrepared(m_write, values);
        } catch (const DataError& e) {
            error = e.what();
            return false;
        }
        return true;
    }

    bool finish(std::string& error) override
    {
        if (!m_copying)
            return true;
        try {
            if (!m_buffer.isEmpty())
                m_server.copyData(m_buffer);
            m_buffer.clear();
            m_copying = false;
            const qint64 copied = m_server.copyEnd();
            if (copied != m_sent) {
                error = "数据库服务器只收到 " + std::to_string(copied) + " 行，应有 " +
                        std::to_string(m_sent) + " 行";
                return false;
            }
        } catch (const DataError& e) {
            error = e.what();
            return false;
        }
        return true;
    }

private:
    PgConnection& m_server;
    Mode m_mode = Mode::Create;
    int m_nameIndex = -1;
    QByteArray m_write;
    QByteArray m_find;
    bool m_copying = false;
    QByteArray m_buffer;
    qint64 m_sent = 0;
};

// A server table read in key order, a slice at a time: a whole table is
// never held, and the transaction's snapshot keeps the slices consistent.
class PgSource : public RowSource
{
public:
    explicit PgSource(PgConnection& server) : m_server(server) {}

    bool start(const TableInfo& table, std::string& error) override
    {
        QStringList columns;
        for (const Column& c : table.columns)
            columns << quote(c.name);
        m_keyColumn = int(table.columns.size());
        m_sql =
            QStringLiteral("SELECT %1, %2 FROM %3 WHERE %2 > $1::bigint ORDER BY %2 LIMIT 10000")
                .arg(columns.join(QLatin1Char(',')), quote(table.key), quote(table.name));
        m_last = std::numeric_limits<qint64>::min();
        m_store.reset();
        m_rows.clear();
        m_next = 0;
        m_done = false;
        try {
            if (m_server
                    .exec(QStringLiteral("SELECT to_regclass($1)"), {QString(quote(table.name))})
                    .isNull(0, 0)) {
                error = "数据库服务器上没有这个数据表";
                return false;
            }
        } catch (const DataError& e) {
            error = e.what();
            return false;
        }
        return true;
    }

    bool next(std::vector<CsvReader::Field>& record, std::string& error) override
    {
        if (m_next == m_rows.size()) {
            if (m_done)
                return false;
            m_store = std::make_unique<data::RowStore>();
            m_rows.clear();
            m_next = 0;
            try {
                m_server.fetch(m_sql, {m_last}, *m_store, m_rows);
            } catch (const DataError& e) {
                error = e.what();
                return false;
            }
            m_done = m_rows.size() < 10000;
            if (m_rows.empty())
                return false;
            const std::string_view last = data::RowStore::cell(m_rows.back(), m_keyColumn);
            m_last = QByteArray(last.data(), qsizetype(last.size())).toLongLong();
        }
        const char* row = m_rows[m_next++];
        for (std::size_t i = 0; i < record.size(); ++i) {
            bool null = false;
            const std::string_view cell = data::RowStore::cell(row, int(i), &null);
            record[i].null = null;
            record[i].text.assign(cell.data(), cell.size());
        }
        return true;
    }

private:
    PgConnection& m_server;
    QString m_sql;
    int m_keyColumn = 0;
    qint64 m_last = 0;
    std::unique_ptr<data::RowStore> m_store;
    std::vector<const char*> m_rows;
    std::size_t m_next = 0;
    bool m_done = false;
};

std::string serverLabel(const PgConnection& server)
{
    return "数据库服务器“" + text(server.serverName()) + "”";
}

// A table made otherwise would change the rows (blank-padded, cut) or keep
// the programs from adding any.
bool tableFits(PgConnection& server, const TableInfo& table, const std::string& label,
               Report& report)
{
    const QString problem = migrate::tableProblem(server, table);
    if (problem.isEmpty())
        return true;
    report.problem(label + " 上的" + text(problem));
    return false;
}

// For a new load: each table made when missing (with its notification
// trigger), emptied with force, refused when it holds rows without.
bool prepareNewTables(PgConnection& server, bool force, const std::string& label, Report& report)
{
    if (!migrate::claimTables(server)) {
        report.problem(label + " 上" + text(migrate::claimedElsewhere()));
        return false;
    }
    // The tables are emptied or new: holders list again, no entry per row.
    server.exec(migrate::quietLogStatement());
    for (const TableInfo& t : tables()) {
        const QString name = quote(t.name);
        if (server.exec(QStringLiteral("SELECT to_regclass($1)"), {name}).isNull(0, 0)) {
            server.exec(migrate::createTableStatement(t));
            continue;
        }
        // No one else writes it while we look and load.
        server.exec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(name));
        if (!tableFits(server, t, label, report))
            return false;
        const qint64 rows = server.exec(QStringLiteral("SELECT count(*) FROM %1").arg(name))
                                .text(0, 0)
                                .toLongLong();
        if (rows > 0 && !force) {
            report.problem(label + " 上的数据表 " + t.name + " 已有 " + std::to_string(rows) +
                           " 条记录（要替换它请加 --force）");
            return false;
        }
        // Keys start again from 1, as in a new file.
        server.exec(QStringLiteral("TRUNCATE %1 RESTART IDENTITY").arg(name));
    }
    for (const QString& sql : migrate::notificationStatements(tables()))
        server.exec(sql);
    return true;
}

// For --append and --update: every table must be there. Others may read on
// while we write, but not write: a name checked stays checked.
bool lockExistingTables(PgConnection& server, const std::string& label, Report& report)
{
    for (const TableInfo& t : tables()) {
        const QString name = quote(t.name);
        if (server.exec(QStringLiteral("SELECT to_regclass($1)"), {name}).isNull(0, 0)) {
            report.problem(label + " 上没有数据表 " + t.name +
                           "（先用 migrate_to_server 复制，或不加 --append/--update 建表）");
            return false;
        }
        server.exec(QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(name));
        if (!tableFits(server, t, label, report))
            return false;
    }
    return true;
}

} // namespace

int runMakeOnServer(const std::string& conninfo, Mode mode, bool force, TextEncoding encoding,
                    const std::vector<std::string>& csvFiles, Report& report)
{
    PgConnection server(QString::fromStdString(conninfo));
    std::string label = serverLabel(server);
    const char* const unchanged = mode == Mode::Create ? " 没有写入" : " 没有改动";
    bool ok = false;
    try {
        data::PgTransaction transaction(server);
        label = serverLabel(server); // as connected: with its port

        ok = mode == Mode::Create ? prepareNewTables(server, force, label, report)
                                  : lockExistingTables(server, label, report);
        for (std::size_t t = 0; ok && t < tables().size(); ++t) {
            PgTarget target(server);
            ok = loadCsv(target, tables()[t], csvFiles[t], encoding, mode, report);
        }
        if (ok && mode == Mode::Create) {
            // Keys given in the files: new rows get keys after them.
            for (const TableInfo& t : tables()) {
                const QStringList values = migrate::keyRestartValues(t);
                server.exec(migrate::keyRestartStatement(t), {values[0], values[1]});
            }
            // After the rows, so that each index is made once over them; told
            // with them, once stored.
            migrate::addSearchIndexes(server, tables(),
                                      [&](const QString& line) { report.outcome(text(line)); });
        }
        if (ok)
            transaction.commit();
    } catch (const DataError& e) {
        report.problem(e.what());
        ok = false;
    }
    if (!ok) {
        report.problem(label + unchanged);
        return 1;
    }
    return 0;
}

int runExportFromServer(const std::string& conninfo, TextEncoding encoding,
                        const std::vector<std::string>& outputs, Report& report)
{
    PgConnection server(QString::fromStdString(conninfo));
    try {
        data::PgTransaction transaction(server);
        // One consistent reading of all tables, as on a file.
        server.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"));
        PgSource source(server);
        const bool ok = exportTables(source, serverLabel(server), outputs, encoding, report);
        transaction.commit();
        return ok ? 0 : 1;
    } catch (const DataError& e) {
        report.problem(e.what());
        return 1;
    }
}

} // namespace dbtools
