/*
 * Tests how a card being edited is tracked while the note changes around it. A pure rule,
 * `FollowedCard::sharedPosition`, maps a card's old position into new text. The fixture tests then
 * open a code sheet, a task due popover or a schedule day popover on one of two identical cards.
 * The note is changed locally or from outside before the editor confirms. They check that the edit
 * lands on the card it was opened on, or, if that card is gone, that nothing is written and a beep
 * and a note report it.
 */
#include "BlockEditFixture.h"

#include "blocks/CardActions.h"
#include "blocks/CardDatePopup.h"
#include "blocks/CodeEditSheet.h"
#include "blocks/EditorSheets.h"
#include "blocks/FollowedCard.h"
#include "blocks/ScheduleCardEditor.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QPlainTextEdit>

using namespace EditorTestSupport;
using namespace Qt::StringLiterals;

// The pure rule ----------------------------------------------------------------------------

TEST(FollowedCardRuleTest, aCharacterInTheSharedStartOrEndMovesWithItAndOneInTheChangeIsGone)
{
    const QString card = QString(QChar(kCardCharacter));
    // Each case gives the text before and after, the card's position before, and where it should
    // be after, or nullopt when the card is gone.
    const struct
    {
        const char *name;
        QString before;
        QString after;
        int position;
        std::optional<int> expected;
    } cases[] = {
        {"a line added above", u"a\n"_s + card + u"\nb"_s, u"new\na\n"_s + card + u"\nb"_s, 2, 6},
        {"a line added below", u"a\n"_s + card + u"\nb"_s, u"a\n"_s + card + u"\nb\nnew"_s, 2, 2},
        {"twins, the first, a line between", card + u"\n"_s + card, card + u"\nX\n"_s + card, 0, 0},
        {"twins, the second, a line between", card + u"\n"_s + card, card + u"\nX\n"_s + card, 2, 4},
        {"the card removed", u"a"_s + card + u"b"_s, u"ab"_s, 1, std::nullopt},
        {"the card replaced by text", u"a"_s + card + u"b"_s, u"aXb"_s, 1, std::nullopt},
        {"everything removed", card, QString(), 0, std::nullopt},
        {"past the end", card, card, 1, std::nullopt},
    };
    // Worked case "twins, the second": "◻\n◻" becomes "◻\nX\n◻". The shared start is "◻\n" and the
    // shared end is "\n◻". So position 0 stays 0, and position 2 shifts by the two added
    // characters to 4.
    for (const auto &c : cases)
        EXPECT_EQ(FollowedCard::sharedPosition(c.before, c.after, c.position), c.expected) << c.name;
}

// The editors over twin cards ------------------------------------------------------------

namespace {

// Put in front of the body only when a note is opened as a journal.
const QString kHeader = QStringLiteral("<!-- tear-line:2025-03-02T07:20:00Z id:AbCd1234 -->\n"
                                       "<!-- note-break:2025-03-02T07:20:00Z id:Run00001 -->\n");

// Where `withRemoteLine` puts the line that arrives from outside.
enum class Remote { above, between, below };

// `block` is the card as the note holds it; `edited` is that card after the edit `openEditor`
// makes and confirms.
struct Twins
{
    const char *name;
    QString block;
    QString edited;
    BlockKind kind;
};

// Each edited form matches its editor's step: the code sheet appends 追記 after x, and both popovers
// receive the click on 2025-03-22.
const Twins kCode{"code sheet", QStringLiteral("```\nx\n```"), QStringLiteral("```\nx追記\n```"), BlockKind::code};
const Twins kTask{"task due popover", QStringLiteral("- [ ] t <!-- task -->"),
                  QStringLiteral("- [ ] t <!-- task:due=2025-03-22 -->"), BlockKind::task};
const Twins kSchedule{"schedule day popover", QStringLiteral("<!-- schedule:2025-03-01 -->\n09:00|a\n<!-- /schedule -->"),
                      QStringLiteral("<!-- schedule:2025-03-22 -->\n09:00|a\n<!-- /schedule -->"), BlockKind::schedule};

// The note's lines: text, a twin, text, its twin, text.
QStringList twinLines(const Twins &twins)
{
    // The twins sit at indexes 1 and 3.
    return {QStringLiteral("a"), twins.block, QStringLiteral("b"), twins.block, QStringLiteral("c")};
}

QStringList withRemoteLine(QStringList lines, Remote remote)
{
    // Index 3 comes after "b", so "between" gives a, twin, b, remote, twin, c.
    const qsizetype at = remote == Remote::above ? 0 : remote == Remote::between ? 3 : lines.size();
    lines.insert(at, QStringLiteral("from another device"));
    return lines;
}

} // namespace

