/*
 * Tests the note view widget by driving it the way a window would: real mouse, key, input-method,
 * drag-enter and drop events sent to its viewport, and pixels read back from grabs of that
 * viewport. Each fixture test builds a QTextDocument from markdown with buildNote, shows it in an
 * 800×600 view, and works in document coordinates. The helpers turn those into viewport points by
 * subtracting the scroll offsets, so the same test works scrolled or not. The view's hooks
 * (onToggleTodo, onClickAttachment, onPaste, onDropPasteboard, the context-menu callbacks) are set
 * as lambdas that record their calls. The tests then check which hook ran, what the document's
 * markdown became, where the caret is and what the clipboard holds.
 */
#include "EditorTestSupport.h"

#include "attachments/AttachmentCache.h"
#include "attachments/AttachmentId.h"
#include "editor/AccentCaret.h"
#include "editor/ImagePreviewWindow.h"
#include "editor/EditCommandTexts.h"
#include "editor/EditorSearchSession.h"
#include "editor/NoteClipboard.h"
#include "editor/NotePaintPlan.h"
#include "editor/NoteTextView.h"
#include "editor/TextHitTest.h"
#include "markdown/AttributeKeys.h"
#include "support/TestSupport.h"
#include "theme/SystemColors.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QDropEvent>
#include <QImage>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <QTransform>
#include <QTranslator>
#include <QWindow>

#include <cstdlib>
#include <typeinfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace EditorTestSupport;

namespace {

// Fixture shared by most tests here: one shown view and the document it currently displays, with
// helpers that locate characters, boundaries and cards in document coordinates.
class NoteTextViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The view is shown and events are processed before any test step, so the widget has its
        // size and a laid-out viewport when the first click or grab is made.
        view.resize(800, 600);
        view.show();
        QCoreApplication::processEvents();
    }

    // Replaces the document and processes events so the new blocks get laid out; characterPoint
    // and boundaryPoint read block layouts and need those positions to be set.
    void load(const QString &markdown)
    {
        document = buildNote(markdown);
        view.setDocument(document.get());
        QCoreApplication::processEvents();
    }

    // Document points are shifted by the current scroll values, then rounded to whole pixels.
    // Example: document point (10, 700) with the vertical bar at 650 gives viewport point (10,
    // 50).
    QPoint toViewport(QPointF documentPoint) const
    {
        return (documentPoint - QPointF(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value()))
            .toPoint();
    }

    // A full press and release with no modifier, so the view sees an ordinary single click.
    void click(QPointF documentPoint)
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, toViewport(documentPoint));
    }

    // The middle of the character at `position`.
    QPointF characterPoint(int position) const
    {
        // The block and its layout are looked up from the absolute position. The line holding the
        // character gives the x-positions of the caret before and after it, and the point is
        // halfway between. Example: cursorToX 20 and 34 give x = 27. The layout's position is
        // added to turn block-relative coordinates into document ones. The block must already be
        // laid out.
        const QTextBlock block = document->findBlock(position);
        const QTextLayout *layout = block.layout();
        const int relative = position - block.position();
        const QTextLine line = layout->lineForTextPosition(relative);
        const qreal x = (line.cursorToX(relative) + line.cursorToX(relative + 1)) / 2;
        return layout->position() + QPointF(x, line.y() + line.height() / 2);
    }

    // The boundary before `position`, a pixel into the character after it.
    QPointF boundaryPoint(int position) const
    {
        // Same lookup as characterPoint, but x is one pixel right of the caret position, so a
        // click there lands in the following character and puts the caret exactly at `position`.
        const QTextBlock block = document->findBlock(position);
        const QTextLayout *layout = block.layout();
        const int relative = position - block.position();
        const QTextLine line = layout->lineForTextPosition(relative);
        return layout->position() + QPointF(line.cursorToX(relative) + 1, line.y() + line.height() / 2);
    }

    // Card rectangle in document coordinates, as the view's own hit testing computes it.
    QRectF cardRectOf(int position) { return TextHitTest::cardRect(*document, position); }

    // The anchor goes to `start` and the position to `end`. Passing start greater than end gives a
    // backward selection; equal values give a plain caret.
    void select(int start, int end)
    {
        QTextCursor cursor(document.get());
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        view.setTextCursor(cursor);
    }

    void placeCaret(int position) { select(position, position); }

    // Sends a drop of `mime` at a document point; answers whether it was taken.
    bool drop(const QMimeData *mime, QPointF documentPoint, Qt::DropActions actions, Qt::DropAction action,
              Qt::DropAction *result = nullptr)
    {
        // A drop goes to the widget that accepted the drag's entry.
        QDragEnterEvent enter(toViewport(documentPoint), actions, mime, Qt::LeftButton, Qt::NoModifier);
        // The drop target is the viewport, which is the widget that receives mouse and drag events
        // for this view.
        QCoreApplication::sendEvent(view.viewport(), &enter);
        QDropEvent event(toViewport(documentPoint), actions, mime, Qt::LeftButton, Qt::NoModifier);
        event.setDropAction(action);
        // The drop starts out not accepted, so isAccepted afterwards reflects only whether the
        // view took the drop.
        event.ignore();
        QCoreApplication::sendEvent(view.viewport(), &event);
        // The action the view settled on is reported back. For example, a drop from the view's own
        // selection can become MoveAction.
        if (result)
            *result = event.dropAction();
        return event.isAccepted();
    }

    // Reads the text flavour of whatever the application clipboard holds now.
    static QString clipboardText() { return QGuiApplication::clipboard()->mimeData()->text(); }

    // Declared before the view, so the view is destroyed first and never outlives the document it
    // displays.
    std::unique_ptr<QTextDocument> document;
    NoteTextView view;
};

// Card models of a parsed document, in paragraph order; paragraphs without a card are skipped.
// Used to compare a markdown reading with the live cards of a view.
QList<MdCard> cardModels(const MdDoc &doc)
{
    QList<MdCard> out;
    for (const MdParagraph &paragraph : doc.paragraphs) {
        if (paragraph.card)
            out.append(*paragraph.card);
    }
    return out;
}

// Models of live card objects, in the order given, for comparison with a parsed reading.
QList<MdCard> cardModels(const QList<BlockCardPtr> &cards)
{
    QList<MdCard> out;
    for (const BlockCardPtr &card : cards)
        out.append(card->model());
    return out;
}

} // namespace

