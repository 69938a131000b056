// The plain editor the start-up bench compares the application with: a window that shows a
// Markdown file in a QPlainTextEdit (setPlainText), nothing else. Under the same bench flag
// as the application (NARVELO_BENCH_START=1) it reports its first paint with text and takes
// "walk" on its standard input (see StartReport.h); a termination signal ends it through
// the event loop, as it does the application.
//
//   plain_editor FILE

#include "app/StartReport.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: plain_editor FILE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    if (::pipe(g_signalPipe) != 0)
        return 1;
    QSocketNotifier quitter(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitter, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onSignal);

    QPlainTextEdit edit;
    edit.resize(1100, 760);
    StartReport report([&edit]() -> QAbstractScrollArea * { return &edit; });
    edit.setPlainText(QString::fromUtf8(file.readAll()));
    edit.show();
    return app.exec();
}
