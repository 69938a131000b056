// The sidebar, the shortcut help and the new-note button on the real timeline screen: a
// real note, a real editor, clicks on the real widgets.

#include "AppTestSupport.h"
#include "SidebarRunners.h"
#include "TimelineScreenFixture.h"

#include "app/ChipButton.h"
#include "app/JournalSidebar.h"
#include "app/MenuCommands.h"
#include "app/NewNoteButton.h"
#include "app/ShortcutHelpView.h"
#include "app/SidebarPresenter.h"
#include "app/SidebarRowButton.h"
#include "app/SymbolButton.h"
#include "blocks/BlockEditor.h"
#include "blocks/CardActions.h"
#include "editor/EditorText.h"
#include "editor/TextHitTest.h"
#include "theme/SystemColors.h"

#include <QAbstractTextDocumentLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>

namespace {

// With no tags no " tags=" part is written, so the date 2025-03-09 and the id sec0000A give "<!--
// tear-line:2025-03-09T08:00:00Z id:sec0000A -->".
QString tearLine(const QString &date, const QString &id, const QString &tags = QString())
{
    return QStringLiteral("<!-- tear-line:%1T08:00:00Z id:%2%3 -->")
        .arg(date, id, tags.isEmpty() ? QString() : QStringLiteral(" tags=") + tags);
}

// Three sections, newest first, two tagged 読書 and one 仕事; two tasks are open (return the book,
// send the invoice), while the checked report is not counted, hence タスク (2) in the tests.
QString taggedNote()
{
    return QStringList{
        tearLine(QStringLiteral("2025-03-03"), QStringLiteral("sec00003"), QStringLiteral("読書")),
        QStringLiteral("reading notes"),
        QStringLiteral("- [ ] return the book"),
        tearLine(QStringLiteral("2025-03-02"), QStringLiteral("sec00002"), QStringLiteral("仕事")),
        QStringLiteral("work line"),
        QStringLiteral("- [x] finished report"),
        QStringLiteral("- [ ] send the invoice"),
        tearLine(QStringLiteral("2025-03-01"), QStringLiteral("sec00001"), QStringLiteral("読書")),
        QStringLiteral("old reading"),
    }.join(u'\n');
}

// Whether the whole of `part` can be seen in the sidebar (not cut off by the scrolled middle).
bool fullyShown(JournalSidebar &sidebar, QWidget *part)
{
    // The part's own rectangle in sidebar coordinates.
    const QRect inSidebar(part->mapTo(&sidebar, QPoint(0, 0)), part->size());
    QRect visible = sidebar.rect();
    // Intersects the sidebar's rectangle with each ancestor's up to the sidebar, so a part clipped
    // by a scrolled viewport or any smaller parent does not count as shown.
    for (QWidget *w = part->parentWidget(); w && w != &sidebar; w = w->parentWidget())
        visible &= QRect(w->mapTo(&sidebar, QPoint(0, 0)), w->size());
    // isVisibleTo also fails when any ancestor up to the sidebar is hidden.
    return part->isVisibleTo(&sidebar) && visible.contains(inSidebar);
}

class SidebarScreenTest : public TimelineScreenTest
{
protected:
    JournalSidebar &sidebar() { return screen->sidebar(); }

    // ASSERT_TRUE in this helper returns only from the helper, so a test that clicks a missing
    // widget goes on after the failure.
    void click(QWidget *widget)
    {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
        // The filter's editor is built, then the sidebar reads its values again.
        runEventLoopTurn();
        runEventLoopTurn();
    }

