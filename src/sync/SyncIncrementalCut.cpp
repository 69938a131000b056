#include "sync/SyncIncrementalCut.h"

#include "sync/MarkerMemo.h"

#include "foundation/Text.h"
#include "model/TearLine.h"

#include <algorithm>
#include <optional>

namespace {

// A string that may be kept: one that owns its characters.
bool ownsCharacters(const QString &s)
{
    return s.data_ptr().isMutable();
}

// Puts `with` in the place of list[at, at + count), moving rather than copying.
template<typename T>
void splice(QList<T> &list, qsizetype at, qsizetype count, QList<T> &&with)
{
    const qsizetype common = std::min(count, with.size());
    for (qsizetype k = 0; k < common; ++k)
        list[at + k] = std::move(with[k]);
    if (with.size() > count) {
        list.insert(at + count, with.size() - count, T{});
        for (qsizetype k = count; k < with.size(); ++k)
            list[at + k] = std::move(with[k]);
    } else if (count > with.size()) {
        list.remove(at + common, count - common);
    }
}

} // namespace

void SyncIncrementalCut::forget()
{
    m_content = QString();
    m_doc = {};
    m_starts.clear();
    m_bodyFrom.clear();
}

SyncIncrementalCut::Outcome SyncIncrementalCut::cut(const QString &content)
{
    const QStringView all(content);
    const QStringView before(m_content);
    const bool fromLast = !m_content.isEmpty() && !content.isEmpty();

    qsizetype resumeAt = -1; // the last section kept up to its opening line
    qsizetype suffix = 0;
    if (fromLast) {
        const qsizetype prefix = Text::commonPrefixLength(before, all);
        if (prefix == all.size() && prefix == before.size())
            return Outcome{Kind::Same, 0, 0, 0, {}};
        // Resume after the opening line of the last section whose opening line (with its
        // "\n") lies in the equal start: the head and the sections above it are unchanged.
        resumeAt = std::upper_bound(m_bodyFrom.cbegin(), m_bodyFrom.cend(), prefix) - m_bodyFrom.cbegin() - 1;
        suffix = Text::commonSuffixLength(before, all, std::min(before.size(), all.size()) - prefix);
    }
    // Where the equal end starts, in the new text; the old text is `delta` shorter.
    const qsizetype suffixFrom = all.size() - suffix;
    const qsizetype delta = all.size() - before.size();

    QString head;
    QList<SyncSection> sections;
    QList<qsizetype> starts;
    QList<qsizetype> bodyFrom;
    std::optional<QString> chunkId;
    qsizetype chunkStart = 0;
    std::optional<QString> previousId; // id of the last tear-line with an id
    qsizetype previousEnd = -1;         // where the line after it begins
    qsizetype from = 0;
    if (resumeAt >= 0) {
        chunkId = m_doc.sections[resumeAt].id;
        chunkStart = m_starts[resumeAt];
        previousId = chunkId;
        previousEnd = m_bodyFrom[resumeAt];
        from = previousEnd;
        starts.append(chunkStart);
        bodyFrom.append(previousEnd);
    }
    // The old section that a section opening at `at` (in the equal end) stands for, when
    // the old cut opened one at the same place: from there on the cuts agree.
    auto sameAsBefore = [&](qsizetype at) -> qsizetype {
        if (suffix == 0 || at < suffixFrom)
            return -1;
        const auto it = std::lower_bound(m_starts.cbegin(), m_starts.cend(), at - delta);
        return it != m_starts.cend() && *it == at - delta ? it - m_starts.cbegin() : -1;
    };
    auto closeChunk = [&](qsizetype end) {
        QString text = all.sliced(chunkStart, end - chunkStart).toString();
        if (chunkId)
            sections.append({*chunkId, std::move(text)});
        else
            head = std::move(text);
    };

    // Only lines that begin like a tear-line can carry an id, so the walk jumps from one
    // such line to the next instead of visiting every line: the other lines never open a
    // chunk, and "the previous line carries this id" holds exactly when the previous such
    // line carried it and ended where this one begins.
    qsizetype rejoin = -1; // the old section the rest of the cut is taken from
    while (from < all.size()) {
        const qsizetype at = all.indexOf(u'<', from);
        if (at < 0)
            break;
        if ((at > 0 && all[at - 1] != u'\n') || !all.sliced(at).startsWith(TearLine::kOpening)) {
            from = at + 1; // not a tear-line at the start of a line
            continue;
        }
        const qsizetype nl = all.indexOf(u'\n', at);
        const qsizetype lineEnd = nl < 0 ? all.size() : nl;
        const qsizetype next = nl < 0 ? all.size() : nl + 1;
        const std::optional<QString> id = MarkerMemo::tearLineId(all.sliced(at, lineEnd - at));
        if (id) {
            const bool continuesRun = previousId && previousEnd == at && *previousId == *id;
            if (!chunkId || *id != *chunkId || !continuesRun) {
                if (at > 0) // the chunk so far holds at least one line
                    closeChunk(at);
                if (const qsizetype old = sameAsBefore(at); old >= 0) {
                    rejoin = old;
                    break;
                }
                chunkId = id;
                chunkStart = at;
                starts.append(at);
                bodyFrom.append(nl < 0 ? all.size() + 1 : next);
            }
            previousId = id;
            previousEnd = next;
        }
        from = next;
    }
    if (rejoin < 0)
        closeChunk(all.size());

    Outcome outcome;
    if (!fromLast) {
        m_doc = SyncDocument{std::move(head), std::move(sections)};
        m_starts = std::move(starts);
        m_bodyFrom = std::move(bodyFrom);
        outcome.kind = Kind::Whole;
        outcome.newEnd = m_doc.sections.size() + 1;
    } else {
        const qsizetype firstSection = std::max<qsizetype>(resumeAt, 0);
        const qsizetype oldEndSection = rejoin >= 0 ? rejoin : m_doc.sections.size();
        outcome.kind = Kind::Stretch;
        outcome.first = resumeAt < 0 ? 0 : resumeAt + 1;
        outcome.oldEnd = oldEndSection + 1;
        outcome.newEnd = firstSection + sections.size() + 1;
        outcome.replacedIds.reserve(oldEndSection - firstSection);
        for (qsizetype i = firstSection; i < oldEndSection; ++i)
            outcome.replacedIds.append(m_doc.sections[i].id);
        if (resumeAt < 0)
            m_doc.head = std::move(head);
        const qsizetype count = oldEndSection - firstSection;
        const qsizetype added = sections.size();
        splice(m_doc.sections, firstSection, count, std::move(sections));
        splice(m_starts, firstSection, count, std::move(starts));
        splice(m_bodyFrom, firstSection, count, std::move(bodyFrom));
        for (qsizetype i = firstSection + added; i < m_starts.size(); ++i) {
            m_starts[i] += delta;
            m_bodyFrom[i] += delta;
        }
    }
    if (ownsCharacters(content)) {
        m_content = content;
    } else {
        // The cut stands, but the next one starts afresh.
        SyncDocument doc = std::move(m_doc);
        forget();
        m_doc = std::move(doc);
    }
    return outcome;
}
