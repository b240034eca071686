#include "searcher.h"

#include "text.h"

#include "common/data/sqlitestatement.h"

#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace archiva::contentindex {

namespace {

using data::SqliteStatement;
using data::SqliteTransaction;

// Stops a part: the caller's own stop, asked on the caller's thread only,
// and a flag every part reads.
struct Abandon
{
    std::atomic<bool> flag{false};
    const std::function<bool()>* stop = nullptr;
};

int abandonPart(void* context)
{
    return static_cast<Abandon*>(context)->flag.load(std::memory_order_relaxed) ? 1 : 0;
}

int abandonSearch(void* context)
{
    auto* abandon = static_cast<Abandon*>(context);
    if (!abandon->flag.load(std::memory_order_relaxed) && *abandon->stop && (*abandon->stop)())
        abandon->flag = true;
    return abandonPart(context);
}

// The documents with ids in [from, to] whose text matches, in id order.
struct Part
{
    qint64 from = 0;
    qint64 to = 0;
    std::vector<qint64> docs;
    int rc = SQLITE_OK; // SQLITE_DONE when read to the end
    QString error;
};

void matchPart(IndexConnection& connection, const QByteArray& expression, Part& part)
{
    SqliteStatement query(connection.handle(),
                          "SELECT rowid FROM t WHERE t MATCH ?1 AND rowid >= ?2 AND rowid <= ?3 "
                          "ORDER BY rowid");
    query.bindBytes(1, expression);
    query.bind(2, part.from);
    query.bind(3, part.to);
    while ((part.rc = query.step()) == SQLITE_ROW)
        part.docs.push_back(query.integer(0));
    if (part.rc != SQLITE_DONE && part.rc != SQLITE_INTERRUPT)
        part.error = connection.failure(QStringLiteral("全文检索失败"));
}

} // namespace

Searcher::Searcher(const QString& indexPath, int parts) : m_path(indexPath)
{
    if (parts <= 0)
        parts = std::clamp(QThread::idealThreadCount(), 1, 8);
    for (int i = 1; i < parts; ++i)
        m_partConnections.push_back(std::make_unique<IndexConnection>());
}

Searcher::~Searcher() = default;

bool Searcher::ensureOpen(QString* error)
{
    // Made anew since: what every connection holds is of the old file.
    if (m_connection.fileMoved())
        closeAll();
    if (m_connection.openToRead(m_path, error))
        return true;
    m_damageSeen = m_damageSeen || m_connection.wasDamaged();
    return false;
}

void Searcher::closeAll()
{
    m_connection.close();
    for (auto& connection : m_partConnections)
        connection->close();
    m_entries.clear();
    m_entriesVersion = -1;
}

bool Searcher::noteDamage()
{
    bool damaged = m_connection.damaged();
    for (auto& connection : m_partConnections)
        damaged = damaged || connection->damaged();
    // What the connections hold of a damaged file is not used again: the
    // next read opens it afresh (mended by then, or made anew).
    if (damaged) {
        closeAll();
        m_damageSeen = true;
    }
    return damaged;
}

bool Searcher::takeDamage()
{
    noteDamage();
    const bool seen = m_damageSeen;
    m_damageSeen = false;
    return seen;
}

bool Searcher::loadEntries(QString* error)
{
    const qint64 version = data::sqliteDataVersion(m_connection.handle());
    if (version != -1 && version == m_entriesVersion)
        return true;
    m_entries.clear();
    SqliteStatement all(m_connection.handle(),
                        "SELECT d.id, e.entry FROM entry e JOIN doc d ON d.path = e.path "
                        "WHERE d.status = 0 ORDER BY d.id, e.entry");
    int rc;
    while ((rc = all.step()) == SQLITE_ROW)
        m_entries.emplace_back(all.integer(0), all.integer(1));
    if (rc != SQLITE_DONE) {
        *error = m_connection.failure(QStringLiteral("全文检索失败"));
        m_entries.clear();
        m_entriesVersion = -1;
        return false;
    }
    m_entriesVersion = version;
    return true;
}

