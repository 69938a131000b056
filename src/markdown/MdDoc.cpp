/*
 * Provides operations on lists of marked text runs and on the paragraphs and document built from
 * them. Every edit goes through `append`, which drops empty runs and merges a run into its
 * neighbour when the marks match, so results stay coalesced. `forPieces` cuts each run at the two
 * ends of a range; `slice` keeps the pieces inside the range, `remove` keeps those outside, and
 * `restyle` changes those inside. Paragraph methods wrap these operations and keep `card` and
 * `cardSource` in step with the card run.
 */
#include "markdown/MdDoc.h"

#include <algorithm>

// A card run never matches any run, not even another card run, so `append` keeps every card
// character as its own run.
bool MdRun::sameFormat(const MdRun &other) const
{
    return !card && !other.card && code == other.code && bold == other.bold
        && italic == other.italic && strike == other.strike && glyph == other.glyph;
}

namespace MdRuns {

QString text(const QList<MdRun> &runs)
{
    QString out;
    // Reserving the summed length up front lets the loop append without reallocating.
    out.reserve(length(runs));
    for (const MdRun &run : runs)
        out += run.text;
    return out;
}

qsizetype length(const QList<MdRun> &runs)
{
    qsizetype total = 0;
    for (const MdRun &run : runs)
        total += run.text.size();
    return total;
}

void append(QList<MdRun> &runs, MdRun run)
{
    // Empty runs are dropped here, which is how every result stays free of them.
    if (run.text.isEmpty())
        return;
    // Example: appending bold "ab" to a list ending in bold "cd" leaves one bold run "cdab".
    if (!runs.isEmpty() && runs.last().sameFormat(run))
        runs.last().text += run.text;
    else
        runs.append(std::move(run));
}

// Re-appending each run drops empty runs and merges equal neighbours: plain "a", plain "", plain
// "b" becomes one plain "ab".
QList<MdRun> normalized(const QList<MdRun> &runs)
{
    QList<MdRun> out;
    out.reserve(runs.size());
    for (const MdRun &run : runs)
        append(out, run);
    return out;
}

namespace {

// Example with 5 units of text: {3, 10} becomes {3, 2}, {-2, 4} becomes {0, 2}, and a negative
// length such as {3, -1} becomes {3, 0} because the end is clamped to be no less than the start.
TextRange clamped(const QList<MdRun> &runs, TextRange range)
{
    const qsizetype total = length(runs);
    const qsizetype start = std::clamp<qsizetype>(range.start, 0, total);
    const qsizetype end = std::clamp<qsizetype>(range.end(), start, total);
    return {start, end - start};
}

// Calls `visit(run, pieceStart, pieceLength, inside)` for every piece of every run, the
// runs cut at the ends of `range`.
template <typename Visit>
void forPieces(const QList<MdRun> &runs, TextRange range, Visit visit)
{
    // `offset` is the text position where the current run begins.
    qsizetype offset = 0;
    for (const MdRun &run : runs) {
        const qsizetype begin = offset;
        const qsizetype end = offset + run.text.size();
        offset = end;
        // Clamping both range ends into the run splits it into at most three pieces; empty pieces
        // are skipped. Example: run "hello" at 10..15 with range {12, 5} gives an outside piece of
        // 2 units, then an inside piece of 3 units, and no third piece.
        const qsizetype cutA = std::clamp(range.start, begin, end);
        const qsizetype cutB = std::clamp(range.end(), begin, end);
        if (cutA > begin)
            visit(run, 0, cutA - begin, false);
        if (cutB > cutA)
            visit(run, cutA - begin, cutB - cutA, true);
        if (end > cutB)
            visit(run, cutB - begin, end - cutB, false);
    }
}

// The piece keeps every mark of its run, including `card`.
MdRun piece(const MdRun &run, qsizetype start, qsizetype count)
{
    MdRun out = run;
    out.text = run.text.mid(start, count);
    return out;
}

} // namespace

// Pieces cut from the same run are appended through `append`, so they join up again inside the
// result.
QList<MdRun> slice(const QList<MdRun> &runs, TextRange range)
{
    range = clamped(runs, range);
    QList<MdRun> out;
    forPieces(runs, range, [&](const MdRun &run, qsizetype start, qsizetype count, bool inside) {
        if (inside)
            append(out, piece(run, start, count));
    });
    return out;
}

// An empty range leaves the list untouched instead of rebuilding it.
void remove(QList<MdRun> &runs, TextRange range)
{
    range = clamped(runs, range);
    if (range.length == 0)
        return;
    QList<MdRun> out;
    out.reserve(runs.size());
    forPieces(runs, range, [&](const MdRun &run, qsizetype start, qsizetype count, bool inside) {
        if (!inside)
            append(out, piece(run, start, count));
    });
    // Outside pieces on either side of the removed text merge when their marks match.
    runs = std::move(out);
}

// After `change`, each piece goes through `append`, so a piece that now has the same marks as its
// neighbour is merged with it.
void restyle(QList<MdRun> &runs, TextRange range, const std::function<void(MdRun &)> &change)
{
    range = clamped(runs, range);
    if (range.length == 0)
        return;
    QList<MdRun> out;
    // Cutting at the two ends of the range adds at most two runs.
    out.reserve(runs.size() + 2);
    forPieces(runs, range, [&](const MdRun &run, qsizetype start, qsizetype count, bool inside) {
        MdRun part = piece(run, start, count);
        if (inside && !part.card)
            change(part);
        append(out, std::move(part));
    });
    runs = std::move(out);
}

} // namespace MdRuns

