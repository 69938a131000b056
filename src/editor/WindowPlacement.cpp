/*
 * Computes a frame-inclusive rectangle centred on a point inside a screen's available area, then
 * applies it to a top-level widget and ties that widget to its owner's window. place looks for a
 * screen at the centre, then the owner's screen, then the primary screen.
 */
#include "editor/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace WindowPlacement {

QRect centredInside(QSize size, QPoint centre, const QRect &available)
{
    const QRect room = available.marginsRemoved(kFrameAllowance);
    // When the area cannot even hold the margins, the window keeps its full size at the area's
    // corner.
    if (room.isEmpty())
        return QRect(available.topLeft(), size);
    const QSize fitted = size.boundedTo(room.size());
    QRect rect(QPoint(0, 0), fitted);
    rect.moveCenter(centre);
    // The clamp keeps the whole fitted rectangle inside `room`: with `room` spanning 0..99 and a
    // width of 40, the left edge ends up between 0 and 60.
    rect.moveLeft(std::clamp(rect.left(), room.left(), room.right() + 1 - fitted.width()));
    rect.moveTop(std::clamp(rect.top(), room.top(), room.bottom() + 1 - fitted.height()));
    return rect;
}

void place(QWidget &window, QPoint centre, const QWidget *owner)
{
    QScreen *screen = QGuiApplication::screenAt(centre);
    if (!screen && owner)
        screen = owner->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect rect = centredInside(window.size(), centre, screen->availableGeometry());
        window.resize(rect.size());
        // A top-level widget's position is its frame's: the frame goes where the window
        // manager's title bar was allowed for.
        window.move(rect.topLeft() - QPoint(kFrameAllowance.left(), kFrameAllowance.top()));
    }
    if (owner && owner->window() && owner->window() != &window) {
        // winId creates the native window, so windowHandle is non-null when the transient parent
        // is set.
        window.winId();
        if (QWindow *handle = window.windowHandle())
            handle->setTransientParent(owner->window()->windowHandle());
    }
}

} // namespace WindowPlacement
