#pragma once

#include "index.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace archiva::contentindex {

// What a search finds: small, since a common word finds most of the
// catalogue.
struct Hit
{
    qint64 key = 0; // the catalogue entry
    qint64 doc = 0;
};

struct SearchResult
{
    QList<Hit> hits;
    QString error;          // then no hits: a part of an answer is no answer
    bool cancelled = false; // stopped by the caller; hits and error empty
    bool damaged = false;   // the error came from damage to the index file
};

// The search itself, as the search window's worker runs it: the engine's
// walk is cut into ranges of the documents, each walked on a connection and
// a thread of its own.
class Searcher
{
public:
    // parts: how many connections share a search, each on a thread of its
    // own and a range of the documents; 0 is one per processor.
    explicit Searcher(const QString& indexPath, int parts = 0);
    ~Searcher();

    // The catalogue entries whose document text contains every word typed
    // (blank-separated), each word as plain text, in catalogue order.
    // stop, asked now and then on the calling thread while the engine works,
    // abandons the search.
    SearchResult search(const QString& typed, const std::function<bool()>& stop = {});

    // For tests: called once the search has its view of the index, before
    // the other parts take theirs.
    void setBeforeParts(std::function<void()> hook) { m_beforeParts = std::move(hook); }

private:
    bool ensureOpen(QString* error);
    void closeAll();
    // Whether a connection met damage; if so they are all closed.
    bool noteDamage();
    // Whether a read since the last call found the index file damaged.
    bool takeDamage();
    void searchOpen(const QStringList& words, const std::function<bool()>& stop,
                    SearchResult* result);
    bool loadEntries(QString* error);
    bool matchDocuments(const QString& expression, bool prefix, const std::function<bool()>& stop,
                        std::vector<qint64>* docs, SearchResult* result);
    QString m_path;
    IndexConnection m_connection;
    // The further parts' connections, opened on first use.
    std::vector<std::unique_ptr<IndexConnection>> m_partConnections;
    std::function<void()> m_beforeParts;
    // (document, catalogue entry) pairs by document, read again only after
    // another connection changed the index.
    std::vector<std::pair<qint64, qint64>> m_entries;
    qint64 m_entriesVersion = -1;
    bool m_damageSeen = false;
};

} // namespace archiva::contentindex
