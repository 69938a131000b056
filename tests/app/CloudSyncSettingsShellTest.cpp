// Two running shells pair through their settings windows against a real narvelo-relay on
// 127.0.0.1: A enables sync in its cloud sync tab, B pastes the pairing string A copied,
// and text typed in A's editor reaches B's note while B's own note is kept.
#include "AppTestSupport.h"
#include "ShellWorld.h"

#include "app/EditorColumn.h"
#include "app/JournalTimelineScreen.h"
#include "app/MenuCommands.h"
#include "editor/EditorCoordinator.h"
#include "editor/EditorHost.h"
#include "editor/NoteTextView.h"
#include "model/Note.h"
#include "model/TearLine.h"
#include "settings/CloudSyncSettingsModel.h"
#include "settings/CloudSyncSettingsTab.h"
#include "settings/ConcealedClipboard.h"
#include "settings/PairingSheet.h"
#include "settings/SettingsWindow.h"
#include "support/RelayProcess.h"
#include "sync/CloudSyncEngine.h"
#include "sync/CloudSyncKeychain.h"
#include "sync/KeychainBackend.h"
#include "sync/URLSessionSyncTransport.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QInputMethodEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

bool waitUntil(const std::function<bool()> &done, int ms = 20000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

QString section(const QString &id, qint64 secs, const QString &text)
{
    return TearLine::marker(QDateTime::fromSecsSinceEpoch(1740787200 + secs, Qt::UTC), id, {}) + u'\n' + text + u'\n';
}

// One running application as main() wires it, over a folder of its own: its note store,
// an in-memory keychain with the owner-only fallback file, the engine with short waits
// and the real WebSocket transport.
struct SyncedShell
{
    SyncedShell(const QString &name, const QString &initialNote)
        : world(TestSupport::freshDir(name))
        , keychain(keychainBackend, world.root + QStringLiteral("/cloudsync-credentials.json"))
        , transport(URLSessionSyncTransport::Intervals{150, 300, 3000})
    {
        world.store = std::make_unique<NoteStore>(world.storePath());
        Note *note = world.store->loadOrCreate();
        note->setContent(initialNote);
        world.store->save();
        NarveloApplication::Services services = world.services();

        CloudSyncEngine::Dependencies d = CloudSyncEngine::wiredTo(*world.store, keychain, transport, world.settings,
                                                                   world.root);
        d.readContent = [note] { return note->content(); };
        d.intervals = CloudSyncEngine::Intervals{20, 3000, 50, 300, 50, 400};
        d.attachmentRefs = [](const QString &) { return QStringList(); };
        engine = std::make_unique<CloudSyncEngine>(std::move(d));
        keychain.load();

        services.startSyncEngine = [this] { engine->start(); };
        services.editorBuilt = [this](EditorCoordinator &coordinator) {
            coordinator.followRemoteApply(engine.get(), &CloudSyncEngine::willApplyRemote);
        };
        services.makeCloudSyncTab = [this](QWidget *parent) -> QWidget * {
            return CloudSyncSettingsTab::make(*engine, keychain, world.settings, nullptr, nullptr, parent);
        };
        world.shell = std::make_unique<NarveloApplication>(services);
        world.shell->mainWindow().resize(900, 700);
        world.shell->launch();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&world.shell->mainWindow()));
    }
    ~SyncedShell() { world.shell.reset(); } // the shell goes before the engine

    CloudSyncSettingsTab &openCloudTab()
    {
        world.shell->menus().settingsAction()->trigger();
        SettingsWindow &window = *world.shell->settingsWindow();
        window.setCurrentTab(SettingsWindow::cloudSyncTab);
        auto *tab = window.findChild<CloudSyncSettingsTab *>();
        EXPECT_TRUE(tab);
        return *tab;
    }

    QString note() const { return world.shell->note().content(); }
    bool settled() const
    {
        return engine->state() == CloudSyncEngine::State::Syncing && engine->syncState().outbox.isEmpty();
    }

    ShellWorld world;
    MemoryKeychain keychainBackend;
    CloudSyncKeychain keychain;
    URLSessionSyncTransport transport;
    std::unique_ptr<CloudSyncEngine> engine;
};