// The view is a frameless plain-text editor: no scroll bars of its own, wrapping at the widget
// width, a transparent base so the window background shows through, and the gutter hidden unless
// turned on.
TEST_F(NoteTextViewTest, IsConfiguredAsThePlainFramelessNoteView)
{
    EXPECT_EQ(view.frameShape(), QFrame::NoFrame);
    EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(view.acceptRichText());
    EXPECT_EQ(view.lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(view.wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    EXPECT_EQ(view.palette().color(QPalette::Base).alpha(), 0);
    EXPECT_FALSE(view.showsGutter());
}

TEST_F(NoteTextViewTest, ToDoBoxClicksFlipAndItemTextClicksPlaceTheCaret)
{
    // Block 1 is an unticked item and block 2 a ticked one; the callback receives the position of
    // the item's block.
    load(QStringLiteral("本文\n- [ ] 電話する\n- [x] 予約"));
    QList<int> toggled;
    view.onToggleTodo = [&](int paragraph) { toggled.append(paragraph); };
    const QTextBlock open = document->findBlockByNumber(1);
    const QTextBlock ticked = document->findBlockByNumber(2);

    // The caret is put at 0 first so that any caret move caused by the box clicks would show.
    placeCaret(0);
    click(characterPoint(open.position()));     // the box glyph
    click(characterPoint(open.position() + 1)); // the tab after it
    click(characterPoint(ticked.position()));
    EXPECT_EQ(toggled, (QList<int>{open.position(), open.position(), ticked.position()}));
    EXPECT_EQ(view.textCursor().position(), 0); // the clicks moved no caret

    // A click one pixel into the fourth character of the item is ordinary text: no toggle, and the
    // caret goes to that boundary.
    click(boundaryPoint(open.position() + 3)); // inside the item text
    EXPECT_EQ(toggled.size(), 3);
    EXPECT_EQ(view.textCursor().position(), open.position() + 3);

    // Without a callback a box click is still taken.
    view.onToggleTodo = nullptr;
    // Resetting the caret proves the null-callback click was still consumed rather than passed to
    // the standard caret placement.
    placeCaret(0);
    click(characterPoint(open.position()));
    EXPECT_EQ(view.textCursor().position(), 0);
}

TEST_F(NoteTextViewTest, CardClicksGoToTheCallbackOfTheirKind)
{
    // kEveryCard holds one card of each kind. Both file and code cards reach onClickAttachment,
    // and the lambda tells them apart by model type.
    load(kEveryCard);
    QStringList calls;
    QList<QPointF> points;
    view.onClickAttachment = [&](const BlockCardPtr &card, int, const QRect &) {
        calls.append(std::holds_alternative<FileCard>(card->model()) ? QStringLiteral("file") : QStringLiteral("other"));
        return true;
    };
    view.onTableCellClick = [&](const BlockCardPtr &, QPointF point) {
        calls.append(QStringLiteral("table"));
        points.append(point);
    };
    view.onToggleClick = [&](const BlockCardPtr &, QPointF, QRectF) { calls.append(QStringLiteral("toggle")); };
    view.onTaskClick = [&](const BlockCardPtr &, QPointF, QRectF, QRect) { calls.append(QStringLiteral("task")); };
    view.onWishClick = [&](const BlockCardPtr &, QPointF, QRectF) { calls.append(QStringLiteral("wish")); };
    view.onScheduleClick = [&](const BlockCardPtr &, QPointF, QRectF, QRect) { calls.append(QStringLiteral("schedule")); };
    view.onTearLineTagsClick = [&](const BlockCardPtr &, int, const QRect &) { calls.append(QStringLiteral("tags")); };

    struct Case
    {
        int position;
        const char *expected;
    };
    const Case cases[] = {
        {cardPosition<FileCard>(*document), "file"},         {cardPosition<CodeModel>(*document), "other"},
        {cardPosition<TableModel>(*document), "table"},      {cardPosition<ToggleModel>(*document), "toggle"},
        {cardPosition<TaskModel>(*document), "task"},        {cardPosition<WishModel>(*document), "wish"},
        {cardPosition<ScheduleModel>(*document), "schedule"}, {cardPosition<TearLineCard>(*document), "tags"},
    };
    // Each card kind is clicked 40 pixels in from its left edge at mid-height; exactly one
    // callback of the expected kind must run.
    for (const Case &c : cases) {
        ASSERT_GE(c.position, 0) << c.expected;
        calls.clear();
        // The caret is parked at the document's last position so the test can check that the card
        // click left it there.
        placeCaret(document->characterCount() - 1);
        const QRectF rect = cardRectOf(c.position);
        const QPointF point(rect.left() + 40, rect.center().y());
        click(point);
        EXPECT_EQ(calls, QStringList{QString::fromLatin1(c.expected)}) << c.expected;
        EXPECT_EQ(view.textCursor().position(), document->characterCount() - 1) << c.expected;
        // For a table, the point handed to the callback must be the document point the view itself
        // derives from the viewport point, so a cell can be hit-tested on it.
        if (calls == QStringList{QStringLiteral("table")}) {
            ASSERT_EQ(points.size(), 1);
            EXPECT_EQ(points[0], view.documentPoint(toViewport(point)));
        }
    }
}

TEST_F(NoteTextViewTest, TearLineDateZoneIsItsRightMost120Pixels)
{
    // A tear-line card carrying tags, followed by a body line.
    load(QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH tags=仕事 -->\n本文"));
    const int position = cardPosition<TearLineCard>(*document);
    ASSERT_GE(position, 0);
    const QRectF rect = cardRectOf(position);
    QStringList calls;
    QList<QRect> rects;
    view.onTearLineDateClick = [&](const BlockCardPtr &, int at, const QRect &screen) {
        calls.append(QStringLiteral("date %1").arg(at));
        rects.append(screen);
    };
    view.onTearLineTagsClick = [&](const BlockCardPtr &, int at, const QRect &screen) {
        calls.append(QStringLiteral("tags %1").arg(at));
        rects.append(screen);
    };
    // From the card's right edge, offsets 10 and 115 fall inside the 120-pixel date zone; offsets
    // 130 and a point near the left edge fall outside it and reach the tags callback. Both
    // callbacks are given the card's position.
    click(QPointF(rect.right() - 10, rect.center().y()));
    click(QPointF(rect.right() - 115, rect.center().y()));
    click(QPointF(rect.right() - 130, rect.center().y()));
    click(QPointF(rect.left() + 5, rect.center().y()));
    const QString date = QStringLiteral("date %1").arg(position);
    const QString tags = QStringLiteral("tags %1").arg(position);
    EXPECT_EQ(calls, (QStringList{date, date, tags, tags}));
    ASSERT_EQ(rects.size(), 4);
    // The date callback receives the date zone on screen, 120 wide; the tags callback receives the
    // whole card's screen rectangle.
    EXPECT_EQ(rects[0], view.screenRect(TextHitTest::tearLineDateZone(rect)));
    EXPECT_EQ(rects[0].width(), 120);
    EXPECT_EQ(rects[2], view.screenRect(rect));
}

TEST_F(NoteTextViewTest, ClicksFindCardsInAScrolledView)
{
    // Eighty short lines push the tear-line card well below the first screenful, so hits must take
    // the scroll offset into account.
    QString note;
    for (int i = 0; i < 80; ++i)
        note += QStringLiteral("行 %1\n").arg(i);
    load(note + QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH -->\n末尾"));
    // After scrolling to the end, document and viewport coordinates differ by more than 600
    // pixels, so any missed scroll correction would miss the card.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    ASSERT_GT(view.verticalScrollBar()->value(), 600);
    QList<QRect> dates;
    view.onTearLineDateClick = [&](const BlockCardPtr &, int, const QRect &screen) { dates.append(screen); };
    const int position = cardPosition<TearLineCard>(*document);
    const QRectF rect = cardRectOf(position);
    placeCaret(0);
    click(QPointF(rect.right() - 20, rect.center().y()));
    ASSERT_EQ(dates.size(), 1);
    // The zone on screen is where the view shows it, scrolled.
    const QPoint shown = view.viewport()->mapToGlobal(toViewport(TextHitTest::tearLineDateZone(rect).topLeft()));
    // A one-pixel difference is allowed, since both rectangles pass through rounding of fractional
    // document coordinates.
    EXPECT_LE((dates[0].topLeft() - shown).manhattanLength(), 1);
    EXPECT_EQ(view.textCursor().position(), 0);
}

TEST_F(NoteTextViewTest, EachPressOfADoubleClickIsOneClickAndSelectsNothing)
{
    load(kEveryCard);
    int tableClicks = 0;
    view.onTableCellClick = [&](const BlockCardPtr &, QPointF) { ++tableClicks; };
    // The centre of the table card, in viewport coordinates, is used for every event of the
    // sequence.
    const QPoint point = toViewport(cardRectOf(cardPosition<TableModel>(*document)).center());
    placeCaret(0);
    // What a window delivers for a double click: press, release, press, double click, release.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, point);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, point);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, point);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, point);
    // Each of the two presses counts as one table click. The double-click event itself neither
    // adds a third call nor starts a word selection across the card.
    EXPECT_EQ(tableClicks, 2);
    EXPECT_FALSE(view.textCursor().hasSelection());
    EXPECT_EQ(view.textCursor().position(), 0);

    // On text the double click stays the standard word selection.
    const QTextBlock text = blockStarting(*document, QStringLiteral("朝は"));
    const QPoint word = toViewport(characterPoint(text.position() + 1));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, word);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, word);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, word);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, word);
    EXPECT_TRUE(view.textCursor().hasSelection());
    EXPECT_EQ(tableClicks, 2);
}