QString MdParagraph::text() const
{
    return MdRuns::text(runs);
}

qsizetype MdParagraph::length() const
{
    return MdRuns::length(runs);
}

// The offset is the summed length of the runs before the first card run.
qsizetype MdParagraph::cardPosition() const
{
    qsizetype offset = 0;
    for (const MdRun &run : runs) {
        if (run.card)
            return offset;
        offset += run.text.size();
    }
    return -1;
}

// No card, or a card that is not an image, gives left.
ImageAlignment MdParagraph::alignment() const
{
    if (card) {
        if (const ImageCard *image = std::get_if<ImageCard>(&*card))
            return image->alignment;
    }
    return ImageAlignment::left;
}

// Empty `text` adds no run, so the paragraph has no runs and a length of 0.
MdParagraph MdParagraph::fromText(const QString &text)
{
    MdParagraph paragraph;
    MdRuns::append(paragraph.runs, MdRun{text});
    return paragraph;
}

// The kind comes from the card itself, so it always matches the variant held.
MdParagraph MdParagraph::fromCard(MdCard card)
{
    MdParagraph paragraph;
    paragraph.kind = cardKind(card);
    // One shared run list for every card of every note.
    static const QList<MdRun> kCardRuns = [] {
        MdRun run{QString(QChar{kCardCharacter})};
        run.card = true;
        return QList<MdRun>{std::move(run)};
    }();
    paragraph.runs = kCardRuns;
    paragraph.card = std::move(card);
    return paragraph;
}

// The card position is taken before and after the removal, so only removing the card's own
// character drops the card; removing other text never does.
void MdParagraph::remove(TextRange range)
{
    const qsizetype at = cardPosition();
    MdRuns::remove(runs, range);
    if (at >= 0 && cardPosition() < 0) {
        card.reset();
        // The saved block text belongs to the card, so it is dropped along with it.
        cardSource.reset();
    }
}

// Line feeds go only between paragraphs: no paragraphs and one empty paragraph both give an empty
// string, and there is never a trailing line feed.
QString MdDoc::text() const
{
    QString out;
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        if (i > 0)
            out += u'\n';
        out += paragraphs.at(i).text();
    }
    return out;
}
