#pragma once

#include <QFrame>

// The rounded card under the rows and groups of the settings tabs: radius 7, the faint
// fill of the scheme and a hairline of the separator colour at 30 %. Lay the card's
// content into it.
class SettingsCardBackground : public QFrame
{
    Q_OBJECT
public:
    explicit SettingsCardBackground(QWidget *parent = nullptr);

    // Paints the card shape into `rect` (also used by the theme cells).
    static void paintCard(QPainter &painter, const QRectF &rect, const QColor &fill, const QColor &stroke,
                          qreal strokeWidth);

protected:
    void paintEvent(QPaintEvent *event) override;
};
