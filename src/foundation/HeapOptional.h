#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// An optional value kept on the heap: one pointer wide, for a large member that few of
// many values hold (a note has a hundred thousand paragraphs, a few of them cards, and
// each paragraph would otherwise carry the room of the largest card). It reads as
// std::optional does (test, `*`, `->`, has_value, reset, emplace, assignment of a value
// or std::nullopt, equality), and copies copy the value.
template <typename T>
class HeapOptional
{
public:
    HeapOptional() = default;
    HeapOptional(std::nullopt_t) {}
    template <typename U = T>
        requires std::is_constructible_v<T, U &&> && (!std::is_same_v<std::decay_t<U>, HeapOptional>)
                 && (!std::is_same_v<std::decay_t<U>, std::nullopt_t>)
    HeapOptional(U &&value) : m_value(std::make_unique<T>(std::forward<U>(value)))
    {
    }
    HeapOptional(const HeapOptional &other) : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr) {}
    HeapOptional(HeapOptional &&) noexcept = default;
    ~HeapOptional() = default;

    HeapOptional &operator=(const HeapOptional &other)
    {
        if (this != &other)
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        return *this;
    }
    HeapOptional &operator=(HeapOptional &&) noexcept = default;
    HeapOptional &operator=(std::nullopt_t)
    {
        m_value.reset();
        return *this;
    }
    template <typename U = T>
        requires std::is_constructible_v<T, U &&> && (!std::is_same_v<std::decay_t<U>, HeapOptional>)
                 && (!std::is_same_v<std::decay_t<U>, std::nullopt_t>)
    HeapOptional &operator=(U &&value)
    {
        m_value = std::make_unique<T>(std::forward<U>(value));
        return *this;
    }

    bool has_value() const { return bool(m_value); }
    explicit operator bool() const { return bool(m_value); }
    T &operator*() { return *m_value; }
    const T &operator*() const { return *m_value; }
    T *operator->() { return m_value.get(); }
    const T *operator->() const { return m_value.get(); }
    void reset() { m_value.reset(); }
    template <typename... Args>
    T &emplace(Args &&...args)
    {
        m_value = std::make_unique<T>(std::forward<Args>(args)...);
        return *m_value;
    }

    friend bool operator==(const HeapOptional &a, const HeapOptional &b)
    {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const HeapOptional &a, std::nullopt_t) { return !a; }

private:
    std::unique_ptr<T> m_value;
};
