// The resampler's own interpolating and projecting paths (rfFastLinear, rfBilinear,
// rfBicubic, rfProjectBW, rfProjectWB).
#pragma once

#include "image/bitmap.h"
#include "proc/picture_proc.h"

namespace tessaly {

// Interpolates S into D (allocated at the destination size in S's pixel format, which is
// ie24RGB, ie8g, ie48RGB or ie16g). rfFastLinear: linear, corners of the pictures aligned;
// rfBilinear: linear, pixel centres aligned; rfBicubic: Catmull-Rom cubic, centres aligned.
void Interpolate(const TIEBitmap& S, TIEBitmap& D, TResampleFilter f);

// Projects S (ie1g, ie8g, ie16g or ie24RGB) into the ie1g picture D: each destination pixel
// covers a block of source pixels. BlackIfAnyDark: black when any pixel of the block has all
// channels below 128, else white; otherwise white when any has all channels above 128.
void ProjectToBits(const TIEBitmap& S, TIEBitmap& D, bool BlackIfAnyDark);

}  // namespace tessaly
