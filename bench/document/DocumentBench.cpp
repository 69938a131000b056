// Loading a note into a laid-out editor document, next to Qt's own plain-text load.
//
//   document_bench              generated journals of 1 MB and 10 MB (every block kind,
//                               Japanese and ASCII text)
//   document_bench FILE...      each Markdown file as it is
//
// For each note, best of three runs, all on a 760-pixel wide document in the note font:
//   plain         QTextDocument::setPlainText of the Markdown (Qt lays out lazily, so
//                 this is the text going in and the first screenful laid out)
//   plain+layout  the same, then the whole layout
//   reader        Markdown to MdDoc
//   build         MdDoc to the editor document with its layout attached
//   build+layout  the same, then the whole layout
//   load          reader + build (+ whole layout), and its ratio to plain (+ layout)
// and whether Markdown → document → Markdown gave the note back byte for byte.

#include "BenchNotes.h"

#include "cards/DocumentAdapter.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"
#include "theme/NoteStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

constexpr qreal kEditorWidth = 760;

double seconds(const std::function<void()> &work)
{
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Lays out the whole document (Qt otherwise lays out lazily, a chunk at a time).
qreal layOut(QTextDocument &document)
{
    return document.documentLayout()->documentSize().height();
}

void measure(const QString &name, const QString &note)
{
    const double megabytes = double(note.toUtf8().size()) / 1e6;
    const NarveloTheme theme = NarveloTheme::tokyo;
    const QFont font = NoteStyle(theme).textFont();

    const double plainOnly = seconds([&] {
        QTextDocument document;
        document.setDefaultFont(font);
        document.setUndoRedoEnabled(false);
        document.setTextWidth(kEditorWidth);
        document.setPlainText(note);
    });
    qreal plainHeight = 0;
    const double plain = seconds([&] {
        QTextDocument document;
        document.setDefaultFont(font);
        document.setUndoRedoEnabled(false);
        document.setTextWidth(kEditorWidth);
        document.setPlainText(note);
        plainHeight = layOut(document);
    });

    MdDoc doc;
    const double reader = seconds([&] { doc = MarkdownAppKit::toAttributed(note); });

    DocumentAdapter::BuildOptions options;
    options.theme = theme;
    options.textWidth = kEditorWidth;
    const double buildOnly = seconds([&] { DocumentAdapter::build(doc, options); });
    std::unique_ptr<QTextDocument> built;
    qreal builtHeight = 0;
    const double build = seconds([&] {
        built.reset();
        built = DocumentAdapter::build(doc, options);
        builtHeight = layOut(*built);
    });

    const QString back = MarkdownAppKit::markdownLines(DocumentAdapter::read(*built)).join(u'\n');

    std::printf("%-24s %6.2f MB %8lld paragraphs  %6d blocks\n", qPrintable(name), megabytes,
                static_cast<long long>(doc.paragraphs.size()), built->blockCount());
    std::printf("    plain          %7.3f s\n", plainOnly);
    std::printf("    plain+layout   %7.3f s   (height %.0f px)\n", plain, double(plainHeight));
    std::printf("    reader         %7.3f s\n", reader);
    std::printf("    build          %7.3f s\n", buildOnly);
    std::printf("    build+layout   %7.3f s   (height %.0f px)\n", build, double(builtHeight));
    std::printf("    load           %7.3f s   %.2fx plain\n", reader + buildOnly, (reader + buildOnly) / plainOnly);
    std::printf("    load+layout    %7.3f s   %.2fx plain+layout\n", reader + build, (reader + build) / plain);
    std::printf("    Markdown -> document -> Markdown: %s\n", qPrintable(BenchNotes::firstDifference(note, back)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return BenchNotes::forEach(app.arguments().mid(1), {1'000'000, 10'000'000}, 1, measure);
}