TEST_F(NoteTextViewTest, UnsetTypedCallbacksStillTakeTheClickButFileCardsDoNot)
{
    // Neither a table callback nor an attachment callback is set in this test.
    load(kEveryCard);
    const int table = cardPosition<TableModel>(*document);
    const int file = cardPosition<FileCard>(*document);
    placeCaret(0);
    // The table click is still consumed with no callback, and the caret stays at 0.
    click(QPointF(cardRectOf(table).left() + 40, cardRectOf(table).center().y()));
    EXPECT_EQ(view.textCursor().position(), 0);
    // The file card falls through to QTextEdit's own click handling, which moves the caret into
    // the card's line.
    click(QPointF(cardRectOf(file).left() + 40, cardRectOf(file).center().y()));
    EXPECT_NE(view.textCursor().position(), 0); // the standard click placed the caret

    // A callback that declines leaves the click to the standard behaviour too.
    view.onClickAttachment = [](const BlockCardPtr &, int, const QRect &) { return false; };
    placeCaret(0);
    click(QPointF(cardRectOf(file).left() + 40, cardRectOf(file).center().y()));
    EXPECT_NE(view.textCursor().position(), 0);
}

TEST_F(NoteTextViewTest, ImageClicksPreviewLocalFilesAndCachedAttachments)
{
    // A real PNG on disk gives the first image card a local file to preview.
    const QString folder = TestSupport::freshDir(QStringLiteral("preview"));
    const QString path = folder + QStringLiteral("/写真.png");
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(path));

    // A blob of the application's store and a reference to one that is not here.
    const QString cachedId = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Two fixed 32-character ids: one stored in the shared attachment cache below, and one never
    // stored.
    const QString missingId = QStringLiteral("fedcba9876543210fedcba9876543210");
    ASSERT_TRUE(AttachmentCache::shared());
    QByteArray png;
    {
        QImage blue(20, 10, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        blue.save(&buffer, "PNG");
    }
    // The blue 20×10 PNG is written under the cached id, so its reference can be previewed from
    // the cache's file.
    ASSERT_TRUE(AttachmentCache::shared()->write(cachedId, QStringLiteral("png"), png).ok);

    // Four image lines: a local file URL, a cached attachment, a missing attachment, and a file
    // path that does not exist.
    load(QStringLiteral("![a](%1)\n![b](%2)\n![c](%3)\n![d](file:///nonexistent/x.png)\n")
             .arg(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), AttachmentId::url(cachedId, QStringLiteral("png")),
                  AttachmentId::url(missingId, QStringLiteral("png"))));
    const QList<BlockCardPtr> cards = cardsOf(*document);
    ASSERT_EQ(cards.size(), 4);
    // Walks the blocks and clicks the n-th block that starts with a card, 10 pixels in from its
    // left edge; n counts from 0.
    const auto clickCard = [&](int n) {
        int seen = -1;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            const int position = block.position();
            if (TextHitTest::cardAt(*document, position) && ++seen == n) {
                const QRectF rect = cardRectOf(position);
                click(QPointF(rect.left() + 10, rect.center().y()));
                return;
            }
        }
    };

    placeCaret(0);
    clickCard(0);
    // One shared preview window serves the view. It is opened on the local file, with the image's
    // alt text as its title.
    ImagePreviewWindow *window = ImagePreviewWindow::shared();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->path(), QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(window->image().size(), QSize(40, 30));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("a")); // the name the note shows
    EXPECT_EQ(view.previewURL(), QUrl::fromLocalFile(path));
    EXPECT_EQ(view.textCursor().position(), 0);

    // The path shown switches to the cache's file for that id, while the title stays the note's
    // alt text.
    clickCard(1); // the reference previews its cached blob in the window already shown
    EXPECT_EQ(window->path(), AttachmentCache::shared()->filePath(cachedId, QStringLiteral("png")));
    EXPECT_EQ(window->image().size(), QSize(20, 10));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("b")); // not the stored blob's name

    // Neither the missing attachment nor the absent file changes the preview URL or the caret, yet
    // both clicks are consumed.
    const QUrl before = view.previewURL();
    clickCard(2); // no blob: the click is taken, nothing else happens
    clickCard(3); // a file that is not there
    EXPECT_EQ(view.previewURL(), before);
    EXPECT_EQ(view.textCursor().position(), 0);

    // Only local regular files are read.
    view.openImagePreview(QUrl(QStringLiteral("https://example.org/a.png")), {});
    view.openImagePreview(QUrl::fromLocalFile(folder), {});
    EXPECT_EQ(view.previewURL(), before);

    // A read-only view previews images too.
    window->close();
    // After closing the window, read-only mode is switched on; image clicks still open the preview
    // there.
    view.setReadOnly(true);
    clickCard(0);
    EXPECT_TRUE(window->isVisible());
    window->close();
}

TEST_F(NoteTextViewTest, ReadOnlyViewLeavesNonImageCardsToTheStandardClick)
{
    // In read-only mode, the table and to-do callbacks are set but must never be called.
    load(kEveryCard);
    view.setReadOnly(true);
    bool tableClicked = false;
    QList<int> toggled;
    view.onTableCellClick = [&](const BlockCardPtr &, QPointF) { tableClicked = true; };
    view.onToggleTodo = [&](int paragraph) { toggled.append(paragraph); };
    const int table = cardPosition<TableModel>(*document);
    click(QPointF(cardRectOf(table).left() + 40, cardRectOf(table).center().y()));
    // The unticked item appears in the document as a box glyph followed by a tab; clicking that
    // glyph would toggle it in an editable view.
    const QTextBlock box = blockStarting(*document, QStringLiteral("☐\t電話"));
    ASSERT_TRUE(box.isValid());
    click(characterPoint(box.position()));
    EXPECT_FALSE(tableClicked);
    EXPECT_TRUE(toggled.isEmpty());
}

