#include "AppTestSupport.h"
#include "TimelineScreenFixture.h"

#include "app/EditorColumn.h"
#include "app/JournalSidebar.h"
#include "app/JournalTimelineScreen.h"
#include "blocks/BlockEditor.h"
#include "blocks/TagEditSession.h"
#include "cards/BlockMarkdownCache.h"
#include "cards/CardFormat.h"
#include "cards/DocumentAdapter.h"
#include "editor/Debouncer.h"
#include "editor/EditorController.h"
#include "editor/EditorHost.h"
#include "editor/EditorText.h"
#include "editor/NoteTextView.h"
#include "markdown/AttributeKeys.h"
#include "markdown/JournalStorage.h"
#include "model/NoteReading.h"
#include "model/NoteStore.h"
#include "theme/ThemeService.h"

#include <QDebug>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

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

// The first word typed into an empty note through an input method: the hint goes while the
// preedit is shown, comes back when it is cancelled, and stays away once it is committed,
// also before the save writes the word.
TEST_F(TimelineScreenTest, PlaceholderHidesWhileAWordIsComposed)
{
    open(QString());
    QLabel *hint = column().placeholder();
    NoteTextView *view = host()->textView();
    ASSERT_TRUE(hint->isVisible());
    const auto send = [view](const QString &preedit, const QString &commit = QString()) {
        QInputMethodEvent event(preedit, {});
        if (!commit.isEmpty())
            event.setCommitString(commit);
        QCoreApplication::sendEvent(view, &event);
    };

    send(QStringLiteral("き"));
    EXPECT_FALSE(hint->isVisible());
    send(QStringLiteral("きょう"));
    EXPECT_FALSE(hint->isVisible());
    send(QString());
    EXPECT_TRUE(hint->isVisible()) << "cancelled: the note is empty again";

    send(QStringLiteral("きょう"));
    send(QString(), QStringLiteral("今日"));
    EXPECT_FALSE(hint->isVisible());
    screen->editorPort().flushPendingSave();
    EXPECT_EQ(world.note->content().section(u'\n', -1), QStringLiteral("今日"));
    EXPECT_FALSE(hint->isVisible());
}

