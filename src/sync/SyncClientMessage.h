#pragma once

#include "sync/SyncRecord.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <variant>

// What the client sends to the relay, one JSON object per text frame. Every message
// carries "v" = 1 and its "type"; every field is always written.
struct SyncClientMessage
{
    // Asks for every record changed after revision `since`.
    struct Hello
    {
        qint64 since = 0;
        bool operator==(const Hello &) const = default;
    };
    struct Push
    {
        QString pushId;
        QList<SyncRecordOp> ops;
        bool operator==(const Push &) const = default;
    };
    // The attachment ids the note currently references.
    struct AttachRefs
    {
        QStringList refs;
        bool operator==(const AttachRefs &) const = default;
    };

    std::variant<Hello, Push, AttachRefs> body;

    bool operator==(const SyncClientMessage &) const = default;

    static SyncClientMessage hello(qint64 since) { return {Hello{since}}; }
    static SyncClientMessage push(const QString &pushId, const QList<SyncRecordOp> &ops)
    {
        return {Push{pushId, ops}};
    }
    static SyncClientMessage attachRefs(const QStringList &refs) { return {AttachRefs{refs}}; }

    // Compact JSON text (UTF-8) of the frame.
    QByteArray encode() const;
};
