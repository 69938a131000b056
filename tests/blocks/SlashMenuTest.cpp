/*
 * Tests the slash menu from its pure parts up to the live editor. SlashQuery finds the slash query
 * before the caret and the insert kinds it matches. SlashMenuModel keeps or resets the selection
 * as that list changes. SlashMenuController sizes and places the panel, SlashMenuView lays out its
 * rows and divider, and SlashMenuIcons tints each kind's icon. The fixture then drives a real
 * block editor with key clicks and input method events through opening, moving, choosing,
 * inserting, undoing and closing. Each widget case builds a fresh editor and ends with
 * host.reset(), so no menu state carries into the next.
 */
#include "BlockEditFixture.h"

#include "blocks/InlineSessions.h"
#include "blocks/TableEditSheet.h"
#include "cards/ToggleTaskCards.h"
#include "editor/SlashContext.h"
#include "editor/SlashMenu.h"
#include "editor/SlashMenuController.h"
#include "editor/SlashMenuIcons.h"
#include "editor/SlashMenuModel.h"
#include "editor/SlashMenuView.h"

#include <QInputMethodEvent>
#include <QMouseEvent>

using namespace EditorTestSupport;

namespace {

// Builds an InsertBlock list from bare kinds in the given order; append relies on InsertBlock
// being constructible from a Kind.
QList<InsertBlock> kinds(std::initializer_list<InsertBlock::Kind> list)
{
    QList<InsertBlock> blocks;
    for (const InsertBlock::Kind kind : list)
        blocks.append(kind);
    return blocks;
}

// Reduces a list to its raw values in order, so two lists compare as string lists.
QStringList rawValues(const QList<InsertBlock> &blocks)
{
    QStringList values;
    for (const InsertBlock block : blocks)
        values.append(block.rawValue());
    return values;
}

} // namespace

// The query at the caret ---------------------------------------------------------------

TEST(SlashQueryTest, contextTable)
{
    // The full list every case expects when the query is the slash alone.
    const QList<InsertBlock> all = InsertBlock::allCases();
    // Each case passes caret as both selection ends. range is the slash plus the query as start
    // and length, and std::nullopt means no context at all. For example, "abc /" with caret 5 has
    // the slash at 4, giving {4, 1}.
    const struct
    {
        const char *label;
        QString text;
        int caret;
        std::optional<TextRange> range;
        QList<InsertBlock> items;
    } cases[] = {
        {"after a letter", QStringLiteral("a/"), 2, std::nullopt, {}},
        {"a date", QStringLiteral("2025/03"), 7, std::nullopt, {}},
        {"text start", QStringLiteral("/"), 1, TextRange{0, 1}, all},
        {"after a space", QStringLiteral("abc /"), 5, TextRange{4, 1}, all},
        {"after a tab", QStringLiteral("\t/"), 2, TextRange{1, 1}, all},
        {"after a line feed", QStringLiteral("x\n/"), 3, TextRange{2, 1}, all},
        {"a carriage return is no word start", QStringLiteral("x\r/"), 3, std::nullopt, {}},
        {"caret at the start", QStringLiteral("/"), 0, std::nullopt, {}},
        {"caret beyond the text", QStringLiteral("/"), 2, std::nullopt, {}},
        {"a space inside the query", QStringLiteral("/a b"), 4, std::nullopt, {}},
        {"no slash before the caret", QStringLiteral("abc"), 3, std::nullopt, {}},
        {"no match", QStringLiteral("/zzzz"), 5, std::nullopt, {}},
        {"upper-case query, lower-case keyword", QStringLiteral("/TEAR"), 5, TextRange{0, 5},
         kinds({InsertBlock::tearLine})},
        {"part of a Japanese title", QStringLiteral("/見出"), 3, TextRange{0, 3},
         kinds({InsertBlock::heading1, InsertBlock::heading2})},
        {"title parts in menu order", QStringLiteral("/切り"), 3, TextRange{0, 3},
         kinds({InsertBlock::tearLine, InsertBlock::divider})},
        {"a shared keyword", QStringLiteral("/task"), 5, TextRange{0, 5}, kinds({InsertBlock::todo, InsertBlock::task})},
        {"the query ends at the caret", QStringLiteral("x /quoteabc"), 8, TextRange{2, 6},
         kinds({InsertBlock::quote})},
        {"the code fence is a keyword", QStringLiteral("/```"), 4, TextRange{0, 4}, kinds({InsertBlock::code})},
    };
    // Only space, tab, line feed or the text start may precede the slash; a carriage return, a
    // letter or a digit does not. In "x /quoteabc" with caret 8 the range is {2, 6}: the query
    // stops at the caret and "abc" is ignored.
    for (const auto &c : cases) {
        const std::optional<SlashContext> context = SlashQuery::find(c.text, c.caret, c.caret);
        // Cases without a range check only that no context exists; their items are not compared.
        if (!c.range) {
            EXPECT_FALSE(context) << c.label;
            continue;
        }
        // ASSERT stops the test here, so context is never dereferenced when it is missing.
        ASSERT_TRUE(context) << c.label;
        EXPECT_EQ(context->range, *c.range) << c.label;
        EXPECT_EQ(rawValues(context->items), rawValues(c.items)) << c.label;
    }
}

