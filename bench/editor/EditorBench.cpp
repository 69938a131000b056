// The editor's main road, measured on a shown editor (run with QT_QPA_PLATFORM=offscreen):
//
//   editor              generated journals of 1 MB and 10 MB, in saved form (loaded and
//                       saved once, as a journal the application keeps was written by it)
//   editor FILE...      each Markdown file as it is
//   --keystrokes        (with either) the load and the keystrokes only
//   editor --grown-run  a note of three dated runs of 20,000 lines, as loaded, then with its
//                       middle run loaded with 20 lines and grown to 20,000 by one paste:
//                       the paste, the block formats, the longest row of paragraphs dated
//                       like the one above (a reader of a paragraph's keys walks up it), a
//                       keystroke in the middle of the middle run and the save
//
// NARVELO_TEXT_LAYOUT=qt measures the view on Qt's own document layout instead of the
// note's (the figures to compare with).
//
// Per note, in journal mode at 800 x 900:
//   load to first paint  host built (read, document build, adopt) until the first paint
//                        of the viewport is done
//   keystroke top/middle/end, while the layout runs
//                        right after the load: key event to repaint done, median and p95
//                        over 100 keystrokes, one pass of the event loop (untimed) between
//                        two keys, so the background layout goes on as it does while typing;
//                        and the window thread's own CPU time for the key and for the
//                        repaint (medians), its page faults and preemptions a key, and the
//                        blocks in before and after (the rest of a long note goes in)
//   background layout    the event loop drained until it idles: its longest pass (the
//                        longest slice of background layout) and the time until idle
//   memory               resident memory the editor added (the allocator's free pages
//                        given back before the load), with the layout finished, and at
//                        the first paint (before any keystroke: the figure to compare with
//                        a build whose background layout had barely started at that point);
//                        the heap behind it (in use, at the first paint, and freed but kept
//                        by the allocator), the Markdown cache's text, spare buffer and
//                        entries, and the layout's own per-block extents
//   keystroke top/middle/end, layout finished
//                        the same, once nothing is left to lay out
//   save after a pause   the commit the pause starts: writer, journal lines, compare, write
//   remote reload        one section's line changed outside, reloaded with caret and scroll
//                        kept, until the repaint is done
//   theme switch         light to dark theme (the sidebar's switch) until the repaint is
//                        done, after a few keystrokes whose undo steps it keeps
//   page scroll          pages scrolled down one at a time, each drawn: median and p95;
//                        and the first page scrolled just as the memory the scrolling freed
//                        is handed back (two seconds after it stopped), five times
//   saves after it       three saves, each after a key and a pause (the event loop run
//                        until idle, the longest pass of it shown): the first ones write
//                        into the buffers the load and the reload left; then the memory the
//                        editor holds after them (its text is the note the caller keeps)
//   key at a save's give-back
//                        a key typed and saved, the event loop run until the memory the save
//                        freed is handed back (long notes, a pause after the last change),
//                        then a key typed at once, while that goes on: five times
// Figures only; nothing is asserted.

#include "BenchNotes.h"

#include "blocks/BlockEditor.h"
#include "cards/BlockMarkdownCache.h"
#include "editor/Debouncer.h"
#include "editor/EditorCoordinator.h"
#include "editor/EditorHost.h"
#include "editor/EditorText.h"
#include "editor/NoteDocumentLayout.h"
#include "editor/NoteTextView.h"
#include "markdown/AttributeKeys.h"
#include "markdown/JournalStorage.h"
#include "model/NoteBreak.h"
#include "model/TearLine.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats
{
    double median = 0;
    double p95 = 0;
};

Stats statsOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&samples](double q) {
        return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))];
    };
    return {at(0.5), at(0.95)};
}

// Resident memory of this process in MB.
double residentMb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * 4096.0 / 1e6;
}

// The heap as the allocator sees it, in MB: what is handed out, and what it has taken from
// the system but holds free (resident only once touched, and not given back by itself).
struct Heap
{
    double inUse = 0;
    double free = 0;
};

Heap heapNow()
{
    const struct mallinfo2 info = mallinfo2();
    return {double(info.uordblks + info.hblkhd) / 1e6, double(info.fordblks) / 1e6};
}

// The window thread's CPU time, minor page faults and involuntary context switches so far.
struct ThreadUsage
{
    double cpuMs = 0;
    long minorFaults = 0;
    long preempted = 0;

    static ThreadUsage now()
    {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6, usage.ru_minflt, usage.ru_nivcsw};
    }
};

class Bench
{
public:
    explicit Bench(const QString &note)
        : m_note(note)
    {
    }

