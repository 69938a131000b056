#include "CodecTestSupport.h"

#include "foundation/PieceBuffer.h"
#include "markdown/CardMarkdown.h"
#include "markdown/LinePrefix.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <random>

using namespace MarkdownAppKit;

namespace {

const QString kDashes(kDividerDashCount, QChar(kEmDash));
const QString kGuard{QChar(kBodyGuard)};

// A run with flags: c code, b bold, i italic, s strike, g glyph.
MdRun run(const QString &text, const char *flags = "")
{
    MdRun r{text};
    const QByteArray f(flags);
    r.code = f.contains('c');
    r.bold = f.contains('b');
    r.italic = f.contains('i');
    r.strike = f.contains('s');
    r.glyph = f.contains('g');
    return r;
}

MdParagraph paragraph(QList<MdRun> runs, std::optional<BlockKind> kind = std::nullopt)
{
    MdParagraph p;
    p.runs = MdRuns::normalized(runs);
    p.kind = kind;
    return p;
}

MdParagraph heading(int level, QList<MdRun> runs)
{
    MdParagraph p = paragraph(std::move(runs));
    p.headingLevel = level;
    return p;
}

MdParagraph raw(const QString &line, QList<MdRun> runs, BlockKind kind)
{
    MdParagraph p = paragraph(std::move(runs), kind);
    p.rawBlock = line;
    return p;
}

MdParagraph withText(MdParagraph p, QList<MdRun> before, QList<MdRun> after)
{
    QList<MdRun> runs = before;
    runs += p.runs;
    runs += after;
    p.runs = MdRuns::normalized(runs);
    return p;
}

QString written(const MdDoc &doc)
{
    return markdownLines(doc).join(u'\n');
}

struct Case
{
    const char *name;
    QList<MdParagraph> paragraphs;
    QStringList lines;
};

void checkCases(const QList<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markdownLines(MdDoc{c.paragraphs}), c.lines);
    }
}

TEST(MarkdownWriter, OneElementPerParagraph)
{
    checkCases({
        {"no paragraph is the empty text", {}, {""}},
        {"one empty paragraph", {MdParagraph{}}, {""}},
        {"an empty paragraph ignores its keys",
         {heading(2, {}), raw("---", {}, BlockKind::divider), paragraph({}, BlockKind::quote)}, {"", "", ""}},
        {"a block card is one element", {MdParagraph::fromCard(TableModel{{{"a"}, {"1"}}}), MdParagraph{}},
         {"| a |\n| --- |\n| 1 |", ""}},
    });
}

TEST(MarkdownWriter, CardsKeepTypedText)
{
    const MdParagraph image = MdParagraph::fromCard(ImageCard{"a", QUrl("x.png"), "x.png", 1.0, ImageAlignment::left});
    const MdParagraph task = MdParagraph::fromCard(TaskModel{"t", false, std::nullopt});
    checkCases({
        {"the card alone", {image}, {"![a](x.png)"}},
        // Stars kept as text that no form can keep: written as the marks they pair into.
        {"text typed after the card", {withText(image, {}, {run(" 説明 **太字**", ""), run("b", "b")})},
         {"![a](x.png)\n 説明 **太字b**"}},
        {"text before a card", {withText(task, {run("前", "i")}, {})}, {"*前*\n- [ ] t <!-- task -->"}},
        {"a list glyph before a card stays text", {withText(task, {run("•\t", "g")}, {run("後")})},
         {"•\t\n- [ ] t <!-- task -->\n後"}},
    });
}