// A selection from 1 to 3 over a valid query gives no context; the same text with a collapsed
// caret at 3 does.
TEST(SlashQueryTest, aSelectionHasNoContext)
{
    EXPECT_FALSE(SlashQuery::find(QStringLiteral("/h1"), 1, 3));
    EXPECT_TRUE(SlashQuery::find(QStringLiteral("/h1"), 3, 3));
}

// Selection and placement ----------------------------------------------------------------

TEST(SlashMenuModelTest, selectionRules)
{
    const QList<InsertBlock> all = InsertBlock::allCases();
    // Passing true to setItems resets to the default selection. Passing false tries to keep the
    // selected kind, then the index, then falls back to the default.
    SlashMenuModel model;
    // The full list opens on the first kind after the tear-line row.
    model.setItems(all, true);
    // The default is index 1 when a tear-line row leads a longer list, because the divider sets
    // that row apart, and 0 otherwise.
    EXPECT_EQ(model.selectedIndex(), 1);
    EXPECT_TRUE(model.hasDivider());
    // A lone tear-line row is selected and stands without a divider.
    model.setItems(kinds({InsertBlock::tearLine}), true);
    EXPECT_EQ(model.selectedIndex(), 0);
    EXPECT_FALSE(model.hasDivider());
    model.setItems(kinds({InsertBlock::heading1, InsertBlock::heading2}), true);
    EXPECT_EQ(model.selectedIndex(), 0);

    // Narrowing keeps the selected kind.
    model.setItems(all, true);
    // Index 2 in the full list is heading2; narrowing to heading1 and heading2 keeps heading2
    // selected, now at index 1.
    model.setSelectedIndex(2);
    model.setItems(SlashQuery::matching(u"見出し"), false);
    EXPECT_EQ(model.selectedItem(), InsertBlock(InsertBlock::heading2));
    // A kind no longer listed: the index stays while it is inside the list...
    model.setItems(kinds({InsertBlock::quote, InsertBlock::code}), false);
    // heading2 is gone, but index 1 is still below the new size of 2, so it stays.
    EXPECT_EQ(model.selectedIndex(), 1);
    // ...else the default.
    model.setItems(all, false);
    model.setSelectedIndex(16);
    model.setItems(kinds({InsertBlock::tearLine, InsertBlock::divider}), false);
    // Index 16 is past the two-row list, so the default applies: the tear-line row leads, which
    // gives 1.
    EXPECT_EQ(model.selectedIndex(), 1);
}

// An empty model leaves the index at 0 with no item. Over three rows, moves wrap modulo the size:
// 0 - 1 gives 2, 2 + 1 gives 0, and 0 + 7 gives 1. setSelectedIndex accepts 3 or -1, but then
// selectedItem is empty.
TEST(SlashMenuModelTest, moveSelectionWrapsAndOutOfRangeSelectsNothing)
{
    SlashMenuModel model;
    model.moveSelection(1);
    EXPECT_EQ(model.selectedIndex(), 0);
    EXPECT_FALSE(model.selectedItem());

    model.setItems(kinds({InsertBlock::text, InsertBlock::bullet, InsertBlock::quote}), true);
    model.moveSelection(-1);
    EXPECT_EQ(model.selectedIndex(), 2);
    model.moveSelection(1);
    EXPECT_EQ(model.selectedIndex(), 0);
    model.moveSelection(7);
    EXPECT_EQ(model.selectedIndex(), 1);
    model.setSelectedIndex(3);
    EXPECT_FALSE(model.selectedItem());
    model.setSelectedIndex(-1);
    EXPECT_FALSE(model.selectedItem());
}

