#pragma once

#include <algorithm>
#include <vector>

// The value at `fraction` (0 to 1) of `values` in order, the nearest rank; 0 for none.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[at];
}
