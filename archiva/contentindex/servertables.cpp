#include "servertables.h"

#include "text.h"

#include "common/data/pg/pgconnection.h"

namespace archiva::contentindex {

namespace {

// Taken for the transaction that makes the tables.
constexpr qint64 creationLock = 0x62646f63'66746d6b; // "bdocftmk"

const char* const tables[] = {
    "CREATE TABLE IF NOT EXISTS buildoc_ft_doc (id bigserial PRIMARY KEY, "
    "path text NOT NULL UNIQUE, size bigint NOT NULL, mtime bigint NOT NULL, "
    "status integer NOT NULL, reason text)",
    // Whether the text was recognised from a scan, as the file index's doc.ocr.
    // Tables of an older program get it; their rows are read again anyway,
    // since that program's tokens were of another kind.
    "ALTER TABLE buildoc_ft_doc ADD COLUMN IF NOT EXISTS ocr integer NOT NULL DEFAULT 0",
    "CREATE TABLE IF NOT EXISTS buildoc_ft_body (id bigint PRIMARY KEY "
    "REFERENCES buildoc_ft_doc(id) ON DELETE CASCADE, body text NOT NULL, "
    "folded text NOT NULL)",
    // A text not yet in its block's lists is checked by the search itself,
    // on its folded form: kept uncompressed, so nothing is unpacked for it.
    "ALTER TABLE buildoc_ft_body ALTER COLUMN folded SET STORAGE EXTERNAL",
    // An older program's token arrays: the lists replace them.
    "DROP INDEX IF EXISTS buildoc_ft_body_tokens",
    "ALTER TABLE buildoc_ft_body DROP COLUMN IF EXISTS tokens",
    "ALTER TABLE buildoc_ft_body ADD COLUMN IF NOT EXISTS listed boolean NOT NULL DEFAULT false",
    "CREATE INDEX IF NOT EXISTS buildoc_ft_body_unlisted ON buildoc_ft_body(id) WHERE NOT listed",
    // Each token's documents in a block of ids (postings.h), in parts when
    // the block's texts are large; bytes of our own packing, not compressed
    // again.
    // Keyed by block first: a block's rows are replaced together, and
    // written in the key's order.
    "CREATE TABLE IF NOT EXISTS buildoc_ft_list (block integer NOT NULL, "
    "token text COLLATE \"C\" NOT NULL, part integer NOT NULL, docs bytea NOT NULL, "
    "PRIMARY KEY (block, token, part))",
    "ALTER TABLE buildoc_ft_list ALTER COLUMN docs SET STORAGE EXTERNAL",
    "CREATE TABLE IF NOT EXISTS buildoc_ft_entry (entry bigint PRIMARY KEY, ming text, "
    "diqu text, sheng text, wangzhi text, path text)",
    "CREATE INDEX IF NOT EXISTS buildoc_ft_entry_path ON buildoc_ft_entry(path)",
    "CREATE TABLE IF NOT EXISTS buildoc_ft_state (name text PRIMARY KEY, value bigint NOT NULL)",
};

} // namespace

QString serverText(QString text)
{
    return text.remove(QChar(0));
}

QString textArray(const QStringList& items)
{
    QString out = QStringLiteral("{");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        if (items[i].isNull()) {
            out += QStringLiteral("NULL");
            continue;
        }
        out += QLatin1Char('"');
        for (QChar c : items[i]) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                out += QLatin1Char('\\');
            out += c;
        }
        out += QLatin1Char('"');
    }
    out += QLatin1Char('}');
    return out;
}

QString serverReadFailed(data::PgConnection& server)
{
    return QStringLiteral("读取数据库服务器“%1”上的全文索引失败").arg(server.serverName());
}

qint64 serverIndexKind()
{
    return qint64(indexVersion) * 1000 + serverTokensVersion;
}

bool serverTablesExist(data::PgConnection& server)
{
    return !server
                .exec(QStringLiteral("SELECT to_regclass('buildoc_ft_state')"), {},
                      serverReadFailed(server))
                .isNull(0, 0);
}

void createServerTables(data::PgConnection& server)
{
    const QString what =
        QStringLiteral("在数据库服务器“%1”上建立全文索引的数据表失败").arg(server.serverName());
    const bool own = !server.inTransaction();
    if (own)
        server.begin();
    try {
        server.exec(QStringLiteral("SELECT pg_advisory_xact_lock($1)"), {creationLock}, what);
        for (const char* sql : tables)
            server.exec(QString::fromUtf8(sql), {}, what);
        server.exec(QStringLiteral("INSERT INTO buildoc_ft_state(name, value) VALUES "
                                   "('kind', $1), ('generation', 0) ON CONFLICT (name) DO NOTHING"),
                    {serverIndexKind()}, what);
        if (own)
            server.commit();
    } catch (...) {
        if (own && server.inTransaction())
            server.rollback();
        throw;
    }
}

} // namespace archiva::contentindex
