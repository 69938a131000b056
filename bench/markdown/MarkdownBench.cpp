// Reader and writer speed on whole notes, and whether the round trip gives the note back.
//
//   markdown_bench              generated journals of 1 MB and 10 MB (every block kind,
//                               Japanese and ASCII text)
//   markdown_bench FILE...      each Markdown file as it is
//
// Prints MB/s (UTF-8 bytes of the note) for the reader and the writer, best of five
// runs in thread CPU time, and "round-trip: identical" or the first line that came back
// different.

#include "BenchNotes.h"

#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <ctime>
#include <cstdio>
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

double seconds(const std::function<void()> &work)
{
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const double start = threadSeconds();
        work();
        best = std::min(best, threadSeconds() - start);
    }
    return best;
}

void measure(const QString &name, const QString &note)
{
    const double megabytes = double(note.toUtf8().size()) / 1e6;
    // Each run reads into a fresh slot, so freeing the previous result is not timed.
    std::vector<MdDoc> docs(5);
    size_t round = 0;
    const double read = seconds([&] { docs[round++] = toAttributed(note); });
    docs.erase(docs.begin(), docs.end() - 1);
    const MdDoc &doc = docs.back();
    QString written;
    const double write = seconds([&] { written = markdownLines(doc).join(u'\n'); });
    std::printf("%-28s %8.2f MB %9lld paragraphs   reader %7.1f MB/s   writer %7.1f MB/s\n",
                qPrintable(name), megabytes, static_cast<long long>(doc.paragraphs.size()), megabytes / read,
                megabytes / write);
    std::printf("    round-trip: %s\n", qPrintable(BenchNotes::firstDifference(note, written)));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return BenchNotes::forEach(app.arguments().mid(1), {1'000'000, 10'000'000}, 1, measure);
}
