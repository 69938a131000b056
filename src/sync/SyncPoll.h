#pragma once

#include "sync/OrderKey.h"
#include "sync/SyncIncrementalCut.h"
#include "sync/SyncState.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

// What the sync engine's poll does on the window's thread with a note that changed: cut it
// into sections, give repeated ids new ones, and queue what differs from the shadow. Its
// cost follows the change, not the note: the cut follows the last one (SyncIncrementalCut),
// and while the shadow is the one the last poll left behind, only the stretch of sections
// that changed is checked for repeated ids and diffed (SyncEngineCore::diffStretch), with
// the same result as the whole note's diff. The whole note is taken for the first poll,
// after anything else changed the state (forgetShadow()), after a repair of repeated ids,
// for a large change and for an empty note.
class SyncPoll
{
public:
    struct Result
    {
        bool same = false;     // the note is the one last seen: nothing was done
        QString content;       // the note as taken in, its repeated ids repaired
        bool repaired = false; // `content` differs from the note given: it is to be written
        QList<OutboxEntry> queued;
    };

    // Takes in `content`; `lastSeen` is the note the engine took in last (by this poll or
    // otherwise). Changes `state` as SyncEngineCore::diff() does; `generate` gives the new
    // ids of a repair, `suffix` feeds new order keys.
    Result take(const QString &content, const QString &lastSeen, SyncState &state, qint64 now,
                const std::function<QString()> &generate, const OrderKey::Suffix &suffix = OrderKey::defaultSuffix);

    // The cut of `content` without a diff, for the engine's other readers of the note (a
    // remote apply, the audit) right after a poll: the note then is the one just cut.
    const SyncDocument &cut(const QString &content);

    // The state was changed by something other than take() (a remote apply, a merge, a
    // load): the next take() diffs the whole note.
    void forgetShadow() { m_follows = false; }

    // Whether the shadow is what the whole note's diff of the last cut's note leaves: the
    // cut's sections are the shadow's live records, in order (a remote apply can then look
    // at the records' sections only, see SyncEngineCore::RemoteApplyContext).
    bool followsShadow() const { return m_follows; }

    // A remote apply that began from the cut's note while the shadow followed it took the
    // note to `content`, its sections `applied`, and left the shadow following that
    // (SyncEngineCore::RemoteApplyEffects::noteStillFollowsShadow): the cut follows the
    // change, so that the next take() or apply may look at what changes after it. When the
    // cut of `content` is not `applied` (a record whose text cuts otherwise), the next
    // take() diffs the whole note.
    void followApplied(const QString &content, const SyncDocument &applied);

    // Whether the last take() diffed only the changed stretch (for tests and the bench).
    bool lastTookStretch() const { return m_lastTookStretch; }

private:
    bool stretchIdsFit(const SyncIncrementalCut::Outcome &cut);

    SyncIncrementalCut m_cut;
    QSet<QString> m_ids;   // the section ids of the cut, while m_follows
    bool m_follows = false; // the shadow is what the diff of the cut's note left behind
    bool m_lastTookStretch = false;
};
