#pragma once

#include "text.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace archiva::contentindex {

// The server's lists: for each token (eachServerToken), the documents of a
// block of ids that hold it, and for runs of three where it stands in each.
// A search reads the lists of its words' parts and decides by them alone,
// so its cost is the lists' length, never the texts'.

// Document ids per block: a block's lists are made anew whole.
constexpr qint64 postingBlock = 4096;

inline qint64 blockOf(qint64 doc)
{
    return doc / postingBlock;
}

// The lists of one block, made from its texts given in the order of their ids.
class BlockLists
{
public:
    void add(qint64 doc, const QString& foldedText);

    struct List
    {
        QByteArray bytes;
        qint64 lastDoc = 0;
    };
    const QHash<QString, List>& lists() const { return m_lists; }

private:
    QHash<QString, List> m_lists;
};

// One token's lists read back, blocks appended in the order of their ids.
struct TokenList
{
    // Throws nothing: a list that ends early is read as far as it goes, so
    // a damaged one finds less rather than crashing.
    void append(const char* bytes, qsizetype size, bool withPlaces);

    std::vector<qint64> docs;
    // docs[i]'s places are places[first[i] .. first[i + 1]).
    std::vector<std::uint32_t> first{0};
    std::vector<qint32> places;
};

// The documents, ascending, whose text holds a folded word, from the lists
// of its parts (wordParts; a part without a list is held by none).
std::vector<qint64> documentsWith(const QList<WordPart>& parts,
                                  const QHash<QString, TokenList>& lists);

} // namespace archiva::contentindex
