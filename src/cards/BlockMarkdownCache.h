#pragma once

#include "markdown/JournalStorage.h"
#include "markdown/MdDoc.h"
#include "model/JournalLines.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QTextDocument;

// The Markdown of an editor document, kept per block so that a save costs what changed
// since the last one, not the size of the note.
//
// Each block's part of the text ("\n" before every block but the first, the note-break
// line when a run starts or ends there, and the writer's line) is kept with the keys the
// next block's part depends on: the dated run a reader is in after it (its note-break
// line) and the numbered-list counter (its number). The document's change signal marks the blocks a
// change touched; `markdown()` reads and writes only those again, and also the blocks
// after one whose keys changed, until the keys agree again. The clean parts are copied
// from the previous text in stretches.
//
// A plain line that opens a block only where lines below close it (a fence,
// "<details>", a schedule opening) is written with a guard when they do, so its part
// depends on every block below it. While the note holds such a line, each call runs the
// writer's own pass over the kept lines (no block is read again), so the text stays the
// whole save's.
//
// The result is exactly what the whole-document save gives (DocumentAdapter::read, then
// JournalStorage::save, or the writer's lines joined for a plain note). A debug build
// checks that on every call for notes of up to `kCheckedBlocks` blocks and falls back to
// the whole save, with a log line, should they ever differ.
class BlockMarkdownCache : public QObject
{
    Q_OBJECT
    struct Entry;

public:
    enum class Form { journal, plain };

    // The parts of a whole note's blocks, written away from the window's thread (they need
    // nothing but the note's paragraphs), for expectTail to take instead of writing them.
    class PreparedParts;
    // Writes the part of every paragraph of `whole`, read from `wholeText`, as the cache
    // would; safe on any thread. From kSplitParagraphs paragraphs on, the note is cut into
    // pieces (one more per kSplitParagraphs, at most kPieces), each but the first written on
    // a thread of its own meanwhile (the load waits for these parts).
    static std::unique_ptr<PreparedParts> prepareParts(const MdDoc &whole, Form form, const QString &wholeText);
    // The same with pieces starting at the paragraphs `splitsAt` (in order; none when
    // empty): the parts are those written in one go wherever the pieces meet (for the tests).
    static std::unique_ptr<PreparedParts> prepareParts(const MdDoc &whole, Form form, const QString &wholeText,
                                                       const std::vector<qsizetype> &splitsAt);
    // The same of `whole`, whose paragraphs begin with those `earlier` (prepareParts of a
    // shorter reading) was written from: its parts are kept but the last (written as the
    // note's end), and only the paragraphs from there on are written (in pieces at once, as
    // above).
    static std::unique_ptr<PreparedParts> prepareParts(const PreparedParts &earlier, const MdDoc &whole, Form form,
                                                       const QString &wholeText);
    static constexpr qsizetype kSplitParagraphs = 8192;
    static constexpr qsizetype kPieces = 4;

    static constexpr int kCheckedBlocks = 5000;
    // The longest the spare buffer is written at a time while it is made in the background.
    static constexpr int kWarmingSliceMs = 2;
    // After this long without a change the spare buffer is given back; the next change
    // makes it again, in the pause before its save.
    static constexpr int kQuietMs = 60'000;
    // Another quiet time than kQuietMs (for the tests; 0 goes back to it).
    static void setQuietMs(int ms);
    // A save of a note this long (in characters) leaves memory free behind it (the text
    // it replaced, what the store's writer thread used to write it): kGiveBackMs after the
    // save, once no change came meanwhile, the allocator's free pages go back to the system.
    static constexpr qsizetype kGiveBackChars = 1'000'000;
    static constexpr int kGiveBackMs = 2000;
    // How often that happened (for the tests).
    int givesBack() const { return m_givesBack; }

