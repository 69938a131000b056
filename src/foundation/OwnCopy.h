#pragma once

#include "foundation/PieceBuffer.h"

#include <QString>

#include <optional>

// A string made afresh by the calling thread, sharing nothing with `text`.
//
// Why: the allocator serves each thread from an arena of its own, and a string that
// outlives the thread's other work holds the page it sits on. A long note is read on a
// thread of its own, amid hundreds of thousands of short-lived allocations; the few
// strings the window keeps from that reading for good (a card's fields, a run's id)
// would otherwise stay scattered over that thread's arena, each keeping a page of freed
// memory resident that can never be handed back. Copied by the thread that keeps them,
// they sit with its other lasting memory and the reading's arena is freed whole.
namespace OwnCopy {

inline QString of(const QString &text)
{
    return text.isNull() ? QString() : QString(text.constData(), text.size());
}

inline std::optional<QString> of(const std::optional<QString> &text)
{
    return text ? std::optional<QString>(of(*text)) : std::nullopt;
}

// Copies of many short strings, each made afresh as above, placed one after another in
// chunks of their own (PieceBuffer) rather than one allocation each: the cards of a 10 MB
// note hold some 150,000 strings, and an allocation each cost more than the copying. A
// chunk holds only strings copied to be kept, so it goes once they all have; a copy that
// does not fit the rest of a chunk starts the next, and a long one is a string of its own.
class Pieces
{
public:
    QString of(const QString &text)
    {
        if (text.isEmpty())
            return text.isNull() ? QString() : QStringLiteral("");
        if (text.size() >= kChunkUnits / 8)
            return OwnCopy::of(text);
        if (m_chunk.room() < text.size() + 1)
            m_chunk = PieceBuffer(kChunkUnits);
        return m_chunk.piece(text);
    }

    std::optional<QString> of(const std::optional<QString> &text)
    {
        return text ? std::optional<QString>(of(*text)) : std::nullopt;
    }

private:
    static constexpr qsizetype kChunkUnits = 32 * 1024;
    PieceBuffer m_chunk{0};
};

} // namespace OwnCopy
