// What the sidebar costs after each change of the note, on generated 5 MB and 10 MB
// journals (or each Markdown file given), in milliseconds.
//
// The readings, best of five runs. After a change they run on the sidebar's worker thread;
// only the first values at start-up are read on the window's thread:
//   markers / tags / tasks   each of the three readings of the note alone
//   tag check                the content reaction's test that a tag view's tag is still
//                            there (and the same for a tag that is gone: the whole note)
//   values                   all the sidebar reads after a change (the three together)
//   refresh                  the values read and the sidebar's widgets brought up to date at
//                            once, on the window's thread (start-up)
//   tag view text            the text of a tag view, which the tag view's editor reads
//                            again after every content reaction (on the window's thread)
//   tag view compare         the editor's test of that text against its last save (two
//                            equal texts that share no data)
//   tag view merge           the tag view's save: the edited view merged into the note
//                            (on the window's thread, at every pause in typing); and the
//                            save of a key typed into one note given the view it started
//                            from (what the tag view's save does after an ordinary pause)
//   tag view values          the same as values with a tag filter on (markers from the
//                            filtered view)
//   task view text / merge   the same read and save for the open-task view; and the save
//                            of a key typed into one task given the view it started from
//                            (what the task view's save does after an ordinary pause)
//   reaction, no editor      the timeline's content reaction alone (no editor column),
//                            whole note, tag view and task view
//
// The window's thread per content reaction, in the real timeline screen offscreen: a key
// typed at the top of the editor (of the whole note, then of a tag view and of the task
// view) and saved as after a pause, median and worst of the rounds:
//   save                     the editor's save after the pause (its Markdown, and in a tag
//                            view the merge into the note), before the reaction
//   reaction                 the timeline's content reaction and everything that hears of
//                            it at once (the editor column checks its view against the
//                            note, the sidebar notes that it must read again)
//   sidebar                  the sidebar's own events after it: its turn (the filter's
//                            selection, its input taken, the reading handed to its thread)
//                            and the result put into its widgets
//   window's thread          the two together: what the window spends per reaction
//   until shown              from the reaction to the new values shown, the worker's
//                            reading included (wall time; the window stays free meanwhile)
//   first save               the first of the rounds alone (the first save after the view
//                            opened) with the page faults it took (fresh memory touched)
//   editor after the reaction  in how many rounds the editor built its document again, or
//                            loaded the note as an edit (losing its undo history); in a
//                            filtered view, the first place where the view read back after
//                            the first save differs from what the editor saved
//   other work               what else the window's thread handled in those turns, by
//                            receiver, with its longest single event (the editor's own
//                            background layout after the key, for one)
// Then in the task view, a line that is not a task typed after its first task: the save,
// and the reaction in which the line leaves the view and the editor takes it out (and in
// how many rounds it built its document again instead).
// The sidebar reads the note only after the content reaction (after a save, once per
// event-loop turn), never per keystroke.
//
// With --views-first, only the tag view and then the task view in the real screen, in a
// process that has saved nothing before: their first save as after a fresh start.
//
//   sidebar_bench [--rounds N] [--views-first] [FILE...]

#include "BenchNotes.h"
#include "Percentile.h"

#include "app/EditorColumn.h"
#include "app/EditorPort.h"
#include "app/JournalTimelineScreen.h"
#include "app/SidebarPresenter.h"
#include "app/TimelineController.h"
#include "editor/EditorHost.h"
#include "editor/NoteTextView.h"
#include "foundation/AppSettings.h"
#include "model/JournalLogic.h"
#include "model/Note.h"
#include "model/NoteStore.h"
#include "theme/ThemeService.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include <sys/resource.h>

namespace {

int g_rounds = 9;
// The filtered views first, in a process that has saved nothing before (no readings, no
// rounds in the whole note): their first save as after a fresh start.
bool g_viewsFirst = false;

// Times every event the window's thread handles at the outermost level, by the class of
// its receiver, while recording: where the window's time goes after a reaction.
class TimingApplication final : public QApplication
{
public:
    struct Spent
    {
        double total = 0;
        double longest = 0;
    };

    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_recording || m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        const auto start = std::chrono::steady_clock::now();
        const QByteArray name = receiver->metaObject()->className();
        const bool result = QApplication::notify(receiver, event);
        const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        Spent &spent = m_spent[name];
        spent.total += took;
        spent.longest = std::max(spent.longest, took);
        --m_depth;
        return result;
    }

