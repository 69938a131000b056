// Typing at the top of the note in the whole window, as the user does, on generated 10 KB,
// 1 MB and 10 MB journals (or each Markdown file given), with the backups and the mirror on,
// everything in a temporary folder (run with QT_QPA_PLATFORM=offscreen):
//
//   launch to shown   the window built and shown, the note read from its store
//   while loading     a long note's rest going in after the window shows (top-down load):
//                     a key or an input method's composition and commit every 20 ms at
//                     the top, each to the editor's repaint (median and longest), and the
//                     longest passes of the event loop meanwhile (the longest a key could
//                     wait before it is even read), from the launch to the rest all in
//   keystroke top     key event to the editor's repaint, median and p95 over 100 keys, the
//                     event loop run between two keys (the layout finished before)
//   after a pause     every pass of the event loop in the 3 s after the last key is timed:
//                     the pause's save, the content reaction, the sidebar, the mirror's
//                     write 2 s later. The longest passes (when they began, in ms after the
//                     last key) are the longest the window could not draw; "saved" is when
//                     the editor's text reached the note, "on disk" when the store had
//                     written it.
//
// The sync engine's half-second poll is measured by bench/sync ("one_edit"). Figures only;
// nothing is asserted.
//
//   typing_bench [FILE...]

#include "BenchNotes.h"
#include "ShellWorld.h"

#include "app/EditorColumn.h"
#include "app/JournalTimelineScreen.h"
#include "editor/EditorCoordinator.h"
#include "editor/EditorHost.h"
#include "editor/NoteTextView.h"
#include "model/Note.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QWindow>
#include <QDir>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Passes of the event loop until 50 in a row take under 0.1 ms.
void drainEventLoop()
{
    const auto start = Clock::now();
    int idle = 0;
    while (idle < 50 && msSince(start) < 60'000) {
        const auto pass = Clock::now();
        QCoreApplication::processEvents();
        idle = msSince(pass) < 0.1 ? idle + 1 : 0;
    }
}

// The first text block at the top that is a line of text (no card).
void caretAtTop(NoteTextView *view)
{
    QTextCursor cursor(view->document());
    for (QTextBlock block = view->document()->firstBlock(); block.isValid(); block = block.next()) {
        if (block.length() > 4 && !block.text().contains(QChar(0xFFFC))) {
            cursor.setPosition(block.position() + 1);
            break;
        }
    }
    view->setTextCursor(cursor);
}

// Typing while the rest of a long note goes in (nothing when the note loaded in one piece):
// the event loop's passes are timed from the launch, keys sent once the window is exposed.
void typeWhileLoading(QWidget &window, NoteTextView *view, EditorCoordinator *coordinator, Clock::time_point shown)
{
    if (!coordinator || !coordinator->isLoading()) {
        std::printf("  while loading           (loaded in one piece)\n");
        return;
    }
    std::vector<double> keys;
    std::vector<double> passes;
    auto lastKey = Clock::now();
    int sent = 0;
    bool exposed = false;
    while (coordinator->isLoading() && msSince(shown) < 60'000) {
        const auto pass = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        passes.push_back(msSince(pass));
        if (!exposed) {
            exposed = window.windowHandle() && window.windowHandle()->isExposed();
            if (!exposed)
                continue;
            view->setFocus();
            caretAtTop(view);
        }
        if (msSince(lastKey) < 20)
            continue;
        lastKey = Clock::now();
        const auto start = Clock::now();
        if (sent % 2 == 0) {
            QTest::keyClick(view, Qt::Key(Qt::Key_A + sent % 26), Qt::NoModifier);
        } else {
            QInputMethodEvent preedit(QStringLiteral("にゅう"), {});
            QCoreApplication::sendEvent(view, &preedit);
            view->viewport()->repaint();
            QInputMethodEvent commit;
            commit.setCommitString(QStringLiteral("入"));
            QCoreApplication::sendEvent(view, &commit);
        }
        view->viewport()->repaint();
        keys.push_back(msSince(start));
        ++sent;
    }
    const double loadMs = msSince(shown);
    std::sort(keys.begin(), keys.end());
    std::sort(passes.begin(), passes.end(), std::greater<>());
    if (keys.empty())
        keys.push_back(0);
    std::printf("  while loading           %zu keys/commits: median %6.2f ms, longest %6.2f ms; launch to all in %.0f ms; "
                "longest passes:",
                keys.size(), keys[keys.size() / 2], keys.back(), loadMs);
    for (size_t i = 0; i < std::min<size_t>(4, passes.size()); ++i)
        std::printf(" %.1f", passes[i]);
    std::printf(" ms\n");
}

