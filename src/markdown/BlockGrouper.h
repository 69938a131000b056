#pragma once

#include "foundation/HeapOptional.h"
#include "markdown/BlockKind.h"
#include "markdown/MdCard.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

// Finds the multi-line blocks of a note's lines: a toggle, a day schedule, a table or a
// fenced code block, tried in that order at each line. The Markdown reader turns each
// block into one card paragraph, and the journal storage counts each block as one line
// when it pairs dates and ids with paragraphs; both ask this one class, so the two can
// never disagree about where a block starts and ends.
//
// - Toggle: a line exactly "<details>" or "<details open>", up to the first later line
//   exactly "</details>", when the toggle reader accepts the lines.
// - Schedule: an opening line with a real day, up to the first later line exactly
//   "<!-- /schedule -->", when the schedule reader accepts the lines.
// - Table: a line starting with "|" and every directly following such line of the same
//   note (see noteStarts).
// - Code: a line starting with three backticks, up to and including the next line that
//   starts with three backticks. A fence with no closing fence below it is no block: it
//   stays a plain line and the lines after it are read one by one. (Reading it as a code
//   block would swallow every later note into one card, and the next save would drop the
//   dates and ids of all of them.)
//
// A block that is not closed, or that its reader rejects, is no block; the line is then
// tried as a table or code line and finally read on its own.
//
// The closing lines are indexed once, so grouping a whole note takes time linear in its
// size (times a logarithm for the look-ups), however many unclosed openings it holds.
class BlockGrouper
{
public:
    struct Match
    {
        Match(std::optional<BlockKind> kind, qsizetype end, HeapOptional<MdCard> card = {})
            : kind(kind), end(end), card(std::move(card))
        {
        }

        // toggle, schedule, table or code; none when line i is read on its own.
        std::optional<BlockKind> kind;
        // One past the block's last line (i + 1 when there is no block).
        qsizetype end = 0;
        // A toggle's or schedule's card as its reader made it to accept the block, so the
        // Markdown reader need not read it again.
        HeapOptional<MdCard> card;

        // Equal in kind and extent.
        bool operator==(const Match &other) const { return kind == other.kind && end == other.end; }
    };

    // `noteStarts` (ascending) are the lines where the journal's date or id changes: a
    // table ends before one, since its rows would otherwise all take the first row's date
    // and id, and the next save would move them into the note above. (The other blocks
    // are closed by a line of their own, which the writer keeps in the block's note.)
    explicit BlockGrouper(const QStringList &lines, std::vector<qsizetype> noteStarts = {});
    // Over views of lines; the text they view must outlive the grouper. The reader cuts
    // the note into views so that no line is copied before it is known to be needed.
    explicit BlockGrouper(QList<QStringView> lines, std::vector<qsizetype> noteStarts = {});

    // The block starting at line `i` (0 <= i < line count).
    Match match(qsizetype i) const;

    // True for a line that opens or closes a code block: three backticks at its start,
    // ending on a character boundary.
    static bool isFenceLine(QStringView line);

private:
    void index();
    // The first index > i in `closers` (sorted), or the line count.
    qsizetype nextAfter(const std::vector<qsizetype> &closers, qsizetype i) const;

    // Keeps the strings alive that m_lines views, when built from strings.
    QStringList m_owned;
    QList<QStringView> m_lines;
    // The indexes of the lines "</details>", "<!-- /schedule -->" and fence lines.
    std::vector<qsizetype> m_detailsEnds;
    std::vector<qsizetype> m_scheduleEnds;
    std::vector<qsizetype> m_fences;
    std::vector<qsizetype> m_noteStarts;
};
