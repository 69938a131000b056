#include "cards/BlockMarkdownCache.h"

#include "cards/DocumentAdapter.h"
#include "foundation/FreedMemory.h"
#include "foundation/OwnCopy.h"
#include "markdown/MarkdownWriter.h"
#include "model/NoteBreak.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimerEvent>
#include <QtDebug>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace {

int g_quietMs = 0;

int quietMs()
{
    return g_quietMs > 0 ? g_quietMs : BlockMarkdownCache::kQuietMs;
}

// Room for `count` elements in a per-block array, grown by an eighth at least: the array
// of a loaded note is as long as the note, and a vector's own growth would double it for
// the first line typed (some 9 MB more at 10 MB, kept for the session).
template<typename T>
void makeRoom(std::vector<T> &array, size_t count)
{
    if (count > array.capacity())
        array.reserve(std::max(count, array.capacity() + array.capacity() / 8));
}

} // namespace

// The text an update or the load puts together, part by part. Given the text it should
// come out as, it only compares while the parts agree with it, and then the result is that
// text itself (shared, no copy). From the first part that differs it writes: what agreed so
// far, then every part, into a buffer of the cache's.
class BlockMarkdownCache::Composer
{
public:
    Composer(BlockMarkdownCache &cache, const QString *expected, qsizetype sizeHint)
        : m_cache(cache), m_expected(expected), m_sizeHint(sizeHint)
    {
        if (!m_expected)
            startWriting();
    }

    qsizetype size() const { return m_writing ? m_out.size() : m_agreed; }

    void append(QStringView part)
    {
        if (!m_writing) {
            const QStringView rest = QStringView(*m_expected).mid(m_agreed);
            // A stretch of the expected text itself (the cache's own text, copied clean)
            // agrees without a comparison.
            if (part.size() <= rest.size() && (part.data() == rest.data() || rest.left(part.size()) == part)) {
                m_agreed += part.size();
                return;
            }
            startWriting();
        }
        m_out.append(part);
    }

    // Whether the text came out as the expected one, which is then the text.
    bool matched() const { return !m_writing && m_agreed == m_expected->size(); }

    // The text written (everything that agreed is written first when it did not come out
    // as expected in the end).
    QString take()
    {
        if (!m_writing)
            startWriting();
        return std::move(m_out);
    }

private:
    void startWriting()
    {
        m_writing = true;
        m_out = m_cache.takeBuffer(m_sizeHint);
        if (m_expected)
            m_out.append(QStringView(*m_expected).left(m_agreed));
    }

    BlockMarkdownCache &m_cache;
    const QString *m_expected;
    qsizetype m_sizeHint;
    qsizetype m_agreed = 0;
    bool m_writing = false;
    QString m_out;
};

BlockMarkdownCache::BlockMarkdownCache(QTextDocument &document, const MdDoc &built, Form form, const QString &loaded,
                                       QObject *parent)
    : BlockMarkdownCache(document, form, parent)
{
    const qsizetype n = built.paragraphs.size();
    if (n != document.blockCount())
        return; // not the text of this document: every block is read at the first call
    m_openers = 0;
    // A note in saved form gives back the loaded text itself: the note's own string is then
    // the cache's text too, not a second copy of it.
    Composer text(*this, &loaded, loaded.size());
    for (qsizetype k = 0; k < n; ++k) {
        Entry &entry = m_entries[size_t(k)];
        const Entry *above = k > 0 ? &m_entries[size_t(k - 1)] : nullptr;
        const QString part = blockPart(built.paragraphs[k], int(k), k == n - 1, above, entry);
        m_starts[size_t(k)] = text.size();
        entry.length = qint32(part.size());
        entry.dirty = false;
        m_openers += entry.opener ? 1 : 0;
        text.append(part);
    }
    m_textIs = text.matched() ? Buffer::foreign : Buffer::own;
    m_text = text.matched() ? loaded : text.take();
    m_allDirty = false;
    m_dirty = false;
    guardOpeners();
    // Whatever buffer the comparison left goes; the spare is made once a change comes.
    keepSpareWarm();
}

BlockMarkdownCache::BlockMarkdownCache(QTextDocument &document, Form form, QObject *parent)
    : QObject(parent), m_document(document), m_form(form)
{
    resetEntries();
    connect(&document, &QTextDocument::contentsChange, this, &BlockMarkdownCache::contentsChange);
}

BlockMarkdownCache *BlockMarkdownCache::of(const QTextDocument &document)
{
    return document.findChild<BlockMarkdownCache *>(QString(), Qt::FindDirectChildrenOnly);
}

void BlockMarkdownCache::resetEntries()
{
    Entry fresh;
    fresh.dirty = true;
    const size_t n = size_t(std::max(m_document.blockCount(), 1));
    m_entries.assign(n, fresh);
    m_starts.assign(n, 0);
    m_dirtyBlocks.clear();
    m_allDirty = true;
    m_runs.assign(1, JournalLines::Run{});
    m_openers = 0;
    m_dirty = true;
}

