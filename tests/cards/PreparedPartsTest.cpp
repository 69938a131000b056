#include "SampleJournal.h"

#include "cards/BlockMarkdownCache.h"
#include "cards/DocumentAdapter.h"
#include "markdown/JournalStorage.h"
#include "markdown/MarkdownReader.h"

#include <QTextDocument>

#include <gtest/gtest.h>

#include <thread>

namespace {

using Form = BlockMarkdownCache::Form;

const QString kM1 = QStringLiteral("<!-- note-break:2025-03-01T08:00:00Z id:Ab3dE5gH -->");
const QString kM2 = QStringLiteral("<!-- note-break:2025-03-01T09:00:00Z id:Qq1wE2rT -->");
const QString kBare = QStringLiteral("<!-- note-break -->");

// A long note's parts are written by two threads, the second half after the keys its first
// paragraph's upper neighbour gives read alone. Wherever the halves meet (after a dated line,
// inside a numbered list that numbers on, after an undated line that ends a run, a blank line
// in a run, a card, a run of the same date and id again), the parts, entries and runs are the
// ones written in one go.
TEST(PreparedParts, TwoHalvesMeetingAnywhereAreThePartsWrittenInOneGo)
{
    const QString crafted = QStringList{
        "top", kM1, "1. one", "2. two", "3. three", "", "- a", "- b", kBare, "undated", "1. again", kM2, "  ",
        "1. x", kM1, "# head", "```js", "code", "```", "after code", kBare, "", "plain", kM2, "| a |", "| --- |",
        "| 1 |", "<details>", "<summary>s</summary>", "body", "</details>", "last"}.join(u'\n');
    const QString generated = SampleJournal::Generator(5).generate(1 << 30, 40);
    for (const QString &note : {crafted, generated}) {
        for (const Form form : {Form::journal, Form::plain}) {
            const MdDoc doc = form == Form::journal ? JournalStorage::load(note) : MarkdownAppKit::toAttributed(note);
            const qsizetype n = doc.paragraphs.size();
            const auto inOneGo = BlockMarkdownCache::prepareParts(doc, form, note, {});
            const qsizetype step = n > 200 ? 7 : 1;
            for (qsizetype at = 1; at < n; at += step)
                ASSERT_TRUE(BlockMarkdownCache::prepareParts(doc, form, note, {at})->sameAs(*inOneGo))
                    << "halves meeting at paragraph " << at << " of " << n;
        }
    }
}

// More pieces than two: a piece after one whose keys were guessed right, or one written again
// (its guess wrong), or several meeting in the middle of the same list, still give the parts
// written in one go.
TEST(PreparedParts, PiecesMeetingAnywhereAreThePartsWrittenInOneGo)
{
    const QString note = QStringList{
        "top", kM1, "1. one", "2. two", "3. three", "", "- a", "- b", kBare, "undated", "1. again", kM2, "  ",
        "1. x", kM1, "# head", "```js", "code", "```", "after code", kBare, "", "plain", kM2, "| a |", "| --- |",
        "| 1 |", "<details>", "<summary>s</summary>", "body", "</details>", "last"}.join(u'\n');
    for (const Form form : {Form::journal, Form::plain}) {
        const MdDoc doc = form == Form::journal ? JournalStorage::load(note) : MarkdownAppKit::toAttributed(note);
        const qsizetype n = doc.paragraphs.size();
        const auto inOneGo = BlockMarkdownCache::prepareParts(doc, form, note, {});
        for (qsizetype a = 1; a < n; ++a) {
            for (qsizetype b = a + 1; b < n; ++b) {
                ASSERT_TRUE(BlockMarkdownCache::prepareParts(doc, form, note, {a, b})->sameAs(*inOneGo))
                    << "pieces at paragraphs " << a << " and " << b << " of " << n;
                for (qsizetype c = b + 1; c < n; c += 3)
                    ASSERT_TRUE(BlockMarkdownCache::prepareParts(doc, form, note, {a, b, c})->sameAs(*inOneGo))
                        << "pieces at paragraphs " << a << ", " << b << " and " << c << " of " << n;
            }
        }
    }
}

// A note long enough to be written in halves by default gives the parts written in one go,
// and they are the note itself when it is in saved form; so does one long enough for the
// most pieces.
TEST(PreparedParts, ALongNoteIsWrittenInPiecesToTheSameParts)
{
    struct Case
    {
        qsizetype size;
        qsizetype leastParagraphs;
    };
    const Case cases[] = {
        {900'000, BlockMarkdownCache::kSplitParagraphs},
        {2'400'000, BlockMarkdownCache::kSplitParagraphs * (BlockMarkdownCache::kPieces - 1)},
    };
    for (const Case &c : cases) {
        const QString note = SampleJournal::Generator(9).generate(c.size);
        const MdDoc doc = JournalStorage::load(note);
        ASSERT_GE(doc.paragraphs.size(), c.leastParagraphs) << c.size;
        const auto pieces = BlockMarkdownCache::prepareParts(doc, Form::journal, note);
        EXPECT_TRUE(pieces->sameAs(*BlockMarkdownCache::prepareParts(doc, Form::journal, note, {}))) << c.size;
    }
}

// The parts of a long note's rest are written on the thread that read it; the runs the
// cache keeps from them (for as long as the note is open) are the ones read, but their ids
// are the cache's own copies, so nothing it keeps holds the reading thread's freed memory
// resident.
TEST(PreparedParts, TheRunsTakenFromTheRestShareNoMemoryWithTheReading)
{
    const QString note = SampleJournal::Generator(3).generate(200'000, 40);
    const qsizetype headEnd = note.indexOf(QStringLiteral("\n<!-- tear-line:"), 2000);
    ASSERT_GT(headEnd, 0);
    const QString head = note.left(headEnd);
    const MdDoc headDoc = JournalStorage::load(head);
    DocumentAdapter::GrowingBuild growing(DocumentAdapter::BuildOptions{});
    const auto document = growing.start(headDoc);
    BlockMarkdownCache cache(*document, headDoc, Form::journal, head);

    MdDoc whole;
    std::unique_ptr<BlockMarkdownCache::PreparedParts> parts;
    std::thread([&] {
        whole = JournalStorage::load(note);
        parts = BlockMarkdownCache::prepareParts(whole, Form::journal, note);
    }).join();
    const qsizetype from = headDoc.paragraphs.size();
    ASSERT_TRUE(std::equal(headDoc.paragraphs.cbegin(), headDoc.paragraphs.cend(), whole.paragraphs.cbegin()));
    cache.expectTail(whole, from, note, std::move(parts));
    ASSERT_EQ(cache.blockCount(), whole.paragraphs.size());

    int ids = 0;
    for (qsizetype block = from; block < whole.paragraphs.size(); ++block) {
        const std::optional<QString> &id = cache.runIdAfter(int(block));
        const std::optional<QString> &read = whole.paragraphs[block].sectionId;
        if (!id || !read || read->isEmpty())
            continue;
        ++ids;
        EXPECT_EQ(*id, *read) << block;
        EXPECT_NE(id->constData(), read->constData()) << block;
    }
    EXPECT_GT(ids, 100);
    growing.append(whole, from, whole.paragraphs.size());
    cache.tailAppended(int(whole.paragraphs.size() - from));
    EXPECT_EQ(cache.markdown(), JournalStorage::save(whole));
}

} // namespace
