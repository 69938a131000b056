/*
 * Checks the run-list helpers in MdRuns, paragraph card handling, and whole-document text and
 * equality of MdDoc. Each test builds runs with run() and compares them as strings through
 * render(), so a style change shows up as a brace group in the expected text. Ranges are TextRange
 * {start, length} counted in UTF-16 code units, as the surrogate-pair and clamping cases show.
 */
#include "markdown/MdDoc.h"

#include <gtest/gtest.h>

namespace {

// Builds a run with only bold and italic taken from the arguments; every other flag keeps MdRun's
// default.
MdRun run(const QString &text, bool bold = false, bool italic = false)
{
    MdRun r{text};
    r.bold = bold;
    r.italic = italic;
    return r;
}

// "a{b:xy}c" style rendering of a run list, so expectations read like the text.
QString render(const QList<MdRun> &runs)
{
    // Flags are written in the fixed order c, b, i, s, g, #, so "{bi:def}" means one bold italic
    // run, and unflagged runs appear as bare text.
    QString out;
    for (const MdRun &r : runs) {
        QString flags;
        if (r.code) flags += u'c';
        if (r.bold) flags += u'b';
        if (r.italic) flags += u'i';
        if (r.strike) flags += u's';
        if (r.glyph) flags += u'g';
        if (r.card) flags += u'#';
        out += flags.isEmpty() ? r.text : u'{' + flags + u':' + r.text + u'}';
    }
    return out;
}

TEST(MdRuns, AppendCoalescesAndDropsEmptyRuns)
{
    QList<MdRun> runs;
    // The empty run vanishes, "ab" and "c" share a style and merge, and so do the two bold runs,
    // which leaves two runs.
    MdRuns::append(runs, run("ab"));
    MdRuns::append(runs, run(""));
    MdRuns::append(runs, run("c"));
    MdRuns::append(runs, run("d", true));
    MdRuns::append(runs, run("e", true));
    EXPECT_EQ(render(runs), "abc{b:de}");
    EXPECT_EQ(runs.size(), 2);
    EXPECT_EQ(MdRuns::normalized({run("a"), run(""), run("b"), run("c", true)}),
              (QList<MdRun>{run("ab"), run("c", true)}));
}

TEST(MdRuns, SliceRemoveRestyleCutRunsAtTheRangeEnds)
{
    // Offsets: "abc" is 0 to 2, bold "def" is 3 to 5, and "gh" is 6 to 7.
    const QList<MdRun> base{run("abc"), run("def", true), run("gh")};
    struct Case
    {
        const char *name;
        TextRange range;
        QString slice, removed, restyled;
    };
    // Worked ranges: {2, 5} covers offsets 2 through 6, that is "c", "def" and "g". {-5, 6} ends
    // at offset 1 and clamps to "a". {6, 99} clamps to the end. After restyle, italic c, bold
    // italic def and italic g stay separate runs because their styles differ.
    const Case cases[] = {
        {"inside one run", {1, 1}, "b", "ac{b:def}gh", "a{i:b}c{b:def}gh"},
        {"across three runs", {2, 5}, "c{b:def}g", "abh", "ab{i:c}{bi:def}{i:g}h"},
        {"empty range", {4, 0}, "", "abc{b:def}gh", "abc{b:def}gh"},
        {"clamped past the end", {6, 99}, "gh", "abc{b:def}", "abc{b:def}{i:gh}"},
        {"negative start", {-5, 6}, "a", "bc{b:def}gh", "{i:a}bc{b:def}gh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(MdRuns::slice(base, c.range)), c.slice);
        // remove and restyle work in place, so each case starts from a fresh copy of base.
        QList<MdRun> removed = base;
        MdRuns::remove(removed, c.range);
        EXPECT_EQ(render(removed), c.removed);
        QList<MdRun> restyled = base;
        MdRuns::restyle(restyled, c.range, [](MdRun &r) { r.italic = true; });
        EXPECT_EQ(render(restyled), c.restyled);
    }
    // Removing the only different run joins its neighbours into one.
    QList<MdRun> joined = base;
    MdRuns::remove(joined, {3, 3});
    EXPECT_EQ(joined, QList<MdRun>{run("abcgh")});
}

TEST(MdParagraph, CardParagraphCarriesKindAndOneObjectCharacter)
{
    const TaskModel task{QStringLiteral("牛乳"), false, QStringLiteral("2024-05-31")};
    const MdParagraph p = MdParagraph::fromCard(task);
    EXPECT_EQ(p.kind, BlockKind::task);
    EXPECT_EQ(p.text(), QString(QChar(kCardCharacter)));
    EXPECT_EQ(p.cardPosition(), 0);
    ASSERT_TRUE(p.card.has_value());
    EXPECT_EQ(std::get<TaskModel>(*p.card), task);

    // Typed text around the card keeps the card run apart and findable.
    MdParagraph typed = p;
    // The card run must not absorb "後" even though append merges runs of the same style; prepend
    // on the list just inserts the run.
    MdRuns::append(typed.runs, run(QStringLiteral("後")));
    typed.runs.prepend(run(QStringLiteral("前😀")));
    // "前" is one code unit and "😀" is a surrogate pair of two, so the card sits at 3 and the
    // length is 3 + 1 + 1 = 5.
    EXPECT_EQ(typed.cardPosition(), 3);
    EXPECT_EQ(typed.length(), 5);
    // A U+FFFC typed as text is not the card.
    MdParagraph stray = MdParagraph::fromText(QString(QChar(kCardCharacter)));
    EXPECT_EQ(stray.cardPosition(), -1);

    // Deleting text keeps the card; deleting its character drops it.
    typed.remove({0, 1});
    EXPECT_TRUE(typed.card.has_value());
    EXPECT_EQ(typed.cardPosition(), 2);
    typed.remove({2, 1});
    EXPECT_FALSE(typed.card.has_value());
    EXPECT_EQ(typed.text(), QStringLiteral("😀後"));
}

TEST(MdParagraph, CardKindsAndImageAlignment)
{
    // One value of each MdCard alternative, paired with the BlockKind that cardKind and fromCard
    // must give it.
    const std::pair<MdCard, BlockKind> cases[] = {
        {TearLineCard{QStringLiteral("<!-- tear-line:2025-03-01T08:00:00Z -->")}, BlockKind::tearLine},
        {ImageCard{QStringLiteral("a"), QUrl(QStringLiteral("narvelo://att/x.png")), QString(), 0.5, ImageAlignment::right}, BlockKind::image},
        {FileCard{QStringLiteral("f"), QUrl(QStringLiteral("file:///tmp/f")), QStringLiteral("/tmp/f")}, BlockKind::file},
        {TableModel{}, BlockKind::table},
        {CodeModel{}, BlockKind::code},
        {ToggleModel{}, BlockKind::toggle},
        {TaskModel{}, BlockKind::task},
        {WishModel{}, BlockKind::wish},
        {ScheduleModel{}, BlockKind::schedule},
    };
    for (const auto &[card, kind] : cases) {
        SCOPED_TRACE(caseName(kind).data());
        EXPECT_EQ(cardKind(card), kind);
        EXPECT_EQ(MdParagraph::fromCard(card).kind, kind);
    }
    // The image card's own right alignment comes through, while the file card and a text paragraph
    // give left.
    EXPECT_EQ(MdParagraph::fromCard(std::get<0>(cases[1])).alignment(), ImageAlignment::right);
    EXPECT_EQ(MdParagraph::fromCard(std::get<0>(cases[2])).alignment(), ImageAlignment::left);
    EXPECT_EQ(MdParagraph::fromText("x").alignment(), ImageAlignment::left);
}

TEST(MdDoc, TextJoinsParagraphsAndOffsetsIncludeGlyphs)
{
    MdParagraph item;
    item.kind = BlockKind::bullet;
    // The bullet-and-tab glyph is a real run marked glyph, so it counts toward the paragraph
    // length: 2 + 3 = 5.
    MdRun glyph{QStringLiteral("•\t")};
    glyph.glyph = true;
    item.runs = {glyph, run(QStringLiteral("買い物"))};
    MdParagraph heading = MdParagraph::fromText(QStringLiteral("見出し"));
    heading.headingLevel = 1;
    heading.date = QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC);
    heading.sectionId = QStringLiteral("Ab3dE5gH");

    const MdDoc doc{{item, MdParagraph{}, heading, MdParagraph::fromCard(CodeModel{"x", "cpp"})}};
    // Paragraphs join with single newlines and no trailing one. The empty paragraph yields a blank
    // line, and the code card yields its object character.
    EXPECT_EQ(doc.text(), QStringLiteral("•\t買い物\n\n見出し\n") + QChar(kCardCharacter));
    EXPECT_EQ(doc.paragraphs.at(0).length(), 5);
    EXPECT_TRUE(doc.paragraphs.at(1).isEmpty());
    EXPECT_EQ(MdDoc{}.text(), QString());

    // Equality must see paragraph metadata such as sectionId and the contents of a card, not just
    // the text.
    MdDoc changed = doc;
    EXPECT_EQ(changed, doc);
    changed.paragraphs[2].sectionId = QStringLiteral("Zz3dE5gH");
    EXPECT_NE(changed, doc);
    changed = doc;
    std::get<CodeModel>(*changed.paragraphs[3].card).language = QStringLiteral("py");
    EXPECT_NE(changed, doc);
}

} // namespace