void BlockMarkdownCache::markDirty(int block)
{
    Entry &entry = m_entries[size_t(block)];
    if (entry.dirty)
        return;
    entry.dirty = true;
    if (!m_allDirty)
        m_dirtyBlocks.push_back(block);
}

std::vector<int> BlockMarkdownCache::takeDirtyBlocks()
{
    std::vector<int> dirty;
    if (m_allDirty) {
        dirty.resize(m_entries.size());
        for (size_t k = 0; k < dirty.size(); ++k)
            dirty[k] = int(k);
    } else {
        dirty = std::exchange(m_dirtyBlocks, {});
        std::sort(dirty.begin(), dirty.end());
        dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    }
    m_dirtyBlocks.clear();
    m_allDirty = false;
    return dirty;
}

void BlockMarkdownCache::compactRuns()
{
    if (m_runs.size() <= 2 * m_entries.size() + 1024)
        return;
    std::vector<JournalLines::Run> kept{JournalLines::Run{}};
    std::vector<qint32> moved(m_runs.size(), -1);
    moved[0] = 0;
    for (Entry &entry : m_entries) {
        qint32 &to = moved[size_t(entry.runAfter)];
        if (to < 0) {
            to = qint32(kept.size());
            kept.push_back(std::move(m_runs[size_t(entry.runAfter)]));
        }
        entry.runAfter = to;
    }
    m_runs = std::move(kept);
}

void BlockMarkdownCache::expectTail(const MdDoc &whole, qsizetype from, const QString &wholeText,
                                    std::unique_ptr<PreparedParts> prepared)
{
    // The parts already kept are brought up to date first: the tail's parts follow them.
    if (m_dirty)
        update();
    const qsizetype count = whole.paragraphs.size() - from;
    // A tail still going in (the start of the rest, read ahead of the whole note) is
    // followed by the rest: `whole` begins with the paragraphs that tail came from, so its
    // blocks still to go in keep their place in it.
    if (count <= 0 || m_entries.size() != size_t(m_document.blockCount() + m_tailPending)
        || (m_tailPending > 0 && m_tailFrom + m_tailPending != from))
        return;
    // The head's last block is no longer the note's last.
    const int lastHead = int(m_entries.size()) - 1;
    if (!prepared || prepared->entries.size() != size_t(whole.paragraphs.size())
        || !takePreparedTail(*prepared, from, wholeText)) {
        QString text = takeBuffer(wholeText.size());
        text.append(m_text);
        m_entries.reserve(m_entries.size() + size_t(count));
        m_starts.reserve(m_starts.size() + size_t(count));
        const qsizetype n = qsizetype(m_entries.size()) + count;
        for (qsizetype j = 0; j < count; ++j) {
            const qsizetype k = qsizetype(m_entries.size());
            m_entries.push_back(Entry{});
            m_starts.push_back(text.size());
            Entry &entry = m_entries.back();
            const Entry *above = &m_entries[size_t(k - 1)];
            const QString part = blockPart(whole.paragraphs[from + j], int(k), k == n - 1, above, entry);
            entry.length = qint32(part.size());
            entry.dirty = false;
            m_openers += entry.opener ? 1 : 0;
            text.append(part);
        }
        const bool asLoaded = text == wholeText;
        replaceText(std::move(text));
        // Nothing typed yet: the note itself is the text, the buffer just written the spare.
        if (asLoaded)
            adoptText(wholeText);
    }
    m_tail = whole;
    m_tailFrom = from - m_tailPending;
    m_tailPending += count;
    markDirty(lastHead);
    m_dirty = true;
    guardOpeners();
    keepSpareWarm();
}

bool BlockMarkdownCache::takePreparedTail(PreparedParts &prepared, qsizetype from, const QString &wholeText)
{
    const size_t end = prepared.entries.size();
    if (from < 1 || size_t(from) >= end || m_entries.empty())
        return false;
    // The tail's parts depend on the block above only through these keys: typing in the
    // first part changed its parts, and the tail's stay as prepared while the keys agree.
    const Entry &last = m_entries.back();
    const Entry &above = prepared.entries[size_t(from - 1)];
    if (last.counterAfter != above.counterAfter || !(m_runs[size_t(last.runAfter)] == prepared.runs[size_t(above.runAfter)]))
        return false;
    const qsizetype tailAt = prepared.starts[size_t(from)];
    const qsizetype shift = m_text.size() - tailAt;
    // The prepared runs the tail names follow the cache's; the empty one at 0 is the same.
    // Runs only paragraphs above the tail name (those of a reading taken before, when the
    // parts were written after its own) are left out.
    qint32 firstRun = qint32(prepared.runs.size());
    for (size_t k = size_t(from); k < end; ++k) {
        if (prepared.entries[k].runAfter != 0)
            firstRun = std::min(firstRun, prepared.entries[k].runAfter);
    }
    const qint32 runShift = qint32(m_runs.size()) - firstRun;
    // At their size: a second reading taken would otherwise leave room for as many again.
    m_runs.reserve(m_runs.size() + prepared.runs.size() - size_t(firstRun));
    // Their ids, read on the reading thread, are copied here (OwnCopy): the cache keeps
    // them for as long as the note is open.
    for (auto run = prepared.runs.cbegin() + firstRun; run != prepared.runs.cend(); ++run)
        m_runs.push_back(JournalLines::Run{run->date, OwnCopy::of(run->id)});
    m_entries.reserve(end - size_t(from) + m_entries.size());
    m_starts.reserve(end - size_t(from) + m_starts.size());
    for (size_t k = size_t(from); k < end; ++k) {
        Entry entry = prepared.entries[k];
        if (entry.runAfter != 0)
            entry.runAfter += runShift;
        m_openers += entry.opener ? 1 : 0;
        m_entries.push_back(entry);
        m_starts.push_back(prepared.starts[k] + shift);
    }
    // The prepared text with the first part as it is now in front (moved along in place: the
    // buffer has room).
    QString text = std::move(prepared.text);
    const bool headAsPrepared = shift == 0 && QStringView(text).left(tailAt) == QStringView(m_text);
    if (!headAsPrepared)
        text.replace(0, tailAt, m_text);
    replaceText(std::move(text));
    // Nothing typed yet: the note itself is the text, the prepared buffer the spare.
    if (headAsPrepared && prepared.asLoaded)
        adoptText(wholeText);
    return true;
}

