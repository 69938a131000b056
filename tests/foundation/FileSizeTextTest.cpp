/*
 * Holds FileSizeText::format to a table of byte counts and the text each should show, in decimal
 * units with at most one decimal place.
 */
#include "foundation/FileSizeText.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// 999,950 bytes is 999.95 KB, which rounds to 1000.0 and must show as 1 MB; negative counts show
// as zero bytes.
TEST(FileSizeText, DecimalUnitsAsAFileManagerShowsThem)
{
    const struct
    {
        qint64 bytes;
        const char *shown;
    } rows[] = {
        {-5, "0 バイト"},
        {0, "0 バイト"},
        {1, "1 バイト"},
        {999, "999 バイト"},
        {1000, "1 KB"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {999'949, "999.9 KB"},
        {999'950, "1 MB"},
        {3'400'000, "3.4 MB"},
        {26'214'400, "26.2 MB"},
        {2'000'000'000, "2 GB"},
        {1'250'000'000'000, "1.3 TB"},
        {std::numeric_limits<qint64>::max(), "9.2 EB"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(FileSizeText::format(row.bytes), QString::fromUtf8(row.shown)) << row.bytes;
}

} // namespace
