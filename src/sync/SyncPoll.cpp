#include "sync/SyncPoll.h"

#include "sync/SyncEngineCore.h"
#include "sync/SyncSnapshot.h"

#include <QHash>

#include <algorithm>

namespace {

const QString kHead = QStringLiteral("head");

// A stretch this long is diffed with the whole note: the stretch's own bookkeeping would
// cost about as much.
constexpr qsizetype kLargeStretch = 256;

bool isEmpty(const SyncDocument &doc)
{
    return doc.head.isEmpty() && doc.sections.isEmpty();
}

// The very same characters: a note the cut kept is the one the engine saw last.
bool sameStorage(const QString &a, const QString &b)
{
    return !a.isEmpty() && a.size() == b.size() && a.constData() == b.constData();
}

QHash<QString, QString> shadowHashes(const SyncState &state)
{
    QHash<QString, QString> hashes;
    for (const auto &[id, entry] : state.shadow)
        hashes.insert(id, entry.bodyHash);
    return hashes;
}

} // namespace

// The stretch's new ids repeat neither each other nor an id outside the stretch, and none
// is the head's; if so the id set takes the change.
bool SyncPoll::stretchIdsFit(const SyncIncrementalCut::Outcome &cut)
{
    const SyncDocument &doc = m_cut.document();
    const QSet<QString> replaced(cut.replacedIds.cbegin(), cut.replacedIds.cend());
    QSet<QString> added;
    for (qsizetype i = std::max<qsizetype>(cut.first, 1); i < cut.newEnd; ++i) {
        const QString &id = doc.sections[i - 1].id;
        if (id == kHead || added.contains(id) || (m_ids.contains(id) && !replaced.contains(id)))
            return false;
        added.insert(id);
    }
    for (const QString &id : replaced)
        m_ids.remove(id);
    m_ids.unite(added);
    return true;
}

const SyncDocument &SyncPoll::cut(const QString &content)
{
    if (m_cut.cut(content).kind != SyncIncrementalCut::Kind::Same)
        m_follows = false; // the shadow was not brought in line with this note
    return m_cut.document();
}

void SyncPoll::followApplied(const QString &content, const SyncDocument &applied)
{
    if (!m_follows)
        return;
    m_follows = false;
    const SyncIncrementalCut::Outcome cut = m_cut.cut(content);
    const SyncDocument &doc = m_cut.document();
    if (cut.kind == SyncIncrementalCut::Kind::Same) {
        m_follows = doc == applied;
        return;
    }
    if (cut.kind != SyncIncrementalCut::Kind::Stretch || doc.sections.size() != applied.sections.size()
        || (cut.first == 0 && doc.head != applied.head))
        return;
    // Outside the stretch the cut kept the last cut's sections, which are the ones the
    // apply kept; inside it the two must agree.
    for (qsizetype i = std::max<qsizetype>(cut.first, 1); i < cut.newEnd; ++i) {
        if (doc.sections[i - 1] != applied.sections[i - 1])
            return;
    }
    m_follows = !isEmpty(doc) && stretchIdsFit(cut);
}

SyncPoll::Result SyncPoll::take(const QString &content, const QString &lastSeen, SyncState &state, qint64 now,
                                const std::function<QString()> &generate, const OrderKey::Suffix &suffix)
{
    // When the cut holds the note last seen, its comparison from both ends is the check
    // for a change; otherwise the note is compared with the one last seen first.
    const bool cutIsLastSeen = sameStorage(m_cut.content(), lastSeen);
    if (!cutIsLastSeen && content == lastSeen)
        return {true, {}, false, {}};
    const bool follows = m_follows && cutIsLastSeen;
    m_follows = false;
    m_lastTookStretch = false;
    const SyncIncrementalCut::Outcome cut = m_cut.cut(content);
    if (cut.kind == SyncIncrementalCut::Kind::Same && cutIsLastSeen) {
        m_follows = follows; // the same note: the shadow follows it as before
        return {true, {}, false, {}};
    }
    const SyncDocument &doc = m_cut.document();

    const qsizetype stretch = (cut.oldEnd - cut.first) + (cut.newEnd - cut.first);
    if (follows && cut.kind == SyncIncrementalCut::Kind::Stretch && stretch <= kLargeStretch && !isEmpty(doc)
        && stretchIdsFit(cut)) {
        Result result{false, content, false,
                      SyncEngineCore::diffStretch(doc, cut.first, cut.newEnd, cut.replacedIds, state, now, suffix)};
        m_follows = true;
        m_lastTookStretch = true;
        return result;
    }

    // The whole note. The ids are gathered in one pass that also finds a repeated one.
    QSet<QString> ids;
    ids.reserve(doc.sections.size());
    bool repeated = false;
    for (const SyncSection &section : doc.sections) {
        const qsizetype before = ids.size();
        ids.insert(section.id);
        repeated = repeated || ids.size() == before;
    }
    if (repeated) {
        // The shadow's hashes are gathered only here: for every poll of a long note they
        // would cost a few milliseconds.
        const SyncSnapshot::Repair repair = SyncSnapshot::resolveDuplicateIds(doc, shadowHashes(state), generate);
        m_ids.clear();
        return {false, SyncSnapshot::join(repair.doc), true,
                SyncEngineCore::diff(repair.doc, state, QString(), now, suffix)};
    }
    Result result{false, content, false, SyncEngineCore::diff(doc, state, QString(), now, suffix)};
    m_ids = std::move(ids);
    m_follows = !isEmpty(doc) && !m_ids.contains(kHead);
    return result;
}
