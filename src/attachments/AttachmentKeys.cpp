/*
 * Derives both attachment keys from the pairing key with HKDF-SHA-256 and an empty salt; the two
 * derivations differ only in the label passed as info.
 */
#include "attachments/AttachmentKeys.h"

#include "foundation/Crypto.h"

namespace AttachmentKeys {

QByteArray idKey(const QByteArray &keyData)
{
    return Crypto::hkdfSha256(keyData, QByteArray(), QByteArray(kIdInfo), Crypto::kKeySize);
}

QByteArray encKey(const QByteArray &keyData)
{
    return Crypto::hkdfSha256(keyData, QByteArray(), QByteArray(kEncInfo), Crypto::kKeySize);
}

} // namespace AttachmentKeys
