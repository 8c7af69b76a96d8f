// What every fuzz target shares: low load limits, so that a fuzzed header cannot make a
// target spend its time filling a huge picture.
#pragma once

#include "image/global_settings.h"
#include "io/progress.h"

namespace tessaly {

inline void IELowerFuzzLimits(TProgressRec& Progress) {
    IEGlobalSettings().MaxImagePixels = int64_t(1) << 22;
    Progress.Limits.MaxWidth = 1 << 14;
    Progress.Limits.MaxHeight = 1 << 14;
    Progress.Limits.MaxPixels = int64_t(1) << 22;
    Progress.Limits.MaxMetadataBytes = int64_t(1) << 20;
}

// Writers (and their colour reduction) only run on pictures this small.
inline constexpr int64_t kFuzzMaxWritePixels = 1 << 16;

}  // namespace tessaly
