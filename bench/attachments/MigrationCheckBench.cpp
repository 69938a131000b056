// What every sync start spends on the legacy attachment check when there is nothing to
// move: the search for "file://" attachment lines and the note's character count for the
// log line.
//
//   migration_check              generated journals of 1 MB and 10 MB
//   migration_check FILE...      each Markdown file as it is
//
// Best of three runs of each step, in milliseconds.

#include "BenchNotes.h"

#include "attachments/AttachmentMigration.h"
#include "foundation/Text.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

double milliseconds(const std::function<void()> &work)
{
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList files = QCoreApplication::arguments();
    files.removeFirst();
    std::printf("%-28s %12s %12s %12s\n", "note", "references", "characters", "both");
    return BenchNotes::forEach(files, {1'000'000, 10'000'000}, 7, [](const QString &label, const QString &note) {
        qsizetype found = 0;
        qsizetype count = 0;
        const double refs = milliseconds([&] { found = AttachmentMigration::legacyReferences(note).size(); });
        const double chars = milliseconds([&] { count = Text::graphemeCount(note); });
        std::printf("%-28s %9.1f ms %9.1f ms %9.1f ms   (%lld references, %lld characters)\n", qPrintable(label),
                    refs, chars, refs + chars, qlonglong(found), qlonglong(count));
    });
}
