#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The record shapes of the relay protocol. Times are milliseconds since 1970 (UTC) and
// revisions are the relay's counters, both signed 64-bit. `deleted` is an integer on the
// wire: 1 is a tombstone, any other value is live.

// One record as the relay stores and sends it.
struct SyncRecord
{
    QString id; // "head" or a section id
    qint64 rev = 0;
    qint64 updatedAt = 0;
    QString orderKey;
    qint64 deleted = 0;
    QString deviceId;
    QString nonce;      // Base64 of the sealing nonce
    QString ciphertext; // Base64 of the sealed body

    bool operator==(const SyncRecord &) const = default;

    QJsonObject toJson() const;
    // Every field is required and must have its JSON type; other keys are ignored.
    static std::optional<SyncRecord> fromJson(const QJsonValue &value);
};

// One change as the client pushes it: a record without its revision, and the revision of
// the record the text was made from (0 when the device never held one). The relay refuses
// an op whose base another device's version has passed; without a base it takes the newer
// stamp, as relays and devices that do not know the field do.
struct SyncRecordOp
{
    QString id;
    qint64 updatedAt = 0;
    QString orderKey;
    qint64 deleted = 0;
    QString deviceId;
    QString nonce;
    QString ciphertext;
    std::optional<qint64> baseRev;

    bool operator==(const SyncRecordOp &) const = default;

    QJsonObject toJson() const;
    static std::optional<SyncRecordOp> fromJson(const QJsonValue &value);
};

// The relay's acknowledgement of one pushed op.
struct SyncAccepted
{
    QString id;
    qint64 rev = 0;

    bool operator==(const SyncAccepted &) const = default;

    QJsonObject toJson() const;
    static std::optional<SyncAccepted> fromJson(const QJsonValue &value);
};

// A received record after its body was opened.
struct DecryptedRecord
{
    QString id;
    qint64 rev = 0;
    qint64 updatedAt = 0;
    QString orderKey;
    bool deleted = false; // true exactly when the wire value was 1
    QString plaintext;    // the section's Markdown; empty for a tombstone

    bool operator==(const DecryptedRecord &) const = default;
};
