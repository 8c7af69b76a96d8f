// Hands the resampler of proc/ to io/, which cannot depend on it: the ICO writer makes its
// icon sizes through this hook.
#pragma once

namespace tessaly {

// Installs TPictureProc's resampler as io's resample-with-filter hook. Programs call it
// once at start, beside RegisterCodecs(); calling it again is harmless.
void InstallResampleHooks();

}  // namespace tessaly
