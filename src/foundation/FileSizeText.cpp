/*
 * Formats byte counts in decimal units rounded to tenths, dropping a trailing ".0".
 */
#include "foundation/FileSizeText.h"

#include <array>
#include <cmath>

namespace FileSizeText {

QString format(qint64 bytes)
{
    // Negative counts show as "0 バイト".
    if (bytes < 1000)
        return QString::number(std::max<qint64>(bytes, 0)) + QStringLiteral(" バイト");
    static constexpr std::array<const char *, 6> kUnits = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes) / 1000.0;
    std::size_t unit = 0;
    // Rounded first, so 999,950 bytes reads "1 MB" rather than "1000 KB".
    while (std::round(value * 10.0) >= 10000.0 && unit + 1 < kUnits.size()) {
        value /= 1000.0;
        ++unit;
    }
    const double tenths = std::round(value * 10.0);
    // Here 1500 bytes gives 15 tenths and so "1.5 KB", while 2000 bytes gives 20 tenths and so "2
    // KB".
    const QString number = std::fmod(tenths, 10.0) == 0.0 ? QString::number(qint64(tenths / 10.0))
                                                          : QString::number(tenths / 10.0, 'f', 1);
    return number + u' ' + QLatin1String(kUnits[unit]);
}

} // namespace FileSizeText
