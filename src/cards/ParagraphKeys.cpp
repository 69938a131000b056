#include "cards/ParagraphKeys.h"

#include "markdown/AttributeKeys.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>

namespace ParagraphKeys {

bool isLikeAbove(const QTextFormat &format)
{
    // Keys set on such a format take over from the mark.
    return format.hasProperty(NoteKeys::keysAbove.property) && !format.hasProperty(NoteKeys::noteDate.property)
           && !format.hasProperty(NoteKeys::noteSectionId.property);
}

Keys own(const QTextBlockFormat &format)
{
    return {format.property(NoteKeys::noteDate.property), format.property(NoteKeys::noteSectionId.property)};
}

Keys of(const QTextBlock &start)
{
    QTextBlock block = start;
    while (block.isValid()) {
        const QTextBlockFormat format = block.blockFormat();
        if (!isLikeAbove(format))
            return own(format);
        block = block.previous();
    }
    return {};
}

QTextBlockFormat withKeys(QTextBlockFormat format, const Keys &keys)
{
    format.clearProperty(NoteKeys::keysAbove.property);
    if (keys.date.isValid())
        format.setProperty(NoteKeys::noteDate.property, keys.date);
    else
        format.clearProperty(NoteKeys::noteDate.property);
    if (keys.id.isValid())
        format.setProperty(NoteKeys::noteSectionId.property, keys.id);
    else
        format.clearProperty(NoteKeys::noteSectionId.property);
    return format;
}

QTextBlockFormat expanded(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    return isLikeAbove(format) ? withKeys(format, of(block)) : format;
}

void writeOut(QTextCursor &cursor, const QTextBlock &block)
{
    if (!block.isValid())
        return;
    const QTextBlockFormat format = block.blockFormat();
    if (!isLikeAbove(format))
        return;
    const int keep = cursor.position();
    cursor.setPosition(block.position());
    cursor.setBlockFormat(withKeys(format, of(block)));
    cursor.setPosition(keep);
}

QTextDocumentFragment fragment(const QTextCursor &selection)
{
    const QTextDocumentFragment made = selection.selection();
    const QTextDocument *source = selection.document();
    if (!source || !selection.hasSelection())
        return made;
    // Nothing to do unless a selected paragraph is dated like the one above.
    const QTextBlock first = source->findBlock(selection.selectionStart());
    const QTextBlock last = source->findBlock(selection.selectionEnd());
    bool any = false;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (isLikeAbove(block.blockFormat())) {
            any = true;
            break;
        }
        if (block == last)
            break;
    }
    if (!any)
        return made;
    // The fragment's paragraphs are the selected ones in order: each takes its keys whole.
    // A selection from inside a paragraph is taken again from inside one, so that a paste
    // merges its first line as the toolkit does with a fragment from such a selection.
    QTextDocument copy;
    copy.setUndoRedoEnabled(false);
    QTextCursor into(&copy);
    const bool inside = selection.selectionStart() != first.position();
    if (inside)
        into.insertText(QStringLiteral("x"));
    into.insertFragment(made);
    // The keys read in order: each selected paragraph's from the one above it, so the run
    // above the selection is walked up once.
    Keys keys = first.previous().isValid() ? of(first.previous()) : Keys{};
    QTextBlock from = first;
    for (QTextBlock block = copy.begin(); block.isValid() && from.isValid(); block = block.next(), from = from.next()) {
        keys = next(from.blockFormat(), keys);
        const QTextBlockFormat format = block.blockFormat();
        if (!isLikeAbove(format))
            continue;
        QTextCursor at(block);
        at.setBlockFormat(withKeys(format, keys));
    }
    QTextCursor all(&copy);
    all.setPosition(inside ? 1 : 0);
    all.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    return QTextDocumentFragment(all);
}

// Keeper -----------------------------------------------------------------------------

namespace {
const char *const kProperty = "narvelo.paragraphKeys";
}

Keeper::Keeper(QTextDocument &document)
    : QObject(&document)
    , m_document(document)
{
    m_runs.push_back(Keys{});
    m_hashes.push_back(quint32(qHash(indexKey(Keys{}), QHashSeed::globalSeed())));
    m_slots.assign(64, 0);
    place(0);
    connect(&document, &QTextDocument::contentsChange, this, &Keeper::contentsChange);
    readFrom(0);
}

