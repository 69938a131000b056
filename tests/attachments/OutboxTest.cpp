/*
 * Tests the AttachmentOutbox functions that take an Entries list and return a result: enqueue and
 * complete, the backoff of deferAfterFailure, the selection made by due, the delay from waitMs,
 * and the JSON of encode and decode. An entry holds, in brace order, an id, an optional extension,
 * an attempt count and the millisecond time of its next attempt.
 */
#include "attachments/AttachmentOutbox.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Entry = AttachmentOutboxEntry;
using AttachmentOutbox::Entries;

// Ids are 32 lower-case characters, a form decode accepts; the upper-case form is refused below.
const QString a = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString b = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
const QString c = QStringLiteral("cccccccccccccccccccccccccccccccc");

TEST(OutboxTest, EnqueueMovesToTheEndAndResets)
{
    Entries entries{{a, QStringLiteral("png"), 3, 900}, {b, std::nullopt, 0, 0}};
    entries = AttachmentOutbox::enqueue(entries, a, QStringLiteral("png"));
    entries = AttachmentOutbox::enqueue(entries, c, std::nullopt);
    // Enqueuing an id already present drops the old entry and appends a new one at the end with
    // zero attempts, zero time and the extension just given, so a ends up last with "jpg".
    entries = AttachmentOutbox::enqueue(entries, a, QStringLiteral("jpg"));
    EXPECT_EQ(entries, (Entries{{b, std::nullopt, 0, 0}, {c, std::nullopt, 0, 0}, {a, QStringLiteral("jpg"), 0, 0}}));
    // complete removes just the entry with that id and keeps the order of the rest.
    EXPECT_EQ(AttachmentOutbox::complete(entries, c), (Entries{{b, std::nullopt, 0, 0}, {a, QStringLiteral("jpg"), 0, 0}}));
}

