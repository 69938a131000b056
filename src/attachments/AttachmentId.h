#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// An attachment is known everywhere by a content-addressed id: the first 16 bytes of
// HMAC-SHA-256 of its bytes under the pairing's id key, written as 32 lower-case hex
// digits. Every device of one pairing computes the same id for the same file, so the relay
// recognises a second upload. The note refers to it as "narvelo://att/" + id, optionally
// followed by "." and a sanitized extension.
namespace AttachmentId {

inline const QString kPrefix = QStringLiteral("narvelo://att/");
inline constexpr int kIdLength = 32;
inline constexpr int kMaxExtensionLength = 8;

struct Reference
{
    QString id;
    std::optional<QString> ext;

    bool operator==(const Reference &) const = default;
};

// The id of `plaintext` under the 32-byte `idKey`.
QString compute(const QByteArray &plaintext, const QByteArray &idKey);

// True for exactly 32 characters "0"-"9" / "a"-"f" (ASCII only).
bool isValidId(QStringView text);

// "narvelo://att/" + id, plus "." + the sanitized extension when one remains. The id is
// not checked in release builds; callers pass computed ids only.
QString url(const QString &id, const std::optional<QString> &ext = std::nullopt);

// The id and extension of a reference; absent for anything that is not one. The id ends
// at the first "."; the text after it is sanitized, and an extension that sanitizes to
// nothing is absent rather than a failure ("png.bak" gives "pngbak").
std::optional<Reference> parse(const QString &reference);

// Lower-cased, only ASCII letters and digits kept (a user-perceived character that is not
// a single ASCII letter or digit is dropped whole), at most 8; absent when nothing remains.
std::optional<QString> sanitizeExtension(const QString &ext);

} // namespace AttachmentId