Keeper &Keeper::install(QTextDocument &document)
{
    if (Keeper *existing = of(document))
        return *existing;
    auto *keeper = new Keeper(document);
    document.setProperty(kProperty, QVariant::fromValue(static_cast<QObject *>(keeper)));
    return *keeper;
}

Keeper *Keeper::of(const QTextDocument &document)
{
    return qobject_cast<Keeper *>(document.property(kProperty).value<QObject *>());
}

Keeper::IndexKey Keeper::indexKey(const Keys &keys)
{
    return {keys.date.isValid() ? qint64(keys.date.toDouble()) : 0, keys.date.isValid(),
            keys.id.isValid() ? keys.id.toString() : QString(), keys.id.isValid()};
}

size_t qHash(const Keeper::IndexKey &key, size_t seed)
{
    return qHashMulti(seed, key.date, key.hasDate, key.id, key.hasId);
}

void Keeper::place(int state)
{
    const size_t mask = m_slots.size() - 1;
    size_t at = m_hashes[size_t(state)] & mask;
    while (m_slots[at] != 0)
        at = (at + 1) & mask;
    m_slots[at] = state + 1;
}

int Keeper::stateOf(const Keys &keys)
{
    const IndexKey key = indexKey(keys);
    const auto hash = quint32(qHash(key, QHashSeed::globalSeed()));
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask; m_slots[at] != 0; at = (at + 1) & mask) {
        const int state = m_slots[at] - 1;
        if (m_hashes[size_t(state)] == hash && indexKey(m_runs[size_t(state)]) == key)
            return state;
    }
    const int state = int(m_runs.size());
    m_runs.push_back(keys);
    m_hashes.push_back(hash);
    if (m_runs.size() * 2 > m_slots.size()) {
        m_slots.assign(m_slots.size() * 2, 0);
        for (int run = 0; run <= state; ++run)
            place(run);
    } else {
        place(state);
    }
    return state;
}

int Keeper::stateOfFormat(const QTextBlock &block)
{
    const int formatIndex = block.blockFormatIndex();
    if (formatIndex < 0)
        return 0;
    if (size_t(formatIndex) >= m_formatStates.size())
        m_formatStates.resize(size_t(formatIndex) + 64, 0);
    int &known = m_formatStates[size_t(formatIndex)];
    if (known == 0) {
        const QTextBlockFormat format = block.blockFormat();
        known = isLikeAbove(format) ? kLikeAbove : stateOf(own(format)) + 1;
    }
    return known == kLikeAbove ? kLikeAbove : known - 1;
}

void Keeper::readFrom(int firstBlock)
{
    firstBlock = std::clamp(firstBlock, 0, int(m_states.size()));
    // (No reserve: the builder reads each slice as it goes in, and the lists grow by
    // doubling.)
    m_states.resize(size_t(firstBlock));
    m_lengths.resize(size_t(firstBlock));
    int above = firstBlock > 0 ? m_states.back() : 0;
    for (QTextBlock block = m_document.findBlockByNumber(firstBlock); block.isValid(); block = block.next()) {
        const int own = stateOfFormat(block);
        const int state = own == kLikeAbove ? above : own;
        m_states.push_back(state);
        m_lengths.push_back(block.length());
        above = state;
    }
}