TEST(SlashMenuControllerTest, placementIsYDown)
{
    // The visible area is 1000 by 800, and the panel is 260 wide as the editor tests show.
    const QRect screen(0, 0, 1000, 800);
    const struct
    {
        const char *label;
        QRect caret;
        int height;
        std::optional<QRect> visible;
        QPoint expected;
    } cases[] = {
        {"below the caret", QRect(100, 100, 2, 20), 200, screen, QPoint(100, 124)},
        {"above the caret near the bottom", QRect(100, 700, 2, 20), 200, screen, QPoint(100, 496)},
        {"fits exactly below", QRect(100, 576, 2, 20), 200, screen, QPoint(100, 600)},
        {"pushed left near the right edge", QRect(900, 100, 2, 20), 200, screen, QPoint(740, 124)},
        {"kept right of a screen's left edge", QRect(990, 100, 2, 20), 200, QRect(1000, 0, 1000, 800),
         QPoint(1000, 124)},
        {"kept below the top of the available area", QRect(100, 0, 2, 10), 200, QRect(0, 30, 1000, 770),
         QPoint(100, 30)},
        {"no screen: below, unclamped", QRect(900, 700, 2, 20), 200, std::nullopt, QPoint(900, 724)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SlashMenuController::placePanel(c.caret, c.height, c.visible), c.expected) << c.label;
}

TEST(SlashMenuControllerTest, panelHeightAndRows)
{
    const QList<InsertBlock> all = InsertBlock::allCases();
    // 17 rows of 30, 6 padding above and below (12), and a 9-pixel divider band give 531, the
    // panel height seen in the editor. One tear-line row gives 30 + 12 = 42 with no band. Quote
    // and code give 60 + 12 = 72.
    EXPECT_EQ(SlashMenuController::panelHeight(all), 17 * 30 + 12 + 9);
    EXPECT_EQ(SlashMenuController::panelHeight(kinds({InsertBlock::tearLine})), 42);
    EXPECT_EQ(SlashMenuController::panelHeight(kinds({InsertBlock::quote, InsertBlock::code})), 72);

    const QList<QRectF> rows = SlashMenuView::rowRects(all, 260);
    ASSERT_EQ(rows.size(), 17);
    // Rows are inset 6 on each side (260 - 12 = 248) and are 28 tall within a 30 pitch.
    EXPECT_EQ(rows.at(0), QRectF(6, 6, 248, 28));
    // The divider's band lies between the tear-line row and the next.
    EXPECT_EQ(rows.at(1).top(), 6 + 30 + 9);
    const std::optional<QLineF> line = SlashMenuView::dividerLine(all, 260);
    ASSERT_TRUE(line);
    EXPECT_GT(line->y1(), rows.at(0).bottom());
    EXPECT_LT(line->y1(), rows.at(1).top());
    EXPECT_EQ(line->x1(), 10);
    // Every row fits in the panel.
    EXPECT_LE(rows.last().bottom(), SlashMenuController::panelHeight(all));
    // With no row after the tear-line row there is no divider line.
    EXPECT_FALSE(SlashMenuView::dividerLine(kinds({InsertBlock::tearLine}), 260));
}

TEST(SlashMenuIconsTest, everyKindHasAVisibleIcon)
{
    // Counts kinds whose icon comes from the icon theme; the last check expects exactly 10.
    int themed = 0;
    for (const InsertBlock block : InsertBlock::allCases()) {
        // The installation brings the icon theme, also where no desktop names one.
        EXPECT_EQ(SlashMenuIcons::fromTheme(block), !SlashMenuIcons::themeIconName(block).isEmpty())
            << block.rawValue().toStdString();
        // An icon is taken from the theme exactly where a theme name is given.
        themed += SlashMenuIcons::fromTheme(block) ? 1 : 0;
        // A logical size of 14 at scale 2 must render as a 28 by 28 image.
        const QImage image = SlashMenuIcons::pixmap(block, Qt::red, 14, 2).toImage();
        ASSERT_EQ(image.size(), QSize(28, 28)) << block.rawValue().toStdString();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only pixels more than half opaque are checked, so anti-aliased edges do not fail
                // the colour test.
                if (pixel.alpha() > 128) {
                    ++painted;
                    // Only the tint: a theme icon is recoloured, not drawn in its own colour.
                    EXPECT_GT(pixel.red(), 200) << block.rawValue().toStdString();
                    EXPECT_LT(pixel.green(), 60) << block.rawValue().toStdString();
                }
            }
        }
        // More than 10 such pixels means the icon is actually drawn, not blank.
        EXPECT_GT(painted, 10) << block.rawValue().toStdString();
    }
    EXPECT_EQ(themed, 10);
}

