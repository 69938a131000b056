#pragma once

#include <QByteArray>

// The two keys the attachment code derives from the pairing's 32-byte end-to-end key:
// HKDF-SHA-256 with an empty salt and a fixed label, 32 bytes each. The labels are shared
// with every other edition of the app and never change.
namespace AttachmentKeys {

inline constexpr char kIdInfo[] = "narvelo-attachment-id-v1";
inline constexpr char kEncInfo[] = "narvelo-attachment-enc-v1";

// The key of attachment ids (HMAC only).
QByteArray idKey(const QByteArray &keyData);
// The key that seals attachment blobs (AES-256-GCM only).
QByteArray encKey(const QByteArray &keyData);

} // namespace AttachmentKeys
