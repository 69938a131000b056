/*
 * Turns a client message into one compact UTF-8 JSON document. encode() picks the variant's active
 * alternative, starts from the header that every frame shares, adds that kind's fields, and
 * serializes the result.
 */
#include "sync/SyncClientMessage.h"

#include "foundation/Overloaded.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Each branch of encode() starts from this object, so each adds only its own fields.
QJsonObject frame(const char *type)
{
    return QJsonObject{{QLatin1String("v"), 1}, {QLatin1String("type"), QLatin1String(type)}};
}

} // namespace

QByteArray SyncClientMessage::encode() const
{
    const QJsonObject object = std::visit(
        Overloaded{
            [](const Hello &m) {
                QJsonObject o = frame("hello");
                o.insert(QLatin1String("since"), m.since);
                return o;
            },
            [](const Push &m) {
                QJsonObject o = frame("push");
                o.insert(QLatin1String("pushId"), m.pushId);
                QJsonArray ops;
                // Ops keep their list order; an empty list still writes an empty array.
                for (const SyncRecordOp &op : m.ops)
                    ops.append(op.toJson());
                o.insert(QLatin1String("ops"), ops);
                return o;
            },
            [](const AttachRefs &m) {
                QJsonObject o = frame("attachRefs");
                o.insert(QLatin1String("refs"), QJsonArray::fromStringList(m.refs));
                return o;
            },
        },
        body);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
