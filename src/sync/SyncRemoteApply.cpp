#include "sync/SyncEngineCore.h"

#include "foundation/Log.h"
#include "sync/SyncBodyHash.h"
#include "sync/SyncEngineCoreParts.h"
#include "sync/SyncCompareAndSet.h"
#include "sync/SyncExactMerge.h"
#include "sync/SyncLineMerge.h"

#include <algorithm>

// Remote records folded into the shadow and the note.
namespace SyncEngineCore {

using namespace detail;

namespace {

// A live text arriving for a section deleted here is an edit made elsewhere when this
// device knows the last text it agreed on and the arriving one differs from it.
bool isNewerEdit(const std::optional<QString> &base, const QString &text)
{
    return base && *base != text;
}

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


} // namespace SyncEngineCore
