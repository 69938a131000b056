// The journal's load on whole notes: JournalStorage::load, the reading the start does on
// the note (the Markdown reader, and each paragraph's date and id from the note-break lines).
//
//   journal_load_bench [--rounds N] [FILE...]
//                               generated journals of 1 MB and 10 MB in the form the
//                               application saves, or each journal file as it is
//
// Prints MB/s (UTF-8 bytes of the note), best of N runs (five unless told) in thread CPU
// time. For a count that does not depend on the machine's load:
//   valgrind --tool=callgrind --toggle-collect='JournalStorage::load*'
//            journal_load_bench --rounds 2

#include "BenchNotes.h"

#include "markdown/JournalStorage.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

int g_rounds = 5;

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void measure(const QString &name, const QString &note)
{
    const double megabytes = double(note.toUtf8().size()) / 1e6;
    // Each run reads into a fresh slot, so freeing the previous result is not timed.
    std::vector<MdDoc> docs(static_cast<size_t>(g_rounds));
    double best = 1e300;
    for (MdDoc &doc : docs) {
        const double start = threadSeconds();
        doc = JournalStorage::load(note);
        best = std::min(best, threadSeconds() - start);
    }
    qsizetype dated = 0;
    for (const MdParagraph &paragraph : docs.back().paragraphs)
        dated += paragraph.date.has_value() ? 1 : 0;
    std::printf("%-28s %8.2f MB %9lld paragraphs (%lld dated)   load %7.1f MB/s\n", qPrintable(name), megabytes,
                static_cast<long long>(docs.back().paragraphs.size()), static_cast<long long>(dated),
                megabytes / best);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    g_rounds = BenchNotes::takeRounds(args, g_rounds);
    if (!args.isEmpty())
        return BenchNotes::forEach(args, {}, 1, measure);
    // In saved form, as the application keeps a journal.
    for (const qsizetype size : {1'000'000, 10'000'000}) {
        const QString generated = SampleJournal::Generator(1).generate(size);
        measure(QStringLiteral("generated %1 MB journal").arg(double(size) / 1e6),
                JournalStorage::save(JournalStorage::load(generated)));
    }
    return 0;
}
