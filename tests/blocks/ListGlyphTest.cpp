#include "BlockEditFixture.h"

using namespace EditorTestSupport;

class ListGlyphTest : public BlockEditFixture
{
protected:
    void openAtEnd(const QString &content, bool journal)
    {
        openBlocks(content, journal);
        view->setFocus();
        QTextCursor end = view->textCursor();
        end.movePosition(QTextCursor::End);
        view->setTextCursor(end);
    }

    QString lastLineText() const { return view->document()->lastBlock().text(); }
};

// BackSpace on the empty item a Return continued (or at the start of an item's text) takes
// the whole drawn prefix: the line becomes a plain one, drawn and stored alike, its text
// kept; undo brings the item back.
TEST_F(ListGlyphTest, backspaceAfterTheGlyphMakesAPlainLine)
{
    const struct
    {
        const char *name;
        QString item;
    } items[] = {
        {"to-do", QStringLiteral("- [ ] a")},
        {"done to-do", QStringLiteral("- [x] a")},
        {"bullet", QStringLiteral("- a")},
        {"numbered", QStringLiteral("1. a")},
    };
    for (const auto &item : items) {
        for (const bool journal : {false, true}) {
            SCOPED_TRACE(testing::Message() << item.name << (journal ? " journal" : " plain"));
            openAtEnd(item.item, journal);
            key(Qt::Key_Return);
            const QString continued = markdown();
            key(Qt::Key_Backspace);
            EXPECT_EQ(lastLineText(), QString());
            EXPECT_FALSE(kindAt(view->document()->lastBlock().position()));
            const QString stored = markdown();
            EXPECT_FALSE(stored.contains(u'\u2610') || stored.contains(u'\u2611') || stored.contains(u'\u2022'));
            EXPECT_TRUE(stored.endsWith(item.item + u'\n')) << stored.toStdString();

            // Typed through an input method, the text goes on the plain line.
            composeInto(view, QStringLiteral("日本語"));
            EXPECT_TRUE(markdown().endsWith(item.item + QStringLiteral("\n日本語"))) << markdown().toStdString();
        }
    }
}

// Whatever part of the prefix a deletion takes (the mark, the tab, both, with text after),
// none of it is left as text and the line's text stays.
TEST_F(ListGlyphTest, noPartOfTheGlyphBecomesText)
{
    const struct
    {
        const char *name;
        int from; // within the paragraph "☐\tabc"
        int to;
        QString stored;
    } cases[] = {
        {"the tab", 1, 2, QStringLiteral("abc")},
        {"the box", 0, 1, QStringLiteral("abc")},
        {"the box and a letter", 0, 3, QStringLiteral("bc")},
        {"the tab and a letter", 1, 3, QStringLiteral("bc")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openAtEnd(QStringLiteral("- [ ] abc"), false);
        ASSERT_EQ(view->document()->firstBlock().text(), QStringLiteral("\u2610\tabc"));
        QTextCursor range = view->textCursor();
        range.setPosition(c.from);
        range.setPosition(c.to, QTextCursor::KeepAnchor);
        view->setTextCursor(range);
        key(Qt::Key_Delete);
        EXPECT_EQ(markdown(), c.stored);
        EXPECT_EQ(view->document()->firstBlock().text(), c.stored);
    }
}

// A selection that takes any part of the drawn prefix, deleted by Delete or BackSpace or
// replaced by typed or composed text: selecting it changes nothing, the glyph never becomes
// text, one undo gives back the exact item and one redo the edit again.
TEST_F(ListGlyphTest, undoAfterASelectionIntoTheGlyphGivesTheItemBack)
{
    const struct
    {
        const char *name;
        int from; // within the item "☐\tabc"
        int to;
    } cases[] = {
        {"the tab", 1, 2},
        {"the box", 0, 1},
        {"the box and a letter", 0, 3},
        {"the tab and a letter", 1, 3},
        {"the whole line", 0, 5},
    };
    enum class Way { deleteKey, backspace, typed, composed };
    for (const bool journal : {false, true}) {
        for (const Way way : {Way::deleteKey, Way::backspace, Way::typed, Way::composed}) {
            for (const auto &c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << " way " << int(way) << (journal ? " journal" : " plain"));
                openAtEnd(QStringLiteral("x\n- [ ] abc\ny"), journal);
                const QString before = markdown();
                const QString shownBefore = text();
                const QTextBlock item = view->document()->findBlockByNumber(1);
                QTextCursor range = view->textCursor();
                range.setPosition(item.position() + c.from);
                range.setPosition(item.position() + c.to, QTextCursor::KeepAnchor);
                view->setTextCursor(range);
                EXPECT_EQ(text(), shownBefore); // a selection is no edit
                if (way == Way::deleteKey)
                    key(Qt::Key_Delete);
                else if (way == Way::backspace)
                    key(Qt::Key_Backspace);
                else if (way == Way::typed)
                    type(QStringLiteral("z"));
                else
                    composeInto(view, QStringLiteral("日"));
                const QString after = markdown();
                EXPECT_FALSE(after.contains(u'\u2610') || after.contains(u'\t')) << after.toStdString();
                // The selected letters go, the typed text and the rest of the line stay.
                const QString typed = way == Way::typed ? QStringLiteral("z") : way == Way::composed ? QStringLiteral("日") : QString();
                EXPECT_EQ(view->document()->findBlockByNumber(1).text(), typed + QStringLiteral("abc").mid(std::max(c.to - 2, 0)));
                EXPECT_TRUE(after.contains(u'\n' + typed + QStringLiteral("abc").mid(std::max(c.to - 2, 0)) + u'\n'))
                    << after.toStdString();
                EXPECT_FALSE(kindAt(view->document()->findBlockByNumber(1).position()));

                coordinator->undo();
                EXPECT_EQ(markdown(), before);
                EXPECT_EQ(text(), shownBefore);
                coordinator->redo();
                EXPECT_EQ(markdown(), after);
            }
        }
    }
}
