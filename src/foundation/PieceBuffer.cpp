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

QString PieceBuffer::piece(QStringView text)
{
    const qsizetype n = text.size();
    // Each piece ends in a zero unit, as every QString does (utf16() promises one).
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
    }
    char16_t *const at = m_buffer.data() + m_buffer.size;
    std::memcpy(at, text.utf16(), size_t(n) * sizeof(char16_t));
    at[n] = u'\0';
    m_buffer.size += n + 1;
    // One more holder of the buffer: the piece derefs it when it goes or changes.
    m_buffer.ref();
    return QString(QString::DataPointer(m_buffer.d_ptr(), at, n));
}
