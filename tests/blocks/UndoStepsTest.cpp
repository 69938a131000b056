#include "BlockEditFixture.h"

#include "blocks/BlockFormats.h"
#include "blocks/EditorSheets.h"
#include "blocks/ScheduleEditSheet.h"
#include "cards/MediaCards.h"
#include "editor/TextHitTest.h"
#include "model/TaskModel.h"

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>

using namespace EditorTestSupport;

namespace {

const QString kTearLine = QStringLiteral("<!-- tear-line:2025-03-01T07:20:00Z id:AbCd1234 -->");

// A journal long enough to scroll, with `block` in its middle.
QString longJournal(const QString &block)
{
    QStringList lines{QStringLiteral("<!-- tear-line:2025-03-02T07:20:00Z id:Top00001 -->")};
    for (int i = 0; i < 60; ++i)
        lines << QStringLiteral("前の行 %1").arg(i);
    lines << block;
    for (int i = 0; i < 60; ++i)
        lines << QStringLiteral("後の行 %1").arg(i);
    return lines.join(u'\n');
}

} // namespace

class UndoStepsTest : public BlockEditFixture
{
protected:
    void openJournal(const QString &content)
    {
        openBlocks(content, true);
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        view->setFocus();
    }

    // The card of `kind` nearest the middle of the text.
    BlockCardPtr middleCard(BlockKind kind) const
    {
        const QList<BlockCardPtr> cards = cardsOf(*view->document());
        for (auto it = cards.rbegin(); it != cards.rend(); ++it)
            if ((*it)->kind() == kind)
                return *it;
        return nullptr;
    }

    int positionOf(const BlockCardPtr &card) const { return *blocks->positionOfCard(card.get()); }

    // Scrolls the card into the middle of the view and puts the caret on the text above it.
    void scrollToCard(const BlockCardPtr &card)
    {
        const int position = positionOf(card);
        placeCaret(position - 2);
        const QRectF rect = TextHitTest::cardRect(*view->document(), position);
        view->verticalScrollBar()->setValue(int(rect.top()) - view->viewport()->height() / 2);
    }
};

