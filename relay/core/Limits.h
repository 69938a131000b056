#pragma once

#include <cstddef>
#include <cstdint>

namespace narvelo::relay {

// Every bound the relay enforces on what a client sends it. Values that the app also
// checks on its side (the 1 MiB ciphertext, the 25 MiB attachment) must stay in step
// with the app, otherwise one side would accept what the other refuses.
namespace limits {

// The largest message a client may send. A push carries at most 10,000 ops of at most
// 1 MiB of ciphertext each, but the app pushes what changed since its last push: the
// largest real push is a device's first, which carries the whole note. 32 MiB holds that
// first push for a note of about 23 MiB of UTF-8 text (Base64 and per-op framing
// included), far beyond a journal written by hand.
inline constexpr std::size_t maxMessageBytes = 32u * 1024 * 1024;
// JSON elements (counted as the objects, arrays and commas outside strings) in one
// message: twice what the largest legal push or attachRefs message needs. A message of
// tiny elements within the size limit would otherwise cost many times its size to parse.
inline constexpr std::size_t maxMessageElements = 200'000;
inline constexpr std::size_t maxMessageDepth = 8;
inline constexpr std::size_t maxOpsPerPush = 10'000;
inline constexpr std::size_t maxPushIdBytes = 256;
inline constexpr std::size_t maxRecordIdBytes = 64;
// Keys of notes added at the top grow by about a character every few notes. Counted in
// UTF-8 bytes, exactly as the app counts them: a bound in characters would let the relay
// store keys that the app refuses as tampered.
inline constexpr std::size_t maxOrderKeyBytes = 16384;
inline constexpr std::size_t maxCiphertextChars = 1'048'576;
inline constexpr std::size_t nonceChars = 16;          // Base64 of a 12-byte AES-GCM nonce
inline constexpr std::size_t minSealedBytes = 16;      // an empty plaintext still carries its tag
inline constexpr std::size_t maxDeviceIdBytes = 128;
inline constexpr std::int64_t maxStampMs = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z
inline constexpr std::size_t minTokenChars = 16;
inline constexpr std::size_t maxTokenChars = 256;
inline constexpr std::size_t maxAttachRefs = 100'000;

// Bytes all connections together may hold for the messages they are reading, decoding
// and handing to the protocol, and the number of connections open at once.
inline constexpr std::size_t defaultMemoryBudget = 1024u * 1024 * 1024;
inline constexpr std::size_t defaultMaxConnections = 512;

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