    void record(bool on)
    {
        m_recording = on;
        if (on)
            m_spent.clear();
    }
    const std::map<QByteArray, Spent> &spent() const { return m_spent; }

private:
    bool m_recording = false;
    int m_depth = 0;
    std::map<QByteArray, Spent> m_spent;
};

// "Now" in the newest month of the generated journal, so the rail has days, months and years.
QDateTime benchNow()
{
    return QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
}

// The timeline asks nothing of an editor here.
class NoEditor final : public EditorPort
{
public:
    void flushPendingSave() override {}
    void commitPendingEdits() override {}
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

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double milliseconds(const std::function<void()> &work)
{
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, millisecondsSince(start));
    }
    return best;
}

// Minor page faults of the process so far: fresh memory touched for the first time.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void printTimes(const char *name, const std::vector<double> &times)
{
    std::printf("    %-18s median %8.2f ms, worst %8.2f ms\n", name, percentile(times, 0.5), percentile(times, 1.0));
}

// The sidebar's readings alone, and the content reaction without an editor.
void measureReadings(const QString &content)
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
    services.now = benchNow;
    TimelineController timeline(*note, editor, settings, services);
    SidebarPresenter presenter(timeline, themes, nullptr);
    presenter.sidebar()->resize(168, 900);
    presenter.sidebar()->show();
    QCoreApplication::processEvents();

    JournalSidebar::Values values;
    std::printf("  the readings (on the sidebar's worker thread after a change)\n");
    std::printf("    markers          %8.2f ms\n", milliseconds([&] { values.markers = timeline.railMarkers(); }));
    std::printf("    tags             %8.2f ms\n", milliseconds([&] { values.tags = timeline.allTags(); }));
    std::printf("    tasks            %8.2f ms\n", milliseconds([&] { values.taskCount = timeline.taskCount(); }));
    if (!values.tags.isEmpty()) {
        bool found = false;
        const double present = milliseconds([&] { found = JournalLogic::hasTag(content, values.tags.first()); });
        const double absent =
            milliseconds([&] { found = found && !JournalLogic::hasTag(content, QStringLiteral("no such tag")); });
        std::printf("    tag check        %8.2f ms  (the tag view's tag still there; %.2f ms for a tag gone)%s\n",
                    present, absent, found ? "" : " WRONG");
    }
    std::printf("    values           %8.2f ms  (%lld markers, %lld tags, %d open tasks)\n",
                milliseconds([&] { values = presenter.values(); }), static_cast<long long>(values.markers.size()),
                static_cast<long long>(values.tags.size()), values.taskCount);
    std::printf("    refresh          %8.2f ms  (at start-up, on the window's thread)\n",
                milliseconds([&] { presenter.refresh(); }));

    // The reaction to a saved change, with nothing else listening but the sidebar.
    const QString edited = QStringLiteral("x") + content;
    bool flip = false;
    const auto react = [&] {
        note->setContent((flip = !flip) ? edited : content);
        const auto start = std::chrono::steady_clock::now();
        timeline.flushContentReaction();
        return millisecondsSince(start);
    };
    const auto bestReaction = [&] {
        double best = 1e300;
        for (int round = 0; round < 5; ++round)
            best = std::min(best, react());
        return best;
    };
    std::printf("    reaction, no editor, whole note %8.2f ms\n", bestReaction());
    if (!values.tags.isEmpty()) {
        timeline.setFilter(SidebarFilter::tag(values.tags.first()));
        QCoreApplication::processEvents();
        QString view;
        std::printf("    tag view text    %8.2f ms  (what the tag view's editor reads after each reaction)\n",
                    milliseconds([&] { view = timeline.filteredContent().value_or(QString()); }));
        const QString saved(view.constData(), view.size());
        bool same = false;
        std::printf("    tag view compare %8.2f ms  (the editor's last save against it, %.1f M characters)\n",
                    milliseconds([&] { same = view == saved; }), double(view.size()) / 1e6);
        QString merged;
        const double merging = milliseconds([&] {
            merged = JournalLogic::mergeFilteredEdit(note->content(), view, timeline.filteredIds(), [] {
                         return QStringLiteral("Benchmrk");
                     }).content;
        });
        std::printf("    tag view merge   %8.2f ms  (the tag view's save into the note)%s\n", merging,
                    same && merged == note->content() ? "" : " WRONG");
        // A key typed in the middle of the view, saved given the view it started from (the
        // editor's save after an ordinary pause): only that note is replaced.
        QString edited = view;
        const qsizetype line = edited.indexOf(u'\n', edited.size() / 2);
        if (line >= 0) {
            edited.insert(line, u'a');
            const auto ids = timeline.filteredIds();
            const auto fresh = [] { return QStringLiteral("Benchmrk"); };
            QString whole;
            const double wholeMerge = milliseconds(
                [&] { whole = JournalLogic::mergeFilteredEdit(note->content(), edited, ids, fresh).content; });
            const double oneNote = milliseconds(
                [&] { merged = JournalLogic::mergeFilteredEdit(note->content(), edited, ids, fresh, view).content; });
            std::printf("    tag view merge, one note %8.2f ms  (a key typed in one note, given the view it started "
                        "from; %.2f ms placing every note)%s\n",
                        oneNote, wholeMerge, merged == whole ? "" : " WRONG");
        }
        std::printf("    tag view values  %8.2f ms  (tag %s)\n", milliseconds([&] { values = presenter.values(); }),
                    qPrintable(values.tags.first()));
        std::printf("    reaction, no editor, tag view   %8.2f ms\n", bestReaction());
    }

    // The open-task view: the same read after each reaction and the same save per pause.
    timeline.setFilter(SidebarFilter::tasks());
    QCoreApplication::processEvents();
    if (const auto &snapshot = timeline.taskSnapshot()) {
        QString view;
        std::printf("    task view text   %8.2f ms  (what the task view's editor reads after each reaction, %lld "
                    "notes)\n",
                    milliseconds([&] { view = timeline.filteredContent().value_or(QString()); }),
                    static_cast<long long>(snapshot->ids.size()));
        QString merged;
        const double merging = milliseconds([&] {
            merged = JournalLogic::mergeTaskFilteredEdit(note->content(), view, *snapshot).content;
        });
        std::printf("    task view merge  %8.2f ms  (the task view's save into the note)%s\n", merging,
                    merged == note->content() ? "" : " WRONG");
        // A key typed into a task in the middle of the view, saved given the view it started
        // from (the editor's save after an ordinary pause): only that region is merged.
        QString edited = view;
        const qsizetype task = edited.indexOf(QStringLiteral("- [ ] "), edited.size() / 2);
        if (task >= 0) {
            edited.insert(task + 6, u'a');
            QString whole;
            const double wholeMerge = milliseconds([&] {
                whole = JournalLogic::mergeTaskFilteredEdit(note->content(), edited, *snapshot).content;
            });
            const double oneRegion = milliseconds([&] {
                merged = JournalLogic::mergeTaskFilteredEdit(note->content(), edited, *snapshot, view).content;
            });
            std::printf("    task view merge, one note %8.2f ms  (a key typed in one task, given the view "
                        "it started from; %.2f ms merging every region)%s\n",
                        oneRegion, wholeMerge, merged == whole ? "" : " WRONG");
        }
        std::printf("    reaction, no editor, task view  %8.2f ms\n", bestReaction());
    }
}

