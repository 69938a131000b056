#pragma once

#include <QDateTime>
#include <QString>

// A write killed half way leaves a hidden temporary sibling of its target that nothing
// else removes. At start the application sweeps the folders it owns inside its data
// folder, removing only temporaries of the names it writes there.
namespace StaleTemporaries {

// A temporary is stale when it was last modified this long before the sweep: a write
// takes milliseconds, and another running instance may be writing the same folder.
inline constexpr qint64 kStaleAfterSecs = 10 * 60;

// Sweeps "<supportFolder>/Narvelo" (sync state, credentials, attachment outbox) and
// "<supportFolder>/Uploads/Blobs" (attachment blobs). Returns how many were removed.
int sweep(const QString &supportFolder, const QDateTime &now);

} // namespace StaleTemporaries
