/*
 * Decides from BatchSettings whether and how a picture of a given size is resampled, and maps
 * filter names to TResampleFilter values and back. SizeRule makes the one request; SizeRuleTarget
 * turns it into exact pixel sides through ResampleSize, and ApplySizeRule hands it to
 * TPictureProc::Resample, so both paths follow the same decision. The name table is indexed by the
 * enumeration's values.
 */
#include "app/batch/size_rule.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "app/batch/batch_run.h"
#include "image/bitmap.h"
#include "proc/resample.h"

namespace tessaly {

namespace {

// In the order of TResampleFilter.
constexpr const char* kFilterNames[] = {
    "none",      "triangle", "hermite",   "bell",      "bspline",
    "lanczos3",  "mitchell", "nearest",   "linear",    "fastlinear",
    "bilinear",  "bicubic",  "projectbw", "projectwb", "wicnearestneighbor",
    "wiclinear", "wiccubic", "wicfant"};
// A filter added to the enumeration without a name here, or a name without a filter, stops the
// build.
static_assert(std::size(kFilterNames) == kResampleFilterCount);

}  // namespace

std::optional<TSizeRequest> SizeRule(int W, int H, const BatchSettings& Settings) {
    const int nw = Settings.TargetWidth;
    const int nh = Settings.TargetHeight;
    const TSizeRequest request{nw, nh, Settings.ResampleFilter, Settings.KeepAspect};
    if (Settings.ResampleAlways) return request;
    // Example: target 1024x768, picture 800x900: smaller is true (800 < 1024) and larger is true
    // (768 < 900), so either EnlargeSmaller or ShrinkLarger alone gives the request.
    const bool smaller = H < nh || W < nw;
    const bool larger = nh < H || nw < W;
    if ((Settings.EnlargeSmaller && smaller) || (Settings.ShrinkLarger && larger)) return request;
    return std::nullopt;
}

bool SizeRuleTarget(int W, int H, const BatchSettings& Settings, int& Width, int& Height) {
    const std::optional<TSizeRequest> r = SizeRule(W, H, Settings);
    // TPictureProc::Resample leaves a picture alone that already has the requested size.
    if (!r || (r->Width == W && r->Height == H)) return false;
    return ResampleSize(W, H, r->Width, r->Height, r->KeepAspect, Width, Height);
}

void ApplySizeRule(TPictureProc& Proc, const BatchSettings& Settings) {
    const TIEBitmap* picture = Proc.AttachedIEBitmap();
    // A missing or empty picture is left alone, so SizeRule never sees its size.
    if (!picture || picture->IsEmpty()) return;
    if (const std::optional<TSizeRequest> r =
            SizeRule(picture->Width(), picture->Height(), Settings))
        Proc.Resample(r->Width, r->Height, r->Filter, r->KeepAspect);
}

std::optional<int> ParseFilter(const std::string& Name) {
    std::string n = Name;
    std::transform(n.begin(), n.end(), n.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // Only a leading "rf" is dropped, after lowering, so "RFBicubic" and "bicubic" both reach
    // index 11.
    if (n.rfind("rf", 0) == 0) n.erase(0, 2);
    for (int i = 0; i < int(std::size(kFilterNames)); ++i)
        if (n == kFilterNames[i]) return i;
    return std::nullopt;
}

const char* FilterName(int Filter) {
    return Filter >= 0 && Filter < int(std::size(kFilterNames)) ? kFilterNames[Filter] : "?";
}

}  // namespace tessaly
