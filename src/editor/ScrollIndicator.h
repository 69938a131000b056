#pragma once

#include "foundation/OneShotTimer.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QAbstractScrollArea;
class QPropertyAnimation;

// A thin knob laid over the editor column in place of the scroll bars. It fades in while
// the note scrolls, fades out 1.2 s after the scrolling stops, widens under the pointer and
// can be dragged. It takes the mouse only within 6 px of the knob (its mask); every other
// click goes through to the text below, and with no knob it takes none at all.
//
// It reads the scroll area's vertical scroll bar (value, range, page step) and the
// viewport's height, never the document's size, which would lay the whole note out.
class ScrollIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
public:
    static constexpr qreal kKnobWidth = 5;
    static constexpr qreal kActiveKnobWidth = 9;
    static constexpr qreal kRightMargin = 3;
    static constexpr qreal kVerticalInset = 4;
    static constexpr qreal kMinKnobHeight = 32;
    // How far around the knob the pointer still counts as on it.
    static constexpr qreal kHitSlop = 6;
    static constexpr std::chrono::milliseconds kHideDelay{1200};
    static constexpr std::chrono::milliseconds kFadeInDuration{120};
    static constexpr std::chrono::milliseconds kFadeOutDuration{450};

    // What the knob's place depends on, in pixels.
    struct Metrics
    {
        qreal visibleHeight = 0;
        qreal documentHeight = 0;
        // The scroll offset from the top.
        qreal position = 0;
        qreal ownHeight = 0;
        qreal ownWidth = 0;
        // Hovered or dragged: the wide knob.
        bool active = false;
    };
    // The knob in the indicator's coordinates; none when the text fits (within 1 px) or the
    // indicator has no room for a track. The knob is at least 32 px high but never higher
    // than its track.
    static std::optional<QRectF> knobRect(const Metrics &metrics);
    // The scroll offset for a drag: the knob's top follows the pointer (less the grab
    // offset), kept on its track. None when the knob cannot move.
    static std::optional<qreal> dragPosition(qreal pointerY, qreal grabOffset, qreal ownHeight, qreal knobHeight,
                                             qreal scrollRange);
    // The knob's colour at rest for the light or dark appearance.
    static QColor restingColor(bool dark);

    explicit ScrollIndicator(QAbstractScrollArea *scrollArea, QWidget *parent = nullptr,
                             std::unique_ptr<OneShotTimer> hideTimer = nullptr);
    ~ScrollIndicator() override;

    QAbstractScrollArea *scrollArea() const { return m_scrollArea; }

    QColor accentColor() const { return m_accentColor; }
    void setAccentColor(const QColor &color);
    bool isDarkAppearance() const { return m_dark; }
    void setDarkAppearance(bool dark);
    // Zero durations set the opacity at once (tests).
    void setFadeDurations(std::chrono::milliseconds fadeIn, std::chrono::milliseconds fadeOut);

    Metrics metrics() const;
    std::optional<QRectF> knobRect() const { return knobRect(metrics()); }
    QColor knobColor() const;

    bool isShown() const { return m_shown; }
    bool isHovering() const { return m_hovering; }
    bool isDragging() const { return m_dragging; }
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);
    const OneShotTimer &hideTimer() const { return *m_hideTimer; }

    // The scroll position changed: redraw and show the knob for a while.
    void scrollDidChange();
    // The document's height changed: redraw only.
    void documentDidResize();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void revealThenScheduleHide();
    void setKnobVisible(bool visible);
    // Redraws and fits the mouse region to the knob.
    void refresh();

    // The knob as refresh() last fitted and drew it.
    struct Drawn
    {
        std::optional<QRectF> knob;
        QColor color;
        bool operator==(const Drawn &) const = default;
    };

    QPointer<QAbstractScrollArea> m_scrollArea;
    std::unique_ptr<OneShotTimer> m_hideTimer;
    // Never equal to a real one, so that the first refresh fits and draws.
    std::optional<Drawn> m_drawn;
    QPropertyAnimation *m_fade = nullptr;
    QColor m_accentColor;
    bool m_dark = false;
    bool m_hovering = false;
    bool m_dragging = false;
    bool m_shown = false;
    qreal m_dragGrabOffset = 0;
    qreal m_opacity = 0;
    std::chrono::milliseconds m_fadeIn = kFadeInDuration;
    std::chrono::milliseconds m_fadeOut = kFadeOutDuration;
};