template<typename T>
T *child(QWidget &parent, const char *name)
{
    T *found = parent.findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
}

void click(QWidget &parent, const char *name)
{
    auto *button = child<QAbstractButton>(parent, name);
    ASSERT_TRUE(button && button->isVisibleTo(&parent)) << name;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// A enables sync in its cloud sync tab with the endpoint typed into the field; A's pairing
// sheet copies the string and B pastes it into its join card.
void pairThroughTheTabs(RelayProcess &relay, SyncedShell &a, SyncedShell &b)
{
    // A: the endpoint as typed into the field, then 同期を有効化.
    CloudSyncSettingsTab &tabA = a.openCloudTab();
    QLineEdit *endpoint = child<QLineEdit>(tabA, "cloudSync.endpoint");
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->text(), QString()) << "no relay is built in";
    QTest::keyClicks(endpoint, relay.wsUrl());
    click(tabA, "cloudSync.enable");
    ASSERT_TRUE(tabA.model().isPaired()) << tabA.model().enableError().toStdString();
    EXPECT_TRUE(child<QWidget>(tabA, "cloudSync.paired")->isVisibleTo(&tabA));
    ASSERT_TRUE(waitUntil([&] { return a.settled(); }));
    EXPECT_EQ(child<QLabel>(tabA, "cloudSync.state")->text(), "同期中");

    // A's pairing sheet copies the string; B pastes it into its join card.
    click(tabA, "cloudSync.showQR");
    ASSERT_TRUE(tabA.pairingSheet());
    click(*tabA.pairingSheet(), "pairing.copy");
    click(*tabA.pairingSheet(), "pairing.close");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), tabA.model().pairingString());

    CloudSyncSettingsTab &tabB = b.openCloudTab();
    QLineEdit *join = child<QLineEdit>(tabB, "cloudSync.joinString");
    ASSERT_TRUE(join);
    join->setFocus();
    QTest::keyClick(join, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(join->text(), tabA.model().pairingString());
    click(tabB, "cloudSync.join");
    ASSERT_TRUE(tabB.model().isPaired()) << tabB.model().joinError().toStdString();
    EXPECT_EQ(join->text(), QString());
    EXPECT_TRUE(b.world.settings.boolean(QStringLiteral("sync.cloud.enabled"), false));
    EXPECT_EQ(b.world.settings.string(QStringLiteral("sync.cloud.endpoint")), relay.wsUrl());
}

// The editor's caret at the end of the first line that reads `line`.
void caretAtEndOf(NoteTextView &view, const QString &line)
{
    QTextCursor cursor = view.document()->find(line);
    ASSERT_FALSE(cursor.isNull()) << line.toStdString();
    cursor.clearSelection();
    view.setFocus();
    view.setTextCursor(cursor);
}

// How many lines of `note` read `line` exactly.
qsizetype linesReading(const QString &note, const QString &line)
{
    return note.split(u'\n').count(line);
}

} // namespace

TEST(CloudSyncSettingsShell, TwoDevicesPairThroughTheirTabsAndKeepBothNotes)
{
    RelayProcess relay(QStringLiteral(NARVELO_RELAY_BINARY), TestSupport::freshDir(QStringLiteral("relay")));
    ASSERT_TRUE(relay.start()) << relay.output().toStdString();

    SyncedShell a(QStringLiteral("shell-a"), section(QStringLiteral("AaaaAa01"), 0, QStringLiteral("A の朝 alpha")));
    SyncedShell b(QStringLiteral("shell-b"), section(QStringLiteral("BbbbBb01"), 60, QStringLiteral("B だけのメモ delta")));

    pairThroughTheTabs(relay, a, b);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(waitUntil([&] { return a.settled() && b.settled() && a.note() == b.note(); }))
        << "A:\n" << a.note().toStdString() << "\nB:\n" << b.note().toStdString();
    EXPECT_TRUE(b.note().contains(QStringLiteral("A の朝 alpha")));
    EXPECT_TRUE(b.note().contains(QStringLiteral("B だけのメモ delta"))) << "B's own note is kept";

    // Typed in A's editor, at the end of its note.
    NoteTextView *view = a.world.shell->screen().column().editorHost()->textView();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(view, QStringLiteral(" typed in A"));
    ASSERT_TRUE(waitUntil([&] { return b.note().contains(QStringLiteral("typed in A")) && a.settled() && b.settled(); }))
        << "B:\n" << b.note().toStdString();
    EXPECT_TRUE(b.note().contains(QStringLiteral("B だけのメモ delta")));

    ConcealedClipboard::clearSharedIfStillOurs();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString()) << "the quit's step takes the secret off";
}

