#include "CodecTestSupport.h"
#include "SampleJournal.h"

#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <random>

using namespace MarkdownAppKit;

namespace {

// A failing note in hex, so invisible characters show.
std::string codePoints(const QString &text)
{
    QString out;
    for (char32_t c : text.toUcs4())
        out += QString::number(c, 16) + u' ';
    return out.toStdString();
}

QString roundTrip(const QString &markdown)
{
    return markdownLines(toAttributed(markdown)).join(u'\n');
}

// Notes as they are kept, read and written back byte for byte.
TEST(MarkdownRoundTrip, DocumentsComeBackUnchanged)
{
    const char16_t *const documents[] = {
        u"<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH tags=仕事,idea -->\n"
        u"<!-- note-break:2025-03-02T09:31:05Z id:Zz9yX8wV -->\n"
        u"## 今日のこと\n"
        u"朝は**雨**。`make` が *遅い*。\n"
        u"- 牛乳\n- パン\n\n"
        u"1. 企画書\n\n2. 見積もり\n3. 送付\n"
        u"- [ ] 電話する\n- [x] 予約\n"
        u"> 引用文\n"
        u"---\n"
        u"![写真](narvelo://att/0123456789abcdef0123456789abcdef.jpg){width=62%}{align=center}\n"
        u"[契約書.pdf](narvelo://att/fedcba9876543210fedcba9876543210.pdf)\n"
        u"| 項目 | 値 |\n| --- | --- |\n| 体重 | 62.5 |\n"
        u"```python\nprint('hi')\n\n```\n"
        u"<details open>\n<summary>詳細</summary>\n- 中身\n</details>\n"
        u"- [ ] 請求書 <!-- task:due=2025-03-05 -->\n"
        u"- [x] 京都 <!-- wish -->\n"
        u"<!-- schedule:2025-03-02 -->\n09:00|朝会\n18:00|夕食 | 友人\n<!-- /schedule -->\n"
        u"<!-- note-break -->\n"
        u"\n"
        u"<!-- tear-line:2025-03-01T08:00:00Z -->\n"
        u"最初のメモ",
        // Windows line ends stay in their lines.
        u"# 見出し\r\n- a\r\n1. b\r\n2. c\r\n```js\r\nx\r\n```\r\n> q\r\n",
        u"\n\n\nblank lines only above\n\n",
        u"two *marks* on **one** line, `code`, and unmatched * stars ** and ` ticks",
        // Lines already guarded stay as they are.
        u"```\n\u200B```\n\u200B<!-- note-break -->\n```\n<details>\n<summary>t</summary>\n\u200B</details>\n</details>\nend",
        u"links inline [a](b) and ![c](d) stay text; a [bare](link) line below\n[bare](link)\nz",
        u"literal \uFFFC, \u2028 and \u2029 characters stay",
    };
    for (const char16_t *text : documents) {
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
        {u"`**a**`", u"**`a`**"},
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

} // namespace
