#pragma once

#include <QLabel>

// A small word on a capsule of the faint fill ("既定" beside the default backup folder):
// 9 pixels, semibold, secondary colour.
class CapsuleBadge : public QLabel
{
    Q_OBJECT
public:
    explicit CapsuleBadge(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
