#include "BlockEditFixture.h"

#include "model/TaskModel.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>

using namespace EditorTestSupport;

namespace {

const QString kTearLine = QStringLiteral("<!-- tear-line:2025-03-02T07:20:00Z id:AbCd1234 -->");

} // namespace

class CardRowTypingTest : public BlockEditFixture
{
protected:
    void compose(const QString &text)
    {
        composeInto(view, text);
    }

    // The text the editor shows, and the text it shows once the stored note is loaded again.
    std::pair<QString, QString> shownAndReloaded(bool journal)
    {
        const QString shown = EditorText::rawText(*view->document());
        const QString stored = markdown();
        openBlocks(stored, journal);
        return {shown, EditorText::rawText(*view->document())};
    }
};

// Text typed, composed or typed after a composition was cancelled on a card's row, before
// or after the card, goes on a line of its own right after the card: the view draws it where
// the note stores it, and one undo takes it with its line.
TEST_F(CardRowTypingTest, textTypedOnACardRowGoesOnANewLineAfterTheCard)
{
    const struct
    {
        const char *name;
        QString note;
        int cardLine;
    } notes[] = {
        {"tear-line at the top", kTearLine + QStringLiteral("\n本文"), 0},
        {"task in the middle", kTearLine + QStringLiteral("\n前\n") + TaskModel{QStringLiteral("t"), false, std::nullopt}.markdown()
                                   + QStringLiteral("\n後"),
         2},
        {"code at the end", kTearLine + QStringLiteral("\n前\n```\nx\n```"), 2},
    };
    enum class Way { keys, inputMethod, afterCancel };
    for (const auto &note : notes) {
        for (const bool journal : {true, false}) {
            for (const bool beforeCard : {true, false}) {
                for (const Way way : {Way::keys, Way::inputMethod, Way::afterCancel}) {
                    SCOPED_TRACE(testing::Message() << note.name << (journal ? " journal" : " plain")
                                                    << (beforeCard ? " before" : " after") << " way " << int(way));
                    openBlocks(note.note, journal);
                    view->setFocus();
                    const QString before = markdown();
                    const QTextBlock card = view->document()->findBlockByNumber(note.cardLine);
                    placeCaret(card.position() + (beforeCard ? 0 : 1));
                    if (way == Way::keys) {
                        type(QStringLiteral("xy"));
                    } else if (way == Way::inputMethod) {
                        compose(QStringLiteral("日本"));
                    } else {
                        QInputMethodEvent preedit(QStringLiteral("にほ"), {});
                        QApplication::sendEvent(view, &preedit);
                        QInputMethodEvent cancel;
                        QApplication::sendEvent(view, &cancel);
                        type(QStringLiteral("xy"));
                    }
                    const QString typed = way == Way::inputMethod ? QStringLiteral("日本") : QStringLiteral("xy");
                    const QTextBlock cardNow = view->document()->findBlockByNumber(note.cardLine);
                    EXPECT_EQ(cardNow.length(), 2); // the card alone
                    EXPECT_EQ(cardNow.next().text(), typed);
                    EXPECT_EQ(caret(), cardNow.next().position() + typed.size());

                    coordinator->undo();
                    EXPECT_EQ(markdown(), before);

                    coordinator->redo();
                    const auto [shown, reloaded] = shownAndReloaded(journal);
                    EXPECT_EQ(shown, reloaded);
                }
            }
        }
    }
}