TEST(MarkdownWriter, EveryCardKind)
{
    ScheduleModel schedule{"2025-03-01", {{"09:00", "会議"}}};
    checkCases({{"all cards",
                 {MdParagraph::fromCard(TearLineCard{"<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH -->"}),
                  MdParagraph::fromCard(ToggleModel{"T", "b", true}),
                  MdParagraph::fromCard(TaskModel{"Pay rent", true, QStringLiteral("2024-05-31")}),
                  MdParagraph::fromCard(WishModel{" 旅行 ", true}), MdParagraph::fromCard(schedule),
                  MdParagraph::fromCard(TableModel{{{"a", "b"}, {"1"}}}),
                  MdParagraph::fromCard(CodeModel{"x\ny", "cpp"}),
                  MdParagraph::fromCard(ImageCard{"[写真]", QUrl("narvelo://att/a.png"), {}, 0.5, ImageAlignment::right}),
                  MdParagraph::fromCard(FileCard{"", QUrl("file:///tmp/資料 1.pdf"), {}})},
                 {"<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH -->", "<details open>\n<summary>T</summary>\nb\n</details>",
                  "- [x] Pay rent <!-- task:due=2024-05-31 -->", "- [x]  旅行  <!-- wish -->",
                  "<!-- schedule:2025-03-01 -->\n09:00|会議\n<!-- /schedule -->", "| a | b |\n| --- | --- |\n| 1 |  |",
                  "```cpp\nx\ny\n```", "![(写真)](narvelo://att/a.png){width=50%}{align=right}",
                  "[upload](file:///tmp/%E8%B3%87%E6%96%99%201.pdf)"}}});
}

TEST(MarkdownWriter, DividerLikeLinesNeverDropTypedText)
{
    const QString noteBreak = QStringLiteral("<!-- note-break:2025-03-01T08:00:00Z id:Ab3dE5gH -->");
    checkCases({
        {"divider with only its dashes", {raw("---", {run(kDashes)}, BlockKind::divider)}, {"---"}},
        {"note-break with only its dashes", {raw(noteBreak, {run(kDashes + " ")}, BlockKind::noteBreak)}, {noteBreak}},
        {"typed into a divider: the text alone, untrimmed",
         {raw("---", {run(kDashes.left(4) + " ab "), run("c", "b")}, BlockKind::divider)}, {" ab **c**"}},
        {"divider kind without raw line", {paragraph({run(kDashes)}, BlockKind::divider)}, {"---"}},
        {"divider kind with typed text", {paragraph({run("memo")}, BlockKind::divider)}, {"memo"}},
        {"tear-line kind that lost its card", {paragraph({run("a" + kDashes)}, BlockKind::tearLine)}, {"a"}},
        {"13 em dashes of plain text", {paragraph({run(kDashes)})}, {"---"}},
        {"12 em dashes stay", {paragraph({run(kDashes.left(12))})}, {kDashes.left(12)}},
    });
}

// The writer keeps nothing of what it wrote: a divider's runs cut from a note-sized
// buffer let the buffer go once the paragraph goes.
TEST(MarkdownWriter, KeepsNoRunsOfADividerItWrote)
{
    QString kept;
    {
        PieceBuffer pieces(64);
        kept = pieces.piece(u"x");
        MdParagraph divider;
        divider.kind = BlockKind::divider;
        divider.runs.append(MdRun{});
        divider.runs.first().text = pieces.piece(kDashes);
        qint64 counter = 0;
        bool opener = false;
        EXPECT_EQ(paragraphMarkdown(divider, counter, opener), QStringLiteral("---"));
    }
    // The piece kept is the buffer's last holder.
    EXPECT_TRUE(kept.isDetached());
}

