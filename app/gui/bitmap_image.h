// Conversion of a picture into a QImage for display.
#pragma once

#include <QImage>

#include "image/bitmap.h"

namespace tessaly {

// Returns an RGB32 (or ARGB32 when the picture has an alpha channel) copy of Bitmap for
// display. With MaxSide > 0 a picture larger than twice that size is sampled down on the
// way, so making a thumbnail of a huge picture never builds a full-size display copy; the
// caller scales the result to its final size. An empty picture gives a null image.
QImage BitmapToQImage(const TIEBitmap& Bitmap, int MaxSide = 0);

}  // namespace tessaly
