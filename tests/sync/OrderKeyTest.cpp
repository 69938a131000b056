#include "SyncTestSupport.h"

#include "sync/OrderKey.h"
#include "sync/SyncBodyHash.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using OrderKey::midpoint;

const OrderKey::Suffix kFixed = [] { return QStringLiteral("xy"); };

bool inAlphabet(const QString &s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return OrderKey::digitOf(c) >= 0; });
}

TEST(OrderKey, MidpointExamples)
{
    const struct
    {
        std::optional<QString> a, b;
        QString expected;
    } cases[] = {
        {std::nullopt, std::nullopt, "Uxy"},
        {QString("0"), std::nullopt, "Vxy"},
        {QString("0"), QString("V12"), "Fxy"},
        {QString("Vab"), QString("Vac"), "VabUxy"},
        {QString("5"), QString("5A"), "54xy"},
        {QString("4Z"), QString("5"), "4mxy"},
        {QString("4z"), QString("5"), "4zUxy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.a.value_or("nil") + " / " + c.b.value_or("nil")).toStdString());
        EXPECT_EQ(midpoint(c.a, c.b, kFixed), c.expected);
    }
}

// Bounds that leave little or no room, or that a peer wrote outside the alphabet: the key
// is strictly between whenever a key not ending in "0" is, and otherwise just after the
// lower bound. It never ends in "0" (only another client's keys can bring such bounds).
TEST(OrderKey, MidpointAtTheEdges)
{
    const struct
    {
        QString a, b;
        bool roomExists;
    } cases[] = {
        {"V", "V00", false},   // only "V0" fits, and it ends in "0"
        {"V", "V000", false},  // "V0", "V00"
        {"V", "V0~", true},    // '~' sorts after every digit
        {"V", "V0-", false},   // '-' sorts before every digit: only "V0"
        {"V", "V01", true},
        {"~", "~~", true},
        {"V", "V0", false},    // nothing fits between a and a + "0"
        {"V", "V", false},
        {"W", "V", false},
        {"V", "V-", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.a + " / " + c.b).toStdString());
        for (const OrderKey::Suffix &suffix : {kFixed, OrderKey::Suffix(OrderKey::defaultSuffix)}) {
            const QString key = midpoint(c.a, c.b, suffix);
            EXPECT_LT(c.a, key);
            EXPECT_FALSE(key.endsWith(u'0')) << key.toStdString();
            if (c.roomExists) {
                EXPECT_LT(key, c.b);
            }
        }
    }
    EXPECT_EQ(midpoint(QString("V"), QString("V00"), kFixed), "VUxy");
    const QString afterTilde = midpoint(QString("~"), std::nullopt, kFixed);
    EXPECT_LT(QString("~"), afterTilde);
}

TEST(OrderKey, Suffixes)
{
    EXPECT_EQ(OrderKey::randomSuffix(0), QString());
    EXPECT_EQ(OrderKey::randomSuffix(-1), QString());
    EXPECT_EQ(OrderKey::randomSuffix(40).size(), 40);
    EXPECT_TRUE(inAlphabet(OrderKey::randomSuffix(40)));
    for (int i = 0; i < 500; ++i) {
        const QString s = OrderKey::defaultSuffix();
        ASSERT_EQ(s.size(), 2);
        ASSERT_TRUE(inAlphabet(s));
        ASSERT_NE(s.at(1), u'0');
    }
}

// Every new note goes to the top, so one spot is split over and over. With the search
// capped at 65 positions order broke after a few hundred notes.
TEST(OrderKey, ManyInsertionsKeepStrictOrder)
{
    for (quint64 seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        SyncTest::Seeded random(seed);
        QStringList keys;
        for (int i = 0; i < 20; ++i)
            keys.append(midpoint(keys.isEmpty() ? QString("0") : keys.last(), std::nullopt, random.suffixGenerator()));

        auto insertAt = [&](qsizetype at, const OrderKey::Suffix &suffix) {
            const QString a = at == 0 ? QString("0") : keys[at - 1];
            const std::optional<QString> b = at < keys.size() ? std::optional(keys[at]) : std::nullopt;
            keys.insert(at, midpoint(a, b, suffix));
        };
        for (int i = 0; i < 1000; ++i)
            insertAt(0, i % 2 ? random.suffixGenerator() : OrderKey::Suffix(OrderKey::defaultSuffix));
        for (int i = 0; i < 1000; ++i)
            insertAt(random.below(int(keys.size()) + 1), random.suffixGenerator());

        ASSERT_EQ(keys.size(), 2020);
        EXPECT_LT(QString("0"), keys.first());
        for (qsizetype i = 1; i < keys.size(); ++i) {
            ASSERT_LT(keys[i - 1], keys[i]) << "at " << i;
        }
        EXPECT_TRUE(std::all_of(keys.begin(), keys.end(), [](const QString &k) { return !k.endsWith(u'0'); }));
    }
}