TEST_F(NoteTextViewTest, ContextMenusComeFromTheCallbackOfTheCardKind)
{
    load(kEveryCard);
    // Builds a menu callback that returns a fresh QMenu marked with an object name, so the test
    // can tell which callback produced the menu it got.
    const auto named = [](const char *name) {
        return [name](const BlockCardPtr &) {
            auto *menu = new QMenu;
            menu->setObjectName(QString::fromLatin1(name));
            return menu;
        };
    };
    view.onImageContextMenu = [](const BlockCardPtr &, int, const QRect &) {
        auto *menu = new QMenu;
        menu->setObjectName(QStringLiteral("image"));
        return menu;
    };
    view.onCodeContextMenu = named("code");
    view.onTableContextMenu = named("table");
    view.onToggleContextMenu = named("toggle");
    view.onTaskContextMenu = named("task");
    view.onWishContextMenu = named("wish");
    view.onScheduleContextMenu = named("schedule");

    struct Case
    {
        int position;
        const char *menu; // nullptr: the standard menu
    };
    // Image, code, table, toggle, task, wish and schedule cards have menu callbacks. File cards,
    // tear-lines and plain text (position 0) expect no card menu.
    const Case cases[] = {
        {cardPosition<ImageCard>(*document), "image"},       {cardPosition<CodeModel>(*document), "code"},
        {cardPosition<TableModel>(*document), "table"},      {cardPosition<ToggleModel>(*document), "toggle"},
        {cardPosition<TaskModel>(*document), "task"},        {cardPosition<WishModel>(*document), "wish"},
        {cardPosition<ScheduleModel>(*document), "schedule"}, {cardPosition<FileCard>(*document), nullptr},
        {cardPosition<TearLineCard>(*document), nullptr},     {0, nullptr},
    };
    // Cards are hit 30 pixels inside their rectangle. Plain text is hit at the character two
    // places past the position, which keeps the point inside the line's text.
    const auto pointOf = [&](int position) {
        const BlockCardPtr card = TextHitTest::cardAt(*document, position);
        if (!card)
            return characterPoint(position + 2);
        const QRectF rect = cardRectOf(position);
        return QPointF(rect.left() + 30, rect.center().y());
    };
    for (const Case &c : cases) {
        // The menu returned is owned by the caller, and unique_ptr deletes it at the end of each
        // iteration.
        const std::unique_ptr<QMenu> menu(view.menuForPoint(pointOf(c.position)));
        if (c.menu) {
            ASSERT_TRUE(menu) << c.menu;
            EXPECT_EQ(menu->objectName(), QString::fromLatin1(c.menu));
        } else {
            EXPECT_FALSE(menu) << c.position;
            // Where no card menu applies, contextMenuAt yields the standard edit menu, which
            // carries no object name.
            const std::unique_ptr<QMenu> standard(view.contextMenuAt(toViewport(pointOf(c.position))));
            ASSERT_TRUE(standard);
            EXPECT_TRUE(standard->objectName().isEmpty());
            EXPECT_GE(standard->actions().size(), 5); // undo, redo, cut, copy, paste, ...
        }
    }

    // A callback without a menu, and a read-only view, give the standard menu.
    view.onTableContextMenu = [](const BlockCardPtr &) -> QMenu * { return nullptr; };
    EXPECT_FALSE(std::unique_ptr<QMenu>(view.menuForPoint(pointOf(cardPosition<TableModel>(*document)))));
    // In read-only mode, menuForPoint offers no card menu even for a card whose callback is set.
    view.setReadOnly(true);
    EXPECT_FALSE(std::unique_ptr<QMenu>(view.menuForPoint(pointOf(cardPosition<CodeModel>(*document)))));
}

TEST_F(NoteTextViewTest, TheStandardMenuNamesItsCommandsAsTheMenuBarDoes)
{
    // The toolkit's own Japanese texts (元に戻す, 切り取り, 貼り付け) are what the menu
    // would show without the renaming; the application installs them.
    QTranslator qtTexts;
    // The toolkit's translations are installed only if the file is found. Without them, the
    // comparison below still checks the names against EditCommandTexts.
    if (qtTexts.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
    load(QStringLiteral("朝の散歩"));
    view.selectAll();
    // The menu is built while the translator is installed, then the translator is removed before
    // any assertion can return early.
    const std::unique_ptr<QMenu> menu(view.contextMenuAt(toViewport(characterPoint(2))));
    QCoreApplication::removeTranslator(&qtTexts);
    ASSERT_TRUE(menu);
    QStringList names;
    // Separators are skipped, and the text after a tab is the shortcut, so section(u'\t', 0, 0)
    // keeps only the command name.
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            names << action->text().section(u'\t', 0, 0);
    }
    EXPECT_EQ(names, (QStringList{EditCommandTexts::undo(), EditCommandTexts::redo(), EditCommandTexts::cut(),
                                  EditCommandTexts::copy(), EditCommandTexts::paste(), EditCommandTexts::erase(),
                                  EditCommandTexts::selectAll()}));
    EXPECT_EQ(EditCommandTexts::undo(), QStringLiteral("取り消す"));
    EXPECT_EQ(EditCommandTexts::paste(), QStringLiteral("ペースト"));
    // The keys stay beside the names.
    const QAction *copy = menu->findChild<QAction *>(QStringLiteral("edit-copy"));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->text().contains(u'\t'));
}

TEST_F(NoteTextViewTest, CopyOfEveryCardGivesItsMarkdownAloneAndReadsBackAsTheSameCards)
{
    load(kEveryCard);
    const QList<BlockCardPtr> cards = cardsOf(*document);
    // kEveryCard yields nine cards; copying the whole note must carry all of them.
    ASSERT_EQ(cards.size(), 9);
    view.selectAll();
    view.copy();
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    // For a card selection the clipboard gets the selection's markdown as plain text only. Reading
    // that text back as markdown gives the same card models, in the same order.
    EXPECT_EQ(mime->text(), markdownOf(*document));
    EXPECT_FALSE(mime->hasHtml());
    EXPECT_EQ(cardModels(MarkdownAppKit::toAttributed(mime->text())), cardModels(cards));
}

TEST_F(NoteTextViewTest, CopyOfPlainTextGivesTextAndHtml)
{
    // A bold run and a no-break space check that formatting markers are removed from the text and
    // that U+00A0 survives the copy.
    load(QStringLiteral("朝は**雨**。\nno-break\u00A0space"));
    select(0, document->characterCount() - 1);
    view.copy();
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    // The plain text has no asterisks; the HTML flavour keeps the bold as a font-weight style.
    EXPECT_EQ(mime->text(), QStringLiteral("朝は雨。\nno-break\u00A0space"));
    ASSERT_TRUE(mime->hasHtml());
    EXPECT_TRUE(mime->html().contains(QStringLiteral("font-weight")));
}