    // Starts from `built`, the text the document was built from (one paragraph per block,
    // DocumentAdapter::build), so no block is read back at load. `loaded`, the note that was
    // read into `built`, becomes the cache's text itself (shared, no copy) when the parts
    // written from `built` give it back exactly, as a note in saved form does. Connect
    // before anything else edits the document: the cache must see each change before the
    // next one.
    BlockMarkdownCache(QTextDocument &document, const MdDoc &built, Form form, const QString &loaded = QString(),
                       QObject *parent = nullptr);
    // Without the built text: the first call reads every block.
    BlockMarkdownCache(QTextDocument &document, Form form, QObject *parent = nullptr);

    // While the document is being built top-down (DocumentAdapter::GrowingBuild): the rest
    // of the note, paragraphs [from, end) of `whole`, is yet to go in at the document's end.
    // The cache takes their parts now, so that its Markdown is the whole note from here on,
    // with whatever the user changes in the part already there. `wholeText`, the note they
    // were read from, becomes the cache's text when nothing has changed. Call before
    // appending, with `whole` the paragraphs of the whole note read in one piece. Called
    // again while a tail goes in, with a longer `whole` that begins with the paragraphs of
    // the first and `from` the end of those, it adds the rest after that tail.
    // With `prepared` (prepareParts of `whole` and `wholeText`), its parts are taken as they
    // are when the keys the tail depends on (the counter and run after the document's last
    // block) agree with them: only the first part's text is put in front, and nothing is
    // written when it is the note's own.
    void expectTail(const MdDoc &whole, qsizetype from, const QString &wholeText,
                    std::unique_ptr<PreparedParts> prepared = {});
    // Paragraphs of that tail went in at the document's end (in one change, which the cache
    // does not take for an edit): `count` of them.
    void tailAppended(int count);
    // The blocks yet to go in.
    qsizetype tailPending() const { return m_tailPending; }
    // Marks the changes made meanwhile as the tail going in (see tailAppended).
    void setAppending(bool appending) { m_appending = appending; }

    // The document's Markdown now.
    QString markdown();
    // Whether the document's Markdown now is `content`, the text the caller has just made it
    // save to (an outside change applied as an edit). When it is, the cache keeps `content`
    // itself as its text (shared, no copy): no buffer is written, and the one it would have
    // used stays warm for the next save.
    bool savesTo(const QString &content);

    // Where the blocks stand in the text the last `markdown()` call answered: the block
    // whose part holds `offset` (clamped to the text), the offset its part starts at, and
    // whether its part starts a dated run (a note-break line above its line).
    int blockAt(qsizetype offset) const;
    qsizetype partStart(int block) const { return m_starts[size_t(block)]; }
    bool startsRun(int block) const;
    // Whether a reader is in no dated run after the block's part (none above it, or the
    // bare note-break line since): what follows reads there as it reads on its own.
    bool undatedAfter(int block) const { return m_entries[size_t(block)].runAfter == 0; }
    // The id of the dated run a reader is in after the block's part, if any.
    const std::optional<QString> &runIdAfter(int block) const { return m_runs[size_t(m_entries[size_t(block)].runAfter)].id; }
    int blockCount() const { return int(m_entries.size()); }

    // What the last `markdown()` call read again (for the benchmark and the tests).
    int blocksReadLastTime() const { return m_blocksRead; }
    // How often the debug check found a difference and took the whole save instead.
    int checkFailures() const { return m_checkFailures; }

    // What the cache holds, in bytes (for the benchmark and the tests): the text (held with
    // others while `textShared`: the note as loaded, received or last saved), the spare
    // buffer (and one being given back) and the entries. `spareReady`: the spare is a
    // written buffer of the cache's own with room for the next text, nothing is left to do
    // in the background (never before the document's first change: no spare is kept
    // until then).
    struct Footprint
    {
        qsizetype text = 0;
        bool textShared = false;
        qsizetype spare = 0;
        bool spareReady = false;
        // Nothing is left to do in the background (no spare being made, no buffer being
        // given back).
        bool settled = false;
        qsizetype entries = 0;
    };
    Footprint footprint() const;

