#pragma once

#include "sync/SyncState.h"

#include <QString>

#include <optional>

// The sync state on disk ("cloudsync-state.json" in the engine's private folder), written
// atomically and readable by the owner only.
namespace SyncStateFile {

inline constexpr QLatin1String kFileName{"cloudsync-state.json"};

struct ReadResult
{
    std::optional<SyncState> state; // absent when there is no usable file
    QString setAsidePath;           // where an undecodable file was moved; empty otherwise
};

// Reads and decodes the file. A missing file gives no state. A file that cannot be
// decoded is renamed to "<name>.unreadable-<nowMs>" beside it before the caller starts
// afresh, so the next write cannot destroy it; if even the rename fails, the file is left
// in place and reported in the log.
ReadResult read(const QString &path, qint64 nowMs);

// Writes the state as a protected (owner-only, atomically replaced) file.
bool write(const QString &path, const SyncState &state, QString *error = nullptr);

} // namespace SyncStateFile
