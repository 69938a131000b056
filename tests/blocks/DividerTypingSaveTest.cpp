// Typing on and around a divider line: the dashes are stored as "---" alone, so whatever is
// typed into the line must end up on a line of its own, and the stored note must read back
// as the document shows it, divider included.
#include "BlockEditFixture.h"

#include "cards/DocumentAdapter.h"
#include "markdown/JournalStorage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QTextBlock>
#include <QTextLayout>

namespace {

const QString kDashes(13, QChar(0x2014));
const QString kTear1 = QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH -->");
const QString kTear2 = QStringLiteral("<!-- tear-line:2025-03-01T09:30:00Z id:Zz3dE5gH -->");

class DividerTypingSaveTest : public BlockEditFixture
{
protected:
    QTextBlock nth(int number) const { return view->document()->findBlockByNumber(number); }

    // Keys, a composition cancelled, then one committed: what a user of an input method types.
    void typeBothWays()
    {
        type(QStringLiteral("zq"));
        sendPreedit(view, QStringLiteral("にゅう"));
        sendPreedit(view, QString());
        sendPreedit(view, QStringLiteral("にゅう"));
        sendCommit(view, QStringLiteral("入"));
    }

    int linesEqualTo(const QString &line) const { return int(note.split(u'\n').count(line)); }

    int dividerBlocks() const
    {
        int count = 0;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
            count += block.text() == kDashes ? 1 : 0;
        return count;
    }
};

} // namespace