void Keeper::contentsChange(int position, int removed, int added)
{
    if (m_building)
        return;
    const int count = m_document.blockCount();
    const int oldCount = int(m_states.size());
    const int delta = count - oldCount;
    const int last = std::max(m_document.characterCount() - 1, 0);
    const QTextBlock first = m_document.findBlock(std::clamp(position, 0, last));
    const QTextBlock end = m_document.findBlock(std::clamp(position + added, 0, last));
    if (!first.isValid() || !end.isValid()) {
        readFrom(0);
        return;
    }
    const int from = first.blockNumber();
    // The paragraph the taken-away text ended in (it starts where the paragraph the change
    // started in did: the text before the change is as it was).
    int oldEnd = from;
    int oldStart = first.position();
    while (oldEnd < oldCount && oldStart + m_lengths[size_t(oldEnd)] <= position + removed)
        oldStart += m_lengths[size_t(oldEnd++)];
    // A paragraph that started just where the taken-away text ended and starts just where
    // the new text ends is the same paragraph, untouched (its line end above is reported as
    // changed: a paragraph given another look is reported whole, its line end included).
    const bool intact = oldStart == position + removed && end.position() == position + added && oldEnd < oldCount;
    const int to = intact ? end.blockNumber() - 1 : end.blockNumber();
    const int oldTo = intact ? oldEnd - 1 : std::min(oldEnd, oldCount - 1);
    if (to - oldTo != delta || to < from - 1 || oldTo < from - 1) {
        readFrom(0);
        return;
    }
    // Text taken away from a paragraph's start leaves the first paragraph reached with the
    // block format of the one the change ended in (the toolkit keeps the lower paragraph's):
    // dated like the one above, it keeps that paragraph's keys where it now stands. Every
    // other paragraph reached keeps its own block format or has a copy of the one above it
    // (a line split, a look given), so it is dated as the one above.
    const bool fromStart = removed > 0 && first.position() == position;
    // (When the taken-away text ended just at a paragraph's start, that paragraph is not
    // reached, and the first one reached keeps its own.)
    const int origin = fromStart && !intact && oldEnd < oldCount ? m_states[size_t(oldEnd)] : -1;
    std::vector<int> reached;
    std::vector<int> lengths;
    reached.reserve(size_t(std::max(to - from + 1, 0)));
    lengths.reserve(reached.capacity());
    int above = from > 0 ? m_states[size_t(from - 1)] : 0;
    auto keep = [&](const QTextBlock &at, int wanted) {
        if (wanted == above)
            return;
        QTextCursor cursor(&m_document);
        cursor.setPosition(at.position());
        m_pending.append(cursor);
    };
    QTextBlock block = first;
    for (int n = from; n <= to && block.isValid(); ++n, block = block.next()) {
        int state = stateOfFormat(block);
        if (state == kLikeAbove) {
            state = n == from && origin >= 0 ? origin : above;
            keep(block, state);
        }
        reached.push_back(state);
        lengths.push_back(block.length());
        above = state;
    }
    // In place where as many paragraphs are there as before (typing in a line): a shift of
    // the lists' tails costs a copy of the whole list at 10 MB.
    const auto splice = [&](std::vector<int> &list, const std::vector<int> &part) {
        const ptrdiff_t oldSpan = oldTo + 1 - from;
        const ptrdiff_t newSpan = ptrdiff_t(part.size());
        if (newSpan > oldSpan)
            list.insert(list.begin() + from + oldSpan, size_t(newSpan - oldSpan), 0);
        else if (newSpan < oldSpan)
            list.erase(list.begin() + from + newSpan, list.begin() + from + oldSpan);
        std::copy(part.begin(), part.end(), list.begin() + from);
    };
    splice(m_states, reached);
    splice(m_lengths, lengths);
    Q_ASSERT(int(m_states.size()) == count);
    // The first paragraph not reached keeps its keys; its block format may be new (a paste
    // that ends with a line end gives it the pasted text's last look).
    if (block.isValid() && to + 1 < count) {
        int &state = m_states[size_t(to + 1)];
        const int own = stateOfFormat(block);
        if (own == kLikeAbove)
            keep(block, state);
        else
            state = own;
    }
    // Paragraphs put in take the look of the line they went into, dated like the one above
    // all of them; paragraphs taken away may join two rows.
    if (delta != 0)
        noteLongRows(from, to);
}

bool Keeper::inRow(const QTextBlock &block, int n)
{
    // (One of another run is noted to be written out in full anyway.)
    return n > 0 && stateOfFormat(block) == kLikeAbove && m_states[size_t(n)] == m_states[size_t(n - 1)];
}

