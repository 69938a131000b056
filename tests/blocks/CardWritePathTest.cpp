/*
 * Drives the block editor's card write path through BlockEditFixture. commitCard swaps a card's
 * model, commitTearLineDate and commitTearLineTags rewrite a tear-line marker, and refreshCard
 * redraws a card without editing it. Each test opens markdown with openBlocks, fetches cards with
 * cardsOf and calls one write method. It then reads back the stored markdown, the undo stack, the
 * caret, and the coordinator's pending-edit and debouncer state. A successful commit puts a new
 * card object where the old one stood, so the old pointer no longer resolves through
 * positionOfCard, and undo brings back that same old object.
 */
#include "BlockEditFixture.h"

#include "cards/MediaCards.h"
#include "model/NoteBreak.h"
#include "model/TearLine.h"

#include <QPushButton>

using namespace EditorTestSupport;

namespace {

// A fixed instant in UTC handed to NoteBreak::marker, so the journal note's stamp does not depend
// on the test clock.
const QDateTime kDay1 = QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC);
// A card as the last paragraph is followed by an empty line.
const QString kTwoCodes = QStringLiteral("```\nx\n```\n\n```\nx\n```\n");

// Returns null when the card is not a TearLineAttachment; every caller dereferences the result, so
// it is only used on cards opened or inserted as tear-lines.
const TearLineAttachment *tearLine(const BlockCardPtr &card)
{
    return dynamic_cast<const TearLineAttachment *>(card.get());
}

} // namespace

using CardWritePathTest = BlockEditFixture;

TEST_F(CardWritePathTest, twoEqualCardsStayDistinct)
{
    openBlocks(kTwoCodes);
    const QList<BlockCardPtr> cards = cardsOf(*view->document());
    ASSERT_EQ(cards.size(), 2);
    // Both cards hold equal models, so only the card object, not its model, can tell them apart on
    // the write path.
    ASSERT_EQ(cards.at(0)->model(), cards.at(1)->model());
    EXPECT_EQ(blocks->positionOfCard(cards.at(0).get()), 0);
    // Worked example: the first card is at 0, its paragraph break at 1 and the empty line at 2, so
    // the second card starts at 3.
    EXPECT_EQ(blocks->positionOfCard(cards.at(1).get()), 3);

    // Committing to the second card rewrites only the second fence, though the first has the same
    // content.
    EXPECT_TRUE(blocks->commitCard(false, cards.at(1).get(), CodeModel{QStringLiteral("y"), QString()},
                                   QStringLiteral("コードを編集")));
    EXPECT_EQ(markdown(), QStringLiteral("```\nx\n```\n\n```\ny\n```\n"));
    EXPECT_EQ(cardsOf(*view->document()).at(0), cards.at(0)); // the first is the very same card
    // The old second card object is gone from the text, so positionOfCard returns an empty
    // optional.
    EXPECT_FALSE(blocks->positionOfCard(cards.at(1).get()));
}

TEST_F(CardWritePathTest, commitIsOneNamedStepAndUndoBringsTheOldCardBack)
{
    openBlocks(QStringLiteral("intro\n```\nx\n```\nend"));
    const BlockCardPtr old = cardsOf(*view->document()).at(0);
    const int steps = undoSteps();
    ASSERT_TRUE(blocks->commitCard(false, old.get(), CodeModel{QStringLiteral("y"), QStringLiteral("py")},
                                   QStringLiteral("コードを編集")));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("コードを編集"));
    // "intro" fills 0 to 4 and its break is 5, so the card character is at 6 and the caret lands
    // at 7.
    EXPECT_EQ(caret(), 7); // right after the card
    // The commit leaves the typing format at the coordinator's base format.
    EXPECT_EQ(view->currentCharFormat(), coordinator->baseCharFormat());
    // A commit counts as a local edit and starts the debouncer, as typing would.
    EXPECT_TRUE(coordinator->hasPendingLocalEdits());
    EXPECT_TRUE(debouncer->isActive());
    EXPECT_EQ(markdown(), QStringLiteral("intro\n```py\ny\n```\nend"));

    coordinator->undo();
    // Undo brings the step count back, puts the old card object itself at index 0 and offers the
    // commit's name for redo.
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(cardsOf(*view->document()).at(0), old);
    EXPECT_EQ(coordinator->redoActionName(), QStringLiteral("コードを編集"));
    EXPECT_EQ(markdown(), QStringLiteral("intro\n```\nx\n```\nend"));
}