TEST(MarkdownWriter, HeadingsListsAndQuotes)
{
    checkCases({
        {"heading drops bold and italic, keeps code with its own marks",
         {heading(2, {run("a", "b"), run("b", "bi"), run("c", "c"), run("d", "cb")})}, {"## ab`c`**`d`**"}},
        {"level 4 is no heading", {heading(4, {run("x")})}, {"x"}},
        {"bullet", {paragraph({run("•\t", "g"), run("a"), run("b", "b")}, BlockKind::bullet)}, {"- a**b**"}},
        {"boxes ignore the strike",
         {paragraph({run("☐\t", "g"), run("a")}, BlockKind::checkbox),
          paragraph({run("☑\t", "g"), run("a", "s"), run("b", "sb")}, BlockKind::checkboxChecked)},
         {"- [ ] a", "- [x] a**b**"}},
        {"quote", {paragraph({run("a", "i")}, BlockKind::quote)}, {"> *a*"}},
        {"a deleted glyph keeps the text before the tab",
         {paragraph({run("abc\tdef")}, BlockKind::bullet)}, {"- abc\tdef"}},
        {"only the glyph's tab is cut", {paragraph({run("•\tabc\tdef", "")}, BlockKind::bullet)}, {"- abc\tdef"}},
        {"a typed glyph of other text is kept", {paragraph({run("→\tx")}, BlockKind::checkbox)}, {"- [ ] →\tx"}},
        {"card kind without a card is text", {paragraph({run("x")}, BlockKind::image)}, {"x"}},
    });
}

// Only the first glyph of a glyph run goes, wherever typing left it: the first bullet or box
// mark with its tab, or the first number with its "." and tab. Without a whole glyph, what is
// left of one (the marks and tabs) goes, so a part of the drawn prefix is never written as
// text. Checked against the patterns that say it, over every text of up to five characters
// from the symbols that matter.
TEST(MarkdownWriter, TheFirstGlyphOfAGlyphRunIsLeftOut)
{
    const QRegularExpression pattern(QStringLiteral(u"[\u2022\u2610\u2611]\t|[0-9]+\\.\t"));
    const QString symbols = QStringLiteral(u"\u2022\u2610\u2611\t12.a");
    QList<QString> texts{QString()};
    for (int length = 1; length <= 5; ++length) {
        const qsizetype shorter = texts.size();
        for (qsizetype k = 0; k < shorter; ++k) {
            if (texts.at(k).size() == length - 1) {
                for (const QChar c : symbols)
                    texts.append(texts.at(k) + c);
            }
        }
    }
    for (const QString &text : texts) {
        QString expected = text;
        if (const QRegularExpressionMatch match = pattern.match(text); match.hasMatch())
            expected.remove(match.capturedStart(), match.capturedLength());
        else
            expected.remove(QRegularExpression(QStringLiteral(u"[\u2022\u2610\u2611\t]")));
        const QList<MdRun> out = withoutGlyphCharacters({run(text, "g"), run(text)});
        ASSERT_EQ(out.at(0).text, expected) << qPrintable(text);
        ASSERT_EQ(out.at(1).text, text) << qPrintable(text);
    }
}

TEST(MarkdownWriter, NumberedItemsAreRenumberedPerRun)
{
    auto item = [](const QString &number, const QString &text) {
        return paragraph({run(number + ".\t", "g"), run(text)}, BlockKind::numbered);
    };
    checkCases({
        {"an empty line keeps the count", {item("1", "a"), MdParagraph{}, item("7", "b")}, {"1. a", "", "2. b"}},
        {"a plain line restarts it", {item("1", "a"), MdParagraph::fromText("p"), item("1", "b")}, {"1. a", "p", "1. b"}},
        {"a card restarts it",
         {item("5", "a"), item("9", "b"), MdParagraph::fromCard(WishModel{"w", false}), item("3", "c")},
         {"1. a", "2. b", "- [ ] w <!-- wish -->", "1. c"}},
        {"a heading or bullet restarts it",
         {item("1", "a"), heading(1, {run("h")}), item("1", "b"), paragraph({run("•\tc")}, BlockKind::bullet),
          item("2", "d")},
         {"1. a", "# h", "1. b", "- c", "1. d"}},
    });
}

