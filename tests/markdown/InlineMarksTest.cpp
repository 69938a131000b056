#include "markdown/InlineMarks.h"

#include "foundation/Text.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace MarkdownAppKit;

// Readable failure output for the texts compared below.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

enum : quint8 { kCode = 1, kBold = 2, kItalic = 4 };

// "a{i:b}c": marked runs in braces with their flags (c code, b bold, i italic).
QString render(const QList<MdRun> &runs)
{
    QString out;
    for (const MdRun &r : runs) {
        QString flags;
        if (r.code) flags += u'c';
        if (r.bold) flags += u'b';
        if (r.italic) flags += u'i';
        if (r.card) flags += u'#';
        out += flags.isEmpty() ? r.text : u'{' + flags + u':' + r.text + u'}';
    }
    return out;
}

QString converted(const QString &text)
{
    QList<MdRun> runs{MdRun{text}};
    applyInline(runs);
    return render(runs);
}

// --- The rules written out literally, restarting after every match -------------------
// Slow on purpose: it is the yardstick the indexed implementation is checked against.

QStringList clusters(const QString &text)
{
    const QList<qsizetype> starts = Text::graphemeStarts(text);
    QStringList out;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts.at(i + 1) : text.size();
        out.append(text.mid(starts.at(i), end - starts.at(i)));
    }
    return out;
}

qsizetype unitsOf(const QStringList &chars, qsizetype count)
{
    qsizetype total = 0;
    for (qsizetype i = 0; i < count; ++i)
        total += chars.at(i).size();
    return total;
}

std::optional<std::pair<qsizetype, qsizetype>> literalFind(const QStringList &chars, InlineKind kind)
{
    const QString mark = inlineMark(kind);
    const QStringList open = clusters(mark);
    const qsizetype n = chars.size();
    const qsizetype lo = open.size();
    auto spells = [&](qsizetype at) {
        for (qsizetype k = 0; k < lo; ++k) {
            if (at + k >= n || chars.at(at + k) != open.at(k))
                return false;
        }
        return true;
    };
    for (qsizetype i = 0; i + lo <= n; ++i) {
        if (!spells(i))
            continue;
        if (mark == u"*" && ((i > 0 && chars.at(i - 1) == u"*") || (i + 1 < n && chars.at(i + 1) == u"*")))
            continue;
        for (qsizetype j = i + lo; j + lo <= n; ++j) {
            if (chars.at(j) == u"\n")
                break;
            if (!spells(j) || j < i + lo + 1)
                continue;
            const QStringList inner = chars.mid(i + lo, j - i - lo);
            bool ok = inner.first() != u" " && inner.last() != u" ";
            for (const QString &c : inner)
                ok = ok && !open.contains(c);
            if (ok)
                return std::make_pair(unitsOf(chars, i), unitsOf(chars, j + lo));
        }
    }
    return std::nullopt;
}

struct Styled
{
    QString text;
    std::vector<quint8> flags;
    bool operator==(const Styled &) const = default;
};

Styled literalApply(const QString &input)
{
    Styled s{input, std::vector<quint8>(size_t(input.size()), 0)};
    for (bool again = true; again;) {
        again = false;
        for (qsizetype start = 0; start <= s.text.size() && !again;) {
            qsizetype end = s.text.indexOf(u'\n', start);
            if (end < 0)
                end = s.text.size();
            const QStringList chars = clusters(s.text.mid(start, end - start));
            // A star inside a code span is code text, not a mark.
            QStringList starSearch = chars;
            for (qsizetype i = 0, u = start; i < chars.size(); u += chars.at(i).size(), ++i) {
                if (chars.at(i) == u"*" && (s.flags[size_t(u)] & kCode))
                    starSearch[i] = QStringLiteral("o");
            }
            for (InlineKind kind : kInlineKinds) {
                const auto found = literalFind(kind == InlineKind::code ? chars : starSearch, kind);
                if (!found)
                    continue;
                const qsizetype len = inlineMark(kind).size();
                const qsizetype open = start + found->first;
                const qsizetype close = start + found->second - len;
                const quint8 flag = kind == InlineKind::code ? kCode : kind == InlineKind::bold ? kBold : kItalic;
                for (qsizetype u = open + len; u < close; ++u)
                    s.flags[size_t(u)] |= flag;
                s.text.remove(close, len);
                s.flags.erase(s.flags.begin() + close, s.flags.begin() + close + len);
                s.text.remove(open, len);
                s.flags.erase(s.flags.begin() + open, s.flags.begin() + open + len);
                again = true;
                break;
            }
            start = end + 1;
        }
    }
    return s;
}

Styled styled(const QList<MdRun> &runs)
{
    Styled s;
    for (const MdRun &r : runs) {
        s.text += r.text;
        const quint8 f = (r.code ? kCode : 0) | (r.bold ? kBold : 0) | (r.italic ? kItalic : 0);
        s.flags.insert(s.flags.end(), size_t(r.text.size()), f);
    }
    return s;
}

