#include "theme/TagColor.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

// Expected slots worked out independently of the code, so a change of hash (or a seeded
// one) shows up here and not as tags recoloured between launches.
TEST(TagColor, PaletteIndexIsFixedPerTag)
{
    struct Row
    {
        const char *tag;
        int slot;
    };
    const Row rows[] = {
        {"", 5},                    // no code points: 5381 mod 8
        {"a", 4},
        {"A", 4},                   // ASCII case changes the value by 32
        {"abc", 5},
        {"work", 6},
        {"Work", 6},
        {"c++", 6},
        {"to-do", 0},
        {"2025", 6},
        {"仕事", 3},
        {"日記", 0},
        {"買い物", 7},
        {"読書メモ", 1},
        {"旅行", 4},
        {"work ", 2},               // hashed as given, no trimming
        {" work", 4},
        {"仕事 ", 5},
        {"😀", 3},                  // one code point, not two UTF-16 units (which give 0)
        {"家族👨‍👩‍👧", 0},
        {"\u00E9", 4},  // precomposed é: one value
        {"e\u0301", 1}, // e + combining accent: two values
    };
    for (const Row &row : rows)
        EXPECT_EQ(TagColor::paletteIndex(QString::fromUtf8(row.tag)), row.slot) << row.tag;

    // A lone surrogate counts as U+FFFD.
    EXPECT_EQ(TagColor::paletteIndex(QString(QChar(0xD800))), 0);
    EXPECT_EQ(TagColor::paletteIndex(QString(QChar(0xFFFD))), 0);
}

TEST(TagColor, EverySlotHasItsLightAndDarkVariant)
{
    // The single letters a...h land in slots 4, 5, 6, 7, 0, 1, 2, 3.
    struct Row
    {
        const char16_t *tag;
        int slot;
        quint32 light;
        quint32 dark;
    };
    const Row rows[] = {
        {u"e", 0, 0xFDE8E8, 0x5C2B2B}, {u"f", 1, 0xFDEEDC, 0x5C4426},
        {u"g", 2, 0xFBF3D0, 0x57502A}, {u"h", 3, 0xE2F1E4, 0x2E4A33},
        {u"a", 4, 0xDFF0F0, 0x2A4A4A}, {u"b", 5, 0xE2ECF9, 0x2C3F58},
        {u"c", 6, 0xECE6F6, 0x413458}, {u"d", 7, 0xF0F0EF, 0x46464A},
    };
    for (const Row &row : rows) {
        const QString tag = QString::fromUtf16(row.tag);
        ASSERT_EQ(TagColor::paletteIndex(tag), row.slot);
        EXPECT_EQ(TagColor::variants(row.slot).light.hex, row.light);
        EXPECT_EQ(TagColor::variants(row.slot).dark.hex, row.dark);
        EXPECT_EQ(TagColor::background(tag, ColorScheme::light), QColor::fromRgb(row.light));
        EXPECT_EQ(TagColor::background(tag, ColorScheme::dark), QColor::fromRgb(row.dark));
    }
}

} // namespace
