#pragma once

#include <QIcon>
#include <QString>

// How the desktop knows the application: the name its data folder and window class carry,
// the desktop entry the shell matches the window to, and the icon of the window and the
// menu entry. The installed desktop entry, icon and AppStream file carry the same id.
namespace ApplicationIdentity {

// The application's name: the data folder ("~/.local/share/Narvelo") and the window class
// (the desktop entry's StartupWMClass) are named after it.
inline constexpr char16_t kName[] = u"Narvelo";
// The desktop entry's file name without ".desktop", the icon's name in the theme and the
// AppStream id.
inline constexpr char16_t kDesktopId[] = u"org.narvelo.Narvelo";

// The application icon from the program's own resources: the same pictures the desktop's
// icon theme is given at install.
QIcon icon();

// Names the application and gives it its icon and desktop entry. Called once, right after
// the application object is made and before any window or folder is.
void apply();

} // namespace ApplicationIdentity
