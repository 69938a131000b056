// What one save of the note costs, step by step (run with QT_QPA_PLATFORM=offscreen):
//
//   save_bench              generated journals of 1 MB and 10 MB
//   save_bench FILE...      each Markdown file as it is
//
// Per note, after one keystroke in a shown editor:
//   editor commit     the commit the 300 ms pause or the 2 s ceiling runs after a keystroke
//                     at the top, in the middle and at the end: the blocks changed since the
//                     last save read and written again, the compare, the write into the note
//   markdown only     the same without the write: the Markdown kept per block brought up to
//                     date after one keystroke (blocks read again in brackets)
//   whole save        what the commit did before the Markdown was kept per block: the whole
//                     document read back, then the writer and the journal lines
//   store save        the note written into a real SQLite file (WAL, synchronous=FULL),
//                     waiting for the disk (what the quit sequence does)
//   background save   the same handed to the store's writer thread after a pause in
//                     typing: what the window's thread spends, and the time until the
//                     text is on disk and the note counts as saved
//   note asked again  the store handing out the loaded note again (the sync engine asks
//                     every half second), and what reading it from the file costs
//   file write        the same text written as one file, the way the mirror and each
//                     backup write it (temporary sibling, fsync, rename, folder fsync)
//   mirror run,       one run after a pause in typing (the change handed in, the debounce
//   backup run        ending): what the window's thread spends on it (handing the text to
//                     the writer thread, then showing the result), what the writer thread
//                     spends, and the same run done inline on the window's thread as it was
//                     before; then the quit's flush of one pending change (it waits for the
//                     write)
// Median of 5 runs each. Figures only; nothing is asserted.

#include "BenchNotes.h"

#include "cards/BlockMarkdownCache.h"
#include "cards/DocumentAdapter.h"
#include "markdown/JournalStorage.h"

#include "editor/Debouncer.h"
#include "editor/EditorCoordinator.h"
#include "editor/EditorHost.h"
#include "editor/NoteTextView.h"
#include "foundation/AtomicFile.h"
#include "model/Note.h"
#include "model/NoteStore.h"
#include "foundation/AppSettings.h"
#include "output/AgentMirrorEngine.h"
#include "output/AgentMirrorManager.h"
#include "output/BackupEngine.h"
#include "output/BackupManager.h"
#include "foundation/BackgroundRunner.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

constexpr int kRuns = 5;

class Bench
{
public:
    explicit Bench(const QString &note) : m_note(note) {}

    void run(const QString &name)
    {
        std::printf("%s: %.2f MB\n", qPrintable(name), double(m_note.toUtf8().size()) / 1e6);
        editorCommit();
        storeSave();
        fileWrite();
        outputRuns();
    }

private:
    void editorCommit()
    {
        EditorInputs in;
        in.content.get = [this] { return m_note; };
        in.content.set = [this](const QString &text) { m_note = text; };
        in.journalMode = true;
        EditorEnvironment env;
        env.makeDebouncer = [](int) { return std::make_unique<ManualDebouncer>(); };
        EditorHost host(in, env);
        host.resize(800, 900);
        host.show();
        if (!QTest::qWaitForWindowExposed(&host))
            std::printf("  window not exposed\n");
        NoteTextView *view = host.textView();
        QTextDocument &document = *view->document();
        const int places[] = {0, document.findBlockByNumber(document.blockCount() / 2).position(),
                              document.characterCount() - 1};
        auto typeAt = [&](int i) {
            QTextCursor cursor(&document);
            cursor.setPosition(places[i % 3]);
            view->setTextCursor(cursor);
            QTest::keyClick(view, Qt::Key_A);
        };
        std::vector<double> samples;
        for (int i = 0; i < kRuns * 3; ++i) {
            typeAt(i);
            const auto start = Clock::now();
            host.coordinator()->commitSave();
            samples.push_back(msSince(start));
        }
        std::printf("  editor commit      %9.2f ms\n", median(samples));

        BlockMarkdownCache *cache = BlockMarkdownCache::of(document);
        std::vector<double> updates;
        int read = 0;
        for (int i = 0; i < kRuns * 3; ++i) {
            typeAt(i);
            const auto start = Clock::now();
            const QString markdown = cache->markdown();
            updates.push_back(msSince(start));
            read = std::max(read, cache->blocksReadLastTime());
        }
        std::printf("    markdown only    %9.2f ms (at most %d blocks read)\n", median(updates), read);

        // The whole save, as it was done before: reading the document back, then writing its
        // Markdown.
        std::vector<double> reads, writes;
        for (int i = 0; i < kRuns; ++i) {
            const auto start = Clock::now();
            const MdDoc doc = DocumentAdapter::read(document);
            reads.push_back(msSince(start));
            const auto write = Clock::now();
            const QString markdown = JournalStorage::save(doc);
            writes.push_back(msSince(write));
        }
        std::printf("  whole save: document read %6.1f ms, markdown write %6.1f ms\n", median(reads),
                    median(writes));
    }

