#pragma once

#include <cstddef>
#include <cstdint>

namespace narvelo::relay {

// Every bound the relay enforces on what a client sends it. Values that the app also
// checks on its side (the 1 MiB ciphertext, the 25 MiB attachment) must stay in step
// with the app, otherwise one side would accept what the other refuses.
namespace limits {

inline constexpr std::size_t maxMessageBytes = 64u * 1024 * 1024;
inline constexpr std::size_t maxOpsPerPush = 10'000;
inline constexpr std::size_t maxPushIdBytes = 256;
inline constexpr std::size_t maxRecordIdBytes = 64;
// Keys of notes added at the top grow by about a character every few notes; the app
// accepts keys of up to 16384 bytes, and so must the relay.
inline constexpr std::size_t maxOrderKeyChars = 16384;
inline constexpr std::size_t maxCiphertextChars = 1'048'576;
inline constexpr std::size_t nonceChars = 16;          // Base64 of a 12-byte AES-GCM nonce
inline constexpr std::size_t minSealedBytes = 16;      // an empty plaintext still carries its tag
inline constexpr std::size_t maxDeviceIdBytes = 128;
inline constexpr std::size_t minTokenChars = 16;
inline constexpr std::size_t maxTokenChars = 256;
inline constexpr std::size_t maxAttachRefs = 100'000;

inline constexpr std::size_t defaultPageRecords = 200;
inline constexpr std::size_t maxPageBytes = 4u * 1024 * 1024;

// What a connection may have queued towards a client that does not read: beyond it the
// connection is dropped (the client reconnects and catches up with a hello) instead of
// letting the relay's memory grow without end. Larger than any single message.
inline constexpr std::size_t maxBacklogBytes = 2 * maxMessageBytes + maxPageBytes;

inline constexpr std::uint64_t blobSealOverhead = 28;  // 12-byte nonce + 16-byte tag
inline constexpr std::uint64_t maxBlobPlaintext = 26'214'400;
inline constexpr std::uint64_t maxBlobBytes = maxBlobPlaintext + blobSealOverhead;
inline constexpr std::uint64_t minBlobBytes = blobSealOverhead;

}  // namespace limits
}  // namespace narvelo::relay
