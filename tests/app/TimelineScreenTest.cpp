#include "AppTestSupport.h"
#include "TimelineScreenFixture.h"

#include "app/EditorColumn.h"
#include "app/JournalSidebar.h"
#include "app/JournalTimelineScreen.h"
#include "editor/Debouncer.h"
#include "editor/EditorController.h"
#include "editor/EditorHost.h"
#include "editor/NoteTextView.h"
#include "theme/ThemeService.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

QString tearLine(int day, const QString &id, const QString &tag)
{
    return QStringLiteral("<!-- tear-line:2025-03-%1T08:00:00Z id:%2 tags=%3 -->")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(id, tag);
}

QString fixtureNote()
{
    return QStringList{
        tearLine(3, QStringLiteral("sec00003"), QStringLiteral("読書")),
        QStringLiteral("reading notes"),
        tearLine(2, QStringLiteral("sec00002"), QStringLiteral("仕事")),
        QStringLiteral("work line"),
        tearLine(1, QStringLiteral("sec00001"), QStringLiteral("読書")),
        QStringLiteral("old reading"),
    }.join(u'\n');
}

TEST_F(TimelineScreenTest, AFilterBuildsANewEditorOverItsView)
{
    open(fixtureNote());
    QPointer<EditorHost> whole = host();
    ASSERT_TRUE(whole);
    EXPECT_EQ(column().editorViewId(), QStringLiteral("editor"));

    timeline().setFilter(SidebarFilter::tag(QStringLiteral("読書")));
    runEventLoopTurn();
    ASSERT_NE(host(), whole.data());
    EXPECT_EQ(column().editorViewId(), QStringLiteral("filter-tag-読書"));
    EXPECT_TRUE(shownText().contains(QStringLiteral("old reading")));
    EXPECT_FALSE(shownText().contains(QStringLiteral("work line")));
    EXPECT_EQ(screen->controller().coordinator(), host()->coordinator());
    runEventLoopTurn();
    EXPECT_FALSE(whole) << "the old editor is deleted on a later turn";

    // An edit in the view lands in the whole note.
    QTextCursor cursor = host()->textView()->textCursor();
    cursor.movePosition(QTextCursor::End);
    host()->textView()->setTextCursor(cursor);
    QTest::keyClicks(host()->textView(), QStringLiteral(" again"));
    screen->editorPort().flushPendingSave();
    EXPECT_TRUE(world.note->content().endsWith(QStringLiteral("old reading again")));
    EXPECT_TRUE(world.note->content().contains(QStringLiteral("work line")));
}

// Deleting the last note with the filter's tag inside the filtered view clears the filter
// one turn later, replaces the editor that made the change, and shows the whole note.
TEST_F(TimelineScreenTest, DeletingTheLastTaggedNoteInItsViewShowsTheWholeNote)
{
    open(fixtureNote());
    timeline().setFilter(SidebarFilter::tag(QStringLiteral("仕事")));
    runEventLoopTurn();
    QPointer<EditorHost> filtered = host();
    ASSERT_EQ(column().editorViewId(), QStringLiteral("filter-tag-仕事"));

    NoteTextView *view = filtered->textView();
    view->setFocus();
    QTextCursor cursor = view->textCursor();
    cursor.select(QTextCursor::Document);
    view->setTextCursor(cursor);
    QTest::keyClick(view, Qt::Key_Delete);
    screen->editorPort().flushPendingSave();
    EXPECT_FALSE(world.note->content().contains(QStringLiteral("work line")));
    EXPECT_TRUE(filtered) << "the editor outlives its own save";

    for (int turn = 0; turn < 3; ++turn)
        runEventLoopTurn();
    EXPECT_FALSE(timeline().filter());
    EXPECT_EQ(column().editorViewId(), QStringLiteral("editor"));
    EXPECT_FALSE(filtered);
    EXPECT_TRUE(shownText().contains(QStringLiteral("reading notes")));
    EXPECT_TRUE(shownText().contains(QStringLiteral("old reading")));
}

// A save that the merge had to change (a repeated note kept under a fresh id) leaves the
// editor's text behind the note: the editor loads its view again after the reaction.
TEST_F(TimelineScreenTest, AViewTheMergeChangedIsLoadedAgain)
{
    open(fixtureNote());
    timeline().setFilter(SidebarFilter::tag(QStringLiteral("仕事")));
    runEventLoopTurn();
    EditorCoordinator *coordinator = host()->coordinator();
    const QString view = coordinator->lastSavedMarkdown();
    ASSERT_TRUE(view.contains(QStringLiteral("id:sec00002")));

    // The editor saves the note twice over under one id.
    coordinator->inputs().content.set(view + u'\n' + view);
    runEventLoopTurn();
    EXPECT_EQ(host()->coordinator(), coordinator) << "the same editor, loaded again";
    EXPECT_TRUE(coordinator->lastSavedMarkdown().contains(QStringLiteral("id:gen00001")));
    EXPECT_EQ(coordinator->lastSavedMarkdown(), *timeline().filteredContent());
    EXPECT_EQ(world.note->content().count(QStringLiteral("work line")), 2);
}

