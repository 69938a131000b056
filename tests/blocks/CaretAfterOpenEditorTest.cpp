// A new note and a dropped file while a card editor is open: the open editor's text is
// committed first, and the caret ends where the command puts it (in the new note, below the
// dropped card), so the next typed text lands there and not beside the edited card.

#include "BlockEditFixture.h"

#include "blocks/AttachmentImporter.h"
#include "blocks/InlineSessions.h"
#include "model/CodeModel.h"
#include "model/TaskModel.h"
#include "model/TearLine.h"
#include "support/TestSupport.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimeZone>

using namespace EditorTestSupport;

namespace {

// A fixture for card editors that are open inline while a note-level command runs; openSessions
// must run before sessions is used.
class CaretAfterOpenEditorTest : public BlockEditFixture
{
protected:
    void openSessions(const QString &content, bool journal)
    {
        // Activating the window and waiting for it lets focus and input-method events reach the
        // editors.
        openBlocks(content, journal);
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        view->setFocus();
        // The InlineSessions attached to this fixture's blocks; the tests open inline editors
        // through it.
        sessions = InlineSessions::of(*blocks);
        ASSERT_TRUE(sessions);
    }

    // A key, then a word composed and committed through the input method.
    static void typeInto(QWidget *editor)
    {
        // A plain key first, then a preedit and its commit, so both ways of entering text are
        // checked at the end.
        QTest::keyClicks(editor, QStringLiteral("Q"));
        sendPreedit(editor, QStringLiteral("にほん"));
        sendCommit(editor, QStringLiteral("日本"));
    }

    // QList::value yields a null pointer for an index past the end instead of failing.
    BlockCardPtr card(int n) const { return cardsOf(*view->document()).value(n); }

    InlineSessions *sessions = nullptr;
};

TEST_F(CaretAfterOpenEditorTest, aNewNoteCommitsTheOpenTitleAndTheNextTextGoesIntoTheNewNote)
{
    // The old note's tear-line, built from a fixed UTC time and id, comes before a task card and a
    // plain line, with journal mode on.
    const QString old = TearLine::marker(QDateTime(QDate(2026, 12, 1), QTime(9, 0), QTimeZone::utc()),
                                         QStringLiteral("Ab3dE5gH"), {});
    openSessions(old + u'\n' + TaskModel{QStringLiteral("t"), false, std::nullopt}.markdown() +
                     QStringLiteral("\nbelow"),
                 true);
    // card(1) is the task, since card(0) is the tear-line.
    sessions->beginInlineTaskTitleEdit(card(1));
    ASSERT_TRUE(sessions->inlineTaskTitleEdit());
    QLineEdit *field = sessions->inlineTaskTitleEdit()->field();
    // Moves the cursor to the end without selecting, so the typing is appended: "t" becomes
    // "tQ日本".
    field->end(false);
    typeInto(field);

    // newNote closes the open task session and writes its text before the new note goes in.
    coordinator->newNote();
    EXPECT_FALSE(sessions->hasOpenSession());
    // The new note: its tear-line, then the title line the caret stands on.
    EXPECT_EQ(caret(), 2);
    // Focus is back on the view, so the next typing goes into the new title, stored as a "# "
    // heading.
    EXPECT_EQ(QApplication::focusWidget(), view);
    typeInto(view);
    const QString stored = markdown();
    EXPECT_TRUE(stored.contains(QStringLiteral("# Q日本\n"))) << qPrintable(stored);
    EXPECT_TRUE(stored.contains(TaskModel{QStringLiteral("tQ日本"), false, std::nullopt}.markdown() +
                                QStringLiteral("\n")))
        << qPrintable(stored);
}

TEST_F(CaretAfterOpenEditorTest, aDropCommitsTheOpenCodeAndTheCaretStandsBelowTheDroppedCard)
{
    openSessions(QStringLiteral("abc\n") + CodeModel{QStringLiteral("x"), QString()}.markdown() +
                     QStringLiteral("\ndef"),
                 false);
    AttachmentImporter *importer = AttachmentImporter::of(*blocks);
    ASSERT_TRUE(importer);
    // The importer's idKey yields nothing for this test.
    importer->idKey = [] { return std::nullopt; };
    const QString folder = TestSupport::freshDir(QStringLiteral("drop-open-editor"));
    // A real file on disk under a fresh folder, so the drop carries a local file URL.
    const QString path = folder + QStringLiteral("/議事録.txt");
    TestSupport::writeAll(path, "memo");

    // The inline code editor holds "xQ日本" when the drop arrives.
    sessions->beginInlineCodeEdit(card(0));
    ASSERT_TRUE(sessions->inlineCodeEdit());
    typeInto(sessions->inlineCodeEdit()->overlay());

    // Dropped on the first line, above the code card.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QTextBlock first = view->document()->firstBlock();
    // Two pixels in and halfway down the first block, moved from document to viewport coordinates
    // by subtracting both scroll offsets.
    const QPoint point = (first.layout()->position() + QPointF(2, first.layout()->boundingRect().height() / 2) -
                          QPointF(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value()))
                             .toPoint();
    QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    // The drop is sent only after the enter event was accepted.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    ASSERT_TRUE(drop.isAccepted());

    EXPECT_FALSE(sessions->hasOpenSession());
    // The file card lands after "abc" and ahead of the code card, so it is now card 0.
    const std::optional<int> dropped = blocks->positionOfCard(card(0).get());
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(std::holds_alternative<FileCard>(card(0)->model()));
    // The card is at dropped and its break follows, so dropped + 2 is the start of the line below.
    EXPECT_EQ(caret(), *dropped + 2) << "on the line below the dropped card";
    typeInto(view);
    const QString stored = markdown();
    const QString file = QStringLiteral("[議事録.txt](%1)")
                             .arg(std::get<FileCard>(card(0)->model()).url.toString(QUrl::FullyEncoded));
    // The typed text sits on its own line under the file link, and the code card keeps the
    // session's text.
    EXPECT_TRUE(stored.startsWith(QStringLiteral("abc\n") + file + QStringLiteral("\nQ日本\n"))) << qPrintable(stored);
    EXPECT_TRUE(stored.contains(CodeModel{QStringLiteral("xQ日本"), QString()}.markdown())) << qPrintable(stored);
}

} // namespace