void BlockMarkdownCache::tailAppended(int count)
{
    count = int(std::min<qsizetype>(count, m_tailPending));
    m_tailFrom += count;
    m_tailPending -= count;
    if (m_tailPending == 0)
        m_tail = MdDoc();
}

MdParagraph BlockMarkdownCache::paragraphOf(int k, QTextBlock &block) const
{
    const int inDocument = m_document.blockCount();
    if (k >= inDocument)
        return m_tail.paragraphs.at(m_tailFrom + (k - inDocument));
    block = block.isValid() && block.blockNumber() == k - 1 ? block.next() : m_document.findBlockByNumber(k);
    return DocumentAdapter::readBlock(block);
}

void BlockMarkdownCache::contentsChange(int position, int removed, int added)
{
    Q_UNUSED(removed);
    // The tail of a top-down build going in: its entries are there already.
    if (m_appending)
        return;
    m_dirty = true;
    // A save is coming: its buffer is made meanwhile, in the background.
    m_sinceChange.start();
    if (!m_spareWanted) {
        m_spareWanted = true;
        keepSpareWarm();
    }
    if (!m_quiet.isActive())
        m_quiet.start(quietMs(), this);
    // The blocks that hold the changed range now stand where the blocks that held the
    // removed range stood; blocks before and after it are the same blocks as before (the
    // tail still to go in among them).
    const int newCount = m_document.blockCount() + int(m_tailPending);
    const int oldCount = int(m_entries.size());
    const int lastCharacter = std::max(m_document.characterCount() - 1, 0);
    const int first = m_document.findBlock(std::clamp(position, 0, lastCharacter)).blockNumber();
    const int last = m_document.findBlock(std::clamp(position + added, 0, lastCharacter)).blockNumber();
    const int changedNow = last - first + 1;
    const int changedBefore = changedNow - (newCount - oldCount);
    if (first < 0 || last < first || changedBefore < 1 || first + changedBefore > oldCount) {
        resetEntries();
        return;
    }
    if (changedBefore != changedNow) {
        const auto at = m_entries.begin() + first;
        const auto startsAt = m_starts.begin() + first;
        if (changedNow > changedBefore) {
            const size_t grown = m_entries.size() + size_t(changedNow - changedBefore);
            makeRoom(m_entries, grown);
            makeRoom(m_starts, grown);
            m_entries.insert(m_entries.begin() + first, size_t(changedNow - changedBefore), Entry{});
            m_starts.insert(m_starts.begin() + first, size_t(changedNow - changedBefore), 0);
        } else {
            const auto end = at + (changedBefore - changedNow);
            m_openers -= int(std::count_if(at, end, [](const Entry &entry) { return entry.opener; }));
            m_entries.erase(at, end);
            m_starts.erase(startsAt, startsAt + (changedBefore - changedNow));
        }
        // The blocks listed after the change moved with it; those inside it are marked
        // below in any case.
        for (int &block : m_dirtyBlocks) {
            if (block >= first + changedBefore)
                block += changedNow - changedBefore;
            else if (block >= first)
                block = first;
        }
    }
    // The block above too: it may have become the last one, or stopped being it.
    for (int k = std::max(first - 1, 0); k <= std::min(last + 1, newCount - 1); ++k)
        markDirty(k);
}

// Writes blocks' parts with their keys, naming runs in `runs`: the cache's own, or those of
// parts prepared on another thread.
class BlockMarkdownCache::PartWriter
{
public:
    PartWriter(Form form, std::vector<JournalLines::Run> &runs) : m_form(form), m_runs(runs) {}

