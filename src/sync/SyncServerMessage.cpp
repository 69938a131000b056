/*
 * Decodes one relay text frame into a SyncServerMessage or a SyncServerMessageError. The frame
 * must parse as a JSON object with an integer "v" and a string "type". Every optional field is
 * then type-checked, whatever the type, so one wrongly typed field fails the whole frame. Only
 * after that is the version compared with 1, and then "type" picks one of four bodies, with absent
 * fields filled with empty or zero defaults.
 */
#include "sync/SyncServerMessage.h"

#include "sync/StrictJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using Outcome = std::variant<SyncServerMessage, SyncServerMessageError>;

SyncServerMessageError malformed(const QString &why)
{
    return {SyncServerMessageError::Kind::Malformed, why};
}

// An optional field: absent or null leaves `out` empty; a present value must have its
// JSON type. Returns false for a value of the wrong type.
template<class T, class Read>
bool readOptional(const QJsonObject &o, const char *key, std::optional<T> &out, Read read)
{
    const QString k = QLatin1String(key);
    if (StrictJson::isAbsent(o, k))
        return true;
    out = read(o.value(k));
    // A present value that `read` rejects leaves `out` as nullopt, which is how a wrong-typed
    // field turns into false.
    return out.has_value();
}

template<class T>
std::optional<QList<T>> readList(const QJsonValue &value)
{
    // One bad item rejects the whole list: for three records where the second fails
    // SyncRecord::fromJson, the result is nullopt and the frame is Malformed.
    if (!value.isArray())
        return std::nullopt;
    QList<T> out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    for (const QJsonValue &item : array) {
        const auto parsed = T::fromJson(item);
        if (!parsed)
            return std::nullopt;
        out.append(*parsed);
    }
    return out;
}

} // namespace

Outcome SyncServerMessage::decode(const QByteArray &frame)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(frame, &parseError);
    // Qt's parse error text becomes the Malformed detail.
    if (parseError.error != QJsonParseError::NoError)
        return malformed(parseError.errorString());
    if (!doc.isObject())
        return malformed(QStringLiteral("not an object"));
    const QJsonObject o = doc.object();

    // The raw form: v and type required, everything else optional.
    const auto v = StrictJson::int64(o.value(QLatin1String("v")));
    const auto type = StrictJson::string(o.value(QLatin1String("type")));
    // A "v" that is present but not an integer lands here too, not under UnsupportedVersion.
    if (!v || !type)
        return malformed(QStringLiteral("v or type missing"));

    std::optional<QList<SyncRecord>> records;
    std::optional<qint64> latestRev;
    std::optional<bool> hasMore;
    std::optional<QString> pushId;
    std::optional<QList<SyncAccepted>> accepted;
    std::optional<QList<SyncRecord>> rejected;
    std::optional<qint64> prevRev;
    std::optional<QString> code;
    std::optional<QString> message;

    // Any field of the wrong type fails the frame, whichever type it is.
    const bool ok = readOptional(o, "records", records, readList<SyncRecord>)
        && readOptional(o, "latestRev", latestRev, StrictJson::int64)
        && readOptional(o, "hasMore", hasMore, StrictJson::boolean)
        && readOptional(o, "pushId", pushId, StrictJson::string)
        && readOptional(o, "accepted", accepted, readList<SyncAccepted>)
        && readOptional(o, "rejected", rejected, readList<SyncRecord>)
        && readOptional(o, "prevRev", prevRev, StrictJson::int64)
        && readOptional(o, "code", code, StrictJson::string)
        && readOptional(o, "message", message, StrictJson::string);
    if (!ok)
        return malformed(QStringLiteral("a field is malformed"));

    // Fields are validated before this check, so a frame with v 2 and a wrongly typed field
    // reports Malformed, not UnsupportedVersion.
    if (*v != 1)
        return SyncServerMessageError{SyncServerMessageError::Kind::UnsupportedVersion, {}};

    if (*type == QLatin1String("records"))
        return SyncServerMessage{Records{records.value_or(QList<SyncRecord>()), latestRev.value_or(0),
                                         hasMore.value_or(false)}};
    if (*type == QLatin1String("pushResult"))
        return SyncServerMessage{PushResult{pushId.value_or(QString()),
                                            accepted.value_or(QList<SyncAccepted>()),
                                            rejected.value_or(QList<SyncRecord>())}};
    if (*type == QLatin1String("changed"))
        return SyncServerMessage{Changed{prevRev.value_or(0), records.value_or(QList<SyncRecord>())}};
    // Unlike the other bodies, pushId and message stay optional here instead of taking empty
    // defaults.
    if (*type == QLatin1String("error"))
        return SyncServerMessage{Error{code.value_or(QString()), pushId, message}};
    // The received type string travels in detail so the caller can see what was dropped.
    return SyncServerMessageError{SyncServerMessageError::Kind::UnknownType, *type};
}
