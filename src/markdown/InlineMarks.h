#pragma once

#include "foundation/PieceBuffer.h"
#include "markdown/MdDoc.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>
#include <vector>

// Inline marks: "`code`", "**bold**" and "*italic*", in that order of priority. The
// reader converts every pair in a line it reads, the editor converts pairs live as they
// are typed, and the writer puts the marks back. Marks become semantic flags on the runs
// (code, bold, italic), never fonts, so a mark survives whatever fonts are installed.
//
// Rules, over the characters (grapheme clusters) of one paragraph:
// - an opening "*" of italic must have no "*" on either side (its closing "*" is not
//   checked), so a single "*" never opens inside "**";
// - the text between the marks is at least one character, contains no mark character of
//   its kind, and neither starts nor ends with a space " ";
// - a pair never spans a line feed;
// - a "*" inside a code span is code text: it never opens or closes bold or italic;
// - the first pair of the first kind that has one is taken, then the search starts over.
//
// All of it runs in time linear in the text (up to a logarithm for the order of
// matches): a pasted line full of unmatched marks costs no more than plain text.
namespace MarkdownAppKit {

enum class InlineKind { code, bold, italic };

inline constexpr std::array<InlineKind, 3> kInlineKinds{InlineKind::code, InlineKind::bold,
                                                        InlineKind::italic};

// "code", "bold", "italic".
QLatin1String inlineKindName(InlineKind kind);
// "`", "**", "*"; the closing mark equals the opening one.
QLatin1String inlineMark(InlineKind kind);

// One pair found in a text; ranges in UTF-16 units of the whole text. The inner range
// lies between the marks and is at least one unit long.
struct InlineMatch
{
    InlineKind kind = InlineKind::code;
    TextRange openRange;
    TextRange closeRange;
    TextRange innerRange;

    bool operator==(const InlineMatch &) const = default;
};

// The marks' ranges as they stood before `applyInlineMatch` deleted them, so the editor
// can move the caret back.
struct InlineHit
{
    TextRange openRange;
    TextRange closeRange;

    bool operator==(const InlineHit &) const = default;
};

// The characters (grapheme clusters) of a text with their UTF-16 starts.
class Characters
{
public:
    explicit Characters(const QString &text);

    qsizetype count() const { return m_starts.size(); }
    QStringView at(qsizetype index) const;
    // The UTF-16 start of character `index`; `count()` gives the text's length.
    qsizetype utf16Start(qsizetype index) const;
    const QString &text() const { return m_text; }

private:
    QString m_text;
    QList<qsizetype> m_starts;
};

// The first pair of one kind: the UTF-16 start of its opening mark and end of its
// closing mark.
std::optional<std::pair<qsizetype, qsizetype>> findInline(const Characters &chars, InlineKind kind);

// The UTF-16 length of the first `count` characters.
qsizetype utf16Offset(const Characters &chars, qsizetype count);

// Converts every pair in `runs`, paragraph by paragraph (a line feed separates
// paragraphs): the inner text gains the kind's flag and the marks are deleted. Flags the
// runs already have are kept, and the runs come back coalesced. The result is exactly
// what applying the first pair and starting over until none is left would give.
void applyInline(QList<MdRun> &runs);

// Appends `text` (one paragraph: no line feed) to `out` as `applyInline` would convert a
// run of it marked `base`: the same runs, coalesced with the last run of `out`, but
// each piece copied straight from `text` (the reader's path: one string per run), into
// `pieces` when given. With `first`, that run goes in before them (a list item's glyph),
// so the list is sized once.
void appendInline(QList<MdRun> &out, QStringView text, const MdRun &base, const MdRun *first = nullptr,
                  PieceBuffer *pieces = nullptr);

// What `text` (one paragraph) reads back as, unit by unit: `flags` gets one entry per
// UTF-16 unit, the code, bold and italic flags of the run it would land in, or
// kMarkDeleted for a mark the conversion takes away. Nothing is allocated once the
// scratch memory has grown.
inline constexpr quint8 kMarkCode = 1, kMarkBold = 2, kMarkItalic = 4, kMarkDeleted = 8;
void inlineFlags(QStringView text, std::vector<quint8> &flags);

// True when `text` holds a "*" or a "`": without one there is no mark to convert. One
// pass over the units, eight at a time where the processor has the instructions (the
// reader asks it of every line).
inline bool hasMarkCharacter(QStringView text)
{
    const char16_t *at = text.utf16();
    const char16_t *const end = at + text.size();
#if defined(__SSE2__)
    const __m128i star = _mm_set1_epi16(short(u'*'));
    const __m128i backtick = _mm_set1_epi16(short(u'`'));
    for (; end - at >= 8; at += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(units, star), _mm_cmpeq_epi16(units, backtick))))
            return true;
    }
#endif
    for (; at != end; ++at) {
        if (*at == u'*' || *at == u'`')
            return true;
    }
    return false;
}

// The first pair inside `range` of `text` (the caret's paragraph), kinds tried in order,
// with its ranges in offsets of `text`.
std::optional<InlineMatch> firstInlineMatch(const QString &text, TextRange range);

// Adds the match's flag over its inner range, deletes the closing mark, then the
// opening mark, and returns both ranges as they were.
InlineHit applyInlineMatch(QList<MdRun> &runs, const InlineMatch &match);

// Adds the kind's flag (code, bold or italic) over `range`.
void applyMarkOverRange(QList<MdRun> &runs, InlineKind kind, TextRange range);

} // namespace MarkdownAppKit
