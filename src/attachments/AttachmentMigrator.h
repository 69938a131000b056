#pragma once

#include "attachments/AttachmentBlobStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Plans the move of the note's legacy attachment copies into the blob store: every
// readable copy is stored under its content id, and the note's references to it are
// rewritten to attachment references and checked (AttachmentMigration::verify). It writes
// blob files, never the note: applying the plan is the sync engine's migration driver's.
//
// Only files the application manages itself (below its "Uploads" folder) are read. Any
// other "file://" line, typed, pasted or synced from another device, stays as it is and is
// never opened, so no line of the note can make the application upload a private file.
namespace AttachmentMigrator {

// A legacy copy stored in the blob store.
struct Migrated
{
    QString id;
    std::optional<QString> ext; // sanitized; absent when neither the name nor the bytes tell one

    bool operator==(const Migrated &) const = default;
};

struct Result
{
    QList<Migrated> migrated;  // one per stored reference, in the note's order
    QStringList unreadable;    // references left in place, in the note's order
    std::optional<QString> content; // the rewritten note; absent when nothing to write
    QStringList failures;      // the verification messages; not empty: apply nothing
};

// Reads a legacy file whose size was just looked at: exactly `size` bytes, or absent when
// it cannot be read whole (or turned out to be of another size).
using Reader = std::function<std::optional<QByteArray>(const QString &path, qint64 size)>;

std::optional<QByteArray> readFile(const QString &path, qint64 size);

// The size is looked at before anything is read: a copy over the upload limit is left in
// place without being read into memory.
Result plan(const QString &content, const QByteArray &idKey, const AttachmentBlobStore &store,
            const Reader &read = readFile);

} // namespace AttachmentMigrator