TEST(MarkdownWriter, InlineMarks)
{
    const std::pair<QList<MdRun>, QString> cases[] = {
        {{run("a", "bi")}, "***a***"},
        {{run("a", "cb")}, "**`a`**"},
        {{run("a", "cbi")}, "***`a`***"},
        {{run("a "), run("b", "i"), run(" c")}, "a *b* c"},
        // Format splits that are no marks write no seams.
        {{run("a", "b"), run("b", "bs"), run("c", "bg")}, "**abc**"},
        // Nested marks come back as typed.
        {{run("a ", "i"), run("b", "bi"), run(" c", "i")}, "*a **b** c*"},
        {{run("a", "b"), run("b", "bi"), run("c", "b")}, "**a*b*c**"},
        {{run("x "), run("a", "i"), run("b", "bi")}, "x *a**b***"},
        // Crossing marks.
        {{run("a", "b"), run("b", "bi"), run("c", "i")}, "**a*b****c*"},
        {{run("\uFFFC")}, "\uFFFC"},
    };
    for (const auto &[runs, expected] : cases) {
        const QString out = serializeInline(runs);
        EXPECT_EQ(out, expected);
        // The written marks read back as the same marks.
        QList<MdRun> reread = inlineParsed(out);
        for (MdRun &r : reread)
            r.strike = r.glyph = false;
        QList<MdRun> plain = runs;
        for (MdRun &r : plain)
            r.strike = r.glyph = false;
        EXPECT_EQ(reread, MdRuns::normalized(plain)) << out.toStdString();
    }
}

// Random marked runs over text that is hard for the marks (spaces at the edges, stars and
// backticks as text, combining and voiced-sound marks, emoji, CR): whatever form the
// writer takes for a line, it reads back as what it wrote, so the next save writes the
// same; and a line of common text with single marks between plain text keeps every mark.
// Debug builds also compare every form the writer takes without reading it back with the
// form read back.
TEST(MarkdownWriter, RandomMarkedRunsReadBackAsWritten)
{
    const char16_t *const texts[] = {
        u"a", u"日本", u"です。", u" ", u"x y", u" z", u"w ", u"*", u"**", u"`", u"\u0301", u"\u3099", u"か\u3099",
        u"\uFF76\uFF9E", u"😀", u"\r", u"1.", u"- ", u"|", u"\u200B", u"\u2014", u"é",
    };
    const char *const flags[] = {"", "", "", "c", "b", "i", "bi", "cb", "ci", "cbi", "s"};
    std::mt19937 random(515);
    for (int round = 0; round < 20000; ++round) {
        QList<MdRun> runs;
        for (int k = 1 + int(random() % 5); k > 0; --k) {
            QString text;
            for (int p = 1 + int(random() % 3); p > 0; --p)
                text += QString::fromUtf16(texts[random() % std::size(texts)]);
            runs.append(run(text, flags[random() % std::size(flags)]));
        }
        const bool inHeading = random() % 5 == 0;
        const QString out = serializeInline(runs, inHeading);
        ASSERT_EQ(serializeInline(inlineParsed(out), inHeading), out) << codePoints(out);
    }
    // Common text with single marks apart from each other: every mark is kept as it is.
    const char16_t *const common[] = {u"a", u"日本", u"です。", u"x y", u"Ｆ", u"1"};
    const char *const single[] = {"c", "b", "i"};
    for (int round = 0; round < 5000; ++round) {
        QList<MdRun> runs;
        const int count = 1 + int(random() % 6);
        for (int k = 0; k < count; ++k) {
            const bool marked = k % 2 == int(random() % 2);
            runs.append(run(QString::fromUtf16(common[random() % std::size(common)]),
                            marked ? single[random() % std::size(single)] : ""));
        }
        runs = MdRuns::normalized(runs);
        const QString out = serializeInline(runs);
        EXPECT_EQ(inlineParsed(out), runs) << codePoints(out);
    }
}