TEST_F(NoteTextViewTest, CutPutsTheCardsOnTheClipboardAndPasteBringsThemBack)
{
    load(kEveryCard);
    const QString original = markdownOf(*document);
    const QList<MdCard> models = cardModels(cardsOf(*document));
    const QTextBlock last = document->lastBlock();
    ASSERT_EQ(last.text(), QStringLiteral("最後の行"));

    // The selection runs from the start to the beginning of the last block, so every card and its
    // line break is cut and only the last line remains.
    select(0, last.position());
    view.cut();
    EXPECT_TRUE(cardsOf(*document).isEmpty());
    EXPECT_EQ(markdownOf(*document), QStringLiteral("最後の行"));
    const QString cut = clipboardText();
    // The cut text, read back as markdown, reproduces the models of the cut cards.
    EXPECT_EQ(cardModels(MarkdownAppKit::toAttributed(cut)), models);

    // With no importer connected the paste is plain text: the same lines, and they stay
    // text when the note is written and read again (each line that would read as a card
    // is written with its guard).
    placeCaret(0);
    view.paste();
    const QString pasted = markdownOf(*document);
    EXPECT_NE(pasted, original);
    // Pasted plain text turns into no cards when read back, and writing the read-back lines
    // reproduces it exactly, so the card-like lines keep their guards.
    EXPECT_TRUE(cardModels(MarkdownAppKit::toAttributed(pasted)).isEmpty());
    EXPECT_EQ(MarkdownAppKit::markdownLines(MarkdownAppKit::toAttributed(pasted)).join(u'\n'), pasted);
}

TEST_F(NoteTextViewTest, PasteAsksTheImporterFirstThenTakesTextThenHtml)
{
    load(QStringLiteral("前後"));
    int asked = 0;
    bool imports = true;
    // The importer is given the clipboard's own mime data. A true result means the paste is fully
    // handled and the view inserts nothing.
    view.onPaste = [&](const QMimeData *pasted) {
        EXPECT_EQ(pasted, QGuiApplication::clipboard()->mimeData());
        ++asked;
        return imports;
    };
    auto *mime = new QMimeData;
    mime->setText(QStringLiteral("新しい"));
    QGuiApplication::clipboard()->setMimeData(mime);
    // The caret sits between 前 and 後.
    placeCaret(1);
    view.paste();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(markdownOf(*document), QStringLiteral("前後")); // imported: nothing else

    imports = false;
    view.paste();
    EXPECT_EQ(markdownOf(*document), QStringLiteral("前新しい後"));
    // Three characters go in at position 1, leaving the caret at 1 + 3 = 4.
    EXPECT_EQ(view.textCursor().position(), 4);

    auto *html = new QMimeData;
    html->setHtml(QStringLiteral("<p><b>太字</b>と</p><p>次</p>"));
    QGuiApplication::clipboard()->setMimeData(html);
    view.paste();
    // HTML is reduced to its text: the bold is dropped and the two paragraphs become two lines,
    // inserted at the caret.
    EXPECT_EQ(markdownOf(*document), QStringLiteral("前新しい太字と\n次後")); // text only, no bold

    view.setReadOnly(true);
    view.paste();
    // The read-only paste does not consult the importer: the count stays at 3, from the three
    // editable pastes.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(markdownOf(*document), QStringLiteral("前新しい太字と\n次後"));
}

TEST_F(NoteTextViewTest, PasteBesideACardIsPlainText)
{
    // A note that is only a table card and its line ending.
    load(QStringLiteral("| a |\n| --- |\n| 1 |\n"));
    const int card = cardPosition<TableModel>(*document);
    auto *mime = new QMimeData;
    mime->setText(QStringLiteral("後ろ"));
    QGuiApplication::clipboard()->setMimeData(mime);
    // The caret goes just after the card's object character, on the card's own line.
    placeCaret(card + 1);
    view.paste();
    EXPECT_EQ(cardsOf(*document).size(), 1);
    EXPECT_EQ(document->characterAt(card + 1), QChar(u'後'));
    // The inserted text is an ordinary character, not a second card anchor.
    EXPECT_FALSE(TextHitTest::cardAt(*document, card + 1));
    // In the paragraph's look: the card's own format holds none.
    QTextCursor pasted(document.get());
    pasted.setPosition(card + 2);
    // Pasted text takes the block's character format, not the card's format.
    EXPECT_EQ(pasted.charFormat(), document->findBlock(card).charFormat());
    EXPECT_EQ(markdownOf(*document), QStringLiteral("| a |\n| --- |\n| 1 |\n後ろ\n"));
}

TEST_F(NoteTextViewTest, ForeignTextDropsAtThePoint)
{
    load(QStringLiteral("abc\ndef"));
    QMimeData mime;
    mime.setText(QStringLiteral("挿入\n二行目"));
    // Position 5 is the boundary before e in "def" (a0 b1 c2 newline3 d4 e5), so the two lines go
    // in between d and e.
    EXPECT_TRUE(drop(&mime, boundaryPoint(5), Qt::CopyAction | Qt::MoveAction, Qt::CopyAction));
    EXPECT_EQ(markdownOf(*document), QStringLiteral("abc\nd挿入\n二行目ef"));
}

TEST_F(NoteTextViewTest, ForeignHtmlDropsAsItsText)
{
    load(QStringLiteral("abc"));
    QMimeData mime;
    mime.setHtml(QStringLiteral("<p><i>斜体</i></p>"));
    // An HTML drop inserts only its text, here after the a, with the italic dropped.
    EXPECT_TRUE(drop(&mime, boundaryPoint(1), Qt::CopyAction, Qt::CopyAction));
    EXPECT_EQ(markdownOf(*document), QStringLiteral("a斜体bc"));
}

TEST_F(NoteTextViewTest, FileDropsGoToTheImporterWithTheDropPosition)
{
    load(QStringLiteral("abc\ndef"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/写真.png"))});

    // A drag of a file URL offered as copy or move is accepted on entry as a copy.
    QDragEnterEvent enter(toViewport(boundaryPoint(5)), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);

    // No importer: nothing goes in.
    drop(&mime, boundaryPoint(5), Qt::CopyAction, Qt::CopyAction);
    EXPECT_EQ(markdownOf(*document), QStringLiteral("abc\ndef"));

    QList<std::pair<QList<QUrl>, int>> imports;
    // The handler receives the dragged data and the document position under the drop point;
    // returning true marks the drop as handled.
    view.onDropPasteboard = [&](const QMimeData *data, int position) {
        imports.append({data->urls(), position});
        return true;
    };
    Qt::DropAction action = Qt::IgnoreAction;
    EXPECT_TRUE(drop(&mime, boundaryPoint(5), Qt::CopyAction, Qt::CopyAction, &action));
    EXPECT_EQ(action, Qt::CopyAction);
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0].first, mime.urls());
    EXPECT_EQ(imports[0].second, 5);
    // The document is unchanged: inserting the file is left entirely to the handler.
    EXPECT_EQ(markdownOf(*document), QStringLiteral("abc\ndef"));

    // A read-only view takes no drop.
    view.setReadOnly(true);
    // Read-only mode refuses the drag at entry, so the drop that follows never reaches the
    // handler.
    QDragEnterEvent refused(toViewport(boundaryPoint(5)), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    drop(&mime, boundaryPoint(5), Qt::CopyAction, Qt::CopyAction);
    EXPECT_EQ(imports.size(), 1);
}

TEST_F(NoteTextViewTest, InternalMoveKeepsStylesAndTheCardItself)
{
    load(QStringLiteral("前**太字**後\n| a |\n| --- |\n| 1 |\n最後"));
    // The only card is the table; its pointer is kept to check that a move keeps this very object.
    const BlockCardPtr card = cardsOf(*document).value(0);
    ASSERT_TRUE(card);
    const int end = document->lastBlock().position();
    select(0, end);
    // The drag data is built from the selection exactly as a drag out of the view would build it.
    // Its text is the markdown of everything above the last line, table included.
    std::unique_ptr<QMimeData> mime(view.createMimeDataFromSelection());
    EXPECT_EQ(mime->text(), QStringLiteral("前**太字**後\n| a |\n| --- |\n| 1 |\n"));

    Qt::DropAction action = Qt::IgnoreAction;
    // The drop point is 20 pixels right of the last character's boundary, past the end of "最後", so
    // the moved text lands at the document's end.
    EXPECT_TRUE(drop(mime.get(), boundaryPoint(document->characterCount() - 1) + QPointF(20, 0),
                     Qt::MoveAction | Qt::CopyAction, Qt::MoveAction, &action));
    EXPECT_EQ(action, Qt::MoveAction);
    EXPECT_EQ(markdownOf(*document), QStringLiteral("最後前**太字**後\n| a |\n| --- |\n| 1 |\n"));
    const QList<BlockCardPtr> after = cardsOf(*document);
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0], card); // the very same card, once
    // Afterwards the moved text is selected, covering the same number of characters as the
    // original selection.
    EXPECT_EQ(view.textCursor().selectedText().size(), end);

    // The move is one undo step.
    document->undo();
    EXPECT_EQ(markdownOf(*document), QStringLiteral("前**太字**後\n| a |\n| --- |\n| 1 |\n最後"));
    EXPECT_EQ(cardsOf(*document), QList<BlockCardPtr>{card});
}

