#include "app/batch/size_rule.h"

#include "app/batch/batch_run.h"
#include "image/bitmap.h"
#include "proc/resample.h"

namespace tessaly {

std::optional<TSizeRequest> SizeRule(int W, int H, const BatchSettings& Settings) {
    const int nw = Settings.TargetWidth;
    const int nh = Settings.TargetHeight;
    const TSizeRequest request{nw, nh, Settings.ResampleFilter, Settings.KeepAspect};
    if (Settings.ResampleAlways) return request;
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
    if (!picture || picture->IsEmpty()) return;
    if (const std::optional<TSizeRequest> r =
            SizeRule(picture->Width(), picture->Height(), Settings))
        Proc.Resample(r->Width, r->Height, r->Filter, r->KeepAspect);
}

}  // namespace tessaly