// The writer checks eight units at a time whether a marked line can be written without
// reading it back; those ranges must be exactly the characters that stand alone. Every
// unit, sixteen times over (all seen by the wide check), after a bold run: one that stands alone
// is written plainly and reads back as written; any other gives a form that is written
// the same again (and Debug builds compare the wide check with the unit-by-unit one).
TEST(MarkdownWriter, EveryUnitAfterAMarkKeepsAFormThatReadsBack)
{
    const MdRun bold = run(QStringLiteral("ab"), "b");
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
        const QChar c{char16_t(u)};
        if (c.isSurrogate())
            continue;
        const QList<MdRun> runs{bold, run(QString(16, c))};
        const QString out = serializeInline(runs);
        const bool plain = LinePrefix::standsAloneAnywhere(char16_t(u)) && c != u'*' && c != u'`' && c != u'\n';
        if (plain) {
            ASSERT_EQ(out, QStringLiteral("**ab**") + runs.at(1).text) << "U+" << std::hex << unsigned(u);
            ASSERT_EQ(inlineParsed(out), runs) << "U+" << std::hex << unsigned(u);
        } else {
            ASSERT_EQ(serializeInline(inlineParsed(out)), out) << "U+" << std::hex << unsigned(u);
        }
    }
}

// The address check looks at eight units at a time: every UTF-16 unit at every place of a
// path that spans two such steps and a rest, and a dot after a slash at every place (also
// where the slash ends a step), gives what the rule itself says.
TEST(MarkdownWriter, EveryUnitAtEveryPlaceOfAnAddressPathIsJudgedByTheRule)
{
    auto rule = [](QStringView path) {
        for (qsizetype i = 0; i < path.size(); ++i) {
            const char16_t c = path.at(i).unicode();
            const bool unreserved = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                || c == u'-' || c == u'.' || c == u'_' || c == u'~';
            if (c == u'/' ? i + 1 < path.size() && path.at(i + 1) == u'.' : !unreserved)
                return false;
        }
        return true;
    };
    const QString base = QStringLiteral("/att/0123456789ab.png");
    for (qsizetype at = 1; at < base.size(); ++at) {
        for (char32_t u = 0; u <= 0xFFFF; ++u) {
            QString path = base;
            path[at] = QChar(char16_t(u));
            ASSERT_EQ(detail::isPlainAddressPath(path), rule(path)) << "U+" << std::hex << unsigned(u) << " at " << at;
        }
        QString dotted = base;
        dotted[at - 1] = u'/';
        dotted[at] = u'.';
        ASSERT_FALSE(detail::isPlainAddressPath(dotted)) << qPrintable(dotted);
    }
    EXPECT_TRUE(detail::isPlainAddressPath(base));
    EXPECT_TRUE(detail::isPlainAddressPath(u"/a./b~_-"));
}

TEST(MarkdownWriter, ImageLine)
{
    struct WidthCase
    {
        double width;
        ImageAlignment alignment;
        const char *suffix;
    };
    const WidthCase cases[] = {
        {0.35, ImageAlignment::left, "{width=35%}"},
        {0.2, ImageAlignment::left, "{width=35%}"},
        {1.0, ImageAlignment::left, ""},
        {0.995, ImageAlignment::center, "{align=center}"},
        {0.994, ImageAlignment::left, "{width=99%}"},
        {0.555, ImageAlignment::right, "{width=56%}{align=right}"},
        {0.5, ImageAlignment::center, "{width=50%}{align=center}"},
        {std::nan(""), ImageAlignment::left, ""},
        {std::numeric_limits<double>::infinity(), ImageAlignment::left, ""},
        {-std::numeric_limits<double>::infinity(), ImageAlignment::left, ""},
    };
    for (const WidthCase &c : cases)
        EXPECT_EQ(imageMarkdown(" a\n", "x.png", c.width, c.alignment), QStringLiteral("![a](x.png)") + c.suffix)
            << c.width;
}

