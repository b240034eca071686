#pragma once

#include "archiva/contentindex/extract/extract.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

struct sqlite3;

namespace archiva::contentindex {

// To be called first in main(), before any database is opened: the engine's
// count of memory in use takes one lock for the whole process on every
// allocation, which the threads of one search would otherwise queue on.
void prepareEngine();

// The index file beside the catalogue. Deleting it only costs a rebuild.
QString indexPath(const QString& programFolder);
QString cataloguePath(const QString& programFolder);

// A connection to the index file with our tokenizer registered and the
// tables in place. One per thread.
class IndexConnection
{
public:
    IndexConnection() = default;
    ~IndexConnection();
    IndexConnection(const IndexConnection&) = delete;
    IndexConnection& operator=(const IndexConnection&) = delete;

    // create: make the file (or make it again when it is not an index of
    // ours); otherwise an absent file is an error.
    bool open(const QString& path, bool create, QString* error);
    void close();
    sqlite3* handle() const { return m_db; }
    bool exec(const char* sql, QString* error = nullptr);

    // The message for a failure just seen on this connection ("what：the
    // engine's words"); it also notes what kind of failure it was.
    QString failure(const QString& what);
    // Another connection was writing when the last failure came.
    bool busy() const { return m_busy; }
    // A failure since the file was opened came from damage to it.
    bool damaged() const { return m_damaged; }
    // open() found the file unusable (damaged, not an index, of an older
    // kind) and made it anew.
    bool madeAnew() const { return m_madeAnew; }
    // open() found the file damaged (and made it anew when asked to create).
    bool wasDamaged() const { return m_wasDamaged; }

private:
    enum class Schema { Ready, Older, Damaged, Failed };
    Schema prepareSchema(QString* error);
    void noteFailure();
    sqlite3* m_db = nullptr;
    bool m_busy = false;
    bool m_damaged = false;
    bool m_madeAnew = false;
    bool m_wasDamaged = false;
};

struct SyncOptions
{
    const std::atomic<bool>* cancel = nullptr;
    // Called on the indexing thread.
    std::function<void(int done, int total)> progress;
    // Called on the indexing thread when the engine's segments start to be
    // merged, after the files: half a minute after a bulk build.
    std::function<void()> merging;
    // Check the index for damage before anything else, as after a run that
    // ended without saying so.
    bool check = false;
    // Called on the indexing thread when a check starts, and when damage was
    // found and the index is being made again.
    std::function<void()> checking;
    std::function<void()> repairing;
    // For tests: after each file's replace, with its number in the batch.
    std::function<void(int inBatch)> afterFileWritten;
    int batchFiles = 200;
    int batchMs = 1000;
    ExtractLimits limits;
    // Tests swap an extractor for a stand-in.
    ExtractTools tools = ExtractTools::standard();
};

struct SyncReport
{
    bool ok = false;
    bool cancelled = false;
    // Another program was writing the index: nothing done, to be tried
    // again later. Not an error.
    bool busy = false;
    // The index was checked for damage (asked for, after a run that ended
    // without saying so, or when a read met damage), and mended.
    bool checked = false;
    bool repaired = false;
    QString error;
    int files = 0;   // files the catalogue names
    int indexed = 0; // read again (added or changed)
    int removed = 0;
    int failed = 0;      // of those read again, not readable
    bool merged = false; // the engine's segments merged into one
    qint64 mergeMs = 0;  // of the run, the time that took
};

// Brings the index up to date with the catalogue: files whose size or
// modification time changed are read again, files no entry names any more
// are removed, new ones are added. Each batch of files is one transaction,
// so a run stopped at any point leaves a sound index and the next run goes
// on from there. Never throws.
SyncReport syncIndex(const QString& cataloguePath, const QString& indexPath,
                     const SyncOptions& options = {});

// What a search finds: small, since a common word finds most of the
// catalogue.
struct Hit
{
    qint64 key = 0; // the catalogue entry
    qint64 doc = 0;
};

// The rest of a hit, read when it is shown.
struct Description
{
    QString name;   // dt_ming
    QString second; // diqu
    QString first;  // sheng
    QString address;
};

struct SearchResult
{
    QList<Hit> hits;
    QString error;          // then no hits: a part of an answer is no answer
    bool cancelled = false; // stopped by the caller; hits and error empty
    bool damaged = false;   // the error came from damage to the index file
};

struct FailedFile
{
    QString address;
    QString reason;
};

// Searching on the GUI thread, through a connection of its own.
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
    // Each sets *error when the index cannot be read; the answer is then
    // empty.
    Description describe(qint64 key, QString* error = nullptr);
    // The text around the first hit in a document, the hit in 【】.
    QString snippet(qint64 doc, const QString& typed, QString* error = nullptr);
    QList<FailedFile> failedFiles(QString* error = nullptr);
    // Whether a read since the last call found the index file damaged.
    bool takeDamage();

    // For tests: called once the search has its view of the index, before
    // the other parts take theirs.
    void setBeforeParts(std::function<void()> hook) { m_beforeParts = std::move(hook); }

private:
    bool ensureOpen(QString* error);
    void closeAll();
    // Whether a connection met damage; if so they are all closed.
    bool noteDamage();
    void searchOpen(const QStringList& words, const std::function<bool()>& stop,
                    SearchResult* result);
    bool loadEntries(QString* error);
    // "全文索引文件 tvurl.idx 已损坏，" and what could not be done.
    QString damageText(const QString& consequence) const;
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
