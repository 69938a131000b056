#pragma once

#include <QByteArrayView>
#include <QString>

// Decodes a long UTF-8 text on several threads at once: at 10 MB of Japanese text the decode
// alone is some 70 M instructions, a good part of reading the note before the window can
// show it. The text is cut only before a byte that starts a character (or is no part of
// one), so every piece decodes as it does within the whole text, and the result is exactly
// QString::fromUtf8's, valid UTF-8 or not.
namespace Utf8Pieces {

// Texts shorter than this are decoded on the calling thread alone.
inline constexpr qsizetype kMinPieceBytes = 1024 * 1024;

// `pieces` at most (0: as many as the machine has processors, up to four), each at least
// `minPieceBytes` long.
QString decode(QByteArrayView utf8, int pieces = 0, qsizetype minPieceBytes = kMinPieceBytes);

} // namespace Utf8Pieces
