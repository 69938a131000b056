// Reader and writer speed on whole notes, and whether the round trip gives the note back.
//
//   markdown_bench [--only reader|writer] [--rounds N] [FILE...]
//                               generated journals of 1 MB and 10 MB (every block kind,
//                               Japanese and ASCII text), or each Markdown file as it is
//
// Prints MB/s (UTF-8 bytes of the note) for the reader and the writer, best of N runs
// (five unless told) in thread CPU time, with the page faults of that run (each first
// touch of fresh memory; part of the time), and "round-trip: identical" or the first line
// that came back different. `--only` times one side, so a profiler or an instruction
// count sees little else (the writer still needs one untimed reading); for a count that
// does not depend on the machine's load:
//   valgrind --tool=callgrind --toggle-collect='MarkdownAppKit::toAttributed*'
//            markdown_bench --only reader --rounds 2

#include "BenchNotes.h"

#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <ctime>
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

int g_rounds = 5;
QString g_only;

struct Timing
{
    double seconds = 1e300;
    long faults = 0; // of the fastest round
};

Timing timed(const std::function<void()> &work)
{
    Timing best;
    for (int round = 0; round < g_rounds; ++round) {
        const long faults = threadFaults();
        const double start = threadSeconds();
        work();
        const double took = threadSeconds() - start;
        if (took < best.seconds)
            best = {took, threadFaults() - faults};
    }
    return best;
}

void measure(const QString &name, const QString &note)
{
    const double megabytes = double(note.toUtf8().size()) / 1e6;
    const bool timeReader = g_only != QLatin1String("writer");
    const bool timeWriter = g_only != QLatin1String("reader");
    // Each run reads into a fresh slot, so freeing the previous result is not timed.
    std::vector<MdDoc> docs(timeReader ? size_t(g_rounds) : 1);
    size_t round = 0;
    Timing read;
    if (timeReader)
        read = timed([&] { docs[round++] = toAttributed(note); });
    else
        docs[0] = toAttributed(note);
    docs.erase(docs.begin(), docs.end() - 1);
    const MdDoc &doc = docs.back();
    QString written;
    const Timing write = timeWriter ? timed([&] { written = markdownText(doc); }) : Timing{};
    std::printf("%-28s %8.2f MB %9lld paragraphs", qPrintable(name), megabytes,
                static_cast<long long>(doc.paragraphs.size()));
    if (timeReader)
        std::printf("   reader %7.1f MB/s (%ld faults)", megabytes / read.seconds, read.faults);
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
        const int rounds = BenchNotes::takeRounds(args, 0);
        if (rounds > 0) {
            g_rounds = rounds;
            more = true;
        }
    }
    return BenchNotes::forEach(args, {1'000'000, 10'000'000}, 1, measure);
}