void Keeper::noteLongRows(int from, int to)
{
    const int count = int(m_states.size());
    if (from < 0 || from >= count)
        return;
    const QTextBlock first = m_document.findBlockByNumber(from);
    int row = 0;
    QTextBlock above = first.previous();
    for (int n = from - 1; above.isValid() && row <= kMostLikeAboveInRow && inRow(above, n);
         --n, above = above.previous())
        ++row;
    QTextBlock block = first;
    for (int n = from; n < count && block.isValid(); ++n, block = block.next()) {
        if (!inRow(block, n)) {
            row = 0;
        } else if (++row > kMostLikeAboveInRow && m_states[size_t(n)] != 0) {
            QTextCursor cursor(&m_document);
            cursor.setPosition(block.position());
            // Held at the paragraph's start through text put in there: a row noted while
            // composing is cut after the commit, which may go in just there.
            cursor.setKeepPositionOnInsert(true);
            m_rows.append(cursor);
            row = 0;
        }
        // Below the change, the rows are as they were once this one ends.
        if (n > to && row == 0)
            break;
    }
}

int Keeper::settle(bool write, bool composing)
{
    QList<QTextCursor> pending = std::exchange(m_pending, {});
    // The rows to cut wait while composing.
    QList<QTextCursor> rows = write && !composing ? std::exchange(m_rows, {}) : QList<QTextCursor>{};
    if (!write) {
        // An undo or a redo brings back a document whose keys are right: where a paragraph
        // was noted, the keys kept follow the document, and its rows are as the step left them.
        m_rows.clear();
        for (const QTextCursor &at : pending) {
            QTextBlock block = m_document.findBlock(at.position());
            for (int n = block.blockNumber(); block.isValid() && n > 0 && size_t(n) < m_states.size()
                                              && isLikeAbove(block.blockFormat());
                 block = block.next(), ++n)
                m_states[size_t(n)] = m_states[size_t(n - 1)];
        }
        pending.clear();
    }
    int writes = 0;
    QTextCursor cursor(&m_document);
    bool open = false;
    for (const QTextCursor &at : pending) {
        const QTextBlock block = m_document.findBlock(at.position());
        if (!block.isValid() || block.position() != at.position())
            continue;
        const QTextBlockFormat format = block.blockFormat();
        const int n = block.blockNumber();
        if (!isLikeAbove(format) || size_t(n) >= m_states.size())
            continue;
        const int wanted = m_states[size_t(n)];
        const int above = n > 0 ? m_states[size_t(n - 1)] : 0;
        if (wanted == above)
            continue;
        if (!open) {
            cursor.joinPreviousEditBlock();
            open = true;
        }
        cursor.setPosition(block.position());
        cursor.setBlockFormat(withKeys(format, m_runs[size_t(wanted)]));
        ++writes;
    }
    if (open)
        cursor.endEditBlock();
    // Each in a change of its own, joined to the same step: one change spanning them all
    // would have every paragraph between them laid out again.
    for (const QTextCursor &at : rows) {
        const QTextBlock block = m_document.findBlock(at.position());
        if (!block.isValid() || block.position() != at.position())
            continue;
        const int n = block.blockNumber();
        if (size_t(n) >= m_states.size() || !inRow(block, n))
            continue;
        const int state = m_states[size_t(n)];
        if (state == 0)
            continue;
        // The look with the keys, as the builder makes it (the mark, last of the look's
        // properties, gives way to the date and the id): the document's format collection
        // finds the one the run already has for the look, or, for a run that has none (its
        // only paragraphs holding its keys are of other looks), keeps this one once, the
        // one the builder would make at the next load.
        cursor.joinPreviousEditBlock();
        cursor.setPosition(block.position());
        cursor.setBlockFormat(withKeys(block.blockFormat(), m_runs[size_t(state)]));
        cursor.endEditBlock();
        ++writes;
    }
#ifndef NDEBUG
    // Debug builds check the keys kept against the document's for notes of a few thousand
    // paragraphs, and read them again should they differ.
    if (m_document.blockCount() <= 5000) {
        Keys above;
        int n = 0;
        for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next(), ++n) {
            above = next(block.blockFormat(), above);
            if (size_t(n) >= m_states.size() || m_runs[size_t(m_states[size_t(n)])] != above
                || m_lengths[size_t(n)] != block.length()) {
                qWarning("ParagraphKeys: the keys kept differ from the document's at paragraph %d", n);
                readFrom(0);
                break;
            }
        }
    }
#endif
    return writes;
}

} // namespace ParagraphKeys
