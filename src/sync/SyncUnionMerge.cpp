#include "sync/SyncEngineCore.h"

#include "foundation/Log.h"
#include "sync/SyncBodyHash.h"
#include "sync/SyncEngineCoreParts.h"
#include "sync/SyncLineMerge.h"

#include <algorithm>

// The first sync of a device joining a space that already holds a note.
namespace SyncEngineCore {

using namespace detail;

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


} // namespace SyncEngineCore
