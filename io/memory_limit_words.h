// How a load refused for the memory limit (TIELoadLimits::MaxImageBytes) says to raise it:
// one set of words for every reader, which the window puts its own words for its setting
// in place of.
#pragma once

namespace tessaly {

inline constexpr const char* kRaiseMaxImageBytes =
    "raise it with -i MaxImageBytes=N, --max-memory N or the memory limit of the settings";

}  // namespace tessaly
