#include "sync/SyncEngineCore.h"

#include "sync/SyncBodyHash.h"
#include "sync/SyncEngineCoreParts.h"

#include <algorithm>
#include <vector>

// The diff of the note against the shadow: what changed since the last look, queued.
namespace SyncEngineCore {

using namespace detail;

namespace {

// Asks for memory that a later step of a loop reads. A long journal's ids, keys and shadow
// entries are tens of thousands of small blocks spread over the heap; waiting for each in
// turn, rather than for several at once, is most of what a pass over them costs.
inline void prefetch(const void *address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    Q_UNUSED(address);
#endif
}
constexpr qsizetype kAhead = 8; // items asked for ahead of the one at hand

// Equal strings, trying shared storage first: a key or hash taken over from the shadow
// is mostly the very string the shadow holds, so its characters need not be read.
bool sameText(const QString &a, const QString &b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// For each live item (a non-null entry), whether it is off one longest run of items
// whose (key, id) pairs increase in note order. `idAt(i)` is the id of item i.
template<typename IdAt>
QList<bool> movedMask(qsizetype count, const IdAt &idAt, const QList<const ShadowEntry *> &entries)
{
    QList<qsizetype> live;
    live.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        if (entries[i] && idAt(i) != kHead)
            live.append(i);
    }
    QList<bool> moved(count, false);
    if (live.size() < 2)
        return moved;

    auto less = [&](qsizetype a, qsizetype b) {
        const qsizetype x = live[a];
        const qsizetype y = live[b];
        return keyIdLess(entries[x]->orderKey, idAt(x), entries[y]->orderKey, idAt(y));
    };
    // Patience sorting: tails[k] is the position ending the best run of length k + 1.
    QList<qsizetype> tails;
    QList<qsizetype> prev(live.size(), -1);
    for (qsizetype i = 0; i < live.size(); ++i) {
        qsizetype low = 0;
        qsizetype high = tails.size();
        // Sections that kept their order extend the longest run: one comparison, no search.
        if (!tails.isEmpty() && less(tails.last(), i))
            low = high;
        while (low < high) {
            const qsizetype middle = (low + high) / 2;
            if (less(tails[middle], i))
                low = middle + 1;
            else
                high = middle;
        }
        if (low == tails.size())
            tails.append(i);
        else
            tails[low] = i;
        prev[i] = low > 0 ? tails[low - 1] : -1;
    }
    QList<bool> onRun(live.size(), false);
    for (qsizetype at = tails.last(); at >= 0; at = prev[at])
        onRun[at] = true;
    for (qsizetype i = 0; i < live.size(); ++i)
        moved[live[i]] = !onRun[i];
    return moved;
}

QList<const ShadowEntry *> liveEntries(const QStringList &ids, const SyncState &state)
{
    QList<const ShadowEntry *> entries;
    entries.reserve(ids.size());
    for (const QString &id : ids)
        entries.append(liveShadow(state, id));
    return entries;
}

// The order keys of `count` items in note order, after the key `prev` and before `after`
// (none at the note's end). `keptKey(i)` is the key of an item that keeps its place (live
// in the shadow and not moved), null for the others. Such an item keeps its key while it
// is above the key before it; the others come in runs that end at the next item keeping
// its place with a key above the run's lower bound, and a run gets its keys in one go,
// spread between its neighbours'.
template<typename KeptKey>
QList<QString> orderKeysFor(qsizetype count, const KeptKey &keptKey, QString prev, const std::optional<QString> &after,
                            const OrderKey::Suffix &suffix)
{
    // stableNext[i]: the first later item that keeps its place (-1: none). Those items are
    // the increasing run, so their keys never decrease.
    QList<qsizetype> stableNext(count, -1);
    for (qsizetype i = count - 1; i >= 1; --i)
        stableNext[i - 1] = keptKey(i) ? i : stableNext[i];
    QList<QString> keys(count);
    for (qsizetype i = 0; i < count;) {
        if (const QString *kept = keptKey(i); kept && prev < *kept) {
            keys[i] = *kept;
            prev = keys[i];
            ++i;
            continue;
        }
        qsizetype end = stableNext[i];
        while (end >= 0 && !(prev < *keptKey(end)))
            end = stableNext[end];
        const std::optional<QString> next = end >= 0 ? std::optional(*keptKey(end)) : after;
        const qsizetype runEnd = end >= 0 ? end : count;
        const QStringList spread = OrderKey::spread(prev, next, runEnd - i, suffix);
        for (qsizetype k = 0; k < spread.size(); ++k)
            keys[i + k] = spread[k];
        prev = spread.last();
        i = runEnd;
    }
    return keys;
}

// Puts entries on the outbox: an id already queued before has its entry replaced.
class OutboxQueue
{
public:
    explicit OutboxQueue(SyncState &state)
        : m_state(state)
    {
        // Only the ids already queued need the outbox searched (a first sync queues
        // thousands of entries).
        for (const OutboxEntry &e : state.outbox)
            m_pending.insert(e.id);
    }