// An input method may commit part of the text and go on composing. A composition then
// cancelled leaves that part in the note: it is saved after the usual pause, into the store
// on disk, dated as typed text is; a composition that committed nothing saves nothing. Once
// straight away, once after keys typed (and saved) on the line above.
TEST_F(TimelineScreenTest, APartCommittedBeforeACancelIsStoredLikeTypedText)
{
    now = QDateTime(QDate(2025, 3, 4), QTime(9, 0), QTimeZone::utc());
    const ManualClock clock(now.toMSecsSinceEpoch());
    editorClock = &clock;
    const QString plain = QStringLiteral("first line\nsecond line");
    const auto send = [this](const QString &preedit, const QString &commit = QString()) {
        QInputMethodEvent event(preedit, {});
        if (!commit.isEmpty())
            event.setCommitString(commit);
        QCoreApplication::sendEvent(host()->textView(), &event);
    };
    const auto stored = [this] {
        EXPECT_TRUE(world.store->save());
        NoteStore reading(world.dir + QStringLiteral("/notes.sqlite"));
        return reading.loadOrCreate()->content();
    };
    // A fresh screen over the note, the keys typed and saved, the caret at the end of the
    // second line; answers what the store holds then.
    const auto begin = [&](bool keysBefore) {
        screen.reset();
        generated = 0;
        open(plain);
        NoteTextView *view = host()->textView();
        if (keysBefore) {
            QTextCursor caret(view->document()->findBlockByNumber(0));
            caret.movePosition(QTextCursor::EndOfBlock);
            view->setTextCursor(caret);
            QTest::keyClicks(view, QStringLiteral("!"));
            EXPECT_TRUE(firePause());
        }
        QTextCursor caret(view->document()->findBlockByNumber(1));
        caret.movePosition(QTextCursor::EndOfBlock);
        view->setTextCursor(caret);
        return stored();
    };
    for (const bool keysBefore : {false, true}) {
        // The same word committed the usual way, for the note as typed text leaves it.
        const QString before = begin(keysBefore);
        send(QStringLiteral("にゅう"));
        send(QString(), QStringLiteral("入"));
        ASSERT_TRUE(firePause());
        const QString typed = stored();
        ASSERT_TRUE(typed.contains(QStringLiteral("second line入"))) << qPrintable(typed);
        ASSERT_NE(typed, QString(before).replace(QStringLiteral("second line"), QStringLiteral("second line入")))
            << "typed text is dated";

        for (const bool commitsPart : {true, false}) {
            SCOPED_TRACE(std::string(keysBefore ? "keys, then " : "") + (commitsPart ? "a part, then cancelled" : "cancelled alone"));
            ASSERT_EQ(begin(keysBefore).toStdString(), before.toStdString());
            send(QStringLiteral("にゅうりょく"));
            if (commitsPart) {
                QInputMethodEvent partly(QStringLiteral("りょく"), {});
                partly.setCommitString(QStringLiteral("入"));
                QCoreApplication::sendEvent(host()->textView(), &partly);
            }
            send(QString());
            EXPECT_EQ(stored().toStdString(), before.toStdString()) << "the save waits for its pause";
            EXPECT_EQ(firePause(), commitsPart);
            const QString expected = commitsPart ? typed : before;
            EXPECT_EQ(stored().toStdString(), expected.toStdString());
            EXPECT_EQ(world.note->content().toStdString(), expected.toStdString()) << "nothing else changed";
        }
    }
    // Taken down while its clock is still there.
    screen.reset();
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

// A small journal as the editor writes it: dated runs, tasks among other lines, and a
// newer note with a task card and a long list of errands, so that the task view is as long
// as a view whose document is costly to build again. The view ends with a task card.
QString taskJournal()
{
    QStringList lines{
        QStringLiteral("- [ ] unfiled task"),
        QStringLiteral("<!-- tear-line:2025-03-04T08:00:00Z id:sec00004 -->"),
        QStringLiteral("<!-- note-break:2025-03-04T08:05:00Z id:run00004 -->"),
        QStringLiteral("- [ ] pay the rent <!-- task:due=2025-03-10 -->"),
    };
    for (int i = 0; i < 60; ++i)
        lines << QStringLiteral("- [ ] errand %1").arg(i);
    lines << QStringList{
        QStringLiteral("<!-- tear-line:2025-03-03T08:00:00Z id:sec00003 tags=仕事 -->"),
        QStringLiteral("<!-- note-break:2025-03-03T08:05:00Z id:run00003 -->"),
        QStringLiteral("plan"),
        QStringLiteral("- [ ] write the report"),
        QStringLiteral("- [x] send the mail"),
        QStringLiteral("after"),
        QStringLiteral("<!-- tear-line:2025-03-02T08:00:00Z id:sec00002 -->"),
        QStringLiteral("<!-- note-break:2025-03-02T08:05:00Z id:run00002 -->"),
        QStringLiteral("- [ ] call the bank"),
        QStringLiteral("- [ ] renew the card <!-- task:due=2025-03-20 -->"),
        QStringLiteral("<!-- note-break -->"),
        QStringLiteral("undated line"),
    };
    return lines.join(u'\n');
}

// The first block showing `text` (after a list item's glyph and tab).
QTextBlock blockOf(const NoteTextView *view, const QString &text)
{
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text() == text || block.text().section(u'\t', 1) == text)
            return block;
    }
    ADD_FAILURE() << "no block " << text.toStdString();
    return {};
}

void caretAt(NoteTextView *view, const QTextBlock &block, bool atEnd)
{
    QTextCursor cursor(block);
    if (atEnd)
        cursor.movePosition(QTextCursor::EndOfBlock);
    view->setTextCursor(cursor);
}

QString formatText(const QTextFormat &format)
{
    QString text;
    QDebug out(&text);
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        out << it.key() << it.value();
    return text;
}

