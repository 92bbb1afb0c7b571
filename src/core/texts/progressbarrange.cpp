/*
 * Clamps the value and, above INT_MAX, divides both numbers by one common divisor; a maximum of 0
 * or less gives {0, 0}.
 */
#include "texts/progressbarrange.h"

#include <algorithm>
#include <climits>

namespace tarnwick {

std::pair<int, int> progressBarRange(qint64 value, qint64 maximum)
{
    if (maximum <= 0)
        return {0, 0};
    value = std::clamp<qint64>(value, 0, maximum);
    if (maximum <= INT_MAX)
        return {int(value), int(maximum)};
    const qint64 divisor = maximum / INT_MAX + 1;
    return {int(value / divisor), int(maximum / divisor)};
}

} // namespace tarnwick