TEST_F(NoteTextViewTest, MovingEveryCardKindLosesNoCharacterAndNoCard)
{
    load(kEveryCard);
    const QString original = markdownOf(*document);
    const QList<BlockCardPtr> cards = cardsOf(*document);
    ASSERT_EQ(cards.size(), 9);
    // The original markdown without its last line ("\n最後の行"); the move should bring this part to
    // the end.
    const QString before = original.left(original.lastIndexOf(u'\n'));
    ASSERT_EQ(original, before + QStringLiteral("\n最後の行"));

    select(0, document->lastBlock().position());
    std::unique_ptr<QMimeData> mime(view.createMimeDataFromSelection());
    EXPECT_TRUE(drop(mime.get(), boundaryPoint(document->characterCount() - 1) + QPointF(30, 0), Qt::MoveAction,
                     Qt::MoveAction));
    // After the move, the last line comes first and the moved part follows with a trailing
    // newline. The nine card objects are the same and in the same order.
    EXPECT_EQ(markdownOf(*document), QStringLiteral("最後の行\n") + before + QStringLiteral("\n"));
    EXPECT_EQ(cardsOf(*document), cards);
    EXPECT_EQ(cardModels(MarkdownAppKit::toAttributed(markdownOf(*document))), cardModels(cards));

    // A single undo brings back the original text and the same card objects.
    document->undo();
    EXPECT_EQ(markdownOf(*document), original);
    EXPECT_EQ(cardsOf(*document), cards);
}

TEST_F(NoteTextViewTest, InternalCopyGivesTheCopiedCardACardOfItsOwn)
{
    load(QStringLiteral("前\n| a |\n| --- |\n| 1 |\n最後"));
    const BlockCardPtr card = cardsOf(*document).value(0);
    const QTextBlock cardBlock = document->findBlockByNumber(1);
    // The whole table line is selected, card character and line break, and dropped as a copy at
    // the start of the last line.
    select(cardBlock.position(), cardBlock.position() + cardBlock.length());
    std::unique_ptr<QMimeData> mime(view.createMimeDataFromSelection());
    EXPECT_TRUE(drop(mime.get(), boundaryPoint(document->lastBlock().position()), Qt::CopyAction, Qt::CopyAction));
    EXPECT_EQ(markdownOf(*document), QStringLiteral("前\n| a |\n| --- |\n| 1 |\n| a |\n| --- |\n| 1 |\n最後"));
    const QList<BlockCardPtr> after = cardsOf(*document);
    ASSERT_EQ(after.size(), 2);
    // The original card keeps its object, while the copy gets a new object of the same dynamic
    // type with an equal model.
    EXPECT_EQ(after[0], card);
    EXPECT_NE(after[1], card);
    EXPECT_EQ(after[1]->model(), card->model());
    const auto &copy = *after[1];
    const auto &original = *card;
    EXPECT_EQ(typeid(copy), typeid(original)); // the same card kind
    // The copy is one undo step.
    document->undo();
    EXPECT_EQ(markdownOf(*document), QStringLiteral("前\n| a |\n| --- |\n| 1 |\n最後"));
}

TEST_F(NoteTextViewTest, ACardDroppedBesideAnotherCardGetsALineOfItsOwn)
{
    // A table card, a text line, an image card and a closing line; the image is moved next to the
    // table.
    load(QStringLiteral("| a |\n| --- |\n| 1 |\n中\n![p](file:///tmp/p.png)\n後"));
    const BlockCardPtr table = cardsOf(*document).value(0);
    const BlockCardPtr image = cardsOf(*document).value(1);
    const int imagePosition = cardPosition<ImageCard>(*document);
    // Only the image's object character is taken, so its line break stays behind as an empty line.
    select(imagePosition, imagePosition + 1); // the image card alone, without its line break
    std::unique_ptr<QMimeData> mime(view.createMimeDataFromSelection());
    // Dropped right after the table card, in the table's line.
    const QRectF tableRect = cardRectOf(cardPosition<TableModel>(*document));
    // The drop point is 4 pixels right of the table card, on the table's line, where a second card
    // cannot share the block.
    EXPECT_TRUE(drop(mime.get(), QPointF(tableRect.right() + 4, tableRect.center().y()), Qt::MoveAction,
                     Qt::MoveAction));
    EXPECT_EQ(cardsOf(*document), (QList<BlockCardPtr>{table, image}));
    // The image takes a line of its own right after the table. The line it left stays empty
    // between 中 and 後.
    EXPECT_EQ(markdownOf(*document), QStringLiteral("| a |\n| --- |\n| 1 |\n![p](file:///tmp/p.png)\n中\n\n後"));
    const MdDoc back = DocumentAdapter::read(*document);
    EXPECT_EQ(back.paragraphs[1].kind, BlockKind::image);
}

TEST_F(NoteTextViewTest, DropOntoItsOwnSelectionChangesNothing)
{
    // The selection covers b through e, and the drop lands on the boundary before d, inside that
    // selection.
    load(QStringLiteral("abcdef"));
    select(1, 5);
    std::unique_ptr<QMimeData> mime(view.createMimeDataFromSelection());
    drop(mime.get(), boundaryPoint(3), Qt::MoveAction, Qt::MoveAction);
    EXPECT_EQ(markdownOf(*document), QStringLiteral("abcdef"));
    // No undo entry exists, so the drop was not turned into a delete followed by an insert.
    EXPECT_FALSE(document->isUndoAvailable());
}

