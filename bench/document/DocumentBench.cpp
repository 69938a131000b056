// Loading a note into a laid-out editor document, next to Qt's own plain-text load.
//
//   document_bench              generated journals of 1 MB and 10 MB (every block kind,
//                               Japanese and ASCII text)
//   document_bench FILE...      each Markdown file as it is
//   document_bench --grow [--rounds N] [FILE...]
//                               the journal (a generated 10 MB one without a file) read as the
//                               application reads it, then built the way the application
//                               builds it (on the note's own layout): its first 100 paragraphs, then the rest appended
//                               500 paragraphs at a time; best of N rounds (3), with the
//                               paragraph, block and format counts and the formats by shape
//                               (block or character, a card's, the note's keys they hold),
//                               and the time to read the editor text from the document.
//                               Run it with one round under valgrind --tool=callgrind
//                               --toggle-collect='DocumentAdapter::GrowingBuild::append*'
//                               for the instructions of building the rest.
//   document_bench --cards      the generated 10 MB journal read as the application reads
//                               it, then a card made for every card paragraph as the build
//                               makes them, and each card's format: the cards by kind, the
//                               time to make them (best of three) and the heap they hold
//                               (mallinfo2): the card objects, their formats, and what of the
//                               reading they keep once the read note is gone; the download
//                               requests the cards leave for the event loop are handled as
//                               part of making them (run it with HOME in an empty folder). Run it under
//                               valgrind --tool=callgrind --toggle-collect='CardFactory::make*'
//                               for the instructions of making the cards.
//   document_bench --look-ups   the generated 10 MB journal's cards made as the editor's builds
//                               make them (on a blob store of their own, in which a tenth of
//                               the pictures are), then every picture card's first look once
//                               the note is in (PictureLookUps): the picture cards, the time
//                               from the start of the look to its end, the window thread's CPU
//                               time in it (handing the cards' places over, taking the findings,
//                               the download requests they leave) and its longest turn of the
//                               event loop, and then in the requests still left
//                               (run it with HOME in an empty folder: nothing is paired, so
//                               none goes out). Run it under valgrind --tool=callgrind
//                               --separate-threads=yes --toggle-collect='PictureLookUps::*'
//                               --toggle-collect='AttachmentDownloader::requestIfNeeded*'
//                               for the window thread's instructions.
//   document_bench --images [N]
//                               a note of N picture lines (200 without N), each naming its own
//                               3000 × 2000 JPEG written into a temporary folder: the build's
//                               time and the resident memory before the build, after it, after
//                               the whole layout, after drawing the first three cards and after
//                               drawing every card (the whole note walked), with
//                               the pictures the shared thumbnail cache holds at each step.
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

#include "cards/BlockCard.h"
#include "cards/CardFactory.h"
#include "cards/CardFileAccess.h"
#include "cards/CardFormat.h"
#include "cards/DocumentAdapter.h"
#include "cards/MediaCards.h"
#include "cards/PictureLookUps.h"
#include "editor/NoteDocumentLayout.h"
#include "markdown/AttributeKeys.h"
#include "markdown/JournalStorage.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"
#include "theme/NoteStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>

#include <malloc.h>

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

// The document's formats by what sets them apart: for each shape (block or character
// format, a card's or not, and which of the note's own keys it holds), how many formats
// there are and how many paragraphs have a block format of that shape.
std::map<QString, std::pair<int, int>> formatCensus(const QTextDocument &document)
{
    const QList<QTextFormat> all = document.allFormats();
    const auto shapeOf = [](const QTextFormat &format) {
        QString shape = format.isBlockFormat()  ? QStringLiteral("block")
                        : format.isCharFormat() ? QStringLiteral("char")
                                                : QStringLiteral("other");
        if (format.hasProperty(NoteKeys::cardRef.property))
            shape += QStringLiteral(" card");
        for (const auto &key : {NoteKeys::blockKind, NoteKeys::headingLevel, NoteKeys::rawBlock, NoteKeys::noteDate,
                                NoteKeys::noteSectionId, NoteKeys::keysAbove, NoteKeys::rawChar}) {
            if (format.hasProperty(key.property))
                shape += QLatin1Char(' ') + QString(key.name).section(QLatin1Char('.'), 1);
        }
        return shape;
    };
    std::map<QString, std::pair<int, int>> census;
    for (const QTextFormat &format : all)
        ++census[shapeOf(format)].first;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        ++census[shapeOf(all.at(block.blockFormatIndex()))].second;
    return census;
}

