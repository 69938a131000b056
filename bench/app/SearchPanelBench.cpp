// Typing a query into the search panel over a generated 5 MB journal (or each Markdown file
// given), in the real timeline screen offscreen. Every keystroke is timed from the
// character entering the field to the panel and the editor painted again: the search, the
// highlights, the hit list and both paints. One frame is 16.7 ms.
//
//   search_panel_bench              the generated journal
//   search_panel_bench FILE...      each Markdown file as it is
//
// For each query the panel is opened afresh and the query typed one character at a time;
// five rounds, the first from a cold search index. Printed per query: the first
// keystroke of the cold round, then the median and the worst keystroke of the warm rounds.

#include "BenchNotes.h"

#include "app/EditorColumn.h"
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
#include <vector>

namespace {

double keystroke(JournalTimelineScreen &screen, const QString &character)
{
    SearchPanel &panel = *screen.column().searchPanel();
    QWidget *editor = screen.column().editorHost()->textView()->viewport();
    const auto start = std::chrono::steady_clock::now();
    panel.field()->insert(character);
    panel.repaint();
    editor->repaint();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count();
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
        double cold = 0;
        std::vector<double> warm;
        for (int round = 0; round < 5; ++round) {
            screen.journalActions().focusSearch();
            QCoreApplication::processEvents();
            for (qsizetype i = 0; i < query.size(); ++i) {
                const double took = keystroke(screen, query.mid(i, 1));
                if (round == 0 && i == 0)
                    cold = took;
                else
                    warm.push_back(took);
            }
            std::printf("    %-6s round %d: %d hits\n", qPrintable(query), round + 1, screen.timeline().searchCount());
            screen.timeline().closeSearch();
            QCoreApplication::processEvents();
        }
        std::sort(warm.begin(), warm.end());
        std::printf("  %-6s first keystroke %.2f ms; later keystrokes median %.2f ms, worst %.2f ms\n",
                    qPrintable(query), cold, warm[warm.size() / 2], warm.back());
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
