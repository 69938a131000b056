#pragma once

#include <QImage>
#include <QString>

#include <optional>

// The QR code of a pairing string: the exact UTF-8 bytes in byte mode, error correction M,
// a quiet zone of four modules on every side, black modules on white, each module `scale`
// by `scale` pixels. Nothing when the text does not fit a QR code or the scale is not
// positive.
namespace CloudSyncQRCode {

constexpr int kQuietZone = 4;

std::optional<QImage> image(const QString &text, int scale);

} // namespace CloudSyncQRCode
