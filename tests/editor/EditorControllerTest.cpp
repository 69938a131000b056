/*
 * Tests the EditorController handle, alone and bound to an EditorHost from EditorHostFixture.
 * Without a coordinator every call must return quietly. Once the host plugs its coordinator in,
 * note scrolling, offset restore, search results and focus act on the host's text view and
 * vertical scroll bar. Coordinator changes are announced on a later event-loop turn, and only when
 * the pointer really changes. The last test wires a CloudSyncEngine to a silent transport and the
 * fixture's in-memory note, to check that a pending keystroke is committed inside the engine's
 * signal, before the engine reads the note.
 */
#include "EditorHostFixture.h"

#include "foundation/AppSettings.h"
#include "model/NoteBreak.h"
#include "support/TestSupport.h"
#include "sync/CloudSyncEngine.h"
#include "sync/SyncTransport.h"

#include <QSignalSpy>
#include <QTextBlock>

namespace {

// twoNotes puts these markers in this order, so tearLineParagraphRanges() gives two ranges: note 1
// starts at kTear1 and note 2 at kTear2.
const QString kTear1 = QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH -->");
const QString kTear2 = QStringLiteral("<!-- tear-line:2025-03-01T09:30:00Z id:Bb3dE5gH -->");

// Two notes under some unfiled text, each long enough to scroll.
QString twoNotes(int bodyLines)
{
    // The layout is one unfiled line, kTear1 and bodyLines "newer" lines, then kTear2 and
    // bodyLines "older" lines. With bodyLines 80 that is 1 + 1 + 80 + 1 + 80 = 163 lines, more
    // than the 800x600 host shows at once.
    QStringList lines{QStringLiteral("unfiled")};
    lines << kTear1;
    for (int i = 0; i < bodyLines; ++i)
        lines << QStringLiteral("newer %1").arg(i);
    lines << kTear2;
    for (int i = 0; i < bodyLines; ++i)
        lines << QStringLiteral("older %1").arg(i);
    return lines.join(u'\n');
}

// A transport that goes nowhere: the engine under test only enables itself.
class SilentTransport : public SyncTransport
{
public:
    // The sync test only needs a transport object to exist, so connecting and sending do nothing.
    void connect(const CloudSyncCredentials &, const QString &) override {}
    void disconnect() override {}
    void send(const SyncClientMessage &) override {}
};

} // namespace

using EditorControllerTest = EditorHostFixture;

// With a null coordinator each call must return without effect, and currentScrollOffset falls back
// to 0.
TEST_F(EditorControllerTest, withoutACoordinatorEverythingIsAQuietNoOp)
{
    EditorController alone;
    EXPECT_EQ(alone.currentScrollOffset(), 0);
    alone.showSearchResult(0);
    alone.flushPendingSave();
    alone.focus();
    alone.scrollToBottom();
    alone.scrollToNote(1);
    alone.restoreScrollOffset(100);
    EXPECT_EQ(alone.coordinator(), nullptr);
}

