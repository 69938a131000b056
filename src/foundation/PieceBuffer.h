#pragma once

#include <QString>
#include <QStringView>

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
// Pieces are placed one after another; once the room asked for is used up, pieces are
// allocated on their own as usual.
class PieceBuffer
{
public:
    // Room for `units` UTF-16 units in all.
    explicit PieceBuffer(qsizetype units);

    // `text` as a string of its own; an empty text gives an empty string.
    QString piece(QStringView text);

    // Units still free.
    qsizetype room() const { return m_buffer.d ? m_buffer.constAllocatedCapacity() - m_buffer.size : 0; }

private:
    QString::DataPointer m_buffer;
};