TEST_F(TimelineScreenTest, EditorWidthFollowsTheModeCentred)
{
    struct Case
    {
        std::optional<QString> stored;
        int width;
    };
    const QList<Case> cases{
        {std::nullopt, 760},
        {QStringLiteral("standard"), 760},
        {QStringLiteral("wide"), 1080},
        {QStringLiteral("full"), 1600},
        {QStringLiteral("Wide"), 760},
    };
    // The column is what the sidebar and its hairline leave.
    open(fixtureNote(), QSize(1600 + JournalSidebar::kWidth + 1, 800));
    ASSERT_EQ(column().width(), 1600);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(absent)")).toStdString());
        if (c.stored)
            world.settings.setValue(QStringLiteral("editor.contentWidth"), *c.stored);
        else
            world.settings.remove(QStringLiteral("editor.contentWidth"));
        const QRect frame = host()->geometry();
        EXPECT_EQ(frame.width(), c.width);
        EXPECT_EQ(frame.left(), column().width() - frame.right() - 1) << "equal free space on both sides";
        EXPECT_EQ(frame.top(), EditorColumn::kTopInset);
    }
}

TEST_F(TimelineScreenTest, PlaceholderOnlyForAnEmptyWholeNoteAndClicksGoThrough)
{
    open(QString());
    QLabel *hint = column().placeholder();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QStringLiteral("入力して開始…  '/' でブロックを挿入"));
    // At the start of the centred text column's first line.
    EXPECT_EQ(hint->pos(), host()->geometry().topLeft() +
                               QPoint(EditorColumn::kPlaceholderLeft, EditorColumn::kPlaceholderTop));

    // A click on the hint reaches the editor under it.
    const QPoint at = hint->geometry().center();
    QWidget *under = column().childAt(at);
    ASSERT_NE(under, hint);
    ASSERT_TRUE(under);
    QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(&column(), at));
    EXPECT_TRUE(host()->textView()->hasFocus() || host()->textView()->viewport()->hasFocus());

    QTest::keyClicks(host()->textView(), QStringLiteral("a"));
    screen->editorPort().flushPendingSave();
    EXPECT_FALSE(hint->isVisible()) << "the first character removes the hint";

    world.note->setContent(QString());
    EXPECT_TRUE(hint->isVisible());
}

TEST_F(TimelineScreenTest, NoPlaceholderUnderAFilterEvenWhenTheViewIsEmpty)
{
    open(QStringList{tearLine(1, QStringLiteral("sec00001"), QStringLiteral("読書")), QString()}.join(u'\n'));
    EXPECT_FALSE(column().placeholder()->isVisible());
    timeline().setFilter(SidebarFilter::tag(QStringLiteral("読書")));
    runEventLoopTurn();
    EXPECT_FALSE(column().placeholder()->isVisible());
}

// Leaving a filter brings the whole note back where it was when the first filter came on,
// one turn after its editor is built; another filter in between does not move it.
TEST_F(TimelineScreenTest, ScrollPositionComesBackAfterTheFilters)
{
    QStringList lines{tearLine(3, QStringLiteral("sec00003"), QStringLiteral("読書"))};
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("line %1").arg(i);
    lines << tearLine(2, QStringLiteral("sec00002"), QStringLiteral("仕事")) << QStringLiteral("- [ ] task");
    open(lines.join(u'\n'), QSize(900, 400));
    host()->textView()->verticalScrollBar()->setValue(900);
    const qreal before = screen->editorPort().currentScrollOffset();
    ASSERT_GT(before, 0);

    timeline().setFilter(SidebarFilter::tag(QStringLiteral("仕事")));
    runEventLoopTurn();
    timeline().setFilter(SidebarFilter::tasks());
    runEventLoopTurn();
    EXPECT_EQ(timeline().savedScrollOffset(), before);

    timeline().setFilter(std::nullopt);
    runEventLoopTurn();
    EXPECT_EQ(column().editorViewId(), QStringLiteral("editor"));
    EXPECT_FALSE(timeline().savedScrollOffset()) << "taken once";
    runEventLoopTurn();
    EXPECT_EQ(screen->editorPort().currentScrollOffset(), before);
}

} // namespace