    QString part(const MdParagraph &paragraph, int index, bool isLast, const Entry *above, Entry &entry)
    {
        QString part;
        appendPart(paragraph, index, isLast, above, entry, part);
        return part;
    }

    // The part written at the end of `out`, so that the parts of a whole note go into one
    // buffer without a string of their own each.
    void appendPart(const MdParagraph &paragraph, int index, bool isLast, const Entry *above, Entry &entry,
                    QString &out)
    {
        const qsizetype from = out.size();
        qint64 counter = above ? above->counterAfter : 0;
        bool opener = false;
        const QString line = MarkdownAppKit::paragraphMarkdown(paragraph, counter, opener);
        entry.counterAfter = counter;
        entry.opener = opener && !line.contains(u'\n');
        entry.guarded = false;
        if (index > 0)
            out += u'\n';
        const qint32 runAbove = above ? above->runAfter : 0;
        JournalLines::Run run = m_runs[size_t(runAbove)];
        if (m_form == Form::journal) {
            const JournalStorage::WrittenKeys keys = JournalStorage::writtenKeys(paragraph, isLast);
            if (const std::optional<QString> marker = JournalLines::markerAbove(keys.date, keys.id, line, run)) {
                out += *marker;
                out += u'\n';
            }
        }
        entry.runAfter = runIndex(run, runAbove);
        entry.lineAt = qint32(out.size() - from);
        out += line;
    }

private:
    // The index of `run`, added when it is not the one at `near` (the block above's) or the
    // empty one at 0.
    qint32 runIndex(const JournalLines::Run &run, qint32 near)
    {
        if (m_runs[size_t(near)] == run)
            return near;
        if (m_runs.front() == run)
            return 0;
        m_runs.push_back(run);
        return qint32(m_runs.size() - 1);
    }

    Form m_form;
    std::vector<JournalLines::Run> &m_runs;
};

QString BlockMarkdownCache::blockPart(const MdParagraph &paragraph, int index, bool isLast, const Entry *above,
                                      Entry &entry)
{
    return PartWriter(m_form, m_runs).part(paragraph, index, isLast, above, entry);
}

std::vector<qsizetype> BlockMarkdownCache::evenSplits(const MdDoc &whole, qsizetype from)
{
    const qsizetype n = whole.paragraphs.size() - from;
    const qsizetype pieces = n < kSplitParagraphs ? 1 : std::min(n / kSplitParagraphs + 1, kPieces);
    // Each piece but the first starts below a dated paragraph where there is one near its
    // even share: the run a reader is in after it is its own, whatever stands above it.
    std::vector<qsizetype> splitsAt;
    for (qsizetype i = 1; i < pieces; ++i) {
        const qsizetype even = from + n * i / pieces;
        qsizetype at = even;
        for (qsizetype k = even; k < std::min(from + n - 1, even + 64); ++k) {
            if (whole.paragraphs[k - 1].date) {
                at = k;
                break;
            }
        }
        splitsAt.push_back(at);
    }
    return splitsAt;
}

std::unique_ptr<BlockMarkdownCache::PreparedParts> BlockMarkdownCache::prepareParts(const MdDoc &whole, Form form,
                                                                                    const QString &wholeText)
{
    return writeParts(whole, form, wholeText, evenSplits(whole, 0), nullptr);
}

std::unique_ptr<BlockMarkdownCache::PreparedParts> BlockMarkdownCache::prepareParts(const MdDoc &whole, Form form,
                                                                                    const QString &wholeText,
                                                                                    const std::vector<qsizetype> &splitsAt)
{
    return writeParts(whole, form, wholeText, splitsAt, nullptr);
}

