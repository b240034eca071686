/*
 * Presents a search's hits as a five-column grid whose cells are read from the index reader only
 * when first asked for, then cached until the next setHits. Names come through description(),
 * snippets and their mark positions through data(), and the recognised flag through recognised().
 * Every read passes its error to report(), which hands it to the window's callback later, from the
 * event loop, not while the grid paints.
 */
#include "hitmodel.h"

#include <utility>

namespace archiva {

HitModel::HitModel(contentindex::IndexReader& reader, QObject* parent)
    : QAbstractTableModel(parent), m_reader(reader)
{
}

void HitModel::setHits(const QList<contentindex::Hit>& hits, const QString& typed)
{
    // The reset brackets the cache clearing so views drop their rows first. The snippets depend on
    // the typed words, so they must go along with the hits.
    beginResetModel();
    m_hits = hits;
    m_typed = typed;
    m_descriptions.clear();
    m_snippets.clear();
    m_recognised.clear();
    endResetModel();
}

void HitModel::setReadFailed(std::function<void(const QString&)> failed)
{
    m_readFailed = std::move(failed);
}

const contentindex::Description* HitModel::description(int row) const
{
    if (row < 0 || row >= m_hits.size())
        return nullptr;
    const qint64 key = m_hits[row].key;
    auto it = m_descriptions.constFind(key);
    if (it == m_descriptions.cend()) {
        QString error;
        // The result is cached even when the read failed, so a failing row reports its error once
        // rather than on every repaint.
        it = m_descriptions.insert(key, m_reader.describe(key, &error));
        report(error);
    }
    return &*it;
}

qint64 HitModel::document(int row) const
{
    return row >= 0 && row < m_hits.size() ? m_hits[row].doc : -1;
}

int HitModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_hits.size());
}

int HitModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant HitModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const titles[] = {"文档名称", "所在菜单", "一级菜单", "文档地址",
                                         "内容摘要"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5)
        return QString::fromUtf8(titles[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QVariant HitModel::data(const QModelIndex& index, int role) const
{
    const bool mark = role == MarkStartRole || role == MarkLengthRole;
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole && !mark))
        return {};
    // Columns 0 to 3 all come from the hit's description; only the snippet column has a mark.
    if (index.column() < 4) {
        if (mark)
            return {};
        const contentindex::Description& d = *description(index.row());
        switch (index.column()) {
        case 0:
            return recognised(index.row()) ? d.name + QStringLiteral("（识别）") : d.name;
        case 1:
            return d.second;
        case 2:
            return d.first;
        default:
            return d.address;
        }
    }
    // Snippets and the recognised flag are cached by document, not by row, so two hits in the same
    // document share one read.
    const qint64 doc = m_hits[index.row()].doc;
    auto it = m_snippets.constFind(doc);
    if (it == m_snippets.cend()) {
        QString error;
        it = m_snippets.insert(doc, m_reader.snippet(doc, m_typed, &error));
        report(error);
    }
    if (!mark)
        return it->text;
    // A negative markStart means the snippet has no mark. Invalid variants then make the delegate
    // paint the cell plainly.
    if (it->markStart < 0)
        return {};
    return role == MarkStartRole ? it->markStart : it->markLength;
}

bool HitModel::recognised(int row) const
{
    const qint64 doc = m_hits[row].doc;
    auto it = m_recognised.constFind(doc);
    if (it == m_recognised.cend()) {
        QString error;
        it = m_recognised.insert(doc, m_reader.recognised(doc, &error));
        report(error);
    }
    return *it;
}

void HitModel::report(const QString& error) const
{
    if (error.isEmpty() || !m_readFailed)
        return;
    // Queued, so the callback runs after data() has returned and painting is over. The lambda
    // holds its own copy of the callback, so a later setReadFailed does not change which one runs.
    QMetaObject::invokeMethod(
        const_cast<HitModel*>(this), [f = m_readFailed, error] { f(error); }, Qt::QueuedConnection);
}

} // namespace archiva