// The document as lines to compare and read in a failure: each block's text, paragraph
// format and block character format, and the formats of its text (a card's by the card's
// kind and model, read with the paragraphs; its object and serial are the build's own).
QStringList documentShape(const QTextDocument &document)
{
    QStringList shape;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString line = block.text() + u'|' + formatText(block.blockFormat()) + u'|' + formatText(block.charFormat());
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            QTextCharFormat format = it.fragment().charFormat();
            format.clearProperty(NoteKeys::cardRef.property);
            format.clearProperty(CardFormat::kCardSerial);
            line += u'|' + QString::number(it.fragment().length()) + formatText(format);
        }
        shape << line;
    }
    return shape;
}

// After an edit in the open-task view and the save, the note holds the edit with every
// other line where it was, and the editor keeps its document. The view's editor gives
// typed lines no date, since the task view's save keeps no note-break line.
//
// An ordinary edit: the view read back from the note is what the editor saved, and the
// editor keeps its caret and undo history. A line that is not a task goes into the note
// under the line it was typed after and leaves the view: the editor takes it out as an
// edit, its document then is what a new build of the view gives, the caret goes where a
// reload puts it, and the undo history starts again (an undo would bring the line back into
// the view, and its save would write the line into the note a second time).
TEST_F(TimelineScreenTest, AnEditInTheTaskViewKeepsItsEditor)
{
    struct Case
    {
        const char *name;
        std::function<void(NoteTextView *)> edit;
        QString from;
        QString to;
        bool leaves = false;
    };
    const auto returnAfter = [](NoteTextView *view, const QString &line, int returns, const QString &typed) {
        caretAt(view, blockOf(view, line), true);
        for (int i = 0; i < returns; ++i)
            QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClicks(view, typed);
    };
    const Case cases[] = {
        {"typing in a task line",
         [&](NoteTextView *view) { returnAfter(view, QStringLiteral("write the report"), 0, QStringLiteral(" today")); },
         QStringLiteral("- [ ] write the report\n"), QStringLiteral("- [ ] write the report today\n")},
        {"ticking",
         [&](NoteTextView *view) { view->onToggleTodo(blockOf(view, QStringLiteral("write the report")).position()); },
         QStringLiteral("- [ ] write the report\n"), QStringLiteral("- [x] write the report\n")},
        {"unticking",
         [&](NoteTextView *view) { view->onToggleTodo(blockOf(view, QStringLiteral("send the mail")).position()); },
         QStringLiteral("- [x] send the mail\n"), QStringLiteral("- [ ] send the mail\n")},
        {"a task added with Return",
         [&](NoteTextView *view) { returnAfter(view, QStringLiteral("send the mail"), 1, QStringLiteral("book a room")); },
         QStringLiteral("- [x] send the mail\n"), QStringLiteral("- [x] send the mail\n- [ ] book a room\n")},
        {"an empty task left by Return",
         [&](NoteTextView *view) { returnAfter(view, QStringLiteral("send the mail"), 1, QString()); },
         QStringLiteral("- [x] send the mail\n"), QStringLiteral("- [x] send the mail\n- [ ] \n")},
        {"a task added in the view's last note",
         [&](NoteTextView *view) { returnAfter(view, QStringLiteral("call the bank"), 1, QStringLiteral("later")); },
         QStringLiteral("- [ ] call the bank\n"), QStringLiteral("- [ ] call the bank\n- [ ] later\n")},
        {"a task added to the unfiled area",
         [&](NoteTextView *view) { returnAfter(view, QStringLiteral("unfiled task"), 1, QStringLiteral("first")); },
         QStringLiteral("- [ ] unfiled task\n"), QStringLiteral("- [ ] unfiled task\n- [ ] first\n")},
        {"a task removed",
         [&](NoteTextView *view) {
             QTextCursor cursor(blockOf(view, QStringLiteral("write the report")));
             cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
             view->setTextCursor(cursor);
             QTest::keyClick(view, Qt::Key_Delete);
         },
         QStringLiteral("- [ ] write the report\n"), QString()},
        {"a plain line after Return on an empty task",
         [&](NoteTextView *view) { returnAfter(view, QStringLiteral("write the report"), 2, QStringLiteral("plain words")); },
         QStringLiteral("- [ ] write the report\n"), QStringLiteral("- [ ] write the report\nplain words\n"), true},
        {"a bullet",
         [&](NoteTextView *view) { returnAfter(view, QStringLiteral("send the mail"), 2, QStringLiteral("- milk")); },
         QStringLiteral("- [x] send the mail\n"), QStringLiteral("- [x] send the mail\n- milk\n"), true},
        {"a plain line in the unfiled area",
         [&](NoteTextView *view) { returnAfter(view, QStringLiteral("unfiled task"), 2, QStringLiteral("note to self")); },
         QStringLiteral("- [ ] unfiled task\n"), QStringLiteral("- [ ] unfiled task\nnote to self\n"), true},
        {"a line after a task card",
         [&](NoteTextView *view) {
             caretAt(view, blockOf(view, QStringLiteral("errand 0")).previous(), true);
             QTest::keyClick(view, Qt::Key_Return);
             QTest::keyClicks(view, QStringLiteral("bring cash"));
         },
         QStringLiteral("<!-- task:due=2025-03-10 -->\n"), QStringLiteral("<!-- task:due=2025-03-10 -->\nbring cash\n"),
         true},
        {"a plain line in the view's last note",
         [&](NoteTextView *view) { returnAfter(view, QStringLiteral("call the bank"), 2, QStringLiteral("the end")); },
         QStringLiteral("- [ ] call the bank\n"), QStringLiteral("- [ ] call the bank\nthe end\n"), true},
        // On the empty line a view ending with a card keeps after it.
        {"a plain line after the view's last line",
         [&](NoteTextView *view) {
             caretAt(view, view->document()->lastBlock(), true);
             QTest::keyClicks(view, QStringLiteral("last words"));
         },
         QStringLiteral("<!-- task:due=2025-03-20 -->\n"), QStringLiteral("<!-- task:due=2025-03-20 -->\nlast words\n"),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openView(taskJournal(), SidebarFilter::tasks()));
        EditorCoordinator *coordinator = host()->coordinator();
        NoteTextView *view = host()->textView();
        QTextDocument *document = view->document();
        view->setFocus();
        c.edit(view);
        const int caret = view->textCursor().position();
        const QString shown = EditorText::rawText(*document);
        screen->editorPort().flushPendingSave();
        for (int turn = 0; turn < 3; ++turn)
            runEventLoopTurn();

        QString expected = taskJournal();
        ASSERT_TRUE(expected.contains(c.from));
        expected.replace(c.from, c.to);
        EXPECT_EQ(world.note->content().toStdString(), expected.toStdString());
        const QString viewText = *timeline().filteredContent();
        EXPECT_FALSE(viewText.contains(QStringLiteral("note-break")));
        // The view ends with a card: the editor's save ends with the line break of the empty
        // line after it, which the view cuts.
        EXPECT_EQ(coordinator->lastSavedMarkdown(), c.leaves ? viewText : viewText + u'\n');
        ASSERT_EQ(host()->coordinator(), coordinator);
        if (view->document() != document) {
            ADD_FAILURE() << "the document was built again";
            continue;
        }
        if (!c.leaves) {
            EXPECT_TRUE(document->isUndoAvailable()) << "the undo history is kept";
            EXPECT_EQ(view->textCursor().position(), caret);
            // The edit undoes in the view and the undo reaches the note.
            while (document->isUndoAvailable())
                coordinator->undo();
            screen->editorPort().flushPendingSave();
            runEventLoopTurn();
            EXPECT_EQ(world.note->content().toStdString(), taskJournal().toStdString());
            continue;
        }

        // The line left: the document is the view's as a new build makes it.
        EXPECT_EQ(BlockMarkdownCache::of(*document)->markdown(), viewText + u'\n');
        DocumentAdapter::BuildOptions options;
        options.theme = themes->theme();
        const std::unique_ptr<QTextDocument> fresh = DocumentAdapter::build(JournalStorage::load(viewText), options);
        EXPECT_EQ(documentShape(*document).join(u'\n'), documentShape(*fresh).join(u'\n'));
        EXPECT_TRUE(DocumentAdapter::read(*document) == DocumentAdapter::read(*fresh));
        EXPECT_EQ(view->textCursor().position(),
                  EditorText::restoredCaretLocation(shown, EditorText::rawText(*fresh), caret));
        // Nothing undoes into the note: an undo finds no step, and typing afterwards undoes
        // to the note as it was when the line left.
        EXPECT_FALSE(document->isUndoAvailable());
        EXPECT_FALSE(document->isRedoAvailable());
        coordinator->undo();
        const QString left = world.note->content();
        caretAt(view, blockOf(view, QStringLiteral("write the report")), true);
        QTest::keyClicks(view, QStringLiteral(" now"));
        screen->editorPort().flushPendingSave();
        runEventLoopTurn();
        EXPECT_EQ(world.note->content(), QString(left).replace(QStringLiteral("the report"), QStringLiteral("the report now")));
        while (document->isUndoAvailable())
            coordinator->undo();
        screen->editorPort().flushPendingSave();
        runEventLoopTurn();
        EXPECT_EQ(world.note->content(), left);
        EXPECT_EQ(view->document(), document);
    }
}