std::unique_ptr<BlockMarkdownCache::PreparedParts> BlockMarkdownCache::writeParts(const MdDoc &whole, Form form,
                                                                                  const QString &wholeText,
                                                                                  const std::vector<qsizetype> &splitsAt,
                                                                                  const PreparedParts *earlier)
{
    auto prepared = std::make_unique<PreparedParts>();
    const qsizetype n = whole.paragraphs.size();
    // With `earlier`, its parts are kept but the last (written as the note's end).
    const qsizetype first = earlier ? qsizetype(earlier->entries.size()) - 1 : 0;
    if (earlier) {
        prepared->runs = earlier->runs;
        prepared->entries.assign(earlier->entries.cbegin(), earlier->entries.cbegin() + first);
        prepared->starts.assign(earlier->starts.cbegin(), earlier->starts.cbegin() + first);
    } else {
        prepared->runs.assign(1, JournalLines::Run{});
    }
    prepared->entries.resize(size_t(n));
    prepared->starts.resize(size_t(n));
    // Paragraphs [from, to) written at the end of `out`, their starts counted from `out`'s
    // start; `before` is the entry of the paragraph above `from`.
    const auto write = [&](PartWriter &writer, qsizetype from, qsizetype to, const Entry *before, QString &out) {
        for (qsizetype k = from; k < to; ++k) {
            Entry &entry = prepared->entries[size_t(k)];
            const Entry *above = k > from ? &prepared->entries[size_t(k - 1)] : before;
            const qsizetype start = out.size();
            writer.appendPart(whole.paragraphs[k], int(k), k == n - 1, above, entry, out);
            prepared->starts[size_t(k)] = start;
            entry.length = qint32(out.size() - start);
            entry.dirty = false;
        }
    };
    // Where each piece starts, and the note's end.
    std::vector<qsizetype> bounds{first};
    for (const qsizetype at : splitsAt) {
        if (at > bounds.back() && at < n)
            bounds.push_back(at);
    }
    bounds.push_back(n);
    // Sized as the cache's own buffers are: it becomes the text, or the spare the next
    // save writes into, already written through (no page faults on the window's thread).
    QString text;
    text.reserve(withRoom(wholeText.size()));
    if (earlier)
        text.append(QStringView(earlier->text).left(earlier->starts[size_t(first)]));
    PartWriter writer(form, prepared->runs);
    // A part depends on the block above only through the list counter and the run after it.
    // Each piece but the first is written on a thread of its own after the keys its first
    // paragraph's upper neighbour gives when read alone; it is taken when the pieces above
    // end with the same keys, and written again after them otherwise.
    struct Piece
    {
        std::vector<JournalLines::Run> runs = std::vector<JournalLines::Run>(1);
        Entry guess;
        QString text;
        std::thread thread;
    };
    // Made at their number before any thread starts: each thread writes its own.
    std::vector<Piece> later(bounds.size() - 2);
    const auto writePiece = [&](size_t i) {
        Piece &piece = later[i - 1];
        PartWriter pieceWriter(form, piece.runs);
        const qsizetype from = bounds[i];
        const qsizetype to = bounds[i + 1];
        QString scratch;
        pieceWriter.appendPart(whole.paragraphs[from - 1], int(from - 1), false, nullptr, piece.guess, scratch);
        write(pieceWriter, from, to, &piece.guess, piece.text);
    };
    for (size_t i = 1; i <= later.size(); ++i) {
        // Made here, not on the piece's thread: freed into a thread's own allocator arena at
        // the end of that arena, a buffer this size stays resident after the load's trim
        // (which returns the free pages inside the arenas, but the end of the main one only).
        later[i - 1].text.reserve(withRoom(wholeText.size() * (bounds[i + 1] - bounds[i]) / n));
        try {
            later[i - 1].thread = std::thread(writePiece, i);
        } catch (const std::system_error &) {
            // No thread to be had: the piece is written here in its turn.
        }
    }
    write(writer, first, bounds[1], first > 0 ? &prepared->entries[size_t(first - 1)] : nullptr, text);
    for (size_t i = 1; i <= later.size(); ++i) {
        Piece &piece = later[i - 1];
        if (piece.thread.joinable())
            piece.thread.join();
        else
            writePiece(i);
        const qsizetype from = bounds[i];
        const qsizetype to = bounds[i + 1];
        const Entry &last = prepared->entries[size_t(from - 1)];
        if (last.counterAfter == piece.guess.counterAfter
            && prepared->runs[size_t(last.runAfter)] == piece.runs[size_t(piece.guess.runAfter)]) {
            const qsizetype shift = text.size();
            const qint32 runShift = qint32(prepared->runs.size()) - 1;
            prepared->runs.insert(prepared->runs.end(), std::make_move_iterator(piece.runs.begin() + 1),
                                  std::make_move_iterator(piece.runs.end()));
            for (qsizetype k = from; k < to; ++k) {
                Entry &entry = prepared->entries[size_t(k)];
                // The guessed neighbour's run is the last one above by value.
                if (entry.runAfter == piece.guess.runAfter)
                    entry.runAfter = last.runAfter;
                else if (entry.runAfter != 0)
                    entry.runAfter += runShift;
                prepared->starts[size_t(k)] += shift;
            }
            text.append(piece.text);
        } else {
            write(writer, from, to, &last, text);
        }
        piece.text = QString();
    }
    prepared->asLoaded = text == wholeText;
    prepared->text = std::move(text);
    return prepared;
}

std::unique_ptr<BlockMarkdownCache::PreparedParts> BlockMarkdownCache::prepareParts(const PreparedParts &earlier,
                                                                                    const MdDoc &whole, Form form,
                                                                                    const QString &wholeText)
{
    const qsizetype from = qsizetype(earlier.entries.size()) - 1;
    if (from < 0 || from >= whole.paragraphs.size())
        return prepareParts(whole, form, wholeText);
    return writeParts(whole, form, wholeText, evenSplits(whole, from), &earlier);
}

bool BlockMarkdownCache::PreparedParts::holdsOpeners() const
{
    return std::any_of(entries.cbegin(), entries.cend(), [](const Entry &entry) { return entry.opener; });
}

