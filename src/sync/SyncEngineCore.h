#pragma once

#include "sync/OrderKey.h"
#include "sync/SyncRecord.h"
#include "sync/SyncSnapshot.h"
#include "sync/SyncState.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The sync algorithms as pure functions over values: the state is passed by reference
// and changed in place; nothing here does I/O. Every new local change is stamped
// max(now, maxSeenUpdatedAt + 1), so stamps only grow on this device.
namespace SyncEngineCore {

// Turns the current note (already freed of duplicate ids) into outbox entries, one per
// record whose body, position or liveness differs from the shadow, and records each
// change in the shadow as it is queued. Existing order keys are kept wherever the
// section order allows; only new and moved sections get new keys. Returns the entries
// queued by this call, in order. An empty note never turns live records into tombstones.
// `deviceId` has no effect; `suffix` feeds the new keys (tests pass a seeded one).
QList<OutboxEntry> diff(const SyncDocument &document, SyncState &state, const QString &deviceId,
                        qint64 now, const OrderKey::Suffix &suffix = OrderKey::defaultSuffix);

// diff() for a note that differs from the last one only in a stretch: items [first, end)
// (item 0 the head, item i section i - 1) took the place of the last note's stretch, whose
// sections had the ids `replacedIds`. Looks only at the stretch, the keys of the items
// around it and the replaced ids, and gives what diff() gives, provided that the shadow was
// last changed by a diff() (or diffStretch()) of the last note, that the note has no
// repeated ids, no section with the head's id, and is not empty (diff() gives nothing then).
QList<OutboxEntry> diffStretch(const SyncDocument &document, qsizetype first, qsizetype end,
                               const QStringList &replacedIds, SyncState &state, qint64 now,
                               const OrderKey::Suffix &suffix = OrderKey::defaultSuffix);

// The live sections (of `orderedIds`, "head" left out) that are not on one longest run
// whose shadow (key, id) pairs increase in note order: the ones that need a new key.
QSet<QString> movedIds(const QStringList &orderedIds, const SyncState &state);

// Removes every outbox entry of the entry's id (keeping the others' order) and appends it.
void upsertOutbox(const OutboxEntry &entry, SyncState &state);

struct UnionMergeResult
{
    QString content;
    SyncState state;
};

using TearLineMarker = std::function<QString(qint64 nowMs, const QString &id)>;

// The first sync of a device that joins a space already holding a note: nothing of either
// side is lost. Cloud content keeps its ids, keys and order; a local section whose body
// the cloud already holds is taken as that cloud section; every other local section
// survives with a new id right after the cloud section it followed locally, unless it
// still carries the id of a live cloud section (a device joining its space again): then
// the two are merged by lines into that section, keeping every line of both. A differing
// local head becomes a new section at the top. Only the surviving local material is
// queued. The state holds every cloud record's revision as the base of its next push. A record id given more than once (pages of two hello answers) counts once, in
// its highest revision.
UnionMergeResult unionMerge(const QList<DecryptedRecord> &cloud, const QString &localContent,
                            const QString &deviceId, qint64 now, const std::function<QString()> &generate,
                            const TearLineMarker &tearLineMarker,
                            const OrderKey::Suffix &suffix = OrderKey::defaultSuffix);

// Where remote records come from. The relay keeps the first of two versions with the same
// stamp and refuses the second; a device whose push was refused must take the relay's
// version even at an equal stamp, or the two devices would keep different texts.
enum class RemoteOrigin {
    Server,       // a records page: the relay's current versions
    Changed,      // a changed message: every version the relay stored, as it stored them
    PushRejected, // the relay's current versions returned for refused ops
};

// What a remote apply needs beyond the records: the last text of a record that this
// device and the relay agreed on (kept outside the state, read only when a conflict is
// merged), the text that agreement replaced when it was a push of this device (the base
// its accepted pushes started from), and the clock for the merged texts it queues.
struct RemoteApplyContext
{
    std::function<std::optional<QString>(const QString &id)> baseText;
    qint64 now = 0;
    std::function<std::optional<QString>(const QString &id)> replacedBaseText;
    // The caller knows the note is the one a diff() left the shadow in line with: its
    // sections are exactly the shadow's live records (the head aside), each id once, in
    // (order key, id) order. The apply then looks only at the records' sections and
    // places them among the others by their keys, instead of placing every section again.
    // Where that cannot be used (an empty note, a record's section not where its key puts
    // it) the whole note is taken, with the same result.
    bool noteFollowsShadow = false;
    // Whether a push of the record that named the base revision this device still holds
    // went out and its answer never came back (the connection dropped first). The relay
    // may have taken that version, and a later one may have been made from it: the held
    // base is then not known to be the text both sides came from, and a merge with a
    // later version keeps every line of both instead of weighing changes against it.
    std::function<bool(const QString &id)> unansweredPush = {};
};

// What a remote apply did besides the note and the shadow.
struct RemoteApplyEffects
{
    QList<OutboxEntry> queued;           // new local edits: merges, and edits kept over a deletion
    QHash<QString, QString> agreed;      // the texts now agreed with the relay, by id
    // Versions the relay let a push of this device replace unseen, now merged in: the
    // base of any later merge with them (see replacedBaseText).
    QHash<QString, QString> mergedUnseen;
    // Records whose two versions were merged without knowing the text both were made from
    // (every line of both kept): the merge may hold a line's old form beside its new one.
    QSet<QString> mergedWithoutBase;
    // Records whose deletion is now agreed with the relay: their merge bases can go.
    QSet<QString> deletedAgreed;
    // The apply looked only at the records' sections (see noteFollowsShadow).
    bool followedTheChange = false;
    // ... and the note it gave back is again one a diff() would leave unchanged (each
    // placed section's key strictly between its neighbours', its text the shadow's):
    // the next apply or poll may look at its changes only.
    bool noteStillFollowsShadow = false;
};

// Folds remote records into the shadow and the document, last writer by stamp winning,
// and rebuilds the document in order-key order. Returns nothing when no record was
// applied (the clock still advances). A note section that the shadow does not know at
// all, and every earlier copy of a repeated id, is kept where it stood (after the
// section it followed) and logged: only a remote tombstone removes text.
//
// A local version the relay has not taken (a queued entry of the id, or, for refused
// ops, the note's own text) is never dropped: when its text differs from the remote one
// the section becomes SyncLineMerge::merge of the two (the later stamp the winner, the
// remote one on a tie), queued as a new local edit with a fresh stamp so every device
// ends up with the merge. An edit beats a concurrent deletion: a remote tombstone does not
// remove a section edited here and not yet sent (the edit is queued again), a remote
// edit brings back a section deleted here and not yet sent, and a remote edit the relay
// took before a deletion from here (a text never seen here) comes back as a new edit.
//
// A live version in a changed message that is older than the version this device holds
// as agreed, with nothing queued for it and a text other than both, is one the relay
// stored and then let a push of this device replace unseen (a device that had seen this
// device's version would stamp after it; an equal stamp from another device is refused).
// Its lines are merged into the note's text (this device's the winner, only its own
// removals counting, against the replaced base) and queued as a new local edit.
std::optional<SyncDocument> applyRemote(const QList<DecryptedRecord> &records, const SyncDocument &document,
                                        SyncState &state, RemoteOrigin origin = RemoteOrigin::Server,
                                        const RemoteApplyContext &context = {}, RemoteApplyEffects *effects = nullptr);

// The repair step of the integrity audit: re-queues, with the shadow's own stamp and key,
// every record the relay lacks or holds in an older version, unless it is already queued
// or the note's text has moved on since (the next diff sends that). `serverUpdatedAt`
// maps each id the relay holds to its stamp. Returns the entries queued, in order.
QList<OutboxEntry> rollbackResend(const QHash<QString, qint64> &serverUpdatedAt, const SyncDocument &document,
                                  SyncState &state);

// Raises maxAcceptedRev to the largest accepted revision; an empty list changes nothing.
void advanceAfterPushResult(const QList<qint64> &acceptedRevs, SyncState &state);

} // namespace SyncEngineCore
