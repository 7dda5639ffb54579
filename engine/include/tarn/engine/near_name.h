#pragma once

#include <optional>
#include <span>

#include "tarn/engine/text.h"

namespace tarn::engine {

// Whether `candidate` is near `wanted`, as a slip of the keyboard makes it: the same but for
// ASCII letter case, or (for names of four characters or more) one character added, dropped,
// changed, or two neighbours swapped; two such slips for names of eight or more. Equal texts
// are not near: they are the same.
bool is_near_name(TextView wanted, TextView candidate);

// The first candidate near `wanted`, for "did you mean" explanations; none when none is.
std::optional<Text> near_name(TextView wanted, std::span<const Text> candidates);

}  // namespace tarn::engine