// The window's thread per content reaction in the real screen, in the view shown now.
void measureReactions(JournalTimelineScreen &screen, const char *view)
{
    SidebarPresenter &presenter = screen.sidebarPresenter();
    TimelineController &timeline = screen.timeline();
    auto *app = static_cast<TimingApplication *>(QCoreApplication::instance());
    std::vector<double> save, reaction, sidebar, window, untilShown;
    std::vector<long> saveFaults;
    int rebuilt = 0;
    int historyLost = 0;
    QString readBack;
    // Everything else the window's thread did in the turns until the values showed.
    std::map<QByteArray, TimingApplication::Spent> others;
    for (int round = 0; round < g_rounds; ++round) {
        // A key typed at the top of the editor's text, saved as after a pause; its paints done.
        NoteTextView *text = screen.column().editorHost()->textView();
        QTextDocument *document = text->document();
        QTextCursor cursor(document->findBlockByNumber(1));
        cursor.insertText(QStringLiteral("a"));
        QCoreApplication::sendPostedEvents();
        const long faultsBefore = minorFaults();
        const auto saving = std::chrono::steady_clock::now();
        screen.editorPort().flushPendingSave();
        save.push_back(millisecondsSince(saving));
        saveFaults.push_back(minorFaults() - faultsBefore);
        // What the editor saved against the view read back from the note after the save: the
        // editor loads the view again wherever the two differ.
        if (round == 0 && timeline.filter()) {
            readBack = BenchNotes::firstDifference(timeline.filteredContent().value_or(QString()),
                                                   screen.column().editorHost()->coordinator()->lastSavedMarkdown());
        }
        if (!timeline.hasPendingReaction()) {
            std::printf("    (the key did not reach the note)\n");
            return;
        }

        const auto start = std::chrono::steady_clock::now();
        timeline.flushContentReaction();
        reaction.push_back(millisecondsSince(start));
        app->record(true);
        QCoreApplication::processEvents();
        while (presenter.isRefreshPending()) {
            QThread::usleep(200);
            QCoreApplication::processEvents();
        }
        untilShown.push_back(millisecondsSince(start));
        app->record(false);

        double own = 0;
        for (const auto &[name, spent] : app->spent()) {
            if (name == "SidebarPresenter" || name == "QFutureWatcherBase") {
                own += spent.total;
            } else {
                others[name].total += spent.total / g_rounds;
                others[name].longest = std::max(others[name].longest, spent.longest);
            }
        }
        sidebar.push_back(own);
        window.push_back(reaction.back() + own);
        if (text->document() != document)
            ++rebuilt;
        else if (!document->isUndoAvailable())
            ++historyLost;
    }
    std::printf("  the window's thread per content reaction, %s (%d saves)\n", view, g_rounds);
    printTimes("save", save);
    std::printf("    %-18s %8.2f ms, later median %.2f ms; page faults %ld, later median %ld\n", "first save",
                save.front(), percentile(std::vector<double>(save.begin() + 1, save.end()), 0.5), saveFaults.front(),
                long(percentile(std::vector<double>(saveFaults.begin() + 1, saveFaults.end()), 0.5)));
    printTimes("reaction", reaction);
    printTimes("sidebar", sidebar);
    printTimes("window's thread", window);
    printTimes("until shown", untilShown);
    std::printf("    editor after the reaction: document built again in %d of %d rounds, undo history "
                "lost (loaded as an edit) in %d\n",
                rebuilt, g_rounds, historyLost);
    if (!readBack.isEmpty())
        std::printf("    view read back after the first save, against the editor's save: %s\n", qPrintable(readBack));
    std::printf("    other work in those turns, mean per save (longest event):");
    for (const auto &[name, spent] : others) {
        if (spent.total >= 0.05)
            std::printf(" %s %.2f ms (%.2f);", name.constData(), spent.total, spent.longest);
    }
    std::printf("\n");
}