// Text pasted (keys, the context menu's path) or dropped from another program on a card's
// row, over a selection that ends beside the card too, goes on a line of its own after the
// card like typed text: drawn where the note stores it, one undo takes it with its line.
TEST_F(CardRowTypingTest, textPastedOrDroppedOnACardRowGoesOnANewLineAfterTheCard)
{
    const QString note = kTearLine + QStringLiteral("\n前\n```\nx\n```\n後");
    enum class Way { pasteKeys, pasteMenu, drop, pasteOverSelection };
    for (const int cardLine : {0, 2}) {
        for (const bool beforeCard : {true, false}) {
            for (const Way way : {Way::pasteKeys, Way::pasteMenu, Way::drop, Way::pasteOverSelection}) {
                for (const QString &pasted : {QStringLiteral("貼る"), QStringLiteral("一\n二")}) {
                    SCOPED_TRACE(testing::Message() << "card line " << cardLine << (beforeCard ? " before" : " after")
                                                    << " way " << int(way) << " " << pasted.toStdString());
                    openBlocks(note, true);
                    view->setFocus();
                    const QString before = markdown();
                    const QTextBlock card = view->document()->findBlockByNumber(cardLine);
                    const int at = card.position() + (beforeCard ? 0 : 1);
                    QMimeData *mime = new QMimeData;
                    mime->setText(pasted);
                    if (way == Way::drop) {
                        QTextCursor there(view->document());
                        there.setPosition(at);
                        const QPoint point = view->cursorRect(there).center();
                        ASSERT_EQ(view->document()->findBlock(view->dropCharacterIndex(point)).blockNumber(), cardLine);
                        QDragEnterEvent enter(point, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
                        QCoreApplication::sendEvent(view->viewport(), &enter);
                        QDropEvent drop(point, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
                        QCoreApplication::sendEvent(view->viewport(), &drop);
                        EXPECT_TRUE(drop.isAccepted());
                        delete mime;
                    } else {
                        QGuiApplication::clipboard()->setMimeData(mime);
                        if (way == Way::pasteOverSelection) {
                            // From the card's row end into the line below: the replaced
                            // text would otherwise pull the card's row onto that line.
                            placeCaret(card.position() + 1);
                            QTextCursor selection = view->textCursor();
                            selection.setPosition(card.next().position() + 1, QTextCursor::KeepAnchor);
                            view->setTextCursor(selection);
                        } else {
                            placeCaret(at);
                        }
                        if (way == Way::pasteMenu)
                            view->paste();
                        else
                            key(Qt::Key_V, Qt::ControlModifier);
                    }
                    const QTextBlock cardNow = view->document()->findBlockByNumber(cardLine);
                    EXPECT_EQ(cardNow.length(), 2); // the card alone
                    const QString firstLine = pasted.section(u'\n', 0, 0);
                    EXPECT_TRUE(cardNow.next().text().startsWith(firstLine)) << cardNow.next().text().toStdString();
                    const auto [shown, reloaded] = shownAndReloaded(true);
                    EXPECT_EQ(shown, reloaded);
                    if (way != Way::drop) {
                        openBlocks(note, true);
                        QGuiApplication::clipboard()->setText(pasted);
                        placeCaret(at);
                        view->paste();
                        coordinator->undo();
                        EXPECT_EQ(markdown(), before);
                    }
                }
            }
        }
    }
}

// Text put on a card's row by keys, by an input method or by a paste, then a change from
// another device applied as an edit of its lines: the view shows what a whole reload of the
// new note shows, without a line beside a card or an extra empty line at the end.
TEST_F(CardRowTypingTest, aRemoteChangeAfterTextOnACardRowShowsWhatAReloadShows)
{
    const QString older = QStringLiteral("<!-- tear-line:2025-03-01T07:20:00Z id:EfGh5678 -->");
    const QString notes[] = {
        kTearLine + QStringLiteral("\n本文\n") + older + QStringLiteral("\n古い"),
        kTearLine + QStringLiteral("\n前\n") + older + QStringLiteral("\n古い\n```\nx\n```"),
    };
    enum class Way { keys, inputMethod, paste };
    const std::function<QString(QString)> changes[] = {
        [](QString text) { return text + QStringLiteral("\n遠く"); },
        [](QString text) { return text.replace(QStringLiteral("古い"), QStringLiteral("古い遠く")); },
        [](QString text) { return QStringLiteral("<!-- tear-line:2025-03-03T07:20:00Z id:Zzzz9999 -->\n新\n") + text; },
        [](QString text) { return text.endsWith(u'\n') ? text.chopped(1) : text + u'\n'; },
    };
    int edits = 0;
    for (const QString &note : notes) {
        for (const int cardLine : {0, 2, 4}) {
            for (const bool beforeCard : {true, false}) {
                for (const Way way : {Way::keys, Way::inputMethod, Way::paste}) {
                    for (size_t change = 0; change < std::size(changes); ++change) {
                        SCOPED_TRACE(testing::Message() << note.toStdString() << " card line " << cardLine
                                                        << (beforeCard ? " before" : " after") << " way " << int(way)
                                                        << " change " << change);
                        openBlocks(note, true);
                        const QTextBlock card = view->document()->findBlockByNumber(cardLine);
                        if (card.text() != QString(QChar(0xFFFC)))
                            continue;
                        view->setFocus();
                        placeCaret(card.position() + (beforeCard ? 0 : 1));
                        if (way == Way::keys) {
                            type(QStringLiteral("xy"));
                        } else if (way == Way::inputMethod) {
                            compose(QStringLiteral("日本"));
                        } else {
                            QGuiApplication::clipboard()->setText(QStringLiteral("一\n二"));
                            key(Qt::Key_V, Qt::ControlModifier);
                        }
                        const QString content = changes[change](markdown());
                        const QTextDocument *document = view->document();
                        changeNoteFromOutside(content);
                        edits += view->document() == document;
                        const QString shown = EditorText::rawText(*view->document());
                        openBlocks(content, true);
                        EXPECT_EQ(shown, EditorText::rawText(*view->document()));
                    }
                }
            }
        }
    }
    // Most of them are applied as edits of their lines; some are rebuilt whole.
    EXPECT_GT(edits, 90);
}

// An edit that joins a line to a card's row (Delete at the row's end, BackSpace at the start
// of the line below or before the card, a selection across the row's edge deleted, typed
// over or composed over) leaves the card alone on its line: the text stays on a line of its
// own, drawn where the note stores it, and one undo gives back the note as it was.
TEST_F(CardRowTypingTest, anEditJoiningALineToACardRowLeavesTheCardAlone)
{
    const QString note = kTearLine + QStringLiteral("\n前\n```\nx\n```\n後の行\n最後");
    enum class Way { deleteAtRowEnd, backspaceBelow, backspaceBeforeCard, selectionDeleted, selectionTyped,
                     selectionComposed, selectionFromAboveTyped };
    for (const bool journal : {true, false}) {
        for (const Way way : {Way::deleteAtRowEnd, Way::backspaceBelow, Way::backspaceBeforeCard, Way::selectionDeleted,
                              Way::selectionTyped, Way::selectionComposed, Way::selectionFromAboveTyped}) {
            SCOPED_TRACE(testing::Message() << "way " << int(way) << (journal ? " journal" : " plain"));
            openBlocks(note, journal);
            view->setFocus();
            const QString before = markdown();
            const QTextBlock card = view->document()->findBlockByNumber(2);
            const auto select = [&](int from, int to) {
                QTextCursor range = view->textCursor();
                range.setPosition(from);
                range.setPosition(to, QTextCursor::KeepAnchor);
                view->setTextCursor(range);
            };
            switch (way) {
            case Way::deleteAtRowEnd:
                placeCaret(card.position() + 1);
                key(Qt::Key_Delete);
                break;
            case Way::backspaceBelow:
                placeCaret(card.next().position());
                key(Qt::Key_Backspace);
                break;
            case Way::backspaceBeforeCard:
                placeCaret(card.position());
                key(Qt::Key_Backspace);
                break;
            case Way::selectionDeleted:
                select(card.position() + 1, card.next().position() + 1);
                key(Qt::Key_Delete);
                break;
            case Way::selectionTyped:
                select(card.position() + 1, card.next().position() + 1);
                type(QStringLiteral("z"));
                break;
            case Way::selectionComposed:
                select(card.position() + 1, card.next().position() + 1);
                compose(QStringLiteral("日"));
                break;
            case Way::selectionFromAboveTyped:
                select(card.previous().position() + 1, card.position());
                type(QStringLiteral("z"));
                break;
            }
            const QTextBlock cardNow = blockAt(view->document()->find(QString(QChar(0xFFFC)), card.previous().position()).selectionStart());
            EXPECT_EQ(cardNow.text(), QString(QChar(0xFFFC))); // the card alone
            const QString after = markdown();
            EXPECT_TRUE(after.contains(QStringLiteral("```\nx\n```"))) << after.toStdString();
            coordinator->undo();
            EXPECT_EQ(markdown(), before);
            coordinator->redo();
            EXPECT_EQ(markdown(), after);
            const auto [shown, reloaded] = shownAndReloaded(journal);
            EXPECT_EQ(shown, reloaded);
        }
    }
}