// The tag view shows the notes that carried its tag when it was chosen: a note whose tag is
// removed in the view stays in it (the tag goes from the note), so the view read back is
// what the editor saved and the editor keeps its document and undo history.
TEST_F(TimelineScreenTest, ATagRemovedInTheTagViewKeepsItsNoteAndEditor)
{
    open(fixtureNote());
    timeline().setFilter(SidebarFilter::tag(QStringLiteral("読書")));
    runEventLoopTurn();
    EditorCoordinator *coordinator = host()->coordinator();
    NoteTextView *view = host()->textView();
    const QPointer<QTextDocument> document = view->document();
    BlockEditor *blocks = BlockEditor::of(*coordinator);
    ASSERT_TRUE(blocks);
    const QList<BlockCardPtr> cards = [&] {
        QList<BlockCardPtr> found;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                if (BlockCardPtr card = CardFormat::cardOf(it.fragment().charFormat()))
                    found << card;
            }
        }
        return found;
    }();
    ASSERT_EQ(cards.size(), 2);
    TagEditSession(*blocks, cards.last()).remove(QStringLiteral("読書"));
    screen->editorPort().flushPendingSave();
    for (int turn = 0; turn < 3; ++turn)
        runEventLoopTurn();

    EXPECT_TRUE(world.note->content().contains(QStringLiteral("<!-- tear-line:2025-03-01T08:00:00Z id:sec00001 -->")));
    EXPECT_EQ(world.note->content().count(QStringLiteral("tags=読書")), 1);
    EXPECT_EQ(coordinator->lastSavedMarkdown(), *timeline().filteredContent());
    EXPECT_TRUE(shownText().contains(QStringLiteral("old reading")));
    ASSERT_EQ(host()->coordinator(), coordinator);
    EXPECT_EQ(view->document(), document.data());
    EXPECT_TRUE(document->isUndoAvailable());
}

