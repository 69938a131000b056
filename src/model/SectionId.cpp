/*
 * Generates and checks section tokens. generateFrom pulls 16-byte batches from a byte source,
 * discards bytes of 248 and above, and maps the rest modulo 62 onto the alphabet until eight
 * characters are filled. isValid tests the length and the ASCII letter and digit ranges directly.
 */
#include "model/SectionId.h"

#include "foundation/Crypto.h"

namespace SectionId {

QStringView alphabet()
{
    static const QString chars =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    return chars;
}

QString generate()
{
    return generateFrom(&Crypto::randomBytes);
}

QString generateFrom(const std::function<QByteArray(int)> &randomBytes)
{
    // Rejection sampling: 248 is the largest multiple of 62 not above 256, so keeping only
    // bytes below it makes every index equally likely.
    const QStringView chars = alphabet();
    QString out;
    out.reserve(kLength);
    while (out.size() < kLength) {
        const QByteArray batch = randomBytes(16);
        // An empty batch throws, so a dead source cannot make the loop run forever.
        if (batch.isEmpty())
            throw Crypto::CryptoError("random source gave no bytes");
        for (char b : batch) {
            const auto value = static_cast<unsigned char>(b);
            if (value >= 248)
                continue;
            // For example, byte 200 gives 200 % 62 = 14, which is 'O'.
            out.append(chars.at(value % 62));
            // Stops mid-batch; the bytes left in the batch are not used.
            if (out.size() == kLength)
                break;
        }
    }
    return out;
}

bool isValid(QStringView text)
{
    if (text.size() != kLength)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
        if (!ok)
            return false;
    }
    return true;
}

} // namespace SectionId
