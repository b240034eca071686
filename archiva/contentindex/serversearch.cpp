#include "serversearch.h"

#include "postings.h"
#include "servertables.h"
#include "text.h"

#include "common/data/dataerror.h"
#include "common/data/pg/pgconnection.h"
#include "common/data/pg/pgerror.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace archiva::contentindex {

using data::DataError;
using data::PgConnection;

ServerSearcher::ServerSearcher(const QString& connectionString)
    : m_server(std::make_unique<PgConnection>(connectionString))
{
}

ServerSearcher::~ServerSearcher() = default;

namespace {

qint64 integerAt(pg_result* r, int row, int column)
{
    return std::strtoll(PQgetvalue(r, row, column), nullptr, 10);
}

} // namespace

bool ServerSearcher::beginView(SearchResult* result)
{
    const QString server = m_server->serverName();
    m_server->begin();
    // One state of the index for the entries and the documents.
    m_server->exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"), {},
                   serverReadFailed(*m_server));
    // The lists and the unlisted texts are read by their keys only: a
    // sequential scan, which a planner without figures for tables just
    // filled may choose, reads them all. Compiling the statement costs more
    // than it saves here.
    const data::PgResult view = m_server->exec(
        QStringLiteral("SELECT set_config('enable_seqscan', 'off', true), "
                       "set_config('jit', 'off', true), to_regclass('buildoc_ft_state') IS NULL"),
        {}, serverReadFailed(*m_server));
    if (view.text(0, 2) == QLatin1String("t")) {
        result->error = QStringLiteral("数据库服务器“%1”上还没有全文索引，要等存放文档的计算机建立")
                            .arg(server);
        return false;
    }
    const data::PgResult state = m_server->exec(
        QStringLiteral("SELECT (SELECT value FROM buildoc_ft_state WHERE name = 'generation'), "
                       "(SELECT value FROM buildoc_ft_state WHERE name = 'kind')"),
        {}, serverReadFailed(*m_server));
    const qint64 generation = state.text(0, 0).toLongLong();
    // Tokens of another kind would not hold what this program asks for:
    // no answer rather than a wrong one, until the writer has made it anew.
    // (Another text version alone still answers exactly for its texts.)
    if (state.text(0, 1).toLongLong() % 1000 != serverTokensVersion) {
        result->error = QStringLiteral("数据库服务器“%1”上的全文索引是另一版程序建立的，"
                                       "要等存放文档的计算机重新建立后才能检索")
                            .arg(server);
        return false;
    }
    if (generation == m_generation && m_session == m_server->session())
        return true;
    // Which entries show a document: read again only after a write, and
    // paired with the documents here rather than joined on the server (a
    // join by path for every hit of a common word).
    m_entries.clear();
    m_generation = -1;
    const data::PgResult all =
        m_server->exec(QStringLiteral("SELECT d.id, e.entry FROM buildoc_ft_doc d "
                                      "JOIN buildoc_ft_entry e ON e.path = d.path "
                                      "WHERE d.status = 0 ORDER BY d.id, e.entry"),
                       {}, serverReadFailed(*m_server));
    m_entries.reserve(std::size_t(all.rows()));
    for (int i = 0; i < all.rows(); ++i)
        m_entries.emplace_back(integerAt(all.handle(), i, 0), integerAt(all.handle(), i, 1));
    // The blocks their lists are in: the lists are keyed by block first.
    QStringList blocks;
    qint64 last = -1;
    for (const auto& [doc, entry] : m_entries)
        if (blockOf(doc) != last)
            blocks << QString::number(last = blockOf(doc));
    m_blocks = textArray(blocks).toUtf8();
    m_generation = generation;
    m_session = m_server->session();
    return true;
}