    // One tear-line marker per section, so this counts the note's sections.
    int tearLines() { return int(world.note->content().count(QStringLiteral("<!-- tear-line:"))); }
};

TEST_F(SidebarScreenTest, ClickingATagShowsOnlyItsNotesAndClickingItAgainTheWholeNote)
{
    open(taggedNote());
    // Two chips though 読書 is on two sections: each tag shows once.
    EXPECT_EQ(sidebar().tagChips().size(), 2);
    // Nothing of the column is cut off where the window has room.
    EXPECT_TRUE(fullyShown(sidebar(), sidebar().taskChip()));
    for (ChipButton *chip : sidebar().tagChips())
        EXPECT_TRUE(fullyShown(sidebar(), chip)) << chip->text().toStdString();

    click(sidebar().tagChip(QStringLiteral("読書")));
    EXPECT_EQ(column().editorViewId(), QStringLiteral("filter-tag-読書"));
    EXPECT_TRUE(shownText().contains(QStringLiteral("reading notes")));
    EXPECT_TRUE(shownText().contains(QStringLiteral("old reading")));
    EXPECT_FALSE(shownText().contains(QStringLiteral("work line")));
    EXPECT_EQ(sidebar().values().selectedTag, QStringLiteral("読書"));
    EXPECT_TRUE(sidebar().tagChip(QStringLiteral("読書"))->hasOutline());
    // While a tag is selected the other chips are dimmed to 0.45; clearing the filter puts them
    // back at 1.0.
    EXPECT_DOUBLE_EQ(sidebar().tagChip(QStringLiteral("仕事"))->chipOpacity(), 0.45);
    // Tags and the task count still come from the whole note.
    EXPECT_EQ(sidebar().tagChips().size(), 2);
    EXPECT_EQ(sidebar().taskChip()->text(), QStringLiteral("タスク (2)"));

    // Clicking the selected chip again clears the filter and goes back to the plain editor view.
    click(sidebar().tagChip(QStringLiteral("読書")));
    EXPECT_EQ(column().editorViewId(), QStringLiteral("editor"));
    EXPECT_TRUE(shownText().contains(QStringLiteral("work line")));
    EXPECT_EQ(sidebar().values().selectedTag, std::nullopt);
    EXPECT_DOUBLE_EQ(sidebar().tagChip(QStringLiteral("仕事"))->chipOpacity(), 1.0);
}

TEST_F(SidebarScreenTest, TaskChipShowsTheCountAndFiltersToOpenTasks)
{
    open(taggedNote());
    ChipButton *chip = sidebar().taskChip();
    EXPECT_TRUE(chip->isVisible());
    EXPECT_EQ(chip->text(), QStringLiteral("タスク (2)"));

    // From a tag view the task chip replaces the tag filter.
    click(sidebar().tagChip(QStringLiteral("仕事")));
    click(chip);
    EXPECT_EQ(column().editorViewId(), QStringLiteral("filter-tasks"));
    EXPECT_TRUE(shownText().contains(QStringLiteral("return the book")));
    EXPECT_TRUE(shownText().contains(QStringLiteral("send the invoice")));
    EXPECT_FALSE(shownText().contains(QStringLiteral("work line")));
    // The tasks view keeps only open task lines: the old reading section has none, and work line
    // is not a task though its section has one.
    EXPECT_FALSE(shownText().contains(QStringLiteral("old reading")));
    EXPECT_TRUE(chip->hasOutline());
    EXPECT_EQ(sidebar().values().selectedTag, std::nullopt);

    click(chip);
    EXPECT_EQ(column().editorViewId(), QStringLiteral("editor"));
    EXPECT_FALSE(chip->hasOutline());
}

TEST_F(SidebarScreenTest, RailRowsScrollTheEditorToTheirNoteTheTopAndTheEnd)
{
    // A fixed now makes the rail labels predictable: 2025-03-05 gets a dated row and 2024-06-01 a
    // row of its year, while the 2025-03-09 section gets no row of its own.
    now = QDateTime(QDate(2025, 3, 10), QTime(12, 0), QTimeZone::utc());
    QStringList lines{tearLine(QStringLiteral("2025-03-09"), QStringLiteral("sec0000A")), QStringLiteral("top")};
    // Sixty filler lines between sections push each later section well below the first screen, so
    // reaching it needs a scroll.
    const auto filler = [&lines](int count) {
        for (int i = 0; i < count; ++i)
            lines << QStringLiteral("filler line %1").arg(i);
    };
    filler(60);
    lines << tearLine(QStringLiteral("2025-03-05"), QStringLiteral("sec0000B")) << QStringLiteral("march five");
    filler(60);
    lines << tearLine(QStringLiteral("2024-06-01"), QStringLiteral("sec0000C")) << QStringLiteral("last year body");
    filler(60);
    // A 500 pixel high window keeps the text much taller than the viewport.
    open(lines.join(u'\n'), QSize(1000, 500));

    QStringList labels;
    for (const SidebarRowButton *row : sidebar().markerRows())
        labels << row->text();
    ASSERT_EQ(labels, (QStringList{"2025/03/05", "2024"}));

    QScrollBar *bar = host()->textView()->verticalScrollBar();
    QTextDocument *document = host()->textView()->document();
    // Layout top of the first block whose text equals the body line, or -1 when no block matches.
    const auto topOf = [document](const QString &text) {
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (block.text() == text)
                return document->documentLayout()->blockBoundingRect(block).top();
        }
        return -1.0;
    };
    const int viewport = host()->textView()->viewport()->height();
    // For each rail row, the editor must have scrolled, the body's block must start at or below
    // the scroll position, and within half the viewport of it.
    for (const auto &[row, body] : {std::pair{0, QStringLiteral("march five")}, {1, QStringLiteral("last year body")}}) {
        click(sidebar().markerRows().at(row));
        const qreal top = topOf(body);
        EXPECT_GT(bar->value(), 0) << body.toStdString();
        EXPECT_LE(bar->value(), top) << body.toStdString();
        EXPECT_LT(top - bar->value(), viewport / 2) << body.toStdString() << " is near the top of the editor";
    }

