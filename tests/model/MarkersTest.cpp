/*
 * Exercises reading and writing of the two single-line HTML comment markers, tear-line and
 * note-break, and the eight-letter section ids they may carry. Table tests feed raw lines through
 * the separate readers (TearLine::idOf and isMarker, NoteBreak::date, id and isMarker) and require
 * them to agree with the combined readers parse and dated. Writer tests build lines with marker
 * and check that strippingId and normalizedTags give exact canonical text. Round-trip tests parse
 * what marker wrote and expect the same date, id and tags back. SectionId tests drive generateFrom
 * with a scripted byte source to fix how biased bytes and a failing source are handled.
 */
#include "foundation/Crypto.h"
#include "model/NoteBreak.h"
#include "model/SectionId.h"
#include "model/TearLine.h"

#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// Whole-second UTC instant that every accepted date in the tables must parse to; the writers
// render it with a Z suffix and no fraction.
const QDateTime kMarch1At8 = QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC);

// One row of the tear-line table: the raw line, whether parse must succeed, and, only when it
// does, the id and tags it must yield.
struct TearCase
{
    const char *name;
    QString line;
    bool parses;
    std::optional<QString> id;
    QStringList tags;
};

TEST(TearLine, ParseTable)
{
    const QString d = QStringLiteral("2025-03-01T08:00:00Z");
    const QString o = QStringLiteral("<!-- tear-line:");
    const QString c = QStringLiteral(" -->");
    // o and c wrap the payload; as the leading-space and carriage-return rows show, nothing may
    // sit outside them.
    const TearCase cases[] = {
        {"date only", o + d + c, true, std::nullopt, {}},
        {"id and tags", o + d + " id:Ab3dE5gH tags=仕事,旅行" + c, true, "Ab3dE5gH", {"仕事", "旅行"}},
        {"offset date is not canonical", o + "2025-03-01T17:00:00+09:00 id:Ab3dE5gH tags=仕事" + c, false, {}, {}},
        {"short id spoils the date", o + d + " id:Ab3" + c, false, {}, {}},
        {"non-ascii id spoils the date", o + d + " id:Ab3dE5gé" + c, false, {}, {}},
        {"tags keep spaces, drop empties", o + d + " tags=a, b,,c" + c, true, std::nullopt, {"a", " b", "c"}},
        {"tags before id swallow it", o + d + " tags=a id:Ab3dE5gH" + c, true, std::nullopt, {"a id:Ab3dE5gH"}},
        {"leading space", " " + o + d + c, false, {}, {}},
        {"trailing carriage return", o + d + c + "\r", false, {}, {}},
        {"empty tags text", o + d + " tags=" + c, true, std::nullopt, {}},
        {"fraction", o + "2025-03-01T08:00:00.5Z" + c, false, {}, {}},
        {"opening and closing overlap", "<!-- tear-line: -->", false, {}, {}},
        {"note-break is no tear-line", "<!-- note-break:" + d + c, false, {}, {}},
        {"id with an impossible day", o + "2025-02-30T08:00:00Z id:Ab3dE5gH" + c, false, {}, {}},
        {"two id tokens: the last splits, the first spoils the date", o + d + " id:Ab3dE5gH id:Zz9yX8wV" + c,
         false, {}, {}},
        {"id token with nothing after it", o + d + " id:" + c, false, {}, {}},
    };
    for (const TearCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto parsed = TearLine::parse(tc.line);
        // The id alone, read without making the date or tags, is always parse's id.
        const std::optional<QStringView> id = TearLine::idOf(tc.line);
        // Compared for every row, accepted or not, so idOf must come back empty wherever parse
        // fails, even when the line holds a well-formed id token.
        EXPECT_EQ(id ? std::optional<QString>(id->toString()) : std::nullopt, parsed ? parsed->id : std::nullopt);
        // ASSERT ends the test on a mismatch, so the dereferences below never run on an empty
        // optional.
        ASSERT_EQ(parsed.has_value(), tc.parses);
        EXPECT_EQ(TearLine::isMarker(tc.line), tc.parses);
        // Rejected rows carry no expected id or tags, so there is nothing more to check for them.
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->date, kMarch1At8);
        EXPECT_EQ(parsed->id, tc.id);
        EXPECT_EQ(parsed->tags, tc.tags);
    }
}

