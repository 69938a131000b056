#pragma once

#include <QLatin1String>
#include <QStringView>

// Prefix tests of the Markdown line grammar. A marker such as "- " or "```" counts only
// when it ends on a character boundary: "- " followed by a combining accent is no bullet,
// because the space and the accent form one character. Cutting there would separate the
// accent from its base and the writer would not give the line back.
namespace LinePrefix {

// The rest of startsWith, once the first units agree.
bool startsWithFromSecond(QStringView text, QLatin1String prefix);

// True when `text` starts with `prefix` (ASCII) and a character boundary follows it. The
// first unit decides most lines in place, without a call.
inline bool startsWith(QStringView text, QLatin1String prefix)
{
    if (prefix.isEmpty() || text.isEmpty() || text.front().unicode() != uchar(prefix.front().toLatin1()))
        return prefix.isEmpty();
    return startsWithFromSecond(text, prefix);
}

// True when a character (grapheme cluster) boundary lies at UTF-16 offset `at`; the
// code point before `at` must not be a regional indicator or part of an emoji sequence
// (it is a digit or an ASCII mark wherever this is used).
bool isBoundary(QStringView text, qsizetype at);

// True for a code unit that is a character of its own wherever it stands: below U+0300
// (no extending, spacing or prepended mark there; a CR joins only a line feed), or one
// of the common letters and signs that never join the character before them: CJK
// ideographs, kana without the combining sound marks U+3099 and U+309A, the CJK signs
// before the combining tone marks U+302A...U+302F, Hangul syllables, and the full-width
// forms before the half-width sound marks U+FF9E and U+FF9F.
inline bool standsAloneAnywhere(char16_t c)
{
    return c < 0x300 || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x3029) || (c >= 0x3041 && c <= 0x3096)
        || (c >= 0x309B && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xFF01 && c <= 0xFF9D);
}

} // namespace LinePrefix