    void run(const QString &name)
    {
        std::printf("%s: %.2f MB, %lld lines\n", qPrintable(name), double(m_note.toUtf8().size()) / 1e6,
                    static_cast<long long>(m_note.count(u'\n') + 1));

        // The allocator's free pages are given back first, so that the editor's load does
        // not find them resident (its memory would look smaller than it is).
        malloc_trim(0);
        const double memoryBefore = residentMb();
        const Heap heapBefore = heapNow();
        const auto start = Clock::now();
        showHost();
        NoteTextView *view = m_host->textView();
        view->viewport()->repaint();
        std::printf("  load to first paint        %9.1f ms (%d blocks)\n", msSince(start),
                    view->document()->blockCount());
        const Heap heapLoaded = heapNow();
        const double residentLoaded = residentMb() - memoryBefore;

        const QTextDocument &document = *view->document();
        std::printf("  while the layout runs:\n");
        keystrokes("top", firstTextPosition(document, 0), true);
        keystrokes("middle", firstTextPosition(document, document.blockCount() / 2), true);
        keystrokes("end", document.characterCount() - 1, true);
        drainEventLoop();
        if (const auto *layout = qobject_cast<const NoteDocumentLayout *>(document.documentLayout()))
            std::printf("  longest background slice   %9.2f ms\n", double(layout->longestSliceNs()) / 1e6);
        memory(memoryBefore, residentLoaded, heapBefore, heapLoaded);
        std::printf("  layout finished:\n");
        keystrokes("top", firstTextPosition(document, 0), false);
        keystrokes("middle", firstTextPosition(document, document.blockCount() / 2), false);
        keystrokes("end", document.characterCount() - 1, false);
        if (s_keystrokesOnly) {
            s_loading = nullptr;
            m_host.reset();
            return;
        }

        const auto save = Clock::now();
        m_debouncer->fire();
        std::printf("  save after a pause         %9.1f ms (%d write)\n", msSince(save), m_writes);

        remoteReload();
        themeSwitch();
        savesAfterTheReload();
        keyAfterGiveBack();
        scrollAfterGiveBack();
        const Heap heapSaved = heapNow();
        std::printf("  memory after the saves     %9.1f MB resident, heap in use %.1f MB\n",
                    residentMb() - memoryBefore, heapSaved.inUse - heapBefore.inUse);
        s_loading = nullptr;
        m_host.reset();
    }

    // A note of three dated runs of `lines` lines each, as loaded: or with its middle run
    // loaded nearly empty and grown to that by one paste in the session. Keystrokes in the
    // middle of the middle run, while the layout runs and once it is done.
    static QString runsNote(int middleLines, int lines)
    {
        QStringList out;
        for (int run = 0; run < 3; ++run) {
            const QDateTime day = QDateTime(QDate(2026, 12, 10 - run), QTime(9, 0), Qt::UTC);
            out << TearLine::marker(day, QStringLiteral("Tear%1abc").arg(run), {})
                << NoteBreak::marker(day.addSecs(60), QStringLiteral("Run%1abcd").arg(run));
            const int count = run == 1 ? middleLines : lines;
            for (int i = 0; i < count; ++i)
                out << QStringLiteral("line %1 of run %2, a sentence to type into").arg(i).arg(run);
            out << QString() << QStringLiteral("---");
        }
        return out.join(u'\n');
    }

    static int longestRowLikeAbove(const QTextDocument &document)
    {
        int longest = 0;
        int row = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            row = block.blockFormat().hasProperty(NoteKeys::keysAbove.property)
                          && !block.blockFormat().hasProperty(NoteKeys::noteDate.property)
                      ? row + 1
                      : 0;
            longest = std::max(longest, row);
        }
        return longest;
    }

    void runGrown(int lines, bool paste)
    {
        std::printf("three dated runs of %d lines, the middle one %s\n", lines,
                    paste ? "grown by one paste in the session" : "as loaded");
        m_note = runsNote(paste ? 20 : lines, lines);
        showHost();
        NoteTextView *view = m_host->textView();
        const QTextDocument &document = *view->document();
        idle();
        const int formatsLoaded = int(document.allFormats().size());
        if (paste) {
            QStringList pasted;
            for (int i = 0; i < lines - 20; ++i)
                pasted << QStringLiteral("pasted line %1, a sentence to type into").arg(i);
            QApplication::clipboard()->setText(pasted.join(u'\n'));
            // At the end of the middle run's tenth line.
            QTextCursor at(view->document());
            at.setPosition(document.findBlockByNumber(lines + 3 + 2 + 10).position());
            at.movePosition(QTextCursor::EndOfBlock);
            view->setTextCursor(at);
            const auto start = Clock::now();
            view->paste();
            view->viewport()->repaint();
            std::printf("  paste of %d lines          %9.1f ms (%d blocks)\n", lines - 20, msSince(start),
                        document.blockCount());
        }
        std::printf("  block formats %d (%d after the load), longest row dated like the one above %d\n",
                    int(document.allFormats().size()), formatsLoaded, longestRowLikeAbove(document));
        const int middle = firstTextPosition(document, lines + 3 + 2 + lines / 2);
        std::printf("  while the layout runs:\n");
        keystrokes("middle", middle, true);
        idle();
        std::printf("  layout finished:\n");
        keystrokes("middle", middle, false);
        if (paste) {
            const auto save = Clock::now();
            m_debouncer->fire();
            std::printf("  save after a pause         %9.1f ms (%d write)\n", msSince(save), m_writes);
        }
        s_loading = nullptr;
        m_host.reset();
    }

    static inline bool s_keystrokesOnly = false;

