#include "SyncTestSupport.h"

#include "model/TearLine.h"
#include "sync/SyncBodyHash.h"
#include "sync/SyncSnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using SyncTest::section;
using SyncTest::tear;

TEST(SyncSnapshot, SplitTable)
{
    const QString x = tear("XXXXXXXX");
    const QString y = tear("YYYYYYYY");
    const QString bare = "<!-- tear-line:2025-03-01T00:00:00Z -->";
    const struct
    {
        const char *name;
        QString content;
        SyncDocument expected;
    } cases[] = {
        {"empty", "", {}},
        {"no identified tear-line: all head", "a\n" + bare + "\nb\n", {"a\n" + bare + "\nb\n", {}}},
        {"first line opens a section", x + "\nbody\n", {"", {{"XXXXXXXX", x + "\nbody\n"}}}},
        {"head then sections", "top\n" + x + "\n" + y + "\nlast", {"top\n", {{"XXXXXXXX", x + "\n"}, {"YYYYYYYY", y + "\nlast"}}}},
        {"adjacent tear-lines with one id stay one section", x + "\n" + x + "\nb\n", {"", {{"XXXXXXXX", x + "\n" + x + "\nb\n"}}}},
        {"X, Y, X gives three sections", x + "\n" + y + "\n" + x + "\n",
         {"", {{"XXXXXXXX", x + "\n"}, {"YYYYYYYY", y + "\n"}, {"XXXXXXXX", x + "\n"}}}},
        {"a tear-line without id is body text", x + "\n" + bare + "\n", {"", {{"XXXXXXXX", x + "\n" + bare + "\n"}}}},
        {"CR LF markers are not read: all head", "a\r\n" + x + "\r\nb\r\n", {"a\r\n" + x + "\r\nb\r\n", {}}},
        {"only newlines", "\n\n", {"\n\n", {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SyncSnapshot::split(c.content), c.expected);
        EXPECT_EQ(SyncSnapshot::join(SyncSnapshot::split(c.content)), c.content);
    }
}

TEST(SyncSnapshot, JoinPutsNewlinesBetweenPiecesOnly)
{
    const SyncDocument doc{"head", {{"A", "a"}, {"B", ""}, {"C", "c\n"}, {"D", "d"}}};
    EXPECT_EQ(SyncSnapshot::join(doc), "head\na\nc\nd");
    EXPECT_EQ(SyncSnapshot::join({}), "");
}

TEST(SyncSnapshot, JoinOfSplitIsIdentityOnRandomTexts)
{
    SyncTest::Seeded random(7);
    const QStringList ids = {"XXXXXXXX", "YYYYYYYY", "ZZZZZZZZ"};
    const QStringList pieces = {
        tear("XXXXXXXX"), tear("YYYYYYYY"), tear("ZZZZZZZZ"), "<!-- tear-line:2025-03-01T00:00:00Z -->",
        "plain", "", "\r", "text\r", "日本語 ✓", tear("XXXXXXXX") + "\r",
    };
    for (int round = 0; round < 2000; ++round) {
        QString content;
        const int lines = random.below(12);
        for (int i = 0; i < lines; ++i) {
            content += pieces.at(random.below(int(pieces.size())));
            if (i + 1 < lines || random.chance(0.5))
                content += "\n";
        }
        const SyncDocument doc = SyncSnapshot::split(content);
        ASSERT_EQ(SyncSnapshot::join(doc), content) << content.toStdString();
        for (const SyncSection &s : doc.sections) {
            ASSERT_TRUE(s.text.startsWith(tear(s.id)));
        }
    }
}

// The cutting rule read literally, one line at a time: the reference split jumps over.
SyncDocument splitLineByLine(const QString &content)
{
    SyncDocument doc;
    if (content.isEmpty())
        return doc;
    std::optional<QString> chunkId;
    std::optional<QString> previousLineId;
    QString chunk;
    bool chunkHasLines = false;
    auto close = [&] {
        if (chunkId)
            doc.sections.append({*chunkId, chunk});
        else
            doc.head = chunk;
    };
    QStringList lines = content.split(u'\n');
    const bool endsWithNewline = content.endsWith(u'\n');
    if (endsWithNewline)
        lines.removeLast();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString piece = lines[i] + (i + 1 < lines.size() || endsWithNewline ? "\n" : "");
        std::optional<QString> id;
        if (const auto parsed = TearLine::parse(lines[i]))
            id = parsed->id;
        if (id && (!chunkId || *id != *chunkId || !previousLineId || *previousLineId != *id)) {
            if (chunkHasLines)
                close();
            chunkId = id;
            chunk = piece;
        } else {
            chunk += piece;
        }
        chunkHasLines = true;
        previousLineId = id;
    }
    close();
    return doc;
}

// The cut agrees with the rule applied line by line on random notes built from tear-lines
// with and without ids (also inside lines, after CRs and without a final newline).
TEST(SyncSnapshot, SplitAgreesWithTheLineByLineRule)
{
    SyncTest::Seeded random(11);
    const QStringList pieces = {
        tear("XXXXXXXX"), tear("YYYYYYYY"), tear("ZZZZZZZZ", 90), "<!-- tear-line:2025-03-01T00:00:00Z -->",
        "plain", "", "\r", "text " + tear("YYYYYYYY"), "日本語 ✓", tear("XXXXXXXX") + "\r", "<!-- tear-line:",
        "<!-- tear-line:2025-13-01T00:00:00Z id:XXXXXXXX -->",
    };
    for (int round = 0; round < 3000; ++round) {
        QString content;
        const int lines = random.below(16);
        for (int i = 0; i < lines; ++i) {
            content += pieces.at(random.below(int(pieces.size())));
            if (i + 1 < lines || random.chance(0.5))
                content += "\n";
        }
        ASSERT_EQ(SyncSnapshot::split(content), splitLineByLine(content)) << content.toStdString();
    }
}

// A split takes the sections on both sides of an edit over from the split before it.
// Successive edits anywhere (inside tear-lines, on the line breaks around them, at the
// very ends, without a final newline), equal notes in storage of their own and unrelated
// notes in between must give exactly the cut of the line-by-line rule.
TEST(SyncSnapshot, SplitOfSuccessiveEditsAgreesWithTheLineByLineRule)
{
    SyncTest::Seeded random(23);
    const QStringList pieces = {
        tear("XXXXXXXX"), tear("YYYYYYYY"), tear("ZZZZZZZZ", 90), tear("WWWWWWWW", 180),
        "<!-- tear-line:2025-03-01T00:00:00Z -->", "plain", "", "\r", "日本語 ✓", "<", "<!-- tear-line:", tear("XXXXXXXX") + "\r", "x " + tear("YYYYYYYY"),
    };
    auto randomPiece = [&] {
        QString piece = pieces.at(random.below(int(pieces.size())));
        if (random.chance(0.7))
            piece += "\n";
        return piece;
    };
    QString content;
    for (int round = 0; round < 6000; ++round) {
        const int kind = random.below(11);
        const qsizetype at = random.below(int(content.size()) + 1);
        if (kind < 3) { // insert a piece anywhere, also inside a line
            content.insert(at, randomPiece());
        } else if (kind < 4) { // replace the line at `at` with a piece
            const qsizetype start = at == 0 ? 0 : content.lastIndexOf(u'\n', at - 1) + 1;
            const qsizetype nl = content.indexOf(u'\n', at);
            content.replace(start, (nl < 0 ? content.size() : nl) - start, pieces.at(random.below(int(pieces.size()))));
        } else if (kind < 6 && !content.isEmpty()) { // delete a few characters
            content.remove(at, 1 + random.below(12));
        } else if (kind < 7) { // replace one character, often a line break
            if (at < content.size())
                content[at] = random.chance(0.5) ? QChar(u'\n') : QChar(u'x');
        } else if (kind < 8) { // the same text again, in storage of its own
            content = QString(content.constData(), content.size());
        } else if (kind < 9) { // an unrelated note cut in between
            const QString other = randomPiece() + randomPiece();
            ASSERT_EQ(SyncSnapshot::split(other), splitLineByLine(other)) << other.toStdString();
        } else if (kind < 10 && content.size() > 400) {
            content.clear();
        } else {
            content.append(randomPiece());
        }
        const SyncDocument doc = SyncSnapshot::split(content);
        ASSERT_EQ(doc, splitLineByLine(content)) << "round " << round << ": " << content.toStdString();
        ASSERT_EQ(SyncSnapshot::join(doc), content);
    }
}

// Edits that change how the unchanged text around them is cut: the cut after an edit must
// not be taken from the cut before it where the two differ.
TEST(SyncSnapshot, SplitAfterAnEditThatChangesTheCutAroundIt)
{
    const QString x = tear("XXXXXXXX");
    const QString y = tear("YYYYYYYY");
    const QString z = tear("ZZZZZZZZ");
    const QString w = tear("WWWWWWWW");
    const struct
    {
        const char *name;
        QString before, after;
    } cases[] = {
        {"a header run is broken", x + "\n" + x + "\nbody\n" + z + "\nz\n", y + "\n" + x + "\nbody\n" + z + "\nz\n"},
        {"a header run is formed", y + "\n" + x + "\nbody\n" + z + "\nz\n", x + "\n" + x + "\nbody\n" + z + "\nz\n"},
        {"a line break before a tear-line goes", x + "\nb\n" + y + "\ny\n" + z + "\n", x + "\nb" + y + "\ny\n" + z + "\n"},
        {"a line break before a tear-line comes", x + "\nb" + y + "\ny\n" + z + "\n", x + "\nb\n" + y + "\ny\n" + z + "\n"},
        {"the last line without a newline grows", x + "\nb\n" + y, x + "\nb\n" + y + " more"},
        {"the last line gets its newline", x + "\nb\n" + y, x + "\nb\n" + y + "\n"},
        {"a section is inserted", x + "\nx\n" + z + "\nz\n", x + "\nx\n" + y + "\ny\n" + z + "\nz\n"},
        {"a section is removed", x + "\nx\n" + y + "\ny\n" + z + "\nz\n", x + "\nx\n" + z + "\nz\n"},
        {"a section moves", x + "\nx\n" + y + "\ny\n" + z + "\nz\n" + w + "\n", x + "\nx\n" + z + "\nz\n" + y + "\ny\n" + w + "\n"},
        {"the head changes", "top\n" + x + "\nx\n" + y + "\n", "top!\n" + x + "\nx\n" + y + "\n"},
        {"the head goes", "top\n" + x + "\nx\n" + y + "\n", x + "\nx\n" + y + "\n"},
        {"a repeated id", x + "\nx\n" + y + "\ny\n" + w + "\n", x + "\nx\n" + x + "\ny\n" + w + "\n"},
        {"all gone", x + "\nx\n", "x\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Either way round, and twice over (the second split of a text meets itself).
        for (const QString &text : {c.before, c.after, c.before, c.before, c.after, c.after}) {
            const QString own(text.constData(), text.size());
            ASSERT_EQ(SyncSnapshot::split(own), splitLineByLine(own)) << own.toStdString();
        }
    }
}

// A note over characters the caller owns and rewrites between two splits (fromRawData):
// nothing of the first split may be taken for the second.
TEST(SyncSnapshot, SplitOfBorrowedCharactersThatChangeInPlace)
{
    const QString x = tear("XXXXXXXX");
    const QString y = tear("YYYYYYYY");
    const QString first = "head\n" + x + "\nbody\n" + y + "\nmore\n";
    QString second = first;
    second.replace("YYYYYYYY", "ZZZZZZZZ");
    ASSERT_EQ(first.size(), second.size());
    std::vector<QChar> buffer(first.cbegin(), first.cend());
    const SyncDocument a = SyncSnapshot::split(QString::fromRawData(buffer.data(), qsizetype(buffer.size())));
    EXPECT_EQ(a, splitLineByLine(first));
    std::copy(second.cbegin(), second.cend(), buffer.begin());
    const SyncDocument b = SyncSnapshot::split(QString::fromRawData(buffer.data(), qsizetype(buffer.size())));
    EXPECT_EQ(b, splitLineByLine(second));
    EXPECT_EQ(b.sections.value(1).id, "ZZZZZZZZ");
}

TEST(SyncSnapshot, ResolveDuplicateIdsKeepsTheCopyTheShadowKnows)
{
    const QString x = "XXXXXXXX";
    const SyncDocument doc{"", {{x, section(x, {"one"})}, {x, section(x, {"two"})}, {"YYYYYYYY", section("YYYYYYYY")},
                                {x, section(x, {"three"})}}};
    SyncTest::CountingIds ids;
    const auto repair = SyncSnapshot::resolveDuplicateIds(doc, {{x, SyncBodyHash::hash(section(x, {"two"}))}},
                                                          ids.generator());
    EXPECT_TRUE(repair.changed);
    EXPECT_EQ(ids.calls, 2);
    const SyncDocument expected{"", {{"Gen00001", section("Gen00001", {"one"})}, {x, section(x, {"two"})},
                                     {"YYYYYYYY", section("YYYYYYYY")}, {"Gen00002", section("Gen00002", {"three"})}}};
    EXPECT_EQ(repair.doc, expected);

    // Without a shadow hash the first copy keeps the id.
    SyncTest::CountingIds more;
    const auto first = SyncSnapshot::resolveDuplicateIds(doc, {}, more.generator());
    EXPECT_EQ(first.doc.sections[0].id, x);
    EXPECT_EQ(first.doc.sections[1].id, "Gen00001");
}

TEST(SyncSnapshot, ResolveDuplicateIdsEdgeCases)
{
    SyncTest::CountingIds ids;
    const SyncDocument unique{"h", {{"XXXXXXXX", section("XXXXXXXX")}, {"YYYYYYYY", section("YYYYYYYY")}}};
    const auto untouched = SyncSnapshot::resolveDuplicateIds(unique, {}, ids.generator());
    EXPECT_FALSE(untouched.changed);
    EXPECT_EQ(untouched.doc, unique);
    EXPECT_EQ(ids.calls, 0);

    // A copy whose header does not carry the id gets the new id but keeps its text, and
    // only the first line is rewritten.
    const QString body = "no header\n" + tear("XXXXXXXX") + "\n";
    const SyncDocument odd{"", {{"XXXXXXXX", section("XXXXXXXX")}, {"XXXXXXXX", body}}};
    const auto repaired = SyncSnapshot::resolveDuplicateIds(odd, {}, ids.generator());
    EXPECT_EQ(repaired.doc.sections[1], (SyncSection{"Gen00001", body}));
}

// Adjacent tear-lines with one id are one section; a copy renamed on its first line only
// would split again into a section with the old id and the repair would never settle.
TEST(SyncSnapshot, RenamingCoversTheWholeHeaderRun)
{
    const QString x = tear("XXXXXXXX");
    const QString copy = x + "\n" + x + "\nbody " + x + "\nmore\n";
    const SyncDocument doc{"", {{"XXXXXXXX", section("XXXXXXXX")}, {"XXXXXXXX", copy}}};
    SyncTest::CountingIds ids;
    const auto repaired = SyncSnapshot::resolveDuplicateIds(doc, {}, ids.generator());
    const QString g = tear("Gen00001");
    EXPECT_EQ(repaired.doc.sections[1].text, g + "\n" + g + "\nbody " + x + "\nmore\n");
    const SyncDocument again = SyncSnapshot::split(SyncSnapshot::join(repaired.doc));
    EXPECT_EQ(again, repaired.doc);
    EXPECT_EQ(SyncSnapshot::renamedSection(x + "\nplain\n" + x + "\n", "XXXXXXXX", "Gen00002"),
              tear("Gen00002") + "\nplain\n" + x + "\n");
}

TEST(SyncSnapshot, ResolveDuplicateIdsOnlyTouchesHeaderIds)
{
    SyncTest::Seeded random(11);
    const QStringList pool = {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC"};
    for (int round = 0; round < 300; ++round) {
        SyncDocument doc;
        const int n = 1 + random.below(8);
        for (int i = 0; i < n; ++i) {
            const QString id = pool.at(random.below(3));
            doc.sections.append({id, section(id, {QString("body %1").arg(random.below(3))})});
        }
        const auto repair = SyncSnapshot::resolveDuplicateIds(doc, {}, random.idGenerator());
        QSet<QString> seen;
        for (qsizetype i = 0; i < repair.doc.sections.size(); ++i) {
            const SyncSection &s = repair.doc.sections[i];
            ASSERT_FALSE(seen.contains(s.id));
            seen.insert(s.id);
            ASSERT_EQ(QString(s.text).replace(s.id, doc.sections[i].id), doc.sections[i].text);
            ASSERT_EQ(SyncSnapshot::split(s.text).sections.value(0).id, s.id);
        }
    }
}

} // namespace
