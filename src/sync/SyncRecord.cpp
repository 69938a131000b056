/*
 * Converts the relay's record, op and acknowledgement shapes to and from JSON objects. Each field
 * is read through StrictJson, and any field that is missing or unreadable makes the whole read
 * give nothing. readFields() reads the seven fields a record and an op share, and each fromJson()
 * adds its own: a required rev for a record, an optional baseRev for an op.
 */
#include "sync/SyncRecord.h"

#include "sync/StrictJson.h"

namespace {

// Carries the shared fields out of readFields(), so that each caller builds its own type from
// them.
struct RecordFields
{
    QString id;
    qint64 updatedAt = 0;
    QString orderKey;
    qint64 deleted = 0;
    QString deviceId;
    QString nonce;
    QString ciphertext;
};

// The fields a record and an op share; all required.
std::optional<RecordFields> readFields(const QJsonObject &o)
{
    const auto id = StrictJson::string(o.value(QLatin1String("id")));
    const auto updatedAt = StrictJson::int64(o.value(QLatin1String("updatedAt")));
    const auto orderKey = StrictJson::string(o.value(QLatin1String("orderKey")));
    const auto deleted = StrictJson::int64(o.value(QLatin1String("deleted")));
    const auto deviceId = StrictJson::string(o.value(QLatin1String("deviceId")));
    const auto nonce = StrictJson::string(o.value(QLatin1String("nonce")));
    const auto ciphertext = StrictJson::string(o.value(QLatin1String("ciphertext")));
    // One missing or unreadable field fails the whole read, so no record or op is ever built with
    // a defaulted field.
    if (!id || !updatedAt || !orderKey || !deleted || !deviceId || !nonce || !ciphertext)
        return std::nullopt;
    return RecordFields{*id, *updatedAt, *orderKey, *deleted, *deviceId, *nonce, *ciphertext};
}

} // namespace

QJsonObject SyncRecord::toJson() const
{
    return QJsonObject{
        {QLatin1String("id"), id},
        {QLatin1String("rev"), rev},
        {QLatin1String("updatedAt"), updatedAt},
        {QLatin1String("orderKey"), orderKey},
        {QLatin1String("deleted"), deleted},
        {QLatin1String("deviceId"), deviceId},
        {QLatin1String("nonce"), nonce},
        {QLatin1String("ciphertext"), ciphertext},
    };
}

std::optional<SyncRecord> SyncRecord::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto fields = readFields(o);
    // Read here rather than in readFields(), because an op has no rev.
    const auto rev = StrictJson::int64(o.value(QLatin1String("rev")));
    if (!fields || !rev)
        return std::nullopt;
    return SyncRecord{fields->id,       *rev,          fields->updatedAt, fields->orderKey,
                      fields->deleted,  fields->deviceId, fields->nonce,  fields->ciphertext};
}

QJsonObject SyncRecordOp::toJson() const
{
    QJsonObject object{
        {QLatin1String("id"), id},
        {QLatin1String("updatedAt"), updatedAt},
        {QLatin1String("orderKey"), orderKey},
        {QLatin1String("deleted"), deleted},
        {QLatin1String("deviceId"), deviceId},
        {QLatin1String("nonce"), nonce},
        {QLatin1String("ciphertext"), ciphertext},
    };
    // The key is written only when a base is set, so an op without one reads back with no base,
    // and a base of 0 stays distinct from no base at all.
    if (baseRev)
        object.insert(QLatin1String("baseRev"), *baseRev);
    return object;
}

std::optional<SyncRecordOp> SyncRecordOp::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto fields = readFields(o);
    if (!fields)
        return std::nullopt;
    std::optional<qint64> baseRev;
    if (o.contains(QLatin1String("baseRev"))) {
        baseRev = StrictJson::int64(o.value(QLatin1String("baseRev")));
        // A baseRev key that is present but unreadable rejects the whole op; it is never read as
        // an op without a base.
        if (!baseRev)
            return std::nullopt;
    }
    return SyncRecordOp{fields->id,       fields->updatedAt, fields->orderKey,   fields->deleted,
                        fields->deviceId, fields->nonce,     fields->ciphertext, baseRev};
}

QJsonObject SyncAccepted::toJson() const
{
    return QJsonObject{{QLatin1String("id"), id}, {QLatin1String("rev"), rev}};
}

std::optional<SyncAccepted> SyncAccepted::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = StrictJson::string(o.value(QLatin1String("id")));
    const auto rev = StrictJson::int64(o.value(QLatin1String("rev")));
    // Both fields are required; without either the acknowledgement cannot be tied to a pushed op.
    if (!id || !rev)
        return std::nullopt;
    return SyncAccepted{*id, *rev};
}