// The engine's walk of a phrase made of frequent terms is all processor
// work, so the documents are cut into ranges by id, walked on one connection
// and thread per processor. All must read the same texts: a connection whose
// view is of another generation than the caller's transaction walks
// nothing, and a range another thread could not walk is walked again on the
// caller's connection.
bool Searcher::matchDocuments(const QString& expression, bool prefix,
                              const std::function<bool()>& stop, std::vector<qint64>* docs,
                              SearchResult* result)
{
    sqlite3* db = m_connection.handle();
    const QByteArray utf8 = expression.toUtf8();

    data::IdRange ids;
    if (data::sqliteIdRange(db, QStringLiteral("doc"), QStringLiteral("id"), &ids) != SQLITE_OK) {
        result->error = m_connection.failure(QStringLiteral("全文检索失败"));
        return false;
    }
    const qint64 lowest = ids.empty() ? 0 : ids.first;
    const qint64 span = ids.empty() ? 1 : ids.last - ids.first + 1;
    const std::size_t helpers = m_partConnections.size();
    // A few ranges per thread, so that one that gets less of a processor
    // walks fewer. But a term looked up by its start costs the engine a
    // merge of its lists over every document on each walk: then one.
    const qint64 perThread = prefix ? 1 : 4;
    const qint64 count = std::min<qint64>((qint64(helpers) + 1) * perThread, span);
    std::vector<Part> parts(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].from = lowest + span * qint64(i) / count;
        parts[i].to = lowest + span * qint64(i + 1) / count - 1;
        parts[i].rc = SQLITE_MISUSE; // not walked
    }
    // Each thread's first range is its own; then each takes the next one
    // not yet taken.
    std::atomic<std::size_t> next{std::min(parts.size(), helpers + 1)};
    Abandon abandon;
    abandon.stop = &stop;
    auto walk = [&](IndexConnection& on, std::size_t first) {
        for (std::size_t i = first; !abandon.flag && i < parts.size(); i = next++) {
            matchPart(on, utf8, parts[i]);
            if (parts[i].rc != SQLITE_DONE)
                return false;
        }
        return true;
    };

    qint64 mine = 0;
    if (!m_connection.state("generation", &mine)) {
        result->error = m_connection.failure(QStringLiteral("全文检索失败"));
        return false;
    }
    if (m_beforeParts)
        m_beforeParts();
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < std::min(parts.size(), helpers + 1); ++k) {
        IndexConnection* connection = m_partConnections[k - 1].get();
        threads.emplace_back([this, connection, &walk, &abandon, k, mine] {
            // Whatever this thread cannot do, the caller's connection does.
            QString ignored;
            if (!connection->openToRead(m_path, &ignored))
                return;
            SqliteTransaction view(connection->handle());
            if (!view.active())
                return;
            sqlite3* own = connection->handle();
            qint64 theirs = 0;
            if (connection->state("generation", &theirs) && theirs == mine) {
                sqlite3_progress_handler(own, 2000, abandonPart, &abandon);
                walk(*connection, k);
                sqlite3_progress_handler(own, 0, nullptr, nullptr);
            }
        });
    }
    sqlite3_progress_handler(db, 2000, stop ? abandonSearch : abandonPart, &abandon);
    // A failure here is the caller's own: no use going on elsewhere.
    if (!walk(m_connection, 0))
        abandon.flag = true;
    for (std::thread& t : threads)
        t.join();
    // What the other threads left or could not walk.
    for (Part& part : parts) {
        if (part.rc == SQLITE_DONE || abandon.flag)
            continue;
        part.docs.clear();
        part.error.clear();
        matchPart(m_connection, utf8, part);
        if (part.rc != SQLITE_DONE)
            abandon.flag = true;
    }
    sqlite3_progress_handler(db, 0, nullptr, nullptr);

    if (stop && stop()) {
        result->cancelled = true;
        return false;
    }
    // Otherwise a range left unread means a failure; the one that says why.
    const Part* failed = nullptr;
    std::size_t total = 0;
    for (const Part& part : parts) {
        if (part.rc != SQLITE_DONE && (!failed || failed->error.isEmpty()))
            failed = &part;
        total += part.docs.size();
    }
    if (failed) {
        result->error = failed->error.isEmpty()
                            ? m_connection.failure(QStringLiteral("全文检索失败"))
                            : failed->error;
        return false;
    }
    docs->reserve(total);
    for (const Part& part : parts)
        docs->insert(docs->end(), part.docs.begin(), part.docs.end());
    return true;
}

SearchResult Searcher::search(const QString& typed, const std::function<bool()>& stop)
{
    SearchResult result;
    const QStringList words = searchWords(typed);
    if (words.isEmpty())
        return result;
    if (!ensureOpen(&result.error)) {
        result.damaged = takeDamage();
    } else {
        searchOpen(words, stop, &result);
        // A part read of a damaged file is no answer.
        result.damaged = noteDamage();
    }
    if (result.damaged)
        result.error = damageText(m_path, QStringLiteral("无法检索"));
    if (result.cancelled || !result.error.isEmpty())
        result.hits.clear();
    return result;
}

void Searcher::searchOpen(const QStringList& words, const std::function<bool()>& stop,
                          SearchResult* result)
{
    QStringList folded;
    for (const QString& w : words)
        folded.append(foldText(w));
    bool exact = false;
    bool prefix = false;
    const QString expression = matchExpression(words, &exact, &prefix);
    if (expression.isEmpty())
        return;
    // The whole read in one transaction: the documents and their entries
    // from the same state of the index.
    SqliteTransaction view(m_connection.handle());
    if (!m_connection.began(view, &result->error))
        return;
    if (!loadEntries(&result->error))
        return;
    // Only the engine's document list: the rest is looked up here, which is
    // several times cheaper than joining row by row.
    std::vector<qint64> docs;
    if (!matchDocuments(expression, prefix, stop, &docs, result))
        return;
    if (!exact) {
        // A long first token was looked up by its start: the text decides.
        SqliteStatement body(m_connection.handle(), "SELECT body FROM body WHERE id = ?1");
        std::vector<qint64> kept;
        for (qint64 doc : docs) {
            if (stop && stop()) {
                result->cancelled = true;
                return;
            }
            body.reset();
            body.bind(1, doc);
            const int rc = body.step();
            if (rc == SQLITE_ROW) {
                if (containsAll(foldText(body.text(0)), folded))
                    kept.push_back(doc);
            } else if (rc != SQLITE_DONE) {
                result->error = m_connection.failure(QStringLiteral("全文检索失败"));
                return;
            }
        }
        docs.swap(kept);
    }
    // Both lists by document: one pass pairs them.
    result->hits.reserve(qsizetype(docs.size()));
    auto entry = m_entries.cbegin();
    for (qint64 doc : docs) {
        while (entry != m_entries.cend() && entry->first < doc)
            ++entry;
        for (; entry != m_entries.cend() && entry->first == doc; ++entry)
            result->hits.append({entry->second, doc});
    }
    // In catalogue order; documents are mostly numbered in it already.
    const auto byKey = [](const Hit& a, const Hit& b) {
        return a.key < b.key || (a.key == b.key && a.doc < b.doc);
    };
    if (!std::is_sorted(result->hits.cbegin(), result->hits.cend(), byKey))
        std::sort(result->hits.begin(), result->hits.end(), byKey);
}

} // namespace archiva::contentindex
