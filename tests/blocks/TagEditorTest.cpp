/*
 * Tests the flow layout that wraps chips into rows and the tag popover opened from a note's
 * tear-line card. FlowLayout::arrange is checked as a pure function over item sizes, spacing and
 * an optional width, then again through real widgets. The TagEditorTest fixture builds a
 * three-note document of tear-line markers and opens it in the block editor. It then drives the
 * popover through CardActions: present or clickTags opens it, editor() and session() expose its
 * view and TagEditSession, and submit types into the field and presses Return. Each edit is
 * checked against the card's tags, the written markdown and the undo stack.
 */
#include "BlockEditFixture.h"

#include "blocks/CardActions.h"
#include "blocks/FlowLayout.h"
#include "blocks/TagChip.h"
#include "blocks/TagEditSession.h"
#include "blocks/TagEditorView.h"
#include "cards/MediaCards.h"
#include "editor/TextHitTest.h"
#include "model/TearLine.h"
#include "theme/TagColor.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimeZone>

using namespace EditorTestSupport;

// The flow layout's arrangement ---------------------------------------------------------------

TEST(FlowLayoutTest, arrangementTable)
{
    using Points = QList<QPoint>;
    // Each case lists item sizes, the width available (none means unbounded), the expected total
    // size and each item's top-left corner.
    const struct
    {
        const char *name;
        QList<QSize> sizes;
        std::optional<int> width;
        QSize size;
        Points origins;
    } cases[] = {
        {"empty", {}, 236, QSize(0, 0), {}},
        {"one chip wider than the row stays on the first row", {{300, 20}}, 236, QSize(300, 20), {{0, 0}}},
        {"the third wraps below the first row", {{100, 20}, {100, 20}, {100, 20}}, 236, QSize(205, 45),
         {{0, 0}, {105, 0}, {0, 25}}},
        {"an exact fit stays on the row", {{100, 20}, {100, 20}}, 205, QSize(205, 20), {{0, 0}, {105, 0}}},
        {"one pixel short wraps", {{100, 20}, {100, 20}}, 204, QSize(100, 45), {{0, 0}, {0, 25}}},
        {"a row is as tall as its tallest item", {{50, 10}, {50, 30}, {50, 10}}, 110, QSize(105, 45),
         {{0, 0}, {55, 0}, {0, 35}}},
        {"a wide item after others wraps, then stands alone", {{50, 10}, {400, 10}, {50, 10}}, 236, QSize(400, 40),
         {{0, 0}, {0, 15}, {0, 30}}},
        {"no width: one row", {{100, 20}, {100, 20}, {100, 20}}, std::nullopt, QSize(310, 20),
         {{0, 0}, {105, 0}, {210, 0}}},
    };
    // Spacing is 5 throughout. In the third case two 100-wide items take 205 of 236 pixels; a
    // third would end at 310, so it starts a new row at y = 20 + 5 = 25, and the total is the
    // widest row by both rows plus spacing, 205 by 45. Width 205 is an exact fit, while 204 wraps
    // the second item.
    for (const auto &c : cases) {
        const FlowLayout::Arrangement arrangement = FlowLayout::arrange(c.sizes, 5, c.width);
        EXPECT_EQ(arrangement.size, c.size) << c.name;
        EXPECT_EQ(arrangement.origins, c.origins) << c.name;
    }
}

// Items are 100, 100, 100 and 400 wide, and item 1 is hidden. Items 0 and 2 share the first row at
// x 0 and 105. The 400-wide item goes to the second row, where setGeometry cuts it to the row's
// 236 pixels.
TEST(FlowLayoutTest, placesItsWidgetsByTheArrangementAndCutsAnItemWiderThanTheRow)
{
    // A fixed size hint lets the layout see exact item sizes.
    struct Item : QWidget
    {
        using QWidget::QWidget;
        QSize hint;
        QSize sizeHint() const override { return hint; }
    };
    QWidget flow;
    auto *layout = new FlowLayout(5, &flow);
    QList<QWidget *> items;
    for (int width : {100, 100, 100, 400}) {
        auto *item = new Item(&flow);
        item->hint = QSize(width, 20);
        layout->addWidget(item);
        items.append(item);
    }
    items[1]->hide(); // a hidden item takes no room
    // Two 20-pixel rows and one spacing of 5.
    EXPECT_EQ(layout->heightForWidth(236), 20 + 5 + 20);
    layout->setGeometry(QRect(0, 0, 236, 45));
    EXPECT_EQ(items[0]->geometry(), QRect(0, 0, 100, 20));
    EXPECT_EQ(items[2]->geometry(), QRect(105, 0, 100, 20));
    EXPECT_EQ(items[3]->geometry().topLeft(), QPoint(0, 25));
    EXPECT_EQ(items[3]->geometry().width(), 236);
}

