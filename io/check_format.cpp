// Kept apart from the codec table so that only writers that restrict their pixel formats
// pull in the container's format conversions.
#include <algorithm>

#include "io/codec_table.h"

namespace tessaly {

TIEPixelFormat IECheckFormat(TIEBitmap& Bitmap, std::span<const TIEPixelFormat> Allowed) {
    const TIEPixelFormat Current = Bitmap.PixelFormat();
    auto IsAllowed = [&](TIEPixelFormat F) {
        return std::find(Allowed.begin(), Allowed.end(), F) != Allowed.end();
    };
    if (Allowed.empty() || IsAllowed(Current)) return Current;
    static constexpr TIEPixelFormat kNone = ienull;
    // Preference lists, indexed by the current format.
    static constexpr TIEPixelFormat kPref[kPixelFormatCount][6] = {
        /* ienull   */ {kNone},
        /* ie1g     */ {ie8g, ie16g, ie32f, ie24RGB},
        /* ie8p     */ {ie24RGB, ieCMYK, ie48RGB, ieCIELab},
        /* ie8g     */ {ie16g, ie32f, ie24RGB, ieCMYK, ie48RGB},
        /* ie16g    */ {ie32f, ie8g, ie48RGB, ie24RGB, ieCMYK},
        /* ie24RGB  */ {ieCMYK, ieCIELab, ie48RGB, ie8p, ie16g, ie8g},
        /* ie32f    */ {ie16g, ie8g, ie24RGB, ie48RGB, ieCIELab},
        /* ieCMYK   */ {ie24RGB, ie48RGB, ieCIELab, ie8g},
        /* ie48RGB  */ {ie24RGB, ieCMYK, ieCIELab, ie16g},
        /* ieCIELab */ {ie24RGB, ieCMYK, ie48RGB, ie8g},
        /* ie32RGB  */ {ie24RGB, ieCMYK, ie48RGB, ie8g},
    };
    TIEPixelFormat Target = ienull;
    if (size_t(Current) < std::size(kPref))
        for (TIEPixelFormat F : kPref[Current])
            if (F != ienull && IsAllowed(F)) {
                Target = F;
                break;
            }
    if (Target == ienull) Target = *std::max_element(Allowed.begin(), Allowed.end());
    if (Current != ienull) Bitmap.SetPixelFormat(Target);
    return Bitmap.PixelFormat();
}

}  // namespace tessaly