// --- Cases -------------------------------------------------------------------------

namespace {

// The runs `inlineFlags` says the text reads as.
QList<MdRun> fromFlags(const QString &text)
{
    std::vector<quint8> flags;
    inlineFlags(text, flags);
    QList<MdRun> runs;
    for (qsizetype u = 0; u < text.size(); ++u) {
        if (flags[size_t(u)] & kMarkDeleted)
            continue;
        MdRun run{text.mid(u, 1)};
        run.code = flags[size_t(u)] & kMarkCode;
        run.bold = flags[size_t(u)] & kMarkBold;
        run.italic = flags[size_t(u)] & kMarkItalic;
        MdRuns::append(runs, run);
    }
    return runs;
}

} // namespace

TEST(InlineMarks, ConversionTable)
{
    struct Case
    {
        const char *name;
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {"italic", "a*b*c", "a{i:b}c"},
        {"bold", "**x**", "{b:x}"},
        {"three stars: bold found first, then italic", "***x***", "{bi:x}"},
        {"bold with inner spaces stays", "** x **", "** x **"},
        {"italic starting with a space stays", "* x*", "* x*"},
        {"italic ending with a space stays", "*x *", "*x *"},
        {"close of italic is not checked", "*a**", "{i:a}*"},
        {"star inside code finds no partner", "`a*b`", "{c:a*b}"},
        {"stars inside code are code text", "`**x**`", "{c:**x**}"},
        {"a star inside code pairs with no star outside", "``a*b`*", "`{c:a*b}*"},
        {"nor opens a pair that closes outside", "*a`* b*c`*", "{i:a}{ci:* b*c}"},
        {"bold around code with stars", "**`*a*`**", "{cb:*a*}"},
        {"two code pairs", "`a` and `b`", "{c:a} and {c:b}"},
        {"empty code stays", "``", "``"},
        {"empty bold stays", "****", "****"},
        {"opening without closing stays", "*abc", "*abc"},
        {"code wins over a bold pair to its left", "**a `b` c**", "{b:a }{cb:b}{b: c}"},
        {"line feed stops the scan", "*a\nb*", "*a\nb*"},
        {"pairs on both sides of a line feed", "*a*\n`b`", "{i:a}\n{c:b}"},
        {"after an emoji", "😀*x*", "😀{i:x}"},
        {"star with a combining accent is no mark", "*\u0301x*", "*\u0301x*"},
        {"combining accent inside the inner text", "*e\u0301*", "{i:e\u0301}"},
        {"a prepended mark takes the star after it", "\u0600*x*", "\u0600*x*"},
        {"a prepended mark takes the space after it", "\u0600 *x*", "\u0600 {i:x}"},
        {"kana and kanji around marks", "今日は**晴れ**。", "今日は{b:晴れ}。"},
        {"a combining sound mark after a star", "*\u3099x*", "*\u3099x*"},
        {"deleting a code pair lets an outer pair close", "`x `a` y`", "{c:x a y}"},
        {"italic deletion makes a bold pair", "**a*b*c**", "{b:a}{bi:b}{b:c}"},
        {"code first changes what the stars see", "**`*a*`", "**{c:*a*}"},
        {"no-break space is not a space", "*\u00a0x\u00a0*", "{i:\u00a0x\u00a0}"},
        {"a bold star run next to text", "a**b**c", "a{b:b}c"},
        {"nothing to do", "plain text", "plain text"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converted(c.input), c.expected);
        EXPECT_EQ(styled([&] { QList<MdRun> r{MdRun{c.input}}; applyInline(r); return r; }()),
                  literalApply(c.input));
    }
}