void printFormatCensus(const std::map<QString, std::pair<int, int>> &census)
{
    std::printf("    formats by shape: formats, paragraphs\n");
    for (const auto &[shape, counts] : census)
        std::printf("      %-56s %7d %7d\n", qPrintable(shape), counts.first, counts.second);
}

// The application's build of a journal: the first part at once, the rest in slices.
void grow(const QString &name, const QString &note, int rounds)
{
    const MdDoc doc = JournalStorage::load(note);
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = kEditorWidth;
    options.installLayout = [](QTextDocument &document) { document.setDocumentLayout(new NoteDocumentLayout(&document)); };
    // Keys on each run's first paragraph only, as the editor builds its note.
    options.keysOnRunStart = true;
    constexpr qsizetype kHead = 100;
    constexpr qsizetype kSlice = 500;
    MdDoc head;
    head.paragraphs = doc.paragraphs.mid(0, std::min(kHead, doc.paragraphs.size()));
    double best = 1e300;
    int blocks = 0;
    qsizetype formats = 0;
    QString back;
    std::map<QString, std::pair<int, int>> census;
    double rawTextMs[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        DocumentAdapter::GrowingBuild build(options);
        std::unique_ptr<QTextDocument> document = build.start(head);
        const auto start = std::chrono::steady_clock::now();
        for (qsizetype from = head.paragraphs.size(); from < doc.paragraphs.size(); from += kSlice)
            build.append(doc, from, from + kSlice);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
        build.finish(true);
        blocks = document->blockCount();
        formats = document->allFormats().size();
        if (round == 0) {
            back = JournalStorage::save(DocumentAdapter::read(*document));
            census = formatCensus(*document);
            // What a search would pay to read the editor text from the document instead of
            // keeping a copy of its own: the first read and a second one.
            for (double &ms : rawTextMs) {
                const auto from = std::chrono::steady_clock::now();
                const QString raw = document->toRawText();
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
            }
        }
    }
    std::printf("%-24s %6.2f MB %8lld paragraphs  %6d blocks  %7lld formats\n", qPrintable(name),
                double(note.toUtf8().size()) / 1e6, static_cast<long long>(doc.paragraphs.size()), blocks,
                static_cast<long long>(formats));
    std::printf("    the rest appended %7.3f s\n", best);
    std::printf("    the editor text read from the document: %.1f ms, again %.1f ms\n", rawTextMs[0], rawTextMs[1]);
    printFormatCensus(census);
    std::printf("    Markdown -> document -> Markdown: %s\n",
                qPrintable(BenchNotes::firstDifference(JournalStorage::save(doc), back)));
    std::fflush(stdout);
}

