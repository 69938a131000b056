#include "Records.h"

namespace narvelo::relay {

StoredRecord withRevision(const RecordOp& op, std::int64_t rev)
{
    return StoredRecord{op.id, rev, op.updatedAt, op.orderKey, op.deleted, op.deviceId, op.nonce, op.ciphertext};
}

std::size_t approximateWireSize(const StoredRecord& record)
{
    constexpr std::size_t keysAndNumbers = 160;
    return keysAndNumbers + record.id.size() + record.orderKey.size() + record.deviceId.size()
        + record.nonce.size() + record.ciphertext.size();
}

}  // namespace narvelo::relay
