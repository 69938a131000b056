/*
 * Tests SyncLineMerge::merge, which joins a winner's and a loser's version of a section or head
 * line by line. With a base it merges three ways and honours removals; with no base (nullopt) it
 * takes the union and keeps every line of both sides. The table pins the placement rules: the
 * winner's lines come first at a shared place, a loser's line goes after its nearest common line,
 * and a section's header is taken from the winner. A randomized test checks that equal inputs give
 * equal text and that no added line is lost. A large test checks that long texts with nothing in
 * common still keep everything.
 */
#include "SyncTestSupport.h"

#include "sync/SyncLineMerge.h"

#include <gtest/gtest.h>

namespace {

using SyncTest::tear;

const QString H = tear("AAAAAAAA") + "\n";
const QString H2 = tear("AAAAAAAA", 60) + "\n"; // the same section, its header changed

using SyncLineMerge::Removals;

// removals says whose deletions against the base stand: BothSides by default, or only the winner's
// or only the loser's, in which case the other side's removed lines come back.
TEST(SyncLineMerge, Table)
{
    // An empty optional means no base, so the merge is a union.
    const std::optional<QString> none;
    const struct
    {
        const char *name;
        std::optional<QString> base;
        QString winner;
        QString loser;
        bool hasHeader;
        QString expected;
        Removals removals = Removals::BothSides;
    } cases[] = {
        {"both appended: winner's line first (three-way)", H + "a\n", H + "a\nw\n", H + "a\nl\n", true, H + "a\nw\nl\n"},
        {"both appended: winner's line first (union)", none, H + "a\nw\n", H + "a\nl\n", true, H + "a\nw\nl\n"},
        {"both appended to the head", QString("x\n"), "x\nw\n", "x\nl\n", false, "x\nw\nl\n"},
        {"an edit and an append (three-way)", H + "a\nb\n", H + "a\nB!\n", H + "a\nb\nc\n", true, H + "a\nB!\nc\n"},
        {"an edit and an append (union keeps the old line)", none, H + "a\nB!\n", H + "a\nb\nc\n", true,
         H + "a\nB!\nb\nc\n"},
        {"the same line changed differently: both kept", H + "a\nb\nc\n", H + "a\nb1\nc\n", H + "a\nb2\nc\n", true,
         H + "a\nb1\nb2\nc\n"},
        {"the loser deleted a line the winner kept (three-way)", H + "a\nb\nc\n", H + "a\nb\nc\nw\n", H + "a\nc\n", true,
         H + "a\nc\nw\n"},
        {"the winner deleted a line the loser kept (three-way)", H + "a\nb\nc\n", H + "a\nc\n", H + "a\nb\nc\nl\n", true,
         H + "a\nc\nl\n"},
        {"only the winner's removals count: the loser's is undone", H + "a\nb\n", H + "a\nb\nw\n", H + "a\n", true,
         H + "a\nb\nw\n", Removals::WinnerOnly},
        {"only the winner's removals count: the winner's holds", H + "a\nb\n", H + "a\n", H + "a\nb\nl\n", true,
         H + "a\nl\n", Removals::WinnerOnly},
        {"only the loser's removals count: the loser's holds", H + "a\nb\n", H + "a\nb\nw\n", H + "a\n", true,
         H + "a\nw\n", Removals::LoserOnly},
        {"only the loser's removals count: the winner's is undone", H + "a\nb\n", H + "a\n", H + "a\nb\nl\n", true,
         H + "a\nb\nl\n", Removals::LoserOnly},
        {"a deleted line is kept without a base", none, H + "a\nc\n", H + "a\nb\nc\n", true, H + "a\nb\nc\n"},
        {"a loser's line goes after its nearest common line", none, H + "a\nw\nb\n", H + "a\nl\nb\n", true,
         H + "a\nw\nl\nb\n"},
        {"a loser's line above every common line goes to the top of the body", none, H + "a\n", H + "l\na\n", true,
         H + "l\na\n"},
        {"a line moved by one side stays (three-way)", H + "a\nb\nc\n", H + "c\na\nb\n", H + "a\nb\nc\nl\n", true,
         H + "c\na\nb\nl\n"},
        {"CR LF text keeps its line ends", QString("x\r\n"), "x\r\nw\r\n", "x\r\nl\r\n", false, "x\r\nw\r\nl\r\n"},
        {"header only on both sides", H, H, H, true, H},
        {"header only against a body", H, H, H + "l\n", true, H + "l\n"},
        {"the winner's header is kept, the loser's dropped", H, H2 + "w\n", H + "l\n", true, H2 + "w\nl\n"},
        {"a run of header tear-lines is one header", none, H + "w\n", H + H + "l\n", true, H + "w\nl\n"},
        {"the winner's run of header tear-lines is kept whole", none, H + H + "w\n", H + "l\n", true, H + H + "w\nl\n"},
        {"empty winner", QString(""), "", "l\n", false, "l\n"},
        {"empty loser", QString(""), "w\n", "", false, "w\n"},
        {"both empty", QString(""), "", "", false, ""},
        {"the loser emptied a head the winner kept (three-way)", QString("a\n"), "a\n", "", false, ""},
        {"the winner's missing last line end is kept", none, "a\nw", "a\nl\n", false, "a\nw\nl"},
        {"equal sides", H + "a\n", H + "a\nb\n", H + "a\nb\n", true, H + "a\nb\n"},
        {"a repeated line typed on both sides is kept once per side", H, H + "ok\n", H + "ok\nok\n", true,
         H + "ok\nok\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SyncLineMerge::merge(c.base, c.winner, c.loser, c.hasHeader, c.removals), c.expected);
    }
}

// Two devices that see the same conflict must write the same text, or they would keep
// sending each other new merges.
TEST(SyncLineMerge, SameInputsGiveTheSameText)
{
    // A fixed seed keeps the 200 rounds repeatable; the word list mixes non-ASCII text, an empty
    // line and task-list text.
    std::mt19937 rng(7);
    const QStringList words = {"朝", "a", "b", "c", "- [ ] task", "", "# 見出し"};
    auto text = [&] {
        QString out = H;
        // Each text is the header H followed by zero to seven random lines.
        const int n = int(rng() % 8);
        for (int i = 0; i < n; ++i)
            out += words.at(int(rng() % words.size())) + "\n";
        return out;
    };
    for (int round = 0; round < 200; ++round) {
        const QString base = text(), winner = text(), loser = text();
        const QString first = SyncLineMerge::merge(base, winner, loser, true);
        // Merging fresh copies of the same strings must give exactly the same text.
        EXPECT_EQ(SyncLineMerge::merge(QString(base), QString(winner), QString(loser), true), first);
        // Nothing either side added to the base is lost.
        const QStringList kept = first.split('\n');
        for (const QString &side : {winner, loser}) {
            for (const QString &line : side.split('\n')) {
                if (!base.split('\n').contains(line)) {
                    EXPECT_TRUE(kept.contains(line)) << line.toStdString() << " of " << side.toStdString();
                }
            }
        }
        // Without a base every line of both is kept.
        const QStringList unioned = SyncLineMerge::merge(std::nullopt, winner, loser, true).split('\n');
        for (const QString &line : (winner + loser).split('\n'))
            EXPECT_TRUE(unioned.contains(line)) << line.toStdString();
    }
}

// A long head (the whole journal of a user who never made a note) with both sides' lines
// far apart: the unmatched middle is too large to match line by line, and still nothing
// is lost.
TEST(SyncLineMerge, LargeDifferingMiddlesKeepEverything)
{
    QString winner;
    QString loser;
    // The 3000 lines on each side are all distinct, so after "top" the two sides share no line.
    for (int i = 0; i < 3000; ++i) {
        winner += QStringLiteral("w%1\n").arg(i);
        loser += QStringLiteral("l%1\n").arg(i);
    }
    // With an empty base every line counts as added, and the merge must return top, then all of
    // the winner's lines, then all of the loser's.
    const QString merged = SyncLineMerge::merge(QString(), "top\n" + winner, "top\n" + loser, false);
    EXPECT_EQ(merged, "top\n" + winner + loser);
}

} // namespace
