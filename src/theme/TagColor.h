#pragma once

#include "theme/ColorScheme.h"
#include "theme/ThemeColor.h"

#include <QColor>
#include <QStringView>

// Chip colours of tags. The slot depends only on the tag's text through a fixed, unseeded
// hash, so a tag keeps its colour everywhere, across launches and devices. Each slot has a
// light and a dark variant; the theme's scheme at paint time picks one.
namespace TagColor {

inline constexpr int kSlotCount = 8;

struct Variants
{
    ThemeColor light;
    ThemeColor dark;
};

// The slot 0...7 of a tag, hashed exactly as given (no trimming, folding or
// normalisation): h = 5381, then h = h * 31 + code point for every code point, modulo
// 2^32; the slot is h modulo 8. A lone surrogate counts as U+FFFD.
int paletteIndex(QStringView tag);

// The two variants of a slot in 0...kSlotCount-1 (other values wrap around).
Variants variants(int slot);

// The chip background of a tag for the scheme it is drawn in.
QColor background(QStringView tag, ColorScheme scheme);

} // namespace TagColor