    void storeSave()
    {
        QTemporaryDir dir;
        NoteStore store(dir.path() + QStringLiteral("/notes.sqlite"));
        Note *note = store.loadOrCreate();
        std::vector<double> samples;
        for (int i = 0; i < kRuns; ++i) {
            note->setContent(m_note + QString::number(i));
            const auto start = Clock::now();
            store.save();
            samples.push_back(msSince(start));
        }
        std::printf("  store save         %9.1f ms\n", median(samples));

        std::vector<double> handOver;
        std::vector<double> onDisk;
        for (int i = 0; i < kRuns; ++i) {
            note->setContent(m_note + QStringLiteral("b") + QString::number(i));
            QSignalSpy finished(&store, &NoteStore::backgroundSaveFinished);
            const auto start = Clock::now();
            store.saveInBackground();
            handOver.push_back(msSince(start));
            if (!finished.wait(10000) || note->hasUnsavedChanges())
                std::printf("  background save did not finish\n");
            onDisk.push_back(msSince(start));
        }
        std::printf("  background save    %9.2f ms on the window's thread, %.1f ms until on disk\n",
                    median(handOver), median(onDisk));

        std::vector<double> asked;
        for (int i = 0; i < kRuns; ++i) {
            const auto start = Clock::now();
            if (store.loadOrCreate() != note)
                std::printf("  another note was handed out\n");
            asked.push_back(msSince(start));
        }
        std::vector<double> firstRead;
        for (int i = 0; i < kRuns; ++i) {
            const auto start = Clock::now();
            NoteStore reopened(dir.path() + QStringLiteral("/notes.sqlite"));
            reopened.loadOrCreate();
            firstRead.push_back(msSince(start));
        }
        std::printf("  note asked again   %9.3f ms (reading it from the file: %.1f ms)\n", median(asked),
                    median(firstRead));
    }

    void fileWrite()
    {
        QTemporaryDir dir;
        std::vector<double> samples;
        for (int i = 0; i < kRuns; ++i) {
            const auto start = Clock::now();
            const QByteArray bytes = (m_note + QString::number(i)).toUtf8();
            AtomicFile::write(dir.path() + QStringLiteral("/note.md"), bytes);
            samples.push_back(msSince(start));
        }
        std::printf("  file write         %9.1f ms\n", median(samples));
    }

    // The window's part of a run: the hand-over is timed by the caller, the step showing the
    // result here; the work on the writer thread is timed apart.
    class TimedRunner final : public BackgroundRunner
    {
    public:
        struct Times
        {
            double result = 0;
            double writer = 0;
        };
        explicit TimedRunner(Times *times) : m_times(times) {}

        void start(Step work, Step finished) override
        {
            Times *times = m_times;
            m_inner.start(
                [times, work = std::move(work)] {
                    const auto start = Clock::now();
                    work();
                    times->writer = msSince(start);
                },
                [times, finished = std::move(finished)] {
                    const auto start = Clock::now();
                    finished();
                    times->result = msSince(start);
                });
        }
        void wait() override { m_inner.wait(); }

