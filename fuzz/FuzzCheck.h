#pragma once

// What the fuzz targets share: the entry point libFuzzer calls, the input as text, and a
// property check that stops the process with a message, so libFuzzer keeps the input and
// the corpus runner fails its test.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace FuzzCheck {

// Inputs above this size are skipped: the properties do not need them, and a target that
// spends its time on huge inputs finds less.
inline constexpr size_t kMaxInput = 16 * 1024;

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input read as UTF-8; invalid sequences become U+FFFD, as they do when a file is read.
inline QString text(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

[[noreturn]] inline void fail(const char *property, const QString &detail)
{
    // A NUL in the input would cut the message short.
    const QByteArray shown = QString(detail).replace(QChar(0), QStringLiteral("\\0")).toUtf8();
    std::fprintf(stderr, "property failed: %s\n%s\n", property, shown.constData());
    std::abort();
}

} // namespace FuzzCheck

#define FUZZ_CHECK(condition, detail)                                                                  \
    do {                                                                                               \
        if (!(condition))                                                                              \
            FuzzCheck::fail(#condition, (detail));                                                     \
    } while (false)