TEST_F(CardWritePathTest, anEqualResultChangesNothing)
{
    openBlocks(kTwoCodes);
    const BlockCardPtr card = cardsOf(*view->document()).at(1);
    // The caret is parked at 0 to show that an unchanged commit leaves it alone, unlike the
    // read-only case below.
    placeCaret(0);
    const int steps = undoSteps();
    const int starts = debouncer->starts();
    // The model equals the card's current one, so commitCard returns false and writes nothing.
    EXPECT_FALSE(blocks->commitCard(true, card.get(), CodeModel{QStringLiteral("x"), QString()},
                                    QStringLiteral("コードを編集")));
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(caret(), 0);
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
    EXPECT_EQ(debouncer->starts(), starts);
    EXPECT_EQ(coordinator->undoActionName(), QString());
}

TEST_F(CardWritePathTest, aCardNoLongerInTheTextIsNotCommitted)
{
    openBlocks(kTwoCodes);
    // Built by CardFactory with a matching model but never placed in the document; commitCard
    // looks for the object, so it refuses this one.
    const BlockCardPtr stranger = CardFactory::make(CodeModel{QStringLiteral("x"), QString()});
    const int steps = undoSteps();
    EXPECT_FALSE(blocks->commitCard(false, stranger.get(), CodeModel{}, QStringLiteral("コードを編集")));
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(markdown(), kTwoCodes);
}

TEST_F(CardWritePathTest, journalModeKeepsTheDateAndIdPlainModeCarriesNone)
{
    // Journal mode with a note-break marker before the code card, so the card's block carries a
    // note date and a section id.
    openBlocks(NoteBreak::marker(kDay1, QStringLiteral("Ab3dE5gH")) + QStringLiteral("\n```\nx\n```"), true);
    const BlockCardPtr card = cardsOf(*view->document()).at(0);
    const int position = *blocks->positionOfCard(card.get());
    const QTextBlockFormat before = blockAt(position).blockFormat();
    ASSERT_TRUE(before.hasProperty(NoteKeys::noteDate.property));
    // Three days pass on the fixture clock, so a stamp taken at commit time would differ; the
    // equality checks below show the old properties are kept.
    clock.advanceMs(3 * 86400000LL);
    ASSERT_TRUE(blocks->commitCard(false, card.get(), CodeModel{QStringLiteral("y"), QString()},
                                   QStringLiteral("コードを編集")));
    const QTextBlockFormat after = blockAt(position).blockFormat();
    EXPECT_EQ(after.property(NoteKeys::noteDate.property), before.property(NoteKeys::noteDate.property));
    EXPECT_EQ(after.property(NoteKeys::noteSectionId.property), before.property(NoteKeys::noteSectionId.property));
    // Tearing down the host lets the same test open a second, plain note.
    host.reset();

    // Without the journal flag, the replacement block carries neither property.
    openBlocks(QStringLiteral("```\nx\n```"));
    const BlockCardPtr plain = cardsOf(*view->document()).at(0);
    ASSERT_TRUE(blocks->commitCard(false, plain.get(), CodeModel{QStringLiteral("y"), QString()},
                                   QStringLiteral("コードを編集")));
    EXPECT_FALSE(blockAt(0).blockFormat().hasProperty(NoteKeys::noteDate.property));
    EXPECT_FALSE(blockAt(0).blockFormat().hasProperty(NoteKeys::noteSectionId.property));
}

TEST_F(CardWritePathTest, aReadOnlyViewKeepsTheTextButMovesTheCaret)
{
    // With editing off, commitCard returns false and keeps the text and card object, yet the caret
    // still moves to 7, after the card.
    editable = false;
    openBlocks(QStringLiteral("intro\n```\nx\n```"));
    const BlockCardPtr card = cardsOf(*view->document()).at(0);
    placeCaret(0);
    EXPECT_FALSE(blocks->commitCard(false, card.get(), CodeModel{QStringLiteral("y"), QString()},
                                    QStringLiteral("コードを編集")));
    EXPECT_EQ(caret(), 7);
    EXPECT_EQ(cardsOf(*view->document()).at(0), card);
    // The card is the last paragraph, so the stored text gains a trailing newline the opened text
    // lacked.
    EXPECT_EQ(markdown(), QStringLiteral("intro\n```\nx\n```\n"));
}

TEST_F(CardWritePathTest, refreshingACardIsNoEdit)
{
    openBlocks(QStringLiteral("intro\n```\nx\n```"), true);
    const BlockCardPtr card = cardsOf(*view->document()).at(0);
    const int steps = undoSteps();
    const int starts = debouncer->starts();
    // refreshCard leaves no undo step, pending edit, debouncer start or pending stamp range.
    blocks->refreshCard(card.get());
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
    EXPECT_EQ(debouncer->starts(), starts);
    EXPECT_FALSE(coordinator->pendingStampRange());
}

// Tear-lines ----------------------------------------------------------------------------

