// The finish of the card editors: what they show and where their caret starts.

#include "BlockEditFixture.h"

#include "blocks/CardDatePopup.h"
#include "blocks/CodeEditSheet.h"
#include "blocks/EditorSheets.h"
#include "blocks/InlineSessions.h"
#include "blocks/TableEditSheet.h"
#include "blocks/TaskEditSheet.h"
#include "model/TableModel.h"
#include "model/ToggleModel.h"
#include "theme/SystemColors.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QLineEdit>
#include <QToolButton>

using namespace EditorTestSupport;

namespace {

// Lightness on Qt's HSL scale from 0 for black to 1 for white, so the difference between two
// pixels is also between 0 and 1, which is what the outline check compares against 0.2.
qreal lightness(QRgb pixel)
{
    return QColor(pixel).lightnessF();
}

// Renders the task sheet in each scheme and compares the checkbox indicator's left edge with the
// window colour; an outline drawn too close to the background keeps every difference below 0.2 and
// fails.
TEST(CardEditorLookTest, theUncheckedBoxOfTheTaskSheetHasAVisibleOutlineInBothSchemes)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
        TaskEditSheet sheet(QStringLiteral("t"), false, false, QDate(2026, 12, 13), scheme);
        // The sheet in the application's palette of that scheme, as the theme sets it.
        sheet.setPalette(SystemColors::applicationPalette(scheme, QColor(0x3b, 0x82, 0xf6)));
        sheet.show();
        // Waiting for exposure puts the sheet in its shown geometry and style before grab reads
        // its pixels.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        QCheckBox *box = sheet.doneSwitch();
        ASSERT_FALSE(box->isChecked());
        const QImage image = sheet.grab().toImage();
        QStyleOptionButton option;
        option.initFrom(box);
        // The indicator rectangle comes in the checkbox's own coordinates; translating it by the
        // box's offset inside the sheet puts it in the grabbed image's coordinates, which start at
        // the sheet's top-left corner.
        const QRect indicator = box->style()
                                    ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)
                                    .translated(box->mapTo(&sheet, QPoint(0, 0)));
        ASSERT_FALSE(indicator.isEmpty());
        const qreal background = lightness(sheet.palette().color(QPalette::Window).rgb());
        // The strongest contrast along the box's left edge.
        qreal contrast = 0;
        // Only the columns left and left + 1 are scanned, over the indicator's full height, so a
        // border one or two pixels wide on that edge is enough to pass.
        for (int y = indicator.top(); y <= indicator.bottom(); ++y)
            for (int x = indicator.left(); x <= indicator.left() + 1; ++x)
                contrast = std::max(contrast, std::abs(lightness(image.pixel(x, y)) - background));
        EXPECT_GT(contrast, 0.2);
    }
}

