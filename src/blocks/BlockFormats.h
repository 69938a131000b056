#pragma once

#include "markdown/BlockKind.h"
#include "model/CodeModel.h"
#include "model/InsertBlock.h"
#include "theme/NoteStyle.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <optional>

// The look a block edit gives a paragraph and the typing that follows in it: the character
// format typed text takes (also the block character format of an empty paragraph, which is
// all an empty line shows) and the paragraph format with its structure keys (block kind,
// heading level) as the document keeps them.
struct BlockLook
{
    QTextCharFormat text;
    QTextBlockFormat block;

    bool operator==(const BlockLook &) const = default;
};

// The formats of typing shortcuts, list continuation and block insertion, and the small
// rules beside them. Pure functions of the note style: nothing here touches a document.
namespace BlockFormats {

// Plain text: the base text and paragraph, no keys.
BlockLook plain(const NoteStyle &style);
// Heading 1 to 3: its font and spacing, the heading level key.
BlockLook heading(const NoteStyle &style, int level);
// A quote: secondary colour, indented, block kind 4.
BlockLook quote(const NoteStyle &style);
// A list item of `kind` (0 to 3); a ticked box gives the open box, since what follows a
// ticked item is a new open one.
BlockLook list(const NoteStyle &style, BlockKind kind);
// The glyph prefix of a list item ("•\t", "3.\t", "☐\t", "☑\t"): secondary colour, glyph mark.
QTextCharFormat itemMarker(const NoteStyle &style);

// The typing look after a Return in a paragraph of `kind`: the list look for 0 to 3, the
// quote look for 4, plain for anything else or none.
BlockLook typingLook(const NoteStyle &style, std::optional<BlockKind> kind);
// The block kind an inserted text block carries: bullet, numbered, box or quote; none for
// headings, plain text and the card kinds.
std::optional<BlockKind> insertKind(InsertBlock block);
// The typing look after inserting `block`: heading 1 or 2, the list look of `kind` (bullet
// when none), the quote look, plain for everything else.
BlockLook insertLook(const NoteStyle &style, InsertBlock block, std::optional<BlockKind> kind);
// The look an empty line takes when heading 1, heading 2 or a quote is inserted on it;
// nothing for the other kinds.
std::optional<BlockLook> emptyBlockLook(const NoteStyle &style, InsertBlock block);

// The number of a numbered item's text ("12.\t..." gives 12): the text before the first
// tab with every "." removed, read as a decimal with an optional sign. None without a tab,
// with nothing left, with any other character, or beyond 64 bits.
std::optional<qint64> currentNumber(QStringView paragraphText);
// The number of the item after one numbered `current`: one more, or 2 when the current
// item has no number or is already the largest number (no overflow).
qint64 nextNumber(std::optional<qint64> current);
// The marker that starts the item after one of `kind` whose number is `current`: "•\t",
// "N.\t" or "☐\t"; empty for a quote and anything else.
QString nextItemMarker(BlockKind kind, std::optional<qint64> current);

// The code model of a fenced snippet: the first line minus its fence is the language
// (trimmed of spaces and tabs), the lines up to a closing fence the text.
CodeModel codeModelFromSnippet(const QString &snippet);

// What a one-line field (a title, a tag, a table cell, a schedule row) commits: every line
// break a paste brought in (LF, CR, CR LF, U+2028, U+2029) becomes one space, since a line
// edit keeps pasted breaks and the note's line formats cannot hold them.
QString singleLineText(QStringView text);

// The bounds a tear-line's day may take: the older neighbour's day (optional) and the
// newer neighbour's day or today.
struct DayBounds
{
    std::optional<QDate> lower;
    QDate upper;

    bool operator==(const DayBounds &) const = default;
};

// `picked` held to the bounds, whole days compared; when both bounds are crossed (the
// neighbours out of order) the upper bound wins.
QDate clampDay(QDate picked, const std::optional<DayBounds> &bounds);

// `day` at the local time of day of `old` (noon without one). A time of day that does not
// exist on that day (a daylight-saving gap) moves forward by the gap, as a wall clock would.
// None for an invalid day.
std::optional<QDateTime> movedToDay(QDate day, const std::optional<QDateTime> &old);

} // namespace BlockFormats
