#pragma once

#include "theme/NarveloTheme.h"

#include <QStyledItemDelegate>

// Draws one row of the search panel's hit list: the entry date in a 70 px column, then the
// snippet on one line with the match in the accent, semibold, cut with "…" at the end
// when it does not fit; the active row on a light wash of the accent.
class SearchHitDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kInsetX = 10;
    static constexpr int kInsetY = 6;
    static constexpr int kDateWidth = 70;
    static constexpr int kSpacing = 10;
    static constexpr int kDatePixelSize = 11;
    static constexpr qreal kSnippetPixelSize = 12.5;

    explicit SearchHitDelegate(QObject *parent = nullptr);

    void setTheme(const NarveloTheme &theme) { m_theme = theme; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The fonts of a row, from the view's font.
    static QFont dateFont(const QFont &base);
    static QFont snippetFont(const QFont &base);
    static QFont matchFont(const QFont &base);

    // Lays out a sample row in the row fonts and formats a date in the local zone once, so
    // the first rows painted do not wait for the fonts' and the zone's loading.
    static void warmUp(const QFont &base);

private:
    NarveloTheme m_theme;
};
