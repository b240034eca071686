#pragma once

#include "text.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <string>
#include <utility>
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

    // Each token (UTF-8) with its packed list, in the order of the tokens'
    // bytes.
    std::vector<std::pair<QByteArray, const std::string*>> sorted() const;
    std::size_t size() const { return m_lists.size(); }

private:
    // Numbers to their order of arrival, in a table of open slots: a
    // block's lists hold millions of tokens; Qt's string hash took most of
    // a block's time, the standard library's table twice this one's.
    class KeyIndex
    {
    public:
        // key's number, given as the next one when it is new (*added). A
        // key is never 0.
        std::uint32_t find(quint64 key, bool* added);
        // Empties it, keeping its room.
        void clear();

    private:
        void grow();
        std::vector<quint64> m_keys = std::vector<quint64>(1024, 0);
        std::vector<std::uint32_t> m_values = std::vector<std::uint32_t>(1024, 0);
        std::vector<std::size_t> m_used; // slots taken, for clear()
    };

    struct List
    {
        std::string bytes;
        qint64 lastDoc = 0;
        quint64 key = 0;
    };
    // A token of up to three code points is one number, its code points from
    // the high bits down: numbers order as the tokens' UTF-8 bytes do.
    KeyIndex m_index;
    std::vector<List> m_lists;
    // One text's tokens at a time: their numbers, and their places chained.
    KeyIndex m_here;
    std::vector<quint64> m_hereKeys;
    std::vector<std::pair<qint32, qint32>> m_hereFirstLast;
    std::vector<std::pair<qint32, qint32>> m_places; // place, next (-1 ends)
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