TEST_F(NoteTextViewTest, CompositionInAHeadingKeepsTheHeading)
{
    load(QStringLiteral("# 見出し\n本文"));
    const QTextBlock heading = document->begin();
    // The caret goes to the end of the heading text, before the block's line break.
    placeCaret(heading.length() - 1);
    view.setFocus();

    // A preedit with no attributes starts a composition; its text lives in the layout's preedit
    // area, not in the document.
    QInputMethodEvent preedit(QStringLiteral("にほん"), {});
    QCoreApplication::sendEvent(&view, &preedit);
    EXPECT_TRUE(view.isComposing());
    ASSERT_TRUE(view.compositionFormat());
    const QTextLayout *layout = heading.layout();
    EXPECT_EQ(layout->preeditAreaText(), QStringLiteral("にほん"));
    EXPECT_EQ(markdownOf(*document), QStringLiteral("# 見出し\n本文")); // nothing in the text yet
    const QList<QGlyphRun> headingRuns = layout->glyphRuns(0, 1);
    const QList<QGlyphRun> preeditRuns = layout->glyphRuns(layout->preeditAreaPosition(), 3);
    const QList<QGlyphRun> bodyRuns = heading.next().layout()->glyphRuns(0, 1);
    ASSERT_FALSE(headingRuns.isEmpty());
    ASSERT_FALSE(preeditRuns.isEmpty());
    ASSERT_FALSE(bodyRuns.isEmpty());
    // The preedit glyphs must have the heading's pixel size, which is larger than that of the body
    // line's first glyph.
    EXPECT_DOUBLE_EQ(preeditRuns[0].rawFont().pixelSize(), headingRuns[0].rawFont().pixelSize());
    EXPECT_GT(headingRuns[0].rawFont().pixelSize(), bodyRuns[0].rawFont().pixelSize());

    // An event carrying only a commit string ends the composition and inserts the text at the
    // caret.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("日本"));
    QCoreApplication::sendEvent(&view, &commit);
    EXPECT_FALSE(view.isComposing());
    EXPECT_FALSE(view.compositionFormat());
    EXPECT_EQ(markdownOf(*document), QStringLiteral("# 見出し日本\n本文"));
    QTextCursor cursor(document.get());
    cursor.setPosition(heading.length() - 1);
    const QTextCharFormat committed = cursor.charFormat();
    cursor.setPosition(1);
    // The committed characters keep the heading's font size and weight, compared with the
    // heading's second character.
    EXPECT_EQ(committed.font().pixelSize(), cursor.charFormat().font().pixelSize());
    EXPECT_EQ(committed.font().pointSizeF(), cursor.charFormat().font().pointSizeF());
    EXPECT_EQ(committed.fontWeight(), cursor.charFormat().fontWeight());
}

TEST_F(NoteTextViewTest, CompositionBesideACardTypesPlainText)
{
    load(QStringLiteral("| a |\n| --- |\n| 1 |\n"));
    const int card = cardPosition<TableModel>(*document);
    // The caret goes right after the table card's object character.
    placeCaret(card + 1);
    QInputMethodEvent preedit(QStringLiteral("あ"), {});
    QCoreApplication::sendEvent(&view, &preedit);
    ASSERT_TRUE(view.compositionFormat());
    EXPECT_FALSE(CardFormat::cardOf(*view.compositionFormat()));
    // The composition format is the block's format, with no card attached.
    EXPECT_EQ(*view.compositionFormat(), document->findBlock(card).charFormat());
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("あ"));
    QCoreApplication::sendEvent(&view, &commit);
    // Committing adds no card: the table remains the only one, and the committed character is
    // plain text.
    EXPECT_EQ(cardsOf(*document).size(), 1);
    EXPECT_FALSE(TextHitTest::cardAt(*document, card + 1));
    EXPECT_EQ(markdownOf(*document), QStringLiteral("| a |\n| --- |\n| 1 |\nあ\n"));
}

// The input method places its candidate list from the view's place in its window and the
// caret rectangle: the place follows the editor's column when it moves (not the view itself),
// on a caret move and on each input-method event, and the caret named has a width.
TEST(NoteTextViewInputItem, FollowsTheColumnThroughCaretMovesAndComposition)
{
    std::unique_ptr<QTextDocument> document = buildNote(QStringLiteral("一行目\n二行目"));
    QWidget window;
    window.resize(900, 600);
    auto *column = new QWidget(&window);
    column->setGeometry(50, 0, 800, 600);
    // The view sits at (0, 0) inside a column widget, and only the column is moved, mimicking a
    // window that centres its text column.
    auto *view = new NoteTextView(column);
    view->setGeometry(0, 0, 800, 600);
    view->setDocument(document.get());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->setFocus();
    ASSERT_TRUE(view->hasFocus());
    QInputMethod *method = QGuiApplication::inputMethod();

    column->move(120, 30); // a window resize centres the column
    QTextCursor caret = view->textCursor();
    caret.movePosition(QTextCursor::End);
    view->setTextCursor(caret);
    // The input item transform is the view's offset in the window, so moving the caret must
    // refresh it to the column's new place.
    EXPECT_EQ(method->inputItemTransform(), QTransform::fromTranslate(120, 30));

    column->move(60, 10);
    sendPreedit(view, QStringLiteral("にほん"));
    EXPECT_EQ(method->inputItemTransform(), QTransform::fromTranslate(60, 10));
    // The caret rectangle reported to the input method is at least the accent caret's width, never
    // a zero-width line.
    EXPECT_GE(view->inputMethodQuery(Qt::ImCursorRectangle).toRectF().width(), AccentCaret::kWidth);
    // An empty preedit cancels the composition; the column then moves again before the next one.
    sendPreedit(view, QString()); // cancelled
    column->move(70, 20);
    sendPreedit(view, QStringLiteral("ほん"));
    sendCommit(view, QStringLiteral("本"));
    EXPECT_EQ(method->inputItemTransform(), QTransform::fromTranslate(70, 20));
    // Only the committed text reaches the document; the cancelled composition left nothing.
    EXPECT_EQ(document->lastBlock().text(), QStringLiteral("二行目本"));
}

TEST_F(NoteTextViewTest, ListRunsTakeTheFaintestFillInBothSchemes)
{
    // Both schemes are checked, switching the view's appearance each time.
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        view.setAppearance(scheme);
        const QColor run = view.listRunColor();
        EXPECT_EQ(run, SystemColors::color(SemanticColor::quaternaryFill, scheme));
        // Closer to the text background than the cards' fill.
        const QColor background = SystemColors::color(SemanticColor::textBackground, scheme);
        const QColor card = SystemColors::color(SemanticColor::secondaryFill, scheme);
        // The list fill's lightness must be nearer the text background's lightness than the cards'
        // fill is, so lists read fainter than cards.
        EXPECT_LT(std::abs(run.lightness() - background.lightness()), std::abs(card.lightness() - background.lightness()));
    }
}