// After undo and redo of any card step the caret stands after the card and the view does
// not move: the next letter lands below the card, not before the first tear-line.
TEST_F(UndoStepsTest, undoAndRedoOfACardStepKeepTheCaretAfterTheCardAndTheView)
{
    struct Case
    {
        const char *name;
        QString block;
        BlockKind kind;
        std::function<void(const BlockCardPtr &)> step;
    };
    const QList<Case> cases{
        {"task tick", TaskModel{QStringLiteral("買い物"), false, std::nullopt}.markdown(), BlockKind::task,
         [this](const BlockCardPtr &card) {
             const QRectF rect = TextHitTest::cardRect(*view->document(), positionOf(card));
             QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                               QPoint(int(rect.left()) + 20 - view->horizontalScrollBar()->value(),
                                      int(rect.top()) + 20 - view->verticalScrollBar()->value()));
         }},
        {"schedule sheet", QStringLiteral("<!-- schedule:2025-03-01 -->\n09:00|a\n<!-- /schedule -->"),
         BlockKind::schedule,
         [this](const BlockCardPtr &card) {
             ScheduleEditSheet *sheet = EditorSheets::of(*blocks)->presentScheduleEditor(card);
             ASSERT_TRUE(sheet);
             sheet->textField(0)->setText(QStringLiteral("会議"));
             sheet->onDone();
         }},
        {"image size", QStringLiteral("![写真](narvelo://att/0123456789abcdef0123456789abcdef.png)"), BlockKind::image,
         [this](const BlockCardPtr &card) {
             const QRectF rect = TextHitTest::cardRect(*view->document(), positionOf(card));
             std::unique_ptr<QMenu> menu(view->contextMenuAt(
                 QPoint(int(rect.left()) + 10 - view->horizontalScrollBar()->value(),
                        int(rect.top()) + 10 - view->verticalScrollBar()->value())));
             ASSERT_TRUE(menu);
             QAction *large = menuItem(*menu, QStringLiteral("大"));
             ASSERT_TRUE(large);
             large->trigger();
         }},
        {"tear-line date", kTearLine, BlockKind::tearLine,
         [this](const BlockCardPtr &card) {
             blocks->commitTearLineDate(static_cast<const TearLineAttachment &>(*card), QDate(2025, 2, 27),
                                          std::nullopt);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openJournal(longJournal(c.block));
        const BlockCardPtr card = middleCard(c.kind);
        ASSERT_TRUE(card);
        const QString before = markdown();
        scrollToCard(card);
        c.step(card);
        const QString after = markdown();
        ASSERT_NE(after, before);
        const BlockCardPtr changed = middleCard(c.kind);
        const int position = positionOf(changed);
        const int scroll = view->verticalScrollBar()->value();
        ASSERT_GT(scroll, 0);

        // The view stays, moving at most as far as the caret after a card grown back needs.
        const auto expectViewKept = [&] {
            EXPECT_NEAR(view->verticalScrollBar()->value(), scroll, view->viewport()->height() / 4);
            EXPECT_TRUE(view->viewport()->rect().contains(view->cursorRect()));
        };
        coordinator->undo();
        EXPECT_EQ(markdown(), before);
        EXPECT_EQ(caret(), positionOf(middleCard(c.kind)) + 1);
        expectViewKept();

        coordinator->redo();
        EXPECT_EQ(markdown(), after);
        EXPECT_EQ(caret(), position + 1);
        expectViewKept();
    }
}

// The journal stamp the first letter of a new paragraph gets is no step of its own: one undo
// takes the whole word, one redo brings it back, typed as keys or through an input method.
TEST_F(UndoStepsTest, oneUndoTakesAWordTypedOnANewLine)
{
    const QString note = kTearLine + QStringLiteral("\n前からある行");
    for (const bool composed : {false, true}) {
        SCOPED_TRACE(composed ? "input method" : "keys");
        openJournal(note);
        const QString before = markdown();
        QTextCursor end = view->textCursor();
        end.movePosition(QTextCursor::End);
        view->setTextCursor(end);
        key(Qt::Key_Return);
        const QString withLine = markdown();
        if (composed) {
            // One composition growing as it is typed, then committed.
            for (const QString &preedit : {QStringLiteral("に"), QStringLiteral("にほ"), QStringLiteral("にほんご")}) {
                QInputMethodEvent event(preedit, {});
                QApplication::sendEvent(view, &event);
            }
            QInputMethodEvent commit;
            commit.setCommitString(QStringLiteral("日本語"));
            QApplication::sendEvent(view, &commit);
        } else {
            type(QStringLiteral("hello"));
        }
        const QString typed = markdown();
        ASSERT_TRUE(typed.endsWith(composed ? QStringLiteral("\n日本語") : QStringLiteral("\nhello")));

        coordinator->undo();
        EXPECT_EQ(markdown(), withLine);
        coordinator->redo();
        EXPECT_EQ(markdown(), typed);
        coordinator->undo();
        coordinator->undo();
        EXPECT_EQ(markdown(), before);
    }
}

// A word typed into the middle of a stamped paragraph and one typed after moving elsewhere
// stay steps of their own.
TEST_F(UndoStepsTest, wordsTypedApartStayStepsOfTheirOwn)
{
    openJournal(kTearLine + QStringLiteral("\n前からある行"));
    QTextCursor end = view->textCursor();
    end.movePosition(QTextCursor::End);
    view->setTextCursor(end);
    key(Qt::Key_Return);
    type(QStringLiteral("one"));
    const QString first = markdown();
    placeCaret(int(EditorText::rawText(*view->document()).indexOf(QStringLiteral("前からある行"))));
    type(QStringLiteral("two"));
    EXPECT_TRUE(markdown().contains(QStringLiteral("two前からある行")));
    coordinator->undo();
    EXPECT_EQ(markdown(), first);
}
