#include "theme/TagColor.h"

#include <QtGlobal>

#include <array>

namespace {

// Pale tints and deep shades of red, orange, yellow, green, teal, blue, purple, grey.
constexpr std::array<TagColor::Variants, TagColor::kSlotCount> kSlots{{
    {{0xFDE8E8}, {0x5C2B2B}},
    {{0xFDEEDC}, {0x5C4426}},
    {{0xFBF3D0}, {0x57502A}},
    {{0xE2F1E4}, {0x2E4A33}},
    {{0xDFF0F0}, {0x2A4A4A}},
    {{0xE2ECF9}, {0x2C3F58}},
    {{0xECE6F6}, {0x413458}},
    {{0xF0F0EF}, {0x46464A}},
}};

} // namespace

int TagColor::paletteIndex(QStringView tag)
{
    // Never a library hash: those are seeded per process and would recolour tags at
    // every launch.
    quint32 h = 5381;
    for (const uint scalar : tag.toUcs4())
        h = h * 31u + quint32(scalar);
    return int(h % quint32(kSlotCount));
}

TagColor::Variants TagColor::variants(int slot)
{
    return kSlots[std::size_t(((slot % kSlotCount) + kSlotCount) % kSlotCount)];
}

QColor TagColor::background(QStringView tag, ColorScheme scheme)
{
    const Variants pair = variants(paletteIndex(tag));
    return (scheme == ColorScheme::dark ? pair.dark : pair.light).color();
}
