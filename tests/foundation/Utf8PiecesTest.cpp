#include "foundation/Utf8Pieces.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

namespace {

// Text of every length of UTF-8 sequence, a byte-order mark inside it, and a line break.
QByteArray mixedText(int repeats)
{
    const QString line = QStringLiteral("a 日本語 \u00e9t\u00e9 \U0001F600\uFEFF 終わり\n");
    QByteArray text;
    for (int i = 0; i < repeats; ++i)
        text += line.toUtf8();
    return text;
}

struct DecodeCase
{
    const char *name;
    QByteArray bytes;
};

} // namespace

// Cut anywhere (every shift of the text against the cut points, two to five pieces), the
// text decodes to exactly what QString::fromUtf8 makes of it, valid UTF-8 or not.
TEST(Utf8Pieces, EveryCutGivesWhatFromUtf8Gives)
{
    const QByteArray mixed = mixedText(3);
    const DecodeCase cases[] = {
        {"mixed", mixed},
        {"starts with a byte-order mark", "\xef\xbb\xbf" + mixed},
        {"plain ASCII", QByteArray("just a plain line of text\n").repeated(4)},
        {"a lone continuation byte", mixed + "\x80" + mixed},
        {"a character cut short", mixed + "\xe6\x97" + mixed},
        {"a character cut short at the end", mixed + "\xe6\x97"},
        {"bytes that never start UTF-8", mixed + "\xff\xfe" + mixed},
        {"an encoded surrogate", mixed + "\xed\xa0\x80" + mixed},
        {"empty", QByteArray()},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (int shift = 0; shift < 8; ++shift) {
            const QByteArray bytes = QByteArray(shift, 'x') + c.bytes;
            const QString expected = QString::fromUtf8(bytes);
            for (int pieces = 2; pieces <= 5; ++pieces) {
                for (qsizetype minPiece : {qsizetype(1), qsizetype(7), bytes.size() / pieces + 1}) {
                    SCOPED_TRACE(testing::Message() << "shift " << shift << ", " << pieces << " pieces of at least "
                                                    << minPiece);
                    ASSERT_EQ(Utf8Pieces::decode(bytes, pieces, minPiece), expected);
                }
            }
        }
    }
}

TEST(Utf8Pieces, ALongTextIsDecodedInPiecesByDefault)
{
    const QByteArray bytes = mixedText(int(3 * Utf8Pieces::kMinPieceBytes / mixedText(1).size()));
    EXPECT_EQ(Utf8Pieces::decode(bytes), QString::fromUtf8(bytes));
}