class FollowedCardTest : public BlockEditFixture
{
protected:
    // Beeps and notices are reset after opening, so later checks count only what the editor step
    // caused.
    void openTwins(const Twins &twins, bool journal)
    {
        const QString body = twinLines(twins).join(u'\n');
        openBlocks(journal ? kHeader + body : body, journal);
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        beeps = 0;
        notices.clear();
        blocks->notice = [this](const QString &text) { notices.append(text); };
    }

    // Cards of `kind` in document order; `value` answers a null pointer when there are fewer than
    // index + 1.
    BlockCardPtr twin(BlockKind kind, int index) const
    {
        QList<BlockCardPtr> found;
        for (const BlockCardPtr &card : cardsOf(*view->document()))
            if (card->kind() == kind)
                found.append(card);
        return found.value(index);
    }

    // Opens the editor of `twins` on `card`, makes its edit; the returned step confirms it.
    std::function<void()> openEditor(const Twins &twins, const BlockCardPtr &card)
    {
        // An empty function is returned when no editor opens, which the callers'
        // ASSERT_TRUE(confirm) catches.
        if (twins.kind == BlockKind::code) {
            CodeEditSheet *sheet = EditorSheets::of(*blocks)->presentCodeEditor(card);
            if (!sheet)
                return {};
            sheet->codeEditor()->setFocus();
            sheet->codeEditor()->moveCursor(QTextCursor::End);
            // The edit is typed before the remote change arrives, so the sheet's text must survive
            // it.
            composeInto(sheet->codeEditor(), QStringLiteral("追記"));
            lastSheet = sheet;
            return [sheet] { sheet->onDone(); };
        }
        CardActions *actions = CardActions::of(*blocks);
        if (twins.kind == BlockKind::task)
            actions->presentTaskDuePicker(card, QRect(100, 100, 50, 20));
        else
            ScheduleCardEditor::of(*blocks)->presentScheduleDatePicker(card, QRect(100, 100, 50, 20));
        // A QPointer, so the confirm step does nothing if the popover has been deleted before it
        // runs.
        QPointer<CardDatePopup> popup = actions->cardDatePopover();
        if (!popup)
            return {};
        return [popup] {
            if (popup)
                emit popup->calendar()->clicked(QDate(2025, 3, 22));
        };
    }

    QStringList notices;
    // A QPointer, so it reads null once the sheet is deleted; the gone-card test relies on it
    // staying alive.
    QPointer<CardSheetDialog> lastSheet;
};

// Twin cards in one dated note, the editor open on one of them, a line from another device
// above, between or below them: the edit lands on the twin the editor was opened on.
TEST_F(FollowedCardTest, anEditLandsOnTheTwinItWasOpenedOnAfterARemoteLine)
{
    // 3 editors, journal or plain, either twin, and 3 remote places: 36 runs, each on a freshly
    // opened note.
    for (const Twins &twins : {kCode, kTask, kSchedule}) {
        for (const bool journal : {true, false}) {
            for (const int index : {0, 1}) {
                for (const Remote remote : {Remote::above, Remote::between, Remote::below}) {
                    SCOPED_TRACE(testing::Message() << twins.name << (journal ? " journal" : " plain") << " twin "
                                                    << index << " remote " << int(remote));
                    openTwins(twins, journal);
                    const std::function<void()> confirm = openEditor(twins, twin(twins.kind, index));
                    ASSERT_TRUE(confirm);
                    // Announced before the outside change, as a sync applying a remote version
                    // does.
                    coordinator->cloudSyncWillApplyRemote();
                    // The journal header as the editor saved it, which can differ from `kHeader`,
                    // so the remote text keeps exactly that prefix.
                    const QString header = journal ? markdown().left(markdown().indexOf(u"a\n"_s)) : QString();
                    QStringList lines = withRemoteLine(twinLines(twins), remote);
                    changeNoteFromOutside(header + lines.join(u'\n'));
                    confirm();
                    EXPECT_EQ(beeps, 0);
                    EXPECT_FALSE(blocks->editorSheetWindow());
                    // The second twin is searched for after the first. With a remote line between
                    // (a, T, b, R, T, c), index 1 picks position 4.
                    lines[lines.indexOf(twins.block, index == 0 ? 0 : lines.indexOf(twins.block) + 1)] = twins.edited;
                    EXPECT_EQ(markdown(), header + lines.join(u'\n'));
                }
            }
        }
    }
}

