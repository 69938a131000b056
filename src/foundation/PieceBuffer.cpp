#include "foundation/PieceBuffer.h"

#include "foundation/HugePages.h"

#include <algorithm>
#include <cstring>

PieceBuffer::PieceBuffer(qsizetype units, WhenFull whenFull)
    : m_units(std::max<qsizetype>(units, 0))
    , m_whenFull(whenFull)
{
    if (whenFull == WhenFull::startAnother)
        return;
    m_buffer = QString::DataPointer(QTypedArrayData<char16_t>::allocate(m_units));
    if (m_buffer.d)
        HugePages::advise(m_buffer.data(), size_t(m_buffer.constAllocatedCapacity()) * sizeof(char16_t));
}

QString PieceBuffer::pieceElsewhere(QStringView text)
{
    const qsizetype n = text.size();
    const bool chunks = m_whenFull == WhenFull::startAnother;
    // A long piece in a chunk would leave the chunk's end unused when it does not fit.
    if (n == 0 || (chunks && n + 1 > m_units / 8))
        return text.toString();
    if (room() < n + 1) {
        if (!chunks)
            return text.toString();
        // The full chunk stays alive through its pieces only.
        m_buffer = QString::DataPointer(QTypedArrayData<char16_t>::allocate(m_units));
        if (!m_buffer.d)
            return text.toString();
        return piece(text);
    }
    return text.toString();
}
