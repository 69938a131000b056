#include "markdown/LinePrefix.h"

#include "foundation/Text.h"

namespace LinePrefix {

namespace {

// Code units of characters that never join the character before them (no extending,
// spacing or joining mark among them): CJK ideographs, kana without the combining sound
// marks U+3099 and U+309A, the CJK signs before the combining tone marks U+302A...U+302F,
// Hangul syllables, and the full-width forms before the half-width sound marks U+FF9E
// and U+FF9F.
bool neverExtends(char16_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x3029) || (c >= 0x3041 && c <= 0x3096)
        || (c >= 0x309B && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xFF01 && c <= 0xFF9D);
}

} // namespace

bool standsAloneAnywhere(char16_t c)
{
    return c < 0x300 || neverExtends(c);
}

bool isBoundary(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return true;
    // Nothing below U+0300 extends the character before it, so plain text costs nothing;
    // nor do the common Japanese letters and signs.
    if (standsAloneAnywhere(text.at(at).unicode()))
        return true;
    // Whether a character continues at `at` depends only on the code point there (an
    // extending mark, a joiner, a spacing mark) and on the code point before it.
    qsizetype from = at - 1;
    if (from > 0 && text.at(from).isLowSurrogate() && text.at(from - 1).isHighSurrogate())
        --from;
    const QStringView window = text.mid(from, std::min<qsizetype>(text.size() - from, at - from + 2));
    return Text::graphemeStarts(window).contains(at - from);
}

bool startsWith(QStringView text, QLatin1String prefix)
{
    // The first unit decides most lines without a string comparison.
    if (prefix.isEmpty() || text.isEmpty() || text.at(0) != QLatin1Char(prefix.at(0)))
        return prefix.isEmpty();
    return text.startsWith(prefix) && isBoundary(text, prefix.size());
}

} // namespace LinePrefix