// Runs of new sections get their keys in one go: strictly between the bounds, in order,
// and short, where chaining one midpoint after another grows a digit every few keys.
TEST(OrderKey, SpreadKeepsRunsShort)
{
    const struct
    {
        std::optional<QString> a, b;
        qsizetype count;
    } cases[] = {
        {QString("0"), std::nullopt, 20000},
        {QString("0"), QString("V1x"), 5000},
        {QString("Vab"), QString("Vac"), 300},
        {QString("V"), QString("V00"), 3}, // no common room: falls back to single keys
        {std::nullopt, std::nullopt, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        const QStringList keys = OrderKey::spread(c.a, c.b, c.count, kFixed);
        ASSERT_EQ(keys.size(), c.count);
        QString previous = c.a.value_or(QString());
        for (const QString &key : keys) {
            ASSERT_LT(previous, key);
            previous = key;
        }
        if (c.b && *c.b != "V00") {
            EXPECT_LT(keys.last(), *c.b);
        }
        if (c.count > 10) {
            EXPECT_LE(keys.last().size(), 10);
        }
    }
    EXPECT_EQ(OrderKey::spread(QString("0"), std::nullopt, 1, kFixed), QStringList{"Vxy"});
    EXPECT_TRUE(OrderKey::spread(QString("0"), std::nullopt, 0, kFixed).isEmpty());
}

TEST(SyncBodyHash, Normalize)
{
    const QString tearWithId = SyncTest::tear("Ab3dE5gH");
    const QString tearWithout = "<!-- tear-line:2025-03-01T00:00:00Z -->";
    const struct
    {
        QString text, expected;
    } cases[] = {
        {"", ""},
        {"\n\n", "\n"},
        {"a\r\nb\r", "a\nb\n"},
        {"abc", "abc\n"},
        {"abc\n\n\n", "abc\n"},
        {tearWithId + "\nbody\n", tearWithout + "\nbody\n"},
        {"<!-- note-break:2025-03-01T00:00:00Z id:Ab3dE5gH -->\nx", "<!-- note-break:2025-03-01T00:00:00Z -->\nx\n"},
        // Only the first line loses its id.
        {"x\n" + tearWithId + "\n", "x\n" + tearWithId + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(SyncBodyHash::normalize(c.text), c.expected);
    }
}

TEST(SyncBodyHash, HashIgnoresIdLineEndingsAndTrailingNewlines)
{
    const QString body = SyncTest::section("Ab3dE5gH", {"line one", "line two"});
    const QString h = SyncBodyHash::hash(body);
    EXPECT_EQ(h.size(), 64);
    EXPECT_EQ(h, h.toLower());
    EXPECT_EQ(SyncBodyHash::hash(SyncTest::section("Zz9yX8wV", {"line one", "line two"})), h);
    EXPECT_EQ(SyncBodyHash::hash(QString(body).replace("\n", "\r\n")), h);
    EXPECT_EQ(SyncBodyHash::hash(body + "\n\n"), h);
    EXPECT_NE(SyncBodyHash::hash(SyncTest::section("Ab3dE5gH", {"line one", "line 2"})), h);
    EXPECT_EQ(SyncBodyHash::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SyncBodyHash::emptyHash(), SyncBodyHash::hash(""));
    EXPECT_EQ(SyncBodyHash::hash("日本語"),
              QString::fromLatin1(QCryptographicHash::hash(QString("日本語\n").toUtf8(), QCryptographicHash::Sha256).toHex()));
}

// Hashes are remembered per text. A text over characters the caller owns and rewrites
// between two calls (fromRawData) must be hashed as it reads at each call, also when the
// rewrite is in the middle of a long text, away from the ends the memo samples.
TEST(SyncBodyHash, HashOfBorrowedCharactersThatChangeInPlace)
{
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines.append(QString("line %1 of a long section").arg(i));
    const QString before = SyncTest::section("Ab3dE5gH", lines);
    QString after = before;
    after.replace("line 20 of", "line XX of");
    ASSERT_EQ(before.size(), after.size());
    std::vector<QChar> buffer(before.cbegin(), before.cend());
    // The borrowed text is hashed first, so the memo meets it before any owned copy.
    const QString first = SyncBodyHash::hash(QString::fromRawData(buffer.data(), qsizetype(buffer.size())));
    EXPECT_EQ(first, SyncBodyHash::hash(before));
    std::copy(after.cbegin(), after.cend(), buffer.begin());
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(SyncBodyHash::normalize(after).toUtf8(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(SyncBodyHash::hash(QString::fromRawData(buffer.data(), qsizetype(buffer.size()))), expected);
    EXPECT_EQ(SyncBodyHash::hash(after), expected);
}

} // namespace