private:
    // The editor on the note, shown at 800 x 900.
    void showHost()
    {
        m_host = std::make_unique<EditorHost>(inputs(), environment());
        s_loading = m_host->coordinator();
        m_host->resize(800, 900);
        m_host->show();
        if (!QTest::qWaitForWindowExposed(m_host.get()))
            std::printf("  window not exposed\n");
    }

    EditorInputs inputs()
    {
        EditorInputs in;
        in.content.get = [this] { return m_note; };
        in.content.set = [this](const QString &text) {
            m_note = text;
            ++m_writes;
            if (m_host)
                m_host->update(inputs());
        };
        in.journalMode = true;
        in.theme = m_theme;
        return in;
    }

    EditorEnvironment environment()
    {
        EditorEnvironment env;
        env.makeDebouncer = [this](int) {
            auto made = std::make_unique<ManualDebouncer>();
            m_debouncer = made.get();
            return made;
        };
        // Keystrokes run the typing shortcuts as they do in the application.
        env.installBlockEditing = [](EditorCoordinator &coordinator, const EditorEnvironment &environment) {
            BlockEditor::installOn(coordinator, environment);
        };
        return env;
    }

    // The start of the first plain text paragraph at or after block `number`.
    static int firstTextPosition(const QTextDocument &document, int number)
    {
        for (QTextBlock block = document.findBlockByNumber(number); block.isValid(); block = block.next()) {
            if (block.length() > 4 && !block.text().contains(QChar(0xFFFC)))
                return block.position() + 1;
        }
        return document.characterCount() - 1;
    }

    void keystrokes(const char *where, int position, bool eventLoop)
    {
        NoteTextView *view = m_host->textView();
        QTextCursor cursor(view->document());
        cursor.setPosition(position);
        view->setTextCursor(cursor);
        view->viewport()->repaint();
        constexpr int kKeys = 100;
        const int blocksBefore = view->document()->blockCount();
        std::vector<double> samples;
        std::vector<double> keyCpu;
        std::vector<double> paintCpu;
        samples.reserve(kKeys);
        long faults = 0;
        long preempted = 0;
        for (int i = 0; i < kKeys; ++i) {
            const ThreadUsage before = ThreadUsage::now();
            const auto start = Clock::now();
            QTest::keyClick(view, Qt::Key(Qt::Key_A + i % 26), Qt::NoModifier);
            const ThreadUsage keyed = ThreadUsage::now();
            view->viewport()->repaint();
            samples.push_back(msSince(start));
            const ThreadUsage painted = ThreadUsage::now();
            keyCpu.push_back(keyed.cpuMs - before.cpuMs);
            paintCpu.push_back(painted.cpuMs - keyed.cpuMs);
            faults += painted.minorFaults - before.minorFaults;
            preempted += painted.preempted - before.preempted;
            if (eventLoop)
                QCoreApplication::processEvents();
        }
        const Stats stats = statsOf(samples);
        std::printf("    keystroke %-6s         median %6.2f ms, p95 %6.2f ms\n", where, stats.median, stats.p95);
        // The thread's own CPU time leaves out the time it waited for a processor, which
        // on a shared machine is most of the spread above.
        std::printf("      its CPU time           key %5.3f ms, repaint %5.3f ms (medians); %.2f page faults and %.2f "
                    "preemptions a key; %d -> %d blocks\n",
                    statsOf(keyCpu).median, statsOf(paintCpu).median, double(faults) / kKeys,
                    double(preempted) / kKeys, blocksBefore, view->document()->blockCount());
    }

    // Passes of the event loop until 50 in a row take under 0.1 ms and the editor has the
    // whole note (a long note loads top-down, its reading on a thread of its own): the
    // background work is done (Qt's or the note's own layout, the load, the save's spare
    // buffer; all run from timers). Answers the longest pass.
    static inline EditorCoordinator *s_loading = nullptr;
    static double idle()
    {
        const auto start = Clock::now();
        double longest = 0;
        int idle = 0;
        while ((idle < 50 || (s_loading && s_loading->isLoading())) && msSince(start) < 60'000) {
            const auto pass = Clock::now();
            QCoreApplication::processEvents();
            const double ms = msSince(pass);
            longest = std::max(longest, ms);
            idle = ms < 0.1 ? idle + 1 : 0;
        }
        return longest;
    }

    static void drainEventLoop()
    {
        const auto start = Clock::now();
        const double longest = idle();
        std::printf("  background layout          longest pass %.2f ms, idle after %.0f ms\n", longest,
                    msSince(start));
    }

    // Resident memory added, the heap behind it (what is in use, and what the allocator holds
    // free without giving it back), and the largest parts the editor's own classes can name.
    void memory(double residentBefore, double residentLoaded, const Heap &before, const Heap &loaded) const
    {
        const Heap now = heapNow();
        std::printf("  memory added by the editor %9.1f MB resident (%.1f MB at the first paint)\n",
                    residentMb() - residentBefore, residentLoaded);
        std::printf("    heap in use              %9.1f MB (%.1f MB at the first paint); held free %.1f MB (%.1f at the "
                    "first paint, %.1f before)\n",
                    now.inUse - before.inUse, loaded.inUse - before.inUse, now.free, loaded.free, before.free);
        const QTextDocument &document = *m_host->textView()->document();
        if (const BlockMarkdownCache *cache = BlockMarkdownCache::of(document)) {
            const BlockMarkdownCache::Footprint footprint = cache->footprint();
            std::printf("    Markdown cache           text %.1f MB%s, spare %.1f MB, per block %.1f MB\n",
                        double(footprint.text) / 1e6, footprint.textShared ? " (shared)" : "",
                        double(footprint.spare) / 1e6, double(footprint.entries) / 1e6);
        }
        if (const auto *layout = qobject_cast<const NoteDocumentLayout *>(document.documentLayout()))
            std::printf("    layout per block         %9.1f MB (without Qt's lines)\n",
                        double(layout->blockDataBytes()) / 1e6);
    }

    void remoteReload()
    {
        // One section's line changed, as a remote edit of one note arrives.
        QStringList lines = m_note.split(u'\n');
        int changed = -1;
        for (int i = int(lines.size()) / 2; i < lines.size(); ++i) {
            if (!lines[i].startsWith(u'<') && !lines[i].startsWith(u'!') && !lines[i].startsWith(u'|')
                && !lines[i].startsWith(u'`') && lines[i].size() > 4) {
                changed = i;
                break;
            }
        }
        if (changed < 0)
            return;
        lines[changed] += QStringLiteral(" (remote)");
        NoteTextView *view = m_host->textView();
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 3);
        const int caret = view->textCursor().position();
        m_note = lines.join(u'\n');
        const auto start = Clock::now();
        m_host->update(inputs());
        view->viewport()->repaint();
        std::printf("  remote reload, one section %9.1f ms (caret %d -> %d)\n", msSince(start), caret,
                    view->textCursor().position());
    }

    void themeSwitch()
    {
        // A few undo steps first: the switch keeps them.
        NoteTextView *view = m_host->textView();
        QTest::keyClicks(view, QStringLiteral("abcd"));
        view->viewport()->repaint(); // their own layout and paint are not the switch's
        m_theme = NarveloTheme::newYork;
        const auto start = Clock::now();
        m_host->update(inputs());
        const auto painted = Clock::now();
        view->viewport()->repaint();
        std::printf("  theme switch               %9.1f ms (the repaint %.1f ms; %d undo steps kept)\n", msSince(start),
                    msSince(painted), view->document()->availableUndoSteps());
    }

    // The saves that follow, a key typed and a pause (the event loop run until idle) before
    // each: the buffers the first ones write into are the ones the load and the reload left.
    void savesAfterTheReload()
    {
        NoteTextView *view = m_host->textView();
        QStringList figures;
        double longest = 0;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(view, Qt::Key_X, Qt::NoModifier);
            view->viewport()->repaint();
            longest = std::max(longest, idle());
            const auto save = Clock::now();
            m_debouncer->fire();
            figures << QString::number(msSince(save), 'f', 1);
        }
        std::printf("  saves after it             %s ms (longest pass between %.2f ms)\n",
                    qPrintable(figures.join(QStringLiteral(", "))), longest);
    }

    // One page scrolled down and drawn, in ms.
    double pageFrame()
    {
        NoteTextView *view = m_host->textView();
        QScrollBar *bar = view->verticalScrollBar();
        const auto start = Clock::now();
        bar->setValue(bar->value() + bar->pageStep() < bar->maximum() ? bar->value() + bar->pageStep() : 0);
        view->viewport()->repaint();
        return msSince(start);
    }

    // Scrolling that starts again just as the memory the scrolling freed is handed back
    // (two seconds after it stopped): the first page's frame, against the pages before.
    void scrollAfterGiveBack()
    {
        const auto *layout = qobject_cast<const NoteDocumentLayout *>(m_host->textView()->document()->documentLayout());
        if (!layout)
            return;
        std::vector<double> pages;
        QStringList atGiveBack;
        for (int round = 0; round < 5; ++round) {
            // Far enough for the oldest drawn lines to be dropped.
            for (int i = 0; i < 80; ++i)
                pages.push_back(pageFrame());
            const int gives = layout->givesBack();
            QElapsedTimer waited;
            waited.start();
            while (layout->givesBack() == gives && waited.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
            atGiveBack << (layout->givesBack() == gives ? QStringLiteral("none") : QString::number(pageFrame(), 'f', 1));
        }
        const Stats stats = statsOf(pages);
        std::printf("  page scroll                %9.2f ms median, %.2f p95; at the give-back %s ms\n", stats.median,
                    stats.p95, qPrintable(atGiveBack.join(QStringLiteral(", "))));
    }

    // A key typed and saved, then the event loop run until the memory the save freed is
    // handed back (a pause after the last change, long notes only), and a key typed just
    // then, while the allocator gives its pages back: key event to repaint done, five times,
    // with the resident memory a moment before and after the give-back.
    void keyAfterGiveBack()
    {
        NoteTextView *view = m_host->textView();
        const BlockMarkdownCache *cache = BlockMarkdownCache::of(*view->document());
        if (!cache)
            return;
        QStringList atGiveBack;
        double longest = 0;
        double freed = 0;
        for (int round = 0; round < 5; ++round) {
            QTest::keyClick(view, Qt::Key_X, Qt::NoModifier);
            view->viewport()->repaint();
            m_debouncer->fire();
            const double before = residentMb();
            const int gives = cache->givesBack();
            QElapsedTimer waited;
            waited.start();
            while (cache->givesBack() == gives && waited.elapsed() < 5000) {
                const auto pass = Clock::now();
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
                longest = std::max(longest, msSince(pass));
            }
            if (cache->givesBack() == gives) {
                atGiveBack << QStringLiteral("none");
                continue;
            }
            const auto key = Clock::now();
            QTest::keyClick(view, Qt::Key_X, Qt::NoModifier);
            view->viewport()->repaint();
            atGiveBack << QString::number(msSince(key), 'f', 2);
            QTest::qWait(300);
            freed += before - residentMb();
        }
        std::printf("  key at a save's give-back  %s ms (longest pass before %.2f ms, %.1f MB given back a time)\n",
                    qPrintable(atGiveBack.join(QStringLiteral(", "))), longest, freed / 5);
    }

    QString m_note;
    NarveloTheme m_theme;
    int m_writes = 0;
    ManualDebouncer *m_debouncer = nullptr;
    std::unique_ptr<EditorHost> m_host;
};

// `note` as the editor saves it: a journal the application keeps is one it wrote.
QString savedForm(const QString &note)
{
    return JournalStorage::save(JournalStorage::load(note));
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList files = QCoreApplication::arguments().mid(1);
    // --keystrokes: the load and the keystrokes only.
    if (files.removeAll(QStringLiteral("--keystrokes")) > 0)
        Bench::s_keystrokesOnly = true;
    // --grown-run: a note of three long dated runs, loaded, and with one grown by a paste.
    if (files.removeAll(QStringLiteral("--grown-run")) > 0) {
        Bench(QString()).runGrown(20'000, false);
        Bench(QString()).runGrown(20'000, true);
        return 0;
    }
    return BenchNotes::forEach(files, {1'000'000, 10'000'000}, 7, [&files](const QString &label, const QString &note) {
        if (files.isEmpty())
            Bench(savedForm(note)).run(label + QStringLiteral(", in saved form"));
        else
            Bench(note).run(label);
    });
}
