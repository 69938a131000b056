// Typing through an input method: the preedit, its commit and its cancel, as the input
// method sends them, against the entry dates and ids the saved note keeps.

#include "EditorHostFixture.h"

#include "editor/AccentCaret.h"
#include "model/NoteBreak.h"

#include <QInputMethod>
#include <QInputMethodEvent>
#include <QTextLayout>

#include <vector>

namespace {

const QDateTime kDay1 = QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC);
const QDateTime kDay2 = QDateTime::fromSecsSinceEpoch(1740830000, Qt::UTC);
const QDateTime kDay3 = QDateTime::fromSecsSinceEpoch(1740850000, Qt::UTC);

const QStringList kLines = {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};

// Three entries of three days, each its own run.
QString journal(const QStringList &lines)
{
    return NoteBreak::marker(kDay1, QStringLiteral("AAAAAAAA")) + u'\n' + lines[0] + u'\n'
           + NoteBreak::marker(kDay2, QStringLiteral("BBBBBBBB")) + u'\n' + lines[1] + u'\n'
           + NoteBreak::marker(kDay3, QStringLiteral("CCCCCCCC")) + u'\n' + lines[2];
}

void send(QWidget *view, const QString &preedit, const QString &commit = QString(),
          const QList<QInputMethodEvent::Attribute> &attributes = {})
{
    QInputMethodEvent event(preedit, attributes);
    if (!commit.isEmpty())
        event.setCommitString(commit);
    QCoreApplication::sendEvent(view, &event);
}

// What an input method sends for one way of composing; answers the text it committed.
enum class Composing {
    commit,        // preedit, then its commit
    cancel,        // preedit, then Escape: an empty event
    run,           // several preedit updates, then the commit
    switchedOn,    // the event an input method sends when switched on, then preedit and cancel
    switchedOnRun, // the same, then a run of preedits and the commit
};

QString compose(QWidget *view, Composing how)
{
    const QInputMethodEvent::Attribute caretShown(QInputMethodEvent::Cursor, 0, 1);
    switch (how) {
    case Composing::commit:
        send(view, QStringLiteral("あ"), {}, {caretShown});
        send(view, QString(), QStringLiteral("亜"));
        return QStringLiteral("亜");
    case Composing::cancel:
        send(view, QStringLiteral("あ"), {}, {caretShown});
        send(view, QString());
        return QString();
    case Composing::switchedOn:
        send(view, QString(), {}, {caretShown});
        send(view, QStringLiteral("あ"), {}, {caretShown});
        send(view, QString());
        return QString();
    case Composing::switchedOnRun:
        send(view, QString(), {}, {caretShown});
        [[fallthrough]];
    case Composing::run: {
        const QInputMethodEvent::Attribute underline(QInputMethodEvent::TextFormat, 0, 3, QTextCharFormat());
        send(view, QStringLiteral("に"), {}, {caretShown, underline});
        send(view, QStringLiteral("にほ"), {}, {caretShown, underline});
        send(view, QStringLiteral("にほん"), {}, {caretShown, underline});
        send(view, QString(), QStringLiteral("日本"));
        return QStringLiteral("日本");
    }
    }
    return QString();
}

struct CompositionCase
{
    const char *name;
    int line;   // which of the three entries
    int offset; // in the line; -1 at its end
    Composing how;
};

} // namespace

using CompositionTest = EditorHostFixture;

