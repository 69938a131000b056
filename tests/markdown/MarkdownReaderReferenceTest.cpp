// The reader against a reading written the slow, obvious way: every line tried against
// every construct in the documented order, through the public parsers only, with no
// shortcut by the first unit, no shared buffer and no in-place building. Whatever the
// reader does to be fast, it must read every note exactly as this does: the same
// paragraphs, runs, marks, kinds, raw lines, cards and card sources.

#include "CodecTestSupport.h"
#include "SampleJournal.h"

#include "foundation/Text.h"
#include "markdown/BlockGrouper.h"
#include "markdown/LinePrefix.h"
#include "markdown/MarkdownReader.h"
#include "model/NoteBreak.h"
#include "model/TableModel.h"
#include "model/TaskModel.h"
#include "model/TearLine.h"
#include "model/WishModel.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

using namespace MarkdownAppKit;

namespace {

// Gives the lines from begin up to, not including, end, joined with line feeds so a block's source
// reads as the note had it. For example, lines "a", "b", "c" with begin 1 and end 3 give "b\nc";
// begin equal to end gives an empty string.
QString joined(const QStringList &lines, qsizetype begin, qsizetype end)
{
    return lines.mid(begin, end - begin).join(u'\n');
}

// A plain text paragraph holding only the runs inlineParsed gives for the content; its kind and
// heading level stay at their defaults.
MdParagraph inlineParagraph(QStringView content)
{
    MdParagraph paragraph;
    paragraph.runs = inlineParsed(content.toString());
    return paragraph;
}

// Reads one line that no multi-line block claimed, trying each single-line construct in a fixed
// order and returning at the first that matches. The order decides what a line is: a marker line
// is tested before images and links, and tasks before plain boxes. An empty line gives an empty
// paragraph.
MdParagraph referenceLine(const QString &line)
{
    if (line.isEmpty())
        return {};
    // The writer's guard: one U+200B before a line that would otherwise open a block.
    if (line.front() == QChar(u'\u200B')) {
        qsizetype guards = 1;
        while (guards < line.size() && line.at(guards) == QChar(u'\u200B'))
            ++guards;
        if (opensBlock(QStringView(line).mid(guards)))
            return inlineParagraph(QStringView(line).mid(1));
    }
    // A tear-line becomes a card that keeps the whole line as its marker.
    if (TearLine::isMarker(line))
        return MdParagraph::fromCard(TearLineCard{line});
    // Note breaks and dividers both show kDividerDashCount em dashes as their text and keep the
    // line itself in rawBlock.
    const QString dashes(kDividerDashCount, QChar(kEmDash));
    if (NoteBreak::isMarker(line)) {
        MdParagraph paragraph = MdParagraph::fromText(dashes);
        paragraph.kind = BlockKind::noteBreak;
        paragraph.rawBlock = line;
        return paragraph;
    }
    // Only exactly three dashes make a divider: "----" or "---\r" fall through to the later tests
    // and end as text.
    if (line == QLatin1String("---")) {
        MdParagraph paragraph = MdParagraph::fromText(dashes);
        paragraph.kind = BlockKind::divider;
        paragraph.rawBlock = line;
        return paragraph;
    }
    // Images are tried before links. A line starting with "![" that fails as an image is never
    // tried as a link, so "![a](x.png)}" stays text.
    if (std::optional<ImageMarkdown> image = parseImageMarkdown(line))
        return MdParagraph::fromCard(
            ImageCard{image->title, image->url, image->address, image->widthRatio, image->alignment});
    if (!line.startsWith(QLatin1String("![")))
        if (std::optional<MarkdownResource> link = parseMarkdownResource(line, QLatin1String("[")))
            return MdParagraph::fromCard(FileCard{link->title, link->url, link->address});
    // The heading text starts after the hashes and one space, at level + 1 units. When that text
    // reads as empty, no level is set, so "# " reads as an empty line.
    if (std::optional<int> level = headingMarkerLevel(line)) {
        MdParagraph paragraph = inlineParagraph(QStringView(line).mid(*level + 1));
        if (!paragraph.isEmpty())
            paragraph.headingLevel = *level;
        return paragraph;
    }
    // Tasks and wishes need both the "- [" start and the "-->" end. A task is tried first; a line
    // that parses as neither goes on to the box tests below.
    if (line.startsWith(QLatin1String("- [")) && line.endsWith(QLatin1String("-->"))) {
        if (std::optional<TaskModel> task = TaskModel::parse(line))
            return MdParagraph::fromCard(*task);
        if (std::optional<WishModel> wish = WishModel::parse(line))
            return MdParagraph::fromCard(*wish);
    }
    // Box prefixes are six units long; the checked box is the only list line passed true as the
    // last argument.
    if (LinePrefix::startsWith(line, QLatin1String("- [ ] ")))
        return listLine(QStringLiteral("☐\t"), line.mid(6), BlockKind::checkbox, false);
    if (LinePrefix::startsWith(line, QLatin1String("- [x] ")))
        return listLine(QStringLiteral("☑\t"), line.mid(6), BlockKind::checkboxChecked, true);
    // The glyph shows the number the prefix parsed, so "3. x" gets "3.\t". The text starts after
    // markerLength units, which count the digits, the dot and the space.
    if (std::optional<NumberedPrefix> numbered = numberedPrefixLength(line))
        return listLine(QString::number(numbered->number) + QLatin1String(".\t"), line.mid(numbered->markerLength),
                        BlockKind::numbered, false);
    // "- " and "* " both become the same bullet, with two units dropped.
    if (LinePrefix::startsWith(line, QLatin1String("- ")) || LinePrefix::startsWith(line, QLatin1String("* ")))
        return listLine(QStringLiteral("•\t"), line.mid(2), BlockKind::bullet, false);
    // An empty quote stays unmarked, so "> " reads as an empty line.
    if (LinePrefix::startsWith(line, QLatin1String("> "))) {
        MdParagraph paragraph = inlineParagraph(QStringView(line).mid(2));
        if (!paragraph.isEmpty())
            paragraph.kind = BlockKind::quote;
        return paragraph;
    }
    return inlineParagraph(line);
}

// Splits the note at every line feed, so n feeds give n + 1 lines and a CR stays on its line. At
// each line it asks the grouper for a block and jumps to the block's end. The note starts go to
// the grouper only; lines it leaves unclaimed go through referenceLine.
MdDoc referenceReading(const QString &note, const std::vector<qsizetype> &noteStarts)
{
    const QStringList lines = note.split(u'\n');
    const BlockGrouper grouper(lines, noteStarts);
    MdDoc doc;
    for (qsizetype i = 0; i < lines.size();) {
        // The end is exclusive; with no kind the match claims line i alone.
        BlockGrouper::Match block = grouper.match(i);
        const qsizetype end = block.end;
        if (!block.kind) {
            doc.paragraphs.append(referenceLine(lines.at(i)));
        } else if (*block.kind == BlockKind::toggle) {
            MdParagraph paragraph = MdParagraph::fromCard(*block.card);
            paragraph.cardSource = joined(lines, i, end);
            doc.paragraphs.append(paragraph);
        } else if (*block.kind == BlockKind::schedule) {
            doc.paragraphs.append(MdParagraph::fromCard(*block.card));
        } else if (*block.kind == BlockKind::table) {
            // Only tables lose a trailing CR on each row before parsing, so a CRLF table reads
            // like an LF one.
            QStringList rows = lines.mid(i, end - i);
            for (QString &row : rows) {
                if (row.endsWith(u'\r'))
                    row.chop(1);
            }
            doc.paragraphs.append(MdParagraph::fromCard(TableModel::parse(rows)));
        } else {
            // The remaining kind is a code fence. The language is what follows the three
            // backticks, trimmed of spaces and tabs, and the body is the lines between the two
            // fences. For "```cpp", "int x;", "```" this gives language "cpp" and body "int x;";
            // adjacent fences give an empty body.
            const QString language = Text::trimmedSpacesTabs(QStringView(lines.at(i)).mid(3)).toString();
            MdParagraph paragraph = MdParagraph::fromCard(CodeModel{joined(lines, i + 1, end - 1), language});
            paragraph.cardSource = joined(lines, i, end);
            doc.paragraphs.append(paragraph);
        }
        i = end;
    }
    // Every line appends at least one paragraph and split always gives a line, so last() has a
    // paragraph here. A note that ends in a card gets an empty paragraph after it.
    if (doc.paragraphs.last().card)
        doc.paragraphs.append(MdParagraph{});
    return doc;
}

// The first paragraph where the two readings differ, described, or an empty string.
std::string firstDifference(const MdDoc &read, const MdDoc &reference)
{
    // Pairs are compared up to the shorter count, and the first unequal pair is described. Counts
    // are compared only when every shared pair matches. An empty result means the two readings are
    // equal, which expectReadAsReference checks for.
    const qsizetype n = std::min(read.paragraphs.size(), reference.paragraphs.size());
    for (qsizetype i = 0; i < n; ++i) {
        const MdParagraph &a = read.paragraphs.at(i);
        const MdParagraph &b = reference.paragraphs.at(i);
        if (a == b)
            continue;
        // Wraps the single paragraph in a document so describe can be reused, and adds the card
        // source, which describe does not show.
        const auto facts = [](const MdParagraph &p) {
            MdDoc one;
            one.paragraphs.append(p);
            return CodecTestSupport::describe(one).toStdString()
                + (p.cardSource ? " source=" + p.cardSource->toStdString() : std::string());
        };
        return "paragraph " + std::to_string(i) + ": read " + facts(a) + " | reference " + facts(b) + " | text "
            + codePoints(b.text());
    }
    if (read.paragraphs.size() != reference.paragraphs.size())
        return "paragraph counts " + std::to_string(read.paragraphs.size()) + " and "
            + std::to_string(reference.paragraphs.size());
    return {};
}

// Reads the same note with the same note starts both ways. A failure prints the code points of the
// first 400 units.
void expectReadAsReference(const QString &note, const std::vector<qsizetype> &noteStarts = {})
{
    const MdDoc read = toAttributed(note, noteStarts);
    const MdDoc reference = referenceReading(note, noteStarts);
    EXPECT_EQ(firstDifference(read, reference), std::string()) << codePoints(note.left(400));
}

// Pieces that begin, end or sit inside every construct, including the units the reader
// decides lines by: marks, spaces of every kind, guards, combining marks, surrogate
// pairs, numerals of other scripts, carriage returns and the card character.
const char16_t *const kPieces[] = {
    u"a", u"漢字", u"かな", u"word", u" ", u"  ", u"\t", u"\u3000", u"\u00A0", u"\r", u"*", u"**", u"***", u"`",
    u"``", u"_", u"\u200B", u"\u0301", u"\u3099", u"😀", u"\U0001D7D9", u"\uFFFC", u"\u2029", u"1", u"12", u"１",
    u"٣", u"Ⅻ", u".", u". ", u"#", u"# ", u"## ", u"#### ", u"- ", u"* ", u"> ", u"- [ ] ", u"- [x] ", u"- [",
    u"1. ", u"99. ", u"100. ", u"１. ", u"99999999999999999999. ", u"---", u"|", u"| a | b |", u"| --- | --- |",
    u"```", u"```cpp", u"<details>", u"<details open>", u"<summary>t</summary>", u"</details>",
    u"<!-- schedule:2025-03-01 -->", u"09:00|朝会", u"<!-- /schedule -->", u"<!-- task -->",
    u"<!-- task:due=2025-03-01 -->", u"<!-- wish -->", u"-->", u"<!--", u"<",
    u"<!-- tear-line:2025-03-01T09:00:00Z id:Tt1234aB -->", u"<!-- tear-line:2025-03-01T09:00:00Z -->",
    u"<!-- note-break:2025-03-01T09:30:00Z id:Ab3dEf9H -->", u"<!-- note-break -->",
    u"![写真](narvelo://att/0123abcd.png)", u"![](narvelo://att/x y.png)", u"{width=50%}", u"{width=0.5}",
    u"{align=center}", u"{width=1e999}", u"{width=nan}", u"![", u"](", u")", u"[", u"]",
    u"[資料.pdf](narvelo://att/abc.pdf)", u"[](https://example.com/a%20b?q=1)", u"[x](not a url)",
    u"[a](narvelo://att/..)", u"[b](narvelo://att/%41)", u"\n", u"\n", u"\n", u"\n",
};

// Joins 1 to 60 pieces, each picked uniformly from kPieces. "\n" is listed four times, so line
// feeds come up more often than any other piece.
QString randomNote(std::mt19937 &random)
{
    std::uniform_int_distribution<int> count(1, 60);
    std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
    QString note;
    for (int i = 0, n = count(random); i < n; ++i)
        note += QString::fromUtf16(kPieces[pick(random)]);
    return note;
}

TEST(MarkdownReaderReference, RandomNotesReadAsTheSlowReadingReadsThem)
{
    // A fixed seed makes every run draw the same notes, so a failure repeats.
    std::mt19937 random(20261214);
    for (int round = 0; round < 6000; ++round) {
        const QString note = randomNote(random);
        // Some notes with journal note starts at random lines, as the journal gives them.
        std::vector<qsizetype> starts;
        if (round % 3 == 0) {
            const qsizetype lines = note.count(u'\n') + 1;
            for (qsizetype line = 1; line < lines; ++line) {
                if (random() % 3 == 0)
                    starts.push_back(line);
            }
        }
        expectReadAsReference(note, starts);
        // Stops at the first failing note rather than reporting thousands of failures.
        if (HasFailure())
            return;
    }
}

TEST(MarkdownReaderReference, GeneratedJournalsAndTheFuzzCorpusReadAsTheSlowReadingReadsThem)
{
    // Three generated journals, with seeds 1 to 3, read without note starts.
    for (quint32 seed = 1; seed <= 3; ++seed)
        expectReadAsReference(SampleJournal::Generator(seed).generate(200'000));
    // More line feeds than a 16-bit count holds, in every position of eight units.
    expectReadAsReference(QString(300'001, u'\n') + QStringLiteral("x\n\ny") + QString(70'000, u'\n'));
    int files = 0;
    // Each corpus file is read as UTF-8, and its name is added to any failure through
    // SCOPED_TRACE.
    for (const char *target : {"markdown_codec", "journal_storage", "markers"}) {
        const QDir dir(QStringLiteral(NARVELO_FUZZ_CORPUS_DIR "/") + QLatin1String(target));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            SCOPED_TRACE(name.toStdString());
            expectReadAsReference(QString::fromUtf8(file.readAll()));
            ++files;
        }
    }
    // Fails if the corpus directories held no files, which would otherwise pass without checking
    // anything.
    EXPECT_GT(files, 0);
}

} // namespace
