#include "app/SearchHitModel.h"

SearchHitModel::SearchHitModel(QObject *parent) : QAbstractListModel(parent) {}

void SearchHitModel::setHits(const QList<EditorSearchHit> &hits, int activeIndex)
{
    if (hits != m_hits) {
        beginResetModel();
        m_hits = hits;
        m_activeIndex = activeIndex;
        endResetModel();
        return;
    }
    if (activeIndex == m_activeIndex)
        return;
    const int previous = m_activeIndex;
    m_activeIndex = activeIndex;
    for (const int row : {previous, activeIndex}) {
        if (row >= 0 && row < m_hits.size())
            emit dataChanged(index(row), index(row), {kActiveRole});
    }
}

int SearchHitModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_hits.size());
}

QVariant SearchHitModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_hits.size())
        return {};
    const EditorSearchHit &hit = m_hits.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return hit.context;
    case kHitRole:
        return QVariant::fromValue(hit);
    case kActiveRole:
        return hit.index == m_activeIndex;
    default:
        return {};
    }
}