TEST(TearLine, StrippingId)
{
    // Removing the id also renormalises the tags, so the empty entry between a and b disappears; a
    // line with no id comes back unchanged, empty entry included.
    const QString withId = "<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH tags=a,,b -->";
    EXPECT_EQ(TearLine::strippingId(withId), "<!-- tear-line:2025-03-01T08:00:00Z tags=a,b -->");
    const QString withoutId = "<!-- tear-line:2025-03-01T08:00:00Z tags=a,,b -->";
    EXPECT_EQ(TearLine::strippingId(withoutId), withoutId);
    EXPECT_EQ(TearLine::strippingId("plain text"), "plain text");
}

TEST(TearLine, NormalizedTags)
{
    // Each tag is trimmed and loses commas and comment closers, empty results are dropped, and
    // only exact duplicates collapse: the second 仕事 goes after trimming, while A and a both stay.
    EXPECT_EQ(TearLine::normalizedTags({"仕事", " 仕事 ", "a,b", "x-->", "", "A", "a"}),
              (QStringList{"仕事", "ab", "x", "A", "a"}));
    // A line break inside a tag would split the marker line in two.
    EXPECT_EQ(TearLine::normalizedTags({"旅\n行", "a\r\nb", "c\u2028d", "\n"}),
              (QStringList{"旅 行", "a  b", "c d"}));
    // Removing one closer can form another; none may survive.
    EXPECT_EQ(TearLine::normalizedTags({"---->>", "a-->-->b"}), QStringList{"ab"});
    // ---->>x loses the closer starting at its third character, leaving -->x, which loses another
    // and leaves x.
    EXPECT_EQ(TearLine::normalizedTags({"---->>x"}), QStringList{"x"});
}

TEST(TearLine, WriterLeavesOutMalformedIds)
{
    // An id that fails validation is left out rather than spoiling the marker; the tags are still
    // written.
    EXPECT_EQ(TearLine::marker(kMarch1At8, QString("bad id"), {"a"}),
              "<!-- tear-line:2025-03-01T08:00:00Z tags=a -->");
    // An empty id is likewise omitted from a note-break.
    EXPECT_EQ(NoteBreak::marker(kMarch1At8, QString()), "<!-- note-break:2025-03-01T08:00:00Z -->");
    // The shorter call must write exactly the same text as an explicit empty id and empty tag
    // list.
    EXPECT_EQ(TearLine::marker(kMarch1At8, std::nullopt, {}), TearLine::marker(kMarch1At8, {}));
    // The extra 700 ms are truncated, not rounded: the written seconds stay at :00 and no fraction
    // appears.
    EXPECT_EQ(TearLine::marker(kMarch1At8.addMSecs(700), QString("Ab3dE5gH"), {"仕事", "旅行"}),
              "<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH tags=仕事,旅行 -->");
}

TEST(TearLine, RoundTripsGeneratedIdsAndTags)
{
    const QList<QStringList> tagLists = {{}, {"a"}, {"仕事", "旅行", "x y"}, {"#1", "🐈‍⬛"}};
    // A step of 3607 seconds is one hour and seven seconds, so across 50 rounds the hour, minute
    // and second fields all vary.
    for (int i = 0; i < 50; ++i) {
        const QString id = SectionId::generate();
        // The round trip is only required for lists that have already been through normalizedTags.
        const QStringList tags = TearLine::normalizedTags(tagLists.at(i % tagLists.size()));
        const QDateTime date = kMarch1At8.addSecs(i * 3607);
        const auto parsed = TearLine::parse(TearLine::marker(date, id, tags));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->date, date);
        EXPECT_EQ(parsed->id, id);
        EXPECT_EQ(parsed->tags, tags);
    }
}

