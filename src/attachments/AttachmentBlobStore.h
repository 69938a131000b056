#pragma once

#include "foundation/AtomicFile.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The folder of plain attachment files, "Uploads/Blobs" in the application data folder,
// each named by its id plus "." and its sanitized extension when it has one. It is both the
// upload source (files imported here) and the download cache (files fetched from the relay).
// A value: copies name the same folder; every query goes to the file system.
class AttachmentBlobStore
{
public:
    explicit AttachmentBlobStore(const QString &baseDirectory);

    // "<application data>/Uploads/Blobs"; absent when the application data folder cannot be
    // found or made. The folder itself is made by the writers.
    static std::optional<QString> defaultDirectory();

    QString baseDirectory() const { return m_baseDirectory; }

    // The file name of a blob: id, plus "." + the sanitized extension when one remains.
    static QString fileName(const QString &id, const std::optional<QString> &ext);
    // Where that blob lives, whether or not it exists.
    QString filePath(const QString &id, const std::optional<QString> &ext) const;

    // The file of a reference when it exists as a file; absent otherwise (also for text that
    // is not a reference).
    std::optional<QString> cachedPath(const QString &reference) const;

    // Stores a blob atomically, owner-only (0600), creating the folder (0700) first. The id
    // must be valid; the folder lies inside the private application data folder.
    AtomicFile::Result write(const QString &id, const std::optional<QString> &ext, const QByteArray &bytes) const;

    struct Usage
    {
        qint64 count = 0;
        qint64 bytes = 0;
        bool operator==(const Usage &) const = default;
    };
    // Regular files directly in the folder (symlinks and folders do not count), hidden ones
    // included; zero for a missing folder.
    Usage usage() const;

private:
    QString m_baseDirectory;
};
