#include "foundation/Utf8Pieces.h"

#include <QThread>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

bool continuesACharacter(char byte)
{
    return (uchar(byte) & 0xc0) == 0x80;
}

} // namespace

QString Utf8Pieces::decode(QByteArrayView utf8, int pieces, qsizetype minPieceBytes)
{
    if (pieces <= 0)
        pieces = std::clamp(QThread::idealThreadCount(), 1, 4);
    pieces = int(std::clamp<qsizetype>(utf8.size() / std::max<qsizetype>(minPieceBytes, 1), 1, pieces));
    if (pieces == 1)
        return QString::fromUtf8(utf8);

    // A cut moves on past continuation bytes, at most three of them in valid text; in text
    // that is not, a run of them belongs to the piece before, whose decoder sees them as
    // the whole text's would.
    std::vector<QByteArrayView> cut;
    qsizetype from = 0;
    for (int i = 1; i <= pieces && from < utf8.size(); ++i) {
        qsizetype to = i == pieces ? utf8.size() : std::max(from, utf8.size() * i / pieces);
        while (to < utf8.size() && continuesACharacter(utf8[to]))
            ++to;
        if (to > from)
            cut.push_back(utf8.sliced(from, to - from));
        from = to;
    }

    // Only the text's own start may drop a byte-order mark, as fromUtf8 does there alone.
    std::vector<QString> decoded(cut.size());
    const auto decodePiece = [&cut, &decoded](size_t i) {
        if (i == 0 || !cut[i].startsWith("\xef\xbb\xbf"))
            decoded[i] = QString::fromUtf8(cut[i]);
        else
            decoded[i] = QChar(0xfeff) + QString::fromUtf8(cut[i].sliced(3));
    };
    std::vector<std::thread> helpers;
    helpers.reserve(cut.size() - 1);
    for (size_t i = 1; i < cut.size(); ++i)
        helpers.emplace_back(decodePiece, i);
    decodePiece(0);
    for (std::thread &helper : helpers)
        helper.join();

    qsizetype total = 0;
    for (const QString &piece : decoded)
        total += piece.size();
    QString text = std::move(decoded.front());
    text.reserve(total);
    for (size_t i = 1; i < decoded.size(); ++i)
        text += decoded[i];
    return text;
}
