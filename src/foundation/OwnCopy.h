#pragma once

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

} // namespace OwnCopy
