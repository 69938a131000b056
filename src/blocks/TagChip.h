#pragma once

#include "theme/ColorScheme.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>

// One tag as a capsule in the tag's colour: the tag at 11 px medium and, on a chip that
// removes its tag, a small cross after it. Padding 8 × 3, text and cross 3 apart. A chip
// narrower than its text shortens the text with an ellipsis.
class TagChip : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kPaddingX = 8;
    static constexpr int kPaddingY = 3;
    static constexpr int kSpacing = 3;
    static constexpr int kCrossSize = 8;

    TagChip(const QString &tag, bool removable, ColorScheme scheme, QWidget *parent = nullptr);

    QString tag() const { return text(); }
    bool isRemovable() const { return m_removable; }
    QColor fill() const { return m_fill; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int textWidth() const;

    bool m_removable;
    QColor m_fill;
    QColor m_foreground;
};
