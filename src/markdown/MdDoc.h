#pragma once

#include "foundation/HeapOptional.h"
#include "markdown/BlockKind.h"
#include "markdown/MdCard.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The editor's styled text as plain values, free of any GUI type: what the Markdown
// reader produces, what the writer consumes, and what the editor document adapter maps
// one to one onto text blocks. One paragraph is one line of the editor text.
//
// A paragraph's text is exactly the text of its editor block: it includes the glyph
// prefix of a list item ("•\t", "3.\t", "☐\t", "☑\t") and the U+FFFC of a card, so a
// UTF-16 offset into a paragraph is the offset a text cursor uses in its block. A
// paragraph never holds a line feed; every other character (a carriage return, U+2029,
// a U+FFFC that is no card) is kept as it is.

// A span of UTF-16 units.
struct TextRange
{
    qsizetype start = 0;
    qsizetype length = 0;

    constexpr qsizetype end() const { return start + length; }
    bool operator==(const TextRange &) const = default;
};

inline constexpr char16_t kCardCharacter = u'\uFFFC';

// A stretch of text with one set of marks.
struct MdRun
{
    QString text;
    bool code = false;   // inline code
    bool bold = false;
    bool italic = false;
    bool strike = false; // the struck-through content of a ticked box
    bool glyph = false;  // a list item's glyph prefix
    // This run is the paragraph card's one U+FFFC; such a run is never merged with its
    // neighbours and keeps no marks.
    bool card = false;

    // Equal marks, and neither run stands for a card.
    bool sameFormat(const MdRun &other) const;
    bool operator==(const MdRun &) const = default;
};

// Operations over a run list. Every result is coalesced: no empty run and no two
// neighbours with the same marks, so two lists with the same text and marks compare
// equal.
namespace MdRuns {

QString text(const QList<MdRun> &runs);
qsizetype length(const QList<MdRun> &runs);

// Appends `run`, merged into the last run when the marks are the same; empty text adds
// nothing.
void append(QList<MdRun> &runs, MdRun run);

QList<MdRun> normalized(const QList<MdRun> &runs);

// The part of `runs` inside `range` (clamped to the text).
QList<MdRun> slice(const QList<MdRun> &runs, TextRange range);

// Deletes the text inside `range` (clamped to the text).
void remove(QList<MdRun> &runs, TextRange range);

// Calls `change` on the text inside `range`, splitting runs at its ends. Card runs are
// left as they are.
void restyle(QList<MdRun> &runs, TextRange range, const std::function<void(MdRun &)> &change);

} // namespace MdRuns

// One line of the editor text with its paragraph keys.
struct MdParagraph
{
    // Lists, quotes, dividers, note-breaks and cards; none for plain text and headings.
    std::optional<BlockKind> kind;
    // 1, 2 or 3 for a heading; 0 otherwise.
    int headingLevel = 0;
    // A Markdown line written back verbatim while the paragraph shows only its dashes.
    std::optional<QString> rawBlock;
    // The journal's paragraph date (whole seconds, UTC) and dated-run id.
    std::optional<QDateTime> date;
    std::optional<QString> sectionId;
    QList<MdRun> runs;
    // The card of the paragraph's card run; present exactly when one run has `card` set.
    // Kept on the heap: most paragraphs have none, and the widest card would otherwise
    // make every paragraph of a long note twice as large.
    HeapOptional<MdCard> card;
    // A code or toggle card's block exactly as the reader found it. The writer writes it
    // back while it still reads as `card`, so an unchanged block keeps every byte (and a
    // tear-line that stands inside it stays a tear-line); once the card changes, the
    // model's own form is written. Absent for cards the application made; callers that
    // insert text new to the note (a paste) may drop it so the new block is written
    // with its body guarded.
    std::optional<QString> cardSource;

    QString text() const;
    qsizetype length() const;
    bool isEmpty() const { return length() == 0; }

    // The UTF-16 offset of the card's U+FFFC, or -1 without a card.
    qsizetype cardPosition() const;

    // Where an image card's paragraph is aligned; left for every other paragraph.
    ImageAlignment alignment() const;

    // A plain paragraph holding `text` without marks.
    static MdParagraph fromText(const QString &text);
    // A card paragraph: the card's kind and one U+FFFC standing for it.
    static MdParagraph fromCard(MdCard card);

    // Deletes the text inside `range`; deleting the card's character drops the card.
    void remove(TextRange range);

    bool operator==(const MdParagraph &) const = default;
};

// The whole editor text: its paragraphs in order, joined by line feeds. The reader
// always yields at least one paragraph (an empty text is one empty paragraph).
struct MdDoc
{
    QList<MdParagraph> paragraphs;

    // The editor text: the paragraphs' text joined with "\n".
    QString text() const;

    bool operator==(const MdDoc &) const = default;
};