// The menu in the editor -----------------------------------------------------------------

class SlashMenuWidgetTest : public BlockEditFixture
{
protected:
    // Opens the editor and takes its slash menu. With stubInsert, insert is replaced by a recorder
    // that notes the chosen kind and the caret at that moment and changes nothing, so tests see
    // only the removed query. Tests of real insertion pass false. Focus and an active window are
    // asserted because every typed key must reach the view.
    void openMenuEditor(const QString &content, bool journal = false, bool stubInsert = true)
    {
        openBlocks(content, journal);
        slash = host->slashMenu();
        ASSERT_TRUE(slash);
        ASSERT_EQ(SlashMenu::of(*coordinator), slash);
        if (stubInsert)
            slash->insert = [this](InsertBlock block) {
                inserted.append(block);
                caretAtInsert = caret();
            };
        host->activateWindow();
        view->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        ASSERT_EQ(QApplication::focusWidget(), view);
    }

    // Typed text; runs beyond ASCII go through the input method, composed and then
    // committed, as a Japanese input method sends them.
    void type(const QString &text)
    {
        // Splits the text into runs of ASCII and non-ASCII characters. "/見出し1" becomes "/" by key
        // clicks, the middle run as one composition, and "1" by key clicks.
        qsizetype i = 0;
        while (i < text.size()) {
            const bool ascii = text.at(i).unicode() < 0x80;
            qsizetype end = i;
            while (end < text.size() && (text.at(end).unicode() < 0x80) == ascii)
                ++end;
            const QString run = text.mid(i, end - i);
            if (ascii) {
                QTest::keyClicks(view, run);
            } else {
                // A preedit with no attributes, then a commit of the same run, so the editor sees
                // composing text before the committed text.
                QInputMethodEvent preedit(run, {});
                QCoreApplication::sendEvent(view, &preedit);
                QInputMethodEvent commit;
                commit.setCommitString(run);
                QCoreApplication::sendEvent(view, &commit);
            }
            i = end;
        }
    }

    // Shortcuts into the menu's controller; panel() may be null before the menu first opens.
    SlashMenuView *panel() const { return slash->controller().panel(); }
    bool shown() const { return slash->isShown(); }
    int selected() const { return slash->controller().model().selectedIndex(); }
    int rows() const { return int(slash->controller().model().items().size()); }

    SlashMenu *slash = nullptr;
    QList<InsertBlock> inserted;
    // Stays -1 until the recorder runs.
    int caretAtInsert = -1;
};

