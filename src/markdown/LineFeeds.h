#pragma once

#include <QChar>
#include <QStringView>

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Line feeds looked for eight UTF-16 units at a time: a note is cut at every "\n" on each
// load, and a library search per line costs more in its call than in the line.
namespace LineFeeds {

// The positions of line feeds among the eight units at `at`, one bit each (bit i for
// at[i]); without SSE2, a plain loop.
inline unsigned in8(const QChar *at)
{
#if defined(__SSE2__)
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i feeds = _mm_cmpeq_epi16(units, _mm_set1_epi16(short(u'\n')));
    // One bit per unit: pack the 16-bit lanes' all-ones or zero into bytes.
    return unsigned(_mm_movemask_epi8(_mm_packs_epi16(feeds, _mm_setzero_si128())));
#else
    unsigned bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= unsigned(at[i] == u'\n') << i;
    return bits;
#endif
}

// The offset of the first "\n" in `text` at or after `from` (0 ... text.size()), or -1.
inline qsizetype next(QStringView text, qsizetype from)
{
    const QChar *const begin = text.data();
    const QChar *const end = begin + text.size();
    const QChar *at = begin + from;
    for (; end - at >= 8; at += 8) {
        if (const unsigned found = in8(at))
            return (at - begin) + std::countr_zero(found);
    }
    for (; at != end; ++at) {
        if (*at == u'\n')
            return at - begin;
    }
    return -1;
}

} // namespace LineFeeds
