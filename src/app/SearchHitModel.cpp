/*
 * Offers search hits to a list view in growing batches and builds each row lazily through the
 * RowSource, caching built rows by index in a bounded hash. setHits chooses between a full reset,
 * a content refresh of the offered rows, and a repaint of two rows. fetchMore and showRow grow the
 * offered count through offer().
 */
#include "app/SearchHitModel.h"

#include <algorithm>

namespace {

// Rows kept at most: a few screens of the list; scrolling further makes them again.
constexpr qsizetype kMadeRowsKept = 512;

} // namespace

SearchHitModel::SearchHitModel(QObject *parent) : QAbstractListModel(parent) {}

void SearchHitModel::setRowSource(RowSource source)
{
    beginResetModel();
    m_source = std::move(source);
    m_made.clear();
    endResetModel();
}

void SearchHitModel::setHits(int count, quint64 revision, int activeIndex)
{
    count = std::max(count, 0);
    if (count != m_count) {
        beginResetModel();
        m_count = count;
        // At least kFirstRows, and far enough to include the active hit. For example, 50 hits with
        // active 10 offer 50; 5000 hits with active 3000 offer min(5000, 4000) = 4000.
        m_offered = std::min(count, std::max(kFirstRows, activeIndex + kFirstRows));
        m_revision = revision;
        m_activeIndex = activeIndex;
        m_made.clear();
        endResetModel();
        return;
    }
    if (revision != m_revision) {
        m_revision = revision;
        m_activeIndex = activeIndex;
        m_made.clear();
        // The count is the same, so no rows are inserted or removed; only their content is
        // invalidated, and the view keeps its scroll position.
        if (m_offered > 0)
            emit dataChanged(index(0), index(m_offered - 1));
        return;
    }
    if (activeIndex == m_activeIndex)
        return;
    const int previous = m_activeIndex;
    m_activeIndex = activeIndex;
    for (const int row : {previous, activeIndex}) {
        if (row >= 0 && row < m_offered)
            emit dataChanged(index(row), index(row), {kActiveRole});
    }
}

int SearchHitModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_offered;
}

bool SearchHitModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_offered < m_count;
}

void SearchHitModel::fetchMore(const QModelIndex &parent)
{
    if (!parent.isValid())
        offer(m_offered + std::max(kFirstRows, m_offered));
}

void SearchHitModel::showRow(int index)
{
    if (index >= m_offered)
        offer(std::max(index + kFirstRows, m_offered + std::max(kFirstRows, m_offered)));
}

void SearchHitModel::offer(int rows)
{
    rows = std::min(rows, m_count);
    if (rows <= m_offered)
        return;
    beginInsertRows(QModelIndex(), m_offered, rows - 1);
    m_offered = rows;
    endInsertRows();
}

const EditorSearchHit &SearchHitModel::row(int index) const
{
    const auto found = m_made.constFind(index);
    if (found != m_made.cend())
        return *found;
    // Clearing drops every cached row, including rows in sight, which are rebuilt when next asked
    // for.
    if (m_made.size() >= kMadeRowsKept)
        m_made.clear();
    EditorSearchHit made = m_source ? m_source(index) : EditorSearchHit{};
    // A row the source no longer has (the note changed under the list) shows empty, under
    // its own index.
    made.index = index;
    // QHash insertion can invalidate references, so callers use the returned reference before the
    // next row() call.
    return *m_made.insert(index, std::move(made));
}

QVariant SearchHitModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_offered)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return row(index.row()).context;
    case kHitRole:
        return QVariant::fromValue(row(index.row()));
    case kActiveRole:
        return index.row() == m_activeIndex;
    default:
        return {};
    }
}
