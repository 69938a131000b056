// Searching the note in the editor, on a generated 5 MB journal (or each Markdown file
// given) in a 760-pixel text view that shows only its first screen. Each note is measured
// twice: read as plain Markdown (no paragraph carries an entry date) and read as a journal
// (the tear-lines and note-breaks date the paragraphs, as the timeline loads a note).
//
//   editor_search_bench              the generated journal
//   editor_search_bench FILE...      each Markdown file as it is
//
// For each two-character query, on a freshly loaded document, best of five runs:
//   results     the panel's rows (scan, snippets, dates) from a cold session
//   highlight   applyHighlight right after the rows (reuses their scan) and one paint
//   cold        applyHighlight alone from a cold session
// then the parts: the document index (text, card texts, dated paragraphs) as a loaded
// document gives it and as read from the document, the hits, the rows; the rows after an
// edit (only the edited stretch is read again), the rows of a query on text already indexed
// (the next keystroke in the search field) and the results from a cold session once the
// note has been edited (the index read from the document).
// The target is 20 ms to the panel's rows.

#include "BenchNotes.h"

#include "cards/DocumentAdapter.h"
#include "cards/FormatTable.h"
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
    const MdDoc doc = journal ? JournalStorage::load(note) : MarkdownAppKit::toAttributed(note);
    auto load = [&] {
        DocumentAdapter::BuildOptions options;
        options.theme = NarveloTheme::tokyo;
        options.textWidth = 760;
        return DocumentAdapter::build(doc, options);
    };

    QTextEdit view;
    view.resize(760, 900);
    view.show();
    bool laidOut = false;
    bool printed = false;
    for (const QString &query : {QStringLiteral("今日"), QStringLiteral("th"), QStringLiteral("ee")}) {
        // Each query on a freshly loaded document, as a search right after opening the note.
        std::unique_ptr<QTextDocument> document = load();
        view.setDocument(document.get());
        EditorSearchSession session(&view);
        session.setAccentColor(NarveloTheme(NarveloTheme::tokyo).accent());
        if (!printed) {
            std::printf("%-24s %-9s %6.2f MB %8d blocks %9d units\n", qPrintable(name),
                        journal ? "journal" : "markdown", double(note.toUtf8().size()) / 1e6,
                        document->blockCount(), document->characterCount());
            // What the builder's record for the search holds (shared with the index built from it).
            if (const FormatTable::AsBuilt *record = FormatTable::of(*document)->asBuilt()) {
                const qsizetype bytes = (record->text.capacity() + record->cardTexts.capacity()) * 2
                    + record->cards.capacity() * qsizetype(sizeof(FormatTable::AsBuilt::Card))
                    + record->dates.capacity() * qsizetype(sizeof(FormatTable::AsBuilt::Dated));
                std::printf("    builder's record %.2f MB: %lld text units, %lld cards, %lld dated paragraphs\n",
                            double(bytes) / 1e6, static_cast<long long>(record->text.size()),
                            static_cast<long long>(record->cards.size()), static_cast<long long>(record->dates.size()));
            }
            printed = true;
        }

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
        // Only before the edit below, which lays the last paragraph out itself.
        laidOut = laidOut || document->lastBlock().layout()->lineCount() > 0;
        std::printf("    \"%s\" %7lld hits   results %7.2f ms   highlight %6.2f ms   cold highlight %7.2f ms\n",
                    qPrintable(query), static_cast<long long>(rows), results, highlight, cold);

        // Where the time of the rows goes: the index as the loaded document gives it (the
        // builder's record) and as read from the document (as after an edit); and the rows of
        // a further query on the same text (the next keystroke in the search field), which
        // reuses the document index.
        SearchIndex index;
        const double indexing = milliseconds([] {}, [&] { index = SearchIndex::build(*document); });
        const double reading = milliseconds([] {}, [&] { index = SearchIndex::read(*document); });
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
        const double warm = milliseconds(
            [&] {
                session.reset();
                session.searchResults(query.left(1));
            },
            [&] { session.searchResults(query); });
        // Once edited, the document has no record: a cold session reads it.
        const double editedCold = milliseconds([&] { session.reset(); }, [&] { session.searchResults(query); });
        std::printf("        index %6.2f ms (read %6.2f ms)   hits %6.2f ms   rows %6.2f ms\n", indexing, reading,
                    collect, rowsOnly);
        std::printf("        rows after an edit %6.2f ms   rows on an indexed text %6.2f ms   "
                    "results of an edited note %6.2f ms\n",
                    edited, warm, editedCold);
        view.setDocument(nullptr);
    }
    std::printf("    whole note laid out by searching and highlighting: %s\n", laidOut ? "yes" : "no");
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
