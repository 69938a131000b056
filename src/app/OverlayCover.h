#pragma once

#include <QObject>
#include <QPointer>
#include <QRegion>

#include <functional>

class QWidget;

// Spares a widget the paint of what a floating panel above it hides: a paint of the widget
// is cut to the part the panel leaves in sight, and one lying wholly under the panel is
// dropped. The panel paints every pixel of `covered` (its own coordinates) opaquely; what
// the widget drew there would be painted over in the same frame anyway.
class OverlayCover : public QObject
{
    Q_OBJECT
public:
    OverlayCover(QWidget *panel, std::function<QRegion()> covered, QObject *parent = nullptr);

    // The widget under the panel; null stops.
    void watch(QWidget *target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_target;
    std::function<QRegion()> m_covered;
    bool m_sending = false;
};
