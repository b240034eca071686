#pragma once

#include <QString>
#include <QStringList>

namespace data {
class PgConnection;
}

namespace archiva::contentindex {

// The full-text index on a server: tables of its own beside the catalogue's.
//
//   buildoc_ft_doc    one row per file the catalogue names: path, size,
//                     time, status, reason, ocr (recognised from a scan)
//   buildoc_ft_body   the cleaned text, its folded form (what a text not
//                     yet in the lists is checked on), whether it is listed
//   buildoc_ft_list   each token's documents in a block of ids (postings.h)
//   buildoc_ft_entry  the catalogue entries as the search shows them
//   buildoc_ft_state  version, generation
//
// Engine-free (libpq only), so that the copy to a server makes them too.

// The kind of index these tables hold: the file index's version and the
// server's tokens. Another kind is emptied and made anew by the writer.
qint64 serverIndexKind();

// Makes the tables when missing; inside the caller's transaction when one
// is open, else in one of its own. Two sessions making them at once wait
// on each other. Throws data::DataError.
void createServerTables(data::PgConnection& server);

// Whether the tables are there.
bool serverTablesExist(data::PgConnection& server);

// What both sides of the server store say and send.
// The server's text cannot hold U+0000; nothing a word can contain either.
QString serverText(QString text);
// An array value, bound like any other (text[], or numbers cast on the
// server): every element quoted, a null QString a NULL.
QString textArray(const QStringList& items);
// "读取数据库服务器“…”上的全文索引失败".
QString serverReadFailed(data::PgConnection& server);

// The key of the advisory lock held by the one session writing the index.
constexpr qint64 serverWriterLock = 0x62646f63'66747772; // "bdocftwr"

} // namespace archiva::contentindex
