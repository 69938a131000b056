// What the sidebar costs after each change of the note, on a generated 5 MB journal (or
// each Markdown file given), best of five runs, in milliseconds:
//   markers / tags / tasks   each of the three readings of the note alone
//   values                   all the sidebar reads after a change (the three together)
//   refresh                  the values and the sidebar's widgets brought up to date
//   tag view values          the same with a tag filter on (markers from the filtered view)
// The sidebar reads the note only after the timeline's content reaction (after a save,
// once per event-loop turn), never per keystroke.
//
//   sidebar_bench [FILE...]

#include "BenchNotes.h"

#include "app/EditorPort.h"
#include "app/SidebarPresenter.h"
#include "app/TimelineController.h"
#include "foundation/AppSettings.h"
#include "model/JournalLogic.h"
#include "model/Note.h"
#include "model/NoteStore.h"
#include "theme/ThemeService.h"

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

// The timeline asks nothing of an editor here.
class NoEditor final : public EditorPort
{
public:
    void flushPendingSave() override {}
    qreal currentScrollOffset() const override { return 0; }
    void restoreScrollOffset(qreal) override {}
    void scrollToTop() override {}
    void scrollToBottom() override {}
    void scrollToNote(int) override {}
    int applyHighlight(const QString &, int, bool) override { return 0; }
    EditorSearchHit searchHit(int index) const override { return EditorSearchHit{index, QString(), 0, 0, std::nullopt}; }
    void showSearchResult(int) override {}
    void prepareSearch() override {}
    void focus() override {}
    void newNote() override {}
};

double milliseconds(const std::function<void()> &work)
{
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void measure(const QString &label, const QString &content)
{
    QTemporaryDir dir;
    AppSettings settings(dir.path() + QStringLiteral("/settings.ini"));
    ThemeService themes(settings);
    NoteStore store(dir.path() + QStringLiteral("/notes.sqlite"));
    Note *note = store.loadOrCreate();
    note->setContent(content);
    NoEditor editor;
    TimelineController::Services services;
    services.zone = QTimeZone::utc();
    // "Now" in the newest month of the generated journal, so the rail has days, months and years.
    services.now = [] { return QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC); };
    TimelineController timeline(*note, editor, settings, services);
    SidebarPresenter presenter(timeline, themes, nullptr);
    presenter.sidebar()->resize(168, 900);
    presenter.sidebar()->show();
    QCoreApplication::processEvents();

    JournalSidebar::Values values;
    std::printf("%s (%.1f MB, %lld lines)\n", qPrintable(label), double(content.toUtf8().size()) / 1e6,
                static_cast<long long>(content.count(u'\n') + 1));
    std::printf("  markers          %8.2f ms\n", milliseconds([&] { values.markers = timeline.railMarkers(); }));
    std::printf("  tags             %8.2f ms\n", milliseconds([&] { values.tags = timeline.allTags(); }));
    std::printf("  tasks            %8.2f ms\n", milliseconds([&] { values.taskCount = timeline.taskCount(); }));
    std::printf("  values           %8.2f ms  (%lld markers, %lld tags, %d open tasks)\n",
                milliseconds([&] { values = presenter.values(); }), static_cast<long long>(values.markers.size()),
                static_cast<long long>(values.tags.size()), values.taskCount);
    std::printf("  refresh          %8.2f ms\n", milliseconds([&] { presenter.refresh(); }));
    if (!values.tags.isEmpty()) {
        timeline.setFilter(SidebarFilter::tag(values.tags.first()));
        QCoreApplication::processEvents();
        std::printf("  tag view values  %8.2f ms  (tag %s)\n", milliseconds([&] { values = presenter.values(); }),
                    qPrintable(values.tags.first()));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList files;
    for (int i = 1; i < argc; ++i)
        files << QString::fromLocal8Bit(argv[i]);
    return BenchNotes::forEach(files, {5'000'000}, 7, measure);
}