// Paired through their tabs, the two devices each add to a different existing line of one
// note at the same moment (B through the input method): afterwards each line stands once,
// in its edited form, on both.
TEST(CloudSyncSettingsShell, EditsOfTwoExistingLinesAtOnceLeaveEachLineOnceEdited)
{
    RelayProcess relay(QStringLiteral(NARVELO_RELAY_BINARY), TestSupport::freshDir(QStringLiteral("relay")));
    ASSERT_TRUE(relay.start()) << relay.output().toStdString();

    const QString lineOne = QStringLiteral("一行目 line one");
    const QString lineTwo = QStringLiteral("二行目 line two");
    SyncedShell a(QStringLiteral("lines-a"), section(QStringLiteral("AaaaAa01"), 0, lineOne + u'\n' + lineTwo));
    SyncedShell b(QStringLiteral("lines-b"), QString());
    pairThroughTheTabs(relay, a, b);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(waitUntil([&] { return a.settled() && b.settled() && a.note() == b.note(); }))
        << "A:\n" << a.note().toStdString() << "\nB:\n" << b.note().toStdString();
    ASSERT_EQ(linesReading(b.note(), lineOne), 1) << b.note().toStdString();
    a.world.shell->settingsWindow()->close();
    b.world.shell->settingsWindow()->close();

    // Both edits are made before either engine looks at its note again.
    NoteTextView *viewA = a.world.shell->screen().column().editorHost()->textView();
    NoteTextView *viewB = b.world.shell->screen().column().editorHost()->textView();
    caretAtEndOf(*viewA, lineOne);
    QTest::keyClicks(viewA, QStringLiteral(" plus A"));
    caretAtEndOf(*viewB, lineTwo);
    QInputMethodEvent composing(QStringLiteral("ぷらす"), {});
    QCoreApplication::sendEvent(viewB, &composing);
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("プラスB"));
    QCoreApplication::sendEvent(viewB, &committed);

    const QString editedOne = lineOne + QStringLiteral(" plus A");
    const QString editedTwo = lineTwo + QStringLiteral("プラスB");
    ASSERT_TRUE(waitUntil([&] {
        return a.settled() && b.settled() && a.note() == b.note() && a.note().contains(editedOne)
               && a.note().contains(editedTwo);
    })) << "A:\n" << a.note().toStdString() << "\nB:\n" << b.note().toStdString();
    for (SyncedShell *shell : {&a, &b}) {
        const QString note = shell->note();
        EXPECT_EQ(linesReading(note, editedOne), 1) << note.toStdString();
        EXPECT_EQ(linesReading(note, editedTwo), 1) << note.toStdString();
        EXPECT_EQ(linesReading(note, lineOne), 0) << "no old form beside the new\n" << note.toStdString();
        EXPECT_EQ(linesReading(note, lineTwo), 0) << "no old form beside the new\n" << note.toStdString();
    }
    // What each editor shows is its note.
    EXPECT_TRUE(viewA->toPlainText().contains(editedTwo));
    EXPECT_TRUE(viewB->toPlainText().contains(editedOne));
    ConcealedClipboard::clearSharedIfStillOurs();
}