// The tag popover in the editor -----------------------------------------------------------------

namespace {

// Fixed UTC times on March days, so each marker depends only on the day number and not on the
// local zone.
QDateTime day(int d)
{
    return QDateTime(QDate(2025, 3, d), QTime(8, 0), QTimeZone::utc());
}

QString marker(int d, const QString &id, const QStringList &tags)
{
    return TearLine::marker(day(d), id, tags);
}

// Builds QStrings from UTF-16 literals so the expected lists can hold non-ASCII tags.
QStringList strings(std::initializer_list<const char16_t *> list)
{
    QStringList out;
    for (const char16_t *s : list)
        out.append(QString::fromUtf16(s));
    return out;
}

} // namespace

class TagEditorTest : public BlockEditFixture
{
protected:
    // Three notes: the first without tags, then a, b and b, c.
    QString threeNotes(const QStringList &firstTags = {}) const
    {
        // Notes run newest first, days 3, 2 and 1, each marker followed by one line of body text.
        // The last body has no trailing newline, and markdown() is compared with this text
        // exactly.
        return marker(3, QStringLiteral("Aa000003"), firstTags) + QStringLiteral("\n本文\n") +
               marker(2, QStringLiteral("Aa000002"), {QStringLiteral("a"), QStringLiteral("b")}) +
               QStringLiteral("\n二日\n") +
               marker(1, QStringLiteral("Aa000001"), {QStringLiteral("b"), QStringLiteral("c")}) +
               QStringLiteral("\n一日");
    }

    // The window must be active and the view focused so that popups and key clicks reach their
    // widgets. actions is looked up after openBlocks because it belongs to the freshly built
    // blocks.
    void openTags(const QString &content, bool journal = false)
    {
        openBlocks(content, journal);
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        view->setFocus();
        actions = CardActions::of(*blocks);
        ASSERT_TRUE(actions);
    }