    // The cache of `document`, if it has one.
    static BlockMarkdownCache *of(const QTextDocument &document);

private:
    // One per block of a long note: kept small (24 bytes on 64-bit). The run, which holds a date and
    // an id, is the same for every block of a dated note, so the entries name it in m_runs.
    // Where a block's part starts in m_text is kept apart, in m_starts: after typing near the
    // top of a long note every start moves, and a plain array of them is shifted many times
    // faster than a field of each entry.
    struct Entry
    {
        // The numbered-list counter after the block, and the run a reader is in after it
        // (an index into m_runs): what the next block's part depends on.
        qint64 counterAfter = 0;
        // The length of the block's part in m_text; -1 while it has none.
        qint32 length = -1;
        // Where the block's own line starts in its part (after "\n" and a note-break line).
        qint32 lineAt = 0;
        qint32 runAfter = 0;
        // A plain line that opens a block only where lines below close it: whether it
        // carries its guard depends on the rest of the note. `guarded` says it does in m_text.
        bool opener = false;
        bool guarded = false;
        // Read again at the next update; a dirty entry is listed in m_dirtyBlocks too.
        bool dirty = false;
    };

    class Composer;
    class PartWriter;

    void contentsChange(int position, int removed, int added);
    // The paragraph of entry `k`: the document's block, or one of the tail not in yet.
    MdParagraph paragraphOf(int k, QTextBlock &block) const;
    // Every block is read again at the next update.
    void resetEntries();
    void markDirty(int block);
    // The dirty blocks in order, each once (all of them after a reset).
    std::vector<int> takeDirtyBlocks();
    // Copies the parts of the clean blocks [from, to), which stand one after the other in
    // m_text, to the end of `out`, and moves their starts there.
    void copyCleanStretch(Composer &out, int from, int to);
    // The block's part of the text before the opener pass, and its keys into `entry`.
    QString blockPart(const MdParagraph &paragraph, int index, bool isLast, const Entry *above, Entry &entry);
    // Takes the prepared parts of the tail [from, end) after the document's blocks; false
    // (nothing taken) when they were written after other keys than the last block's now.
    bool takePreparedTail(PreparedParts &prepared, qsizetype from, const QString &wholeText);
    // Where prepareParts cuts paragraphs [from, end) of `whole` into pieces written at once.
    static std::vector<qsizetype> evenSplits(const MdDoc &whole, qsizetype from);
    static std::unique_ptr<PreparedParts> writeParts(const MdDoc &whole, Form form, const QString &wholeText,
                                                     const std::vector<qsizetype> &splitsAt,
                                                     const PreparedParts *earlier);
    // Drops the runs no entry names any more, once they outnumber the entries.
    void compactRuns();
    // Writes the parts of the blocks changed since the last call again. With `expected`, the
    // text is compared with it as it is put together and, where equal, is `expected` itself.
    void update(const QString *expected = nullptr);
    // The writer's pass over the whole note that decides which openers carry the guard,
    // run over the kept lines (no block is read); parts whose guard changes are rewritten.
    void guardOpeners();
    void checkAgainstWholeSave();
    // The buffer the next text of about `size` characters is written into: the spare. A
    // fresh buffer the size of a large note costs a page fault per 4 KB on its first write
    // (tens of ms at 10 MB, many times the copy itself); a reused one only the copy. So is
    // one grown by a few typed characters, which moves it: buffers are made with room to
    // grow (withRoom).
    QString takeBuffer(qsizetype size);
    static qsizetype withRoom(qsizetype size);
    // `text`, written by the cache, becomes the text; the one it replaces becomes the spare.
    void replaceText(QString &&text);
    // `text`, a text of someone else's that equals the Markdown now (the note as loaded or
    // received), becomes the text without a copy. Of the spare and the text it replaces,
    // the cache's own buffer is kept as the spare.
    void adoptText(const QString &text);
    // Before the first change: no spare, any buffer held as one given back. From then on
    // the spare is to be one of the cache's own buffers. A text of someone else's that ended
    // up there (the loaded or received note, once a save replaced it) has no room to grow
    // and may be held by its owner for as long as it likes: in the background, a buffer is
    // made and written in slices in its place, unless by then it is the cache's alone and
    // has room after all.
    void keepSpareWarm();
    // `buffer`, no longer needed, is given back in the background (or now, while another is).
    void retire(QString &&buffer);
    bool spareHasRoom() const;
    void timerEvent(QTimerEvent *event) override;