TEST_F(CompositionTest, composingInAnyEntryKeepsEveryEntrysDateAndId)
{
    const std::vector<CompositionCase> cases = {
        {"commit at the end of the first entry", 0, -1, Composing::commit},
        {"cancel at the end of the first entry", 0, -1, Composing::cancel},
        {"commit in the middle of the first entry", 0, 2, Composing::commit},
        {"cancel at the end of the middle entry", 1, -1, Composing::cancel},
        {"a run of preedits in the middle of the middle entry", 1, 3, Composing::run},
        {"commit at the end of the last entry", 2, -1, Composing::commit},
        {"cancel in the middle of the last entry", 2, 1, Composing::cancel},
        {"the first event after switching the method on, then a cancel", 0, -1, Composing::switchedOn},
        {"the first event after switching the method on, then a run", 1, -1, Composing::switchedOnRun},
    };
    for (const CompositionCase &c : cases) {
        SCOPED_TRACE(c.name);
        writes = 0;
        open(journal(kLines));
        QTextBlock block = view->document()->findBlockByNumber(c.line);
        const int offset = c.offset < 0 ? block.length() - 1 : c.offset;
        placeCaret(block.position() + offset);

        const QString committed = compose(view, c.how);
        coordinator->flushPendingSave();

        QStringList expected = kLines;
        expected[c.line].insert(offset, committed);
        EXPECT_EQ(note, journal(expected));
        EXPECT_EQ(writes, committed.isEmpty() ? 0 : 1);
        // Nothing of the composition is left to undo into another entry.
        EXPECT_EQ(text(), expected.join(u'\n'));
    }
}

TEST_F(CompositionTest, deleteAtALineEndStillJoinsTheEntryBelowIntoTheOneAbove)
{
    open(journal(kLines));
    placeCaret(view->document()->firstBlock().length() - 1);
    key(Qt::Key_Delete);
    coordinator->flushPendingSave();
    // The joined paragraph keeps the upper entry's date and id; the lower one's marker goes.
    EXPECT_EQ(note, NoteBreak::marker(kDay1, QStringLiteral("AAAAAAAA")) + QStringLiteral("\nfirstsecond\n")
                        + NoteBreak::marker(kDay3, QStringLiteral("CCCCCCCC")) + QStringLiteral("\nthird"));
}

// A note written before entries were dated: a composition that leaves no text dates nothing.
TEST_F(CompositionTest, aCancelledCompositionDatesNoUndatedLine)
{
    open(QStringLiteral("plain\nlines"));
    placeCaret(5);
    compose(view, Composing::switchedOn);
    compose(view, Composing::cancel);
    coordinator->flushPendingSave();
    EXPECT_EQ(note, QStringLiteral("plain\nlines"));
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
}

// Some input methods commit part of the text and go on composing. When the composition is
// then cancelled, the committed part is an edit like any commit: saved after the usual pause
// and dated as typed text is; a composition that committed nothing changes nothing. On a
// note written before entries were dated, so that the dating shows; the composition goes
// into the second line, once right away and once after keys typed (and saved) on the first.
TEST_F(CompositionTest, aPartCommittedBeforeACancelIsSavedAndDatedLikeTypedText)
{
    const QString plain = QStringLiteral("plain\nlines");
    struct Case
    {
        const char *name;
        bool keysBefore;
        bool commitsPart;
    };
    const std::vector<Case> cases = {
        {"a part committed, then cancelled", false, true},
        {"cancelled alone", false, false},
        {"keys, then a part committed, then cancelled", true, true},
        {"keys, then cancelled alone", true, false},
    };
    // Opens the note, types the keys (saved after their pause) and puts the caret at the
    // second line's end; answers the writes so far.
    const auto begin = [&](bool keysBefore) {
        writes = 0;
        ids = 0;
        open(plain);
        if (keysBefore) {
            placeCaret(5);
            type(QStringLiteral("ab"));
            EXPECT_TRUE(pause());
        }
        const QTextBlock second = view->document()->findBlockByNumber(1);
        placeCaret(second.position() + second.length() - 1);
        return writes;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same text committed the usual way, for the note as typed text leaves it.
        begin(c.keysBefore);
        const QString before = note;
        send(view, QStringLiteral("にゅう"));
        send(view, QString(), QStringLiteral("入"));
        ASSERT_TRUE(pause());
        const QString typed = note;
        ASSERT_TRUE(typed.contains(QStringLiteral("lines入")));
        ASSERT_NE(typed, QString(before).replace(QStringLiteral("lines"), QStringLiteral("lines入")))
            << "typed text is dated";

        const int writesBefore = begin(c.keysBefore);
        ASSERT_EQ(note, before);
        send(view, QStringLiteral("にゅうりょく"));
        if (c.commitsPart) {
            QInputMethodEvent partly(QStringLiteral("りょく"), {});
            partly.setCommitString(QStringLiteral("入"));
            QCoreApplication::sendEvent(view, &partly);
            EXPECT_EQ(view->textCursor().block().layout()->preeditAreaText(), QStringLiteral("りょく"))
                << "the composition goes on";
        }
        send(view, QString());
        EXPECT_FALSE(coordinator->isComposing());
        EXPECT_EQ(coordinator->hasPendingLocalEdits(), c.commitsPart);
        EXPECT_EQ(writes, writesBefore) << "the save waits for its pause";
        EXPECT_EQ(pause(), c.commitsPart);
        EXPECT_EQ(writes, writesBefore + (c.commitsPart ? 1 : 0));
        EXPECT_EQ(note, c.commitsPart ? typed : before);
    }
}

