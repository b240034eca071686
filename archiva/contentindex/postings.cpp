/*
 * Builds the server's packed posting lists for one block of documents and reads them back for a
 * search. BlockLists::add() gathers one text's tokens with their places chained in order, then
 * appends to each token's list the gap since that list's previous document and, for three-point
 * tokens, the count and gaps of their places. sorted() hands the lists out ordered by token key,
 * which matches UTF-8 byte order. TokenList::append() decodes blocks back into documents and
 * places. documentsWith() intersects the parts' lists and keeps a document only where every part
 * stands at its offset from the first.
 */
#include "postings.h"

#include <algorithm>

namespace archiva::contentindex {

namespace {

// Seven bits per byte, low bits first, the high bit set on every byte but the last; for example
// 300 becomes 0xAC 0x02.
void putNumber(std::string& out, quint64 v)
{
    while (v >= 0x80) {
        out.push_back(char(v | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

constexpr int pointBits = 21;
constexpr quint64 pointMask = (quint64(1) << pointBits) - 1;

// A token of one to three code points as one number (BlockLists::m_lists).
quint64 tokenKey(QStringView token)
{
    // Each code point takes 21 bits, enough for any Unicode value; three take 63 bits. For example
    // "ab" becomes 0x61 << 42 | 0x62 << 21, so shorter tokens carry zero in their low slots.
    quint64 key = 0;
    int points = 0;
    for (qsizetype i = 0; i < token.size(); ++i, ++points) {
        char32_t c = token.at(i).unicode();
        if (token.at(i).isHighSurrogate() && i + 1 < token.size() &&
            token.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(token.at(i), token.at(i + 1));
            ++i;
        }
        key = key << pointBits | c;
    }
    return key << (pointBits * (3 - points));
}

QByteArray tokenText(quint64 key)
{
    char32_t points[3];
    int n = 0;
    // Zero slots are the padding of a shorter token and are skipped.
    for (int k = 2; k >= 0; --k)
        if (const char32_t c = char32_t(key >> (pointBits * k) & pointMask))
            points[n++] = c;
    return QString::fromUcs4(points, n).toUtf8();
}

// False at the end of the bytes or on a number that does not end.
bool getNumber(const char*& p, const char* end, quint64* v)
{
    quint64 out = 0;
    // At most ten bytes are read: a longer run fails rather than shifting past 64 bits.
    for (int shift = 0; p < end && shift < 64; shift += 7) {
        const auto byte = quint8(*p++);
        out |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80)) {
            *v = out;
            return true;
        }
    }
    return false;
}

} // namespace

std::uint32_t BlockLists::KeyIndex::find(quint64 key, bool* added)
{
    // Growing before the probe keeps the table at most half full, so a probe finds a free slot;
    // the size stays a power of two, so the mask works.
    if (m_used.size() * 2 >= m_keys.size())
        grow();
    const std::size_t mask = m_keys.size() - 1;
    // A multiplicative hash picks the start slot, and linear probing walks on from there.
    for (std::size_t slot = std::size_t((key * 0x9e3779b97f4a7c15ull) >> 32) & mask;;
         slot = (slot + 1) & mask) {
        if (m_keys[slot] == key) {
            *added = false;
            return m_values[slot];
        }
        // A zero key marks an empty slot, hence the rule that a key is never 0.
        if (m_keys[slot] == 0) {
            m_keys[slot] = key;
            // Values are numbered in order of arrival, so a new key's value is the index its List
            // gets in m_lists.
            m_values[slot] = std::uint32_t(m_used.size());
            m_used.push_back(slot);
            *added = true;
            return m_values[slot];
        }
    }
}

void BlockLists::KeyIndex::clear()
{
    // Only the taken slots are zeroed, so clearing costs the number of keys, not the size of the
    // table.
    for (std::size_t slot : m_used)
        m_keys[slot] = 0;
    m_used.clear();
}

void BlockLists::KeyIndex::grow()
{
    std::vector<quint64> keys(m_keys.size() * 2, 0);
    std::vector<std::uint32_t> values(keys.size(), 0);
    const std::size_t mask = keys.size() - 1;
    for (std::size_t& used : m_used) {
        std::size_t slot = std::size_t((m_keys[used] * 0x9e3779b97f4a7c15ull) >> 32) & mask;
        while (keys[slot] != 0)
            slot = (slot + 1) & mask;
        keys[slot] = m_keys[used];
        values[slot] = m_values[used];
        // m_used is rewritten to the new slots so that clear() still finds them.
        used = slot;
    }
    m_keys = std::move(keys);
    m_values = std::move(values);
}

void BlockLists::add(qint64 doc, const QString& foldedText)
{
    // This text's tokens first, each with its places chained in order: a
    // list holds a document once.
    m_here.clear();
    m_hereKeys.clear();
    m_hereFirstLast.clear();
    m_places.clear();
    eachServerToken(foldedText, [&](QStringView token, qsizetype at) {
        const quint64 key = tokenKey(token);
        bool added = false;
        const std::uint32_t k = m_here.find(key, &added);
        const auto place = qint32(m_places.size());
        m_places.emplace_back(qint32(at), -1);
        if (added) {
            m_hereKeys.push_back(key);
            m_hereFirstLast.emplace_back(place, place);
        } else {
            // Links the token's previous last place to this one, keeping the places in the order
            // they were met.
            m_places[std::size_t(m_hereFirstLast[k].second)].second = place;
            m_hereFirstLast[k].second = place;
        }
    });
    for (std::size_t k = 0; k < m_hereKeys.size(); ++k) {
        const quint64 key = m_hereKeys[k];
        bool added = false;
        const std::uint32_t at = m_index.find(key, &added);
        // The new key's value equals m_lists.size(), so push_back puts its List at index at.
        if (added)
            m_lists.push_back({{}, 0, key});
        List& list = m_lists[at];
        // Texts must come in ascending id order for the gap to be non-negative; the block's first
        // gap is the id itself, from lastDoc 0. For example, ids 4096 and 4100 give 4096 and then
        // 4.
        putNumber(list.bytes, quint64(doc - list.lastDoc));
        list.lastDoc = doc;
        // Zero low bits mean fewer than three code points, and only three-point tokens store
        // places.
        if (!(key & pointMask))
            continue;
        // Three code points: where it stands too.
        std::size_t count = 0;
        for (qint32 p = m_hereFirstLast[k].first; p >= 0; p = m_places[std::size_t(p)].second)
            ++count;
        putNumber(list.bytes, count);
        qint32 previous = 0;
        for (qint32 p = m_hereFirstLast[k].first; p >= 0; p = m_places[std::size_t(p)].second) {
            // Places go as gaps after their count; for example places 3, 10 and 12 are written as
            // 3, 3, 7, 2.
            putNumber(list.bytes, quint64(m_places[std::size_t(p)].first - previous));
            previous = m_places[std::size_t(p)].first;
        }
    }
}

std::vector<std::pair<QByteArray, const std::string*>> BlockLists::sorted() const
{
    std::vector<std::pair<quint64, const std::string*>> byKey;
    byKey.reserve(m_lists.size());
    for (const List& list : m_lists)
        byKey.emplace_back(list.key, &list.bytes);
    // Sorting by key gives UTF-8 byte order; the pointers stay valid only until the next add().
    std::sort(byKey.begin(), byKey.end());
    std::vector<std::pair<QByteArray, const std::string*>> out;
    out.reserve(byKey.size());
    for (const auto& [key, bytes] : byKey)
        out.emplace_back(tokenText(key), bytes);
    return out;
}

void TokenList::append(const char* bytes, qsizetype size, bool withPlaces)
{
    const char* p = bytes;
    const char* end = bytes + size;
    // doc restarts at 0 for each appended block, matching the encoder, whose lastDoc starts at 0
    // for each block.
    qint64 doc = 0;
    quint64 v = 0;
    while (p < end && getNumber(p, end, &v)) {
        doc += qint64(v);
        if (withPlaces) {
            quint64 count = 0;
            // A list cut off after a document's gap stops there, and that document is not added.
            if (!getNumber(p, end, &count))
                return;
            qint32 at = 0;
            const std::size_t before = places.size();
            for (quint64 k = 0; k < count; ++k) {
                if (!getNumber(p, end, &v)) {
                    // Places already pushed for the broken document are taken back, so first stays
                    // aligned with docs.
                    places.resize(before);
                    return;
                }
                at += qint32(v);
                places.push_back(at);
            }
        }
        docs.push_back(doc);
        // first[i + 1] closes this document's range of places; without places every range is
        // empty.
        first.push_back(std::uint32_t(places.size()));
    }
}

std::vector<qint64> documentsWith(const QList<WordPart>& parts,
                                  const QHash<QString, TokenList>& lists)
{
    std::vector<const TokenList*> of;
    for (const WordPart& part : parts) {
        const auto it = lists.constFind(part.token);
        // A part with no list is in no document, so the word is in none.
        if (it == lists.cend())
            return {};
        of.push_back(&it.value());
    }
    if (of.empty())
        return {};
    if (of.size() == 1)
        return of[0]->docs;

    // Documents in every part's list, then a place of the first part where
    // every other part stands at its distance.
    std::vector<qint64> found;
    std::vector<std::size_t> at(of.size(), 0);
    const TokenList& lead = *of[0];
    for (std::size_t i = 0; i < lead.docs.size(); ++i) {
        const qint64 doc = lead.docs[i];
        bool inAll = true;
        for (std::size_t k = 1; k < of.size() && inAll; ++k) {
            const std::vector<qint64>& docs = of[k]->docs;
            // The lead's documents ascend, so each other list's position only moves forward from
            // where it last stopped.
            at[k] = std::size_t(std::lower_bound(docs.begin() + qsizetype(at[k]), docs.end(), doc) -
                                docs.begin());
            inAll = at[k] < docs.size() && docs[at[k]] == doc;
        }
        if (!inAll)
            continue;
        for (std::uint32_t j = lead.first[i]; j < lead.first[i + 1]; ++j) {
            // Example: with parts at offsets 0 and 2, a lead place of 10 gives start 10, and the
            // second part must stand at 12 in that document.
            const qint64 start = qint64(lead.places[j]) - parts[0].offset;
            bool all = true;
            for (std::size_t k = 1; k < of.size() && all; ++k) {
                const TokenList& list = *of[k];
                const auto from = list.places.begin() + list.first[at[k]];
                const auto to = list.places.begin() + list.first[at[k] + 1];
                all = std::binary_search(from, to, qint32(start + parts[qsizetype(k)].offset));
            }
            if (all) {
                found.push_back(doc);
                // One place where all parts line up is enough for the document.
                break;
            }
        }
    }
    return found;
}

} // namespace archiva::contentindex