// A line that is not a task typed in the task view (after its first task, Return twice
// and a few words): the save writes it into the note, it leaves the view, and the editor
// takes it out of its document in the content reaction.
void measureLeavingLines(JournalTimelineScreen &screen)
{
    TimelineController &timeline = screen.timeline();
    std::vector<double> save, reaction;
    int rebuilt = 0;
    int differs = 0;
    for (int round = 0; round < g_rounds; ++round) {
        EditorHost *host = screen.column().editorHost();
        NoteTextView *text = host->textView();
        QTextDocument *document = text->document();
        QTextBlock task = document->begin();
        while (task.isValid() && !task.text().startsWith(u'☐'))
            task = task.next();
        if (!task.isValid()) {
            std::printf("    (the task view shows no open task)\n");
            return;
        }
        QTextCursor cursor(task);
        cursor.movePosition(QTextCursor::EndOfBlock);
        text->setTextCursor(cursor);
        QTest::keyClick(text, Qt::Key_Return);
        QTest::keyClick(text, Qt::Key_Return);
        QTest::keyClicks(text, QStringLiteral("plain words"));
        QCoreApplication::sendPostedEvents();
        const auto saving = std::chrono::steady_clock::now();
        screen.editorPort().flushPendingSave();
        save.push_back(millisecondsSince(saving));
        const auto start = std::chrono::steady_clock::now();
        timeline.flushContentReaction();
        reaction.push_back(millisecondsSince(start));
        if (text->document() != document)
            ++rebuilt;
        if (host->coordinator()->lastSavedMarkdown() != timeline.filteredContent().value_or(QString())
            || host->textView()->document()->toRawText().contains(QStringLiteral("plain words")))
            ++differs;
        QCoreApplication::processEvents();
        while (screen.sidebarPresenter().isRefreshPending()) {
            QThread::usleep(200);
            QCoreApplication::processEvents();
        }
    }
    std::printf("  a line that is not a task typed in the task view, leaving it (%d lines)\n", g_rounds);
    printTimes("save", save);
    printTimes("reaction", reaction);
    std::printf("    editor after the reaction: document built again in %d of %d rounds%s\n", rebuilt, g_rounds,
                differs ? " WRONG (the editor does not show the view)" : "");
}

