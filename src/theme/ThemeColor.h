#pragma once

#include <QColor>
#include <QHashFunctions>
#include <QtGlobal>

// One palette colour as 0xRRGGBB (the top byte is zero); equal and hashed by that value.
struct ThemeColor
{
    quint32 hex = 0;

    // The opaque sRGB colour of the value.
    QColor color() const
    {
        return QColor::fromRgb(int((hex >> 16) & 0xFF), int((hex >> 8) & 0xFF), int(hex & 0xFF));
    }

    friend constexpr bool operator==(ThemeColor a, ThemeColor b) { return a.hex == b.hex; }
    friend size_t qHash(ThemeColor c, size_t seed = 0) { return ::qHash(c.hex, seed); }
};