bool BlockMarkdownCache::PreparedParts::sameAs(const PreparedParts &other) const
{
    if (text != other.text || asLoaded != other.asLoaded || starts != other.starts
        || entries.size() != other.entries.size())
        return false;
    for (size_t k = 0; k < entries.size(); ++k) {
        const Entry &a = entries[k];
        const Entry &b = other.entries[k];
        if (a.counterAfter != b.counterAfter || a.length != b.length || a.lineAt != b.lineAt || a.opener != b.opener
            || a.guarded != b.guarded || a.dirty != b.dirty || !(runs[size_t(a.runAfter)] == other.runs[size_t(b.runAfter)]))
            return false;
    }
    return true;
}

QString BlockMarkdownCache::markdown()
{
    if (m_dirty) {
        update();
#ifndef NDEBUG
        if (m_tailPending == 0 && m_document.blockCount() <= kCheckedBlocks)
            checkAgainstWholeSave();
#endif
        if (m_text.size() >= kGiveBackChars && m_tailPending == 0)
            m_afterSave.start(kGiveBackMs, this);
    }
    return m_text;
}

bool BlockMarkdownCache::savesTo(const QString &content)
{
    if (m_dirty) {
        update(&content);
#ifndef NDEBUG
        if (m_tailPending == 0 && m_document.blockCount() <= kCheckedBlocks)
            checkAgainstWholeSave();
#endif
    }
    if (m_text.isSharedWith(content))
        return true;
    if (m_text.size() != content.size() || m_text != content)
        return false;
    // Equal, though put together apart (a guard that changed after the parts were compared).
    adoptText(content);
    keepSpareWarm();
    return true;
}

void BlockMarkdownCache::update(const QString *expected)
{
    m_blocksRead = 0;
    if (m_entries.size() != size_t(m_document.blockCount() + m_tailPending)) {
        // No longer the tail's entries either: from here the document is all there is.
        m_tail = MdDoc();
        m_tailPending = 0;
        resetEntries();
    }
    const int n = int(m_entries.size());
    const std::vector<int> dirty = takeDirtyBlocks();
    // Each block read again may name a run of its own: room for those, so that the first
    // line typed at a run's start does not double the table of a long note's runs.
    makeRoom(m_runs, m_runs.size() + dirty.size() + 1);
    // Without a text to come out as, the text there is: an update that changes nothing in
    // the end (a block read again as it was, as the first part's last block is once a long
    // note's rest is expected) keeps it, and writes no buffer the size of the note. The
    // clean stretches agree at no cost, and from the first part that differs on the text
    // is written as it would be anyway.
    Composer out(*this, expected ? expected : &m_text, m_text.size());
    auto nextDirty = dirty.cbegin();
    bool keysChangedAbove = false;
    QTextBlock block;
    int k = 0;
    while (k < n) {
        Entry &entry = m_entries[size_t(k)];
        if (!entry.dirty && !keysChangedAbove) {
            // Clean up to the next dirty block: copied at once.
            nextDirty = std::lower_bound(nextDirty, dirty.cend(), k);
            const int to = nextDirty == dirty.cend() ? n : *nextDirty;
            if (to > k) {
                copyCleanStretch(out, k, to);
                k = to;
                continue;
            }
        }
        const MdParagraph paragraph = paragraphOf(k, block);
        ++m_blocksRead;
        const qint32 runBefore = entry.runAfter;
        const qint64 counterBefore = entry.counterAfter;
        const bool hadPart = entry.length >= 0;
        m_openers -= entry.opener ? 1 : 0;
        const Entry *above = k > 0 ? &m_entries[size_t(k - 1)] : nullptr;
        const QString part = blockPart(paragraph, k, k == n - 1, above, entry);
        m_starts[size_t(k)] = out.size();
        entry.length = qint32(part.size());
        entry.dirty = false;
        m_openers += entry.opener ? 1 : 0;
        out.append(part);
        // What the next block writes depends on these keys: read it again while they differ.
        const bool sameRun =
            entry.runAfter == runBefore || m_runs[size_t(entry.runAfter)] == m_runs[size_t(runBefore)];
        keysChangedAbove = !hadPart || !sameRun || entry.counterAfter != counterBefore;
        ++k;
    }
    if (out.matched()) {
        if (expected)
            adoptText(*expected);
    } else {
        replaceText(out.take());
    }
    compactRuns();
    m_dirty = false;
    guardOpeners();
    keepSpareWarm();
}

void BlockMarkdownCache::copyCleanStretch(Composer &out, int from, int to)
{
    if (from >= to)
        return;
    const qsizetype oldStart = m_starts[size_t(from)];
    const qsizetype oldEnd = m_starts[size_t(to - 1)] + m_entries[size_t(to - 1)].length;
#ifndef NDEBUG
    for (int k = from; k < to; ++k) {
        Q_ASSERT(!m_entries[size_t(k)].dirty && m_entries[size_t(k)].length >= 0);
        Q_ASSERT(k + 1 == to || m_starts[size_t(k)] + m_entries[size_t(k)].length == m_starts[size_t(k + 1)]);
    }
#endif
    const qsizetype shift = out.size() - oldStart;
    out.append(QStringView(m_text).mid(oldStart, oldEnd - oldStart));
    if (shift == 0)
        return;
    qsizetype *starts = m_starts.data();
    for (int k = from; k < to; ++k)
        starts[k] += shift;
}

