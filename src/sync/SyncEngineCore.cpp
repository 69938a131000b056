#include "sync/SyncEngineCore.h"

#include "sync/SyncBodyHash.h"
#include "sync/SyncEngineCoreParts.h"

#include <algorithm>

// What is left of the sync algorithms beside the diff (SyncDiff.cpp), the union merge
// (SyncUnionMerge.cpp) and the remote apply (SyncRemoteApply.cpp): the outbox's one
// entry per id, the audit's repair step and the push result's revision.
namespace SyncEngineCore {

using namespace detail;

void upsertOutbox(const OutboxEntry &entry, SyncState &state)
{
    state.outbox.removeIf([&entry](const OutboxEntry &e) { return e.id == entry.id; });
    state.outbox.append(entry);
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
