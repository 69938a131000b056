// Typing through an input method: the preedit, its commit and its cancel, as the input
// method sends them, against the entry dates and ids the saved note keeps.

#include "EditorHostFixture.h"

#include "model/NoteBreak.h"

#include <QInputMethodEvent>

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
