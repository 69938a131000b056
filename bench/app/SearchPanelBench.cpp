// Typing a query into the search panel over generated 5 MB and 10 MB journals (or each Markdown file
// given), in the real timeline screen offscreen. Every keystroke is timed from the
// character entering the field to the frame it causes painted: the search, the highlights,
// the hit list, then every paint the window has pending (the panel, its rows and whatever
// of the editor shows through or changed). One frame is 16.7 ms.
//
//   search_panel_bench [--rounds N] [FILE...]
//
// For each query the panel is opened afresh and the query typed one character at a time,
// N rounds (default 15). The very first keystroke after the screen came up is the cold
// one, reported apart. Printed per character typed: the hits and the median of the rounds,
// to the search done and to the frame; then per query length the median and 95th
// percentile over every query of that length; then the parts of a whole query's keystroke
// (the editor's highlight, the rows shown, a full repaint of the editor and of the panel).

#include "BenchNotes.h"
#include "Percentile.h"

#include "app/EditorColumn.h"
#include "app/EditorPort.h"
#include "app/JournalTimelineScreen.h"
#include "app/SearchPanel.h"
#include "editor/EditorHost.h"
#include "editor/NoteTextView.h"
#include "foundation/AppSettings.h"
#include "model/Note.h"
#include "model/NoteStore.h"
#include "theme/ThemeService.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QListView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace {

int g_rounds = 15;

SearchPanel &panel(JournalTimelineScreen &screen)
{
    return *screen.column().searchPanel();
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Keystroke
{
    double search = 0; // the character in the field to the panel's rows updated
    double frame = 0; // … to every pending paint done
};

// Sends the window's pending layout and paint requests, as the event loop does before the
// next frame.
void paintPending()
{
    QCoreApplication::sendPostedEvents();
}

Keystroke keystroke(JournalTimelineScreen &screen, const QString &character)
{
    const auto start = std::chrono::steady_clock::now();
    panel(screen).field()->insert(character);
    const double searched = millisecondsSince(start);
    paintPending();
    return {searched, millisecondsSince(start)};
}

std::vector<double> part(const std::vector<Keystroke> &times, double Keystroke::*which)
{
    std::vector<double> values;
    for (const Keystroke &k : times)
        values.push_back(k.*which);
    return values;
}

void measure(const QString &label, const QString &content)
{
    QTemporaryDir dir;
    AppSettings settings(dir.path() + QStringLiteral("/settings.ini"));
    ThemeService themes(settings);
    NoteStore store(dir.path() + QStringLiteral("/notes.sqlite"));
    Note &note = *store.loadOrCreate();
    note.setContent(content);
    JournalTimelineScreen screen(note, settings, themes, {}, {});
    screen.resize(1200, 800);
    screen.show();
    if (!QTest::qWaitForWindowExposed(&screen))
        return;
    QTest::qWait(50);

    std::printf("%s (%lld characters), %d rounds\n", qPrintable(label), static_cast<long long>(content.size()),
                g_rounds);
    // Every warm keystroke, by the length of the query it made.
    std::map<qsizetype, std::vector<Keystroke>> byLength;
    bool first = true;
    for (const QString &query : {QStringLiteral("今日"), QStringLiteral("th"), QStringLiteral("ee"), QStringLiteral("会議")}) {
        std::vector<std::vector<Keystroke>> times(size_t(query.size()));
        std::vector<int> hits(size_t(query.size()));
        for (int round = 0; round < g_rounds; ++round) {
            screen.journalActions().focusSearch();
            // The panel comes up and reads its index, as it does before the user types.
            paintPending();
            QCoreApplication::processEvents();
            for (qsizetype i = 0; i < query.size(); ++i) {
                const Keystroke took = keystroke(screen, query.mid(i, 1));
                if (first) {
                    std::printf("  cold first keystroke \"%s\": search %.2f ms, to the frame %.2f ms\n",
                                qPrintable(query.left(1)), took.search, took.frame);
                    first = false;
                } else {
                    times[size_t(i)].push_back(took);
                    byLength[i + 1].push_back(took);
                }
                hits[size_t(i)] = screen.timeline().searchCount();
            }
            screen.timeline().closeSearch();
            paintPending();
            QCoreApplication::processEvents();
        }
        for (qsizetype i = 0; i < query.size(); ++i) {
            const std::vector<Keystroke> &t = times[size_t(i)];
            std::printf("  \"%s\" (%d hits): search median %.2f ms, to the frame median %.2f ms\n",
                        qPrintable(query.left(i + 1)), hits[size_t(i)], percentile(part(t, &Keystroke::search), 0.5),
                        percentile(part(t, &Keystroke::frame), 0.5));
        }
        // The parts of the whole query: the editor's highlight, the rows shown, full paints.
        screen.journalActions().focusSearch();
        paintPending();
        QCoreApplication::processEvents();
        panel(screen).field()->insert(query);
        paintPending();
        EditorPort &port = screen.editorPort();
        const auto time = [](const std::function<void()> &work) {
            const auto start = std::chrono::steady_clock::now();
            work();
            return millisecondsSince(start);
        };
        // Another active hit highlights the (kept) hits again.
        const double highlight = time([&] { port.applyHighlight(query, 1, false); });
        port.applyHighlight(query, 0, false);
        paintPending();
        const double rows = time([&] { panel(screen).list()->viewport()->repaint(); });
        const double paintEditor = time([&] { screen.column().editorHost()->textView()->viewport()->repaint(); });
        const double paintPanel = time([&] { panel(screen).repaint(); });
        std::printf("    parts: highlight %.2f ms, rows shown %.2f ms, full editor repaint %.2f ms, full panel "
                    "repaint %.2f ms\n",
                    highlight, rows, paintEditor, paintPanel);
        screen.timeline().closeSearch();
        paintPending();
        QCoreApplication::processEvents();
    }
    for (const auto &[length, times] : byLength) {
        const std::vector<double> search = part(times, &Keystroke::search);
        const std::vector<double> frame = part(times, &Keystroke::frame);
        std::printf("  %lld-character queries (%zu keystrokes): search median %.2f ms, p95 %.2f ms; to the frame "
                    "median %.2f ms, p95 %.2f ms\n",
                    static_cast<long long>(length), times.size(), percentile(search, 0.5), percentile(search, 0.95),
                    percentile(frame, 0.5), percentile(frame, 0.95));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList files = QCoreApplication::arguments().mid(1);
    g_rounds = BenchNotes::takeRounds(files, g_rounds);
    return BenchNotes::forEach(files, {5'000'000, 10'000'000}, 1, measure);
}
