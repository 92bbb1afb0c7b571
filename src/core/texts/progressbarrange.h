#pragma once

#include <QtGlobal>

#include <utility>

namespace tarnwick {

// Fits a 64-bit (value, maximum) pair into a progress bar's int range, keeping the ratio.
std::pair<int, int> progressBarRange(qint64 value, qint64 maximum);

} // namespace tarnwick