TEST(OutboxTest, FailuresBackOff)
{
    const qint64 t = 1'000'000;
    // The delay after a failure is 5 s, 15 s, 1 min, 5 min and 15 min, then one hour from the
    // fifth failure on. A negative count is treated as zero, and the largest count stays at the
    // maximum.
    const struct
    {
        qint64 attempts;
        qint64 delay;
        qint64 attemptsAfter;
    } rows[] = {
        {0, 5'000, 1},      {1, 15'000, 2},     {2, 60'000, 3},         {3, 300'000, 4}, {4, 900'000, 5},
        {5, 3'600'000, 6},  {40, 3'600'000, 41}, {-3, 5'000, 1},
        {std::numeric_limits<qint64>::max(), 3'600'000, std::numeric_limits<qint64>::max()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.attempts);
        // Only the entry with the given id changes, and it keeps its place in the list.
        const Entries deferred = AttachmentOutbox::deferAfterFailure({{b, std::nullopt, 0, 0}, {a, std::nullopt, row.attempts, 0}}, a, t);
        EXPECT_EQ(deferred[0], (Entry{b, std::nullopt, 0, 0}));
        EXPECT_EQ(deferred[1], (Entry{a, std::nullopt, row.attemptsAfter, t + row.delay}));
    }
}

TEST(OutboxTest, DueEntriesAndTheWait)
{
    const qint64 now = 50'000;
    const Entries entries{{a, std::nullopt, 1, now + 1}, {b, std::nullopt, 1, now}, {c, std::nullopt, 0, 0}};
    // An entry is due when its time is at or before now; due keeps the list order.
    EXPECT_EQ(AttachmentOutbox::due(entries, now), (Entries{entries[1], entries[2]}));

    // The wait is the distance to the entry's time but never below 1000 ms, so a time just ahead
    // and one already past both give 1 s; the largest time gives its plain difference.
    const struct
    {
        qint64 nextAttemptAt;
        std::optional<qint64> wait;
    } rows[] = {
        {now + 300, 1'000},
        {now + 90'000, 90'000},
        {now - 10, 1'000},
        {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() - now},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.nextAttemptAt);
        EXPECT_EQ(AttachmentOutbox::waitMs({{a, std::nullopt, 1, row.nextAttemptAt}}, now), row.wait);
    }
    // An empty list has no wait at all.
    EXPECT_EQ(AttachmentOutbox::waitMs({}, now), std::nullopt);
    // The earliest entry decides.
    EXPECT_EQ(AttachmentOutbox::waitMs({{a, std::nullopt, 1, now + 90'000}, {b, std::nullopt, 1, now + 5'000}}, now), 5'000);
}

TEST(OutboxTest, FileFormat)
{
    const Entries entries{{a, QStringLiteral("png"), 2, 1740816005000}, {b, std::nullopt, 0, 0}};
    const QByteArray json = AttachmentOutbox::encode(entries);
    // An absent extension leaves out the "ext" key entirely.
    EXPECT_EQ(json, "[{\"id\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"ext\":\"png\",\"attempts\":2,\"nextAttemptAt\":1740816005000},"
                    "{\"id\":\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",\"attempts\":0,\"nextAttemptAt\":0}]");
    EXPECT_EQ(AttachmentOutbox::decode(json), entries);
    EXPECT_EQ(AttachmentOutbox::encode({}), "[]");

    // Saturated counts and times come back exactly, not rounded through a double.
    const qint64 max = std::numeric_limits<qint64>::max();
    // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold, so reading it through
    // a double would change it.
    const Entries extremes{{a, std::nullopt, max, max}, {b, std::nullopt, 9007199254740993, -1}};
    EXPECT_EQ(AttachmentOutbox::decode(AttachmentOutbox::encode(extremes)), extremes);
}

TEST(OutboxTest, ReadingKeepsTheGoodEntriesOnly)
{
    // Decoding never fails as a whole: an unparsable file or a top-level object gives no entries,
    // and inside an array each element is kept or dropped on its own.
    const struct
    {
        const char *name;
        QByteArray json;
        Entries expected;
    } rows[] = {
        {"other key order, no ext",
         "[ {\"nextAttemptAt\": 7, \"attempts\": 1, \"id\": \"" + a.toLatin1() + "\"} ]", {{a, std::nullopt, 1, 7}}},
        {"not JSON", "[{\"id\":", {}},
        {"not an array", "{\"id\":\"" + a.toLatin1() + "\"}", {}},
        {"one bad entry among good ones",
         "[{\"id\":\"" + a.toLatin1() + "\",\"attempts\":0,\"nextAttemptAt\":0},"
         "{\"id\":\"" + b.toLatin1() + "\",\"attempts\":\"x\",\"nextAttemptAt\":0},"
         "17,"
         "{\"id\":\"" + c.toLatin1() + "\",\"ext\":\"jpg\",\"attempts\":4,\"nextAttemptAt\":9}]",
         {{a, std::nullopt, 0, 0}, {c, QStringLiteral("jpg"), 4, 9}}},
        {"traversal id", "[{\"id\":\"../../x\",\"attempts\":0,\"nextAttemptAt\":0}]", {}},
        {"upper-case id", "[{\"id\":\"" + a.toUpper().toLatin1() + "\",\"attempts\":0,\"nextAttemptAt\":0}]", {}},
        {"extension with a path", "[{\"id\":\"" + a.toLatin1() + "\",\"ext\":\"png/../../x\",\"attempts\":0,\"nextAttemptAt\":0}]", {}},
        {"missing attempts", "[{\"id\":\"" + a.toLatin1() + "\",\"nextAttemptAt\":0}]", {}},
        {"fractional time", "[{\"id\":\"" + a.toLatin1() + "\",\"attempts\":0,\"nextAttemptAt\":0.5}]", {}},
        {"whole number with an exponent", "[{\"id\":\"" + a.toLatin1() + "\",\"attempts\":1e1,\"nextAttemptAt\":0}]",
         {{a, std::nullopt, 10, 0}}},
        {"beyond any integer", "[{\"id\":\"" + a.toLatin1() + "\",\"attempts\":0,\"nextAttemptAt\":1e300}]", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A number is accepted when it is a whole value in range, even written as 1e1. Values like
        // 0.5 and 1e300 drop their entry, as do an upper-case or path-like id, an extension with a
        // slash, and a missing field.
        EXPECT_EQ(AttachmentOutbox::decode(row.json), row.expected);
    }
}

} // namespace
