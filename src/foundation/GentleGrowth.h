#pragma once

#include <cstddef>

// Makes room for `more` elements in `items` (a std::vector), growing it by an eighth of its
// size at a time instead of the doubling of a plain insert. The per-block arrays of a long
// note hold hundreds of thousands of entries: doubling leaves up to half of them unused for
// as long as the note is open, for a few more copies while it grows.
namespace GentleGrowth {

template <typename Vector>
void reserve(Vector &items, std::size_t more)
{
    const std::size_t needed = items.size() + more;
    if (needed > items.capacity())
        items.reserve(needed + items.size() / 8);
}

} // namespace GentleGrowth