void BlockMarkdownCache::guardOpeners()
{
    if (m_openers == 0)
        return;
    // The note's written lines without note-break lines and without the openers' guards:
    // what the writer's pass walks.
    QList<QStringView> lines;
    lines.reserve(qsizetype(m_entries.size()));
    std::vector<qsizetype> openerLines;
    for (size_t k = 0; k < m_entries.size(); ++k) {
        const Entry &entry = m_entries[k];
        QStringView line = QStringView(m_text).mid(m_starts[k] + entry.lineAt, entry.length - entry.lineAt);
        if (entry.guarded)
            line = line.mid(1);
        if (entry.opener)
            openerLines.push_back(lines.size());
        if (line.contains(u'\n'))
            lines.append(line.split(u'\n'));
        else
            lines.append(line);
    }
    const std::vector<qsizetype> guarded = MarkdownAppKit::openersToGuard(lines, openerLines);
    // Which openers change; usually none.
    std::vector<size_t> flips;
    size_t opener = 0;
    for (size_t k = 0; k < m_entries.size(); ++k) {
        const Entry &entry = m_entries[k];
        if (!entry.opener)
            continue;
        const bool wanted = std::binary_search(guarded.cbegin(), guarded.cend(), openerLines[opener++]);
        if (wanted != entry.guarded)
            flips.push_back(k);
    }
    if (flips.empty())
        return;
    QString out = takeBuffer(m_text.size() + qsizetype(flips.size()));
    qsizetype copied = 0;
    qsizetype shift = 0;
    auto flip = flips.cbegin();
    for (size_t k = 0; k < m_entries.size(); ++k) {
        Entry &entry = m_entries[k];
        const qsizetype oldStart = m_starts[k];
        m_starts[k] += shift;
        if (flip == flips.cend() || *flip != k)
            continue;
        ++flip;
        const qsizetype at = oldStart + entry.lineAt;
        out.append(QStringView(m_text).mid(copied, at - copied));
        if (entry.guarded) {
            copied = at + 1; // the guard goes
            --entry.length;
            --shift;
        } else {
            out.append(QChar(MarkdownAppKit::kBodyGuard));
            copied = at;
            ++entry.length;
            ++shift;
        }
        entry.guarded = !entry.guarded;
    }
    out.append(QStringView(m_text).mid(copied));
    replaceText(std::move(out));
}

qsizetype BlockMarkdownCache::withRoom(qsizetype size)
{
    return size + size / 64 + 4096;
}

QString BlockMarkdownCache::takeBuffer(qsizetype size)
{
    // A spare still being made is taken as far as it is written.
    QString buffer = std::exchange(m_spare, QString());
    m_spareIs = Buffer::own;
    // Keeps the capacity; a text still held elsewhere (the last saved copy, a store) is
    // left to them and a new buffer taken, as for any shared QString.
    buffer.resize(0);
    if (buffer.capacity() < size + 64)
        buffer.reserve(withRoom(size));
    return buffer;
}

void BlockMarkdownCache::replaceText(QString &&text)
{
    m_spare = std::exchange(m_text, std::move(text));
    m_spareIs = std::exchange(m_textIs, Buffer::own);
}

void BlockMarkdownCache::adoptText(const QString &text)
{
    QString old = std::exchange(m_text, text);
    const Buffer oldIs = std::exchange(m_textIs, Buffer::foreign);
    // A buffer of the cache's own, written whole, then one at all, then one nobody else
    // holds.
    const auto rank = [](const QString &buffer, Buffer is) {
        return std::tuple(is == Buffer::own, is != Buffer::foreign, buffer.capacity() > 0, buffer.isDetached());
    };
    if (rank(old, oldIs) > rank(m_spare, m_spareIs)) {
        std::swap(m_spare, old);
        m_spareIs = oldIs;
    }
    retire(std::move(old));
}

void BlockMarkdownCache::retire(QString &&buffer)
{
    if (m_retiring.isNull())
        m_retiring = std::move(buffer);
}

bool BlockMarkdownCache::spareHasRoom() const
{
    return m_spare.capacity() >= m_text.size() + 64;
}

void BlockMarkdownCache::keepSpareWarm()
{
    // Until the first change nothing is saved: no spare is held for it.
    if (!m_spareWanted && !m_spare.isNull()) {
        retire(std::exchange(m_spare, QString()));
        m_spareIs = Buffer::own;
    }
    const bool spareDone = !m_spareWanted || (m_spareIs == Buffer::own && spareHasRoom());
    if (spareDone && m_retiring.isNull())
        m_warming.stop();
    else
        m_warming.start(0, this);
}

void BlockMarkdownCache::setQuietMs(int ms)
{
    g_quietMs = ms;
}

