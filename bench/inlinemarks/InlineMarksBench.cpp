// Inline-mark conversion on long single lines: the time per character must stay flat as
// the line grows (linear), for lines full of marks that never pair as well as for lines
// where every mark pairs.
//
//   inline_marks_bench            sizes 10,000 / 100,000 / 1,000,000 characters
//   inline_marks_bench N...       the given sizes

#include "markdown/InlineMarks.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace MarkdownAppKit;

namespace {

QString line(const QString &unit, qsizetype size)
{
    return unit.repeated(size / unit.size() + 1).left(size);
}

double millis(const std::function<void()> &work)
{
    // Best of three, so one scheduling hiccup does not decide the figure.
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
    QList<qsizetype> sizes{10000, 100000, 1000000};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i)
            sizes.append(QString::fromLocal8Bit(argv[i]).toLongLong());
    }

    const struct
    {
        const char *name;
        QString unit;
    } shapes[] = {
        {"unmatched mixed marks", QStringLiteral("*a `b **c ")},
        {"unmatched stars and spaces", QStringLiteral("* ")},
        {"only stars", QStringLiteral("*")},
        {"unmatched backticks", QStringLiteral("` x")},
        {"every mark pairs", QStringLiteral("*a* **b** `c` ")},
        {"Japanese, few marks", QStringLiteral("今日は**晴れ**。散歩に出た。")},
    };

    std::printf("%-28s %10s %12s %12s %14s %12s\n", "line", "chars", "apply ms", "ns/char",
                "first-match ms", "ns/char");
    for (const auto &shape : shapes) {
        for (qsizetype size : sizes) {
            const QString text = line(shape.unit, size);
            qsizetype left = 0;
            const double apply = millis([&] {
                QList<MdRun> runs{MdRun{text}};
                applyInline(runs);
                left = MdRuns::length(runs);
            });
            bool found = false;
            const double first = millis([&] { found = firstInlineMatch(text, {0, text.size()}).has_value(); });
            std::printf("%-28s %10lld %12.2f %12.1f %14.2f %12.1f  (%lld chars left, %s)\n", shape.name,
                        static_cast<long long>(size), apply, apply * 1e6 / double(size), first,
                        first * 1e6 / double(size), static_cast<long long>(left),
                        found ? "a pair" : "no pair");
        }
    }
    return 0;
}