TEST(InlineMarks, FindInlineGivesUtf16OffsetsOfTheFirstPair)
{
    struct Case
    {
        const char *name;
        QString text;
        InlineKind kind;
        std::optional<std::pair<qsizetype, qsizetype>> expected;
    };
    const Case cases[] = {
        {"italic after an emoji", "😀 *a*", InlineKind::italic, std::make_pair(3, 6)},
        {"single star does not open inside **", "**a**", InlineKind::italic, std::nullopt},
        {"bold", "x **ab** **c**", InlineKind::bold, std::make_pair(2, 8)},
        {"code skips refused pairs", "` a` `b`", InlineKind::code, std::make_pair(5, 8)},
        {"code needs an inner character", "``", InlineKind::code, std::nullopt},
        {"line feed ends the search", "`a\nb`", InlineKind::code, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Characters chars(c.text);
        EXPECT_EQ(findInline(chars, c.kind), c.expected);
        EXPECT_EQ(literalFind(clusters(c.text), c.kind), c.expected);
    }
    const Characters chars(QStringLiteral("a😀b"));
    EXPECT_EQ(chars.count(), 3);
    EXPECT_EQ(utf16Offset(chars, 2), 3);
    EXPECT_EQ(utf16Offset(chars, 3), 4);
}

TEST(InlineMarks, MatchesTheLiteralRulesOnRandomText)
{
    // Marks, spaces, line feeds, letters, combining marks, surrogate pairs, and
    // characters that join into one cluster when a mark between them is deleted; then
    // text made almost only of marks, where pairs interleave the most.
    const QStringList alphabets[] = {
        {"*", "*", "*", "`", "`", " ", " ", "a", "b", "\n", "\u0301", "😀", "🇯", "🇵", "\u1100",
         "\u1161", "\u00a0"},
        {"*", "*", "*", "*", "`", "`", " ", "a"},
        // Characters that join a neighbour from either side: prepended marks, joiners,
        // combining sound marks, kana and an emoji with its modifier.
        {"*", "*", "`", " ", "a", "\u0600", "\u0D4E", "\u200D", "\u3099", "\uFF9E", "か", "😀", "\U0001F3FB",
         "\U000110BD"},
        // Common Japanese and Latin text, with the extending sound marks of kana.
        {"*", "*", "`", " ", " ", "é", "\u00a0", "か", "カ", "漢", "\u3099", "\uFF9E", "ｶ", "。", "\u3000", "가",
         "\uD7B0"},
        // Prose with a few whole marks, the shape of most marked lines in a journal.
        {"**", "*", "`", " ", "a", "bc", "か", "漢字", "。", "a", "か", "漢字", " "},
    };
    std::mt19937 rng(20250301);
    std::uniform_int_distribution<int> size(0, 28);
    for (const QStringList &alphabet : alphabets) {
        std::uniform_int_distribution<int> pick(0, int(alphabet.size()) - 1);
        for (int round = 0; round < 15000; ++round) {
            QString text;
            for (int k = size(rng); k > 0; --k)
                text += alphabet.at(pick(rng));
            SCOPED_TRACE(text.toStdString());
            QList<MdRun> runs{MdRun{text}};
            applyInline(runs);
            ASSERT_EQ(styled(runs), literalApply(text));
            ASSERT_EQ(runs, MdRuns::normalized(runs));
            const Characters chars(text);
            for (InlineKind kind : kInlineKinds)
                ASSERT_EQ(findInline(chars, kind), literalFind(clusters(text), kind));
            // The reader's and the writer's shortcuts give what the conversion gives.
            ASSERT_EQ(fromFlags(text), runs);
            if (!text.contains(u'\n')) {
                MdRun glyph{QStringLiteral("•\t")};
                glyph.glyph = true;
                MdRun struck;
                struck.strike = true;
                QList<MdRun> appended;
                appendInline(appended, text, struck, &glyph);
                QList<MdRun> expected{glyph, struck};
                expected[1].text = text;
                applyInline(expected);
                ASSERT_EQ(appended, expected);
            }
        }
    }
}

TEST(InlineMarks, KeepsExistingMarksAndCardRuns)
{
    MdRun glyph{QStringLiteral("•\t")};
    glyph.glyph = true;
    MdRun struck{QStringLiteral("*買う*")};
    struck.strike = true;
    MdRun card{QString(QChar(kCardCharacter))};
    card.card = true;
    QList<MdRun> runs{glyph, struck, card, MdRun{QStringLiteral(" `x`")}};
    applyInline(runs);
    ASSERT_EQ(runs.size(), 5);
    EXPECT_EQ(runs.at(0), glyph);
    EXPECT_EQ(runs.at(1).text, QStringLiteral("買う"));
    EXPECT_TRUE(runs.at(1).strike && runs.at(1).italic);
    EXPECT_EQ(runs.at(2), card);
    EXPECT_EQ(render(runs.mid(3)), " {c:x}");

    // A pair whose marks sit in differently styled runs still pairs; the card inside the
    // inner text keeps no marks.
    QList<MdRun> split{MdRun{QStringLiteral("*a")}, card, MdRun{QStringLiteral("b*")}};
    split[0].bold = true;
    applyInline(split);
    EXPECT_EQ(render(split), QStringLiteral("{bi:a}{#:\uFFFC}{i:b}"));
}

TEST(InlineMarks, LivePathFindsAndAppliesOnePairAtATime)
{
    // Two paragraphs; the caret's is the second. Offsets are those of the whole text.
    const QString text = QStringLiteral("*x*\n😀 **太字** と `コード`");
    const TextRange paragraph{4, text.size() - 4};
    const std::optional<InlineMatch> first = firstInlineMatch(text, paragraph);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->kind, InlineKind::code); // code before bold, wherever it stands
    EXPECT_EQ(inlineKindName(first->kind), QLatin1String("code"));
    EXPECT_EQ(text.mid(first->innerRange.start, first->innerRange.length), QStringLiteral("コード"));
    EXPECT_EQ(first->openRange, (TextRange{16, 1}));
    EXPECT_EQ(first->closeRange, (TextRange{20, 1}));

    QList<MdRun> runs{MdRun{text}};
    EXPECT_EQ(applyInlineMatch(runs, *first), (InlineHit{first->openRange, first->closeRange}));
    EXPECT_EQ(render(runs), QStringLiteral("*x*\n😀 **太字** と {c:コード}"));

    const QString after = MdRuns::text(runs);
    const std::optional<InlineMatch> second = firstInlineMatch(after, {4, after.size() - 4});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->kind, InlineKind::bold);
    EXPECT_EQ(second->openRange, (TextRange{7, 2}));
    applyInlineMatch(runs, *second);
    EXPECT_EQ(render(runs), QStringLiteral("*x*\n😀 {b:太字} と {c:コード}"));

    const QString done = MdRuns::text(runs);
    EXPECT_FALSE(firstInlineMatch(done, {4, done.size() - 4}));
    // The first paragraph's pair is outside the range.
    EXPECT_TRUE(firstInlineMatch(done, {0, 4}));
}

