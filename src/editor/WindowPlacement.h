#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a window the application opens by itself goes: over the window it belongs to, near
// what it shows, and whole on the screen. A window manager left to itself picks a corner
// of its own choosing, and a size fitted to one screen can hang off another.
namespace WindowPlacement {

// Room kept around the window for the window manager's title bar and borders, which are
// not known before the window is first shown.
inline constexpr QMargins kFrameAllowance{8, 40, 8, 8};

// A window's rectangle (without its frame) of `size` centred on `centre`, shrunk and moved
// as far as needed for it and its frame to lie inside `available`.
QRect centredInside(QSize size, QPoint centre, const QRect &available);

// Gives `window` (a top-level widget) the rectangle centred on `centre` inside the
// available area of the screen holding `centre`, and makes it a transient window of
// `owner`'s window, so that the window manager keeps it over that window.
void place(QWidget &window, QPoint centre, const QWidget *owner);

} // namespace WindowPlacement
