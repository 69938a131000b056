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

#include <sys/resource.h>

#include <cstdlib>
#include <random>

using namespace MarkdownAppKit;

namespace {

QString joined(const QStringList &lines, qsizetype begin, qsizetype end)
{
    return lines.mid(begin, end - begin).join(u'\n');
}

MdParagraph inlineParagraph(QStringView content)
{
    MdParagraph paragraph;
    paragraph.runs = inlineParsed(content.toString());
    return paragraph;
}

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
    if (TearLine::isMarker(line))
        return MdParagraph::fromCard(TearLineCard{line});
    const QString dashes(kDividerDashCount, QChar(kEmDash));
    if (NoteBreak::isMarker(line)) {
        MdParagraph paragraph = MdParagraph::fromText(dashes);
        paragraph.kind = BlockKind::noteBreak;
        paragraph.rawBlock = line;
        return paragraph;
    }
    if (line == QLatin1String("---")) {
        MdParagraph paragraph = MdParagraph::fromText(dashes);
        paragraph.kind = BlockKind::divider;
        paragraph.rawBlock = line;
        return paragraph;
    }
    if (std::optional<ImageMarkdown> image = parseImageMarkdown(line))
        return MdParagraph::fromCard(
            ImageCard{image->title, image->url, image->address, image->widthRatio, image->alignment});
    if (!line.startsWith(QLatin1String("![")))
        if (std::optional<MarkdownResource> link = parseMarkdownResource(line, QLatin1String("[")))
            return MdParagraph::fromCard(FileCard{link->title, link->url, link->address});
    if (std::optional<int> level = headingMarkerLevel(line)) {
        MdParagraph paragraph = inlineParagraph(QStringView(line).mid(*level + 1));
        if (!paragraph.isEmpty())
            paragraph.headingLevel = *level;
        return paragraph;
    }
    if (line.startsWith(QLatin1String("- [")) && line.endsWith(QLatin1String("-->"))) {
        if (std::optional<TaskModel> task = TaskModel::parse(line))
            return MdParagraph::fromCard(*task);
        if (std::optional<WishModel> wish = WishModel::parse(line))
            return MdParagraph::fromCard(*wish);
    }
    if (LinePrefix::startsWith(line, QLatin1String("- [ ] ")))
        return listLine(QStringLiteral("☐\t"), line.mid(6), BlockKind::checkbox, false);
    if (LinePrefix::startsWith(line, QLatin1String("- [x] ")))
        return listLine(QStringLiteral("☑\t"), line.mid(6), BlockKind::checkboxChecked, true);
    if (std::optional<NumberedPrefix> numbered = numberedPrefixLength(line))
        return listLine(QString::number(numbered->number) + QLatin1String(".\t"), line.mid(numbered->markerLength),
                        BlockKind::numbered, false);
    if (LinePrefix::startsWith(line, QLatin1String("- ")) || LinePrefix::startsWith(line, QLatin1String("* ")))
        return listLine(QStringLiteral("•\t"), line.mid(2), BlockKind::bullet, false);
    if (LinePrefix::startsWith(line, QLatin1String("> "))) {
        MdParagraph paragraph = inlineParagraph(QStringView(line).mid(2));
        if (!paragraph.isEmpty())
            paragraph.kind = BlockKind::quote;
        return paragraph;
    }
    return inlineParagraph(line);
}

MdDoc referenceReading(const QString &note, const std::vector<qsizetype> &noteStarts)
{
    const QStringList lines = note.split(u'\n');
    const BlockGrouper grouper(lines, noteStarts);
    MdDoc doc;
    for (qsizetype i = 0; i < lines.size();) {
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
            QStringList rows = lines.mid(i, end - i);
            for (QString &row : rows) {
                if (row.endsWith(u'\r'))
                    row.chop(1);
            }
            doc.paragraphs.append(MdParagraph::fromCard(TableModel::parse(rows)));
        } else {
            const QString language = Text::trimmedSpacesTabs(QStringView(lines.at(i)).mid(3)).toString();
            MdParagraph paragraph = MdParagraph::fromCard(CodeModel{joined(lines, i + 1, end - 1), language});
            paragraph.cardSource = joined(lines, i, end);
            doc.paragraphs.append(paragraph);
        }
        i = end;
    }
    if (doc.paragraphs.last().card)
        doc.paragraphs.append(MdParagraph{});
    return doc;
}

