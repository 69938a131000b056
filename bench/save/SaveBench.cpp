// What one save of the note costs, step by step (run with QT_QPA_PLATFORM=offscreen):
//
//   save_bench              generated journals of 1 MB and 10 MB
//   save_bench FILE...      each Markdown file as it is
//
// Per note, after one keystroke in a shown editor:
//   editor commit     the commit the 300 ms pause or the 2 s ceiling runs: the document read
//                     back, the writer and the journal lines, the compare, the write into
//                     the note; then its two halves apart
//   store save        the note written into a real SQLite file (WAL, synchronous=FULL)
//   file write        the same text written as one file, the way the mirror and each
//                     backup write it (temporary sibling, fsync, rename, folder fsync)
// Median of 5 runs each. Figures only; nothing is asserted.

#include "BenchNotes.h"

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
#include <QTemporaryDir>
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
        std::vector<double> samples;
        for (int i = 0; i < kRuns; ++i) {
            QTest::keyClick(view, Qt::Key_A);
            const auto start = Clock::now();
            host.coordinator()->commitSave();
            samples.push_back(msSince(start));
        }
        std::printf("  editor commit      %9.1f ms\n", median(samples));

        // The commit's two halves: reading the document back, and writing its Markdown.
        std::vector<double> reads, writes;
        for (int i = 0; i < kRuns; ++i) {
            const auto read = Clock::now();
            const MdDoc doc = DocumentAdapter::read(*view->document());
            reads.push_back(msSince(read));
            const auto write = Clock::now();
            const QString markdown = JournalStorage::save(doc);
            writes.push_back(msSince(write));
        }
        std::printf("    document read    %9.1f ms\n", median(reads));
        std::printf("    markdown write   %9.1f ms\n", median(writes));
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