    // The card is looked up afresh from the document on every call, because editing tags replaces
    // the card object.
    BlockCardPtr card(int n = 0) const { return cardsOf(*view->document()).at(n); }
    const TearLineAttachment &tearLine(int n = 0) const
    {
        // The static_cast relies on the card at n being a tear-line attachment, which holds for
        // the markers threeNotes writes.
        return static_cast<const TearLineAttachment &>(*card(n));
    }
    // A real press on the card's tag area (left of the date), through the view.
    void clickTags(int n = 0)
    {
        // Maps the card's document rectangle into viewport coordinates by subtracting the scroll
        // offsets; 30 pixels in from the left edge lands in the tag area.
        const QRectF rect = TextHitTest::cardRect(*view->document(), *blocks->positionOfCard(card(n).get()));
        const QPoint point = QPointF(rect.left() + 30 - view->horizontalScrollBar()->value(),
                                     rect.center().y() - view->verticalScrollBar()->value())
                                 .toPoint();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    }
    // Opens the popover for card n directly with a fixed anchor rectangle, skipping the hit test.
    void present(int n = 0) { actions->presentTearLineTagEditor(card(n), QRect(100, 100, 600, 26)); }
    TagEditorView *editor() const { return actions->tagEditorView(); }
    TagEditSession *session() const { return actions->tagEditSession(); }
    QStringList chipTags(const QList<TagChip *> &chips) const
    {
        QStringList out;
        for (const TagChip *chip : chips)
            out.append(chip->tag());
        return out;
    }
    // Replaces the field's text and presses Return, the same commit path a user takes.
    void submit(const QString &typed)
    {
        QLineEdit *field = editor()->field();
        field->setText(typed);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Set by openTags and null before it runs.
    CardActions *actions = nullptr;
};

TEST_F(TagEditorTest, documentTagsInTextOrderEachOnceAndSuggestionsWithoutTheCardsOwn)
{
    openTags(threeNotes({QStringLiteral("B"), QStringLiteral("c")}));
    // Each tag is listed once, in the order it first appears in the text; a null document yields
    // an empty list.
    EXPECT_EQ(TagEditSession::documentTags(view->document()), strings({u"B", u"c", u"a", u"b"}));
    EXPECT_TRUE(TagEditSession::documentTags(nullptr).isEmpty());

    // Case counts: "B" on the card leaves "b" a suggestion.
    TagEditSession first(*blocks, card(0));
    EXPECT_EQ(first.tags(), strings({u"B", u"c"}));
    EXPECT_EQ(first.suggestions(), strings({u"a", u"b"}));
    TagEditSession third(*blocks, card(2));
    // The third card holds b and c, so its suggestions are the document tags without those: B and
    // a.
    EXPECT_EQ(third.suggestions(), strings({u"B", u"a"}));
}

TEST_F(TagEditorTest, clickOnTheTagAreaOpensThePopoverWithFocusInTheFieldAndItsChips)
{
    // Card 0 carries x, so x shows as a removable chip and the other notes' a, b and c show as
    // suggestions.
    openTags(threeNotes({QStringLiteral("x")}));
    clickTags(0);
    ASSERT_TRUE(actions->tagEditPopover());
    // The popover is the active popup and the field has focus at once, so typing goes straight
    // into it.
    EXPECT_EQ(QApplication::activePopupWidget(), actions->tagEditPopover());
    EXPECT_EQ(QApplication::focusWidget(), editor()->field());
    EXPECT_EQ(editor()->field()->placeholderText(), QStringLiteral("タグを追加（Enter で確定）"));
    EXPECT_EQ(editor()->caption()->text(), QStringLiteral("既存のタグ"));
    EXPECT_EQ(editor()->width(), 260);
    EXPECT_EQ(chipTags(editor()->tagChips()), strings({u"x"}));
    EXPECT_TRUE(editor()->tagChips().at(0)->isRemovable());
    EXPECT_EQ(chipTags(editor()->suggestionChips()), strings({u"a", u"b", u"c"}));
    EXPECT_FALSE(editor()->suggestionChips().at(0)->isRemovable());
    // The chips wear the tag colours of the theme.
    EXPECT_EQ(editor()->suggestionChips().at(1)->fill(), TagColor::background(u"b", theme.colorScheme()));
    // The popover sits below the card, wide enough for its content.
    EXPECT_GE(actions->tagEditPopover()->width(), 260);
}

TEST_F(TagEditorTest, typedTagIsAddedOnReturnAsOneUndoStepAndTheSessionFollowsTheNewCard)
{
    openTags(threeNotes());
    clickTags(0);
    ASSERT_TRUE(editor());
    // Card 0 has no tags, so the flow of tag chips starts hidden.
    EXPECT_FALSE(editor()->tagFlow()->isVisibleTo(editor()));
    // The old card pointer is kept to show that applying tags swaps in a new card object.
    const BlockCardPtr before = card(0);
    const int steps = undoSteps();
    const int emptyHeight = actions->tagEditPopover()->height();

    // Typed keys; the Japanese text as an input method commits it.
    QTest::keyClicks(editor()->field(), QStringLiteral("w"));
    // insert commits text the way an input method does. Backspace then removes only the last
    // character, leaving w and the first kanji.
    editor()->field()->insert(QStringLiteral("仕事"));
    QTest::keyClick(editor()->field(), Qt::Key_Backspace);
    EXPECT_EQ(editor()->field()->text(), QStringLiteral("w仕"));
    editor()->field()->setText(QStringLiteral("仕事"));
    QTest::keyClick(editor()->field(), Qt::Key_Return);
    EXPECT_GT(undoSteps(), steps);
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("タグを編集"));
    EXPECT_EQ(tearLine(0).marker(), marker(3, QStringLiteral("Aa000003"), {QStringLiteral("仕事")}));
    EXPECT_NE(card(0), before);
    // The session switches to the replacement card, so the next Return edits the card now in the
    // text.
    EXPECT_EQ(session()->attachment(), card(0));
    EXPECT_TRUE(editor()->field()->text().isEmpty());
    EXPECT_EQ(chipTags(editor()->tagChips()), strings({u"仕事"}));
    EXPECT_TRUE(editor()->tagFlow()->isVisibleTo(editor()));
    EXPECT_EQ(actions->tagEditPopover(), QApplication::activePopupWidget());
    // The popover grows by the row of chips.
    EXPECT_GE(actions->tagEditPopover()->height(),
              emptyHeight + editor()->tagChips().at(0)->height() + TagEditorView::kSpacing);