// A view whose last line is a card: the editor's save ends with the line break of the
// empty line it keeps after the card, which the task view, cut before its last line
// break, reads back without. The editor keeps its document in both filtered views.
TEST_F(TimelineScreenTest, AViewEndingInACardKeepsItsEditor)
{
    const QString note = QStringList{
        QStringLiteral("<!-- tear-line:2025-03-03T08:00:00Z id:sec00003 tags=仕事 -->"),
        QStringLiteral("- [ ] write the report"),
        QStringLiteral("```"),
        QStringLiteral("code"),
        QStringLiteral("```"),
        QStringLiteral("- [ ] pay the rent <!-- task:due=2025-03-10 -->"),
        QStringLiteral("<!-- tear-line:2025-03-02T08:00:00Z id:sec00002 tags=読書 -->"),
        QStringLiteral("reading"),
    }.join(u'\n');
    struct Case
    {
        const char *name;
        std::optional<SidebarFilter> filter;
    };
    const Case cases[] = {
        {"tag view", SidebarFilter::tag(QStringLiteral("仕事"))},
        {"task view", SidebarFilter::tasks()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openView(note, c.filter));
        EditorCoordinator *coordinator = host()->coordinator();
        NoteTextView *view = host()->textView();
        QTextDocument *document = view->document();
        view->setFocus();
        QTextCursor cursor(document->findBlockByNumber(1));
        cursor.movePosition(QTextCursor::EndOfBlock);
        view->setTextCursor(cursor);
        QTest::keyClicks(view, QStringLiteral(" today"));
        screen->editorPort().flushPendingSave();
        for (int turn = 0; turn < 3; ++turn)
            runEventLoopTurn();

        EXPECT_TRUE(world.note->content().contains(QStringLiteral("- [ ] write the report today\n")));
        EXPECT_TRUE(world.note->content().contains(QStringLiteral("- [ ] pay the rent <!-- task:due=2025-03-10 -->")));
        if (!c.filter->isTag()) {
            EXPECT_EQ(world.note->content(),
                      QString(note).replace(QStringLiteral("the report"), QStringLiteral("the report today")));
        }
        ASSERT_EQ(host()->coordinator(), coordinator);
        EXPECT_EQ(view->document(), document);
        EXPECT_TRUE(document->isUndoAvailable());
    }
}

} // namespace

