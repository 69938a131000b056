#pragma once

#include "markdown/BlockKind.h"
#include "markdown/MdDoc.h"

#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>
#include <vector>

// The Markdown reader: the whole note text becomes the editor's text as an MdDoc. It
// never fails; whatever matches no construct is read as plain text.
//
// Lines are cut at "\n" only; a "\r" stays in its line (so "---\r" is no divider). At
// each line the multi-line blocks are tried first (see BlockGrouper), then the line on
// its own, first match wins:
//   tear-line card, "---" divider, note-break line (bare or dated), image card, link
//   line as a file card, heading "# " to "### ", task card, wish card, box "- [ ] " /
//   "- [x] ", numbered "N. ", bullet "- " / "* ", quote "> ", plain text.
// Headings, list items, quotes and plain lines have their inline marks converted; card
// lines never. A heading, quote or plain line with no text left is an empty paragraph
// without keys. When the last paragraph is a card, one empty paragraph follows it.
//
// Text is never re-encoded: an image or link address is kept as typed, and a code or
// toggle block keeps its source so that an unchanged block is written back byte for byte.
namespace MarkdownAppKit {

// A divider or note-break line shows as 13 em dashes.
inline constexpr char16_t kEmDash = u'\u2014';
inline constexpr qsizetype kDividerDashCount = 13;

// The whole conversion. An empty text gives one empty paragraph. `noteStarts` are the
// journal's lines where a new date or id begins (see BlockGrouper). `firstLines`, when
// given, receives the line each paragraph read from the text starts at, in order (not the
// empty paragraph added after a last card): the journal pairs paragraphs with the dates and
// ids of their lines without grouping the lines a second time.
MdDoc toAttributed(const QString &markdown, std::vector<qsizetype> noteStarts = {},
                   std::vector<qsizetype> *firstLines = nullptr);

// True when `line`, as a plain paragraph's written line, could read back as something
// else: a block of its own (a table row, a card line), a line whose prefix the reader
// takes away ("# ", "- ", "> ", ...), or a line that opens a block with the lines below
// it (opensBlockBelow). The writer gives such a line a leading U+200B (the lines that
// open a block below only where the lines below close it); the reader takes exactly one
// U+200B away from a line whose text after all its leading U+200B opens a block, so the
// guard never shows and never accumulates. Cheap for lines that begin with a letter.
bool opensBlock(QStringView line);

// A code fence, a toggle's "<details>" line or a schedule's opening line: a block only
// when a closing line follows.
bool opensBlockBelow(QStringView line);

struct ImageMarkdown
{
    QString title;   // the cleaned label (safeMarkdownLabel)
    QString address; // the address exactly as written between the parentheses
    QUrl url;
    double widthRatio = 1.0;
    ImageAlignment alignment = ImageAlignment::left;

    bool operator==(const ImageMarkdown &) const = default;
};

// An image line: "![label](address)" followed by any number of "{key=value}" blocks,
// read from the right (so the leftmost of two equal keys wins). "width" takes
// `parseWidthValue`, "align" one of "left", "center", "right"; other keys and values
// are ignored. Spaces and tabs around the line and between blocks are allowed.
std::optional<ImageMarkdown> parseImageMarkdown(QStringView line);

// "50%", "50" and "0.5" give 0.5; the result is clamped to 0.35 ... 1.0. Only a finite
// decimal number in ASCII counts ("nan", "inf", "1e999", "0x10", " 5" give nothing), so
// no width the note holds can ever reach a card size that is not a number.
std::optional<double> parseWidthValue(QStringView text);

struct MarkdownResource
{
    QString title;   // the cleaned label; an empty label gives the address's file name
    QString address; // exactly as written
    QUrl url;

    bool operator==(const MarkdownResource &) const = default;
};

// "<labelPrefix>label](address)", trimmed of spaces and tabs: the label ends at the
// first "]", which must be followed by "("; the address runs to the last character,
// which must be ")".
std::optional<MarkdownResource> parseMarkdownResource(QStringView text, QLatin1String labelPrefix);

// The address as a URL when it parses strictly and has a scheme ("narvelo://att/...",
// web and file URLs), else a file URL for it as a path; nothing for an empty address.
std::optional<QUrl> resourceURL(const QString &text);

// A label that cannot break its brackets: line breaks become spaces, "[" and "]" become
// "(" and ")", white space and line breaks are trimmed, and an empty result is "upload".
QString safeMarkdownLabel(const QString &text);

// 1, 2 or 3 for a line of that many "#" followed by a space; nothing otherwise.
std::optional<int> headingMarkerLevel(QStringView line);

struct NumberedPrefix
{
    // The number as written; 1 when its digits are not ASCII or it does not fit 64 bits.
    qint64 number = 1;
    // UTF-16 length of the digits, "." and " " (the content starts there).
    qsizetype markerLength = 0;

    bool operator==(const NumberedPrefix &) const = default;
};

// A leading run of numeric characters (Unicode Nd, Nl, No; each one code point), then
// "." and " ". "1. " is an item with no text; "1." is none.
std::optional<NumberedPrefix> numberedPrefixLength(QStringView line);

// `text` as runs with its inline marks converted.
QList<MdRun> inlineParsed(const QString &text);

// A list paragraph: the glyph `prefix` (a glyph run), then `content` with its inline
// marks converted, struck through when `strike`; the paragraph has kind `kind`.
MdParagraph listLine(const QString &prefix, const QString &content, BlockKind kind, bool strike);

} // namespace MarkdownAppKit