TEST_F(NoteTextViewTest, PaintsListRunsBehindTheTextAndTheGutterOnlyInJournalMode)
{
    // Every paragraph gets the same date, so the gutter has a time to show.
    MdDoc doc = MarkdownAppKit::toAttributed(QStringLiteral("前\n- 牛乳\n- パン\n後"));
    for (MdParagraph &paragraph : doc.paragraphs)
        paragraph.date = QDateTime(QDate(2025, 3, 2), QTime(9, 30)).toUTC();
    document = buildDoc(doc);
    view.setDocument(document.get());
    QCoreApplication::processEvents();

    // The two list items form one run, a single rectangle from the paint plan over the view's
    // area.
    const QList<QRectF> runs = NotePaintPlan::listRuns(*document, QRectF(0, 0, 800, 600));
    ASSERT_EQ(runs.size(), 1);
    // The inside point is 10 pixels left of the run's right edge. The outside point is 6 pixels
    // above the run. The blank point is near the view's bottom, where nothing is drawn.
    const QPoint inside = toViewport(QPointF(runs[0].right() - 10, runs[0].center().y()));
    const QPoint outside = toViewport(QPointF(runs[0].right() - 10, runs[0].top() - 6));
    const QPoint blank(40, 590);

    QImage image = view.viewport()->grab().toImage();
    EXPECT_EQ(image.pixelColor(inside).rgb(), view.listRunColor().rgb());
    EXPECT_EQ(image.pixelColor(outside), image.pixelColor(blank));

    // The gutter: "09:30" once, left of the text column, only when shown.
    const QRect gutter(0, int(runs[0].top()) - 40, int(kSideMargin) - 2, 80);
    // Counts pixels in the gutter area that differ from the blank reference; any drawn label makes
    // the count non-zero.
    const auto inked = [&](const QImage &shot) {
        int count = 0;
        const QRect area = gutter.intersected(shot.rect());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                count += shot.pixelColor(x, y) != shot.pixelColor(blank);
        }
        return count;
    };
    EXPECT_EQ(inked(image), 0);
    view.setShowsGutter(true);
    const QImage journal = view.viewport()->grab().toImage();
    // The area from the top down to the run lies beside the first paragraph; its label should add
    // ink there.
    const QRect first(0, 0, int(kSideMargin) - 2, int(runs[0].top()));
    int firstInk = 0;
    for (int y = first.top(); y <= first.bottom(); ++y) {
        for (int x = first.left(); x <= first.right(); ++x)
            firstInk += journal.pixelColor(x, y) != journal.pixelColor(blank);
    }
    EXPECT_GT(firstInk, 10); // the one label, at the first paragraph
    // The paint plan gives one gutter label, since every paragraph shares the same time.
    EXPECT_EQ(NotePaintPlan::gutterLabels(*document, QRectF(0, 0, 800, 600)).size(), 1);
}

TEST(ImagePreviewWindow, ReadsOnlyRegularFilesAndClosesWithEscapeOrSpace)
{
    const QString folder = TestSupport::freshDir(QStringLiteral("preview-window"));
    const QString fifo = folder + QStringLiteral("/pipe.png");
    // A named pipe with a .png name: a reader that opened it would wait for a writer, so preview
    // must reject it by its file type.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ImagePreviewWindow *window = ImagePreviewWindow::shared();
    window->close();
    EXPECT_FALSE(window->preview(fifo)); // would block forever if it were opened
    EXPECT_FALSE(window->preview(folder));
    EXPECT_FALSE(window->preview(folder + QStringLiteral("/missing.png")));
    EXPECT_FALSE(window->isVisible());

    const QString path = folder + QStringLiteral("/a.png");
    QImage picture(12, 8, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(path));
    // The window must open on the regular file and close on each of the two keys.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Space}) {
        ASSERT_TRUE(window->preview(path));
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->image().size(), QSize(12, 8));
        QTest::keyClick(window, key);
        EXPECT_FALSE(window->isVisible());
    }
    // Asking for the shared window again returns the same object.
    EXPECT_EQ(ImagePreviewWindow::shared(), window); // one window for every view
}

// A window manager left to itself puts the preview in a corner of its choosing, a large
// image partly off screen.
TEST(ImagePreviewWindow, OpensOverItsOwnersWindowNearTheImageAndWhollyOnScreen)
{
    const QString folder = TestSupport::freshDir(QStringLiteral("preview-place"));
    const QString large = folder + QStringLiteral("/4C269F6C-large-image.png");
    const QString small = folder + QStringLiteral("/4C269F6C-small-image.png");
    // A 3000×2000 image is larger than most screens, so its window must be scaled or placed to
    // fit.
    ASSERT_TRUE(QImage(3000, 2000, QImage::Format_RGB32).save(large));
    ASSERT_TRUE(QImage(12, 8, QImage::Format_RGB32).save(small));
    QWidget owner;
    owner.setGeometry(60, 60, 500, 400);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    const QRect available = owner.screen()->availableGeometry();

    struct Case
    {
        const char *name;
        QString path;
        QString title;
        QRect source; // the image card on screen
        QString shownTitle;
    };
    // Each case gives the image card's rectangle on screen. Titles are trimmed of surrounding
    // spaces, and an empty title is shown as 画像.
    const Case cases[] = {
        {"a large image near the screen's corner", large, QStringLiteral("写真"),
         QRect(available.right() - 50, available.bottom() - 40, 40, 30), QStringLiteral("写真")},
        {"a small image in the middle of the window", small, QStringLiteral(" 領収書 "), QRect(280, 240, 40, 30),
         QStringLiteral("領収書")},
        {"an image the note gives no name", small, QString(), QRect(100, 100, 40, 30), QStringLiteral("画像")},
    };
    ImagePreviewWindow *window = ImagePreviewWindow::shared();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window->close();
        ASSERT_TRUE(window->preview(c.path, c.title, c.source, &owner));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(window->windowTitle(), c.shownTitle);
        // The whole frame, decorations included, must lie inside the screen's available area.
        EXPECT_TRUE(available.contains(window->frameGeometry())) << window->frameGeometry().x() << ","
                                                                  << window->frameGeometry().y();
        ASSERT_TRUE(window->windowHandle());
        // The preview window is transient for the owner's window, which keeps it above that
        // window.
        EXPECT_EQ(window->windowHandle()->transientParent(), owner.windowHandle());
        if (c.path == small) {
            // A small image's window covers the clicked card's centre, opening over the picture it
            // shows.
            EXPECT_TRUE(window->frameGeometry().contains(c.source.center()));
        }
    }
    window->close();
}

namespace {

// The list backgrounds are the view's own paint; a search hit inside a list item must
// still show on top of them.
TEST_F(NoteTextViewTest, SearchHitsShowInsideListItems)
{
    document = buildNote(QStringLiteral("前\n- 牛乳を買う\n後"));
    view.setDocument(document.get());
    QCoreApplication::processEvents();
    EditorSearchSession session;
    session.setView(&view);
    // The accent colour comes from a theme and is used to paint the hits.
    session.setAccentColor(NarveloTheme(NarveloTheme::tokyo).accent());

    const QImage before = view.viewport()->grab().toImage();
    // Exactly one match of 牛乳 exists, and it lies inside the list item.
    ASSERT_EQ(session.applyHighlight(QStringLiteral("牛乳"), 0, false), 1);
    const QList<SearchHighlight::Primitive> primitives = session.highlight().visiblePrimitives();
    ASSERT_EQ(primitives.size(), 1);
    const QImage after = view.viewport()->grab().toImage();
    const qreal ratio = after.devicePixelRatio();
    // The pixel one unit inside the hit's top-left corner, scaled by the grab's device pixel
    // ratio, is the pixel compared.
    const QPoint corner = QPointF((primitives[0].rect.left() + 1) * ratio, (primitives[0].rect.top() + 1) * ratio).toPoint();

    // Before highlighting, that pixel shows the list run colour, which proves the hit lies over
    // the view's own list paint.
    EXPECT_EQ(before.pixelColor(corner).rgb(), view.listRunColor().rgb()) << "the hit lies on the list background";
    EXPECT_NE(after.pixelColor(corner).rgb(), before.pixelColor(corner).rgb()) << "the hit is painted over it";

    session.applyHighlight(QString(), 0, false);
    // An empty search clears the highlight, and the pixel returns to the list colour.
    EXPECT_EQ(view.viewport()->grab().toImage().pixelColor(corner).rgb(), view.listRunColor().rgb());
}

} // namespace
