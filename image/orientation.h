// Turning and mirroring a picture by an EXIF/TIFF orientation value, as cameras record how
// the sensor was held: 1 upright, 2 mirrored left-right, 3 turned 180 degrees, 4 mirrored
// top-bottom, 5 mirrored along the main diagonal, 6 to be turned 90 degrees clockwise,
// 7 mirrored along the other diagonal, 8 to be turned 90 degrees anticlockwise.
#pragma once

namespace tessaly {

class TIEBitmap;

// Makes the picture upright: the pixels (any format), its alpha channel and its palette
// follow; 5 to 8 swap width and height. Orientation 1 and values outside 1..8 leave the
// picture as it is (true). False, with the picture unchanged, only when the turned picture
// cannot be allocated.
bool IEApplyOrientation(TIEBitmap& Bitmap, int Orientation);

// True for the orientations that swap width and height (5 to 8).
inline bool IEOrientationSwapsSides(int Orientation) {
    return Orientation >= 5 && Orientation <= 8;
}

}  // namespace tessaly
