/*
 * Allocates the buffer, treating negative room as zero, and advises huge pages over its whole
 * capacity when the allocation succeeded.
 */
#include "foundation/PieceBuffer.h"

#include "foundation/HugePages.h"

#include <algorithm>

PieceBuffer::PieceBuffer(qsizetype units)
    : m_buffer(QTypedArrayData<char16_t>::allocate(std::max<qsizetype>(units, 0)))
{
    if (m_buffer.d)
        HugePages::advise(m_buffer.data(), size_t(m_buffer.constAllocatedCapacity()) * sizeof(char16_t));
}
