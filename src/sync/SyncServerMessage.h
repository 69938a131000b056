#pragma once

#include "sync/SyncRecord.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <variant>

// Why a received frame was not a server message. Malformed covers everything JSON itself
// refuses: bad text, a missing "v" or "type", a field of the wrong type, or one bad
// record anywhere in the frame. The receive loop drops frames of the other two kinds too,
// so a newer relay can add types without breaking this client.
struct SyncServerMessageError
{
    enum class Kind { Malformed, UnknownType, UnsupportedVersion };

    Kind kind = Kind::Malformed;
    QString detail; // the received type for UnknownType; a short reason for Malformed

    bool operator==(const SyncServerMessageError &) const = default;
};

// What the relay sends, one JSON object per text frame.
struct SyncServerMessage
{
    // A page of records newer than a hello's `since`.
    struct Records
    {
        QList<SyncRecord> records;
        qint64 latestRev = 0;
        bool hasMore = false;
        bool operator==(const Records &) const = default;
    };
    // The outcome of one push; refused ops come back as the relay's current records.
    struct PushResult
    {
        QString pushId;
        QList<SyncAccepted> accepted;
        QList<SyncRecord> rejected;
        bool operator==(const PushResult &) const = default;
    };
    // Records another device just pushed; prevRev is the relay's revision before them.
    struct Changed
    {
        qint64 prevRev = 0;
        QList<SyncRecord> records;
        bool operator==(const Changed &) const = default;
    };
    struct Error
    {
        QString code;
        std::optional<QString> pushId;
        std::optional<QString> message;
        bool operator==(const Error &) const = default;
    };

    std::variant<Records, PushResult, Changed, Error> body;

    bool operator==(const SyncServerMessage &) const = default;

    // The whole frame decodes or nothing does. Absent and null fields take their
    // defaults; the version is checked before the type.
    static std::variant<SyncServerMessage, SyncServerMessageError> decode(const QByteArray &frame);
};
