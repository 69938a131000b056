// The sync wire, as the app reads it. A server frame decodes or is refused, and every
// record it carries, re-encoded the way the app writes records, decodes to itself. Each
// record is opened with a fixed key: it opens or is refused, never more. And the input as
// a section body, sealed and opened again, comes back unchanged (invalid UTF-8 already
// became U+FFFD when the note was read).

#include "FuzzCheck.h"

#include "sync/SyncRecordSeal.h"
#include "sync/SyncServerMessage.h"

#include <QJsonObject>

namespace {

const QByteArray kKey(32, '\x5a');
const QByteArray kNonce(12, '\x01');

void checkRecords(const QList<SyncRecord> &records)
{
    for (const SyncRecord &record : records) {
        const std::optional<SyncRecord> again = SyncRecord::fromJson(record.toJson());
        FUZZ_CHECK(again && *again == record, QStringLiteral("record ") + record.id);
        const auto opened = SyncRecordSeal::open(record, kKey);
        if (const auto *decrypted = std::get_if<DecryptedRecord>(&opened))
            FUZZ_CHECK(decrypted->id == record.id, QStringLiteral("opened as another record"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FuzzCheck::kMaxInput)
        return 0;
    const QByteArray frame = FuzzCheck::bytes(data, size);
    const auto decoded = SyncServerMessage::decode(frame);
    if (const auto *message = std::get_if<SyncServerMessage>(&decoded)) {
        if (const auto *page = std::get_if<SyncServerMessage::Records>(&message->body))
            checkRecords(page->records);
        if (const auto *result = std::get_if<SyncServerMessage::PushResult>(&message->body))
            checkRecords(result->rejected);
        if (const auto *changed = std::get_if<SyncServerMessage::Changed>(&message->body))
            checkRecords(changed->records);
    }

    const OutboxEntry entry{QStringLiteral("Ab3dE5gH"), 1'700'000'000'000, QStringLiteral("Vxy"), false,
                            FuzzCheck::text(data, size)};
    const std::optional<SyncRecordOp> op = SyncRecordSeal::seal(entry, kKey, QStringLiteral("device"), kNonce);
    FUZZ_CHECK(op.has_value(), QStringLiteral("could not seal"));
    const SyncRecord record{op->id, 1, op->updatedAt, op->orderKey, op->deleted, op->deviceId, op->nonce, op->ciphertext};
    const auto opened = SyncRecordSeal::open(record, kKey);
    const auto *decrypted = std::get_if<DecryptedRecord>(&opened);
    FUZZ_CHECK(decrypted && decrypted->plaintext == entry.plaintext && decrypted->orderKey == entry.orderKey,
               QStringLiteral("sealed body did not open to itself"));
    // One flipped bit of the sealed bytes is refused.
    SyncRecord tampered = record;
    QByteArray sealed = QByteArray::fromBase64(record.ciphertext.toLatin1());
    sealed[sealed.size() - 1] = char(sealed.at(sealed.size() - 1) ^ 1);
    tampered.ciphertext = QString::fromLatin1(sealed.toBase64());
    FUZZ_CHECK(std::holds_alternative<SyncCryptoError>(SyncRecordSeal::open(tampered, kKey)),
               QStringLiteral("a tampered record opened"));
    return 0;
}
