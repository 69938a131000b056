#pragma once

#include "editor/EditorSearch.h"

#include <QAbstractListModel>
#include <QList>

// The rows of the search panel's hit list: one per hit, and which one is active. The
// view asks for a row only as it scrolls into sight, so a query with many hits costs its
// rows' painting only.
class SearchHitModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // The hit of a row (an EditorSearchHit) under this role; Qt::DisplayRole gives its
    // snippet, for the view's accessibility.
    static constexpr int kHitRole = Qt::UserRole + 1;
    static constexpr int kActiveRole = Qt::UserRole + 2;

    explicit SearchHitModel(QObject *parent = nullptr);

    // New hits reset the rows; the same hits with another active one repaint the two rows.
    void setHits(const QList<EditorSearchHit> &hits, int activeIndex);
    const QList<EditorSearchHit> &hits() const { return m_hits; }
    int activeIndex() const { return m_activeIndex; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<EditorSearchHit> m_hits;
    int m_activeIndex = 0;
};

Q_DECLARE_METATYPE(EditorSearchHit)
