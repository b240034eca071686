#pragma once

#include "common/data/pg/pgconnection.h"
#include "support/dbfixture.h"
#include "support/pgserver.h"
#include "tools/schema.h"
#include "tools/serverschema.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>

#include <memory>

// Where a tools test keeps its data: a database file, or a database of the
// test server with the tables as the tools make them. The same test runs
// on either; a header, since each engine's tests link their own tools.
class ToolStore
{
public:
    enum Kind { File, Server };

    // `sql` fills the tables (plain INSERTs, the same on both); `file` is
    // the file's name in `dir`. Check QTest::currentTestFailed() after: a
    // server that cannot start fails the test.
    ToolStore(Kind kind, const QTemporaryDir& dir, const QString& file,
              const std::vector<schema::Table>& tables, const char* fileSchema,
              const QString& password, const QString& sql = {})
        : m_kind(kind), m_password(password)
    {
        if (kind == File) {
            m_path = dir.filePath(file);
            fixture::makeDatabase(m_path, QString::fromUtf8(fileSchema) + sql, password);
            return;
        }
        QString why;
        m_server = pgtest::Server::instance(&why);
        if (!m_server) {
            QTest::qFail(qPrintable(why), __FILE__, __LINE__);
            return;
        }
        m_database = m_server->createDatabase();
        QStringList statements;
        for (const schema::Table& t : tables)
            statements << migrate::createTableStatement(t);
        statements << sql;
        statements.removeAll(QString());
        if (!statements.isEmpty())
            m_server->execute(m_database, statements.join(QLatin1Char(';')));
        data::PgConnection c(connectionString());
        c.open();
        m_label = QStringLiteral("数据库服务器“%1”").arg(c.serverName());
    }

    Kind kind() const { return m_kind; }
    bool isServer() const { return m_kind == Server; }
    // The file's bytes (nothing for the server).
    QByteArray bytes() const { return m_kind == File ? fixture::readFile(m_path) : QByteArray(); }
    // What stands for the database on a tool's command line.
    QStringList arguments() const
    {
        return m_kind == File ? QStringList{m_path}
                              : QStringList{QStringLiteral("--server"), connectionString()};
    }
    QString connectionString() const { return m_server->connectionString(m_database); }
    // How the tools' messages name it.
    QString label() const { return m_kind == File ? m_path : m_label; }
    QString path() const { return m_path; }

    // Runs SQL written for this store.
    void execute(const QString& sql) const
    {
        if (m_kind == File)
            fixture::execute(m_path, sql, m_password);
        else
            m_server->execute(m_database, sql);
    }

    // Every row of a table in key order, the columns as the file engine's
    // quote() writes them ('text' or NULL), separated by blanks.
    QStringList rows(const QString& table, const QStringList& columns, const QString& key) const
    {
        if (m_kind == File) {
            QStringList quoted;
            for (const QString& c : columns)
                quoted << QStringLiteral("quote(%1)").arg(c);
            return fixture::column(m_path,
                                   QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                       .arg(quoted.join(QStringLiteral("||' '||")), table, key),
                                   {}, m_password);
        }
        data::PgConnection c(connectionString());
        const data::PgResult r = c.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                            .arg(columns.join(QLatin1Char(',')), table, key));
        QStringList out;
        for (int i = 0; i < r.rows(); ++i) {
            QStringList cells;
            for (int k = 0; k < r.columns(); ++k) {
                QString text = r.text(i, k);
                const Oid type = PQftype(r.handle(), k);
                if (r.isNull(i, k))
                    text = QStringLiteral("NULL");
                else if (type != 20 && type != 21 && type != 23) // not an integer
                    text = QLatin1Char('\'') +
                           text.replace(QLatin1Char('\''), QStringLiteral("''")) +
                           QLatin1Char('\'');
                cells << text;
            }
            out << cells.join(QLatin1Char(' '));
        }
        return out;
    }

private:
    Kind m_kind;
    QString m_password;
    QString m_path;
    pgtest::Server* m_server = nullptr;
    QString m_database;
    QString m_label;
};

Q_DECLARE_METATYPE(ToolStore::Kind)
