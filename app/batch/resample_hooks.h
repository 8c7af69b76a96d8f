// Hands the resampler of proc/ to io/, which cannot depend on it: the ICO writer makes its
// icon sizes through the resample-with-filter hook, and TPictureIO::AutoAdjustDPI evens out
// differing resolutions of a loaded picture through the resample hook.
#pragma once

namespace tessaly {

// Installs TPictureProc's resampler as io's resample hooks. Programs call it once at start,
// beside RegisterCodecs(); calling it again is harmless.
void InstallResampleHooks();

}  // namespace tessaly
