#pragma once

// Whether the interface is drawn light or dark. The chosen theme decides it, not the
// desktop, so the application looks the same on every desktop.
enum class ColorScheme { light, dark };