// Whether a text holds a mark character is looked up several units at a time: a "*" or
// a "`" at every place of texts of every length up to a few stretches is found, and
// units that differ from them only in one byte ("\u012A", "\u2A2A", "\u0160") are not.
TEST(InlineMarks, AMarkCharacterIsFoundWhereverItStands)
{
    for (qsizetype length = 0; length <= 26; ++length) {
        const QString plain(length, QChar(u'a'));
        EXPECT_FALSE(hasMarkCharacter(plain)) << length;
        for (const char16_t near : {u'\u012A', u'\u2A2A', u'\u0160', u'\u602A'}) {
            for (qsizetype at = 0; at < length; ++at) {
                QString text = plain;
                text[at] = QChar(near);
                EXPECT_FALSE(hasMarkCharacter(text)) << length << " " << at;
            }
        }
        for (const char16_t mark : {u'*', u'`'}) {
            for (qsizetype at = 0; at < length; ++at) {
                QString text = plain;
                text[at] = QChar(mark);
                EXPECT_TRUE(hasMarkCharacter(text)) << length << " " << at;
                // Seen only inside the view asked about.
                EXPECT_FALSE(hasMarkCharacter(QStringView(text).left(at))) << length << " " << at;
                EXPECT_FALSE(hasMarkCharacter(QStringView(text).mid(at + 1))) << length << " " << at;
            }
        }
    }
}

TEST(InlineMarks, LongLinesOfUnmatchedMarksStayUnchanged)
{
    // The timing is shown by the benchmark; this checks the result on the same shapes.
    const QString unmatched = QStringLiteral("*a `b **c ").repeated(10000);
    EXPECT_EQ(converted(unmatched), unmatched);
    const QString stars(100000, u'*');
    EXPECT_EQ(converted(stars), stars);
    const QString pairs = QStringLiteral("*a* ").repeated(25000);
    QList<MdRun> runs{MdRun{pairs}};
    applyInline(runs);
    EXPECT_EQ(runs.size(), 50000);
    EXPECT_EQ(MdRuns::text(runs), QStringLiteral("a ").repeated(25000));
}

} // namespace

namespace {

// A note line's runs as the reader converts them.
QList<MdRun> lineRuns(const QString &line)
{
    QList<MdRun> runs;
    appendInline(runs, line, MdRun{});
    return runs;
}

} // namespace

// The common line is looked at eight units at a time: a mark, a space, or a character that
// joins a mark (a prepended sign before it, an accent after it) counts wherever it stands
// among the eight, in Japanese and in ASCII text.
TEST(InlineMarks, EveryUnitThatDecidesAPairIsSeenWhereverItStands)
{
    const QString pieces[] = {
        QStringLiteral("*b*"), QStringLiteral("**b**"), QStringLiteral("`c`"), QStringLiteral("` c`"),
        QStringLiteral("\u0600*b*"), QStringLiteral("*\u0301b*"), QString::fromUcs4(U"\U000110BD*b*"),
        QStringLiteral("*b\u3099*"), QStringLiteral("*b *"), QStringLiteral("a\u0301 *b*"),
    };
    for (const QString &filler : {QStringLiteral("あ"), QStringLiteral("x")}) {
        for (const QString &piece : pieces) {
            for (qsizetype before = 0; before <= 17; ++before) {
                const QString line = filler.repeated(before) + piece + filler.repeated(9);
                SCOPED_TRACE(line.toStdString());
                EXPECT_EQ(styled(lineRuns(line)), literalApply(line));
            }
        }
    }
}