// The bytes the heap has handed out and not taken back.
double heapMiB()
{
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// A card for each card paragraph of the generated journal, as the build makes them.
int cards()
{
    const double start = heapMiB();
    auto doc = std::make_unique<MdDoc>(JournalStorage::load(SampleJournal::Generator(51).generate(10'000'000)));
    const double read = heapMiB();
    std::map<int, int> kinds;
    for (const MdParagraph &paragraph : doc->paragraphs) {
        if (paragraph.card)
            ++kinds[rawValue(cardKind(*paragraph.card))];
    }
    // The application's attachment services, on a blob store of their own: the journal's
    // pictures and file links name attachments this store does not hold.
    QTemporaryDir blobs;
    CardAttachmentServices services;
    services.store = [dir = blobs.path()]() -> std::optional<AttachmentBlobStore> { return AttachmentBlobStore(dir); };
    std::vector<BlockCardPtr> made;
    const DocumentAdapter::CardMaker maker = CardFactory::maker(services);
    const auto makeAll = [&] {
        made.clear();
        for (const MdParagraph &paragraph : doc->paragraphs) {
            if (paragraph.card)
                made.push_back(maker(*paragraph.card, paragraph.cardSource));
        }
        // The download requests the cards left for the next turn of the event loop.
        QCoreApplication::sendPostedEvents();
    };
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        made = {};
        const auto began = std::chrono::steady_clock::now();
        makeAll();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        best = std::min(best, took.count());
    }
    made = {};
    size_t total = 0;
    for (const auto &entry : kinds)
        total += size_t(entry.second);
    made.reserve(total);
    const double beforeCards = heapMiB();
    makeAll();
    const double withCards = heapMiB();
    std::vector<QTextCharFormat> formats;
    formats.reserve(made.size());
    for (const BlockCardPtr &card : made)
        formats.push_back(CardFormat::forCard(card));
    const double withFormats = heapMiB();
    doc.reset();
    const double kept = heapMiB();

    std::printf("%zu cards:", made.size());
    for (const auto &[kind, count] : kinds)
        std::printf(" kind %d: %d", kind, count);
    std::printf("\n    sizes: a card %zu bytes (its model %zu), a picture's %zu, a file's %zu, a header's %zu\n",
                sizeof(BlockCard), sizeof(MdCard), sizeof(ImageAttachment), sizeof(FileAttachment),
                sizeof(TearLineAttachment));
    std::printf("    making every card  %7.3f s\n", best);
    std::printf("    the note as read   %7.1f MiB heap\n", read - start);
    std::printf("    card objects       %7.1f MiB heap (%.0f bytes a card)\n", withCards - beforeCards,
                (withCards - beforeCards) * 1024 * 1024 / double(std::max<size_t>(made.size(), 1)));
    std::printf("    card formats       %7.1f MiB heap\n", withFormats - withCards);
    std::printf("    all the cards hold once the note as read is gone %7.1f MiB heap\n", kept - start);
    std::printf("      of it what the reading left them %7.1f MiB\n", kept - start - (withFormats - beforeCards));
    std::fflush(stdout);
    return 0;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Every picture card's first look once the note is in.
int lookUps()
{
    const MdDoc doc = JournalStorage::load(SampleJournal::Generator(51).generate(10'000'000));
    QTemporaryDir blobs;
    CardAttachmentServices services;
    services.store = [dir = blobs.path()]() -> std::optional<AttachmentBlobStore> { return AttachmentBlobStore(dir); };
    bool loading = true; // held while the cards are made, as during a load
    PictureLookUps looks([&loading] { return loading; });
    const DocumentAdapter::CardMaker make = looks.recording(CardFactory::maker(services));
    std::vector<BlockCardPtr> made;
    int pictures = 0;
    int present = 0;
    QByteArray png;
    {
        QImage picture(64, 32, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    for (const MdParagraph &paragraph : doc.paragraphs) {
        if (!paragraph.card)
            continue;
        made.push_back(make(*paragraph.card, paragraph.cardSource));
        if (const auto *image = dynamic_cast<const ImageAttachment *>(made.back().get())) {
            // A tenth of the pictures are here.
            const std::optional<ImageAttachment::Place> place = image->placeToLookIn();
            const auto blob = place ? ImageAttachment::blobOf(*place) : std::nullopt;
            if (blob && pictures++ % 10 == 0) {
                QFile file(blob->first);
                if (file.open(QIODevice::WriteOnly) && file.write(png) == png.size())
                    ++present;
            }
        }
    }
    QCoreApplication::sendPostedEvents();

    const auto began = std::chrono::steady_clock::now();
    const double cpuBefore = threadCpuSeconds();
    loading = false;
    looks.resume();
    // The event loop sleeps while the files are checked: the thread's CPU time is its work.
    double longestTurn = 0;
    int turns = 0;
    while (looks.waiting() > 0 || looks.isChecking()) {
        const double turnBegan = threadCpuSeconds();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        longestTurn = std::max(longestTurn, threadCpuSeconds() - turnBegan);
        ++turns;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    const double cpuLook = threadCpuSeconds() - cpuBefore;
    const double cpuRequestsBefore = threadCpuSeconds();
    QCoreApplication::sendPostedEvents();
    const double cpuRequests = threadCpuSeconds() - cpuRequestsBefore;
    int looked = 0;
    for (const BlockCardPtr &card : made) {
        if (const auto *image = dynamic_cast<const ImageAttachment *>(card.get()); image && image->hasLooked())
            ++looked;
    }
    std::printf("%d picture cards (%d of their files here), %d looked for\n", pictures, present, looked);
    std::printf("    the look, start to end           %7.1f ms\n", took.count() * 1000);
    std::printf("    of it the window thread's CPU    %7.1f ms in %d turns of the event loop, the longest %.2f ms\n",
                cpuLook * 1000, turns, longestTurn * 1000);
    std::printf("    the download requests it left    %7.1f ms of the window thread's CPU\n", cpuRequests * 1000);
    std::fflush(stdout);
    return 0;
}

// The resident memory of this process in MiB.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// A photo-sized picture with enough detail that it compresses like one.
QByteArray photoJpeg()
{
    QImage photo(3000, 2000, QImage::Format_RGB32);
    quint32 noise = 12345;
    for (int y = 0; y < photo.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 28);
            line[x] = qRgb((x / 12 + grain) & 255, (y / 8 + grain) & 255, ((x + y) / 20) & 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", 85);
    return bytes;
}

int images(int count)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QByteArray jpeg = photoJpeg();
    QString note;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("photo-%1.jpg").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(file.errorString()));
            return 1;
        }
        note += QStringLiteral("写真 %1\n\n![写真 %1](%2)\n\n").arg(i).arg(QUrl::fromLocalFile(path).toString());
    }
    const MdDoc doc = MarkdownAppKit::toAttributed(note);
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = kEditorWidth;

    const ThumbnailCache &thumbnails = ThumbnailCache::shared();
    const auto report = [&](const char *step) {
        std::printf("    %-26s %8.1f MiB resident   %4d pictures in the thumbnail cache\n", step, residentMiB(),
                    thumbnails.count());
    };
    std::printf("%d picture lines, 3000 x 2000 JPEGs of %.0f KB\n", count, double(jpeg.size()) / 1e3);
    report("before the build");
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<QTextDocument> document = DocumentAdapter::build(doc, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    report("after the build");
    layOut(*document);
    report("after the whole layout");

    const CardRenderContext context = CardRenderContext::forTheme(NarveloTheme::tokyo);
    const auto drawCards = [&](int most) {
        int drawn = 0;
        for (QTextBlock block = document->begin(); block.isValid() && drawn < most; block = block.next()) {
            const BlockCardPtr card =
                block.begin().atEnd() ? nullptr : CardFormat::cardOf(block.begin().fragment().charFormat());
            if (!card)
                continue;
            card->renderedCard(card->bounds(kEditorWidth, kEditorWidth).size(), 2, context);
            ++drawn;
        }
    };
    drawCards(3);
    report("after drawing 3 cards");
    const auto walk = std::chrono::steady_clock::now();
    drawCards(count);
    const std::chrono::duration<double> walked = std::chrono::steady_clock::now() - walk;
    report("after drawing every card");
    std::printf("    drawing every card %.3f s\n", walked.count());
    std::printf("    build %.3f s\n", took.count());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QStringLiteral("--cards"))
        return cards();
    if (args.value(0) == QStringLiteral("--look-ups"))
        return lookUps();
    if (args.value(0) == QStringLiteral("--images"))
        return images(args.size() > 1 ? std::max(1, args.at(1).toInt()) : 200);
    if (args.value(0) == QStringLiteral("--grow")) {
        args.removeFirst();
        const int rounds = args.value(0) == QStringLiteral("--rounds") ? std::max(1, args.value(1).toInt()) : 3;
        if (args.value(0) == QStringLiteral("--rounds"))
            args = args.mid(2);
        return BenchNotes::forEach(args, {10'000'000}, 51,
                                   [rounds](const QString &name, const QString &note) { grow(name, note, rounds); });
    }
    return BenchNotes::forEach(args, {1'000'000, 10'000'000}, 1, measure);
}