// The popup gets a selected day with a minimum and a maximum in the same month; the navigation bar
// is reached through Qt's own object names for the calendar's year button, year editor and month
// button.
TEST(CardEditorLookTest, theCalendarReadsYearThenMonthAndDaysOutOfRangeLookDisabled)
{
    CardDatePopup popup(QDate(2026, 12, 13), QDate(2026, 12, 5), QDate(2026, 12, 20), nullptr);
    QCalendarWidget &calendar = *popup.calendar();
    auto *year = calendar.findChild<QToolButton *>(QStringLiteral("qt_calendar_yearbutton"));
    auto *yearEdit = calendar.findChild<QSpinBox *>(QStringLiteral("qt_calendar_yearedit"));
    auto *month = calendar.findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_TRUE(year && yearEdit && month);
    EXPECT_EQ(year->text(), QStringLiteral("2026年"));
    EXPECT_EQ(month->text(), QStringLiteral("12月"));
    auto *bar = qobject_cast<QHBoxLayout *>(month->parentWidget()->layout());
    ASSERT_TRUE(bar);
    // Adjacent indices in the bar's horizontal layout mean the month button comes right after the
    // year button, so the header reads year then month.
    EXPECT_EQ(bar->indexOf(month), bar->indexOf(year) + 1);
    // The month button keeps at least 24 pixels beyond the width of its label text, so the label
    // is not clipped by the button's own padding or menu arrow.
    EXPECT_GE(month->minimumWidth(), month->fontMetrics().horizontalAdvance(QStringLiteral("12月")) + 24);

    // Days outside the range get the palette's disabled text colour through per-day text formats,
    // while the minimum and maximum days carry no foreground brush at all, so both ends of the
    // range look like ordinary selectable days.
    const QColor disabled = calendar.palette().color(QPalette::Disabled, QPalette::Text);
    EXPECT_EQ(calendar.dateTextFormat(QDate(2026, 12, 4)).foreground().color(), disabled);
    EXPECT_EQ(calendar.dateTextFormat(QDate(2026, 12, 21)).foreground().color(), disabled);
    EXPECT_FALSE(calendar.dateTextFormat(QDate(2026, 12, 5)).hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_FALSE(calendar.dateTextFormat(QDate(2026, 12, 20)).hasProperty(QTextFormat::ForegroundBrush));

    // The next page keeps the look.
    calendar.showNextMonth();
    EXPECT_EQ(year->text(), QStringLiteral("2026年"));
    EXPECT_EQ(calendar.dateTextFormat(QDate(2026, 12, 28)).foreground().color(), disabled);
}

// Each button must use the same text as its tooltip and accessible name and have a non-null 16x16
// icon; the pairwise loop then compares every icon with every other (six pairs for four buttons),
// and the failure message names both tooltips when two icons are drawn alike.
TEST(CardEditorLookTest, theFourTableButtonsNameAndDrawWhatTheyDo)
{
    TableEditSheet sheet({{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("1"), QStringLiteral("2")}},
                         ColorScheme::dark);
    const QList<QToolButton *> buttons{sheet.addRowButton(), sheet.addColumnButton(), sheet.removeRowButton(),
                                       sheet.removeColumnButton()};
    const QStringList tips{QStringLiteral("行を追加"), QStringLiteral("列を追加"), QStringLiteral("最後の行を削除"),
                           QStringLiteral("最後の列を削除")};
    QList<QImage> icons;
    for (int i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->toolTip(), tips[i]);
        EXPECT_EQ(buttons[i]->accessibleName(), tips[i]);
        icons.append(buttons[i]->icon().pixmap(QSize(16, 16), QIcon::Normal).toImage());
        EXPECT_FALSE(icons.last().isNull());
    }
    for (int i = 0; i < icons.size(); ++i)
        for (int j = i + 1; j < icons.size(); ++j)
            EXPECT_NE(icons[i], icons[j]) << tips[i].toStdString() << " / " << tips[j].toStdString();
}

// A document's characterCount includes the final paragraph separator: the 18 characters of the
// code give 19, so the caret must start at 18, after the last character, and both a typed key and
// an input-method commit must append there.
TEST(CardEditorLookTest, theCodeSheetOpensWithTheCaretAtTheEndOfTheCode)
{
    CodeEditSheet sheet(QStringLiteral("let a = 1\nprint(a)"), QStringLiteral("swift"), ColorScheme::light);
    QPlainTextEdit *code = sheet.codeEditor();
    EXPECT_EQ(code->textCursor().position(), code->document()->characterCount() - 1);
    QTest::keyClicks(code, QStringLiteral("!"));
    // An event with only a commit string inserts the text without any preedit, as an input method
    // does when a conversion is confirmed.
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("完"));
    QCoreApplication::sendEvent(code, &committed);
    EXPECT_EQ(sheet.text(), QStringLiteral("let a = 1\nprint(a)!完"));
}

