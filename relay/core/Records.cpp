/*
 * Holds the record rules every storage shares: turning a pushed op into a stored record, judging
 * an op against the current version, and sizing records and pushes for pages and budgets.
 */
#include "Records.h"

namespace narvelo::relay {

StoredRecord withRevision(const RecordOp& op, std::int64_t rev)
{
    return StoredRecord{op.id, rev, op.updatedAt, op.orderKey, op.deleted, op.deviceId, op.nonce, op.ciphertext};
}

OpOutcome::Kind judgeOp(const RecordOp& op, std::int64_t currentRev, std::int64_t currentUpdatedAt,
                        std::string_view currentDeviceId)
{
    const bool ownVersion = op.deviceId == currentDeviceId;
    // For example, with base 5 and current rev 7, the op is rejected if another device wrote rev
    // 7, even with a newer stamp; if the same device wrote it, the stamps decide.
    if (op.baseRev && *op.baseRev != currentRev && !ownVersion)
        return OpOutcome::Kind::Rejected;
    if (op.updatedAt > currentUpdatedAt)
        return OpOutcome::Kind::Accepted;
    // An equal stamp from another device falls through to Rejected.
    if (op.updatedAt == currentUpdatedAt && ownVersion)
        return OpOutcome::Kind::Repeated;
    return OpOutcome::Kind::Rejected;
}

std::size_t approximateWireSize(const StoredRecord& record)
{
    constexpr std::size_t keysAndNumbers = 160;
    return keysAndNumbers + record.id.size() + record.orderKey.size() + record.deviceId.size()
        + record.nonce.size() + record.ciphertext.size();
}

std::size_t ciphertextBytes(const PushRequest& push)
{
    std::size_t bytes = 0;
    for (const RecordOp& op : push.ops)
        bytes += op.ciphertext.size();
    return bytes;
}

}  // namespace narvelo::relay
