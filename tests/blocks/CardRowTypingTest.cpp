#include "BlockEditFixture.h"

#include "model/TaskModel.h"

#include <QInputMethodEvent>

using namespace EditorTestSupport;

namespace {

const QString kTearLine = QStringLiteral("<!-- tear-line:2025-03-02T07:20:00Z id:AbCd1234 -->");

} // namespace

class CardRowTypingTest : public BlockEditFixture
{
protected:
    void compose(const QString &text)
    {
        QInputMethodEvent preedit(text, {});
        QApplication::sendEvent(view, &preedit);
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(view, &commit);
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
