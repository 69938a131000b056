// The start of the real application beside a plain editor, on generated 1, 3 and 10 MB
// journals (or each Markdown file given), each program started afresh N times (default 3)
// with its own empty home folder:
//
//   text on screen   exec to the first paint of the editor with the note's text in it
//                    (reported by the program itself under NARVELO_BENCH_START=1)
//   RSS at text      resident memory at that paint
//   busy until       exec to the end of the last 100 ms in which the process used more than
//                    a fifth of a CPU (read from /proc every 20 ms, until 2 s were quiet)
//   CPU              the CPU time the process had used by then
//   RSS idle         resident memory once quiet
//   search "t"       once idle: the search panel opened and "t" typed, to the hit list
//                    painted (the application only)
//   RSS walked       after the whole note was scrolled through page by page, a few letters
//                    typed at the top and in the middle (keys, a composition committed, one
//                    cancelled), the save after them and a second (with --quick: the typing,
//                    the save and the second alone, no scrolling)
//     5 s later      the same, four seconds further on (what the process keeps once the
//                    scrolling and the typing have been quiet a moment)
//   quit             a termination signal to the window gone (the program reports hiding it;
//                    where it does not, its exit)
//   exit             a termination signal to the process's exit (the writes still due done)
//
// The application is ../../src/app/narvelo beside this build; the plain editor is the
// plain_editor program built with this bench (QPlainTextEdit::setPlainText). Run under a
// display server for the real window (xvfb-run -s "-screen 0 1280x1024x24"); without
// one the programs draw offscreen. Figures only; nothing is asserted.
//
// --app PATH measures another build of the application (an earlier one, for a comparison).
//
// --size MB measures one generated size only. --prepare DIR only makes a home folder at DIR
// holding the note (the first size, or the file given) and the note as DIR/note.md, for a
// profiler run by hand (HOME=DIR XDG_DATA_HOME=DIR/data ... NARVELO_BENCH_START=1 perf record narvelo).
//
// --quick skips the scrolling through the whole note (the search, the typing and the quit
// after it are measured as without it).
//
//   start_bench [--rounds N] [--no-walk | --quick] [--app PATH] [--size MB] [--prepare DIR] [FILE...]

#include "BenchNotes.h"
#include "support/OwnHome.h"

#include "model/Note.h"
#include "model/NoteStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Run
{
    double textMs = -1;
    double rssAtTextMb = -1;
    double busyUntilMs = -1;
    double cpuS = -1;
    double rssIdleMb = -1;
    double rssWalkedMb = -1;
    double rssWalkedLaterMb = -1;
    double walkMs = -1;
    double searchMs = -1;
    double quitMs = -1;
    double exitMs = -1;
};

// utime + stime of `pid` in clock ticks, -1 once it is gone.
long long cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Fields after the command: state is 0, utime 11, stime 12.
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

double rssMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