    QTextDocument &m_document;
    Form m_form;
    std::vector<Entry> m_entries;
    std::vector<qsizetype> m_starts;
    // The blocks changed since the last update, so that it finds them without a walk over
    // every entry; unordered. With m_allDirty, every block is.
    std::vector<int> m_dirtyBlocks;
    bool m_allDirty = true;
    // The runs the entries name; 0 is the empty run (before the first note-break line).
    std::vector<JournalLines::Run> m_runs{JournalLines::Run{}};
    QString m_text;
    QString m_spare;
    // Whose the text and the spare are: a buffer the cache wrote, a text of someone else's
    // held without a copy, or (the spare only) a buffer being written in the background,
    // written as far as its size.
    enum class Buffer { own, foreign, making };
    Buffer m_textIs = Buffer::own;
    Buffer m_spareIs = Buffer::own;
    // Whether a spare is kept at all: from a change of the document on, until kQuietMs
    // pass without one. A note that is only read (most starts), or left alone after its
    // last save, holds no buffer the size of the note for a save that is not coming; a
    // change makes one in the background, in the pause before its save (the editor saves
    // after a 300 ms pause, many times what writing it takes).
    bool m_spareWanted = false;
    // Runs while the spare is not yet one to write the next text into (keepSpareWarm).
    QBasicTimer m_warming;
    // Runs from a change on until kQuietMs have passed without one: the spare then goes.
    // A change only notes its time (no timer is started again per keystroke).
    QBasicTimer m_quiet;
    QElapsedTimer m_sinceChange;
    // The spare went after a quiet time: its pages go back to the system once it is freed.
    bool m_giveBackWhenRetired = false;
    // Runs from a save of a long note on until kGiveBackMs have passed without a change.
    QBasicTimer m_afterSave;
    int m_givesBack = 0;
    // The spare it replaces, given back meanwhile.
    QString m_retiring;
    // How many entries are openers (kept up to date as entries are read, added and
    // removed), so a note without one skips the opener pass without a walk of its own.
    int m_openers = 0;
    // The tail of a document built top-down: the entries past the document's last block
    // stand for paragraphs [m_tailFrom, m_tailFrom + m_tailPending) of m_tail.
    MdDoc m_tail;
    qsizetype m_tailFrom = 0;
    qsizetype m_tailPending = 0;
    bool m_appending = false;
    bool m_dirty = false;
    int m_blocksRead = 0;
    int m_checkFailures = 0;
};

class BlockMarkdownCache::PreparedParts
{
    friend class BlockMarkdownCache;

    // Every paragraph's entry, where its part starts in `text`, and the runs they name.
    std::vector<Entry> entries;
    std::vector<qsizetype> starts;
    std::vector<JournalLines::Run> runs;
    // The parts one after the other, in a buffer with room for the cache to write its next
    // text into; `asLoaded`: it equals the note they were read from.
    QString text;
    bool asLoaded = false;

public:
    // The same parts, entries and runs (compared by what they hold, not by index).
    bool sameAs(const PreparedParts &other) const;
    // Whether a paragraph is a line that opens a block only where lines below close it
    // (such a line reads otherwise once text below it is added).
    bool holdsOpeners() const;
    // Whether nothing else holds the parts' text: the cache then writes into it in place.
    bool textIsOwn() const { return text.isDetached(); }
};
