#pragma once

#include <QLatin1String>
#include <QStringView>
#include <QVariant>

#include <optional>

// The kind of a paragraph, stored as its integer raw value under the block-kind key.
// Kinds 7 and up are cards: the paragraph is one U+FFFC standing for the card.
enum class BlockKind : int {
    bullet = 0,        // "- " / "* " text, shown as "•" and a tab
    numbered = 1,      // "1. " text, shown as the number, "." and a tab
    checkbox = 2,      // "- [ ] " text, shown as "☐" and a tab
    checkboxChecked = 3, // "- [x] " text, shown as "☑" and a tab, the text struck through
    quote = 4,         // "> " text
    divider = 5,       // "---", shown as 13 em dashes
    noteBreak = 6,     // a note-break marker line, shown as 13 em dashes
    image = 7,
    file = 8,
    table = 9,
    code = 10,
    tearLine = 11,
    toggle = 12,
    task = 13,
    wish = 14,
    schedule = 15,
};

inline constexpr int kBlockKindCount = 16;

constexpr int rawValue(BlockKind kind)
{
    return static_cast<int>(kind);
}

// 0...15 give their kind; any other value means the paragraph has no kind (plain text).
std::optional<BlockKind> blockKindFromRaw(qint64 raw);

// The kind stored in a format property: only an integer value counts; a string, a bool,
// a floating-point number or a missing value is no kind.
std::optional<BlockKind> blockKindFromVariant(const QVariant &value);

// True for the kinds shown as a card (image ... schedule).
constexpr bool isCardKind(BlockKind kind)
{
    return rawValue(kind) >= rawValue(BlockKind::image);
}

// The case name ("bullet", "checkboxChecked", ...), for logs and test output.
QLatin1String caseName(BlockKind kind);

// The alignment of an image card's paragraph.
enum class ImageAlignment { left, center, right };

// Exactly "left", "center" or "right"; "Center" or " left" give nothing.
std::optional<ImageAlignment> imageAlignmentFromRaw(QStringView raw);
QLatin1String rawValue(ImageAlignment alignment);