    private:
        ThreadBackgroundRunner m_inner;
        Times *m_times;
    };

    void outputRuns()
    {
        QTemporaryDir dir;
        const QString mirrorFolder = dir.path() + QStringLiteral("/mirror");
        QDir().mkpath(mirrorFolder);
        AppSettings settings(dir.path() + QStringLiteral("/settings.ini"));
        settings.setValue(QStringLiteral("agentMirror.enabled"), true);
        settings.setValue(QStringLiteral("agentMirror.bookmark"), mirrorFolder);
        TimedRunner::Times times;
        ManualOneShotTimer *lastTimer = nullptr;
        OutputEnvironment env;
        env.settings = &settings;
        env.makeTimer = [&lastTimer] {
            auto timer = std::make_unique<ManualOneShotTimer>();
            lastTimer = timer.get();
            return timer;
        };
        env.makeRunner = [&times] { return std::make_unique<TimedRunner>(&times); };
        env.homePath = dir.path();
        env.defaultBackupFolder = dir.path() + QStringLiteral("/Backups");

        AgentMirrorManager mirror(env);
        ManualOneShotTimer *mirrorTimer = lastTimer;
        mirror.noteChanged(m_note); // the first write, at once
        mirror.finishWrites();
        measureRuns("mirror run", mirror, times, [&](const QString &text) {
            mirror.noteChanged(text);
            mirrorTimer->fire();
        }, [&](const QString &text) { AgentMirrorEngine::performMirror(text, mirrorFolder); },
                    [&] { mirror.flushPendingMirror(); }, [&](const QString &text) { mirror.noteChanged(text); });

        BackupManager backups(env);
        ManualOneShotTimer *backupTimer = lastTimer;
        backups.noteChanged(m_note);
        backups.finishWrites();
        const QString backupFolder = env.defaultBackupFolder;
        measureRuns("backup run", backups, times, [&](const QString &text) {
            backups.noteChanged(text);
            backupTimer->fire();
        }, [&](const QString &text) {
            BackupEngine::performBackup(text, backupFolder, QDateTime::currentDateTime(), BackupManager::keepCount,
                                        QTimeZone::systemTimeZone());
        }, [&] { backups.flushPendingBackup(); }, [&](const QString &text) { backups.noteChanged(text); });
    }

    template<typename Run, typename Inline, typename Flush, typename Change>
    void measureRuns(const char *name, OutputManager &manager, TimedRunner::Times &times, Run run, Inline inlineRun,
                     Flush flush, Change change)
    {
        std::vector<double> handOvers, results, writer, before, quit;
        // In the application the note still holds the text a run replaces, so freeing it
        // (some milliseconds for 20 MB) is not part of the hand-over; the last one is kept.
        QString previous;
        for (int i = 0; i < kRuns; ++i) {
            const QString text = m_note + QStringLiteral(" run %1").arg(i);
            times = {};
            const auto start = Clock::now();
            run(text);
            const double handOver = msSince(start);
            while (manager.isWriting()) {
                QThread::msleep(1);
                QCoreApplication::processEvents();
            }
            handOvers.push_back(handOver);
            results.push_back(times.result);
            writer.push_back(times.writer);

            const QString again = text + QStringLiteral(" inline");
            const auto inlineStart = Clock::now();
            inlineRun(again);
            before.push_back(msSince(inlineStart));

            previous = again + QStringLiteral(" at quit");
            change(previous);
            const auto quitStart = Clock::now();
            flush();
            quit.push_back(msSince(quitStart));
        }
        std::printf("  %-11s window thread %5.2f + %5.2f ms (hand-over + result), writer thread %5.1f ms "
                    "(inline before: %5.1f ms); quit flush %5.1f ms\n",
                    name, median(handOvers), median(results), median(writer), median(before), median(quit));
    }

    QString m_note;
};

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return BenchNotes::forEach(QCoreApplication::arguments().mid(1), {1'000'000, 10'000'000}, 7,
                               [](const QString &label, const QString &note) { Bench(note).run(label); });
}