TEST_F(SlashMenuWidgetTest, slashOpensTheFullListAndTheNoteKeepsTheFocus)
{
    // Typing " /" after "abc" puts the slash at 4, so the range is {4, 1}. The full 17-row list
    // opens on index 1, and the panel is 260 by the 531 from panelHeight.
    openMenuEditor(QStringLiteral("abc"));
    placeCaret(3);
    type(QStringLiteral(" /"));
    ASSERT_TRUE(shown());
    ASSERT_TRUE(panel());
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_EQ(rows(), 17);
    EXPECT_EQ(selected(), 1);
    EXPECT_EQ(slash->activeSlashRange(), (TextRange{4, 1}));
    EXPECT_EQ(panel()->size(), QSize(260, 531));
    // The panel is a window of its own that takes no focus and no keyboard.
    EXPECT_TRUE(panel()->isWindow());
    EXPECT_EQ(panel()->windowType(), Qt::ToolTip);
    EXPECT_TRUE(panel()->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(QApplication::focusWidget(), view);
    EXPECT_EQ(QApplication::activeWindow(), host.get());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    // Just below the slash.
    const std::optional<QRect> caretRect = slash->caretScreenRect(*view, 4);
    ASSERT_TRUE(caretRect);
    EXPECT_EQ(panel()->geometry().top(), caretRect->y() + caretRect->height() + 4);
    EXPECT_EQ(panel()->geometry().left(), caretRect->x());

    // Down is taken by the menu: the selection moves and the text stays "abc /".
    key(Qt::Key_Down);
    EXPECT_EQ(selected(), 2);
    EXPECT_EQ(QApplication::focusWidget(), view);
    // Keys the menu takes do not reach the text.
    EXPECT_EQ(text(), QStringLiteral("abc /"));
}

TEST_F(SlashMenuWidgetTest, arrowsWrapAtBothEnds)
{
    // Opening starts at 1, so 15 Downs reach the last row, 16. One more wraps to 0, and Up wraps
    // back to 16.
    openMenuEditor(QString());
    type(QStringLiteral("/"));
    ASSERT_TRUE(shown());
    for (int i = 0; i < 15; ++i)
        key(Qt::Key_Down);
    EXPECT_EQ(selected(), 16);
    key(Qt::Key_Down);
    EXPECT_EQ(selected(), 0);
    key(Qt::Key_Up);
    EXPECT_EQ(selected(), 16);
}

TEST_F(SlashMenuWidgetTest, returnTabAndClickInsertTheSelectedKindInPlaceOfTheQuery)
{
    // The query is typed after "abc " in "abc\nxyz". The Return query matches heading1 and
    // heading2, and Down picks heading2. Enter on the full list takes the default row 1, heading1.
    // "/QUO" matches quote regardless of case. Row 4 of the full list is bullet.
    const struct
    {
        const char *label;
        QString typed;
        std::function<void()> choose;
        InsertBlock expected;
    } cases[] = {
        {"Return", QStringLiteral("/見出"), [this] { key(Qt::Key_Down), key(Qt::Key_Return); },
         InsertBlock::heading2},
        {"Enter", QStringLiteral("/"), [this] { key(Qt::Key_Enter); }, InsertBlock::heading1},
        {"Tab", QStringLiteral("/QUO"), [this] { key(Qt::Key_Tab); }, InsertBlock::quote},
        {"click", QStringLiteral("/"),
         [this] {
             const QRectF row = SlashMenuView::rowRects(slash->controller().model().items(), 260).at(4);
             QTest::mouseClick(panel(), Qt::LeftButton, Qt::NoModifier, row.center().toPoint());
         },
         InsertBlock::bullet},
    };
    // The editor is rebuilt per case and reset at the end, so no open menu or recorded caret leaks
    // between cases.
    for (const auto &c : cases) {
        inserted.clear();
        openMenuEditor(QStringLiteral("abc\nxyz"));
        placeCaret(3);
        type(QStringLiteral(" ") + c.typed);
        ASSERT_TRUE(shown()) << c.label;
        c.choose();
        ASSERT_EQ(inserted.size(), 1) << c.label;
        EXPECT_EQ(inserted.first(), c.expected) << c.label;
        // The recorder inserts nothing, so only the removal of the query shows, and the caret was
        // 4, where the slash stood.
        EXPECT_EQ(text(), QStringLiteral("abc \nxyz")) << c.label;
        // The insertion starts with the caret where the slash stood.
        EXPECT_EQ(caretAtInsert, 4) << c.label;
        EXPECT_FALSE(shown()) << c.label;
        EXPECT_FALSE(slash->activeSlashRange()) << c.label;
        EXPECT_TRUE(coordinator->hasPendingLocalEdits()) << c.label;
        EXPECT_EQ(QApplication::focusWidget(), view) << c.label;
        host.reset();
    }
}

TEST_F(SlashMenuWidgetTest, anInsertionAndTheRemovedQueryAreOneUndoStep)
{
    // Real insertion: Return opens an empty line at 4, on which the heading query is typed.
    openMenuEditor(QStringLiteral("abc"), false, false);
    placeCaret(3);
    key(Qt::Key_Return);
    type(QStringLiteral("/見出し1"));
    ASSERT_TRUE(shown());
    key(Qt::Key_Return);
    // The heading takes the empty line the slash stood on; the caret stays there.
    EXPECT_EQ(text(), QStringLiteral("abc\n"));
    EXPECT_EQ(caret(), 4);
    EXPECT_EQ(headingAt(4), 1);

    // One undo restores both the query text and the plain line, so removal and insertion share a
    // step. Redo reapplies both without reopening the menu.
    coordinator->undo();
    EXPECT_EQ(text(), QStringLiteral("abc\n/見出し1"));
    EXPECT_EQ(headingAt(4), 0);
    coordinator->redo();
    EXPECT_FALSE(shown());
    EXPECT_EQ(text(), QStringLiteral("abc\n"));
    EXPECT_EQ(headingAt(4), 1);
    // Typing on the heading line produces markdown, which shows the line really became a level-1
    // heading.
    placeCaret(4);
    type(QStringLiteral("題"));
    EXPECT_EQ(markdown(), QStringLiteral("abc\n# 題"));
}

TEST_F(SlashMenuWidgetTest, anEditorTheInsertionOpensComesUpAfterTheStep)
{
    // The hook records the card and the undo depth at the moment it runs; matching the final depth
    // shows the step was pushed before the card was opened.
    openMenuEditor(QStringLiteral("abc"), false, false);
    BlockCardPtr opened;
    int openedSteps = -1;
    const int before = undoSteps();
    blocks->openInsertedCard = [&](InsertBlock block, const BlockCardPtr &card) {
        EXPECT_EQ(block, InsertBlock(InsertBlock::toggle));
        opened = card;
        openedSteps = undoSteps();
    };
    placeCaret(3);
    type(QStringLiteral(" /toggle"));
    key(Qt::Key_Return);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(dynamic_cast<ToggleAttachment *>(opened.get()));
    EXPECT_TRUE(blocks->positionOfCard(opened.get()));
    // By then the step that removed the query and added the card is on the undo stack.
    EXPECT_EQ(openedSteps, undoSteps());
    EXPECT_GT(undoSteps(), before);
    // The hook is the block editor's own again.
    ASSERT_TRUE(blocks->openInsertedCard);
    EXPECT_EQ(markdown(), QStringLiteral("abc \n<details open>\n<summary></summary>\n</details>\n"));
}

TEST_F(SlashMenuWidgetTest, aPickerKindWithoutItsPickerOnlyRemovesTheQuery)
{
    // The picker hook is not set, so choosing this kind only removes the query and leaves the
    // caret at 4.
    openMenuEditor(QStringLiteral("abc"), false, false);
    placeCaret(3);
    type(QStringLiteral(" /画像"));
    ASSERT_TRUE(shown());
    key(Qt::Key_Return);
    EXPECT_EQ(text(), QStringLiteral("abc "));
    EXPECT_EQ(caret(), 4);

    bool pickedImage = false;
    // With the hook set, the same choice calls it with true and again removes only the query.
    blocks->presentAttachmentPicker = [&](bool image) { pickedImage = image; };
    type(QStringLiteral("/画像"));
    key(Qt::Key_Return);
    EXPECT_TRUE(pickedImage);
    EXPECT_EQ(text(), QStringLiteral("abc "));
}

TEST_F(SlashMenuWidgetTest, whatClosesTheMenu)
{
    const struct
    {
        const char *label;
        std::function<void()> act;
        // Each case starts from "x /h" with the caret at 4. One Left leaves the caret after the
        // slash, still inside the query; the second puts it before the slash. Two Backspaces
        // delete h and then the slash. A space, or a query that matches nothing, ends the menu but
        // keeps the text.
        QString text; // after the action
    } cases[] = {
        {"Escape", [this] { key(Qt::Key_Escape); }, QStringLiteral("x /h")},
        {"a query that matches nothing", [this] { type(QStringLiteral("qqq")); },
         QStringLiteral("x /hqqq")},
        {"a space", [this] { type(QStringLiteral(" ")); }, QStringLiteral("x /h ")},
        {"the caret leaves the query", [this] { key(Qt::Key_Left), key(Qt::Key_Left); },
         QStringLiteral("x /h")},
        {"the slash is deleted", [this] { key(Qt::Key_Backspace), key(Qt::Key_Backspace); },
         QStringLiteral("x ")},
        {"the note loses the focus", [this] { view->clearFocus(); }, QStringLiteral("x /h")},
        {"the window moves", [this] { host->move(host->pos() + QPoint(30, 20)); },
         QStringLiteral("x /h")},
        {"the window is resized", [this] { host->resize(700, 500); }, QStringLiteral("x /h")},
        {"the window is deactivated",
         [this] {
             QEvent deactivate(QEvent::WindowDeactivate);
             QCoreApplication::sendEvent(host.get(), &deactivate);
         },
         QStringLiteral("x /h")},
        {"the text is reloaded", [this] { coordinator->reload(QStringLiteral("x /h")); },
         QStringLiteral("x /h")},
    };
    for (const auto &c : cases) {
        openMenuEditor(QStringLiteral("x "));
        placeCaret(2);
        type(QStringLiteral("/h"));
        ASSERT_TRUE(shown()) << c.label;
        c.act();
        // Lets queued events such as a window move or resize reach the menu before the checks.
        QCoreApplication::processEvents();
        EXPECT_FALSE(shown()) << c.label;
        EXPECT_FALSE(slash->activeSlashRange()) << c.label;
        EXPECT_EQ(text(), c.text) << c.label;
        EXPECT_TRUE(inserted.isEmpty()) << c.label;
        host.reset();
    }
}

TEST_F(SlashMenuWidgetTest, theListFollowsTheQuery)
{
    openMenuEditor(QString());
    // A slash after a letter opens nothing; deleting both characters and typing "/" alone does.
    type(QStringLiteral("a/"));
    EXPECT_FALSE(shown());
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    type(QStringLiteral("/"));
    ASSERT_TRUE(shown());
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    // From the default 1, three Downs reach row 4.
    key(Qt::Key_Down); // 箇条書き
    type(QStringLiteral("l"));
    ASSERT_TRUE(shown());
    // Narrowed, the same kind stays selected.
    EXPECT_EQ(slash->controller().selectedItem(), InsertBlock(InsertBlock::bullet));
    EXPECT_EQ(panel()->height(), SlashMenuController::panelHeight(slash->controller().model().items()));
    // "qq" leaves no match and closes the menu; two Backspaces return to "/l", which matches, and
    // it reopens.
    type(QStringLiteral("qq"));
    EXPECT_FALSE(shown());
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    // Deleting back to a matching query opens it again.
    EXPECT_TRUE(shown());
    // Escape closed, Return is a line break again.
    key(Qt::Key_Escape);
    key(Qt::Key_Return);
    EXPECT_EQ(text(), QStringLiteral("/l\n"));
    EXPECT_TRUE(inserted.isEmpty());
}

TEST_F(SlashMenuWidgetTest, hoverSelectsARow)
{
    openMenuEditor(QString());
    type(QStringLiteral("/"));
    ASSERT_TRUE(shown());
    const QRectF row = SlashMenuView::rowRects(slash->controller().model().items(), 260).at(6);
    // Local and global positions are both given so the panel can hit-test row 6 from the event
    // alone.
    QMouseEvent move(QEvent::MouseMove, row.center(), panel()->mapToGlobal(row.center()), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel(), &move);
    EXPECT_EQ(selected(), 6);
    EXPECT_EQ(QApplication::focusWidget(), view);
}

TEST_F(SlashMenuWidgetTest, aReadOnlyNoteOpensNoMenu)
{
    // Set before opening so the editor starts read-only; updateSlashMenu is then called directly
    // over a slash at the caret.
    editable = false;
    openMenuEditor(QStringLiteral("/"));
    placeCaret(1);
    slash->updateSlashMenu(*view);
    EXPECT_FALSE(shown());
}

// Where no compositor runs, a pixel of the panel's window that is not opaque shows black:
// every pixel the window's shape lets through is opaque, in both appearances, and the
// shape cuts the rounded corners.
TEST_F(SlashMenuWidgetTest, thePanelShowsNoPartlyTransparentPixelInsideItsShape)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::light ? "light" : "dark");
        // Each scheme gets its own theme, and the editor is rebuilt and reset inside the loop.
        theme = scheme == ColorScheme::light ? NarveloTheme::tokyo : NarveloTheme::seoul;
        openMenuEditor(QStringLiteral("abc"));
        placeCaret(3);
        type(QStringLiteral(" /"));
        ASSERT_TRUE(panel() && panel()->isVisible());
        // The window mask is the shape; its corner pixel must fall outside while the top edge's
        // middle falls inside.
        const QRegion shape = panel()->mask();
        ASSERT_FALSE(shape.isEmpty());
        EXPECT_FALSE(shape.contains(QPoint(0, 0))) << "the corner is cut";
        EXPECT_TRUE(shape.contains(QPoint(panel()->width() / 2, 0)));

        QImage image(panel()->size(), QImage::Format_ARGB32_Premultiplied);
        // Rendering onto a transparent image makes any pixel the panel leaves unpainted count as
        // see-through.
        image.fill(Qt::transparent);
        panel()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        int seeThrough = 0;
        for (const QRect &rect : shape) {
            // QRect's bottom and right are inclusive, hence the <= bounds.
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                for (int x = rect.left(); x <= rect.right(); ++x)
                    seeThrough += qAlpha(image.pixel(x, y)) < 255 ? 1 : 0;
            }
        }
        EXPECT_EQ(seeThrough, 0);
        host.reset();
    }
}