    // The now row scrolls to the very top and the timeline button to the very end; a maximum above
    // 0 shows that the text really scrolls.
    click(sidebar().nowRow());
    EXPECT_EQ(bar->value(), 0);
    click(sidebar().timelineButton());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(bar->maximum(), 0);
}

TEST_F(SidebarScreenTest, DarkSwitchChangesTheThemeEverywhere)
{
    open(taggedNote());
    // Light themes show the moon symbol; after the switch the sun.max symbol.
    EXPECT_EQ(sidebar().darkModeButton()->symbol(), QStringLiteral("moon"));

    click(sidebar().darkModeButton());
    // The switch stores the theme in appearance.theme: from tokyo to newYork, and back to tokyo on
    // the second click.
    EXPECT_EQ(world.settings.string(QStringLiteral("appearance.theme")), QStringLiteral("newYork"));
    EXPECT_TRUE(themes->theme().isDark());
    EXPECT_EQ(sidebar().darkModeButton()->symbol(), QStringLiteral("sun.max"));
    // The sidebar takes the dark window background, while the screen behind the editor takes the
    // dark text background.
    EXPECT_EQ(sidebar().palette().color(QPalette::Window),
              SystemColors::color(SemanticColor::windowBackground, ColorScheme::dark));
    EXPECT_EQ(screen->palette().color(QPalette::Window),
              SystemColors::color(SemanticColor::textBackground, ColorScheme::dark));
    EXPECT_EQ(column().newNoteButton()->theme(), NarveloTheme(NarveloTheme::newYork));

    click(sidebar().darkModeButton());
    EXPECT_EQ(world.settings.string(QStringLiteral("appearance.theme")), QStringLiteral("tokyo"));
    EXPECT_EQ(sidebar().darkModeButton()->symbol(), QStringLiteral("moon"));
}