    void add(const OutboxEntry &entry)
    {
        if (m_pending.contains(entry.id))
            upsertOutbox(entry, m_state);
        else
            m_state.outbox.append(entry);
    }

private:
    SyncState &m_state;
    QSet<QString> m_pending;
};
} // namespace

QSet<QString> movedIds(const QStringList &orderedIds, const SyncState &state)
{
    const QList<bool> moved = movedMask(
        orderedIds.size(), [&orderedIds](qsizetype i) -> const QString & { return orderedIds[i]; },
        liveEntries(orderedIds, state));
    QSet<QString> out;
    for (qsizetype i = 0; i < orderedIds.size(); ++i) {
        if (moved[i])
            out.insert(orderedIds[i]);
    }
    return out;
}


QList<OutboxEntry> diff(const SyncDocument &document, SyncState &state, const QString &deviceId,
                        qint64 now, const OrderKey::Suffix &suffix)
{
    Q_UNUSED(deviceId);

    // An emptied note (a failed load, an accidental select-all) must not wipe the space.
    if (document.head.isEmpty() && document.sections.isEmpty()) {
        const bool anyLive = std::any_of(state.shadow.begin(), state.shadow.end(),
                                         [](const auto &kv) { return !kv.second.deleted; });
        if (anyLive)
            return {};
    }

    const qsizetype count = document.sections.size() + 1;
    auto idAt = [&document](qsizetype i) -> const QString & { return i == 0 ? kHead : document.sections[i - 1].id; };
    auto textAt = [&document](qsizetype i) -> const QString & {
        return i == 0 ? document.head : document.sections[i - 1].text;
    };

    // One shadow lookup per item, through a hash index: a lookup in the ordered map costs
    // a string comparison per tree level, and a long journal has tens of thousands of
    // sections. Map nodes never move, so the index stays valid while entries are added.
    // Each entry gets an ordinal, which marks it as met in `seen` below.
    struct Known
    {
        ShadowEntry *entry = nullptr;
        qsizetype ordinal = -1;
    };
    std::vector<std::pair<QStringView, ShadowEntry *>> byOrdinal;
    byOrdinal.reserve(state.shadow.size());
    qsizetype liveNow = 0; // live shadow entries, kept up to date below
    for (auto &[id, entry] : state.shadow) {
        byOrdinal.emplace_back(QStringView(id), &entry);
        liveNow += entry.deleted ? 0 : 1;
    }
    QHash<QStringView, Known> index;
    index.reserve(qsizetype(byOrdinal.size()) + count);
    qsizetype ordinals = 0;
    for (const auto &[id, entry] : byOrdinal) {
        if (ordinals + kAhead < qsizetype(byOrdinal.size()))
            prefetch(byOrdinal[size_t(ordinals + kAhead)].first.data());
        index.insert(id, Known{entry, ordinals++});
    }
    QList<Known> known(count);
    for (qsizetype i = 0; i < count; ++i) {
        if (i + kAhead < count)
            prefetch(idAt(i + kAhead).constData());
        known[i] = index.value(QStringView(idAt(i)));
        if (known[i].entry)
            prefetch(known[i].entry);
    }
    QList<const ShadowEntry *> live(count, nullptr); // entries of live records only
    for (qsizetype i = 0; i < count; ++i) {
        if (i + kAhead < count && known[i + kAhead].entry)
            prefetch(known[i + kAhead].entry->orderKey.constData()); // read by the order checks
        if (known[i].entry && !known[i].entry->deleted)
            live[i] = known[i].entry;
    }
    const QList<bool> moved = movedMask(count, idAt, live);
    // The head keeps its key; the sections follow it.
    QList<QString> keyFor{kHeadKey};
    keyFor.append(orderKeysFor(
        count - 1,
        [&](qsizetype i) { return live[i + 1] && !moved[i + 1] ? &live[i + 1]->orderKey : nullptr; },
        kHeadKey, std::nullopt, suffix));

    OutboxQueue outbox(state);

    QList<OutboxEntry> queued;
    // The entries of the ids the note holds, by ordinal. Every one of them is live once
    // its item is handled, so when their number reaches the number of live entries nothing
    // was deleted and the walk over the whole shadow for tombstones is skipped.
    std::vector<char> seen(size_t(ordinals + count), 0);
    qsizetype seenCount = 0;
    auto markSeen = [&](qsizetype ordinal) {
        if (!seen[size_t(ordinal)]) {
            seen[size_t(ordinal)] = 1;
            ++seenCount;
        }
    };
    for (qsizetype i = 0; i < count; ++i) {
        const QString &id = idAt(i);
        const QString &text = textAt(i);
        const QString &h = SyncBodyHash::hashRef(text); // last used before the next hash call
        const QString &key = keyFor[i];
        // An id repeated in the note (a caller that skipped the duplicate repair) finds
        // the entry its first copy made.
        Known found = known[i].entry ? known[i] : index.value(QStringView(id));
        ShadowEntry *entry = found.entry;
        const bool changed =
            !entry || !sameText(entry->bodyHash, h) || !sameText(entry->orderKey, key) || entry->deleted;
        if (!changed) {
            markSeen(found.ordinal);
            continue;
        }
        const qint64 t = nextStamp(state, now);
        const OutboxEntry change{id, t, key, false, text};
        outbox.add(change);
        if (!entry || entry->deleted)
            ++liveNow;
        if (!entry) {
            const auto added = state.shadow.emplace(id, ShadowEntry{}).first;
            entry = &added->second;
            found = Known{entry, ordinals++};
            index.insert(QStringView(added->first), found);
        }
        *entry = ShadowEntry{h, t, key, false};
        markSeen(found.ordinal);
        queued.append(change);
    }

    if (seenCount == liveNow)
        return queued;
    for (auto &[id, entry] : state.shadow) {
        if (entry.deleted || seen[size_t(index.value(QStringView(id)).ordinal)])
            continue;
        const qint64 t = nextStamp(state, now);
        const OutboxEntry tombstone{id, t, entry.orderKey, true, QString()};
        outbox.add(tombstone);
        entry = ShadowEntry{SyncBodyHash::emptyHash(), t, entry.orderKey, true};
        queued.append(tombstone);
    }
    return queued;
}

QList<OutboxEntry> diffStretch(const SyncDocument &document, qsizetype first, qsizetype end,
                               const QStringList &replacedIds, SyncState &state, qint64 now,
                               const OrderKey::Suffix &suffix)
{
    const qsizetype count = document.sections.size() + 1;
    auto idAt = [&document](qsizetype i) -> const QString & { return i == 0 ? kHead : document.sections[i - 1].id; };
    auto entryOf = [&state](const QString &id) -> ShadowEntry * {
        const auto it = state.shadow.find(id);
        return it == state.shadow.end() ? nullptr : &it->second;
    };

    // The sections of the stretch; the head, when it is in it, is item 0 as in diff().
    const qsizetype from = std::max<qsizetype>(first, 1);
    const qsizetype n = std::max<qsizetype>(end - from, 0);
    QList<ShadowEntry *> found(n, nullptr);
    QList<const ShadowEntry *> live(n, nullptr);
    for (qsizetype k = 0; k < n; ++k) {
        found[k] = entryOf(idAt(from + k));
        if (found[k] && !found[k]->deleted)
            live[k] = found[k];
    }
    // The items around the stretch keep their keys: every key of the last note is on the
    // longest increasing run, and a live section of the stretch is one of the last note's
    // stretch, whose keys lie between the two. So the run through the whole note is the run
    // through the stretch with the items around it, and the keys before and after the
    // stretch bound the new ones.
    const QList<bool> moved = movedMask(n, [&](qsizetype k) -> const QString & { return idAt(from + k); }, live);
    const ShadowEntry *before = from - 1 >= 1 ? entryOf(idAt(from - 1)) : nullptr;
    const ShadowEntry *behind = end < count ? entryOf(idAt(end)) : nullptr;
    if ((from - 1 >= 1 && !before) || (end < count && !behind))
        return diff(document, state, QString(), now, suffix); // not a shadow a diff left behind
    const QString prev = before ? before->orderKey : kHeadKey;
    const std::optional<QString> after = behind ? std::optional(behind->orderKey) : std::nullopt;
    const QList<QString> keyFor = orderKeysFor(
        n, [&](qsizetype k) { return live[k] && !moved[k] ? &live[k]->orderKey : nullptr; }, prev, after, suffix);
    // Keys of another device may leave no room below the item after the stretch (one
    // ending in "0"); diff() then gives that item a new key too.
    if (after && !((keyFor.isEmpty() ? prev : keyFor.last()) < *after))
        return diff(document, state, QString(), now, suffix);

    OutboxQueue outbox(state);
    QList<OutboxEntry> queued;
    auto take = [&](const QString &id, const QString &text, const QString &key, ShadowEntry *entry) {
        const QString &h = SyncBodyHash::hashRef(text); // last used before the next hash call
        if (entry && sameText(entry->bodyHash, h) && sameText(entry->orderKey, key) && !entry->deleted)
            return;
        const qint64 t = nextStamp(state, now);
        const OutboxEntry change{id, t, key, false, text};
        outbox.add(change);
        if (!entry)
            entry = &state.shadow.emplace(id, ShadowEntry{}).first->second;
        *entry = ShadowEntry{h, t, key, false};
        queued.append(change);
    };
    if (first == 0)
        take(kHead, document.head, kHeadKey, entryOf(kHead));
    QSet<QString> present;
    present.reserve(n);
    for (qsizetype k = 0; k < n; ++k) {
        take(idAt(from + k), document.sections[from + k - 1].text, keyFor[k], found[k]);
        present.insert(idAt(from + k));
    }

    // The sections of the last note that are gone, in the shadow's order.
    QStringList gone;
    for (const QString &id : replacedIds) {
        if (!present.contains(id))
            gone.append(id);
    }
    std::sort(gone.begin(), gone.end());
    for (const QString &id : std::as_const(gone)) {
        ShadowEntry *entry = entryOf(id);
        if (!entry || entry->deleted)
            continue;
        const qint64 t = nextStamp(state, now);
        const OutboxEntry tombstone{id, t, entry->orderKey, true, QString()};
        outbox.add(tombstone);
        *entry = ShadowEntry{SyncBodyHash::emptyHash(), t, entry->orderKey, true};
        queued.append(tombstone);
    }
    return queued;
}

} // namespace SyncEngineCore
