#pragma once

#include <QLayout>
#include <QList>
#include <QPoint>
#include <QSize>

#include <optional>

// Lays its items out in rows, left to right, starting a new row when the next item would
// pass the right edge; items keep their size hints, and one wider than the whole row is
// cut to its width. One spacing between items and rows.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(int spacing, QWidget *parent = nullptr);
    ~FlowLayout() override;

    // Where items of `sizes` go in rows of at most `width` (no limit when absent): one
    // origin per item, and the size they take together. The first item of a row never
    // wraps, however wide it is.
    struct Arrangement
    {
        QSize size;
        QList<QPoint> origins;
    };
    static Arrangement arrange(const QList<QSize> &sizes, int spacing, std::optional<int> width);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    // The shown items and their size hints.
    QList<QLayoutItem *> shownItems() const;
    QList<QSize> hints(const QList<QLayoutItem *> &items) const;

    QList<QLayoutItem *> m_items;
};
