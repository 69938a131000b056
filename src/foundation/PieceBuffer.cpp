#include "foundation/PieceBuffer.h"

#include "foundation/HugePages.h"

#include <algorithm>
#include <cstring>

PieceBuffer::PieceBuffer(qsizetype units)
    : m_buffer(QTypedArrayData<char16_t>::allocate(std::max<qsizetype>(units, 0)))
{
    if (m_buffer.d)
        HugePages::advise(m_buffer.data(), size_t(m_buffer.constAllocatedCapacity()) * sizeof(char16_t));
}

QString PieceBuffer::piece(QStringView text)
{
    const qsizetype n = text.size();
    // Each piece ends in a zero unit, as every QString does (utf16() promises one).
    if (n == 0 || room() < n + 1)
        return text.toString();
    char16_t *const at = m_buffer.data() + m_buffer.size;
    std::memcpy(at, text.utf16(), size_t(n) * sizeof(char16_t));
    at[n] = u'\0';
    m_buffer.size += n + 1;
    // One more holder of the buffer: the piece derefs it when it goes or changes.
    m_buffer.ref();
    return QString(QString::DataPointer(m_buffer.d_ptr(), at, n));
}