// The first paragraph where the two readings differ, described, or an empty string.
std::string firstDifference(const MdDoc &read, const MdDoc &reference)
{
    const qsizetype n = std::min(read.paragraphs.size(), reference.paragraphs.size());
    for (qsizetype i = 0; i < n; ++i) {
        const MdParagraph &a = read.paragraphs.at(i);
        const MdParagraph &b = reference.paragraphs.at(i);
        if (a == b)
            continue;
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
        if (HasFailure())
            return;
    }
}

TEST(MarkdownReaderReference, GeneratedJournalsAndTheFuzzCorpusReadAsTheSlowReadingReadsThem)
{
    for (quint32 seed = 1; seed <= 3; ++seed)
        expectReadAsReference(SampleJournal::Generator(seed).generate(200'000));
    // More line feeds than a 16-bit count holds, in every position of eight units.
    expectReadAsReference(QString(300'001, u'\n') + QStringLiteral("x\n\ny") + QString(70'000, u'\n'));
    int files = 0;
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
    EXPECT_GT(files, 0);
}

// The reading in pieces against the whole reading: cut anywhere, inside blocks, at their
// first and last lines, across several pieces at once, the joined result is the same.
void expectPiecesReadAsWhole(const QString &note, const std::vector<qsizetype> &noteStarts,
                             const std::vector<qsizetype> &cuts)
{
    const MdDoc whole = toAttributedCutAt(note, noteStarts, {});
    const MdDoc pieces = toAttributedCutAt(note, noteStarts, cuts);
    std::string at;
    for (const qsizetype cut : cuts)
        at += " " + std::to_string(cut);
    EXPECT_EQ(firstDifference(pieces, whole), std::string()) << "cut at" << at << ": " << codePoints(note.left(400));
}

TEST(MarkdownReaderPieces, RandomNotesCutAtAnyLinesReadAsWhole)
{
    std::mt19937 random(20261215);
    for (int round = 0; round < 600; ++round) {
        // Several random notes one under the other, so that blocks open in one and close in
        // a later one.
        QString note = randomNote(random);
        for (int more = int(random() % 6); more > 0; --more)
            note += u'\n' + randomNote(random);
        const qsizetype lines = note.count(u'\n') + 1;
        std::vector<qsizetype> starts;
        if (round % 3 == 0) {
            for (qsizetype line = 1; line < lines; ++line) {
                if (random() % 3 == 0)
                    starts.push_back(line);
            }
        }
        // Every single cut, then a few random sets of cuts.
        for (qsizetype cut = 1; cut < lines; ++cut)
            expectPiecesReadAsWhole(note, starts, {cut});
        for (int set = 0; set < 4 && lines > 2; ++set) {
            std::vector<qsizetype> cuts;
            for (int n = 2 + int(random() % 3); n > 0; --n)
                cuts.push_back(1 + qsizetype(random() % quint32(lines - 1)));
            expectPiecesReadAsWhole(note, starts, cuts);
        }
        if (HasFailure())
            return;
    }
}

struct CrossingCase
{
    const char *name;
    const char16_t *note;
    std::vector<qsizetype> cuts;
    std::vector<qsizetype> noteStarts = {};
};

// Each multi-line block with a cut inside it, at its first and its last line, and one
// block across two cuts, so that a whole piece lies inside it. Each is also read as the
// slow reading reads it.
TEST(MarkdownReaderPieces, BlocksAcrossCutsReadAsWhole)
{
    const char16_t *const code = u"前\n```cpp\nint a;\n<!-- tear-line:2025-03-01T09:00:00Z id:Tt1234aB -->\nb\n```\n後";
    const char16_t *const toggle = u"前\n<details open>\n<summary>題</summary>\n\n- 中身\n<!-- note-break -->\n</details>\n後";
    const char16_t *const schedule = u"前\n<!-- schedule:2025-03-01 -->\n09:00|朝会\n10:00|設計\n<!-- /schedule -->\n後";
    const char16_t *const table = u"前\n| a | b |\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 |\n後";
    const CrossingCase cases[] = {
        {"code, cut inside", code, {3}},
        {"code, cut at its opening", code, {1}},
        {"code, cut at its closing", code, {5}},
        {"code, cut after it", code, {6}},
        {"code, two cuts inside", code, {2, 4}},
        {"code, cuts inside and after", code, {3, 6}},
        {"toggle, cut inside", toggle, {4}},
        {"toggle, cut at its note-break line", toggle, {5}},
        {"toggle, cut at its summary", toggle, {2}},
        {"toggle, every line cut", toggle, {1, 2, 3, 4, 5, 6, 7}},
        {"schedule, cut inside", schedule, {3}},
        {"schedule, cut at its closing", schedule, {4}},
        {"table, cut inside", table, {3}},
        {"table, cut inside with a note start below", table, {2}, {4}},
        {"table, cuts inside and after", table, {2, 4, 5}},
        {"a fence opened above and never closed", u"```\na\n<!-- tear-line:2025-03-01T09:00:00Z -->\nb", {2}},
        {"a fence closed by the next piece's fence", u"a\n```\nb\n```\nc\n```\nd", {3, 5}},
        {"a toggle closed only in the last piece", u"<details>\n<summary>t</summary>\na\nb\nc\n</details>", {2, 3, 4}},
        {"a card last in a piece", u"a\n---\n![写真](narvelo://att/0123abcd.png)\nb", {3}},
        {"a card last in the note", u"a\nb\n![写真](narvelo://att/0123abcd.png)", {1, 2}},
        {"a guarded fence at the cut", u"a\n\u200B```\nb\n```", {1, 2, 3}},
    };
    for (const CrossingCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString note = QString::fromUtf16(c.note);
        expectPiecesReadAsWhole(note, c.noteStarts, c.cuts);
        const MdDoc pieces = toAttributedCutAt(note, c.noteStarts, c.cuts);
        EXPECT_EQ(firstDifference(pieces, referenceReading(note, c.noteStarts)), std::string());
    }
}

// Long notes go through the pieces by themselves, at the cuts the reader picks: generated
// journals, and one whose cuts fall on tear-lines inside code blocks (a note typed by
// hand, which the writer's guard never saw).
TEST(MarkdownReaderPieces, LongNotesReadInPiecesAsWhole)
{
    for (quint32 seed = 1; seed <= 2; ++seed) {
        const QString journal = SampleJournal::Generator(seed).generate(2'400'000);
        const std::vector<qsizetype> cuts = readingCuts(journal, 4);
        ASSERT_GE(cuts.size(), 3u);
        expectPiecesReadAsWhole(journal, {}, cuts);
        EXPECT_EQ(firstDifference(toAttributed(journal), toAttributedCutAt(journal, {}, {})), std::string());
    }
    // The long journal the editor's load tests open (with keys, compositions and their
    // cancelling during the load) is read in pieces too, so those tests take this path.
    EXPECT_FALSE(readingCuts(SampleJournal::Generator(51).generate(700 * 1024), 4).empty());
    QStringList lines;
    while (lines.size() < 200'000) {
        lines << QStringLiteral("段落の文字 **太字** と `コード`") << QStringLiteral("```")
              << QStringLiteral("<!-- tear-line:2025-03-01T09:00:00Z id:Tt1234aB -->") << QStringLiteral("code")
              << QStringLiteral("```");
    }
    const QString hand = lines.join(u'\n');
    const std::vector<qsizetype> cuts = readingCuts(hand, 4);
    ASSERT_GE(cuts.size(), 3u);
    for (const qsizetype cut : cuts)
        EXPECT_EQ(cut % 5, 2) << "the cut is meant to fall inside a code block";
    expectPiecesReadAsWhole(hand, {}, cuts);
    EXPECT_EQ(firstDifference(toAttributed(hand), toAttributedCutAt(hand, {}, {})), std::string());
}

// Reads a note in pieces with the address space limited so that no thread's stack fits,
// and exits with 0 when the pieces are read here in turn, as the whole reading reads them.
[[noreturn]] void readWithNoRoomForAThread(const QString &note, const std::vector<qsizetype> &cuts)
{
    const MdDoc whole = toAttributedCutAt(note, {}, {});
    QFile status(QStringLiteral("/proc/self/status"));
    long long kilobytes = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmSize:"))
                kilobytes = line.mid(7).trimmed().split(' ').first().toLongLong();
        }
    }
    const rlim_t bytes = rlim_t(kilobytes + 4096) * 1024;
    const rlimit limit{bytes, bytes};
    if (kilobytes == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(2);
    const MdDoc pieces = toAttributedCutAt(note, {}, cuts);
    std::_Exit(pieces == whole ? 0 : 1);
}

TEST(MarkdownReaderPieces, WithNoThreadToBeHadThePiecesAreReadHere)
{
    const QString note = QString::fromUtf16(u"前\n```\na\n```\n- 項目 **太字**\n| a |\n| b |\n後").repeated(40);
    const std::vector<qsizetype> cuts = {30, 60, 90, 200};
    // The test runs again in a new process up to the exit, with no thread made before it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readWithNoRoomForAThread(note, cuts), ::testing::ExitedWithCode(0), "");
}

} // namespace
