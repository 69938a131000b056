#pragma once

#include "theme/NarveloTheme.h"

#include <QAbstractButton>

class QVariantAnimation;

// The floating round "+" of the editor column: a 44 px circle in the theme's accent with
// a plus in white or black (whichever reads on the accent), over a soft shadow. While the
// pointer is over it the circle grows to 1.06 and the shadow deepens, eased out over
// 120 ms both ways. A click runs the new-note action once.
class NewNoteButton : public QAbstractButton
{
    Q_OBJECT
public:
    // Room around the circle for the grown circle and its widest shadow.
    static constexpr int kSide = 64;
    static constexpr int kCircle = 44;
    static constexpr int kPlus = 18;
    static constexpr int kAnimationMs = 120;
    static inline const QString kTitle = QStringLiteral("新規ノート");

    explicit NewNoteButton(const NarveloTheme &theme, QWidget *parent = nullptr);

    void setTheme(const NarveloTheme &theme);
    NarveloTheme theme() const { return m_theme; }
    // The colour of the plus on the current accent.
    QColor plusColor() const;

    bool isHovering() const { return m_hovering; }
    // Where the hover animation stands: 0 at rest, 1 fully hovered.
    qreal hoverProgress() const { return m_progress; }
    qreal scale() const { return 1.0 + 0.06 * m_progress; }
    qreal shadowAlpha() const { return 0.18 + 0.10 * m_progress; }
    qreal shadowRadius() const { return 5.0 + 2.0 * m_progress; }
    QVariantAnimation *hoverAnimation() const { return m_animation; }

    QSize sizeHint() const override { return QSize(kSide, kSide); }
    // The circle's centre in the button.
    QPointF circleCentre() const { return QPointF(width() / 2.0, height() / 2.0 - 1); }

protected:
    // Only the circle takes clicks, not the shadow around it.
    bool hitButton(const QPoint &pos) const override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovering(bool hovering);

    NarveloTheme m_theme;
    bool m_hovering = false;
    qreal m_progress = 0;
    QVariantAnimation *m_animation = nullptr;
};
