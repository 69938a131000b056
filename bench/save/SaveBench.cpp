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

#include <QApplication>
#include <QSignalSpy>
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