void measure(const QString &label, const QString &text)
{
    std::printf("%s: %.2f MB\n", qPrintable(label), double(text.toUtf8().size()) / 1e6);
    QTemporaryDir folder;
    ShellWorld world(folder.path());
    const QString backups = folder.path() + QStringLiteral("/backups");
    const QString mirror = folder.path() + QStringLiteral("/mirror");
    QDir().mkpath(backups);
    QDir().mkpath(mirror);
    world.settings.setValue(QStringLiteral("backup.enabled"), true);
    world.settings.setValue(QStringLiteral("backup.bookmark"), backups);
    world.settings.setValue(QStringLiteral("agentMirror.enabled"), true);
    world.settings.setValue(QStringLiteral("agentMirror.bookmark"), mirror);
    {
        NoteStore made(world.storePath());
        made.loadOrCreate()->setContent(text);
        made.save();
    }

    const auto launch = Clock::now();
    world.shell = std::make_unique<NarveloApplication>(world.services());
    world.shell->launch();
    NoteTextView *view = world.shell->screen().column().editorHost()->textView();
    typeWhileLoading(world.shell->mainWindow(), view, world.shell->screen().column().editorHost()->coordinator(),
                     launch);
    if (!QTest::qWaitForWindowExposed(&world.shell->mainWindow()))
        std::printf("  window not exposed\n");
    view->viewport()->repaint();
    std::printf("  launch to shown         %9.1f ms\n", msSince(launch));
    drainEventLoop();

    view->setFocus();
    caretAtTop(view);
    view->verticalScrollBar()->setValue(0);
    view->viewport()->repaint();
    std::vector<double> keys;
    for (int i = 0; i < 100; ++i) {
        const auto start = Clock::now();
        QTest::keyClick(view, Qt::Key(Qt::Key_A + i % 26), Qt::NoModifier);
        view->viewport()->repaint();
        keys.push_back(msSince(start));
        QCoreApplication::processEvents();
    }
    std::sort(keys.begin(), keys.end());
    std::printf("  keystroke top           median %6.2f ms, p95 %6.2f ms\n", keys[keys.size() / 2],
                keys[keys.size() * 95 / 100]);

    const Note &note = world.shell->note();
    const auto pause = Clock::now();
    std::vector<std::pair<double, double>> passes; // length, start
    double committed = -1;
    double onDisk = -1;
    QObject::connect(&note, &Note::contentChanged, &note, [&] {
        if (committed < 0)
            committed = msSince(pause);
    });
    while (msSince(pause) < 3000) {
        const auto pass = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = msSince(pass);
        passes.emplace_back(ms, msSince(pause) - ms);
        if (onDisk < 0 && committed >= 0 && !note.hasUnsavedChanges())
            onDisk = msSince(pause);
    }
    std::sort(passes.begin(), passes.end(), std::greater<>());
    std::printf("  after a pause           saved at %.0f ms, on disk at %.0f ms; longest passes:", committed, onDisk);
    for (size_t i = 0; i < std::min<size_t>(4, passes.size()); ++i)
        std::printf(" %.1f ms (at %.0f)", passes[i].first, passes[i].second);
    std::printf("\n");
    world.shell->runQuitSequence();
    world.shell.reset();
}

} // namespace

int main(int argc, char **argv)
{
    // The application's own folders (attachments, settings) go into a temporary home.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return BenchNotes::forEach(QCoreApplication::arguments().mid(1), {10'000, 1'000'000, 10'000'000}, 7, measure);
}