// Fixture for inline sessions on cards inside a note. ASSERT_TRUE in a void helper returns only
// from the helper, so after a failure sessions can stay null.
class CardEditorInNoteTest : public BlockEditFixture
{
protected:
    // Activates the host window and focuses the view before looking up the InlineSessions attached
    // to the blocks.
    void openSessions(const QString &content)
    {
        openBlocks(content);
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        view->setFocus();
        sessions = InlineSessions::of(*blocks);
        ASSERT_TRUE(sessions);
    }

    InlineSessions *sessions = nullptr;
};

// Runs once with an empty toggle body and once with an existing body: Return on the title moves
// into the body, the typed and composed text goes at its start, and moving focus back to the view
// closes the session and writes the note with the new text as the body's first line.
TEST_F(CardEditorInNoteTest, returnAfterTheToggleTitleStartsTheBodyWithoutAnEmptyLineLeftBelow)
{
    for (const QString &body : {QString(), QStringLiteral("old")}) {
        SCOPED_TRACE(body.toStdString());
        openSessions(QStringLiteral("intro\n") + ToggleModel{QStringLiteral("T"), body, true}.markdown());
        sessions->beginInlineToggleEdit(cardsOf(*view->document()).at(0));
        QPlainTextEdit *overlay = sessions->inlineToggleEdit()->overlay();
        ASSERT_TRUE(overlay);
        QTest::keyClick(overlay, Qt::Key_Return);
        QTest::keyClicks(overlay, QStringLiteral("b"));
        sendPreedit(overlay, QStringLiteral("ほん"));
        sendCommit(overlay, QStringLiteral("本"));
        view->setFocus(Qt::MouseFocusReason);
        EXPECT_FALSE(sessions->hasOpenSession());
        const QString expectedBody = body.isEmpty() ? QStringLiteral("b本") : QStringLiteral("b本\nold");
        // The note ends with the empty line that follows a card at its end.
        const QString expected =
            QStringLiteral("intro\n") + ToggleModel{QStringLiteral("T"), expectedBody, true}.markdown() + u'\n';
        EXPECT_EQ(markdown(), expected);
        // Releasing the host destroys this pass's window before the next pass opens a fresh note
        // through openSessions.
        host.reset();
    }
}

// A table whose rows were removed through commitCard: the editor opens with no cell fields, Done
// with nothing typed leaves the markdown as it was, and one added row then gives a single cell
// that takes the typed heading.
TEST_F(CardEditorInNoteTest, aTableWithoutRowsOpensAnEmptyGridAndAnEmptyDoneKeepsTheCard)
{
    openBlocks(QStringLiteral("intro\n") + TableModel{{{QStringLiteral("a")}, {QStringLiteral("1")}}}.markdown());
    const BlockCardPtr table = cardsOf(*view->document()).at(0);
    // A card whose rows are gone (nothing the reader makes; a program could).
    ASSERT_TRUE(blocks->commitCard(false, table.get(), TableModel{}, QStringLiteral("テーブルを編集")));
    // The card is read again from the document after the commit instead of reusing table.
    const BlockCardPtr empty = cardsOf(*view->document()).at(0);
    ASSERT_TRUE(std::get<TableModel>(empty->model()).rows.isEmpty());
    const QString before = markdown();

    TableEditSheet *sheet = EditorSheets::of(*blocks)->presentTableEditor(empty);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->rows().isEmpty());
    EXPECT_FALSE(sheet->cellField(0, 0));
    sheet->onDone();
    EXPECT_EQ(markdown(), before);

    // A second sheet opens on the current card; adding a row to a table with no columns gives one
    // row with one cell, as the expected rows show.
    sheet = EditorSheets::of(*blocks)->presentTableEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(sheet);
    sheet->addRowButton()->click();
    sheet->cellField(0, 0)->setText(QStringLiteral("見出し"));
    sheet->onDone();
    EXPECT_EQ(std::get<TableModel>(cardsOf(*view->document()).at(0)->model()).rows,
              (QList<QStringList>{{QStringLiteral("見出し")}}));
}

} // namespace
