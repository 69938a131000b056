#include "markdown/LineFeeds.h"

#include <QString>

#include <gtest/gtest.h>

// The eight-at-a-time search finds the same line feed as the library's, from every start,
// with feeds at every place around the eight-unit steps and units that only look like a
// feed in one of their bytes (U+0A0A, U+010A, U+0A00) or hold it in a surrogate pair.
TEST(LineFeeds, NextFindsTheFeedTheLibraryFinds)
{
    const char16_t fillers[] = {u'a', u'\u0A0A', u'\u010A', u'\u0A00', u'\r', u'\u3042'};
    for (const char16_t filler : fillers) {
        for (qsizetype length = 0; length <= 40; ++length) {
            for (qsizetype feedsEvery = 1; feedsEvery <= 19; ++feedsEvery) {
                QString text(length, QChar(filler));
                for (qsizetype i = feedsEvery - 1; i < length; i += feedsEvery)
                    text[i] = u'\n';
                if (feedsEvery == 19)
                    text = QString(length, QChar(filler)); // no feed at all
                for (qsizetype from = 0; from <= length; ++from) {
                    EXPECT_EQ(LineFeeds::next(text, from), QStringView(text).indexOf(u'\n', from))
                        << "filler " << int(filler) << " length " << length << " every " << feedsEvery << " from "
                        << from;
                }
            }
        }
    }
    const QString pairs = QStringLiteral("😀😀😀😀\n😀😀😀😀😀\n");
    for (qsizetype from = 0; from <= pairs.size(); ++from)
        EXPECT_EQ(LineFeeds::next(pairs, from), QStringView(pairs).indexOf(u'\n', from)) << from;
}

// The bits of eight units: one for each line feed, in order.
TEST(LineFeeds, In8MarksEachFeedOfEightUnits)
{
    for (unsigned pattern = 0; pattern < 256; ++pattern) {
        QString units(8, QChar(u'\u0A0A'));
        for (int i = 0; i < 8; ++i) {
            if (pattern & (1u << i))
                units[i] = u'\n';
        }
        EXPECT_EQ(LineFeeds::in8(units.constData()), pattern);
    }
}