// Tags as a user might paste them: commas, comment closers, every kind of line break, wide
// spaces, marker-like text. Once normalised, any list must survive the marker round trip and
// keep the marker on one line.
TEST(TearLine, RoundTripsHostileTagLists)
{
    // Pieces include CR, LF, NEL and the Unicode line and paragraph separators, text that looks
    // like id or tags fields, and combining and joined character sequences.
    const QStringList pieces = {"a", "仕事", " ", "\u3000", "\u00a0", ",", "-", ">", "-->", "\n", "\r", "\r\n",
                                "\u0085", "\u2028", "\u2029", "\t", " tags=", " id:Ab3dE5gH", "<!--", "🐈‍⬛",
                                "x", "é", "e\u0301", "Z"};
    QRandomGenerator rng(20250301); // fixed seed: the same lists on every run
    for (int round = 0; round < 500; ++round) {
        QStringList raw;
        // bounded(6) gives zero to five tags, so the empty list is covered; bounded(1, 7) makes
        // each tag one to six pieces.
        const int count = rng.bounded(6);
        for (int t = 0; t < count; ++t) {
            QString tag;
            const int length = rng.bounded(1, 7);
            for (int p = 0; p < length; ++p)
                tag += pieces.at(rng.bounded(int(pieces.size())));
            raw << tag;
        }
        const QStringList tags = TearLine::normalizedTags(raw);
        // Every third round writes no id, covering both writer branches.
        const std::optional<QString> id = round % 3 == 0 ? std::nullopt : std::optional(SectionId::generate());
        // 86399 seconds is one second short of a day, so the time of day drifts back by a second
        // each round.
        const QDateTime date = kMarch1At8.addSecs(qint64(round) * 86399);
        const QString line = TearLine::marker(date, id, tags);
        SCOPED_TRACE(line.toStdString());
        // Checked on the written line itself: any separator that survived normalisation would
        // split the marker across lines.
        for (QChar c : line)
            ASSERT_FALSE(c == '\n' || c == '\r' || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029));
        for (const QString &tag : tags) {
            EXPECT_FALSE(tag.isEmpty());
            EXPECT_FALSE(tag.contains(',') || tag.contains("-->"));
            EXPECT_EQ(tag, tag.trimmed());
        }
        const auto parsed = TearLine::parse(line);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->date, date);
        EXPECT_EQ(parsed->id, id);
        EXPECT_EQ(parsed->tags, tags);
        EXPECT_EQ(TearLine::normalizedTags(tags), tags); // already clean stays unchanged
    }
}

// One note-break row: secs is the expected epoch seconds, or empty when no date may be read, and
// id is what NoteBreak::id must return on its own.
struct BreakCase
{
    const char *name;
    QString line;
    std::optional<qint64> secs;
    std::optional<QString> id;
};

TEST(NoteBreak, ReadTable)
{
    // An offset date is accepted only when no id token follows. Any id token, even a malformed
    // one, demands the canonical Z form, yet id still reads a well-formed id from a line whose
    // date fails.
    const BreakCase cases[] = {
        {"bare line", "<!-- note-break -->", std::nullopt, std::nullopt},
        {"date and id", "<!-- note-break:2025-03-01T08:00:00Z id:Ab3dE5gH -->", 1740816000, "Ab3dE5gH"},
        {"date only", "<!-- note-break:2025-03-01T08:00:00Z -->", 1740816000, std::nullopt},
        {"offset without id is lenient", "<!-- note-break:2025-03-01T17:00:00+09:00 -->", 1740816000, std::nullopt},
        {"offset with id is strict", "<!-- note-break:2025-03-01T17:00:00+09:00 id:Ab3dE5gH -->", std::nullopt, "Ab3dE5gH"},
        {"short id makes it strict", "<!-- note-break:2025-03-01T17:00:00+09:00 id:Ab3 -->", std::nullopt, std::nullopt},
        {"empty id", "<!-- note-break:2025-03-01T08:00:00Z id: -->", std::nullopt, std::nullopt},
        {"garbage date", "<!-- note-break:yesterday id:Ab3dE5gH -->", std::nullopt, std::nullopt},
        {"trailing space", "<!-- note-break:2025-03-01T08:00:00Z --> ", std::nullopt, std::nullopt},
    };
    for (const BreakCase &bc : cases) {
        SCOPED_TRACE(bc.name);
        const auto date = NoteBreak::date(bc.line);
        ASSERT_EQ(date.has_value(), bc.secs.has_value());
        EXPECT_EQ(NoteBreak::isDated(bc.line), date.has_value());
        // isMarker accepts a dated line or the exact bare text, and nothing else.
        EXPECT_EQ(NoteBreak::isMarker(bc.line), date.has_value() || bc.line == NoteBreak::kBare);
        if (date) {
            EXPECT_EQ(date->toSecsSinceEpoch(), *bc.secs);
        }
        EXPECT_EQ(NoteBreak::id(bc.line), bc.id);
        // Both at once, as the load reads them.
        const std::optional<NoteBreak::Dated> both = NoteBreak::dated(bc.line);
        ASSERT_EQ(both.has_value(), date.has_value());
        if (both) {
            EXPECT_EQ(both->date, *date);
            EXPECT_EQ(both->id, bc.id);
        }
    }
}

TEST(NoteBreak, SplitIdToken)
{
    // Only the last id token is split off. The earlier one stays in isoPart, which is why two ids
    // make the tear-line date invalid.
    auto split = NoteBreak::splitIdToken("2025 id:AAAAAAAA id:BBBBBBBB");
    EXPECT_EQ(split.isoPart, "2025 id:AAAAAAAA");
    EXPECT_EQ(split.id, "BBBBBBBB");
    // A token whose id is not valid is not split, so the whole text stays in isoPart and id is
    // empty.
    split = NoteBreak::splitIdToken("2025 id:Ab3dE5g-");
    EXPECT_EQ(split.isoPart, "2025 id:Ab3dE5g-");
    EXPECT_FALSE(split.id);
    // The trailing space means the token does not end the text, so no id is taken.
    split = NoteBreak::splitIdToken("2025 id:Ab3dE5gH ");
    EXPECT_FALSE(split.id);
    split = NoteBreak::splitIdToken("2025");
    EXPECT_EQ(split.isoPart, "2025");
}