// Typing above the card, and another card's edit, while the editor is up move the card; it
// is still the one written.
TEST_F(FollowedCardTest, anEditFollowsItsTwinThroughLocalEditsAbove)
{
    for (const Twins &twins : {kCode, kTask, kSchedule}) {
        SCOPED_TRACE(twins.name);
        openTwins(twins, false);
        const std::function<void()> confirm = openEditor(twins, twin(twins.kind, 1));
        ASSERT_TRUE(confirm);
        // A line is inserted at the document's start, then composition at offset 0 puts text
        // before it. Both edits fall above the second twin while its editor is open.
        QTextCursor cursor(view->document());
        cursor.insertText(QStringLiteral("前に書いた\n"));
        placeCaret(0);
        composeInto(view, QStringLiteral("日本語"));
        confirm();
        QStringList lines = twinLines(twins);
        lines[3] = twins.edited;
        EXPECT_EQ(markdown(), QStringLiteral("日本語前に書いた\n") + lines.join(u'\n'));
        EXPECT_EQ(beeps, 0);
    }
}

// The card the editor was opened on is removed (or changed) on another device: nothing is
// written, neither to its twin; a beep and a note say so. A sheet stays up with what was
// typed in it, so the text can still be copied out; its Cancel then ends it.
TEST_F(FollowedCardTest, aGoneCardTakesNothingAndSaysSo)
{
    for (const Twins &twins : {kCode, kTask, kSchedule}) {
        // A remote text that holds the edited form in the twin's place still counts as the card
        // gone.
        for (const bool changedThere : {false, true}) {
            SCOPED_TRACE(testing::Message() << twins.name << (changedThere ? " changed" : " removed"));
            openTwins(twins, true);
            const std::function<void()> confirm = openEditor(twins, twin(twins.kind, 1));
            ASSERT_TRUE(confirm);
            coordinator->cloudSyncWillApplyRemote();
            // Only the first character of `lines` is compared below, so the header slice must
            // match the saved note exactly.
            const QString header = markdown().left(markdown().indexOf(u"a\n"_s));
            QStringList lines = twinLines(twins);
            if (changedThere)
                lines[3] = twins.edited;
            else
                lines.removeAt(3);
            const QString remote = header + lines.join(u'\n');
            changeNoteFromOutside(remote);
            confirm();
            EXPECT_EQ(beeps, 1);
            // The remaining twin, at index 1, is unchanged: nothing was written anywhere.
            EXPECT_EQ(markdown(), remote);
            if (twins.kind == BlockKind::code) {
                ASSERT_TRUE(lastSheet);
                EXPECT_EQ(blocks->editorSheetWindow(), lastSheet.data());
                EXPECT_TRUE(lastSheet->noteLabel()->isVisible());
                EXPECT_EQ(lastSheet->noteLabel()->text(), FollowedCard::goneNote());
                // The sheet keeps what was typed so it can be copied out, and Cancel then closes
                // it without writing.
                EXPECT_EQ(static_cast<CodeEditSheet *>(lastSheet.data())->text(), QStringLiteral("x追記"));
                lastSheet->onCancel();
                EXPECT_FALSE(blocks->editorSheetWindow());
                EXPECT_EQ(markdown(), remote);
            } else {
                // Popovers have no label of their own, so the gone note reaches the fixture
                // through `blocks->notice`.
                EXPECT_EQ(notices, QStringList{FollowedCard::goneNote()});
            }
        }
    }
}
