#pragma once

#include <QString>

// The identity of a section body for change detection and matching: it ignores the
// line-ending style, the number of trailing newlines and the id on the header line.
// Computed and compared only on this device.
namespace SyncBodyHash {

// "" stays "". Otherwise CR LF and lone CR become LF, the first line loses the id of a
// note-break or tear-line marker, and the text ends in exactly one LF.
QString normalize(const QString &text);

// SHA-256 of the UTF-8 bytes of normalize(text), as 64 lower-case hex digits.
QString hash(const QString &text);

// hash(text) without a copy: the digest stays as it is until the next call on this thread.
const QString &hashRef(const QString &text);

// hash(""): what the shadow holds for a tombstone made on this device.
const QString &emptyHash();

} // namespace SyncBodyHash
