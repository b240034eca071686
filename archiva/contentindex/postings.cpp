#include "postings.h"

#include <algorithm>

namespace archiva::contentindex {

namespace {

void putNumber(QByteArray& out, quint64 v)
{
    while (v >= 0x80) {
        out.append(char(v | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// False at the end of the bytes or on a number that does not end.
bool getNumber(const char*& p, const char* end, quint64* v)
{
    quint64 out = 0;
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

void BlockLists::add(qint64 doc, const QString& foldedText)
{
    // This text's places per token first: a list holds a document once.
    QHash<QStringView, std::vector<qint32>> here;
    here.reserve(std::min<qsizetype>(foldedText.size(), 1 << 16));
    eachServerToken(foldedText,
                    [&](QStringView token, qsizetype at) { here[token].push_back(qint32(at)); });
    for (auto it = here.cbegin(); it != here.cend(); ++it) {
        List& list = m_lists[it.key().toString()];
        putNumber(list.bytes, quint64(doc - list.lastDoc));
        list.lastDoc = doc;
        if (!placesKept(it.key()))
            continue;
        const std::vector<qint32>& places = it.value();
        putNumber(list.bytes, places.size());
        qint32 previous = 0;
        for (qint32 at : places) {
            putNumber(list.bytes, quint64(at - previous));
            previous = at;
        }
    }
}

void TokenList::append(const char* bytes, qsizetype size, bool withPlaces)
{
    const char* p = bytes;
    const char* end = bytes + size;
    qint64 doc = 0;
    quint64 v = 0;
    while (p < end && getNumber(p, end, &v)) {
        doc += qint64(v);
        if (withPlaces) {
            quint64 count = 0;
            if (!getNumber(p, end, &count))
                return;
            qint32 at = 0;
            const std::size_t before = places.size();
            for (quint64 k = 0; k < count; ++k) {
                if (!getNumber(p, end, &v)) {
                    places.resize(before);
                    return;
                }
                at += qint32(v);
                places.push_back(at);
            }
        }
        docs.push_back(doc);
        first.push_back(std::uint32_t(places.size()));
    }
}

std::vector<qint64> documentsWith(const QList<WordPart>& parts,
                                  const QHash<QString, TokenList>& lists)
{
    std::vector<const TokenList*> of;
    for (const WordPart& part : parts) {
        const auto it = lists.constFind(part.token);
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
            at[k] = std::size_t(std::lower_bound(docs.begin() + qsizetype(at[k]), docs.end(), doc) -
                                docs.begin());
            inAll = at[k] < docs.size() && docs[at[k]] == doc;
        }
        if (!inAll)
            continue;
        for (std::uint32_t j = lead.first[i]; j < lead.first[i + 1]; ++j) {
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
                break;
            }
        }
    }
    return found;
}

} // namespace archiva::contentindex