TEST(NoteBreak, WriterAndStrippingId)
{
    // strippingId drops only the id field; dated lines without one and the bare line come back
    // unchanged.
    const QString line = NoteBreak::marker(kMarch1At8, QString("Ab3dE5gH"));
    EXPECT_EQ(line, "<!-- note-break:2025-03-01T08:00:00Z id:Ab3dE5gH -->");
    EXPECT_EQ(NoteBreak::strippingId(line), "<!-- note-break:2025-03-01T08:00:00Z -->");
    EXPECT_EQ(NoteBreak::marker(kMarch1At8, std::nullopt), "<!-- note-break:2025-03-01T08:00:00Z -->");
    EXPECT_EQ(NoteBreak::strippingId("<!-- note-break:2025-03-01T08:00:00Z -->"),
              "<!-- note-break:2025-03-01T08:00:00Z -->");
    EXPECT_EQ(NoteBreak::strippingId("<!-- note-break -->"), "<!-- note-break -->");
    // Generated ids with distinct seconds must read back through the independent id and date
    // readers.
    for (int i = 0; i < 20; ++i) {
        const QString id = SectionId::generate();
        const QString written = NoteBreak::marker(kMarch1At8.addSecs(i), id);
        EXPECT_EQ(NoteBreak::id(written), id);
        EXPECT_EQ(NoteBreak::date(written), kMarch1At8.addSecs(i));
    }
}

TEST(SectionId, DrawRejectsTheBytesThatWouldBiasIt)
{
    // 248..255 would make the first eight letters likelier; they are skipped, not folded.
    QList<QByteArray> batches = {QByteArray("\xf8\xff\xfa\xfb\xfc\xfd\xfe\xf9", 8),
                                 QByteArray::fromHex("003d3e7bf7baf9fa0102"), QByteArray::fromHex("ff")};
    // Counts source requests; expecting two shows the id is complete after the second batch and
    // the third batch is never requested.
    int calls = 0;
    const QString id = SectionId::generateFrom([&](int count) {
        EXPECT_GT(count, 0);
        return batches.value(calls++);
    });
    // 0 -> A, 61 -> 9, 62 -> A, 123 -> 9, 247 -> 9, 186 -> A, 249 and 250 skipped, 1 -> B, 2 -> C
    EXPECT_EQ(id, "A9A99ABC");
    EXPECT_EQ(calls, 2);

    // A failing source is never papered over.
    EXPECT_THROW(SectionId::generateFrom([](int) -> QByteArray { throw Crypto::CryptoError("no entropy"); }),
                 Crypto::CryptoError);
    // An empty batch also throws CryptoError, the same as a source that throws.
    EXPECT_THROW(SectionId::generateFrom([](int) { return QByteArray(); }), Crypto::CryptoError);
}

TEST(SectionId, AlphabetAndAcceptance)
{
    // Size and distinct count together show the alphabet has 62 letters and no repeats.
    EXPECT_EQ(SectionId::alphabet().size(), 62);
    EXPECT_EQ(QSet<QChar>(SectionId::alphabet().begin(), SectionId::alphabet().end()).size(), 62);
    QMap<QChar, int> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString id = SectionId::generate();
        ASSERT_TRUE(SectionId::isValid(id)) << id.toStdString();
        // Every generated id must also be taken by the note-break splitter, so the writer and the
        // reader agree on the id format.
        const auto split = NoteBreak::splitIdToken("x id:" + id);
        ASSERT_EQ(split.id, id);
        for (QChar c : id)
            ++seen[c];
    }
    // 16,000 draws over 62 letters: every letter appears, none wildly over-represented.
    EXPECT_EQ(seen.size(), 62);
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        EXPECT_LT(it.value(), 16000 / 62 * 2) << QString(it.key()).toStdString();
    // Length and the ASCII-only alphabet both count: seven letters, a fullwidth digit and an
    // underscore are each rejected.
    EXPECT_FALSE(SectionId::isValid(u"Ab3dE5g"));
    EXPECT_FALSE(SectionId::isValid(u"Ab3dE5g１"));
    EXPECT_FALSE(SectionId::isValid(u"Ab3dE5g_"));
}

} // namespace