TEST_F(SidebarScreenTest, NewNoteButtonPutsANoteAtTheTopAndFirstLeavesAFilter)
{
    open(taggedNote());
    NewNoteButton *button = column().newNoteButton();
    ASSERT_TRUE(button->isVisible());
    // At the column's bottom trailing corner, clear of the edges.
    const QPoint centre = button->mapTo(&column(), button->circleCentre().toPoint());
    // Each distance from the column's edge to the circle's centre is the margin plus half the
    // circle's diameter.
    EXPECT_EQ(column().width() - centre.x(), EditorColumn::kNewNoteTrailing + NewNoteButton::kCircle / 2);
    EXPECT_EQ(column().height() - centre.y(), EditorColumn::kNewNoteBottom + NewNoteButton::kCircle / 2);

    // A tag filter is set first, so the next click only leaves it and adds no section.
    click(sidebar().tagChip(QStringLiteral("仕事")));
    const int before = tearLines();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->circleCentre().toPoint());
    runEventLoopTurn();
    runEventLoopTurn();
    EXPECT_EQ(column().editorViewId(), QStringLiteral("editor")) << "the first click only leaves the filter";
    EXPECT_EQ(tearLines(), before);

    // The second click adds a section; flushPendingSave writes it to the note before the sections
    // are counted.
    QTest::mouseClick(column().newNoteButton(), Qt::LeftButton, {}, button->circleCentre().toPoint());
    screen->editorPort().flushPendingSave();
    EXPECT_EQ(tearLines(), before + 1);
    EXPECT_TRUE(world.note->content().startsWith(QStringLiteral("<!-- tear-line:")));
    // The new section is the first line of the note, not the former top section sec00003.
    EXPECT_FALSE(world.note->content().section(u'\n', 0, 0).contains(QStringLiteral("sec00003")));
}

TEST_F(SidebarScreenTest, ATagAddedInTheTagPopoverReachesTheSidebarAndItsFilter)
{
    open(taggedNote());
    BlockEditor *blocks = BlockEditor::of(*host()->coordinator());
    CardActions *actions = blocks ? CardActions::of(*blocks) : nullptr;
    ASSERT_TRUE(actions);
    const QTextDocument &document = *host()->textView()->document();
    // Three tear-line paragraphs in document order, so index 1 is the second section, the one
    // tagged 仕事.
    const QList<TextRange> tearLineRanges = EditorText::tearLineParagraphRanges(document);
    ASSERT_EQ(tearLineRanges.size(), 3);
    // The note tagged 仕事.
    actions->presentTearLineTagEditor(TextHitTest::cardAt(document, int(tearLineRanges[1].start)),
                                      QRect(100, 100, 600, 26));
    ASSERT_TRUE(actions->tagEditorView());
    actions->tagEditorView()->field()->setText(QStringLiteral("旅行"));
    QTest::keyClick(actions->tagEditorView()->field(), Qt::Key_Return);
    screen->editorPort().flushPendingSave();
    runEventLoopTurn();
    // The added tag is written after the existing one, comma-separated, into that section's tear
    // line.
    EXPECT_TRUE(world.note->content().contains(QStringLiteral("id:sec00002 tags=仕事,旅行 -->")));
    // The saved change is read on the sidebar's thread, so the new chip exists only once that
    // reading ends.
    ASSERT_TRUE(waitForSidebar());
    ASSERT_TRUE(sidebar().tagChip(QStringLiteral("旅行")));

    click(sidebar().tagChip(QStringLiteral("旅行")));
    EXPECT_EQ(column().editorViewId(), QStringLiteral("filter-tag-旅行"));
    EXPECT_TRUE(shownText().contains(QStringLiteral("work line")));
    EXPECT_FALSE(shownText().contains(QStringLiteral("reading notes")));
}

TEST_F(SidebarScreenTest, HelpListsTheKeptShortcuts)
{
    open(taggedNote());
    // The keyboard button opens the help popup; a second click removes it, so the popup pointer
    // becomes null.
    click(sidebar().keyboardButton());
    QFrame *popup = sidebar().shortcutHelpPopup();
    ASSERT_TRUE(popup);
    ASSERT_TRUE(popup->isVisible());
    QStringList shown;
    for (const QLabel *label : popup->findChildren<QLabel *>())
        shown << label->text();
    // Every kept shortcut's title and 終了 must appear among the popup's labels.
    for (const QString &title : MenuCommands::keepShortcut() + QStringList{QStringLiteral("終了")})
        EXPECT_TRUE(shown.contains(title)) << title.toStdString();
    // Keys are shown in the platform's native text, for example the one for Ctrl+N.
    EXPECT_TRUE(shown.contains(QKeySequence(Qt::CTRL | Qt::Key_N).toString(QKeySequence::NativeText)));

    click(sidebar().keyboardButton());
    EXPECT_FALSE(sidebar().shortcutHelpPopup());
}