void measureScreen(const QString &content)
{
    QTemporaryDir dir;
    AppSettings settings(dir.path() + QStringLiteral("/settings.ini"));
    ThemeService themes(settings);
    NoteStore store(dir.path() + QStringLiteral("/notes.sqlite"));
    Note &note = *store.loadOrCreate();
    note.setContent(content);
    TimelineController::Services services;
    services.zone = QTimeZone::utc();
    services.now = benchNow;
    JournalTimelineScreen screen(note, settings, themes, services, {});
    screen.resize(1200, 800);
    screen.show();
    if (!QTest::qWaitForWindowExposed(&screen))
        return;
    QTest::qWait(50);

    if (!g_viewsFirst)
        measureReactions(screen, "whole note");
    const QStringList tags = screen.sidebar().values().tags;
    if (tags.isEmpty())
        return;
    screen.timeline().setFilter(SidebarFilter::tag(tags.first()));
    while (screen.column().editorViewId() != screen.timeline().filterViewId() ||
           screen.sidebarPresenter().isRefreshPending())
        QTest::qWait(5);
    QTest::qWait(50);
    measureReactions(screen, qPrintable(QStringLiteral("tag view (%1)").arg(tags.first())));

    screen.timeline().setFilter(SidebarFilter::tasks());
    while (screen.column().editorViewId() != screen.timeline().filterViewId() ||
           screen.sidebarPresenter().isRefreshPending())
        QTest::qWait(5);
    QTest::qWait(50);
    measureReactions(screen, "task view");
    measureLeavingLines(screen);
}

void measure(const QString &label, const QString &content)
{
    std::printf("%s (%.1f MB, %lld lines)\n", qPrintable(label), double(content.toUtf8().size()) / 1e6,
                static_cast<long long>(content.count(u'\n') + 1));
    if (!g_viewsFirst)
        measureReadings(content);
    measureScreen(content);
}

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication app(argc, argv);
    QStringList files = QCoreApplication::arguments().mid(1);
    g_rounds = BenchNotes::takeRounds(files, g_rounds);
    if (!files.isEmpty() && files.first() == QStringLiteral("--views-first")) {
        g_viewsFirst = true;
        files = files.mid(1);
    }
    return BenchNotes::forEach(files, {5'000'000, 10'000'000}, 7, measure);
}
