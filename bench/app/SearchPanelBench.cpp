// Typing a query into the search panel over a generated 5 MB journal (or each Markdown file
// given), in the real timeline screen offscreen. Every keystroke is timed from the
// character entering the field to the panel and the editor painted again: the search, the
// highlights, the hit list and both paints. One frame is 16.7 ms.
//
//   search_panel_bench              the generated journal
//   search_panel_bench FILE...      each Markdown file as it is
//
// For each query the panel is opened afresh and the query typed one character at a time;
// five rounds, the first from a cold search index. Printed per character typed: the cold
// round and the median of the warm rounds, to the rows updated (the search) and to both
// paints; then the parts of the whole
// query's keystroke (the editor's highlight and rows, the editor's and the panel's paint).

#include "BenchNotes.h"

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
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

SearchPanel &panel(JournalTimelineScreen &screen)
{
    return *screen.column().searchPanel();
}

struct Keystroke
{
    double search = 0; // the character in the field to the panel's rows updated
    double painted = 0; // … to the panel and the editor painted again
};

Keystroke keystroke(JournalTimelineScreen &screen, const QString &character)
{
    QWidget *editor = screen.column().editorHost()->textView()->viewport();
    const auto start = std::chrono::steady_clock::now();
    panel(screen).field()->insert(character);
    const auto searched = std::chrono::steady_clock::now();
    panel(screen).repaint();
    editor->repaint();
    const auto painted = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(searched - start).count(),
            std::chrono::duration<double, std::milli>(painted - start).count()};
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

    std::printf("%s (%lld characters)\n", qPrintable(label), static_cast<long long>(content.size()));
    for (const QString &query : {QStringLiteral("今日"), QStringLiteral("th"), QStringLiteral("ee"), QStringLiteral("会議")}) {
        // Per character typed: the cold first round, then the warm rounds.
        std::vector<Keystroke> cold(size_t(query.size()));
        std::vector<std::vector<Keystroke>> warm(size_t(query.size()));
        std::vector<int> hits(size_t(query.size()));
        for (int round = 0; round < 5; ++round) {
            screen.journalActions().focusSearch();
            QCoreApplication::processEvents();
            for (qsizetype i = 0; i < query.size(); ++i) {
                const Keystroke took = keystroke(screen, query.mid(i, 1));
                if (round == 0)
                    cold[size_t(i)] = took;
                else
                    warm[size_t(i)].push_back(took);
                hits[size_t(i)] = screen.timeline().searchCount();
            }
            screen.timeline().closeSearch();
            QCoreApplication::processEvents();
        }
        for (qsizetype i = 0; i < query.size(); ++i) {
            std::vector<Keystroke> &times = warm[size_t(i)];
            const auto median = [&](double Keystroke::*part) {
                std::sort(times.begin(), times.end(), [&](const Keystroke &a, const Keystroke &b) { return a.*part < b.*part; });
                return times[times.size() / 2].*part;
            };
            std::printf("  \"%s\" (%d hits): search cold %.2f ms, warm %.2f ms; to the paint cold %.2f ms, warm %.2f ms\n",
                        qPrintable(query.left(i + 1)), hits[size_t(i)], cold[size_t(i)].search,
                        median(&Keystroke::search), cold[size_t(i)].painted, median(&Keystroke::painted));
        }
        // The parts of the whole query: the editor's highlight and rows, and the paints.
        screen.journalActions().focusSearch();
        QCoreApplication::processEvents();
        panel(screen).field()->insert(query);
        EditorPort &port = screen.editorPort();
        const auto time = [](const std::function<void()> &work) {
            const auto start = std::chrono::steady_clock::now();
            work();
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        };
        const double highlight = time([&] { port.applyHighlight(query, 0, false); });
        const double rows = time([&] { port.searchResults(query); });
        const double paintEditor = time([&] { screen.column().editorHost()->textView()->viewport()->repaint(); });
        const double paintPanel = time([&] { panel(screen).repaint(); });
        std::printf("    parts: highlight %.2f ms, rows %.2f ms, editor paint %.2f ms, panel paint %.2f ms\n",
                    highlight, rows, paintEditor, paintPanel);
        screen.timeline().closeSearch();
        QCoreApplication::processEvents();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList files = QCoreApplication::arguments().mid(1);
    return BenchNotes::forEach(files, {5'000'000}, 1, measure);
}
