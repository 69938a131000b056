#include "CodecTestSupport.h"
#include "SampleJournal.h"

#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace MarkdownAppKit;

namespace {

QString roundTrip(const QString &markdown)
{
    return markdownLines(toAttributed(markdown)).join(u'\n');
}

// Notes as they are kept, read and written back byte for byte.
TEST(MarkdownRoundTrip, DocumentsComeBackUnchanged)
{
    for (const char16_t *text : CodecTestSupport::kRoundTripNotes) {
        const QString markdown = QString::fromUtf16(text);
        EXPECT_EQ(roundTrip(markdown), markdown);
    }
}

// What the writer normalises, each a fixed point once written.
TEST(MarkdownRoundTrip, DocumentedNormalisations)
{
    const std::pair<const char16_t *, const char16_t *> cases[] = {
        {u"* star bullet", u"- star bullet"},
        {u"3. a\n5. b\n\n9. c\nx\n4. d", u"1. a\n2. b\n\n3. c\nx\n1. d"},
        {u"１. full-width", u"1. full-width"},
        {u"# **bold** *italic* `code`", u"# bold italic `code`"},
        {u"# \n> \n", u"\n\n"},
        {u"  ![ a ](x.png){width=0.5}{align=left}{foo=bar}  ", u"![a](x.png){width=50%}\n"},
        {u"![a](x.png){width=100%}{align=center}", u"![a](x.png){align=center}\n"},
        {u"![a](x.png){width=49.5%}", u"![a](x.png){width=50%}\n"},
        {u"![a](x.png){width=nan}{align=right}", u"![a](x.png){align=right}\n"},
        {u"[](dir/notes.txt)", u"[notes.txt](dir/notes.txt)\n"},
        {u"[a\u3000](x)", u"[a](x)\n"},
        {u"|a|b|\n|1|", u"| a | b |\n| --- | --- |\n| 1 |  |\n"},
        {u"| a |\n|:--:|\n| 1 | 2 |", u"| a |  |\n| --- | --- |\n| 1 | 2 |\n"},
        {u"- [ ] t  <!-- task -->", u"- [ ] t  <!-- task -->\n"},
        {u"*a**b*", u"*ab*"},
        {u"`a``b`", u"`ab`"},

        {u"\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014", u"---"},
        {u"x\n<!-- tear-line:2025-03-01T08:00:00Z -->", u"x\n<!-- tear-line:2025-03-01T08:00:00Z -->\n"},
    };
    for (const auto &[input, output] : cases) {
        const QString in = QString::fromUtf16(input);
        const QString out = QString::fromUtf16(output);
        EXPECT_EQ(roundTrip(in), out) << in.toStdString();
        EXPECT_EQ(roundTrip(out), out) << out.toStdString();
    }
}

// The text the editor shows, list glyphs aside (numbered items are renumbered).
QString shownText(const MdDoc &doc)
{
    QStringList lines;
    for (const MdParagraph &paragraph : doc.paragraphs) {
        QString line;
        for (const MdRun &run : paragraph.runs) {
            if (!run.glyph)
                line += run.text;
        }
        lines.append(line);
    }
    return lines.join(u'\n');
}

// Notes whose first save used to read back differently: stars the reader paired inside a
// code span, text stars the writer left where they pair on the next read. The first save
// is a fixed point and the editor shows the same text before and after it.
TEST(MarkdownRoundTrip, FirstSaveIsAFixedPointAndKeepsTheShownText)
{
    const char16_t *const notes[] = {
        u"``a*b`*",
        u"*a`* b*c`*",
        u"## ****a```b```c**",
        u"# `**a**` b",
        u"`**a**`",
        u"**a*`b*`c**",
        u"| a\u2029 | \u2029b |\n| --- | --- |\n| \u2029 | 1 |",
    };
    // Stars the writer cannot keep as text: the first save may convert them, but then
    // writes what it converted to the same way every time.
    const char16_t *const unwritable[] = {
        u"******x*************x******x**8***",
    };
    for (const char16_t *text : notes) {
        const QString note = QString::fromUtf16(text);
        SCOPED_TRACE(codePoints(note));
        const MdDoc first = toAttributed(note);
        const QString once = markdownLines(first).join(u'\n');
        const MdDoc second = toAttributed(once);
        EXPECT_EQ(markdownLines(second).join(u'\n'), once);
        EXPECT_EQ(shownText(second), shownText(first));
    }
    // Converted, these stars left a line that began like a table: it is guarded.
    static constexpr char16_t kTableLike[] = u"***|*****`\0`***\uFFFD`!`d*";
    QStringList unwritableNotes{QString::fromUtf16(kTableLike, qsizetype(std::size(kTableLike)) - 1)};
    for (const char16_t *text : unwritable)
        unwritableNotes.append(QString::fromUtf16(text));
    for (const QString &note : unwritableNotes) {
        const QString once = roundTrip(note);
        EXPECT_EQ(roundTrip(once), once) << codePoints(once);
    }
}

// Plain paragraphs whose text begins like a block, typed or left by marks the reader
// consumed: each is written with one leading U+200B, reads back as the same plain text
// (the guard never shows), and a second save writes the same line (the guard never
// accumulates). Text that opens no block is written as it stands.
TEST(MarkdownRoundTrip, PlainTextThatBeginsLikeABlockStaysPlain)
{
    const char16_t *const blockLike[] = {
        u"| a | b |", u"|", u"- item", u"* item", u"- [ ] box", u"- [x] done",
        u"- [ ] t  <!-- task -->", u"1. one", u"\uFF11. full-width", u"> quote", u"# h", u"## h",
        u"### h", u"# ", u"> ", u"---", u"<!-- note-break -->", u"<!-- note-break:2025-03-01T08:00:00Z id:Ab3dE5gH -->",
        u"<!-- tear-line:2025-03-01T08:00:00Z -->", u"![a](x.png)",
        u"  ![a](x.png)", u"[a](x)",
        // Image and link lines may stand after any space, an ideographic or no-break one too.
        u"\u3000![a](x.png)", u"\u00A0[a](x)",
        // The user's own leading U+200B before block-like text stays theirs.
        u"\u200B- item", u"\u200B\u200B| a |", u"\u200B```",
    };
    const char16_t *const asTyped[] = {
        u"a - b", u"(note)", u"1990\u5E74", u"#tag", u"-x", u">x", u"!", u"[x", u"<b>", u"\u200Bplain",
        u"\u200B", u"**- bold**",
        // Nothing below closes these, so they read back as plain text unguarded.
        u"```", u"```cpp", u"<details>", u"<details open>", u"</details>", u"<!-- schedule:2025-03-02 -->",
    };
    auto plainDoc = [](const QString &text) {
        MdDoc doc;
        MdParagraph paragraph;
        paragraph.runs = inlineParsed(text);
        doc.paragraphs.append(paragraph);
        return doc;
    };
    for (const char16_t *text : blockLike) {
        const MdDoc doc = plainDoc(QString::fromUtf16(text));
        const QString once = markdownLines(doc).join(u'\n');
        SCOPED_TRACE(codePoints(once));
        EXPECT_EQ(once, QChar(kBodyGuard) + serializeInline(doc.paragraphs.first().runs));
        const MdDoc back = toAttributed(once);
        ASSERT_EQ(back.paragraphs.size(), 1);
        EXPECT_EQ(back.paragraphs.first(), doc.paragraphs.first());
        EXPECT_EQ(shownText(back), shownText(doc));
        EXPECT_EQ(roundTrip(once), once);
    }
    for (const char16_t *text : asTyped) {
        const MdDoc doc = plainDoc(QString::fromUtf16(text));
        const QString once = markdownLines(doc).join(u'\n');
        SCOPED_TRACE(codePoints(once));
        EXPECT_EQ(once, serializeInline(doc.paragraphs.first().runs));
        EXPECT_EQ(toAttributed(once).paragraphs.first(), doc.paragraphs.first());
    }
    // Plain lines that open a block only together (a fence pair, a toggle, a schedule), and
    // a plain fence that a code card below would close: the opener is guarded.
    const std::vector<const char16_t *> together[] = {
        {u"```", u"x", u"```"},
        {u"<details>", u"<summary>t</summary>", u"b", u"</details>"},
        {u"<!-- schedule:2025-03-02 -->", u"09:00|a", u"<!-- /schedule -->"},
        {u"```", u"```", u"x", u"```"},
    };
    for (const std::vector<const char16_t *> &lines : together) {
        MdDoc doc;
        for (const char16_t *line : lines)
            doc.paragraphs.append(plainDoc(QString::fromUtf16(line)).paragraphs.first());
        const QString once = markdownLines(doc).join(u'\n');
        SCOPED_TRACE(codePoints(once));
        EXPECT_TRUE(once.startsWith(QChar(kBodyGuard)));
        EXPECT_EQ(toAttributed(once), doc);
        EXPECT_EQ(roundTrip(once), once);
    }
    MdDoc fenceAboveCode = plainDoc(QStringLiteral("```"));
    fenceAboveCode.paragraphs.append(toAttributed(QStringLiteral("```\ncode\n```")).paragraphs);
    const QString written = markdownLines(fenceAboveCode).join(u'\n');
    EXPECT_EQ(written, QString(QChar(kBodyGuard) + QStringLiteral("```\n```\ncode\n```\n")));
    EXPECT_EQ(roundTrip(written), written);
}

// A fuzz find: the reader takes the leading stars as marks, so the plain paragraph's own
// text begins with "|"; written as it stood, it read back as a table on the second save.
TEST(MarkdownRoundTrip, ConsumedMarksLeaveTextThatBeginsLikeATable)
{
    const QString note = QStringLiteral("***|*****`****!*H**g****");
    const MdDoc first = toAttributed(note);
    const QString once = markdownLines(first).join(u'\n');
    const MdDoc second = toAttributed(once);
    EXPECT_EQ(markdownLines(second).join(u'\n'), once) << codePoints(once);
    EXPECT_EQ(shownText(second), shownText(first));
    EXPECT_FALSE(shownText(second).contains(QChar(kBodyGuard)));
}

TEST(MarkdownRoundTrip, GeneratedJournalComesBackUnchanged)
{
    const QString journal = SampleJournal::Generator(7).generate(1 << 30, 300);
    const MdDoc doc = toAttributed(journal);
    const QStringList lines = markdownLines(doc);
    ASSERT_EQ(lines.size(), doc.paragraphs.size());
    const QString written = lines.join(u'\n');
    if (written != journal) {
        const QStringList a = journal.split(u'\n');
        const QStringList b = written.split(u'\n');
        for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
            ASSERT_EQ(b.at(i), a.at(i)) << "line " << i + 1;
        FAIL() << "line counts differ: " << a.size() << " and " << b.size();
    }

    // It holds every kind of paragraph.
    QSet<int> kinds;
    for (const MdParagraph &p : doc.paragraphs) {
        if (p.kind)
            kinds.insert(rawValue(*p.kind));
        if (p.headingLevel)
            kinds.insert(100 + p.headingLevel);
    }
    for (int kind = 0; kind < kBlockKindCount; ++kind)
        EXPECT_TRUE(kinds.contains(kind)) << caseName(BlockKind(kind)).data();
    EXPECT_TRUE(kinds.contains(101) && kinds.contains(102));
}

// Random lines built from the grammar's pieces: whatever the reader makes of them, the
// first save is a fixed point, and no letter the user wrote is lost on the way. (A CR in
// the middle of a table line is left out: the table writes it as a space, which the next
// read trims.)
TEST(MarkdownRoundTrip, RandomNotesAreStableAndKeepTheirLetters)
{
    const char16_t *const pieces[] = {
        u"", u"a", u"日本", u" ", u"\t", u"*", u"**", u"`", u"- ", u"* ", u"- [ ] ", u"- [x] ", u"1. ", u"12. ",
        u"# ", u"## ", u"> ", u"---", u"|", u" | ", u"```", u"```js", u"<details>", u"<details open>",
        u"<summary>s</summary>", u"</details>", u"<!-- schedule:2025-03-01 -->", u"09:00|x", u"<!-- /schedule -->",
        u"<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH -->", u"<!-- note-break -->",
        u"<!-- note-break:2025-03-01T08:00:00Z -->", u"![i](p.png)", u"{width=50%}", u"{align=center}", u"[l](q)",
        u" <!-- task -->", u" <!-- wish -->", u"\u0301", u"\uFFFC", u"\u200B", u"\u2014", u"😀", u"[", u"]",
        u"(", u")",
    };
    auto letters = [](const QString &text) {
        QHash<char32_t, int> count;
        for (char32_t c : text.toUcs4()) {
            if (QChar::isLetter(c))
                ++count[c];
        }
        return count;
    };
    std::mt19937 random(20250301);
    for (int round = 0; round < 3000; ++round) {
        QStringList lines;
        const int lineCount = 1 + int(random() % 12);
        for (int l = 0; l < lineCount; ++l) {
            QString line;
            const int pieceCount = int(random() % 6);
            for (int p = 0; p < pieceCount; ++p)
                line += QString::fromUtf16(pieces[random() % std::size(pieces)]);
            // Some lines end in CR, as in a note with Windows line ends.
            if (random() % 4 == 0)
                line += u'\r';
            lines.append(line);
        }
        const QString note = lines.join(u'\n');
        const QString once = roundTrip(note);
        ASSERT_EQ(roundTrip(once), once) << "note: " << codePoints(note);
        // Repeated image attribute blocks are written once: their letters do not count.
        const QHash<char32_t, int> before =
            letters(QString(note).remove(QStringLiteral("{width=50%}")).remove(QStringLiteral("{align=center}")));
        const QHash<char32_t, int> after = letters(once);
        for (auto it = before.begin(); it != before.end(); ++it)
            ASSERT_GE(after.value(it.key()), it.value()) << "note: " << codePoints(note);
    }
}

// Random cards of every kind, written and read again: the card comes back as it was,
// except that body lines the writer guards keep their leading U+200B; the paragraph after
// the card is untouched, and a second save changes nothing.
TEST(MarkdownRoundTrip, RandomCardsComeBackThroughTheCodec)
{
    std::mt19937 random(4242);
    auto pick = [&](const QStringList &items) { return items.at(qsizetype(random() % items.size())); };
    const QStringList bodyLines{
        "", "a", "本文 *x*", "```", "```js", "``", "</details>", "<details>", "<details open>",
        "<summary>s</summary>", "<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH -->",
        "<!-- note-break:2025-03-01T08:00:00Z -->", "<!-- note-break -->", "| t |", "- [ ] x", "---",
        "<!-- schedule:2025-03-01 -->", "<!-- /schedule -->", "\r", " </details>",
    };
    const QStringList titles{"", "a", " x ", "見出し", "**b**", "<!-- task -->", "a <!-- wish", "`c`", "|"};
    const QStringList cells{"", "a", "値", "---", ":-:", "**b**"};
    const QStringList addresses{"narvelo://att/0123456789abcdef0123456789abcdef.png", "pics/猫.png",
                                "https://例え.jp/a b.png", "file:///tmp/x.png", "x)y.png"};
    auto body = [&] {
        QStringList lines;
        for (int k = int(random() % 5); k > 0; --k)
            lines.append(pick(bodyLines));
        return lines.join(u'\n');
    };
    auto unguarded = [](QString text) {
        QStringList lines = text.split(u'\n');
        for (QString &line : lines) {
            if (line.startsWith(QChar(kBodyGuard)))
                line.remove(0, 1);
        }
        return lines.join(u'\n');
    };

    for (int round = 0; round < 3000; ++round) {
        MdCard card;
        switch (random() % 9) {
        case 0: card = TearLineCard{pick({"<!-- tear-line:2025-03-01T08:00:00Z -->",
                                          "<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH tags=仕事,a b -->"})};
            break;
        case 1: {
            const QString address = pick(addresses);
            const double widths[] = {1.0, 0.35, 0.5, 0.62, 0.99};
            card = ImageCard{safeMarkdownLabel(pick(titles)), *resourceURL(address), address,
                             widths[random() % std::size(widths)], ImageAlignment(random() % 3)};
            break;
        }
        case 2: {
            const QString address = pick(addresses);
            card = FileCard{safeMarkdownLabel(pick(titles)), *resourceURL(address), address};
            break;
        }
        case 3: {
            TableModel table;
            const int columns = 1 + int(random() % 3);
            for (int r = 1 + int(random() % 3); r > 0; --r) {
                QStringList row;
                for (int c = 0; c < columns; ++c)
                    row.append(pick(cells));
                table.rows.append(row);
            }
            card = table;
            break;
        }
        case 4: card = CodeModel{body(), pick({"", "js", "c++"})}; break;
        case 5: card = ToggleModel{pick(titles), body(), random() % 2 == 0}; break;
        case 6: card = TaskModel{pick(titles), random() % 2 == 0,
                                 random() % 2 ? std::optional<QString>("2024-02-29") : std::nullopt};
            break;
        case 7: card = WishModel{pick(titles), random() % 2 == 0}; break;
        default: {
            ScheduleModel schedule{"2025-03-01", {}};
            for (int r = int(random() % 3); r > 0; --r)
                schedule.rows.append({QString::asprintf("%02d:%02d", int(random() % 24), int(random() % 60)),
                                      pick(titles)});
            card = schedule;
            break;
        }
        }
        const MdDoc doc{{MdParagraph::fromCard(card), MdParagraph::fromText(QStringLiteral("after"))}};
        const QString text = markdownLines(doc).join(u'\n');
        SCOPED_TRACE(codePoints(text));
        const MdDoc reread = toAttributed(text);
        ASSERT_EQ(reread.paragraphs.size(), 2);
        EXPECT_EQ(reread.paragraphs.at(1).text(), QStringLiteral("after"));
        ASSERT_TRUE(reread.paragraphs.at(0).card);
        MdCard back = *reread.paragraphs.at(0).card;
        if (auto *code = std::get_if<CodeModel>(&back))
            code->text = unguarded(code->text);
        if (auto *toggle = std::get_if<ToggleModel>(&back))
            toggle->body = unguarded(toggle->body);
        EXPECT_EQ(back, card);
        EXPECT_EQ(markdownLines(reread).join(u'\n'), text);
    }
}

} // namespace
