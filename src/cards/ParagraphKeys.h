#pragma once

#include <QHash>
#include <QObject>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVariant>

#include <vector>

class QTextDocument;
class QTextDocumentFragment;

// A dated paragraph's date and run id. The first paragraph of a dated run holds them in its
// block format; the paragraphs after it in the run hold only `keysAbove`, "dated like the
// paragraph above", so a run's paragraphs share one block format per look instead of one
// each. Readers take a paragraph's keys through `of`, never from its format alone.
namespace ParagraphKeys {

struct Keys
{
    QVariant date; // milliseconds since the epoch, as a double
    QVariant id;

    bool operator==(const Keys &) const = default;
};

bool isLikeAbove(const QTextFormat &format);
// The keys a format holds itself (none for one dated like the paragraph above).
Keys own(const QTextBlockFormat &format);
// The paragraph's keys: its own, or those of the nearest paragraph above holding them.
Keys of(const QTextBlock &block);
// Given the keys of the paragraph above, those of a paragraph of `format`.
inline Keys next(const QTextBlockFormat &format, const Keys &above)
{
    return isLikeAbove(format) ? above : own(format);
}
// `format` holding `keys` in full (and not dated like the paragraph above).
QTextBlockFormat withKeys(QTextBlockFormat format, const Keys &keys);
// The block's format with its keys written out in full.
QTextBlockFormat expanded(const QTextBlock &block);
// Writes the keys of `block` out in full with `cursor` when it is dated like the paragraph
// above. An edit that changes the text in two places at once (a drag that moves text) is
// reported as one change spanning both, so it writes out first the paragraphs whose
// paragraph above it may take away.
void writeOut(QTextCursor &cursor, const QTextBlock &block);
// The selection as a fragment whose paragraphs each hold their keys in full: a paragraph
// dated like the one above would take the keys of wherever it is put.
QTextDocumentFragment fragment(const QTextCursor &selection);

// Keeps each paragraph's keys through every change of a document built with keys on its
// runs' first paragraphs only. It holds each paragraph's keys (as an index into a table of
// the runs seen) in a list by paragraph number, brought up to date at every change: the
// paragraphs a change did not reach keep theirs, so when the first of them is dated like the
// paragraph above and the one above it now is under other keys (its run's first paragraph
// removed or moved away, given other keys, or text put in above it), it is noted, and
// `settle` then writes its keys out in full, joined to the change's undo step (so too the
// first paragraph reached when text was taken away from a paragraph's start into a later
// one: the toolkit leaves it with the later paragraph's block format). Undo and
// redo bring back a consistent document by themselves (formats come back with the text;
// a block's state or user data would not). Owned by the document; found with `of`.
// A reader walks up to the nearest paragraph holding its keys, so a stretch of paragraphs
// put in (a long paste, line after line typed) is kept as the builder leaves a long run:
// no more than `kMostLikeAboveInRow` paragraphs dated like the one above in a row, the
// next one holding the run's keys in full, in the format the run already has for its look
// (or, where it has none, the one the builder would make, made once).
class Keeper final : public QObject
{
    Q_OBJECT
public:
    static Keeper &install(QTextDocument &document);
    static Keeper *of(const QTextDocument &document);

    // While the builder puts paragraphs in, changes are not followed; afterwards the
    // paragraphs from `firstBlock` on are read again.
    void setBuilding(bool building) { m_building = building; }
    void readFrom(int firstBlock);

    // With `write`, gives each paragraph noted since the last call its keys in full, joined
    // to the last edit step; without (after an undo or a redo, whose document is right), only
    // forgets them. While `composing`, the paragraphs that would only cut a long row are
    // left for a later call (one may hold the text being composed). Answers the number of
    // paragraphs written.
    int settle(bool write, bool composing = false);
    bool hasPending() const { return !m_pending.isEmpty() || !m_rows.isEmpty(); }

    // The most paragraphs dated like the one above in a row that a change leaves.
    static constexpr int kMostLikeAboveInRow = 63;

    // A run's keys as the table of runs looks them up.
    struct IndexKey
    {
        qint64 date = 0;
        bool hasDate = false;
        QString id;
        bool hasId = false;
        bool operator==(const IndexKey &) const = default;
    };

private:
    explicit Keeper(QTextDocument &document);
    void contentsChange(int position, int removed, int added);
    int stateOf(const Keys &keys);
    // The state of the keys a block's format holds, or kLikeAbove.
    int stateOfFormat(const QTextBlock &block);
    static constexpr int kLikeAbove = -1;
    static IndexKey indexKey(const Keys &keys);
    // Whether paragraph `n`, `block`, is in a row: dated like the one above and of its run.
    bool inRow(const QTextBlock &block, int n);
    // Notes the paragraphs from `from` on that make a row dated like the one above longer
    // than kMostLikeAboveInRow, looking no further than the first one past `to` that holds
    // its keys.
    void noteLongRows(int from, int to);
    // Puts the run `state` of m_runs in m_slots.
    void place(int state);

    QTextDocument &m_document;
    std::vector<Keys> m_runs;
    // The runs by their keys: open addressing over m_runs (each slot a run's state plus one,
    // 0 when empty, at most half of them full), so the keys are held once, in m_runs, not
    // copied again into a hash's nodes.
    std::vector<int> m_slots;
    // Per run, the hash of its keys (its low 32 bits): no run's keys are read again to grow
    // the slots, and a probe compares keys only where the hashes agree.
    std::vector<quint32> m_hashes;
    // Per block format index, its state plus one (0: not read yet; kLikeAbove).
    std::vector<int> m_formatStates;
    // Per paragraph, its state.
    std::vector<int> m_states;
    // Per paragraph, its length (line end included), to find where a change's taken-away
    // text ended.
    std::vector<int> m_lengths;
    // The starts of the paragraphs to write out in full, following the text.
    QList<QTextCursor> m_pending;
    // The starts of the paragraphs to write out in full to cut a long row.
    QList<QTextCursor> m_rows;
    bool m_building = false;
};

size_t qHash(const Keeper::IndexKey &key, size_t seed = 0);

} // namespace ParagraphKeys
