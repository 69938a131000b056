#pragma once

#include <QString>
#include <QStringView>

#include <cstring>

// Many short strings cut from one allocation: each piece is an ordinary QString that
// shares the buffer (Qt counts its holders), so reading a long note into a few hundred
// thousand strings costs one allocation and one run of fresh pages instead of one of
// each per string. The buffer is freed when the last piece (or the PieceBuffer) goes.
//
// A piece behaves as any other QString: while another holder shares the buffer, a
// change copies the piece first; a piece that is the buffer's last holder may grow in
// place over memory nobody else reads. What a piece costs is that it keeps the whole
// buffer alive: a string meant to outlive the strings it was read with (a cache, a
// setting) is copied out of it, never kept as it is.
//
// Pieces are placed one after another; once the room asked for is used up, further pieces
// are allocated on their own as usual.
class PieceBuffer
{
public:
    // Room for `units` UTF-16 units in all.
    explicit PieceBuffer(qsizetype units);

    // Moved, never copied: a copy would cut its pieces into the same free room as the
    // original, each overwriting the other's.
    PieceBuffer(const PieceBuffer &) = delete;
    PieceBuffer &operator=(const PieceBuffer &) = delete;
    PieceBuffer(PieceBuffer &&) noexcept = default;
    PieceBuffer &operator=(PieceBuffer &&) noexcept = default;

    // `text` as a string of its own; an empty text gives an empty string. Placed in the
    // room left without a call: a note's reading cuts hundreds of thousands of pieces.
    QString piece(QStringView text)
    {
        const qsizetype n = text.size();
        if (n == 0 || room() < n + 1)
            return text.toString();
        // Each piece ends in a zero unit, as every QString does (utf16() promises one).
        char16_t *const at = m_buffer.data() + m_buffer.size;
        std::memcpy(at, text.utf16(), size_t(n) * sizeof(char16_t));
        at[n] = u'\0';
        m_buffer.size += n + 1;
        // One more holder of the buffer: the piece derefs it when it goes or changes.
        m_buffer.ref();
        return QString(QString::DataPointer(m_buffer.d_ptr(), at, n));
    }

    // Units still free.
    qsizetype room() const { return m_buffer.d ? m_buffer.constAllocatedCapacity() - m_buffer.size : 0; }

private:
    QString::DataPointer m_buffer;
};

// `text` cut from `pieces` when given, else a string of its own.
inline QString pieceOf(PieceBuffer *pieces, QStringView text)
{
    return pieces ? pieces->piece(text) : text.toString();
}
