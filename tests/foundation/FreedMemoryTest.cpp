// Blocks the size of a long note get pages of their own, which the system has back the
// moment they are freed, however many such blocks came and went before.

#include "foundation/FreedMemory.h"

#include <QString>

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__GLIBC__)
// Bytes held in blocks with pages of their own.
size_t ownPagesBytes()
{
    return mallinfo2().hblkhd;
}
#endif

} // namespace

TEST(FreedMemory, ABlockTheSizeOfANoteHasPagesOfItsOwnEachTimeItIsAskedFor)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the C library has no such setting";
#else
    FreedMemory::keepLargeBlocksApart();
    // A save's strings, a note read again: blocks of one size asked for one after another.
    // Left to itself the allocator takes the second one of each size from the heap.
    for (const qsizetype units : {qsizetype(FreedMemory::kOwnPagesFrom / 2), qsizetype(3 << 20), qsizetype(12 << 20)}) {
        SCOPED_TRACE(units);
        for (int round = 0; round < 3; ++round) {
            const size_t before = ownPagesBytes();
            QString note(units, QChar(u'日'));
            // Something small kept after it, as the heap always has.
            auto *kept = new QString(QStringLiteral("kept"));
            EXPECT_GE(ownPagesBytes(), before + size_t(units) * sizeof(QChar)) << "round " << round;
            note = QString();
            EXPECT_EQ(ownPagesBytes(), before) << "round " << round;
            delete kept;
        }
    }
#endif
}
