// Reader and writer speed on whole notes, and whether the round trip gives the note back.
//
//   markdown_bench [--only reader|writer|pieces|whole] [--rounds N] [FILE...]
//   markdown_bench --kept pieces|whole [FILE...]
//                               generated journals of 1 MB and 10 MB (every block kind,
//                               Japanese and ASCII text), or each Markdown file as it is
//
// Prints MB/s (UTF-8 bytes of the note), best of N runs (five unless told), with the page
// faults of that run (each first touch of fresh memory; part of the time):
// - "reader": toAttributed as the application calls it, in wall-clock time (a long note is
//   read in pieces on several threads; the pieces are counted, faults are the process's);
// - "one piece": the same reading on this thread alone, in thread CPU time (other load on
//   the machine does not inflate it);
// - "writer": in thread CPU time;
// and "round-trip: identical" or the first line that came back different. `--only` times
// one of them ("reader" both readings, "pieces" or "whole" one), so a profiler or an
// instruction count sees little else (the writer still needs one untimed reading); for a
// count that does not depend on the machine's load, of the reading on one thread:
//   valgrind --tool=callgrind --toggle-collect='MarkdownAppKit::toAttributed*'
//            markdown_bench --only whole --rounds 2
// (the reading in pieces runs on other threads too: count it whole-program, as the
// difference between two and three rounds).
// `--kept` reads each note once, in pieces or in one, keeps its cards as an editor does (the
// card values moved out, the rest of the reading freed), hands the free memory back
// (malloc_trim) and prints how much more memory the process holds than before the reading:
// what a reading leaves behind in the allocator's arenas.

#include "BenchNotes.h"

#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <unistd.h>
#include <sys/resource.h>
#include <functional>
#include <vector>

using namespace MarkdownAppKit;

namespace {

// The CPU time of this thread (user and system, page faults included): the work is
// single-threaded, so on an idle machine it equals the wall-clock time, and other load on
// the machine does not inflate it.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Page faults of this thread so far (first touches of fresh memory).
long threadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Page faults of the whole process, every thread's: for the reading in pieces.
long processFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Resident memory of the process in MB.
double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields.at(1).toLongLong()) * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

int g_rounds = 5;
QString g_only;
QString g_kept;

void measureKept(const QString &name, const QString &note)
{
    malloc_trim(0);
    const double before = residentMegabytes();
    std::vector<MdCard> cards;
    {
        MdDoc doc = g_kept == QLatin1String("whole") ? toAttributedCutAt(note, {}, {}) : toAttributed(note);
        for (MdParagraph &paragraph : doc.paragraphs) {
            if (paragraph.card)
                cards.push_back(std::move(*paragraph.card));
        }
    }
    malloc_trim(0);
    std::printf("%-28s %zu cards kept, %s reading: %.1f MB more held after the trim\n", qPrintable(name), cards.size(),
                qPrintable(g_kept), residentMegabytes() - before);
}

struct Timing
{
    double seconds = 1e300;
    long faults = 0; // of the fastest round
};

// Best of the rounds, on this thread's CPU clock, or on the wall clock with the whole
// process's faults.
Timing timed(const std::function<void()> &work, bool wall = false)
{
    Timing best;
    for (int round = 0; round < g_rounds; ++round) {
        const long faults = wall ? processFaults() : threadFaults();
        const double start = wall ? wallSeconds() : threadSeconds();
        work();
        const double took = (wall ? wallSeconds() : threadSeconds()) - start;
        if (took < best.seconds)
            best = {took, (wall ? processFaults() : threadFaults()) - faults};
    }
    return best;
}

void measure(const QString &name, const QString &note)
{
    const double megabytes = double(note.toUtf8().size()) / 1e6;
    const bool all = g_only.isEmpty();
    const bool timePieces = all || g_only == QLatin1String("reader") || g_only == QLatin1String("pieces");
    const bool timeWhole = all || g_only == QLatin1String("reader") || g_only == QLatin1String("whole");
    const bool timeWriter = all || g_only == QLatin1String("writer");
    // Each run reads into a fresh slot, so freeing the previous result is not timed (and
    // every run reads into fresh memory, as a start does).
    std::vector<MdDoc> piecesDocs(timePieces ? size_t(g_rounds) : 0);
    std::vector<MdDoc> wholeDocs(timeWhole ? size_t(g_rounds) : 0);
    size_t round = 0;
    Timing pieces;
    if (timePieces)
        pieces = timed([&] { piecesDocs[round++] = toAttributed(note); }, true);
    round = 0;
    Timing whole;
    if (timeWhole)
        whole = timed([&] { wholeDocs[round++] = toAttributedCutAt(note, {}, {}); });
    std::vector<MdDoc> docs(1);
    if (timePieces)
        docs[0] = std::move(piecesDocs.back());
    else if (timeWhole)
        docs[0] = std::move(wholeDocs.back());
    else
        docs[0] = toAttributed(note);
    piecesDocs.clear();
    wholeDocs.clear();
    const MdDoc &doc = docs.back();
    QString written;
    const Timing write = timeWriter ? timed([&] { written = markdownText(doc); }) : Timing{};
    std::printf("%-28s %8.2f MB %9lld paragraphs", qPrintable(name), megabytes,
                static_cast<long long>(doc.paragraphs.size()));
    if (timePieces)
        std::printf("   reader %7.1f MB/s wall, %zu pieces (%ld faults)", megabytes / pieces.seconds,
                    readingCuts(note).size() + 1,
                    pieces.faults);
    if (timeWhole)
        std::printf("   one piece %7.1f MB/s (%ld faults)", megabytes / whole.seconds, whole.faults);
    if (timeWriter)
        std::printf("   writer %7.1f MB/s (%ld faults)", megabytes / write.seconds, write.faults);
    std::printf("\n");
    if (timeWriter)
        std::printf("    round-trip: %s\n", qPrintable(BenchNotes::firstDifference(note, written)));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    for (bool more = true; more;) {
        more = false;
        if (args.size() >= 2 && args.first() == QLatin1String("--only")) {
            g_only = args.at(1);
            args = args.mid(2);
            more = true;
        }
        if (args.size() >= 2 && args.first() == QLatin1String("--kept")) {
            g_kept = args.at(1);
            args = args.mid(2);
            more = true;
        }
        const int rounds = BenchNotes::takeRounds(args, 0);
        if (rounds > 0) {
            g_rounds = rounds;
            more = true;
        }
    }
    if (!g_kept.isEmpty())
        return BenchNotes::forEach(args, {10'000'000}, 1, measureKept);
    return BenchNotes::forEach(args, {1'000'000, 10'000'000}, 1, measure);
}
