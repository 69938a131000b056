#pragma once

#include "theme/NarveloTheme.h"

#include <QAbstractButton>

// One card of the theme grid: the theme's name (with a check in its accent when it is the
// chosen one), its five swatches and "Light" or "Dark". The whole card is the hit area; a
// click emits clicked(), also on the chosen card.
class ThemeCell : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ThemeCell(NarveloTheme theme, QWidget *parent = nullptr);

    NarveloTheme theme() const { return m_theme; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    NarveloTheme m_theme;
    bool m_selected = false;
};