namespace {

// Sends one statement of a search and reads its rows as they are, cancelling
// it on the server when stop says so. False when cancelled or failed (then
// result->error).
bool runSearchStatement(pg_conn* conn, const QByteArray& sql, const QByteArrayList& params,
                        bool binary, const std::function<bool()>& stop, const QString& failed,
                        const std::function<void(pg_result*)>& rows, SearchResult* result)
{
    std::vector<const char*> values;
    for (const QByteArray& p : params)
        values.push_back(p.constData());
    if (!PQsendQueryParams(conn, sql.constData(), int(values.size()), nullptr, values.data(),
                           nullptr, nullptr, binary ? 1 : 0)) {
        result->error = failed + QStringLiteral("：") + data::serverDetail(PQerrorMessage(conn));
        return false;
    }
    bool cancelSent = false;
    while (PQisBusy(conn)) {
        pollfd fd{PQsocket(conn), POLLIN, 0};
        ::poll(&fd, 1, 50);
        if (!cancelSent && stop && stop()) {
            // The server stops the statement; its error result is read below.
            if (PGcancel* cancel = PQgetCancel(conn)) {
                char buffer[256];
                PQcancel(cancel, buffer, sizeof buffer);
                PQfreeCancel(cancel);
            }
            cancelSent = true;
            result->cancelled = true;
        }
        if (!PQconsumeInput(conn))
            break;
    }
    QString error;
    while (PGresult* r = PQgetResult(conn)) {
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            if (!result->cancelled)
                rows(r);
        } else if (error.isEmpty()) {
            error = failed + QStringLiteral("：") +
                    data::describeServerError(data::ServerError::of(r), {}) +
                    QStringLiteral("（%1）").arg(data::serverDetail(PQresultErrorMessage(r)));
        }
        PQclear(r);
    }
    if (error.isEmpty() && PQstatus(conn) != CONNECTION_OK)
        error = failed + QStringLiteral("：") + data::serverDetail(PQerrorMessage(conn));
    if (result->cancelled)
        return false;
    result->error = error;
    return error.isEmpty();
}

// Both ascending: what is in `all` and not in `minus`, with `plus`.
std::vector<qint64> replaced(const std::vector<qint64>& all, const std::vector<qint64>& minus,
                             const std::vector<qint64>& plus)
{
    std::vector<qint64> kept, out;
    std::set_difference(all.begin(), all.end(), minus.begin(), minus.end(),
                        std::back_inserter(kept));
    std::set_union(kept.begin(), kept.end(), plus.begin(), plus.end(), std::back_inserter(out));
    return out;
}

} // namespace

SearchResult ServerSearcher::search(const QString& typed, const std::function<bool()>& stop)
{
    SearchResult result;
    const QStringList words = searchWords(typed);
    if (words.isEmpty())
        return result;
    // Each word's parts and their tokens. A word of nothing the server's
    // text can hold is in every text, as the plain check finds it.
    QStringList folded, tokens;
    QList<QList<WordPart>> parts;
    for (const QString& w : words) {
        const QString f = foldText(serverText(w));
        if (f.isEmpty() || folded.contains(f))
            continue;
        folded << f;
        parts << wordParts(f);
        for (const WordPart& part : parts.back())
            if (!tokens.contains(part.token))
                tokens << part.token;
    }
    const QString server = m_server->serverName();
    const QString failed = QStringLiteral("检索数据库服务器“%1”上的全文索引失败").arg(server);
    std::vector<qint64> docs;
    try {
        if (!beginView(&result)) {
            m_server->rollback();
            return result;
        }
        pg_conn* conn = m_server->handle();
        // The parts' lists, a block at a time in the order of the ids.
        QHash<QString, TokenList> lists;
        bool ok = folded.isEmpty() ||
                  runSearchStatement(
                      conn,
                      "SELECT token, docs FROM buildoc_ft_list WHERE block = ANY($1::integer[]) "
                      "AND token = ANY($2::text[]) ORDER BY block, token, part",
                      {m_blocks, textArray(tokens).toUtf8()}, true, stop, failed,
                      [&](pg_result* r) {
                          for (int i = 0, n = PQntuples(r); i < n; ++i) {
                              const QString token =
                                  QString::fromUtf8(PQgetvalue(r, i, 0), PQgetlength(r, i, 0));
                              lists[token].append(PQgetvalue(r, i, 1), PQgetlength(r, i, 1),
                                                  placesKept(token));
                          }
                      },
                      &result);
        // Texts written since their lists were made: their lists may be
        // those of an earlier text, so these are checked on their own.
        std::vector<qint64> unlisted, unlistedHits;
        if (ok) {
            QByteArrayList checks, params;
            for (const QString& w : folded) {
                params << w.toUtf8();
                checks << "strpos(folded, $" + QByteArray::number(params.size()) + ") > 0";
            }
            const QByteArray sql = "SELECT id, " +
                                   (checks.isEmpty() ? QByteArray("true") : checks.join(" AND ")) +
                                   " FROM buildoc_ft_body" +
                                   (folded.isEmpty() ? "" : " WHERE NOT listed") + " ORDER BY id";
            ok = runSearchStatement(
                conn, sql, params, false, stop, failed,
                [&](pg_result* r) {
                    for (int i = 0, n = PQntuples(r); i < n; ++i) {
                        unlisted.push_back(integerAt(r, i, 0));
                        if (*PQgetvalue(r, i, 1) == 't')
                            unlistedHits.push_back(unlisted.back());
                    }
                },
                &result);
        }
        m_server->rollback();
        if (ok) {
            for (qsizetype i = 0; i < parts.size(); ++i) {
                std::vector<qint64> with = documentsWith(parts[i], lists);
                if (i == 0) {
                    docs = std::move(with);
                } else {
                    std::vector<qint64> both;
                    std::set_intersection(docs.begin(), docs.end(), with.begin(), with.end(),
                                          std::back_inserter(both));
                    docs = std::move(both);
                }
            }
            docs = replaced(docs, unlisted, unlistedHits);
        }
    } catch (const DataError& e) {
        result.error = e.message();
        m_server->rollback();
    }
    if (result.cancelled || !result.error.isEmpty()) {
        if (result.cancelled)
            result.error.clear();
        return result;
    }
    // Both lists by document: one pass pairs them.
    result.hits.reserve(qsizetype(docs.size()));
    auto entry = m_entries.cbegin();
    for (qint64 doc : docs) {
        while (entry != m_entries.cend() && entry->first < doc)
            ++entry;
        for (; entry != m_entries.cend() && entry->first == doc; ++entry)
            result.hits.append({entry->second, doc});
    }
    std::sort(result.hits.begin(), result.hits.end(), [](const Hit& a, const Hit& b) {
        return a.key < b.key || (a.key == b.key && a.doc < b.doc);
    });
    return result;
}