    // A second change in the same popover reaches the card now in the text.
    QTest::keyClicks(editor()->field(), QStringLiteral("a"));
    // The second Return appends a after the existing tag, and a leaves the suggestions.
    QTest::keyClick(editor()->field(), Qt::Key_Return);
    EXPECT_EQ(tearLine(0).tags(), strings({u"仕事", u"a"}));
    EXPECT_EQ(chipTags(editor()->suggestionChips()), strings({u"b", u"c"}));
    EXPECT_EQ(markdown(), threeNotes({QStringLiteral("仕事"), QStringLiteral("a")}));

    // One undo takes back one change.
    coordinator->undo();
    EXPECT_EQ(markdown(), threeNotes({QStringLiteral("仕事")}));
    coordinator->undo();
    EXPECT_EQ(markdown(), threeNotes());
}

TEST_F(TagEditorTest, clickingChipsRemovesAndAddsAndRemovingTheLastHidesTheFlow)
{
    openTags(threeNotes({QStringLiteral("x"), QStringLiteral("y")}));
    present(0);
    ASSERT_TRUE(editor());
    // chipRow is the height one row of chips adds: a chip plus the spacing.
    const int withTags = actions->tagEditPopover()->height();
    const int chipRow = editor()->tagChips().at(0)->height() + TagEditorView::kSpacing;

    // Suggestions are a, b and c, so index 1 is b; clicking it appends b to the card's tags.
    QTest::mouseClick(editor()->suggestionChips().at(1), Qt::LeftButton); // b
    EXPECT_EQ(tearLine(0).tags(), strings({u"x", u"y", u"b"}));
    EXPECT_EQ(chipTags(editor()->suggestionChips()), strings({u"a", u"c"}));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("タグを編集"));

    // Clicking a removable tag chip removes that tag, which leaves the chips y and b.
    QTest::mouseClick(editor()->tagChips().at(0), Qt::LeftButton); // x
    EXPECT_EQ(tearLine(0).tags(), strings({u"y", u"b"}));
    QTest::mouseClick(editor()->tagChips().at(1), Qt::LeftButton); // b
    QTest::mouseClick(editor()->tagChips().at(0), Qt::LeftButton); // y
    EXPECT_TRUE(tearLine(0).tags().isEmpty());
    EXPECT_TRUE(editor()->tagChips().isEmpty());
    // The popover shrinks to what it holds now.
    EXPECT_LE(actions->tagEditPopover()->height(), withTags - chipRow);
    EXPECT_FALSE(editor()->tagFlow()->isVisibleTo(editor()));
    EXPECT_EQ(chipTags(editor()->suggestionChips()), strings({u"a", u"b", u"c"}));
    // The removed chips go when the event loop comes back, not inside their own click.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Once the deferred deletes run, no chip widgets remain in the flow.
    EXPECT_TRUE(editor()->tagFlow()->findChildren<TagChip *>().isEmpty());
    EXPECT_EQ(markdown(), threeNotes());
}