TEST(MarkdownWriter, AddressWrittenAsReadUnlessTheCardChanged)
{
    const QString typed = QStringLiteral("https://例え.jp/パス?q=値");
    const QUrl url = *resourceURL(typed);
    EXPECT_EQ(cardAddress(url, typed), typed);
    EXPECT_EQ(cardAddress(*resourceURL("notes.txt"), "notes.txt"), QStringLiteral("notes.txt"));
    // Made by the application: the encoded URL.
    EXPECT_EQ(cardAddress(QUrl("narvelo://att/a.png"), {}), QStringLiteral("narvelo://att/a.png"));
    // The URL changed but the text it was read from did not: the new URL.
    EXPECT_EQ(cardAddress(QUrl("narvelo://att/b.png"), "narvelo://att/a.png"), QStringLiteral("narvelo://att/b.png"));
}

// Body lines that would end a block early or be taken for markers get a U+200B; the text
// then reads back as the same card and writes again unchanged.
TEST(MarkdownWriter, BlockBodiesAreGuarded)
{
    const QString tear = QStringLiteral("<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH -->");
    const QString dated = QStringLiteral("<!-- note-break:2025-03-01T08:00:00Z id:Ab3dE5gH -->");
    const QString bare = QStringLiteral("<!-- note-break -->");
    struct GuardCase
    {
        const char *name;
        MdCard card;
        QString expected;
    };
    const GuardCase cases[] = {
        {"code", CodeModel{"a\n```\n```js x\n" + tear + "\n" + dated + "\n" + bare + "\n`` b", "md"},
         "```md\na\n" + kGuard + "```\n" + kGuard + "```js x\n" + kGuard + tear + "\n" + kGuard + dated + "\n" + kGuard
             + bare + "\n`` b\n```"},
        {"toggle", ToggleModel{"T", "</details>\n" + tear + "\n" + bare + "\n<details>\n</details >", false},
         "<details>\n<summary>T</summary>\n" + kGuard + "</details>\n" + kGuard + tear + "\n" + kGuard + bare
             + "\n<details>\n</details >\n</details>"},
    };
    for (const GuardCase &c : cases) {
        SCOPED_TRACE(c.name);
        const MdDoc doc{{MdParagraph::fromCard(c.card), MdParagraph::fromText("after")}};
        const QString text = written(doc);
        EXPECT_EQ(text, c.expected + "\nafter");
        const MdDoc reread = toAttributed(text);
        ASSERT_EQ(reread.paragraphs.size(), 2);
        EXPECT_EQ(cardKind(*reread.paragraphs.at(0).card), cardKind(c.card));
        EXPECT_EQ(reread.paragraphs.at(1).text(), QStringLiteral("after"));
        EXPECT_EQ(written(reread), text);
    }
}

TEST(MarkdownWriter, UnchangedBlocksKeepTheirSource)
{
    const QString tear = QStringLiteral("<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH -->");
    // A block the reader found keeps every byte, a tear-line inside it included.
    const QStringList sources{"```  cpp \nint x;\n" + tear + "\n``` end",
                              "<details>\n<summary>T</summary>\n" + tear + "\n</details>"};
    for (const QString &source : sources) {
        MdDoc doc = toAttributed(source + "\nz");
        ASSERT_TRUE(doc.paragraphs.at(0).cardSource);
        EXPECT_EQ(written(doc), source + "\nz");

        // Changed by the application: the model's form, guarded.
        MdCard &card = *doc.paragraphs[0].card;
        if (auto *code = std::get_if<CodeModel>(&card))
            code->text += "\n2";
        if (auto *toggle = std::get_if<ToggleModel>(&card))
            toggle->title = "U";
        const QString changed = written(doc);
        EXPECT_TRUE(changed.contains(kGuard + tear)) << changed.toStdString();
        EXPECT_EQ(written(toAttributed(changed)), changed);
    }
    // Pasted text holding a note-break line would lose it on the next journal load; the
    // rest of the block stays as written.
    const QString pasted = "```js \n" + QStringLiteral("<!-- note-break -->") + "\n``` end";
    EXPECT_EQ(written(toAttributed(pasted)), "```js \n" + kGuard + "<!-- note-break -->\n``` end\n");
}

} // namespace