TEST_F(DividerTypingSaveTest, whatIsTypedOnADividerLineIsSavedBesideTheDividerAndReadsBackAsShown)
{
    enum Where { lineEnd, lineStart, middle, backspaceAtStart, backspaceAtEnd, selectAll };
    struct Case
    {
        const char *name;
        QString above; // the line above the divider ("" for none)
        QString below; // the line below it
        int line;      // the block typed into (0 is the first note's tear-line)
        Where where;
        int dividers;     // "---" lines stored afterwards
        QString typedLine; // the stored line that holds what was typed
    };
    const QString text = QStringLiteral("上の行");
    const QString heading = QStringLiteral("## 見出し");
    const QString item = QStringLiteral("- 項目");
    const QString image = QStringLiteral("![写真](narvelo://att/0123456789abcdef0123456789abcdef.png)");
    const QList<Case> cases = {
        {"text above, typed at its end", text, kTear2, 1, lineEnd, 1, QStringLiteral("上の行zq入")},
        {"heading above, typed at its end", heading, kTear2, 1, lineEnd, 1, QStringLiteral("## 見出しzq入")},
        {"list item above, typed at its end", item, kTear2, 1, lineEnd, 1, QStringLiteral("- 項目zq入")},
        {"text above, typed at the divider's end", text, kTear2, 2, lineEnd, 1, QStringLiteral("zq入")},
        {"heading above, typed at the divider's start", heading, kTear2, 2, lineStart, 1, QStringLiteral("zq入")},
        {"list item above, typed among the dashes", item, kTear2, 2, middle, 1, QStringLiteral("zq入")},
        {"card above, typed at the divider's end", image, kTear2, 2, lineEnd, 1, QStringLiteral("zq入")},
        {"text below, typed at the divider's end", text, QStringLiteral("次の行"), 2, lineEnd, 1,
         QStringLiteral("zq入")},
        {"text below, typed at its start", text, QStringLiteral("次の行"), 3, lineStart, 1,
         QStringLiteral("zq入次の行")},
        {"text below joined onto the divider", text, QStringLiteral("次の行"), 3, backspaceAtStart, 1,
         QStringLiteral("次の行")},
        {"the divider's dashes selected and typed over", text, kTear2, 2, selectAll, 0, QStringLiteral("zq入")},
        {"a dash taken away with Backspace", text, kTear2, 2, backspaceAtEnd, 0, QStringLiteral("上の行")},
        {"list item below, typed at the divider's start", text, item, 2, lineStart, 1, QStringLiteral("zq入")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString raw = kTear1 + u'\n' + c.above + QStringLiteral("\n---\n") + c.below
            + (c.below == kTear2 ? QStringLiteral("\n下の行") : u'\n' + kTear2 + QStringLiteral("\n下の行"));
        ASSERT_NO_FATAL_FAILURE(openBlocks(JournalStorage::save(JournalStorage::load(raw)), true));
        const QTextBlock line = nth(c.line);
        const int end = line.position() + line.length() - 1;
        switch (c.where) {
        case lineStart: placeCaret(line.position()); break;
        case middle: placeCaret(line.position() + 5); break;
        case lineEnd: placeCaret(end); break;
        case backspaceAtStart:
            placeCaret(line.position());
            key(Qt::Key_Backspace);
            break;
        case backspaceAtEnd:
            placeCaret(end);
            key(Qt::Key_Backspace);
            break;
        case selectAll: {
            QTextCursor cursor = view->textCursor();
            cursor.setPosition(line.position());
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            view->setTextCursor(cursor);
            break;
        }
        }
        if (c.where != backspaceAtStart && c.where != backspaceAtEnd)
            typeBothWays();
        ASSERT_TRUE(pause());

        EXPECT_TRUE(DocumentAdapter::read(*view->document()) == JournalStorage::load(note)) << note.toStdString();
        EXPECT_EQ(linesEqualTo(QStringLiteral("---")), c.dividers) << note.toStdString();
        EXPECT_EQ(linesEqualTo(c.typedLine), 1) << note.toStdString();
        // The lines not typed into keep their bytes.
        for (const QString &kept : {kTear1, kTear2, QStringLiteral("下の行")})
            EXPECT_EQ(linesEqualTo(kept), 1) << note.toStdString();
        EXPECT_EQ(dividerBlocks(), c.dividers);
        host.reset();
    }
}

// One undo takes back what was typed and the line it went on: the divider is as it was.
TEST_F(DividerTypingSaveTest, undoTakesBackTheTypedLineWithTheTyping)
{
    const QString start = JournalStorage::save(JournalStorage::load(kTear1 + QStringLiteral("\n上の行\n---\n") + kTear2));
    ASSERT_NO_FATAL_FAILURE(openBlocks(start, true));
    const QTextBlock divider = nth(2);
    const int blocks = view->document()->blockCount();
    placeCaret(divider.position() + divider.length() - 1);
    composeInto(view, QStringLiteral("入"));
    ASSERT_EQ(nth(3).text(), QStringLiteral("入"));
    ASSERT_EQ(view->textCursor().position(), nth(3).position() + 1);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(nth(2).text(), kDashes);
    EXPECT_EQ(view->document()->blockCount(), blocks);
    coordinator->commitSave();
    EXPECT_TRUE(DocumentAdapter::read(*view->document()) == JournalStorage::load(note));
    EXPECT_EQ(note, start);
}

// Lines pasted at a divider's end, in a note that is no journal: each goes below the
// divider, and the divider stays.
TEST_F(DividerTypingSaveTest, linesPastedOntoADividerGoBelowIt)
{
    ASSERT_NO_FATAL_FAILURE(openBlocks(QStringLiteral("上の行\n---\n下の行")));
    const QTextBlock divider = nth(1);
    placeCaret(divider.position() + divider.length() - 1);
    QGuiApplication::clipboard()->setText(QStringLiteral("一行目\n二行目"));
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(markdown(), QStringLiteral("上の行\n---\n一行目\n二行目\n下の行"));
    EXPECT_TRUE(DocumentAdapter::read(*view->document()) == MarkdownAppKit::toAttributed(note));
}

// An input method that commits part of a composition at a divider's end and keeps the rest
// composing: the preedit is left alone while it lasts, and once the composition ends (here
// cancelled, so no text comes with its end) the committed part is on a line of its own.
TEST_F(DividerTypingSaveTest, aPartCommittedDuringACompositionEndsBelowTheDivider)
{
    ASSERT_NO_FATAL_FAILURE(openBlocks(QStringLiteral("上の行\n---\n下の行")));
    const QTextBlock divider = nth(1);
    placeCaret(divider.position() + divider.length() - 1);
    sendPreedit(view, QStringLiteral("にゅうりょく"));
    QInputMethodEvent partly(QStringLiteral("りょく"), {});
    partly.setCommitString(QStringLiteral("入"));
    QCoreApplication::sendEvent(view, &partly);
    EXPECT_EQ(nth(1).layout()->preeditAreaText(), QStringLiteral("りょく")) << "the composition goes on";
    sendPreedit(view, QString());
    EXPECT_EQ(markdown(), QStringLiteral("上の行\n---\n入\n下の行"));
    EXPECT_EQ(dividerBlocks(), 1);
    EXPECT_TRUE(DocumentAdapter::read(*view->document()) == MarkdownAppKit::toAttributed(note));
}