TEST_F(TagEditorTest, hostileTagsAreWrittenSafelyAndAnEmptyReturnAddsNoUndoStep)
{
    openTags(threeNotes());
    present(0);
    ASSERT_TRUE(editor());
    const int steps = undoSteps();

    // Input that is empty once cleaned, such as nothing, only spaces or only the comment
    // terminator, commits nothing: no undo step and no change to the text.
    submit(QString());
    submit(QStringLiteral("   "));
    submit(QStringLiteral("-->"));
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(markdown(), threeNotes());
    EXPECT_TRUE(editor()->tagChips().isEmpty());

    // Each typed tag is appended in turn. Commas and the --> sequence are dropped, line and
    // paragraph separators become a space, and surrounding spaces are trimmed.
    const struct
    {
        QString typed;
        QString written;
    } cases[] = {
        {QStringLiteral("a,b"), QStringLiteral("ab")},
        {QStringLiteral("x-->y"), QStringLiteral("xy")},
        {QStringLiteral("行\n改"), QStringLiteral("行 改")},
        {QStringLiteral("段\u2029落"), QStringLiteral("段 落")},
        {QStringLiteral("  前後  "), QStringLiteral("前後")},
    };
    QStringList expected;
    for (const auto &c : cases) {
        submit(c.typed);
        expected.append(c.written);
        EXPECT_EQ(tearLine(0).tags(), expected) << c.typed.toStdString();
    }
    // Each marker stays one line: the note reads back with its three notes and its tags.
    const QString written = markdown();
    EXPECT_EQ(written, threeNotes(expected));
    // Reopening the written text checks that it still parses into three cards and that the first
    // card has the same tags.
    openTags(written);
    EXPECT_EQ(cardsOf(*view->document()).size(), 3);
    EXPECT_EQ(tearLine(0).tags(), expected);
}

