#include "foundation/PieceBuffer.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <type_traits>

namespace {

const QList<QString> kTexts{QStringLiteral("alpha"), QStringLiteral("日本語の文"), QStringLiteral("x"),
                            QStringLiteral("**b** `c`"), QStringLiteral("最後")};

// Every piece equal to its text, ending in a zero unit as any QString does.
void expectPieces(const QList<QString> &pieces, const QList<QString> &texts)
{
    ASSERT_EQ(pieces.size(), texts.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i], texts[i]) << i;
        EXPECT_EQ(pieces[i].utf16()[pieces[i].size()], u'\0') << i;
    }
}

TEST(PieceBuffer, PiecesReadAsTheirTextAndOutliveTheBuffer)
{
    QList<QString> pieces;
    {
        // Memory that held other text before (the allocator hands the same block back),
        // so a piece's zero unit is there only if it was written.
        { QString used(64, u'x'); }
        PieceBuffer buffer(64);
        const qsizetype room = buffer.room();
        EXPECT_GE(room, 64);
        for (const QString &text : kTexts)
            pieces.append(buffer.piece(text));
        expectPieces(pieces, kTexts);
        // Placed one after another in the one buffer, each with its zero unit.
        EXPECT_EQ(pieces[1].constData(), pieces[0].constData() + kTexts[0].size() + 1);
        EXPECT_EQ(buffer.room(), room - 6 - 6 - 2 - 10 - 3);
        const QString empty = buffer.piece(QStringView(u""));
        EXPECT_TRUE(empty.isEmpty() && !empty.isNull());
    }
    expectPieces(pieces, kTexts);
    // The pieces left after the buffer went free it when the last of them goes.
    pieces.remove(1, 3);
    expectPieces(pieces, {kTexts[0], kTexts[4]});
}

// Out of room, a piece is a string of its own; the buffer keeps placing the ones that fit.
TEST(PieceBuffer, APieceThatDoesNotFitIsAllocatedOnItsOwn)
{
    PieceBuffer buffer(8);
    const QString fits = buffer.piece(u"abcde");
    const QString tooLong = buffer.piece(u"fghij");
    const QString small = buffer.piece(u"k");
    EXPECT_EQ(fits, u"abcde");
    EXPECT_EQ(tooLong, u"fghij");
    EXPECT_EQ(small, u"k");
    EXPECT_EQ(small.constData(), fits.constData() + 6);
    EXPECT_NE(tooLong.constData(), fits.constData() + 6);
    EXPECT_LT(buffer.room(), 6);
    EXPECT_EQ(PieceBuffer(0).piece(u"a"), u"a");
}

// A copy would place its pieces where the original places its own, so a buffer is only
// moved; the buffer moved to goes on after the pieces already cut, the one moved from
// holds nothing.
static_assert(!std::is_copy_constructible_v<PieceBuffer> && !std::is_copy_assignable_v<PieceBuffer>);

TEST(PieceBuffer, AMovedBufferGoesOnAfterItsPieces)
{
    PieceBuffer from(64);
    const QString first = from.piece(u"first");
    PieceBuffer to = std::move(from);
    EXPECT_EQ(from.room(), 0);
    const QString second = to.piece(u"second");
    EXPECT_EQ(second.constData(), first.constData() + 6);
    PieceBuffer assigned(8);
    assigned = std::move(to);
    const QString third = assigned.piece(u"third");
    EXPECT_EQ(third.constData(), second.constData() + 7);
    expectPieces({first, second, third}, {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")});
}

// Each change a run's text meets in the editor's model, made to one piece, with the
// buffer alive or gone: the piece changes and its neighbours (stored right after it)
// keep their text.
TEST(PieceBuffer, ChangingAPieceLeavesEveryOtherPieceAsItWas)
{
    const struct {
        const char *name;
        std::function<void(QString &)> change;
        QString result;
    } cases[] = {
        {"append", [](QString &s) { s += QStringLiteral("ZZZZZZZZZZ"); }, QStringLiteral("日本語の文ZZZZZZZZZZ")},
        {"append a piece", [](QString &s) { s.append(QStringLiteral("!")); }, QStringLiteral("日本語の文!")},
        {"insert", [](QString &s) { s.insert(2, u'+'); }, QStringLiteral("日本+語の文")},
        {"prepend", [](QString &s) { s.prepend(u'<'); }, QStringLiteral("<日本語の文")},
        {"remove", [](QString &s) { s.remove(0, 2); }, QStringLiteral("語の文")},
        {"chop", [](QString &s) { s.chop(1); }, QStringLiteral("日本語の")},
        {"resize", [](QString &s) { s.resize(8, u'-'); }, QStringLiteral("日本語の文---")},
        {"write a unit", [](QString &s) { s[0] = u'月'; }, QStringLiteral("月本語の文")},
        {"replace", [](QString &s) { s.replace(u'の', u'が'); }, QStringLiteral("日本語が文")},
        {"clear and append", [](QString &s) { s.clear(); s += u'y'; }, QStringLiteral("y")},
    };
    for (const auto &c : cases) {
        for (const bool bufferKept : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (bufferKept ? ", buffer kept" : ", buffer gone"));
            std::optional<PieceBuffer> buffer(std::in_place, 64);
            QList<QString> pieces;
            for (const QString &text : kTexts)
                pieces.append(buffer->piece(text));
            if (!bufferKept)
                buffer.reset();
            c.change(pieces[1]);
            QList<QString> expected = kTexts;
            expected[1] = c.result;
            expectPieces(pieces, expected);
            // A piece that is the buffer's last holder may grow in place.
            pieces.remove(2, 3);
            pieces.remove(0);
            buffer.reset();
            c.change(pieces[0]);
            QString twice = c.result;
            c.change(twice);
            expectPieces(pieces, {twice});
        }
    }
}

} // namespace
