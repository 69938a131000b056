// An outside change of the note is applied as an edit of the blocks it touched; the
// document must then save to what a whole reload of the new content saves to.
#include "EditorHostFixture.h"

#include "cards/BlockMarkdownCache.h"
#include "cards/DocumentAdapter.h"
#include "markdown/JournalStorage.h"

#include <QScrollBar>
#include <QTextBlock>

namespace {

QString marker(int day, int section)
{
    return QStringLiteral("<!-- note-break:2025-03-%1T08:00:00Z id:Sect%2 -->")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(section, 4, 10, QLatin1Char('0'));
}

// Dated runs of mixed blocks, newest first.
QString journal(int runs = 12)
{
    QStringList lines;
    for (int s = 0; s < runs; ++s) {
        lines << marker(28 - s % 28, s) << QStringLiteral("# Day %1").arg(s) << QStringLiteral("plain text %1").arg(s)
              << QStringLiteral("1. first") << QStringLiteral("2. second") << QStringLiteral("- bullet")
              << QStringLiteral("```") << QStringLiteral("code %1").arg(s) << QStringLiteral("```")
              << QStringLiteral("| a | b |") << QStringLiteral("| --- | --- |") << QStringLiteral("| 1 | 2 |")
              << QStringLiteral("after the table");
    }
    lines << QStringLiteral("last line");
    return lines.join(u'\n');
}

class RemoteChangeEditTest : public EditorHostFixture
{
protected:
    static QString savedAfterWholeReload(const QString &content)
    {
        const std::unique_ptr<QTextDocument> document = DocumentAdapter::build(JournalStorage::load(content), {});
        return JournalStorage::save(DocumentAdapter::read(*document));
    }
    QString savedNow()
    {
        return BlockMarkdownCache::of(*view->document())->markdown();
    }
};

TEST_F(RemoteChangeEditTest, theEditedDocumentSavesAsAWholeReload)
{
    const QString base = journal();
    // What a peer's writer makes of `text`.
    auto written = [](const QString &text) { return savedAfterWholeReload(text); };
    auto replaced = [&](const QString &from, const QString &to) {
        QString changed = base;
        const qsizetype at = changed.indexOf(from);
        EXPECT_GE(at, 0) << from.toStdString();
        return changed.replace(at, from.size(), to);
    };
    const struct
    {
        const char *name;
        QString content;
        bool asEdit;
    } cases[] = {
        {"one line", replaced(QStringLiteral("plain text 5"), QStringLiteral("plain text five")), true},
        {"a line added", replaced(QStringLiteral("plain text 5"), QStringLiteral("plain text 5\nnew line")), true},
        {"a section added on top", marker(29, 99) + QStringLiteral("\nnew day\n- item\n") + base, true},
        {"a run removed",
         [&] {
             QString changed = base;
             const qsizetype from = changed.indexOf(marker(27, 1));
             return changed.remove(from, changed.indexOf(marker(26, 2)) - from);
         }(),
         true},
        {"a marker removed", replaced(marker(27, 1) + QStringLiteral("\n# Day 1"), QStringLiteral("# Day 1")), true},
        {"a grouped block", replaced(QStringLiteral("code 3"), QStringLiteral("code three\nmore code")), true},
        {"a table row",
         replaced(QStringLiteral("| 1 | 2 |\nafter the table"),
                  QStringLiteral("| 1 | 2 |\n| 3 | 4 |\nafter the table")),
         true},
        {"a marker's date",
         replaced(marker(24, 4), QStringLiteral("<!-- note-break:2025-03-24T09:30:00Z id:Sect0004 -->")), true},
        {"the last line", base + QStringLiteral(" and more"), true},
        // Read alone, a text ending with a card gets an empty line after it; here the next
        // run follows instead.
        {"a run that now ends with a card",
         replaced(QStringLiteral("| 1 | 2 |\nafter the table"), QStringLiteral("| 1 | 2 |")), true},
        {"an open fence", replaced(QStringLiteral("plain text 2"), QStringLiteral("```")), false},
        // Plain lines that begin like a block's lines, as a peer's writer writes them: an
        // opening line carries its guard only where lines below close it (here the run's
        // code block closes the fence). One left unpaired could pair with a line outside the
        // stretch, so it is rebuilt whole.
        {"a plain fence line", written(replaced(QStringLiteral("plain text 5"), QStringLiteral("\u200B```"))),
         true},
        {"a plain toggle opening", written(replaced(QStringLiteral("plain text 5"), QStringLiteral("\u200B<details>"))),
         false},
        {"a plain schedule opening",
         written(replaced(QStringLiteral("plain text 5"), QStringLiteral("\u200B<!-- schedule:2025-03-01 -->"))),
         false},
        {"plain closing lines",
         written(replaced(QStringLiteral("plain text 5"), QStringLiteral("</details>\n<!-- /schedule -->"))), false},
        {"a plain table bar and list marks",
         written(replaced(QStringLiteral("plain text 5"),
                          QStringLiteral("\u200B| no table\n\u200B- no list\n\u200B1. no number\n\u200B> no quote"))),
         true},
        {"a large change", QString(base).replace(QStringLiteral("plain"), QStringLiteral("Plain")), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(base);
        coordinator->commitSave();
        const QTextDocument *before = view->document();
        changeNoteFromOutside(c.content);
        EXPECT_EQ(view->document() == before, c.asEdit);
        EXPECT_EQ(savedNow(), savedAfterWholeReload(c.content));
        // The content received is the saved text itself, not a copy of it.
        if (c.asEdit) {
            EXPECT_TRUE(savedNow().isSharedWith(note));
        }
        EXPECT_EQ(view->document()->availableUndoSteps(), 0);
        EXPECT_FALSE(coordinator->hasPendingLocalEdits());
        // Typing afterwards saves as the whole save does, save after save.
        for (const char *letters : {"z", "yy"}) {
            type(QString::fromLatin1(letters));
            coordinator->flushPendingSave();
            EXPECT_EQ(note, JournalStorage::save(DocumentAdapter::read(*view->document()))) << letters;
        }
        host.reset();
    }
}

// In a note of many thousand characters the common ends are found a chunk at a time:
// a change anywhere in it is still an edit of its own run only.
TEST_F(RemoteChangeEditTest, aChangeInALargeNoteIsAnEditOfItsRunOnly)
{
    const QString base = journal(400);
    ASSERT_GT(base.size(), 50'000);
    auto replaced = [](QString text, const QString &from, const QString &to) {
        const qsizetype at = text.indexOf(from);
        EXPECT_GE(at, 0) << from.toStdString();
        return text.replace(at, from.size(), to);
    };
    const struct
    {
        const char *name;
        QString content;
    } cases[] = {
        {"near the top", replaced(base, QStringLiteral("plain text 1\n"), QStringLiteral("plain text one\n"))},
        {"in the middle", replaced(base, QStringLiteral("plain text 200\n"), QStringLiteral("plain text 20\n"))},
        {"near the end", replaced(base, QStringLiteral("code 398\n"), QStringLiteral("code 398 and more\n"))},
        {"the last character", replaced(base, QStringLiteral("last line"), QStringLiteral("last linE"))},
        // The stretch ends where the common end starts: forty runs here, thousands of characters.
        {"lines in two runs far apart",
         replaced(replaced(base, QStringLiteral("plain text 150\n"), QStringLiteral("plain text 150 a\n")),
                  QStringLiteral("plain text 190\n"), QStringLiteral("plain text 190 b\n"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString &content = c.content;
        open(base);
        coordinator->commitSave();
        const QTextDocument *before = view->document();
        changeNoteFromOutside(content);
        EXPECT_EQ(view->document(), before);
        EXPECT_EQ(savedNow(), savedAfterWholeReload(content));
        host.reset();
    }
}

// Where a reader is in no dated run (a view without note-break lines, the lines above a
// note's first dated run or after a bare note-break line) the lines read alone as they read
// in the note: a change there is an edit of the lines it touched, however long the
// undated stretch around it.
TEST_F(RemoteChangeEditTest, aChangeWhereNoRunIsOpenIsAnEditOfItsLinesOnly)
{
    const auto lines = [](const QString &word, int count) {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << QStringLiteral("- [ ] %1 %2").arg(word).arg(i);
        return out;
    };
    // Undated lines, a dated run closed by a bare note-break line, undated lines again.
    const QString base = (lines(QStringLiteral("above"), 200)
                          + QStringList{marker(3, 1), QStringLiteral("dated one"), QStringLiteral("dated two"),
                                        QStringLiteral("<!-- note-break -->")}
                          + lines(QStringLiteral("below"), 200))
                             .join(u'\n');
    auto replaced = [&](const QString &from, const QString &to) {
        QString changed = base;
        const qsizetype at = changed.indexOf(from);
        EXPECT_GE(at, 0) << from.toStdString();
        return changed.replace(at, from.size(), to);
    };
    // The same ending with a code card; the text after it.
    const QString card = QStringLiteral("\n```\ncode\n```");
    const QString endsWithCard = base + card;
    const struct
    {
        const char *name;
        QString content;
        QString base = QString();
    } cases[] = {
        {"a line removed at the top", replaced(QStringLiteral("- [ ] above 3\n"), QString())},
        {"a line added in the middle", replaced(QStringLiteral("- [ ] above 100\n"),
                                                QStringLiteral("- [ ] above 100\nplain words\n"))},
        {"a line changed after the bare note-break line",
         replaced(QStringLiteral("- [ ] below 5\n"), QStringLiteral("- [x] below 5\n"))},
        {"the last line removed", replaced(QStringLiteral("\n- [ ] below 199"), QString())},
        // The lines below a dated line read with its date, up to the next run.
        {"a dated line among undated ones",
         replaced(QStringLiteral("- [ ] above 190\n"), QStringLiteral("- [ ] above 190\n") + marker(4, 2)
                                                           + QStringLiteral("\nnew dated\n"))},
        // A view cut before its last line break reads a text ending with a card without the
        // line break the editor saves for the empty line after it.
        {"a line removed, the text cut after its closing card",
         replaced(QStringLiteral("- [ ] above 3\n"), QString()) + card, endsWithCard + u'\n'},
        {"the lines after the closing card removed", endsWithCard, endsWithCard + QStringLiteral("\nplain words")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString &start = c.base.isEmpty() ? base : c.base;
        open(start);
        coordinator->commitSave();
        ASSERT_EQ(note, start);
        const QTextDocument *before = view->document();
        changeNoteFromOutside(c.content);
        EXPECT_EQ(view->document(), before);
        EXPECT_EQ(savedNow(), savedAfterWholeReload(c.content));
        EXPECT_EQ(view->document()->blockCount(),
                  DocumentAdapter::build(JournalStorage::load(c.content), {})->blockCount());
        host.reset();
    }
}

TEST_F(RemoteChangeEditTest, caretSelectionAndScrollStayWhereTheyWere)
{
    open(journal());
    const QTextDocument &document = *view->document();
    const QTextBlock target = document.findBlockByNumber(document.blockCount() - 10);
    QTextCursor cursor(target);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    const QString selected = view->textCursor().selectedText();
    ASSERT_FALSE(selected.isEmpty());
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    const int scroll = view->verticalScrollBar()->value();

    // A line added above the caret, in the first run.
    changeNoteFromOutside(QString(note).replace(QStringLiteral("plain text 0"), QStringLiteral("plain text 0\nnew")));
    EXPECT_EQ(view->textCursor().selectedText(), selected);
    EXPECT_EQ(view->verticalScrollBar()->value(), scroll);

    // Typing afterwards is saved with the rest (the Markdown kept per block followed the edit).
    view->setFocus();
    QTest::keyClicks(view, QStringLiteral("typed"));
    coordinator->flushPendingSave();
    EXPECT_TRUE(note.contains(QStringLiteral("plain text 0\nnew\n")));
    EXPECT_TRUE(note.contains(QStringLiteral("typed")));
    EXPECT_EQ(BlockMarkdownCache::of(*view->document())->checkFailures(), 0);
}

} // namespace
