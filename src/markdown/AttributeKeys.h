#pragma once

#include <QLatin1String>

#include <array>

// The keys that carry the note's structure on the editor text. Each has a stable name
// and a property id for text formats. The ids are user-property numbers
// (QTextFormat::UserProperty is 0x100000); this library is GUI-free, so the editor
// adapter checks that base against QtGui.
struct AttributeKey
{
    int property;
    QLatin1String name;

    friend constexpr bool operator==(const AttributeKey &a, const AttributeKey &b)
    {
        return a.property == b.property;
    }
};

namespace NoteKeys {

inline constexpr int kUserPropertyBase = 0x100000;

// Integer 1, 2 or 3 on every character of a heading paragraph (no block kind there).
inline constexpr AttributeKey headingLevel{kUserPropertyBase + 1, QLatin1String("note.headingLevel")};
// True on every character of an inline-code run; only its presence is tested.
inline constexpr AttributeKey inlineCode{kUserPropertyBase + 2, QLatin1String("note.inlineCode")};
// A BlockKind raw value on every character of a list, quote, divider or note-break
// paragraph and on the one character of every card.
inline constexpr AttributeKey blockKind{kUserPropertyBase + 3, QLatin1String("note.blockKind")};
// One Markdown line written back verbatim (divider and note-break paragraphs).
inline constexpr AttributeKey rawBlock{kUserPropertyBase + 4, QLatin1String("note.rawBlock")};
// The date a journal paragraph was written.
inline constexpr AttributeKey noteDate{kUserPropertyBase + 5, QLatin1String("note.paragraphDate")};
// The 8-character id of a journal paragraph's dated run.
inline constexpr AttributeKey noteSectionId{kUserPropertyBase + 6, QLatin1String("note.paragraphSectionId")};

// Marks the editor text carries beside the keys above. Bold and italic are semantic, so a
// mark survives whatever fonts are installed.
inline constexpr AttributeKey bold{kUserPropertyBase + 7, QLatin1String("note.bold")};
inline constexpr AttributeKey italic{kUserPropertyBase + 8, QLatin1String("note.italic")};
// The struck-through content of a ticked box.
inline constexpr AttributeKey strike{kUserPropertyBase + 9, QLatin1String("note.strike")};
// The glyph prefix of a list item ("•", the number and ".", "☐", "☑", then a tab).
inline constexpr AttributeKey glyph{kUserPropertyBase + 10, QLatin1String("note.glyph")};
// The card behind a U+FFFC.
inline constexpr AttributeKey cardRef{kUserPropertyBase + 11, QLatin1String("note.cardRef")};
// A stand-in for a character a text block cannot hold; the value is the original text.
inline constexpr AttributeKey rawChar{kUserPropertyBase + 12, QLatin1String("note.rawChar")};

// True on a dated paragraph whose date and id are those of the paragraph above it (a run's
// paragraphs after its first): such paragraphs share one block format per look.
inline constexpr AttributeKey keysAbove{kUserPropertyBase + 13, QLatin1String("note.keysAbove")};

inline constexpr std::array<AttributeKey, 13> kAll{headingLevel, inlineCode, blockKind, rawBlock,
                                                   noteDate, noteSectionId, bold, italic,
                                                   strike, glyph, cardRef, rawChar, keysAbove};

} // namespace NoteKeys
