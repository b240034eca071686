#pragma once

#include "archiva/contentindex/indexreader.h"
#include "archiva/contentindex/searcher.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

#include <functional>

namespace archiva {

// The hits of a content search as a grid: name, second-level and first-level
// menu, address, and the text around the hit. A hit's names and its snippet
// are read only when its cells are first drawn. A name ends in （识别） when
// the document's text was recognised from a scan: its hits may miss or
// mistake characters.
class HitModel : public QAbstractTableModel
{
public:
    // Of the snippet column: where its 【…】 is (brackets included).
    enum Role { MarkStartRole = Qt::UserRole + 1, MarkLengthRole };

    HitModel(contentindex::IndexReader& reader, QObject* parent);

    void setHits(const QList<contentindex::Hit>& hits, const QString& typed);
    // Told (later, from the event loop) when a row could not be read.
    void setReadFailed(std::function<void(const QString&)> failed);

    // A hit's names; null when there is no such row.
    const contentindex::Description* description(int row) const;
    // A hit's document, -1 when there is no such row.
    qint64 document(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    bool recognised(int row) const;
    // Rows are read while the grid paints: the window hears of it after.
    void report(const QString& error) const;

    std::function<void(const QString&)> m_readFailed;
    contentindex::IndexReader& m_reader;
    QList<contentindex::Hit> m_hits;
    mutable QHash<qint64, contentindex::Description> m_descriptions;
    QString m_typed;
    mutable QHash<qint64, contentindex::Snippet> m_snippets;
    mutable QHash<qint64, bool> m_recognised;
};

} // namespace archiva