TEST_F(TagEditorTest, aPastedLineBreakBecomesASpace)
{
    openTags(threeNotes());
    present(0);
    ASSERT_TRUE(editor());
    // The clipboard text holds a line break, and Ctrl+V pastes it through the field's own paste.
    QApplication::clipboard()->setText(QStringLiteral("貼り\n付け"));
    QTest::keyClick(editor()->field(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(editor()->field(), Qt::Key_Return);
    ASSERT_EQ(tearLine(0).tags().size(), 1);
    EXPECT_FALSE(tearLine(0).tags().at(0).contains(u'\n'));
    // The markdown gains no newline, so the marker stays on one line.
    EXPECT_EQ(markdown().count(u'\n'), threeNotes().count(u'\n'));
}

TEST_F(TagEditorTest, journalModeKeepsTheDateAndIdOfTheNote)
{
    // A local zone other than UTC checks that journal mode keeps the note's date when it rewrites
    // the marker.
    ScopedTimeZone tokyo("Asia/Tokyo");
    openTags(threeNotes(), true);
    // Card 1 is the second note, which holds a and b.
    present(1);
    ASSERT_TRUE(editor());
    submit(QStringLiteral("d"));
    const QString written = markdown();
    EXPECT_TRUE(written.contains(marker(2, QStringLiteral("Aa000002"),
                                        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d")})))
        << written.toStdString();
    // The document still holds exactly three markers after the rewrite.
    EXPECT_EQ(written.count(QStringLiteral("<!-- tear-line:")), 3);
}

TEST_F(TagEditorTest, aCardGoneWhileThePopoverIsOpenTakesNoChange)
{
    openTags(threeNotes({QStringLiteral("x")}));
    present(0);
    ASSERT_TRUE(session());
    const BlockCardPtr old = card(0);
    // The note is reloaded from outside: the card the popover edits is no longer in the text.
    changeNoteFromOutside(threeNotes({QStringLiteral("x"), QStringLiteral("y")}));
    const int steps = undoSteps();
    // A session on the replaced card finds it gone. apply writes nothing and adds no undo step,
    // and the session keeps its old tags.
    TagEditSession detached(*blocks, old);
    detached.apply({QStringLiteral("z")});
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(detached.tags(), strings({u"x"}));
    EXPECT_EQ(markdown(), threeNotes({QStringLiteral("x"), QStringLiteral("y")}));
}

TEST_F(TagEditorTest, aRemoteChangeCommitsTheTypedTagAndClosesThePopover)
{
    openTags(threeNotes());
    present(0);
    ASSERT_TRUE(editor());
    // QPointer goes null if the popup is deleted when it closes.
    QPointer<CardPopup> popup = actions->tagEditPopover();
    editor()->field()->insert(QStringLiteral("未確定"));
    // The coming remote sync commits the uncommitted field text before closing the popover, so the
    // stored note already holds the tag.
    coordinator->cloudSyncWillApplyRemote();
    EXPECT_TRUE(!popup || !popup->isVisible());
    EXPECT_FALSE(actions->tagEditPopover());
    EXPECT_EQ(note, threeNotes({QStringLiteral("未確定")}));

    // Closed without typing: nothing is written.
    present(1);
    ASSERT_TRUE(actions->tagEditPopover());
    coordinator->cloudSyncWillApplyRemote();
    EXPECT_FALSE(actions->tagEditPopover());
    EXPECT_EQ(note, threeNotes({QStringLiteral("未確定")}));
}

TEST_F(TagEditorTest, escapeDropsTheTypedTextAndOneCardPopoverAtATime)
{
    openTags(threeNotes());
    present(0);
    ASSERT_TRUE(editor());
    QTest::keyClicks(editor()->field(), QStringLiteral("drop"));
    // Escape closes the popover without committing the typed text.
    QTest::keyClick(editor()->field(), Qt::Key_Escape);
    EXPECT_FALSE(actions->tagEditPopover());
    EXPECT_EQ(markdown(), threeNotes());

    present(0);
    QPointer<CardPopup> tags = actions->tagEditPopover();
    // Opening the date picker on another card closes the tag popover, and opening the tag popover
    // again closes the date picker, so only one card popover is open at a time.
    actions->presentTearLineDatePicker(card(1), QRect(100, 100, 50, 20));
    EXPECT_TRUE(!tags || !tags->isVisible());
    ASSERT_TRUE(actions->cardDatePopover());
    present(1);
    EXPECT_FALSE(actions->cardDatePopover());
    EXPECT_EQ(QApplication::activePopupWidget(), actions->tagEditPopover());
}

TEST_F(TagEditorTest, chipsFitTheirWholeTagAndALongTagStaysInsideThePopover)
{
    const QString longTag = QStringLiteral("とても長いタグの名前がここに続いていて一行には収まらない");
    openTags(threeNotes({QStringLiteral("travel"), longTag}));
    present(0);
    ASSERT_TRUE(editor());
    // travel sits on the first row, and the long tag follows it.
    TagChip *travel = editor()->tagChips().at(0);
    // Unhinted text is as wide as its exact advance, not as the rounded-down whole pixels.
    const QStringList texts{QStringLiteral("travel"), QStringLiteral("Tag"),  QStringLiteral("読書"),
                            QStringLiteral("a"),      QStringLiteral("ab"),   QStringLiteral("abc"),
                            QStringLiteral("mm"),     QStringLiteral("iii"),  QStringLiteral("journal")};
    // At least one of them has an advance that rounding to whole pixels makes narrower.
    bool roundsDown = false;
    // Each chip's font is set unhinted and outline-only, so its width follows the fractional
    // advance. The size hint must cover that advance plus both paddings, the gap and the cross.
    for (const QString &text : texts) {
        TagChip chip(text, true, ColorScheme::light);
        QFont font = chip.font();
        font.setHintingPreference(QFont::PreferNoHinting);
        font.setStyleStrategy(QFont::ForceOutline);
        chip.setFont(font);
        const qreal advance = QFontMetricsF(chip.font()).horizontalAdvance(text);
        const qreal fraction = advance - std::floor(advance);
        // A fraction from 0.01 up to 0.5 would be lost by rounding down to whole pixels. At least
        // one sample must fall there for the width check to mean anything.
        roundsDown = roundsDown || (fraction >= 0.01 && fraction < 0.5);
        EXPECT_GE(chip.sizeHint().width(), advance + 2 * TagChip::kPaddingX + TagChip::kSpacing + TagChip::kCrossSize)
            << text.toStdString();
    }
    EXPECT_TRUE(roundsDown);
    // The long tag's chip is narrowed below its hint to fit inside the flow. It starts one row
    // below travel, separated by kChipSpacing.
    TagChip *wide = editor()->tagChips().at(1);
    EXPECT_LT(wide->width(), wide->sizeHint().width());
    EXPECT_LE(wide->geometry().right(), editor()->tagFlow()->width() - 1);
    EXPECT_EQ(wide->geometry().top(), travel->geometry().bottom() + 1 + TagEditorView::kChipSpacing);
}

TEST_F(TagEditorTest, aReadOnlyEditorOpensNoPopover)
{
    // editable is a fixture setting read by openTags, and false opens the editor read-only.
    editable = false;
    openTags(threeNotes());
    present(0);
    EXPECT_FALSE(actions->tagEditPopover());
}