// Another device's change while a word is being composed: it neither drops the preedit nor
// goes into it, and is in the text once the composition ends. A part the input method
// committed before the change came is a local edit the merge has to see: it is in the note
// the sync engine reads before it merges, and so in the merged note the editor loads.
TEST_F(CompositionTest, aChangeFromAnotherDeviceWaitsForTheCompositionsEnd)
{
    enum class Ending { committed, cancelled, partCommittedThenCancelled };
    for (const Ending ending : {Ending::committed, Ending::cancelled, Ending::partCommittedThenCancelled}) {
        SCOPED_TRACE(int(ending));
        const bool partly = ending == Ending::partCommittedThenCancelled;
        const QString committed = partly ? QStringLiteral("入") : QStringLiteral("亜");
        writes = 0;
        open(journal(kLines));
        QTextBlock second = view->document()->findBlockByNumber(1);
        placeCaret(second.position() + second.length() - 1);
        send(view, QStringLiteral("あ"));
        ASSERT_TRUE(coordinator->isComposing());
        QStringList local = kLines;
        if (partly) {
            QInputMethodEvent part(QStringLiteral("りょく"), {});
            part.setCommitString(committed);
            QCoreApplication::sendEvent(view, &part);
            ASSERT_TRUE(coordinator->isComposing());
            local[1] += committed;
        }

        // The sync engine commits what is pending, reads the note and writes it merged with
        // a line above the caret changed on the other device.
        coordinator->cloudSyncWillApplyRemote();
        EXPECT_EQ(note, journal(local)) << "what the merge starts from";
        EXPECT_EQ(writes, partly ? 1 : 0);
        QStringList merged = local;
        merged[0] = QStringLiteral("first, edited elsewhere");
        changeNoteFromOutside(journal(merged));
        EXPECT_TRUE(coordinator->isComposing());
        EXPECT_TRUE(view->isComposing());
        EXPECT_EQ(view->textCursor().block().layout()->preeditAreaText(),
                  partly ? QStringLiteral("りょく") : QStringLiteral("あ"));
        EXPECT_EQ(text(), local.join(u'\n'));

        if (ending == Ending::committed)
            send(view, QString(), committed);
        else
            send(view, QString());
        EXPECT_FALSE(coordinator->isComposing());
        QStringList expected = merged;
        if (ending == Ending::committed)
            expected[1] += committed;
        EXPECT_EQ(text(), expected.join(u'\n'));
        EXPECT_EQ(coordinator->hasPendingLocalEdits(), ending == Ending::committed);
        coordinator->flushPendingSave();
        EXPECT_EQ(note, journal(expected));
        EXPECT_EQ(writes, ending == Ending::cancelled ? 0 : 1);
    }
}