TEST_F(SidebarScreenTest, SearchAndSettingsButtons)
{
    open(taggedNote());
    // The spy counts settingsRequested; the screen only signals and opens no settings window
    // itself.
    QSignalSpy settings(screen.get(), &JournalTimelineScreen::settingsRequested);
    click(sidebar().jumpToButton());
    EXPECT_TRUE(timeline().searchOpen());
    click(sidebar().settingsButton());
    EXPECT_EQ(settings.count(), 1);
}

// Typing does not make the sidebar read the note; a saved change does, once per turn, on
// the sidebar's worker thread, and what it read reaches the rail, the tags and the count.
TEST_F(SidebarScreenTest, SidebarReadsTheNoteAfterTheContentReactionOnly)
{
    now = QDateTime(QDate(2025, 3, 10), QTime(12, 0), QTimeZone::utc());
    open(taggedNote());
    SidebarPresenter &presenter = screen->sidebarPresenter();
    runEventLoopTurn();
    ASSERT_TRUE(waitForSidebar());
    const int start = presenter.refreshCount();
    const QList<JournalLogic::JournalNoteMarker> markersBefore = sidebar().values().markers;

    // Typing alone changes the text view but not refreshCount, and no reading is left pending.
    QTest::keyClicks(host()->textView(), QStringLiteral("typed"));
    runEventLoopTurn();
    runEventLoopTurn();
    EXPECT_EQ(presenter.refreshCount(), start) << "keystrokes alone read nothing";
    EXPECT_FALSE(presenter.isRefreshPending());

    // Two saved changes in the same turn lead to one reading: refreshCount rises by exactly one.
    world.note->setContent(world.note->content() + QStringLiteral("\n") +
                           tearLine(QStringLiteral("2025-02-01"), QStringLiteral("sec00009"), QStringLiteral("travel")));
    world.note->setContent(world.note->content() + QStringLiteral("\n- [ ] pack"));
    runEventLoopTurn();
    runEventLoopTurn();
    runEventLoopTurn();
    ASSERT_TRUE(waitForSidebar());
    EXPECT_EQ(presenter.refreshCount(), start + 1);
    EXPECT_TRUE(sidebar().tagChip(QStringLiteral("travel")));
    EXPECT_EQ(sidebar().taskChip()->text(), QStringLiteral("タスク (3)"));
    EXPECT_EQ(sidebar().values().markers, timeline().railMarkers()) << "the rail matches the note";
    // The 2025-02-01 section adds a February row to the rail.
    EXPECT_NE(sidebar().values().markers, markersBefore) << "February has a row of its own now";
}

// The screen closes while the sidebar reads on its thread: the reading is told to stop,
// waited for, and its result reaches nothing.
TEST_F(SidebarScreenTest, ClosingTheScreenWhileTheSidebarReadsIsSafe)
{
    open(taggedNote());
    auto seen = std::make_shared<HeldSidebarRunner::Seen>();
    // The held runner keeps the reading on a real thread, blocked before it reads, until the
    // presenter waits for it.
    screen->sidebarPresenter().setRunner(std::make_unique<HeldSidebarRunner>(seen));
    world.note->setContent(world.note->content() + QStringLiteral("\n- [ ] pack"));
    runEventLoopTurn();
    runEventLoopTurn();
    // Waits up to 5 seconds for the reading to start on its thread.
    ASSERT_TRUE(seen->started.tryAcquire(1, 5000));

    // Destroying the screen makes the presenter wait for the runner, which lets the held reading
    // go; finished being 1 shows that it ran to its end before reset returned.
    screen.reset();
    EXPECT_EQ(seen->finished, 1) << "the teardown waited for the reading";
    // Extra turns let any result queued by the stopped reading be delivered after the teardown.
    runEventLoopTurn();
    runEventLoopTurn();
}

} // namespace