void BlockMarkdownCache::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_quiet.timerId()) {
        const qint64 since = m_sinceChange.elapsed();
        if (since < quietMs()) {
            m_quiet.start(int(quietMs() - since), this);
            return;
        }
        m_quiet.stop();
        // Changes not yet taken by a save keep their spare until they are.
        if (m_dirty) {
            m_quiet.start(quietMs(), this);
            return;
        }
        m_spareWanted = false;
        // Once it is given back, so are its pages: a buffer this large in the middle of
        // the heap would otherwise stay with the allocator.
        m_giveBackWhenRetired = true;
        keepSpareWarm();
        return;
    }
    if (event->timerId() == m_afterSave.timerId()) {
        // A change since the save: its own save comes first (no timer is started again per
        // keystroke). The pages freed meanwhile go back once typing has paused, not while a
        // key may wait for the allocator.
        const qint64 since = m_sinceChange.isValid() ? m_sinceChange.elapsed() : qint64(kGiveBackMs);
        if (since < kGiveBackMs || m_warming.isActive()) {
            m_afterSave.start(int(std::max<qint64>(kGiveBackMs - since, kWarmingSliceMs)), this);
            return;
        }
        m_afterSave.stop();
        ++m_givesBack;
        FreedMemory::giveBack();
        return;
    }
    if (event->timerId() != m_warming.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // A text of someone else's that is the cache's alone by now and has room was written
    // by its maker: as good as a buffer of the cache's own.
    if (m_spareIs == Buffer::foreign && spareHasRoom() && m_spare.isDetached())
        m_spareIs = Buffer::own;
    if (m_spareWanted && (m_spareIs == Buffer::foreign || (m_spareIs == Buffer::own && !spareHasRoom()))) {
        retire(std::exchange(m_spare, QString()));
        // A slice of its own: asking the allocator for a block this large can take a few
        // ms by itself (5 ms after a 10 MB note's load here).
        m_spare.reserve(withRoom(m_text.size()));
        m_spareIs = Buffer::making;
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 budget = qint64(kWarmingSliceMs) * 1'000'000;
    // A large buffer given back at once costs several ms (8 at 10 MB here: its pages are
    // unmapped), so one the cache holds alone is shrunk a stretch at a time (squeeze
    // reallocates it in place to its size, giving back the rest).
    constexpr qsizetype kReleased = 512 * 1024;
    while (!m_retiring.isNull() && clock.nsecsElapsed() < budget) {
        if (!m_retiring.isDetached() || m_retiring.data_ptr().freeSpaceAtBegin() > 0
            || m_retiring.capacity() <= kReleased) {
            m_retiring = QString();
            break;
        }
        m_retiring.resize(std::min(m_retiring.size(), m_retiring.capacity() - kReleased));
        m_retiring.squeeze();
    }
    if (m_spareIs == Buffer::making) {
        constexpr qsizetype kWritten = 64 * 1024;
        const qsizetype whole = m_spare.capacity();
        while (m_spare.size() < whole && clock.nsecsElapsed() < budget)
            m_spare.resize(std::min(whole, m_spare.size() + kWritten), QChar());
        if (m_spare.size() >= whole)
            m_spareIs = Buffer::own;
    }
    if (m_spareIs != Buffer::making && m_retiring.isNull()) {
        m_warming.stop();
        if (std::exchange(m_giveBackWhenRetired, false) && !m_spareWanted)
            FreedMemory::giveBack();
    }
}

BlockMarkdownCache::Footprint BlockMarkdownCache::footprint() const
{
    Footprint footprint;
    footprint.text = m_text.capacity() * qsizetype(sizeof(QChar));
    footprint.textShared = !m_text.isDetached();
    footprint.spare = (m_spare.capacity() + m_retiring.capacity()) * qsizetype(sizeof(QChar));
    footprint.spareReady = m_spareIs == Buffer::own && spareHasRoom() && m_retiring.isNull();
    footprint.settled = !m_warming.isActive();
    footprint.entries = qsizetype(m_entries.capacity() * sizeof(Entry) + m_starts.capacity() * sizeof(qsizetype)
                                  + m_runs.capacity() * sizeof(JournalLines::Run));
    return footprint;
}

int BlockMarkdownCache::blockAt(qsizetype offset) const
{
    const auto after = std::upper_bound(m_starts.cbegin(), m_starts.cend(), offset);
    return std::max(int(after - m_starts.cbegin()) - 1, 0);
}

bool BlockMarkdownCache::startsRun(int block) const
{
    const Entry &entry = m_entries[size_t(block)];
    const qsizetype skip = block > 0 ? 1 : 0;
    return entry.length > skip
           && QStringView(m_text).mid(m_starts[size_t(block)] + skip, entry.length - skip).startsWith(NoteBreak::kOpening);
}

void BlockMarkdownCache::checkAgainstWholeSave()
{
    const MdDoc doc = DocumentAdapter::read(m_document);
    const QString whole = m_form == Form::journal ? JournalStorage::save(doc)
                                                  : MarkdownAppKit::markdownLines(doc).join(u'\n');
    if (whole == m_text)
        return;
    ++m_checkFailures;
    qCritical("[editor] the Markdown kept per block differs from the whole save; the whole save is used");
    resetEntries();
    update();
}