TEST_F(EditorControllerTest, announcesOnlyARealChangeOfCoordinator)
{
    EditorController handle;
    QSignalSpy spy(&handle, &EditorController::coordinatorChanged);
    EditorCoordinator first(inputs(), environment());
    EditorCoordinator second(inputs(), environment());
    handle.setCoordinator(&first);
    // The signal comes on the next event-loop turn, so the spy still reads 0 until processEvents
    // runs.
    EXPECT_EQ(spy.count(), 0); // on the next turn of the event loop
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
    // Setting the same coordinator again emits nothing; the two nullptr sets below give a single
    // emission, taking the count from 2 to 3.
    handle.setCoordinator(&first);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
    handle.setCoordinator(&second);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 2);
    handle.setCoordinator(nullptr);
    handle.setCoordinator(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(EditorControllerTest, theHostPlugsItsCoordinatorIn)
{
    open(QStringLiteral("a"));
    EXPECT_EQ(controller.coordinator(), coordinator);
    // Destroying the host must detach its coordinator from the controller, leaving a null pointer
    // and a zero offset.
    host.reset();
    EXPECT_EQ(controller.coordinator(), nullptr);
    EXPECT_EQ(controller.currentScrollOffset(), 0);
}

TEST_F(EditorControllerTest, scrollToNote)
{
    open(twoNotes(80), false);
    QScrollBar *bar = view->verticalScrollBar();
    const QList<TextRange> ranges = coordinator->tearLineParagraphRanges();
    ASSERT_EQ(ranges.size(), 2);

    // The expected offset is the top of the block holding the second tear line, rounded and
    // clamped to the bar's maximum.
    controller.scrollToNote(2);
    const QTextBlock second = view->document()->findBlock(int(ranges[1].start));
    const qreal top = view->document()->documentLayout()->blockBoundingRect(second).top();
    EXPECT_EQ(bar->value(), std::min(bar->maximum(), int(std::lround(top))));
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(controller.currentScrollOffset(), bar->value());

    const int before = bar->value();
    // An index past the last note leaves the scroll where it was, while index 0 goes to the very
    // top.
    controller.scrollToNote(3); // there is no third note
    EXPECT_EQ(bar->value(), before);

    controller.scrollToNote(0); // the very top, above the unfiled text too
    EXPECT_EQ(bar->value(), 0);

    controller.scrollToNote(1);
    const QTextBlock first = view->document()->findBlock(int(ranges[0].start));
    EXPECT_EQ(bar->value(), int(std::lround(view->document()->documentLayout()->blockBoundingRect(first).top())));
}

TEST_F(EditorControllerTest, scrollToNoteInAShortDocumentStopsAtTheEnd)
{
    // With two body lines per note, the second note's top lies below the largest reachable offset,
    // so the bar stops at its maximum.
    open(twoNotes(2), false);
    controller.scrollToNote(2);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

TEST_F(EditorControllerTest, restoreScrollOffsetClamps)
{
    open(twoNotes(100), false);
    QScrollBar *bar = view->verticalScrollBar();
    controller.restoreScrollOffset(300);
    EXPECT_EQ(bar->value(), 300);
    // The maximum is read only after scrollToBottom, and 1e7 must then clamp to that maximum; -50
    // clamps to 0.
    controller.restoreScrollOffset(1e7);
    coordinator->scrollToBottom();
    const int maximum = bar->maximum();
    controller.restoreScrollOffset(1e7);
    EXPECT_EQ(bar->value(), maximum);
    controller.restoreScrollOffset(-50);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(EditorControllerTest, scrollToBottomLeavesTheCaret)
{
    open(twoNotes(100), false);
    placeCaret(3);
    controller.scrollToBottom();
    EXPECT_EQ(view->textCursor().position(), 3);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
}

TEST_F(EditorControllerTest, showSearchResultNeedsAQueryThatNoReloadCleared)
{
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << (i % 50 == 49 ? QStringLiteral("needle %1").arg(i) : QStringLiteral("hay %1").arg(i));
    open(lines.join(u'\n'), false);
    QScrollBar *bar = view->verticalScrollBar();
    controller.showSearchResult(1); // no search yet
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(coordinator->lastSearchActiveIndex(), -1);

    EXPECT_EQ(coordinator->searchResults(QStringLiteral("needle")).size(), 4);
    EXPECT_EQ(coordinator->applyHighlight(QStringLiteral("needle"), 0, false), 4);
    // The expected offset is that block's top minus 40 px, clamped to the maximum.
    controller.showSearchResult(2); // the third hit, scrolled to 40 px below the top
    EXPECT_EQ(coordinator->lastSearchActiveIndex(), 2);
    const int third = int(EditorText::rawText(*view->document()).indexOf(QStringLiteral("needle 149")));
    const QTextBlock block = view->document()->findBlock(third);
    const qreal top = view->document()->documentLayout()->blockBoundingRect(block).top();
    EXPECT_EQ(bar->value(), std::min(bar->maximum(), int(std::lround(top - 40))));
    EXPECT_FALSE(coordinator->search().highlight().ranges().isEmpty());

    // A reload forgets the query and takes the highlight away.
    lines[0] = QStringLiteral("changed");
    // The reload clears lastSearchQuery and the highlight, so the later showSearchResult(3) must
    // neither scroll nor set an active index.
    changeNoteFromOutside(lines.join(u'\n'));
    EXPECT_FALSE(coordinator->lastSearchQuery().has_value());
    EXPECT_TRUE(coordinator->search().highlight().ranges().isEmpty());
    bar->setValue(0);
    controller.showSearchResult(3);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(coordinator->lastSearchActiveIndex(), -1);
}

TEST_F(EditorControllerTest, focusGivesTheViewTheKeyboard)
{
    open(QStringLiteral("a"), false);
    host->activateWindow();
    // The window has to be active before focus() can make hasFocus() true.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    view->clearFocus();
    controller.focus();
    EXPECT_TRUE(view->hasFocus());
}

// The sync engine announces a remote write and reads the note right after: the keystroke
// typed a moment before must be in what it reads, and the remote text then loads.
TEST_F(EditorControllerTest, remoteApplyCommitsInsideTheEngineSignal)
{
    open(NoteBreak::marker(QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC), QStringLiteral("Run00001"))
         + QStringLiteral("\nhello"));
    placeCaret(5);
    type(QStringLiteral("!"));
    // The "!" is only pending here, because the fixture's debouncer has not fired, so the note
    // still lacks it.
    ASSERT_TRUE(coordinator->hasPendingLocalEdits());

    const QString folder = TestSupport::freshDir(QStringLiteral("editor-sync"));
    AppSettings settings(folder + QStringLiteral("/settings.ini"));
    SilentTransport transport;
    QString readByEngine;
    CloudSyncEngine::Dependencies deps;
    deps.transport = &transport;
    deps.settings = &settings;
    deps.clock = &clock;
    deps.statePath = folder + QStringLiteral("/cloudsync-state.json");
    deps.contentSourceHealthy = [] { return true; };
    std::optional<CloudSyncCredentials> stored;
    deps.storeCredentials = [&stored](const CloudSyncCredentials &credentials, QString *) {
        stored = credentials;
        return true;
    };
    deps.credentialsProvider = [&stored] { return stored; };
    // readContent records the fixture's note, so readByEngine ends with "hello!" only if the edit
    // was committed before this read.
    deps.readContent = [&] {
        readByEngine = note;
        return note;
    };
    // Writes from the engine come back as an outside change, the same path a timeline reload
    // takes.
    deps.writeContent = [&](const QString &content) { changeNoteFromOutside(content); };
    CloudSyncEngine engine(deps);
    coordinator->followRemoteApply(&engine, &CloudSyncEngine::willApplyRemote);
    // Following the same signal twice must connect only once, and sessionCommits == 1 below checks
    // this.
    coordinator->followRemoteApply(&engine, &CloudSyncEngine::willApplyRemote); // not twice

    int sessionCommits = 0;
    coordinator->commitInlineSessions = [&sessionCommits] { ++sessionCommits; };
    QString error;
    // The expectations below rely on enable emitting willApplyRemote and reading the content
    // before it returns.
    ASSERT_TRUE(engine.enable(QStringLiteral("ws://127.0.0.1:9/sync"), &error).has_value()) << error.toStdString();
    EXPECT_TRUE(readByEngine.endsWith(QStringLiteral("hello!"))) << readByEngine.toStdString();
    EXPECT_EQ(sessionCommits, 1);
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
    // Whatever the engine wrote back is what the editor shows.
    EXPECT_EQ(coordinator->lastSavedMarkdown(), note);
    EXPECT_TRUE(text().endsWith(QStringLiteral("hello!")));
    engine.disable();
    // The hooks capture this test's locals by reference, so the host is destroyed before those
    // locals go out of scope.
    host.reset(); // the hooks hold this test's locals
}
