#pragma once

#include "editor/EditorSearch.h"

#include <QAbstractListModel>
#include <QHash>

#include <functional>

// The rows of the search panel's hit list: one per hit, and which one is active. A row's
// snippet and date are made only when the view asks for the row, which it does only as
// the row comes into sight, so a query with many hits costs the rows shown alone.
//
// A list view places every row it has, one by one (40 ms for the 200,000 hits of a
// one-letter query in a long note), so the model offers the first kFirstRows hits and more
// as the list is scrolled to its end (fetchMore) or a later hit becomes the active one.
class SearchHitModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // The hit of a row (an EditorSearchHit) under this role; Qt::DisplayRole gives its
    // snippet, for the view's accessibility.
    static constexpr int kHitRole = Qt::UserRole + 1;
    static constexpr int kActiveRole = Qt::UserRole + 2;

    // Makes the row of hit `index`.
    using RowSource = std::function<EditorSearchHit(int index)>;

    explicit SearchHitModel(QObject *parent = nullptr);

    void setRowSource(RowSource source);

    // `count` hits with hit `activeIndex` active. Hits searched again (another `revision`)
    // are made again as they are shown: another number of rows resets the list, the same
    // number keeps its scroll position. The same revision with another active hit repaints
    // the two rows.
    void setHits(int count, quint64 revision, int activeIndex);
    int activeIndex() const { return m_activeIndex; }
    // The number of hits; rowCount() is the rows offered so far.
    int hitCount() const { return m_count; }
    // Offers the rows up to hit `index` (and a few more) when it is not offered yet.
    void showRow(int index);

    static constexpr int kFirstRows = 1000;

    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    const EditorSearchHit &row(int index) const;

    RowSource m_source;
    // Offers rows up to `rows` (at most the hit count).
    void offer(int rows);

    int m_count = 0;
    int m_offered = 0;
    quint64 m_revision = 0;
    int m_activeIndex = 0;
    // The rows made since the hits were last searched; a paint asks for each row shown
    // several times.
    mutable QHash<int, EditorSearchHit> m_made;
};

Q_DECLARE_METATYPE(EditorSearchHit)
