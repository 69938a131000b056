// Searching the note in the editor, on a generated 5 MB journal (or each Markdown file
// given) in a 760-pixel text view that shows only its first screen. Each note is measured
// twice: read as plain Markdown (no paragraph carries an entry date) and read as a journal
// (the tear-lines and note-breaks date the paragraphs, as the timeline loads a note).
//
//   editor_search_bench              the generated journal
//   editor_search_bench FILE...      each Markdown file as it is
//
// For each two-character query, best of five runs:
//   results     the panel's rows (scan, snippets, dates) from a cold session
//   highlight   applyHighlight right after the rows (reuses their scan) and one paint
//   cold        applyHighlight alone from a cold session
// then the parts: reading the document index (text, card texts, dated paragraphs), the hits,
// the rows; the rows after an edit (only the edited stretch is read again) and the rows of
// a query on text already indexed (the next keystroke in the search field).
// The target is 20 ms to the panel's rows.

#include "BenchNotes.h"

#include "cards/DocumentAdapter.h"
#include "editor/EditorSearchSession.h"
#include "markdown/JournalStorage.h"
#include "markdown/MarkdownReader.h"
#include "theme/NoteStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFile>
#include <QTextCursor>
#include <QTextEdit>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

double milliseconds(const std::function<void()> &prepare, const std::function<void()> &work)
{
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void measure(const QString &name, const QString &note, bool journal)
{
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = 760;
    std::unique_ptr<QTextDocument> document = DocumentAdapter::build(
        journal ? JournalStorage::load(note) : MarkdownAppKit::toAttributed(note), options);

    QTextEdit view;
    view.resize(760, 900);
    view.setDocument(document.get());
    view.show();
    EditorSearchSession session(&view);
    session.setAccentColor(NarveloTheme(NarveloTheme::tokyo).accent());

    std::printf("%-24s %-9s %6.2f MB %8d blocks %9d units\n", qPrintable(name), journal ? "journal" : "markdown",
                double(note.toUtf8().size()) / 1e6, document->blockCount(), document->characterCount());
    bool laidOut = false;
    bool editedYet = false;
    for (const QString &query : {QStringLiteral("今日"), QStringLiteral("th"), QStringLiteral("ee")}) {
        qsizetype rows = 0;
        const double results = milliseconds([&] { session.reset(); },
                                            [&] { rows = session.searchResults(query).size(); });
        const double highlight = milliseconds(
            [&] {
                session.reset();
                session.searchResults(query);
            },
            [&] {
                session.applyHighlight(query, 0, false);
                view.viewport()->repaint();
            });
        const double cold = milliseconds([&] { session.reset(); }, [&] { session.applyHighlight(query, 0, false); });
        // Only before the first edit below, which lays the last paragraph out itself.
        if (!editedYet)
            laidOut = document->lastBlock().layout()->lineCount() > 0;
        std::printf("    \"%s\" %7lld hits   results %7.2f ms   highlight %6.2f ms   cold highlight %7.2f ms\n",
                    qPrintable(query), static_cast<long long>(rows), results, highlight, cold);

        // Where the time of the rows goes; and the rows of a further query on the same text
        // (the next keystroke in the search field), which reuses the document index.
        SearchIndex index;
        const double indexing = milliseconds([] {}, [&] { index = SearchIndex::build(*document); });
        QList<RawSearchHit> hits;
        const double collect = milliseconds([] {}, [&] { hits = EditorSearch::collectSearchHits(query, index); });
        const double rowsOnly = milliseconds([] {}, [&] { EditorSearch::results(hits, index); });
        // After an edit only the changed stretch of the index is read again.
        const double edited = milliseconds(
            [&] {
                session.searchResults(query);
                QTextCursor cursor(document.get());
                cursor.movePosition(QTextCursor::End);
                cursor.insertText(QStringLiteral("x"));
            },
            [&] { session.searchResults(query); });
        editedYet = true;
        const double warm = milliseconds(
            [&] {
                session.reset();
                session.searchResults(query.left(1));
            },
            [&] { session.searchResults(query); });
        std::printf("        index %6.2f ms   hits %6.2f ms   rows %6.2f ms\n", indexing, collect, rowsOnly);
        std::printf("        rows after an edit %6.2f ms   rows on an indexed text %6.2f ms\n", edited, warm);
    }
    std::printf("    whole note laid out by searching and highlighting: %s\n", laidOut ? "yes" : "no");
    view.setDocument(nullptr);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return BenchNotes::forEach(app.arguments().mid(1), {5'000'000}, 1, [](const QString &name, const QString &note) {
        measure(name, note, false);
        measure(name, note, true);
    });
}
