#include "sync/SyncEngineCore.h"

#include "foundation/Log.h"
#include "sync/SyncBodyHash.h"
#include "sync/SyncCompareAndSet.h"
#include "sync/SyncExactMerge.h"
#include "sync/SyncLineMerge.h"

#include <algorithm>
#include <vector>

namespace SyncEngineCore {

namespace {

const QString kHead = QStringLiteral("head");
const QString kHeadKey = QStringLiteral("0");

qint64 nextStamp(SyncState &state, qint64 now)
{
    const qint64 t = std::max(now, state.maxSeenUpdatedAt + 1);
    state.maxSeenUpdatedAt = t;
    return t;
}

const ShadowEntry *liveShadow(const SyncState &state, const QString &id)
{
    const auto it = state.shadow.find(id);
    if (it == state.shadow.end() || it->second.deleted)
        return nullptr;
    return &it->second;
}

// Order keys compare as plain strings; equal keys fall back to the record id.
bool keyIdLess(const QString &keyA, const QString &idA, const QString &keyB, const QString &idB)
{
    // One comparison of the keys (the order of operator<) settles all but equal keys.
    if (const int order = keyA.compare(keyB); order != 0)
        return order < 0;
    return idA < idB;
}

// A live text arriving for a section deleted here is an edit made elsewhere when this
// device knows the last text it agreed on and the arriving one differs from it.
bool isNewerEdit(const std::optional<QString> &base, const QString &text)
{
    return base && *base != text;
}

// Id to text, head first; a later copy of an id overwrites an earlier one.
QHash<QString, QString> textsOf(const SyncDocument &document)
{
    QHash<QString, QString> texts;
    texts.reserve(document.sections.size() + 1);
    texts.insert(kHead, document.head);
    for (const SyncSection &s : document.sections)
        texts.insert(s.id, s.text);
    return texts;
}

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

void upsertOutbox(const OutboxEntry &entry, SyncState &state)
{
    state.outbox.removeIf([&entry](const OutboxEntry &e) { return e.id == entry.id; });
    state.outbox.append(entry);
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

UnionMergeResult unionMerge(const QList<DecryptedRecord> &cloudInput, const QString &localContent,
                            const QString &deviceId, qint64 now, const std::function<QString()> &generate,
                            const TearLineMarker &tearLineMarker, const OrderKey::Suffix &suffix)
{
    // One record per id, in its highest revision (then the later stamp): pages of two
    // hello answers may both hold it, and a section listed twice would be shown twice and
    // later pushed again under a new id on every device.
    QList<DecryptedRecord> cloud;
    QHash<QString, qsizetype> indexOf;
    qint64 t0 = 0;
    for (const DecryptedRecord &r : cloudInput) {
        t0 = std::max(t0, r.updatedAt);
        const auto found = indexOf.constFind(r.id);
        if (found == indexOf.cend()) {
            indexOf.insert(r.id, cloud.size());
            cloud.append(r);
            continue;
        }
        DecryptedRecord &kept = cloud[*found];
        if (r.rev > kept.rev || (r.rev == kept.rev && r.updatedAt >= kept.updatedAt))
            kept = r;
    }

    const bool cloudEmpty = std::all_of(cloud.begin(), cloud.end(), [](const DecryptedRecord &r) { return r.deleted; });
    if (cloudEmpty) {
        SyncState state = SyncState::empty();
        diff(SyncSnapshot::split(localContent), state, deviceId, now, suffix);
        return {localContent, state};
    }

    QString cloudHead;
    for (const DecryptedRecord &r : cloud) {
        if (r.id == kHead && !r.deleted) {
            cloudHead = r.plaintext;
            break;
        }
    }

    QList<DecryptedRecord> live;
    for (const DecryptedRecord &r : cloud) {
        if (r.id != kHead && !r.deleted)
            live.append(r);
    }
    std::stable_sort(live.begin(), live.end(), [](const DecryptedRecord &a, const DecryptedRecord &b) {
        return keyIdLess(a.orderKey, a.id, b.orderKey, b.id);
    });

    const SyncDocument local = SyncSnapshot::split(localContent);

    // Match local sections to cloud sections by body, each cloud record at most once.
    QHash<QString, QList<qsizetype>> byHash;
    for (qsizetype i = 0; i < live.size(); ++i)
        byHash[SyncBodyHash::hash(live[i].plaintext)].append(i);
    struct LocalOnly
    {
        qsizetype section;
        std::optional<QString> anchor;
    };
    QList<LocalOnly> localOnly;
    std::optional<QString> lastMatched;
    // A local section that still carries the id of a live cloud section (a device joining
    // its own space again) but another body is merged into it by lines, keeping every line
    // of both: the two versions' common base is not known here.
    QHash<QString, qsizetype> liveById;
    for (qsizetype i = 0; i < live.size(); ++i)
        liveById.insert(live[i].id, i);
    QHash<QString, QString> mergedInto;
    QSet<QString> taken; // cloud sections that a local one matched or was merged into
    for (qsizetype i = 0; i < local.sections.size(); ++i) {
        const SyncSection &section = local.sections[i];
        auto it = byHash.find(SyncBodyHash::hash(section.text));
        if (it != byHash.end() && !it->isEmpty()) {
            lastMatched = live[it->takeFirst()].id;
            taken.insert(*lastMatched);
            continue;
        }
        const auto same = liveById.constFind(section.id);
        if (same != liveById.cend() && !taken.contains(section.id)) {
            const DecryptedRecord &cloudSection = live[*same];
            mergedInto.insert(section.id,
                              SyncLineMerge::merge(std::nullopt, cloudSection.plaintext, section.text, true));
            byHash[SyncBodyHash::hash(cloudSection.plaintext)].removeOne(*same);
            taken.insert(section.id);
            lastMatched = section.id;
            continue;
        }
        localOnly.append({i, lastMatched});
    }

    SyncState state;
    for (const DecryptedRecord &r : cloud) {
        state.shadow[r.id] = ShadowEntry{SyncBodyHash::hash(r.plaintext), r.updatedAt, r.orderKey, r.deleted};
        state.baseRevs[r.id] = r.rev;
    }

    const std::optional<QString> firstKey = live.isEmpty() ? std::nullopt : std::optional(live.first().orderKey);

    struct Inserted
    {
        QString id;
        QString text;
        QString key;
    };
    // Inserted items grouped by anchor (none = the top), anchors in order of first use.
    QList<std::optional<QString>> anchorOrder;
    QSet<QString> anchorsSeen;
    bool topUsed = false;
    QHash<QString, QList<Inserted>> anchored;
    QList<Inserted> top;
    auto add = [&](const std::optional<QString> &anchor, Inserted item) {
        if (anchor ? !anchorsSeen.contains(*anchor) : !topUsed) {
            anchorOrder.append(anchor);
            if (anchor)
                anchorsSeen.insert(*anchor);
            else
                topUsed = true;
        }
        (anchor ? anchored[*anchor] : top).append(std::move(item));
    };

    // A differing local head becomes the first section at the top.
    if (!local.head.isEmpty() && SyncBodyHash::hash(local.head) != SyncBodyHash::hash(cloudHead)) {
        const QString id = generate();
        add(std::nullopt, {id, tearLineMarker(now, id) + QLatin1Char('\n') + local.head, {}});
    }
    for (const LocalOnly &item : localOnly) {
        const SyncSection &section = local.sections[item.section];
        const QString newId = generate();
        add(item.anchor, {newId, SyncSnapshot::renamedSection(section.text, section.id, newId), {}});
    }

    // Keys: each group lies between its anchor's key (the head's "0" for the top) and the
    // key of the cloud section after the anchor, in increasing order.
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < live.size(); ++i)
        position.insert(live[i].id, i);
    for (const std::optional<QString> &anchor : anchorOrder) {
        QList<Inserted> &items = anchor ? anchored[*anchor] : top;
        std::optional<QString> lower = kHeadKey;
        std::optional<QString> upper = firstKey;
        if (anchor) {
            const qsizetype at = position.value(*anchor);
            lower = live[at].orderKey;
            upper = at + 1 < live.size() ? std::optional(live[at + 1].orderKey) : std::nullopt;
        }
        const QStringList keys = OrderKey::spread(lower, upper, items.size(), suffix);
        for (qsizetype k = 0; k < items.size(); ++k)
            items[k].key = keys[k];
    }

    qint64 prev = t0;
    for (const DecryptedRecord &r : live) {
        const auto merged = mergedInto.constFind(r.id);
        if (merged == mergedInto.cend() || *merged == r.plaintext)
            continue;
        const qint64 t = std::max(now, prev + 1);
        prev = t;
        state.outbox.append(OutboxEntry{r.id, t, r.orderKey, false, *merged});
        state.shadow[r.id] = ShadowEntry{SyncBodyHash::hash(*merged), t, r.orderKey, false};
    }
    for (const std::optional<QString> &anchor : anchorOrder) {
        const QList<Inserted> &items = anchor ? anchored[*anchor] : top;
        for (const Inserted &item : items) {
            const qint64 t = std::max(now, prev + 1);
            prev = t;
            state.outbox.append(OutboxEntry{item.id, t, item.key, false, item.text});
            state.shadow[item.id] = ShadowEntry{SyncBodyHash::hash(item.text), t, item.key, false};
        }
    }
    state.lastServerRev = 0;
    state.maxAcceptedRev = 0;
    state.maxSeenUpdatedAt = prev;

    SyncDocument merged;
    merged.head = cloudHead;
    for (const Inserted &item : top)
        merged.sections.append({item.id, item.text});
    for (const DecryptedRecord &r : live) {
        merged.sections.append({r.id, mergedInto.value(r.id, r.plaintext)});
        for (const Inserted &item : anchored.value(r.id))
            merged.sections.append({item.id, item.text});
    }
    return {SyncSnapshot::join(merged), state};
}


namespace {

// The texts of the whole note by id, head included; a later copy of an id overwrites an
// earlier one.
class WholeTexts
{
public:
    explicit WholeTexts(const SyncDocument &document)
        : m_texts(textsOf(document))
    {
    }
    std::optional<QString> find(const QString &id) const
    {
        const auto at = m_texts.constFind(id);
        return at != m_texts.cend() ? std::optional(*at) : std::nullopt;
    }
    bool contains(const QString &id) const { return m_texts.contains(id); }
    void insert(const QString &id, const QString &text) { m_texts.insert(id, text); }
    void remove(const QString &id) { m_texts.remove(id); }
    QString value(const QString &id) const { return m_texts.value(id); }

private:
    QHash<QString, QString> m_texts;
};

// The texts of a note in shadow order as a fold of some records sees them: the records'
// own sections, found beforehand (`places`: id to section index, -1 when the note does
// not hold it), and the fold's changes beside them; the note itself is not copied.
class FollowedTexts
{
public:
    FollowedTexts(const SyncDocument &document, const QHash<QString, qsizetype> &places)
        : m_document(document)
        , m_places(places)
    {
    }
    std::optional<QString> find(const QString &id) const
    {
        if (const auto changed = m_changed.constFind(id); changed != m_changed.cend())
            return *changed;
        if (id == kHead)
            return m_document.head;
        const qsizetype at = m_places.value(id, -1);
        return at >= 0 ? std::optional(m_document.sections[at].text) : std::nullopt;
    }
    void insert(const QString &id, const QString &text) { m_changed.insert(id, text); }
    void remove(const QString &id) { m_changed.insert(id, std::nullopt); }

private:
    const SyncDocument &m_document;
    const QHash<QString, qsizetype> &m_places;
    QHash<QString, std::optional<QString>> m_changed;
};

// The first section of `document` not below (key, id), when the sections are in (key, id)
// order; `keyOf(i)` is the key of section i, null when it has none (then nothing holds).
template<typename KeyOf>
std::optional<qsizetype> placeFor(const SyncDocument &document, const QString &key, const QString &id,
                                  const KeyOf &keyOf)
{
    qsizetype low = 0;
    qsizetype high = document.sections.size();
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        const QString *middleKey = keyOf(middle);
        if (!middleKey)
            return std::nullopt;
        if (keyIdLess(*middleKey, document.sections[middle].id, key, id))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

const QString *liveKeyOf(const SyncState &state, const QString &id)
{
    const ShadowEntry *entry = liveShadow(state, id);
    return entry ? &entry->orderKey : nullptr;
}

// Whether the note's sections are exactly the shadow's live records other than the head,
// each once, in strictly increasing (key, id) order: what noteFollowsShadow promises.
// Reads the whole note; only debug builds check the promise with it.
[[maybe_unused]] bool isInShadowOrder(const SyncDocument &document, const SyncState &state)
{
    qsizetype live = 0;
    for (const auto &[id, entry] : state.shadow)
        live += !entry.deleted && id != kHead ? 1 : 0;
    if (live != document.sections.size())
        return false;
    for (qsizetype i = 0; i < document.sections.size(); ++i) {
        const QString &id = document.sections[i].id;
        const QString *key = liveKeyOf(state, id);
        if (!key || id == kHead)
            return false;
        if (i > 0 && !keyIdLess(*liveKeyOf(state, document.sections[i - 1].id), document.sections[i - 1].id, *key, id))
            return false;
    }
    return true;
}

// Where each record's section stands in a note in shadow order (-1: not in the note),
// found by its key; nothing when the note is empty or a live record's section is not
// where its key puts it (the note does not follow the shadow after all).
std::optional<QHash<QString, qsizetype>> placesInNote(const QList<DecryptedRecord> &records,
                                                      const SyncDocument &document, const SyncState &state)
{
    if (document.head.isEmpty() && document.sections.isEmpty())
        return std::nullopt;
    QHash<QString, qsizetype> places;
    for (const DecryptedRecord &r : records) {
        if (places.contains(r.id))
            continue;
        qsizetype at = -1;
        if (r.id == kHead) { // the head is no section; only its text changes
            places.insert(r.id, at);
            continue;
        }
        if (const QString *key = liveKeyOf(state, r.id)) {
            const std::optional<qsizetype> place = placeFor(
                document, *key, r.id, [&](qsizetype i) { return liveKeyOf(state, document.sections[i].id); });
            if (!place || *place >= document.sections.size() || document.sections[*place].id != r.id)
                return std::nullopt;
            at = *place;
        }
        places.insert(r.id, at);
    }
    return places;
}

// The note after a fold over a note in shadow order: the sections no record touched keep
// their order (their keys did not change), and each record's section, when it is live
// with a text, goes among them by its key, as the whole rebuild would place it.
// `stillFollows` tells whether the result is again a note in shadow order whose every text
// is the shadow's (what a diff() leaves): the sections that kept their place were, and
// each placed one is checked against its neighbours (the first one against the head's key,
// which every section's key must exceed).
SyncDocument placeFollowed(const SyncDocument &document, const SyncState &state,
                           const QHash<QString, qsizetype> &places, const QHash<QString, QString> &keysBefore,
                           const FollowedTexts &texts, bool &stillFollows)
{
    // The keys the sections had before the fold: those are the order the note is in.
    auto keyBefore = [&](qsizetype i) -> const QString * {
        const QString &id = document.sections[i].id;
        if (const auto before = keysBefore.constFind(id); before != keysBefore.cend())
            return &*before;
        return liveKeyOf(state, id);
    };
    struct Arrival
    {
        qsizetype before; // the section index it goes before
        const QString *key;
        QString id;
        QString text;
    };
    QSet<qsizetype> leaving;
    QList<Arrival> arrivals;
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        if (*it >= 0)
            leaving.insert(*it);
        if (it.key() == kHead)
            continue;
        const QString *key = liveKeyOf(state, it.key());
        std::optional<QString> text = texts.find(it.key());
        if (!key || !text)
            continue;
        // A section of the note always has a key here (the caller's promise); one
        // without would have been caught by placesInNote or the debug check.
        const qsizetype before = placeFor(document, *key, it.key(), keyBefore).value_or(document.sections.size());
        arrivals.append(Arrival{before, key, it.key(), std::move(*text)});
    }
    std::sort(arrivals.begin(), arrivals.end(), [](const Arrival &a, const Arrival &b) {
        return a.before != b.before ? a.before < b.before : keyIdLess(*a.key, a.id, *b.key, b.id);
    });

    SyncDocument rebuilt;
    rebuilt.head = texts.find(kHead).value_or(QString());
    rebuilt.sections.reserve(document.sections.size() - leaving.size() + arrivals.size());
    QList<qsizetype> placedAt; // where the arrivals ended up
    qsizetype next = 0;
    for (qsizetype i = 0; i <= document.sections.size(); ++i) {
        for (; next < arrivals.size() && arrivals[next].before == i; ++next) {
            placedAt.append(rebuilt.sections.size());
            rebuilt.sections.append({arrivals[next].id, arrivals[next].text});
        }
        if (i < document.sections.size() && !leaving.contains(i))
            rebuilt.sections.append(document.sections[i]);
    }

    auto holdsItsText = [&state](const QString &id, const QString &text) {
        const ShadowEntry *entry = liveShadow(state, id);
        return entry && entry->bodyHash == SyncBodyHash::hash(text);
    };
    stillFollows = !(rebuilt.head.isEmpty() && rebuilt.sections.isEmpty())
        && (!places.contains(kHead)
            || (holdsItsText(kHead, rebuilt.head) && *liveKeyOf(state, kHead) == kHeadKey));
    for (qsizetype k = 0; stillFollows && k < placedAt.size(); ++k) {
        const qsizetype at = placedAt[k];
        const QString &key = *arrivals[k].key;
        stillFollows = arrivals[k].id != kHead && holdsItsText(arrivals[k].id, arrivals[k].text)
            && (at == 0 ? kHeadKey < key : *liveKeyOf(state, rebuilt.sections[at - 1].id) < key)
            && (at + 1 == rebuilt.sections.size() || key < *liveKeyOf(state, rebuilt.sections[at + 1].id));
    }
    return rebuilt;
}

// Folds the records into the shadow and into `texts` (the note's texts by id: find,
// insert, remove), as applyRemote() describes; true when some record was applied. The
// clock advances past every record of the batch either way.
template<typename Texts>
bool foldRecords(const QList<DecryptedRecord> &records, SyncState &state, RemoteOrigin origin,
                 const RemoteApplyContext &context, RemoteApplyEffects &out, Texts &texts)
{
    // Stamps given below to merged texts come after every record of the batch.
    for (const DecryptedRecord &r : records)
        state.maxSeenUpdatedAt = std::max(state.maxSeenUpdatedAt, r.updatedAt);
    bool applied = false;

    // A text of this device that the relay must take: a new local edit.
    auto requeue = [&](const QString &id, const QString &text, const QString &key) {
        const qint64 t = nextStamp(state, context.now);
        const OutboxEntry entry{id, t, key, false, text};
        upsertOutbox(entry, state);
        state.shadow[id] = ShadowEntry{SyncBodyHash::hash(text), t, key, false};
        texts.insert(id, text);
        out.queued.append(entry);
        applied = true;
    };
    auto dropPending = [&state](const QString &id) {
        state.outbox.removeIf([&id](const OutboxEntry &e) { return e.id == id; });
    };
    auto baseOf = [&context](const QString &id) {
        return context.baseText ? context.baseText(id) : std::nullopt;
    };
    auto replacedBaseOf = [&context](const QString &id) {
        return context.replacedBaseText ? context.replacedBaseText(id) : std::nullopt;
    };
    // The remote version becomes the one this device knows the relay holds, and the base
    // (text and revision) of the next push and merge of the record.
    auto takeIn = [&state](const DecryptedRecord &r, const ShadowEntry &incoming) {
        state.shadow[r.id] = incoming;
        state.baseRevs[r.id] = r.rev;
    };

    for (const DecryptedRecord &r : records) {
        // A refusal answered with a revision already taken in here (two pushes refused
        // over one version) brings nothing new.
        const auto heldRev = state.baseRevs.find(r.id);
        if (origin == RemoteOrigin::PushRejected && heldRev != state.baseRevs.end() && heldRev->second >= r.rev)
            continue;
        const ShadowEntry incoming{SyncBodyHash::hash(r.plaintext), r.updatedAt, r.orderKey, r.deleted};
        const auto shadow = state.shadow.find(r.id);
        const ShadowEntry *known = shadow != state.shadow.end() ? &shadow->second : nullptr;
        const auto pendingAt = std::find_if(state.outbox.cbegin(), state.outbox.cend(),
                                            [&r](const OutboxEntry &e) { return e.id == r.id; });
        const std::optional<OutboxEntry> pending =
            pendingAt != state.outbox.cend() ? std::optional(*pendingAt) : std::nullopt;
        const std::optional<QString> local = texts.find(r.id);

        // This device holds a version the relay has not taken: still queued, or just
        // refused (the caller may already have taken the refused entry off the queue).
        const bool unsent = pending || origin == RemoteOrigin::PushRejected;
        const qint64 localStamp = pending ? pending->updatedAt : (known ? known->updatedAt : 0);
        // The relay refuses a push only for a version that must stand over it: an equal or
        // newer stamp, or one written since the version the push was made from. That holds
        // for the refused version itself (the caller takes it off the queue first); an edit
        // queued after it is weighed by stamp, and is refused or taken on its own.
        const bool refusedLatest = origin == RemoteOrigin::PushRejected && !pending;
        const bool remoteWins = refusedLatest || r.updatedAt >= localStamp;
        const QString localKey = pending ? pending->orderKey : (known ? known->orderKey : r.orderKey);

        // The relay holds exactly the version this device holds, at a revision newer than
        // the one it knows: a push of this device whose answer never came back (lost, or
        // the connection dropped) was taken. That revision is the base of the next push and
        // merge; keeping the older one would later merge the relay's newer versions (made
        // from this one) against a base that lacks this device's own lines, and both forms
        // of a line changed since would stand side by side.
        if (known && *known == incoming && (heldRev == state.baseRevs.end() || heldRev->second < r.rev)
            && (r.deleted ? !local : local && SyncBodyHash::hash(*local) == incoming.bodyHash)) {
            state.baseRevs[r.id] = r.rev;
            if (r.deleted)
                out.deletedAgreed.insert(r.id);
            else
                out.agreed.insert(r.id, r.plaintext);
            if (pending && pending->updatedAt == r.updatedAt && pending->deleted == r.deleted)
                dropPending(r.id); // already on the relay
            continue;
        }

        // Both sides changed the text: keep every line of both.
        if (unsent && !r.deleted && local && !(pending && pending->deleted)
            && SyncBodyHash::hash(*local) != incoming.bodyHash) {
            // Both made from one known version: both sides' changes count, and the merge
            // goes to the relay based on the remote version.
            const std::optional<QString> base = baseOf(r.id);
            // A push of this device that may have been taken unanswered could stand between
            // the held base and the remote version: its lines would count as removed there
            // or typed twice, so the base is exact only without one.
            const bool unanswered = context.unansweredPush && context.unansweredPush(r.id);
            // The remote version is taken in; the merge goes out again unless it is that
            // version.
            const auto takeInMerged = [&](const QString &merged, const QString &orderKey) {
                takeIn(r, incoming);
                out.agreed.insert(r.id, r.plaintext);
                applied = true;
                if (merged == r.plaintext) {
                    dropPending(r.id);
                    texts.insert(r.id, r.plaintext);
                } else {
                    requeue(r.id, merged, orderKey);
                }
            };
            if (!unanswered && SyncCompareAndSet::baseIsExact(state, r.id, r.rev, base.has_value())) {
                takeInMerged(SyncExactMerge::merge(*base, *local, r.plaintext, r.id != kHead),
                             remoteWins ? r.orderKey : localKey);
                continue;
            }
            // An older version already merged in here (see below), delivered again while
            // the merge waits to be sent: its lines are in, and lines removed since stay so.
            if (!remoteWins && origin == RemoteOrigin::Changed && replacedBaseOf(r.id) == r.plaintext)
                continue;
            out.mergedWithoutBase.insert(r.id);
            const QString &winner = remoteWins ? r.plaintext : *local;
            const QString &loser = remoteWins ? *local : r.plaintext;
            // Only this device's removals count: the remote version may have been made
            // before a line of the base reached its device.
            const QString merged =
                SyncLineMerge::merge(baseOf(r.id), winner, loser, r.id != kHead,
                                     remoteWins ? SyncLineMerge::Removals::LoserOnly : SyncLineMerge::Removals::WinnerOnly);
            if (remoteWins) {
                takeInMerged(merged, r.orderKey);
            } else if (merged != *local) {
                requeue(r.id, merged, localKey);
            }
            continue;
        }

        // An edit beats a deletion from elsewhere: the section stays and is sent again.
        if (r.deleted && unsent && local && remoteWins && !(pending && pending->deleted)) {
            takeIn(r, incoming);
            requeue(r.id, *local, localKey);
            continue;
        }

        // A deletion from here, not yet taken by the relay, yields to an edit from
        // elsewhere that it never saw; a text this device had already is no such edit.
        const bool deletedHere = !local && ((pending && pending->deleted) || (origin == RemoteOrigin::PushRejected && known && known->deleted));
        if (!r.deleted && deletedHere && !remoteWins) {
            if (baseOf(r.id) == r.plaintext)
                continue;
            takeIn(r, incoming);
            out.agreed.insert(r.id, r.plaintext);
            requeue(r.id, r.plaintext, r.orderKey);
            continue;
        }

        // The relay took an edit from elsewhere just before a deletion it never saw: the
        // edit comes back. Only a text other than the last one agreed here counts as such
        // an edit, so an old version delivered late never revives a deleted section.
        if (!r.deleted && !unsent && known && known->deleted && known->updatedAt >= r.updatedAt && !local
            && isNewerEdit(baseOf(r.id), r.plaintext)) {
            takeIn(r, incoming);
            out.agreed.insert(r.id, r.plaintext);
            requeue(r.id, r.plaintext, r.orderKey);
            continue;
        }

        // A version the relay stored and then let a push of this device replace unseen:
        // its lines join this device's text. The base is the text this device's replaced
        // push started from, not that push's own text, or lines removed here would come
        // back from the older version.
        if (origin == RemoteOrigin::Changed && !r.deleted && !pending && known && !known->deleted
            && known->updatedAt > r.updatedAt && local && incoming.bodyHash != known->bodyHash
            && incoming.bodyHash != SyncBodyHash::hash(*local)) {
            const QString merged =
                SyncLineMerge::merge(replacedBaseOf(r.id), *local, r.plaintext, r.id != kHead, SyncLineMerge::Removals::WinnerOnly);
            out.mergedUnseen.insert(r.id, r.plaintext);
            out.mergedWithoutBase.insert(r.id);
            if (merged != *local)
                requeue(r.id, merged, known->orderKey);
            continue;
        }

        if (known) {
            if (origin != RemoteOrigin::PushRejected && known->updatedAt >= r.updatedAt)
                continue;
            if (origin == RemoteOrigin::PushRejected && !refusedLatest
                && (known->updatedAt > r.updatedAt || (known->updatedAt == r.updatedAt && *known == incoming)))
                continue;
            if (refusedLatest && known->updatedAt == r.updatedAt && *known == incoming)
                continue;
        }
        if (!refusedLatest && pending && pending->updatedAt > r.updatedAt)
            continue;

        takeIn(r, incoming);
        if (r.deleted) {
            texts.remove(r.id);
            out.deletedAgreed.insert(r.id);
        } else {
            texts.insert(r.id, r.plaintext);
            out.agreed.insert(r.id, r.plaintext);
            if (pending && pending->deleted)
                dropPending(r.id); // the section is back; its deletion is void
        }
        applied = true;
    }
    return applied;
}

} // namespace

std::optional<SyncDocument> applyRemote(const QList<DecryptedRecord> &records, const SyncDocument &document,
                                        SyncState &state, RemoteOrigin origin, const RemoteApplyContext &context,
                                        RemoteApplyEffects *effects)
{
    RemoteApplyEffects unused;
    RemoteApplyEffects &out = effects ? *effects : unused;

    if (context.noteFollowsShadow) {
        Q_ASSERT_X(isInShadowOrder(document, state), "applyRemote", "the note does not follow the shadow");
        if (const std::optional<QHash<QString, qsizetype>> places = placesInNote(records, document, state)) {
            QHash<QString, QString> keysBefore;
            for (auto it = places->cbegin(); it != places->cend(); ++it) {
                if (*it >= 0)
                    keysBefore.insert(it.key(), *liveKeyOf(state, it.key()));
            }
            out.followedTheChange = true;
            FollowedTexts texts(document, *places);
            if (!foldRecords(records, state, origin, context, out, texts)) {
                out.noteStillFollowsShadow = true; // nothing of the shadow changed
                return std::nullopt;
            }
            return placeFollowed(document, state, *places, keysBefore, texts, out.noteStillFollowsShadow);
        }
    }

    WholeTexts texts(document);

    // Sections the rebuild could not place from the shadow: ids the shadow has never
    // heard of (no diff ran since they appeared) and every copy of a repeated id but the
    // last. They stay in the note; the next diff sends them.
    QSet<qsizetype> strays;
    QSet<qsizetype> unknown; // strays whose id the shadow did not hold before this batch
    {
        QHash<QString, qsizetype> lastCopy;
        for (qsizetype i = 0; i < document.sections.size(); ++i)
            lastCopy.insert(document.sections[i].id, i);
        for (qsizetype i = 0; i < document.sections.size(); ++i) {
            const QString &id = document.sections[i].id;
            const bool isUnknown = state.shadow.find(id) == state.shadow.end();
            if (isUnknown && lastCopy.value(id) == i)
                unknown.insert(i);
            if (isUnknown || lastCopy.value(id) != i)
                strays.insert(i);
        }
    }

    if (!foldRecords(records, state, origin, context, out, texts))
        return std::nullopt;

    // An unknown section that this batch brought in with the very same body is that
    // record, not a second copy of it: keeping both would show it twice and push the
    // extra copy to every device under a new id.
    for (qsizetype i : unknown) {
        const SyncSection &s = document.sections[i];
        const ShadowEntry *now = liveShadow(state, s.id);
        if (now && texts.contains(s.id) && SyncBodyHash::hash(s.text) == now->bodyHash)
            strays.remove(i);
    }

    struct Placed
    {
        const QString *id;
        const QString *key;
    };
    QList<Placed> order;
    for (const auto &[id, entry] : state.shadow) {
        if (id != kHead && !entry.deleted && texts.contains(id))
            order.append(Placed{&id, &entry.orderKey});
    }
    std::stable_sort(order.begin(), order.end(), [](const Placed &a, const Placed &b) {
        return keyIdLess(*a.key, *a.id, *b.key, *b.id);
    });

    SyncDocument rebuilt;
    rebuilt.head = texts.value(kHead);
    if (strays.isEmpty()) {
        for (const Placed &p : order)
            rebuilt.sections.append({*p.id, texts.value(*p.id)});
        return rebuilt;
    }

    // Each stray goes after the nearest section above it in the note that the rebuild
    // places, or to the top when there is none.
    QSet<QString> placed;
    for (const Placed &p : order)
        placed.insert(*p.id);
    QList<SyncSection> atTop;
    QHash<QString, QList<SyncSection>> after;
    std::optional<QString> anchor;
    QStringList strayIds;
    for (qsizetype i = 0; i < document.sections.size(); ++i) {
        const SyncSection &s = document.sections[i];
        if (strays.contains(i)) {
            (anchor ? after[*anchor] : atTop).append(s);
            strayIds.append(s.id);
        } else if (placed.contains(s.id)) {
            anchor = s.id;
        }
    }
    rebuilt.sections = atTop;
    for (const Placed &p : order) {
        rebuilt.sections.append({*p.id, texts.value(*p.id)});
        rebuilt.sections.append(after.value(*p.id));
    }
    qCInfo(lcCloudSync).noquote() << QStringLiteral("[cloudsync] 未同期のセクション %1 件を保持しました(%2)")
                                         .arg(strayIds.size())
                                         .arg(strayIds.join(QLatin1Char(',')));
    return rebuilt;
}

QList<OutboxEntry> rollbackResend(const QHash<QString, qint64> &serverUpdatedAt, const SyncDocument &document,
                                  SyncState &state)
{
    const QHash<QString, QString> texts = textsOf(document);
    QSet<QString> pending;
    for (const OutboxEntry &e : state.outbox)
        pending.insert(e.id);

    QList<OutboxEntry> queued;
    for (const auto &[id, entry] : state.shadow) {
        const auto server = serverUpdatedAt.constFind(id);
        const bool candidate = server != serverUpdatedAt.cend() ? *server < entry.updatedAt : entry.updatedAt >= 1;
        if (!candidate || pending.contains(id))
            continue;
        OutboxEntry resend{id, entry.updatedAt, entry.orderKey, entry.deleted, QString()};
        if (!entry.deleted) {
            const auto text = texts.constFind(id);
            if (text == texts.cend() || SyncBodyHash::hash(*text) != entry.bodyHash)
                continue;
            resend.plaintext = *text;
        }
        upsertOutbox(resend, state);
        queued.append(resend);
    }
    return queued;
}

void advanceAfterPushResult(const QList<qint64> &acceptedRevs, SyncState &state)
{
    if (acceptedRevs.isEmpty())
        return;
    state.maxAcceptedRev = std::max(state.maxAcceptedRev, *std::max_element(acceptedRevs.begin(), acceptedRevs.end()));
}

} // namespace SyncEngineCore