QProcessEnvironment homeEnvironment(const QString &root)
{
    QProcessEnvironment env = OwnHome::environment(root);
    env.insert(QStringLiteral("NARVELO_BENCH_START"), QStringLiteral("1"));
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// A fresh home folder for one run; for the application, the note already in its store.
QString prepareHome(const QTemporaryDir &base, int index, const QString *note)
{
    const QString root = base.path() + QStringLiteral("/home%1").arg(index);
    for (const char *sub : {"data/Narvelo", "config", "cache", "runtime"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (note) {
        NoteStore store(root + QStringLiteral("/data/Narvelo/notes.sqlite"));
        store.loadOrCreate()->setContent(*note);
        store.save();
    }
    return root;
}

Run runOnce(const QString &program, const QStringList &arguments, const QString &home, bool walk, bool quick)
{
    Run run;
    QProcess process;
    process.setProcessEnvironment(homeEnvironment(home));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const Clock::time_point exec = Clock::now();
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(process.errorString()));
        return run;
    }
    const qint64 pid = process.processId();

    struct Sample
    {
        double ms;
        long long ticks;
    };
    std::vector<Sample> samples;
    const long long hz = sysconf(_SC_CLK_TCK);
    bool painted = false;
    QByteArray pending;
    // CPU sampled until the text is on screen and 2 s passed with at most 0.1 s of CPU.
    while (msBetween(exec, Clock::now()) < 60000) {
        process.waitForReadyRead(20);
        pending += process.readAllStandardOutput();
        if (!painted) {
            const qsizetype at = pending.indexOf("painted ");
            const qsizetype end = at >= 0 ? pending.indexOf('\n', at) : -1;
            if (end > at) {
                const QList<QByteArray> parts = pending.mid(at, end - at).trimmed().split(' ');
                const Clock::time_point shown{std::chrono::nanoseconds(parts.value(1).toLongLong())};
                run.textMs = msBetween(exec, shown);
                run.rssAtTextMb = parts.value(2).toDouble() / 1024;
                painted = true;
            }
        }
        const long long ticks = cpuTicks(pid);
        if (ticks < 0)
            break;
        const double now = msBetween(exec, Clock::now());
        samples.push_back({now, ticks});
        if (painted && now > 2500) {
            const auto old = std::find_if(samples.begin(), samples.end(), [&](const Sample &s) { return s.ms >= now - 2000; });
            if (ticks - old->ticks <= hz / 10)
                break;
        }
    }
    // The end of the last 100 ms window with more than 20 ms of CPU.
    for (size_t i = samples.size(); i-- > 0;) {
        const auto from = std::find_if(samples.begin(), samples.end(),
                                       [&](const Sample &s) { return s.ms >= samples[i].ms - 100; });
        if ((samples[i].ticks - from->ticks) * 1000 / hz > 20) {
            run.busyUntilMs = samples[i].ms;
            run.cpuS = double(samples[i].ticks) / hz;
            break;
        }
    }
    run.rssIdleMb = rssMb(pid);
    if (walk) {
        process.write("search t\n");
        const QByteArray searched = OwnHome::waitForLine(process, "searched ", 60000).value_or(QByteArray());
        run.searchMs = searched.split(' ').value(1).toDouble();
        if (quick) {
            process.write("edit\n");
            OwnHome::waitForLine(process, "edited ", 60000);
        } else {
            process.write("walk\n");
            const QByteArray walked = OwnHome::waitForLine(process, "walked ", 300000).value_or(QByteArray());
            run.walkMs = walked.split(' ').value(2).toDouble();
        }
        QThread::msleep(1000);
        QCoreApplication::processEvents();
        run.rssWalkedMb = rssMb(pid);
        QThread::msleep(4000);
        QCoreApplication::processEvents();
        run.rssWalkedLaterMb = rssMb(pid);
    }
    process.readAllStandardOutput();
    const Clock::time_point quit = Clock::now();
    ::kill(pid_t(pid), SIGTERM);
    process.waitForFinished(30000);
    run.exitMs = msBetween(quit, Clock::now());
    // The window hidden, where the program says so; else its exit.
    const QByteArray said = process.readAllStandardOutput();
    const qsizetype at = said.indexOf("closed ");
    run.quitMs = run.exitMs;
    if (at >= 0) {
        const Clock::time_point closed{std::chrono::nanoseconds(said.mid(at + 7).split('\n').value(0).trimmed().toLongLong())};
        run.quitMs = msBetween(quit, closed);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::printf("    (%s ended with status %d)\n", qPrintable(QFileInfo(program).fileName()), process.exitCode());
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

void printRow(const char *name, const std::vector<Run> &runs, double Run::*field, const char *unit)
{
    std::vector<double> values;
    for (const Run &run : runs)
        values.push_back(run.*field);
    std::printf("    %-16s %9.2f %s   (", name, median(values), unit);
    for (size_t i = 0; i < values.size(); ++i)
        std::printf("%s%.2f", i ? " " : "", values[i]);
    std::printf(")\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int rounds = BenchNotes::takeRounds(args, 3);
    bool walk = true;
    bool quick = false;
    if (args.value(0) == QStringLiteral("--quick")) {
        quick = true;
        args.removeFirst();
    }
    if (args.value(0) == QStringLiteral("--no-walk")) {
        walk = false;
        args.removeFirst();
    }
    const QString here = QCoreApplication::applicationDirPath();
    QString narvelo = QDir(here).absoluteFilePath(QStringLiteral("../../src/app/narvelo"));
    if (args.value(0) == QStringLiteral("--app") && args.size() > 1) {
        narvelo = args.at(1);
        args = args.mid(2);
    }
    std::vector<qsizetype> sizes{1000000, 3000000, 10000000};
    if (args.value(0) == QStringLiteral("--size") && args.size() > 1) {
        sizes = {qsizetype(args.at(1).toDouble() * 1e6)};
        args = args.mid(2);
    }
    QString prepare;
    if (args.value(0) == QStringLiteral("--prepare") && args.size() > 1) {
        prepare = args.at(1);
        args = args.mid(2);
    }
    const QString plain = QDir(here).absoluteFilePath(QStringLiteral("plain_editor"));
    std::printf("display: %s\n", qgetenv("DISPLAY").isEmpty() ? "none (offscreen)" : qgetenv("DISPLAY").constData());

    QTemporaryDir base;
    int homes = 0;
    const auto measure = [&](const QString &label, const QString &note) {
        if (!prepare.isEmpty()) {
            QDir(prepare).mkpath(QStringLiteral("."));
            QTemporaryDir made;
            const QString root = prepareHome(made, 0, &note);
            QDir(prepare).removeRecursively();
            QDir().rename(root, prepare);
            QFile out(prepare + QStringLiteral("/note.md"));
            out.open(QIODevice::WriteOnly);
            out.write(note.toUtf8());
            std::printf("%s: home with %s\n", qPrintable(prepare), qPrintable(label));
            return;
        }
        std::printf("%s (%.1f MB UTF-8), %d runs each, median (runs)\n", qPrintable(label),
                    double(note.toUtf8().size()) / 1e6, rounds);
        const QString file = base.path() + QStringLiteral("/note%1.md").arg(homes);
        {
            QFile out(file);
            out.open(QIODevice::WriteOnly);
            out.write(note.toUtf8());
        }
        // The two programs take turns, so that a busy moment of the machine falls on both.
        std::vector<Run> runs[2];
        for (int round = 0; round < rounds; ++round) {
            for (const bool isApp : {true, false}) {
                const QString home = prepareHome(base, ++homes, isApp ? &note : nullptr);
                runs[isApp].push_back(isApp ? runOnce(narvelo, {}, home, walk, quick) : runOnce(plain, {file}, home, walk, quick));
            }
        }
        for (const bool isApp : {true, false}) {
            std::printf("  %s\n", isApp ? "Narvelo" : "plain QPlainTextEdit");
            printRow("text on screen", runs[isApp], &Run::textMs, "ms");
            printRow("RSS at text", runs[isApp], &Run::rssAtTextMb, "MB");
            printRow("busy until", runs[isApp], &Run::busyUntilMs, "ms");
            printRow("CPU by then", runs[isApp], &Run::cpuS, "s ");
            printRow("RSS idle", runs[isApp], &Run::rssIdleMb, "MB");
            if (walk) {
                printRow("search \"t\"", runs[isApp], &Run::searchMs, "ms");
                printRow("RSS walked", runs[isApp], &Run::rssWalkedMb, "MB");
                printRow("  5 s later", runs[isApp], &Run::rssWalkedLaterMb, "MB");
                if (!quick)
                    printRow("walk took", runs[isApp], &Run::walkMs, "ms");
            }
            printRow("quit", runs[isApp], &Run::quitMs, "ms");
            printRow("exit", runs[isApp], &Run::exitMs, "ms");
        }
        std::fflush(stdout);
    };
    if (!args.isEmpty())
        return BenchNotes::forEach(args, {}, 51, measure);
    if (!prepare.isEmpty())
        sizes.resize(1);
    for (const qsizetype size : sizes)
        measure(QStringLiteral("generated %1 MB journal").arg(double(size) / 1e6),
                SampleJournal::Generator(51).generate(size));
    return 0;
}
