/*
 * Tests the Markdown reader toAttributed and the writer markdownLines through tables of cases.
 * Each case's input is read and described, written back and compared with the expected Markdown,
 * and that output is then read and written again to check it stays fixed. The case tables follow
 * the order in which the reader tries constructs: multi-line blocks first, then single lines, then
 * cards that keep their marks and the empty paragraph after a trailing card. Other tests check the
 * helper parsers, line cutting at every feed, paragraphs that share one text buffer yet change one
 * at a time and outlive their document, card strings with allocations of their own, and a
 * BlockGrouper that groups the lines the way the reader does.
 */
#include "CodecTestSupport.h"
#include "SampleJournal.h"

#include "markdown/BlockGrouper.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"
#include "foundation/Overloaded.h"

#include <QLocale>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace MarkdownAppKit;
using CodecTestSupport::describe;

namespace {

// One case: the Markdown read, what the reader made of it, and what the writer gives
// back (nullptr: the input itself). "{D}" stands for the 13 em dashes of a divider.
struct Case
{
    // Passed to SCOPED_TRACE so a failure names its case.
    const char *name;
    const char16_t *input;
    // What describe must give for the reading: paragraphs are separated by " ¶ ", ⏎ marks a line
    // feed inside a card field, and {D} is expanded by expand.
    const char16_t *facts;
    // When null, the writer must give back the input exactly.
    const char16_t *output = nullptr;
};

// Replaces every "{D}" with kDividerDashCount em dashes, so "divider raw=---: {D}" is compared
// against the dashes the reader shows.
QString expand(const char16_t *text)
{
    return QString::fromUtf16(text).replace(QStringLiteral("{D}"), QString(kDividerDashCount, QChar(kEmDash)));
}

// Joins with line feeds, the same unit the reader splits on, so reading and writing can be
// compared as whole strings.
QString written(const MdDoc &doc)
{
    return markdownLines(doc).join(u'\n');
}

// Each case makes four checks: the described reading, one written line per paragraph, the written
// text, and the stability of reading and writing that text again.
void checkCases(const Case *begin, const Case *end)
{
    for (const Case *c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        const QString input = QString::fromUtf16(c->input);
        const MdDoc doc = toAttributed(input);
        EXPECT_EQ(describe(doc), expand(c->facts));
        const QStringList lines = markdownLines(doc);
        // The writer must give one element per paragraph; the joined output compared below depends
        // on this.
        EXPECT_EQ(lines.size(), doc.paragraphs.size()) << "one element per paragraph";
        const QString output = lines.join(u'\n');
        EXPECT_EQ(output, c->output ? QString::fromUtf16(c->output) : input);
        // Whatever the writer gave is read and written again unchanged.
        EXPECT_EQ(written(toAttributed(output)), output);
    }
}

// --- Multi-line blocks, in the order the reader tries them --------------------------

TEST(MarkdownReader, ToggleBlocks)
{
    // A toggle needs an exact opening line, a summary line and a closing line. A body of two empty
    // lines reads as one ⏎, while a body of a single empty line makes no toggle at all, and every
    // line is then read on its own.
    const Case cases[] = {
        {"open toggle with a body", u"<details open>\n<summary>T</summary>\nline 1\n- item\n</details>\nend",
         u"toggle[open|T|line 1⏎- item] ¶ end"},
        {"closed toggle without body", u"<details>\n<summary>T</summary>\n</details>\nend",
         u"toggle[closed|T|] ¶ end"},
        {"a summary of exactly 19 characters is an empty title", u"<details>\n<summary></summary>\nb\n</details>\nend",
         u"toggle[closed||b] ¶ end"},
        {"closes at the first closing line", u"<details>\n<summary>A</summary>\na\n</details>\nb\n</details>",
         u"toggle[closed|A|a] ¶ b ¶ </details>"},
        {"a body of two empty lines", u"<details>\n<summary>A</summary>\n\n\n</details>\nend",
         u"toggle[closed|A|⏎] ¶ end"},
        {"no closing line: read line by line", u"<details>\n<summary>T</summary>\n- x",
         u"<details> ¶ <summary>T</summary> ¶ bullet: {g:•\t}x"},
        {"a body of one empty line is no toggle", u"<details>\n<summary>T</summary>\n\n</details>",
         u"<details> ¶ <summary>T</summary> ¶  ¶ </details>"},
        {"no summary line", u"<details>\nT\n</details>", u"<details> ¶ T ¶ </details>"},
        {"summary line without its end", u"<details>\n<summary>T\n</details>",
         u"<details> ¶ <summary>T ¶ </details>"},
        {"exact opening line only", u"<details open >\n<summary>T</summary>\n</details>",
         u"<details open > ¶ <summary>T</summary> ¶ </details>"},
    };
    checkCases(std::begin(cases), std::end(cases));
}

TEST(MarkdownReader, ScheduleBlocks)
{
    // A row splits at its first '|' only, so "12:30|a | b" keeps "a | b" as the text. A malformed
    // row, a day that does not exist or a missing closing line leaves every line of the block to
    // be read on its own.
    const Case cases[] = {
        {"rows kept as written", u"<!-- schedule:2025-03-01 -->\n09:00|会議\n12:30|a | b\n<!-- /schedule -->\nend",
         u"schedule[2025-03-01|09:00=会議,12:30=a | b] ¶ end"},
        {"no rows", u"<!-- schedule:2025-03-01 -->\n<!-- /schedule -->\nend", u"schedule[2025-03-01|] ¶ end"},
        {"a malformed row: read line by line", u"<!-- schedule:2025-03-01 -->\n9:00|x\n<!-- /schedule -->",
         u"<!-- schedule:2025-03-01 --> ¶ 9:00|x ¶ <!-- /schedule -->"},
        {"no such day", u"<!-- schedule:2025-02-30 -->\n09:00|x\n<!-- /schedule -->",
         u"<!-- schedule:2025-02-30 --> ¶ 09:00|x ¶ <!-- /schedule -->"},
        {"not closed", u"<!-- schedule:2025-03-01 -->\n09:00|x", u"<!-- schedule:2025-03-01 --> ¶ 09:00|x"},
    };
    checkCases(std::begin(cases), std::end(cases));
}

TEST(MarkdownReader, TableBlocks)
{
    // Lines starting with '|' form one table until the first other line. On writing, the writer
    // adds a separator row where there was none and pads short rows, so "|x" alone comes back as
    // "| x |" followed by "| --- |".
    const Case cases[] = {
        {"short row padded on writing", u"| a | b |\n| --- | --- |\n| 1 |\nend", u"table[a,b/1,] ¶ end",
         u"| a | b |\n| --- | --- |\n| 1 |  |\nend"},
        {"a run ends at the first other line", u"|x\ny\n|z\nend", u"table[x] ¶ y ¶ table[z] ¶ end",
         u"| x |\n| --- |\ny\n| z |\n| --- |\nend"},
        {"CRLF table: the CR is a line end", u"| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\nend", u"table[a,b/1,2] ¶ end",
         u"| a | b |\n| --- | --- |\n| 1 | 2 |\nend"},
        {"canonical table unchanged", u"| 項目 | 値 |\n| --- | --- |\n| 体重 |  |\nend",
         u"table[項目,値/体重,] ¶ end"},
    };
    checkCases(std::begin(cases), std::end(cases));
}

TEST(MarkdownReader, CodeBlocks)
{
    // Only tables drop the CR, so CRLF fences keep it in both the language and the body. Lines
    // inside a fence are never read as structure, and the lines of an unclosed fence are read one
    // by one.
    const Case cases[] = {
        {"language and body", u"```cpp\nint x;\n\n```\nend", u"code[cpp|int x;⏎] ¶ end"},
        {"empty body", u"```\n```\nend", u"code[|] ¶ end"},
        {"language trimmed, block kept as written", u"```  py \nx\n```\nend", u"code[py|x] ¶ end"},
        {"text after the closing fence is kept", u"```\nx\n``` done\nend", u"code[|x] ¶ end"},
        {"CRLF fences keep their CR", u"```js\r\nx\r\n```\r\nend", u"code[js\r|x\r] ¶ end"},
        {"body lines are no structure",
         u"```\n# x\n<!-- tear-line:2025-03-01T08:00:00Z -->\n| t |\n```\nend",
         u"code[|# x⏎<!-- tear-line:2025-03-01T08:00:00Z -->⏎| t |] ¶ end"},
        {"an unclosed fence is a plain line", u"```js\n# a\n- b", u"```js ¶ h1: a ¶ bullet: {g:•\t}b"},
        {"an accent on the third backtick is no fence", u"```\u0300\nx\n```\nend",
         u"```\u0300 ¶ x ¶ ``` ¶ end"},
    };
    checkCases(std::begin(cases), std::end(cases));
}

// --- Single lines, in the order the reader tests them -------------------------------

TEST(MarkdownReader, MarkerAndDividerLines)
{
    // A tear-line needs a time with its zone. A divider is exactly "---" with no CR. A note-break
    // of any form keeps its line verbatim as its raw text and shows the dashes.
    const Case cases[] = {
        {"tear-line", u"<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH tags=仕事,日記 -->\nend", u"tearLine ¶ end"},
        {"tear-line with a zone-less date is text", u"<!-- tear-line:2025-03-01 -->",
         u"<!-- tear-line:2025-03-01 -->"},
        {"divider", u"---", u"divider raw=---: {D}"},
        {"divider with CR is text", u"---\r", u"---\r"},
        {"four dashes are text", u"----", u"----"},
        {"bare note-break", u"<!-- note-break -->", u"noteBreak raw=<!-- note-break -->: {D}"},
        {"dated note-break with id", u"<!-- note-break:2025-03-01T08:00:00Z id:Ab3dE5gH -->",
         u"noteBreak raw=<!-- note-break:2025-03-01T08:00:00Z id:Ab3dE5gH -->: {D}"},
        {"note-break with an offset, kept verbatim", u"<!-- note-break:2025-03-01T17:00:00+09:00 -->",
         u"noteBreak raw=<!-- note-break:2025-03-01T17:00:00+09:00 -->: {D}"},
    };
    checkCases(std::begin(cases), std::end(cases));
}

TEST(MarkdownReader, ImageAndLinkLines)
{
    // A width below 0.35 is raised to 0.35, and of two widths the first one counts. An unreadable
    // width or alignment is dropped, and the writer then leaves it out. An empty image label takes
    // the file name, and a link with no name gets "upload". Text before or after a link, or an
    // empty address, keeps the whole line as text.
    const Case cases[] = {
        {"image with width and alignment",
         u"![写真](narvelo://att/0123456789abcdef0123456789abcdef.png){width=50%}{align=center}\nend",
         u"image[写真|narvelo://att/0123456789abcdef0123456789abcdef.png|0.5|center] ¶ end"},
        {"width 0.2 clamps to 0.35", u"![a](x.png){width=0.2}\nend", u"image[a|x.png|0.35|left] ¶ end",
         u"![a](x.png){width=35%}\nend"},
        {"leftmost of two widths wins", u"![a](x.png){width=30%}{width=80%}\nend", u"image[a|x.png|0.35|left] ¶ end",
         u"![a](x.png){width=35%}\nend"},
        {"letters as width and Center are ignored", u"![a](x.png){width=abc}{align=Center}\nend",
         u"image[a|x.png|1|left] ¶ end", u"![a](x.png)\nend"},
        {"width nan is no width", u"![a](x.png){width=nan}\nend", u"image[a|x.png|1|left] ¶ end",
         u"![a](x.png)\nend"},
        {"width inf is no width", u"![a](x.png){width=inf%}\nend", u"image[a|x.png|1|left] ¶ end",
         u"![a](x.png)\nend"},
        {"empty label takes the file name", u"![](pics/cat.png)\nend", u"image[cat.png|pics/cat.png|1|left] ¶ end",
         u"![cat.png](pics/cat.png)\nend"},
        {"no closing parenthesis: text", u"![a](x.png", u"![a](x.png"},
        {"a failed image line is no link", u"![a](x.png)}", u"![a](x.png)}"},
        {"link to an attachment", u"[資料.pdf](narvelo://att/0123456789abcdef0123456789abcdef.pdf)\nend",
         u"file[資料.pdf|narvelo://att/0123456789abcdef0123456789abcdef.pdf] ¶ end"},
        {"non-ASCII address kept as typed", u"[仕様](https://例え.jp/パス?q=値 1)\nend",
         u"file[仕様|https://例え.jp/パス?q=値 1] ¶ end"},
        {"relative path kept as typed", u"[notes](notes.txt)\nend", u"file[notes|notes.txt] ¶ end"},
        {"no file name gives upload", u"[](https://example.com/)\nend", u"file[upload|https://example.com/] ¶ end",
         u"[upload](https://example.com/)\nend"},
        {"label cleaned", u"[ a[b ](x)\nend", u"file[a(b|x] ¶ end", u"[a(b](x)\nend"},
        {"text before a link", u"see [a](b)", u"see [a](b)"},
        {"text after a link", u"[a](b) tail", u"[a](b) tail"},
        {"empty address", u"[a]()", u"[a]()"},
    };
    checkCases(std::begin(cases), std::end(cases));
}

TEST(MarkdownReader, HeadingTaskWishAndBoxLines)
{
    // {b:}, {i:} and {c:} are bold, italic and code runs, and {g:} is a list glyph. Marks inside a
    // heading become runs, and the writer then drops them. A task's title stops at its last
    // marker, which gives the due value. Only a lowercase x marks a task or a checked box.
    const Case cases[] = {
        {"heading 1", u"# 見出し", u"h1: 見出し"},
        {"heading 3 with code", u"### `api` の話", u"h3: {c:api} の話"},
        {"bold in a heading is its look", u"## **太字**と*斜体*", u"h2: {b:太字}と{i:斜体}", u"## 太字と斜体"},
        {"four hashes", u"#### x", u"#### x"},
        {"no space", u"#x", u"#x"},
        {"lone hash", u"#", u"#"},
        {"empty heading is an empty line", u"# ", u"", u""},
        {"task", u"- [ ] Buy milk <!-- task -->\nend", u"task[ |Buy milk|] ¶ end"},
        {"task with the last marker counting", u"- [ ] a <!-- task --> b <!-- task:due=2024-01-05 -->\nend",
         u"task[ |a <!-- task --> b|2024-01-05] ¶ end"},
        {"capital X is no task", u"- [X] a <!-- task -->", u"bullet: {g:•\t}[X] a <!-- task -->"},
        {"wish", u"- [x] 京都に行く <!-- wish -->\nend", u"wish[x|京都に行く] ¶ end"},
        {"open box", u"- [ ] *やる*", u"checkbox: {g:☐\t}{i:やる}"},
        {"ticked box is struck", u"- [x] **済**み", u"checkboxChecked: {g:☑\t}{bs:済}{s:み}"},
        {"empty box", u"- [ ] ", u"checkbox: {g:☐\t}"},
    };
    checkCases(std::begin(cases), std::end(cases));
}

TEST(MarkdownReader, ListQuoteAndPlainLines)
{
    // The writer always numbers "1.", so "3. x" comes back as "1. x". Digits of other scripts
    // count, or show 1 when they are not ASCII or do not fit, but kanji numerals and a digit with
    // an accent stay text. A combining mark right after the bullet's space makes the line text.
    const Case cases[] = {
        {"numbered shows its number", u"3. 三番目", u"numbered: {g:3.\t}三番目", u"1. 三番目"},
        {"numbered with no text", u"1. ", u"numbered: {g:1.\t}"},
        {"no space after the dot", u"1.", u"1."},
        {"20 digits do not fit: shown as 1", u"12345678901234567890. x", u"numbered: {g:1.\t}x", u"1. x"},
        {"full-width digits are numbers, shown as 1", u"１２. x", u"numbered: {g:1.\t}x", u"1. x"},
        {"a digit outside the BMP", u"\U0001D7E0. x", u"numbered: {g:1.\t}x", u"1. x"},
        {"kanji numerals are text", u"一. 概要", u"一. 概要"},
        {"accented digit is text", u"1\u0301. x", u"1\u0301. x"},
        {"bullet", u"- a", u"bullet: {g:•\t}a"},
        {"star bullet", u"* a *b*", u"bullet: {g:•\t}a {i:b}", u"- a *b*"},
        {"empty bullet", u"- ", u"bullet: {g:•\t}"},
        {"an accent on the space: text", u"- \u0301x", u"- \u0301x"},
        {"no space", u"-a", u"-a"},
        {"quote", u"> **引用**", u"quote: {b:引用}"},
        {"empty quote is an empty line", u"> ", u"", u""},
        {"plain with marks", u"a **b** `c` *d*", u"a {b:b} {c:c} {i:d}"},
        {"unmatched marks stay", u"2 * 3 = 6, `x", u"2 * 3 = 6, `x"},
        {"a literal U+FFFC is text", u"x\uFFFC", u"x\uFFFC"},
        {"CR stays in its line", u"a\r\n- b\r", u"a\r ¶ bullet: {g:•\t}b\r"},
        {"empty text", u"", u""},
    };
    checkCases(std::begin(cases), std::end(cases));
}

// Inline marks are converted in text lines only: a card keeps its fields as written.
TEST(MarkdownReader, CardLinesKeepTheirMarks)
{
    // Every kind of card keeps its fields exactly as written, with no mark turned into a run.
    const Case cases[] = {
        {"task title", u"- [ ] **x** `y` <!-- task -->\nend", u"task[ |**x** `y`|] ¶ end"},
        {"wish title", u"- [x] *旅* <!-- wish -->\nend", u"wish[x|*旅*] ¶ end"},
        {"image label", u"![*a*](x.png)\nend", u"image[*a*|x.png|1|left] ¶ end"},
        {"link label", u"[**b**](y)\nend", u"file[**b**|y] ¶ end"},
        {"toggle title and body", u"<details>\n<summary>**t**</summary>\n*b*\n</details>\nend",
         u"toggle[closed|**t**|*b*] ¶ end"},
        {"schedule row", u"<!-- schedule:2025-03-01 -->\n09:00|**x**\n<!-- /schedule -->\nend",
         u"schedule[2025-03-01|09:00=**x**] ¶ end"},
        {"table cell", u"| **a** | `b` |\n| --- | --- |\nend", u"table[**a**,`b`] ¶ end"},
        {"code body", u"```\n*a* `b`\n```\nend", u"code[|*a* `b`] ¶ end"},
    };
    checkCases(std::begin(cases), std::end(cases));
}

TEST(MarkdownReader, TrailingCardGetsAnEmptyParagraph)
{
    // The writer gives the empty paragraph after a trailing card as a final line feed. A note that
    // already has an empty line after the card gets no second one. A literal U+FFFC in text is no
    // card.
    const Case cases[] = {
        {"image last", u"x\n![a](b.png)", u"x ¶ image[a|b.png|1|left] ¶ ", u"x\n![a](b.png)\n"},
        {"code last", u"```\ny\n```", u"code[|y] ¶ ", u"```\ny\n```\n"},
        {"text ending in U+FFFC is no card", u"x\n\uFFFC", u"x ¶ \uFFFC"},
        {"an empty line after the card already", u"![a](b.png)\n", u"image[a|b.png|1|left] ¶ "},
    };
    checkCases(std::begin(cases), std::end(cases));
}

// --- Helpers -------------------------------------------------------------------------

TEST(MarkdownReader, WidthValues)
{
    // A value with % or above 1 is divided by 100, and the result is clamped to 0.35–1. So "50"
    // gives 0.5, "150" gives 1.5 and then 1.0, "1" stays 1.0, and "-5" is not divided and is
    // raised to 0.35. Non-finite values, hex, spaces and empty text give no width.
    const std::pair<const char *, std::optional<double>> cases[] = {
        {"50%", 0.5}, {"50", 0.5}, {"0.5", 0.5}, {"20%", 0.35}, {"150", 1.0}, {"1", 1.0},
        {".5", 0.5}, {"5e1%", 0.5}, {"-5", 0.35}, {"1e999", std::nullopt}, {"nan", std::nullopt},
        {"NaN%", std::nullopt}, {"inf", std::nullopt}, {"infinity", std::nullopt}, {"0x10", std::nullopt},
        {" 5", std::nullopt}, {"5 %", std::nullopt}, {"", std::nullopt}, {"%", std::nullopt},
        {"1e", std::nullopt}, {"+", std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        const std::optional<double> width = parseWidthValue(QString::fromUtf8(text));
        EXPECT_EQ(width, expected) << text;
        // Any width that is accepted must be finite.
        if (width) {
            EXPECT_TRUE(std::isfinite(*width)) << text;
        }
    }
    EXPECT_EQ(parseWidthValue(u"５０"), std::nullopt) << "full-width digits are no number";
}

// A whole number is read in place; it gives what the locale's conversion gives.
TEST(MarkdownReader, WholeWidthsReadAsTheLocaleReadsThem)
{
    // Covers 0 to 1200 and forms with leading zeros, with the expected value built by the same
    // rule from QLocale::c(). For example, "0035" is 35, above 1, so 0.35; "0" is raised to 0.35.
    QStringList texts;
    for (int n = 0; n <= 1200; ++n)
        texts << QString::number(n);
    texts << QStringLiteral("007") << QStringLiteral("000000") << QStringLiteral("999999") << QStringLiteral("1000000")
          << QStringLiteral("0035") << QStringLiteral("100000");
    for (const QString &digits : std::as_const(texts)) {
        for (const bool percent : {false, true}) {
            const QString text = percent ? digits + u'%' : digits;
            const double number = QLocale::c().toDouble(digits);
            const double expected = std::clamp((percent || number > 1.0) ? number / 100.0 : number, 0.35, 1.0);
            EXPECT_EQ(parseWidthValue(text), std::optional<double>(expected)) << text.toStdString();
        }
    }
}

TEST(MarkdownReader, ResourcesKeepTheirAddress)
{
    // A relative address is kept as typed and becomes a local-file URL named after it.
    const std::optional<MarkdownResource> relative = parseMarkdownResource(QStringLiteral("[a](notes.txt)"), QLatin1String("["));
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->address, QStringLiteral("notes.txt"));
    EXPECT_TRUE(relative->url.isLocalFile());
    EXPECT_EQ(relative->url.fileName(), QStringLiteral("notes.txt"));

    // A scheme-bearing address containing a space becomes a local file. An empty address gives no
    // URL.
    const std::optional<QUrl> web = resourceURL(QStringLiteral("https://example.com/a b"));
    ASSERT_TRUE(web);
    EXPECT_TRUE(web->isLocalFile()) << "an address with a scheme that does not parse strictly is a path";
    EXPECT_EQ(resourceURL(QString()), std::nullopt);
    EXPECT_EQ(resourceURL(QStringLiteral("narvelo://att/x.png"))->scheme(), QStringLiteral("narvelo"));

    // The CR and LF each become a space, brackets become parentheses and the outer spaces are cut,
    // so " a\r\n[b] " gives "a  (b)". A label that is empty after this gives "upload".
    EXPECT_EQ(safeMarkdownLabel(QStringLiteral(" a\r\n[b] ")), QStringLiteral("a  (b)"));
    EXPECT_EQ(safeMarkdownLabel(QStringLiteral(" \n")), QStringLiteral("upload"));
}

TEST(MarkdownReader, HeadingAndNumberedPrefixes)
{
    // Only levels 1 to 3 count, and a combining mark right after the space rejects the heading.
    EXPECT_EQ(headingMarkerLevel(QStringLiteral("## a")), 2);
    EXPECT_EQ(headingMarkerLevel(QStringLiteral("#### a")), std::nullopt);
    EXPECT_EQ(headingMarkerLevel(QStringLiteral("# \u0301a")), std::nullopt);
    // The second field is the marker length, counting the digits, the dot and the space: "42. x"
    // gives 4 and "007. x" gives 5.
    EXPECT_EQ(numberedPrefixLength(QStringLiteral("42. x")), (NumberedPrefix{42, 4}));
    EXPECT_EQ(numberedPrefixLength(QStringLiteral("007. x")), (NumberedPrefix{7, 5}));
    EXPECT_EQ(numberedPrefixLength(QStringLiteral("9223372036854775807. x")),
              (NumberedPrefix{std::numeric_limits<qint64>::max(), 21}));
    // One past the largest qint64 keeps its length of 21 but shows 1. Two digits outside the BMP
    // take two units each, plus ". ", for a length of 6.
    EXPECT_EQ(numberedPrefixLength(QStringLiteral("9223372036854775808. x")), (NumberedPrefix{1, 21}));
    EXPECT_EQ(numberedPrefixLength(QString::fromUtf16(u"\U0001D7E0\U0001D7E1. x")), (NumberedPrefix{1, 6}))
        << "two digits of two UTF-16 units each";
    EXPECT_EQ(numberedPrefixLength(QStringLiteral(". x")), std::nullopt);
}

// Lines are cut at every line feed wherever it stands among the units (the cut looks at
// several units at a time): lines of every length from none up, runs of empty lines, a
// feed first and last, a text that ends inside a stretch of units.
TEST(MarkdownReader, EveryLineFeedEndsALine)
{
    // Builds texts of 0 to 39 units from lines whose lengths run 0, 3, 6, 9, 1, 4, and so on, as
    // (length + 3) % 11. This gives empty lines and lines ending at every place among the units.
    for (int total = 0; total < 40; ++total) {
        QString text;
        for (int length = 0; text.size() < total; length = (length + 3) % 11) {
            for (int i = 0; i < length && text.size() < total; ++i)
                text += QChar(u'a' + i);
            // A feed follows a line only while the total is not yet reached, so a text can end in
            // the middle of a line.
            if (text.size() < total)
                text += u'\n';
        }
        // Each text is also tried with a leading and with a trailing feed; the paragraphs must
        // show exactly the lines split gives.
        for (const QString &note : {text, QLatin1Char('\n') + text, text + QLatin1Char('\n')}) {
            const MdDoc doc = toAttributed(note);
            QStringList shown;
            for (const MdParagraph &paragraph : doc.paragraphs)
                shown.append(paragraph.text());
            EXPECT_EQ(shown, note.split(u'\n')) << codePoints(note);
        }
    }
}

// The runs' text of a note is cut from one buffer the paragraphs share. Each paragraph
// still changes on its own, as the editor's model changes them (text added to a run, a
// unit deleted, marks set over a part, a unit overwritten), and a paragraph kept after
// its document is gone keeps its text.
TEST(MarkdownReader, ParagraphsSharingTheNotesBufferChangeOneAtATime)
{
    const QString journal = SampleJournal::Generator(11).generate(60'000);
    // Held in an optional so the document can be destroyed later while copies of its paragraphs
    // live on.
    std::optional<MdDoc> doc(toAttributed(journal));
    // A second reading: equal, with a buffer of its own.
    MdDoc expected = toAttributed(journal);
    ASSERT_EQ(*doc, expected);

    // Read one after another: each run's text stands right after the one read before it
    // (and its closing zero unit) in the one buffer. Glyphs, dashes and cards' characters
    // are values shared by every note, and runs joined in the reading are strings of
    // their own.
    qsizetype pieces = 0;
    qsizetype adjacent = 0;
    const MdRun *previous = nullptr;
    for (const MdParagraph &paragraph : doc->paragraphs) {
        if (paragraph.card || paragraph.rawBlock)
            continue;
        for (const MdRun &run : paragraph.runs) {
            if (run.glyph)
                continue;
            ++pieces;
            // A run counts when its text starts exactly one unit past the end of the previous
            // run's text.
            adjacent += previous && run.text.constData() == previous->text.constData() + previous->text.size() + 1;
            previous = &run;
        }
    }
    EXPECT_GT(pieces, 1000);
    // Most, not all, runs must chain: with 2000 pieces, more than 1800 must be adjacent.
    EXPECT_GT(adjacent, pieces * 9 / 10);

    // Applies one of four edits chosen by k % 4. The same edit goes to both readings, so the two
    // stay equal only if an edit reaches no other paragraph.
    const auto change = [](MdParagraph &paragraph, qsizetype k) {
        if (paragraph.runs.isEmpty())
            return;
        switch (k % 4) {
        case 0: paragraph.runs.last().text += QStringLiteral("追記"); break;
        case 1: paragraph.remove({0, 1}); break;
        case 2:
            MdRuns::restyle(paragraph.runs, {0, paragraph.length() / 2}, [](MdRun &run) { run.bold = true; });
            break;
        default: paragraph.runs.first().text[0] = u'X'; break;
        }
    };
    qsizetype changed = 0;
    for (qsizetype k = 0; k < doc->paragraphs.size(); ++k) {
        MdParagraph &paragraph = doc->paragraphs[k];
        // Cards and paragraphs without runs are left unchanged.
        if (paragraph.card || paragraph.runs.isEmpty())
            continue;
        change(paragraph, k);
        change(expected.paragraphs[k], k);
        ++changed;
        // Its neighbours read as before.
        if (k > 0) {
            ASSERT_EQ(doc->paragraphs[k - 1], expected.paragraphs[k - 1]) << "paragraph " << k - 1;
        }
        if (k + 1 < doc->paragraphs.size()) {
            ASSERT_EQ(doc->paragraphs[k + 1], expected.paragraphs[k + 1]) << "paragraph " << k + 1;
        }
    }
    // More than 500 paragraphs must have been edited for the neighbour checks to mean anything.
    EXPECT_GT(changed, 500);
    EXPECT_EQ(*doc, expected);

    QList<MdParagraph> kept;
    // Copies every seventh paragraph, so kept[i] matches expected.paragraphs[i * 7].
    for (qsizetype k = 0; k < doc->paragraphs.size(); k += 7)
        kept.append(doc->paragraphs[k]);
    // Destroys the document; the copies must still read and change on their own.
    doc.reset();
    for (qsizetype i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(kept[i], expected.paragraphs[i * 7]) << "paragraph " << i * 7;
        change(kept[i], i);
        change(expected.paragraphs[i * 7], i);
        EXPECT_EQ(kept[i], expected.paragraphs[i * 7]) << "paragraph " << i * 7;
    }
}

// Every string a card or a marker line keeps from the note: the editor holds these for as
// long as it shows the paragraph.
QList<QString *> keptStrings(MdParagraph &paragraph)
{
    // Gives pointers into the paragraph, so the test can change each string in place: the raw line
    // and card source first, then every string field of the card's alternative. Overloaded needs
    // one lambda for each alternative std::visit can meet.
    QList<QString *> strings;
    if (paragraph.rawBlock)
        strings.append(&*paragraph.rawBlock);
    if (paragraph.cardSource)
        strings.append(&*paragraph.cardSource);
    if (!paragraph.card)
        return strings;
    std::visit(Overloaded{
                   [&](TearLineCard &card) { strings.append(&card.marker); },
                   [&](ImageCard &card) { strings << &card.title << &card.sourceText; },
                   [&](FileCard &card) { strings << &card.title << &card.sourceText; },
                   [&](TableModel &card) {
                       for (QStringList &row : card.rows) {
                           for (QString &cell : row)
                               strings.append(&cell);
                       }
                   },
                   [&](CodeModel &card) { strings << &card.text << &card.language; },
                   [&](ToggleModel &card) { strings << &card.title << &card.body; },
                   [&](TaskModel &card) {
                       strings.append(&card.title);
                       // A due value is included only when one is set.
                       if (card.due)
                           strings.append(&*card.due);
                   },
                   [&](WishModel &card) { strings.append(&card.title); },
                   [&](ScheduleModel &card) {
                       strings.append(&card.day);
                       for (ScheduleModel::Row &row : card.rows)
                           strings << &row.time << &row.text;
                   },
               },
               *paragraph.card);
    return strings;
}

// The allocation a string's text lives in (a copy shares it).
const void *allocationOf(QString text)
{
    // Two strings with the same d_ptr share one allocation; the test compares these addresses.
    return text.data_ptr().d_ptr();
}

// Cards' and marker lines' text are strings of their own, never cut from the buffer the
// runs' text shares nor from one another's (a card kept for good would otherwise keep the
// rest of that buffer alive); each string changes on its own.
TEST(MarkdownReader, CardsTextIsHeldByStringsOfItsOwn)
{
    // Holds nine cards, one of each card kind; the note-break line is no card and keeps its raw
    // line instead.
    const QString note = QStringLiteral(
        "<!-- tear-line:2025-03-01T09:00:00Z id:Tt1234aB -->\n"
        "今日のメモ\n"
        "<!-- note-break:2025-03-01T10:00:00Z id:Nb5678cD -->\n"
        "![写真](narvelo://att/0a1b.png){width=50%}\n"
        "[資料.pdf](narvelo://att/2c3d.pdf)\n"
        "| 項目 | 値 |\n| --- | --- |\n| 体重 | 62.5 |\n"
        "```cpp\nint x;\n\n}\n```\n"
        "<details open>\n<summary>詳細</summary>\n- 中の項目\n本文\n</details>\n"
        "- [ ] 請求書を送る <!-- task:due=2025-03-02 -->\n"
        "- [ ] 京都に行く <!-- wish -->\n"
        "<!-- schedule:2025-03-01 -->\n09:00|朝会\n12:30|Lunch | with team\n<!-- /schedule -->\n"
        "最後の行");
    MdDoc doc = toAttributed(note);
    const MdDoc expected = toAttributed(note);
    // The allocation the runs share, taken from the plain line read after the tear-line.
    const void *runs = allocationOf(doc.paragraphs[1].runs.first().text);
    QList<QString *> strings;
    qsizetype cards = 0;
    for (MdParagraph &paragraph : doc.paragraphs) {
        cards += bool(paragraph.card);
        strings += keptStrings(paragraph);
    }
    ASSERT_EQ(cards, 9);
    ASSERT_EQ(strings.size(), 24);
    QSet<const void *> allocations;
    for (const QString *string : std::as_const(strings)) {
        if (string->isEmpty())
            continue;
        // Each non-empty string must have an allocation seen nowhere else, and none may be the
        // runs' buffer.
        EXPECT_FALSE(allocations.contains(allocationOf(*string))) << string->toStdString();
        allocations.insert(allocationOf(*string));
        EXPECT_NE(allocationOf(*string), runs) << string->toStdString();
    }

    // One string after another changes; every other one reads as before.
    for (QString *string : std::as_const(strings))
        *string += QStringLiteral("追記");
    // Reading the note again still gives the first reading, so the appends reached nothing a new
    // reading uses.
    const MdDoc again = toAttributed(note);
    EXPECT_EQ(again, expected);
    // Each paragraph must equal a copy of its first reading with the same appends, so every append
    // changed its own string only.
    for (qsizetype i = 0; i < doc.paragraphs.size(); ++i) {
        MdParagraph changed = expected.paragraphs[i];
        for (QString *string : keptStrings(changed))
            *string += QStringLiteral("追記");
        EXPECT_EQ(doc.paragraphs[i], changed) << "paragraph " << i;
    }
}

// The journal pairs dates with the reader's paragraphs through the same grouping.
TEST(BlockGrouper, GroupsExactlyTheReadersBlocks)
{
    const QStringList lines = QString::fromUtf16(
        u"a\n<details>\n<summary>t</summary>\nb\n</details>\n| x |\n| y |\n```\ncode\n```\n"
        u"<!-- schedule:2025-03-01 -->\n09:00|x\n<!-- /schedule -->\n```\ntail\n<details>\n</details>")
                                  .split(u'\n');
    const BlockGrouper grouper(lines);
    QList<BlockGrouper::Match> matches;
    // Each match starts where the last one ended; this loop needs every end to lie past its start.
    for (qsizetype i = 0; i < lines.size(); i = matches.last().end)
        matches.append(grouper.match(i));
    const QList<BlockGrouper::Match> expected{
        {std::nullopt, 1}, {BlockKind::toggle, 5}, {BlockKind::table, 7}, {BlockKind::code, 10},
        {BlockKind::schedule, 13}, {std::nullopt, 14}, {std::nullopt, 15}, {std::nullopt, 16}, {std::nullopt, 17},
    };
    EXPECT_EQ(matches, expected);
    // The reader makes one paragraph per match; no empty paragraph is added, because the last
    // block is no card.
    EXPECT_EQ(toAttributed(lines.join(u'\n')).paragraphs.size(), expected.size());
}

} // namespace
