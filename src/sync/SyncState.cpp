#include "sync/SyncState.h"

#include "sync/StrictJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

std::optional<ShadowEntry> shadowFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto bodyHash = StrictJson::string(o.value(QLatin1String("bodyHash")));
    const auto updatedAt = StrictJson::int64(o.value(QLatin1String("updatedAt")));
    const auto orderKey = StrictJson::string(o.value(QLatin1String("orderKey")));
    const auto deleted = StrictJson::boolean(o.value(QLatin1String("deleted")));
    if (!bodyHash || !updatedAt || !orderKey || !deleted)
        return std::nullopt;
    return ShadowEntry{*bodyHash, *updatedAt, *orderKey, *deleted};
}

std::optional<OutboxEntry> outboxFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = StrictJson::string(o.value(QLatin1String("id")));
    const auto updatedAt = StrictJson::int64(o.value(QLatin1String("updatedAt")));
    const auto orderKey = StrictJson::string(o.value(QLatin1String("orderKey")));
    const auto deleted = StrictJson::boolean(o.value(QLatin1String("deleted")));
    const auto plaintext = StrictJson::string(o.value(QLatin1String("plaintext")));
    if (!id || !updatedAt || !orderKey || !deleted || !plaintext)
        return std::nullopt;
    return OutboxEntry{*id, *updatedAt, *orderKey, *deleted, *plaintext};
}

} // namespace

QByteArray SyncState::toJson() const
{
    QJsonObject shadowObject;
    for (const auto &[id, entry] : shadow) {
        shadowObject.insert(id, QJsonObject{
                                    {QLatin1String("bodyHash"), entry.bodyHash},
                                    {QLatin1String("updatedAt"), entry.updatedAt},
                                    {QLatin1String("orderKey"), entry.orderKey},
                                    {QLatin1String("deleted"), entry.deleted},
                                });
    }
    QJsonArray outboxArray;
    for (const OutboxEntry &entry : outbox) {
        outboxArray.append(QJsonObject{
            {QLatin1String("id"), entry.id},
            {QLatin1String("updatedAt"), entry.updatedAt},
            {QLatin1String("orderKey"), entry.orderKey},
            {QLatin1String("deleted"), entry.deleted},
            {QLatin1String("plaintext"), entry.plaintext},
        });
    }
    const QJsonObject root{
        {QLatin1String("shadow"), shadowObject},
        {QLatin1String("outbox"), outboxArray},
        {QLatin1String("lastServerRev"), lastServerRev},
        {QLatin1String("maxAcceptedRev"), maxAcceptedRev},
        {QLatin1String("maxSeenUpdatedAt"), maxSeenUpdatedAt},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<SyncState> SyncState::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();

    const QJsonValue shadowValue = root.value(QLatin1String("shadow"));
    const QJsonValue outboxValue = root.value(QLatin1String("outbox"));
    const auto lastServerRev = StrictJson::int64(root.value(QLatin1String("lastServerRev")));
    const auto maxSeenUpdatedAt = StrictJson::int64(root.value(QLatin1String("maxSeenUpdatedAt")));
    if (!shadowValue.isObject() || !outboxValue.isArray() || !lastServerRev || !maxSeenUpdatedAt)
        return std::nullopt;

    SyncState state;
    state.lastServerRev = *lastServerRev;
    state.maxSeenUpdatedAt = *maxSeenUpdatedAt;
    if (!StrictJson::isAbsent(root, QStringLiteral("maxAcceptedRev"))) {
        const auto maxAcceptedRev = StrictJson::int64(root.value(QLatin1String("maxAcceptedRev")));
        if (!maxAcceptedRev)
            return std::nullopt;
        state.maxAcceptedRev = *maxAcceptedRev;
    }

    const QJsonObject shadowObject = shadowValue.toObject();
    for (auto it = shadowObject.constBegin(); it != shadowObject.constEnd(); ++it) {
        const auto entry = shadowFromJson(it.value());
        if (!entry)
            return std::nullopt;
        state.shadow.emplace(it.key(), *entry);
    }
    const QJsonArray outboxArray = outboxValue.toArray();
    for (const QJsonValue &value : outboxArray) {
        const auto entry = outboxFromJson(value);
        if (!entry)
            return std::nullopt;
        state.outbox.append(*entry);
    }
    return state;
}