// --- what the window reads

ServerIndexReader::ServerIndexReader(const QString& connectionString)
    : m_server(std::make_unique<PgConnection>(connectionString))
{
}

ServerIndexReader::~ServerIndexReader() = default;

Description ServerIndexReader::describe(qint64 key, QString* error)
{
    Description d;
    try {
        const data::PgResult r =
            m_server->exec(QStringLiteral("SELECT ming, diqu, sheng, wangzhi FROM buildoc_ft_entry "
                                          "WHERE entry = $1"),
                           {key}, serverReadFailed(*m_server));
        if (r.rows() == 1)
            d = {r.text(0, 0), r.text(0, 1), r.text(0, 2), r.text(0, 3)};
        if (error)
            error->clear();
    } catch (const DataError& e) {
        if (error)
            *error = e.message();
    }
    return d;
}

QString ServerIndexReader::documentText(qint64 doc, QString* error)
{
    QString text;
    try {
        const data::PgResult r =
            m_server->exec(QStringLiteral("SELECT body FROM buildoc_ft_body WHERE id = $1"), {doc},
                           serverReadFailed(*m_server));
        if (r.rows() == 1)
            text = r.text(0, 0);
        if (error)
            error->clear();
    } catch (const DataError& e) {
        if (error)
            *error = e.message();
    }
    return text;
}

bool ServerIndexReader::recognised(qint64 doc, QString* error)
{
    bool answer = false;
    try {
        const data::PgResult r =
            m_server->exec(QStringLiteral("SELECT ocr FROM buildoc_ft_doc WHERE id = $1"), {doc},
                           serverReadFailed(*m_server));
        answer = r.rows() == 1 && r.text(0, 0) != QLatin1String("0");
        if (error)
            error->clear();
    } catch (const DataError& e) {
        if (error)
            *error = e.message();
    }
    return answer;
}

QList<FailedFile> ServerIndexReader::failedFiles(QString* error)
{
    QList<FailedFile> files;
    try {
        const data::PgResult r = m_server->exec(
            QStringLiteral("SELECT path, reason FROM buildoc_ft_doc WHERE status <> 0 "
                           "ORDER BY path"),
            {}, serverReadFailed(*m_server));
        for (int i = 0; i < r.rows(); ++i)
            files.append({r.text(i, 0), r.text(i, 1)});
        if (error)
            error->clear();
    } catch (const DataError& e) {
        if (error)
            *error = e.message();
    }
    return files;
}

} // namespace archiva::contentindex
