#include "foundation/OwnCopy.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Strings made on another thread, as a note's reading makes them.
QList<QString> readElsewhere(int count, qsizetype length)
{
    QList<QString> texts;
    std::thread([&] {
        for (int i = 0; i < count; ++i)
            texts.append(QString(length, QChar(u'あ' + i % 80)) + QString::number(i));
    }).join();
    return texts;
}

// A copy equals its text and shares none of its memory; a null text stays null and an
// empty one empty.
TEST(OwnCopy, ACopyIsEqualAndSharesNothingWithItsText)
{
    const QList<QString> texts = readElsewhere(5, 12);
    OwnCopy::Pieces pieces;
    for (const QString &text : texts) {
        for (const QString &copy : {OwnCopy::of(text), pieces.of(text)}) {
            EXPECT_EQ(copy, text);
            EXPECT_NE(copy.constData(), text.constData());
        }
    }
    EXPECT_TRUE(OwnCopy::of(QString()).isNull());
    EXPECT_TRUE(pieces.of(QString()).isNull());
    EXPECT_FALSE(pieces.of(QStringLiteral("")).isNull());
    EXPECT_TRUE(pieces.of(QStringLiteral("")).isEmpty());
    EXPECT_FALSE(pieces.of(std::optional<QString>()).has_value());
    EXPECT_EQ(pieces.of(std::optional<QString>(texts[0])), texts[0]);
}

// Short copies lie one after another in a chunk (so many kept strings cost a few
// allocations, not one each), a copy that does not fit the chunk's rest starts another, a
// long one is a string of its own, and every copy outlives the Pieces it was cut by.
TEST(OwnCopy, ShortCopiesLieOneAfterAnotherInChunksAndOutliveThem)
{
    const QList<QString> texts = readElsewhere(3000, 20);
    QList<QString> copies;
    int adjacent = 0;
    {
        OwnCopy::Pieces pieces;
        for (const QString &text : texts) {
            copies.append(pieces.of(text));
            if (copies.size() > 1) {
                const QString &before = copies[copies.size() - 2];
                adjacent += copies.back().constData() == before.constData() + before.size() + 1;
            }
        }
        // 3000 copies of 22-25 units need three 32 K-unit chunks: all but the chunks' first
        // copies follow the one before.
        EXPECT_GE(adjacent, 2996);
        EXPECT_LT(adjacent, 2999);
        const QString longText(10'000, QChar(u'x'));
        const QString longCopy = pieces.of(longText);
        EXPECT_EQ(longCopy, longText);
        EXPECT_TRUE(longCopy.isDetached());
    }
    ASSERT_EQ(copies.size(), texts.size());
    for (qsizetype i = 0; i < copies.size(); ++i)
        EXPECT_EQ(copies[i], texts[i]) << i;
    // A change to one copies it first and leaves its neighbours as they were.
    copies[1].append(u'!');
    EXPECT_EQ(copies[0], texts[0]);
    EXPECT_EQ(copies[2], texts[2]);
    EXPECT_EQ(copies[1], texts[1] + u'!');
}

} // namespace