TEST_F(CardWritePathTest, tearLineDateMovesTheDayAndKeepsTimeIdAndTags)
{
    // Tokyo fixes which calendar day the UTC stamp falls on.
    const ScopedTimeZone tokyo("Asia/Tokyo");
    // 21:15:07 in Tokyo.
    const QString marker = QStringLiteral("<!-- tear-line:2024-05-03T12:15:07Z id:Ab3dE5gH tags=仕事,家 -->");
    // Lower and upper limits for the picked day; days outside them are clamped.
    const BlockFormats::DayBounds bounds{QDate(2024, 5, 2), QDate(2024, 5, 20)};
    const struct
    {
        QDate picked;
        std::optional<BlockFormats::DayBounds> bounds;
        QString expected;
    } cases[] = {
        {QDate(2024, 5, 10), std::nullopt,
         QStringLiteral("<!-- tear-line:2024-05-10T12:15:07Z id:Ab3dE5gH tags=仕事,家 -->")},
        {QDate(2024, 4, 1), bounds, QStringLiteral("<!-- tear-line:2024-05-02T12:15:07Z id:Ab3dE5gH tags=仕事,家 -->")},
        {QDate(2025, 1, 1), bounds, QStringLiteral("<!-- tear-line:2024-05-20T12:15:07Z id:Ab3dE5gH tags=仕事,家 -->")},
    };
    // No bounds moves straight to 05-10; 04-01 is below 05-02 and clamps up to it; 2025-01-01 is
    // above 05-20 and clamps down. Each case keeps 12:15:07Z, the id and the tags.
    for (const auto &c : cases) {
        openBlocks(marker + QStringLiteral("\nbody"));
        const BlockCardPtr card = cardsOf(*view->document()).at(0);
        blocks->commitTearLineDate(*tearLine(card), c.picked, c.bounds);
        EXPECT_EQ(markdown(), c.expected + QStringLiteral("\nbody")) << c.picked.toString().toStdString();
        EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("切り取り線の日付を変更"));
        // Each case needs a freshly opened note, so the host is torn down at the end of each pass.
        host.reset();
    }

    // The same day is no change.
    openBlocks(marker + QStringLiteral("\nbody"));
    const int steps = undoSteps();
    // The stamp already falls on 05-03 in Tokyo, so picking that day adds no step and no pending
    // edit.
    blocks->commitTearLineDate(*tearLine(cardsOf(*view->document()).at(0)), QDate(2024, 5, 3), std::nullopt);
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
}

TEST_F(CardWritePathTest, undatedTearLineGetsNoonOfThePickedDay)
{
    const ScopedTimeZone tokyo("Asia/Tokyo");
    openBlocks(QString());
    // An undated tear-line inserted as an attachment block; date() is empty before the commit.
    const BlockCardPtr card = blocks->insertAttachmentBlock(TearLineCard{QStringLiteral("<!-- tear-line:someday -->")});
    ASSERT_TRUE(card);
    ASSERT_FALSE(tearLine(card)->date());
    blocks->commitTearLineDate(*tearLine(card), QDate(2024, 5, 10), std::nullopt);
    // With no time to keep, noon on 05-10 in Tokyo is stored as 03:00 UTC, nine hours earlier. The
    // card is last, so a newline follows.
    EXPECT_EQ(markdown(), QStringLiteral("<!-- tear-line:2024-05-10T03:00:00Z -->\n"));
}

TEST_F(CardWritePathTest, tearLineTags)
{
    const QString marker = QStringLiteral("<!-- tear-line:2024-05-03T12:15:07Z id:Ab3dE5gH tags=仕事,家 -->");
    openBlocks(marker + QStringLiteral("\nbody"));
    const int steps = undoSteps();
    // Equal after normalising, same order: nothing.
    blocks->commitTearLineTags(*tearLine(cardsOf(*view->document()).at(0)),
                               {QStringLiteral(" 仕事 "), QStringLiteral("家"), QStringLiteral("仕事")});
    // Trimming the spaces and dropping the repeated tag yields the stored list, so nothing is
    // written.
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
    // Another order is a change.
    blocks->commitTearLineTags(*tearLine(cardsOf(*view->document()).at(0)), {QStringLiteral("家"), QStringLiteral("仕事")});
    EXPECT_EQ(markdown(), QStringLiteral("<!-- tear-line:2024-05-03T12:15:07Z id:Ab3dE5gH tags=家,仕事 -->\nbody"));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("タグを編集"));

    // An undated tear-line takes no tags.
    const BlockCardPtr undated =
        blocks->insertAttachmentBlock(TearLineCard{QStringLiteral("<!-- tear-line:someday -->")});
    ASSERT_TRUE(undated);
    const QString before = markdown();
    // An undated tear-line ignores the tags; the note stays byte for byte.
    blocks->commitTearLineTags(*tearLine(undated), {QStringLiteral("x")});
    EXPECT_EQ(markdown(), before);
}