// The sync engine asks for pending edits while a composition that committed part of its
// text goes on: the part is written then, and a cancel afterwards still dates it as typed
// text is dated, whether another device's change came meanwhile or not. On a note written
// before entries were dated, so that the dating shows.
TEST_F(CompositionTest, aPartWrittenForTheSyncIsStillDatedWhenTheCompositionIsCancelled)
{
    const QString plain = QStringLiteral("plain\nlines");
    for (const bool remoteChange : {false, true}) {
        SCOPED_TRACE(remoteChange ? "another device's change meanwhile" : "no change from elsewhere");
        writes = 0;
        ids = 0;
        open(plain);
        const QTextBlock second = view->document()->findBlockByNumber(1);
        placeCaret(second.position() + second.length() - 1);
        send(view, QStringLiteral("にゅうりょく"));
        QInputMethodEvent partly(QStringLiteral("りょく"), {});
        partly.setCommitString(QStringLiteral("入"));
        QCoreApplication::sendEvent(view, &partly);
        ASSERT_TRUE(coordinator->isComposing());

        coordinator->cloudSyncWillApplyRemote();
        ASSERT_EQ(note, QStringLiteral("plain\nlines入")) << "what the merge starts from";
        if (remoteChange)
            changeNoteFromOutside(QStringLiteral("plain, edited elsewhere\nlines入"));
        send(view, QString());
        EXPECT_FALSE(coordinator->isComposing());
        coordinator->flushPendingSave();

        const QStringList lines = note.split(u'\n');
        const qsizetype at = lines.indexOf(QStringLiteral("lines入"));
        ASSERT_GT(at, 0) << note.toStdString();
        EXPECT_TRUE(NoteBreak::date(lines[at - 1]).has_value()) << "the committed part is dated: " << note.toStdString();
        EXPECT_EQ(lines.front(), remoteChange ? QStringLiteral("plain, edited elsewhere") : QStringLiteral("plain"));

        // An undo takes the date only with the part it dates.
        key(Qt::Key_Z, Qt::ControlModifier);
        coordinator->flushPendingSave();
        const QStringList undone = note.split(u'\n');
        const qsizetype still = undone.indexOf(QStringLiteral("lines入"));
        if (still >= 0) {
            EXPECT_TRUE(still > 0 && NoteBreak::date(undone[still - 1])) << "undated after an undo: " << note.toStdString();
        }
    }
}

// The input method puts its candidate list under the rectangle the view names, mapped into
// the window by the transform Qt keeps for the focused widget; an empty rectangle it takes
// for no answer.
TEST_F(CompositionTest, theInputMethodIsToldWhereTheCaretIs)
{
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines.append(QStringLiteral("行 %1").arg(i));
    open(lines.join(u'\n'), false);
    // The editor inside a window of its own, as the timeline's column holds it.
    QWidget window;
    window.resize(900, 700);
    host->setParent(&window);
    host->setGeometry(50, 30, 800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    const auto expectCaretRectangle = [this](const char *when) {
        SCOPED_TRACE(when);
        QCoreApplication::processEvents();
        const QRect caret = view->cursorRect();
        const QRectF answered = view->inputMethodQuery(Qt::ImCursorRectangle).toRectF();
        EXPECT_EQ(answered.toRect(), QRect(caret.topLeft(), QSize(AccentCaret::kWidth, caret.height())));
        // What the platform's input method reads: the answer mapped into the window.
        const QRect inWindow = QGuiApplication::inputMethod()->cursorRectangle().toRect();
        EXPECT_TRUE(inWindow.isValid());
        EXPECT_EQ(inWindow.topLeft(), view->viewport()->mapTo(view->window(), caret.topLeft()));
        EXPECT_EQ(inWindow.height(), caret.height());
    };

    placeCaret(view->document()->findBlockByNumber(3).position() + 2);
    send(view, QStringLiteral("あ"));
    send(view, QString(), QStringLiteral("亜"));
    type(QStringLiteral("abc"));
    expectCaretRectangle("after typing");

    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    placeCaret(view->cursorForPosition(QPoint(100, 100)).position());
    send(view, QStringLiteral("か"));
    expectCaretRectangle("after scrolling, composing");
    send(view, QString());

    window.resize(620, 480);
    host->setGeometry(20, 10, 560, 440);
    placeCaret(view->cursorForPosition(QPoint(80, 60)).position());
    expectCaretRectangle("after a resize");

    // The column centres the editor again: the editor moves in its window, the view with it.
    host->move(90, 40);
    send(view, QStringLiteral("き"));
    expectCaretRectangle("after the editor moved in its window");
    send(view, QString());

    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    placeCaret(view->document()->characterCount() - 1);
    expectCaretRectangle("at the end of the note");
    host.reset(); // before the window that holds it
}