// A long journal is read from the store's file beside the window's setup (a chunk at a
// time): the window shows its top, and what is typed there, keys and an input method's
// commit (a cancelled composition leaves nothing), is saved into the whole stored note.
TEST_F(TimelineScreenTest, ALongNoteReadFromTheFileIsSavedWholeWithWhatWasTyped)
{
    QStringList lines;
    for (int i = 0; i < 6000; ++i) {
        lines << tearLine(28 - i % 28, QStringLiteral("sec%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("読書"))
              << QStringLiteral("今日の記録 %1: 日本語の本文がここに続きます。\U0001F600 and some plain words").arg(i);
    }
    const QString journal = lines.join(u'\n');
    ASSERT_GT(journal.toUtf8().size(), 3 * NoteReading::kChunkBytes) << "long enough to be read in chunks";
    world.note->setContent(journal);
    ASSERT_TRUE(world.store->save());
    const QString path = world.dir + QStringLiteral("/notes.sqlite");
    world.store = std::make_unique<NoteStore>(path);
    world.note = world.store->loadOrCreate();
    ASSERT_EQ(world.note->content().size(), journal.size());
    ASSERT_TRUE(world.note->content() == journal);

    open(journal);
    NoteTextView *view = host()->textView();
    QTextCursor caret(view->document()->findBlockByNumber(1));
    caret.movePosition(QTextCursor::EndOfBlock);
    view->setTextCursor(caret);
    QTest::keyClicks(view, QStringLiteral(" abc"));
    const auto send = [view](const QString &preedit, const QString &commit = QString()) {
        QInputMethodEvent event(preedit, {});
        if (!commit.isEmpty())
            event.setCommitString(commit);
        QCoreApplication::sendEvent(view, &event);
    };
    send(QStringLiteral("にゅう"));
    send(QString(), QStringLiteral("入"));
    send(QStringLiteral("とりけし"));
    send(QString());
    ASSERT_TRUE(firePause());
    ASSERT_TRUE(world.store->save());

    NoteStore reading(path);
    const QString stored = reading.loadOrCreate()->content();
    const QString firstText = lines.at(1);
    const qsizetype firstEnd = journal.indexOf(firstText) + firstText.size();
    EXPECT_TRUE(stored.contains(firstText + QStringLiteral(" abc入"))) << qPrintable(stored.left(400));
    EXPECT_FALSE(stored.contains(QStringLiteral("とりけし")));
    EXPECT_TRUE(stored.endsWith(journal.mid(firstEnd))) << "the whole rest of the note is kept";
}
