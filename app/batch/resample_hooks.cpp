/*
 * Registers two lambdas as io's resample hooks; each wraps the given bitmap in a TPictureProc for
 * that one call and answers whether the resample was done.
 */
#include "app/batch/resample_hooks.h"

#include "io/picture_io.h"
#include "proc/picture_proc.h"

namespace tessaly {

void InstallResampleHooks() {
    IESetResampleFilterHook([](TIEBitmap& Bitmap, int NewWidth, int NewHeight, int Filter) {
        // A filter number outside the enumeration is refused with false before any TResampleFilter
        // is made from it.
        if (Filter < 0 || Filter >= kResampleFilterCount) return false;
        TPictureProc proc(&Bitmap);
        proc.Resample(NewWidth, NewHeight, TResampleFilter(Filter));
        return true;
    });
    // AutoAdjustDPI resamples as TPictureProc::Resample does when no filter is named.
    IESetResampleHook([](TIEBitmap& Bitmap, int NewWidth, int NewHeight) {
        TPictureProc proc(&Bitmap);
        proc.Resample(NewWidth, NewHeight);
        // Success is judged only by the size the bitmap has after the call.
        return Bitmap.Width() == NewWidth && Bitmap.Height() == NewHeight;
    });
}

}  // namespace tessaly
