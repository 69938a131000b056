#pragma once

#include "sync/SyncSnapshot.h"
#include "sync/SyncState.h"

#include <QHash>
#include <QString>

#include <algorithm>

// What the sync algorithms' files (the diff, the union merge, the remote apply and the
// push bookkeeping in SyncEngineCore) have in common: the head's id and key, the stamp of
// a new local change, and how sections compare.
namespace SyncEngineCore::detail {

inline const QString kHead = QStringLiteral("head");
inline const QString kHeadKey = QStringLiteral("0");

inline qint64 nextStamp(SyncState &state, qint64 now)
{
    const qint64 t = std::max(now, state.maxSeenUpdatedAt + 1);
    state.maxSeenUpdatedAt = t;
    return t;
}

inline const ShadowEntry *liveShadow(const SyncState &state, const QString &id)
{
    const auto it = state.shadow.find(id);
    if (it == state.shadow.end() || it->second.deleted)
        return nullptr;
    return &it->second;
}

// Order keys compare as plain strings; equal keys fall back to the record id.
inline bool keyIdLess(const QString &keyA, const QString &idA, const QString &keyB, const QString &idB)
{
    // One comparison of the keys (the order of operator<) settles all but equal keys.
    if (const int order = keyA.compare(keyB); order != 0)
        return order < 0;
    return idA < idB;
}

// Id to text, head first; a later copy of an id overwrites an earlier one.
inline QHash<QString, QString> textsOf(const SyncDocument &document)
{
    QHash<QString, QString> texts;
    texts.reserve(document.sections.size() + 1);
    texts.insert(kHead, document.head);
    for (const SyncSection &s : document.sections)
        texts.insert(s.id, s.text);
    return texts;
}

} // namespace SyncEngineCore::detail
