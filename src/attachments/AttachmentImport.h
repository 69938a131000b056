#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Helpers for turning a dropped, pasted or picked file into an attachment.
namespace AttachmentImport {

// The extension of the file type recognised from the leading bytes ("png", "jpg", "gif",
// "pdf", "webp", "tiff"); absent for anything else. A signature matches only when the
// data is at least as long as the signature.
std::optional<QString> sniffExtension(const QByteArray &data);

} // namespace AttachmentImport
