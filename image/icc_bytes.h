// Profile bytes for the profiles made here with Little CMS (the built-in ones and those made
// from code points in a file).
#pragma once

#include <cstdint>
#include <vector>

namespace tessaly {

// The bytes of a Little CMS profile (a cmsHPROFILE) with a fixed creation date, so that the
// same profile gives the same bytes in every run; closes the profile. Empty when it cannot be
// saved.
std::vector<uint8_t> IEProfileBytes(void* Profile);

}  // namespace tessaly