TEST_F(SlashMenuWidgetTest, everyKindChosenInTheMenuIsWhatTheInsertionMakesAndOneUndoTakesItBack)
{
    // Each kind is made twice, once directly and once through the menu, and the results must match
    // exactly.
    const QList<InsertBlock> all = InsertBlock::allCases();
    for (int index = 0; index < all.size(); ++index) {
        const InsertBlock block = all.at(index);
        const std::string label = block.rawValue().toStdString();
        // The kind inserted directly where the slash would have stood...
        ids = 0;
        openBlocks(QStringLiteral("abc \nxyz"));
        placeCaret(4);
        // The caret sits at 4, after "abc ", where the slash will be typed in the second run.
        blocks->insert(block);
        const QString expectedText = text();
        const int expectedCaret = caret();
        const QString expectedNote = markdown();
        host.reset();

        // ...and chosen in the menu after typing the slash there.
        ids = 0;
        openMenuEditor(QStringLiteral("abc \nxyz"), false, false);
        placeCaret(4);
        type(QStringLiteral("/"));
        ASSERT_TRUE(shown()) << label;
        // Selection starts at 1, and Down is pressed until it reaches index, wrapping modulo 17.
        // Index 1 needs no press; index 0 takes 16 presses, the last wrapping 16 to 0.
        for (int step = 1; step != index; step = (step + 1) % int(all.size()))
            key(Qt::Key_Down);
        ASSERT_EQ(slash->controller().selectedItem(), block) << label;
        key(Qt::Key_Return);
        EXPECT_EQ(text(), expectedText) << label;
        EXPECT_EQ(caret(), expectedCaret) << label;
        EXPECT_EQ(markdown(), expectedNote) << label;
        // The code, toggle, task, wish and schedule cards open their inline editor at once.
        const InlineSessions *sessions = InlineSessions::of(*blocks);
        // The check runs both ways: kinds outside this list must leave no open session and keep
        // the focus in the view.
        const bool opensEditor = block.kind() == InsertBlock::code || block.kind() == InsertBlock::toggle ||
                                 block.kind() == InsertBlock::task || block.kind() == InsertBlock::wish ||
                                 block.kind() == InsertBlock::schedule;
        EXPECT_EQ(sessions->hasOpenSession(), opensEditor) << label;
        if (opensEditor)
            EXPECT_NE(QApplication::focusWidget(), view) << label;
        else
            EXPECT_EQ(QApplication::focusWidget(), view) << label;
        // A table opens its sheet at once.
        auto *tableSheet = qobject_cast<TableEditSheet *>(blocks->editorSheetWindow());
        EXPECT_EQ(tableSheet && tableSheet->isVisible(), block.kind() == InsertBlock::table) << label;
        // The sheet is closed before undo, so undo acts on the note.
        blocks->endEditorSheet();

        // One undo brings back the typed slash, so the query removal and the insertion form one
        // step for every kind.
        coordinator->undo();
        EXPECT_EQ(text(), QStringLiteral("abc /\nxyz")) << label;
        host.reset();
    }
}

TEST_F(SlashMenuWidgetTest, thePanelFollowsTheCaretWhileItScrollsAndClosesWhenItLeavesTheView)
{
    QStringList lines;
    for (int i = 0; i < 80; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    openMenuEditor(lines.join(u'\n'));
    const int start = int(view->document()->findBlockByNumber(10).position());
    placeCaret(start);
    type(QStringLiteral("/h"));
    ASSERT_TRUE(shown());
    const QPoint opened = panel()->pos();
    const std::optional<QRect> caretRect = slash->caretScreenRect(*view, start);
    ASSERT_TRUE(caretRect);
    ASSERT_EQ(opened.y(), caretRect->y() + caretRect->height() + 4);
    QScrollBar *bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 60);
    // Scrolling by 40 moves the panel up by 40 and keeps it open. Scrolling to the end puts the
    // caret out of view, which closes the menu and clears the range.
    bar->setValue(bar->value() + 40);
    ASSERT_TRUE(shown());
    EXPECT_EQ(panel()->pos(), opened - QPoint(0, 40));
    bar->setValue(bar->maximum());
    EXPECT_FALSE(shown());
    EXPECT_FALSE(slash->activeSlashRange());
}
