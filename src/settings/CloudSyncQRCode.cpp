#include "settings/CloudSyncQRCode.h"

#include <qrencode.h>

#include <memory>

std::optional<QImage> CloudSyncQRCode::image(const QString &text, int scale)
{
    const QByteArray bytes = text.toUtf8();
    if (scale <= 0 || bytes.isEmpty())
        return std::nullopt;
    // Byte mode keeps the bytes exactly as they are (no upper-casing as in alphanumeric
    // mode, no Kanji guess); version 0 lets the library take the smallest that fits.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return std::nullopt;

    const int modules = code->width;
    const int side = (modules + 2 * kQuietZone) * scale;
    QImage picture(side, side, QImage::Format_Mono);
    picture.setColorCount(2);
    picture.setColor(0, qRgb(255, 255, 255));
    picture.setColor(1, qRgb(0, 0, 0));
    picture.fill(0);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (!(code->data[y * modules + x] & 1))
                continue;
            const int left = (x + kQuietZone) * scale;
            const int top = (y + kQuietZone) * scale;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    picture.setPixel(left + dx, top + dy, 1);
        }
    }
    return picture;
}
