// The merge of a refused push with the relay's version against the base both were made
// from, and the client's half of the relay's compare-and-set.
#include "SyncTestSupport.h"

#include "sync/SyncCompareAndSet.h"
#include "sync/SyncExactMerge.h"

#include <gtest/gtest.h>

namespace {

using SyncTest::tear;

// H is a section's header line; tear with another second argument gives the same section with a
// different header (H2, H3).
const QString H = tear("AAAAAAAA") + "\n";
const QString H2 = tear("AAAAAAAA", 60) + "\n"; // the same section, its header changed
const QString H3 = tear("AAAAAAAA", 120) + "\n";

// Three-way merge of base, mine and theirs (the relay's version). A change on one side beats an
// unchanged line, and a removal stands unless the other side changed that line. Lines changed
// differently on both sides are all kept, the relay's first: from "b", mine "b mine" and theirs "b
// theirs" give "b theirs\nb mine". The same rule puts the relay's insertion first at a shared
// place, and an identical insertion appears only once.
TEST(SyncExactMerge, BothSidesChangesCount)
{
    const struct
    {
        const char *name;
        QString base;
        QString mine;
        QString theirs;
        bool hasHeader;
        QString expected;
    } cases[] = {
        {"each side appended to a different line: each line once, edited", H + "one\ntwo\n", H + "one A\ntwo\n",
         H + "one\ntwo B\n", true, H + "one A\ntwo B\n"},
        {"a line replaced here, unchanged there", H + "a\nb\nc\n", H + "a\nb!\nc\n", H + "a\nb\nc\n", true,
         H + "a\nb!\nc\n"},
        {"a line replaced there, unchanged here", H + "a\nb\nc\n", H + "a\nb\nc\n", H + "a\nb!\nc\n", true,
         H + "a\nb!\nc\n"},
        {"a line removed here, unchanged there", H + "a\nb\nc\n", H + "a\nc\n", H + "a\nb\nc\nt\n", true,
         H + "a\nc\nt\n"},
        {"a line removed there, unchanged here", H + "a\nb\nc\n", H + "a\nb\nc\nm\n", H + "a\nc\n", true,
         H + "a\nc\nm\n"},
        {"a line changed differently on both sides keeps both forms", H + "a\nb\nc\n", H + "a\nb mine\nc\n",
         H + "a\nb theirs\nc\n", true, H + "a\nb theirs\nb mine\nc\n"},
        {"a line removed there and changed here keeps the change", H + "a\nb\nc\n", H + "a\nb mine\nc\n",
         H + "a\nc\n", true, H + "a\nb mine\nc\n"},
        {"insertions at one place: the relay's first", H + "a\n", H + "a\nm\n", H + "a\nt\n", true, H + "a\nt\nm\n"},
        {"the same insertion on both sides stands once", H + "a\n", H + "a\nx\n", H + "a\nx\n", true, H + "a\nx\n"},
        {"the head: no header", QString("x\ny\n"), "x!\ny\n", "x\ny!\n", false, "x!\ny!\n"},
        {"a header changed here only is kept", H + "a\n", H2 + "a\nm\n", H + "a\nt\n", true, H2 + "a\nt\nm\n"},
        {"a header changed there only is kept", H + "a\n", H + "a\nm\n", H2 + "a\nt\n", true, H2 + "a\nt\nm\n"},
        {"headers changed on both sides: the relay's", H + "a\n", H3 + "a\n", H2 + "a\n", true, H2 + "a\n"},
        {"adjacent lines changed on either side", H + "a\nb\nc\nd\n", H + "a\nB\nc\nd\n", H + "a\nb\nC\nd\n", true,
         H + "a\nB\nC\nd\n"},
        {"two lines replaced here, one of them removed there", H + "a\nb\nc\n", H + "X\nc\n", H + "a\nc\n", true,
         H + "X\nc\n"},
        {"mine is the base: the relay's version stands", H + "a\nb\n", H + "a\nb\n", H + "a\nb\nt\n", true,
         H + "a\nb\nt\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SyncExactMerge::merge(c.base, c.mine, c.theirs, c.hasHeader), c.expected);
    }
}

// baseRevFor gives the revision held for an id, or 0 for an id never held. Once baseRevsPartial is
// set, an id without a revision gives no base (nullopt).
TEST(SyncCompareAndSet, BaseRevisionsAndRetries)
{
    SyncState state;
    state.baseRevs = {{"known", 7}};
    EXPECT_EQ(SyncCompareAndSet::baseRevFor(state, "known"), 7);
    EXPECT_EQ(SyncCompareAndSet::baseRevFor(state, "new"), 0) << "never held: 0";
    state.baseRevsPartial = true;
    EXPECT_EQ(SyncCompareAndSet::baseRevFor(state, "known"), 7);
    EXPECT_EQ(SyncCompareAndSet::baseRevFor(state, "old"), std::nullopt) << "a state from before revisions: no base";

    // baseIsExact needs both a held revision and its text, and a relay revision equal to or later
    // than the held one: 7 and 9 pass against 7, 6 does not.
    EXPECT_TRUE(SyncCompareAndSet::baseIsExact(state, "known", 7, true));
    EXPECT_TRUE(SyncCompareAndSet::baseIsExact(state, "known", 9, true)) << "later versions descend from it";
    EXPECT_FALSE(SyncCompareAndSet::baseIsExact(state, "known", 6, true)) << "an older version does not";
    EXPECT_FALSE(SyncCompareAndSet::baseIsExact(state, "known", 9, false)) << "without its text";
    EXPECT_FALSE(SyncCompareAndSet::baseIsExact(state, "old", 9, true)) << "without its revision";

    const struct
    {
        int refusals;
        std::optional<int> wait;
    } waits[] = {{1, 2000}, {2, 4000}, {3, 8000}, {5, 32000}, {6, 60000}, {8, 60000}, {9, std::nullopt}};
    for (const auto &w : waits)
        EXPECT_EQ(SyncCompareAndSet::retryWaitMs(w.refusals, 2000), w.wait) << w.refusals << " refusals";
}

} // namespace
