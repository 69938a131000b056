#pragma once

#include "markdown/BlockKind.h"
#include "markdown/MdCard.h"
#include "markdown/MdDoc.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

// The Markdown writer: an MdDoc back to the note's lines. It gives exactly one element
// per paragraph, in order (a block card's lines joined by "\n" in one element), so the
// journal storage can pair the elements with the paragraphs' dates and ids by position.
//
// Per paragraph, first rule that applies:
// 1. An empty paragraph is an empty line, whatever keys it carries.
// 2. A card: its Markdown form. Text that stands in the same paragraph before or after
//    the card is written on its own line before or after it; nothing is dropped.
// 3. A raw line (divider, note-break): the raw line while the paragraph shows only em
//    dashes and spaces; once the user typed into it, what they typed.
// 4. A divider, note-break or tear-line kind without its raw line or card: "---" while
//    it shows only em dashes and spaces, else its text without the dashes.
// 5. Exactly 13 em dashes: "---".
// 6. A heading: "#", "##" or "###", a space and the text (bold and italic are the
//    heading's look and are not written; inline code keeps its backticks and any bold or
//    italic marked on it).
// 7. A list item: "- ", "N. ", "- [ ] ", "- [x] " and the text after the glyph; a quote:
//    "> " and the text.
// 8. Anything else: the text with its marks; a line that would read back as another
//    block gets one leading U+200B, which the reader takes away again (opensBlock).
// Numbered items are renumbered 1, 2, 3 per run; an empty line inside a run does not end
// it, any other paragraph does.
//
// Block bodies are guarded: a code line starting with three backticks, a "</details>"
// line in a toggle body, and a tear-line or note-break marker line in either body get a
// leading U+200B (zero-width space), so they can neither end the block early nor be
// taken for the note's structure. The reader keeps the U+200B, so the text is stable.
namespace MarkdownAppKit {

inline constexpr char16_t kBodyGuard = u'\u200B';

QStringList markdownLines(const MdDoc &doc);

// markdownLines(doc).join(u'\n'), written into one buffer with no string per paragraph:
// what a whole note is saved as. The second form also gives where each paragraph's
// element starts in the text (its end is one before the next start, the last ends with
// the text).
QString markdownText(const MdDoc &doc);
QString markdownText(const MdDoc &doc, std::vector<qsizetype> &starts);

// One paragraph's element of `markdownLines` before the pass that guards openers.
// `counter` is the numbered-list counter of the run so far (0 outside a run); it is
// advanced, kept or reset the way the paragraph continues, keeps or ends the run, so a
// caller can write paragraphs one at a time. `opener` is set for a plain line that opens
// a block only where lines below close it (a fence, "<details>", a schedule opening):
// whether it gets its guard depends on the rest of the note (openersToGuard).
QString paragraphMarkdown(const MdParagraph &paragraph, qint64 &counter, bool &opener);

// The pass over the whole note's written lines (every paragraph's lines in order, the
// openers not yet guarded; no note-break lines): of `openers` (sorted line indexes of
// single-line plain openers), the ones the reader would take as a block's first line,
// which `markdownLines` prefixes with U+200B. Sorted.
std::vector<qsizetype> openersToGuard(const QList<QStringView> &lines, const std::vector<qsizetype> &openers);

// "![title](address){width=NN%}{align=...}": the width block only below 0.995 (whole
// percent, halves away from zero, after clamping to 0.35 ... 1.0), the alignment block
// only for center and right.
QString imageMarkdown(const QString &title, const QString &address, double widthRatio, ImageAlignment alignment);

// The address written for an image or file card: the text it was read from while that
// still reads as the card's URL, else the URL in its encoded form.
QString cardAddress(const QUrl &url, const QString &sourceText);

// A card's Markdown. `source` is the block as read (MdParagraph::cardSource): a code or
// toggle card is written as its source while the source still reads as the card (only a
// note-break line in it gets its guard), else from its model with the body guarded.
QString cardMarkdown(const MdCard &card, const std::optional<QString> &source = std::nullopt);

// The part of a list paragraph after its glyph: a leading "•", "☐", "☑" or ASCII digits
// and "." followed by a tab. A paragraph without a recognised glyph is returned whole,
// so text is never cut at some other tab.
TextRange dropGlyph(const MdParagraph &paragraph);
// `runs` without the characters of a list item's glyph prefix standing after typed text
// (in the first run marked as the glyph); when no run holds a whole prefix, without the
// marks and tabs left in the glyph's runs (a part of the prefix was deleted).
QList<MdRun> withoutGlyphCharacters(const QList<MdRun> &runs);

// Runs with their marks written back: "`code`", "**bold**", "*italic*". Stretches with
// the same marks are written as one, and marks nest the way they are read back: a bold
// word inside an italic phrase is written "*a **b** c*". In a heading, text without
// inline code is written without marks.
QString serializeInline(const QList<MdRun> &runs, bool inHeading = false);

} // namespace MarkdownAppKit
