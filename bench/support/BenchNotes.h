#pragma once

#include "SampleJournal.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>

// The notes a benchmark measures: each file named on its command line, or, with none, a
// generated journal of each given size in bytes. Answers the exit status: 1 when a named
// file could not be read (the others are still measured).
namespace BenchNotes {

using Measure = std::function<void(const QString &label, const QString &note)>;

inline int forEach(const QStringList &files, std::initializer_list<qsizetype> generatedSizes, quint32 seed,
                   const Measure &measure)
{
    if (files.isEmpty()) {
        for (const qsizetype size : generatedSizes)
            measure(QStringLiteral("generated %1 MB journal").arg(double(size) / 1e6),
                    SampleJournal::Generator(seed).generate(size));
        return 0;
    }
    int status = 0;
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(file.errorString()));
            status = 1;
            continue;
        }
        measure(path, QString::fromUtf8(file.readAll()));
    }
    return status;
}

// Takes a leading "--rounds N" off `args`: N, at least 2; `fallback` without it.
inline int takeRounds(QStringList &args, int fallback)
{
    if (args.size() < 2 || args.first() != QStringLiteral("--rounds"))
        return fallback;
    const int rounds = std::max(2, args.at(1).toInt());
    args = args.mid(2);
    return rounds;
}

// "identical", or the first line where `actual` differs from `expected`.
inline QString firstDifference(const QString &expected, const QString &actual)
{
    if (expected == actual)
        return QStringLiteral("identical");
    const QStringList a = expected.split(u'\n');
    const QStringList b = actual.split(u'\n');
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const QString left = a.value(i, QStringLiteral("<none>"));
        const QString right = b.value(i, QStringLiteral("<none>"));
        if (left != right)
            return QStringLiteral("line %1 differs\n    read:    %2\n    written: %3").arg(i + 1).arg(left, right);
    }
    return QStringLiteral("differs");
}

} // namespace BenchNotes
