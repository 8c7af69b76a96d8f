// SVG writer (file type 31): pictures embedded in an SVG 1.1 document as Base64 data URIs
// of another raster format (SVG_ImageCompression, PNG by default).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// One picture placed in the drawing, as a layer of a picture view describes it.
struct TIESVGLayer {
    TIEBitmap* Bitmap = nullptr;
    int PosX = 0, PosY = 0;
    int Width = 0, Height = 0;  // the box in the drawing, in pixels
    int BorderWidth = 1;
    std::optional<TRGB> BorderColor;  // none: no frame
    double Rotate = 0;                // degrees, counter-clockwise
    int Transparency = 255;           // 0..255; 255 is opaque
    bool Visible = true;
    bool IsMask = false;
};

// Writes the layers (in order, skipping invisible and mask layers) into a drawing of the
// given box. Each picture is encoded in the SVG_ImageCompression format of Params (a type
// without a writer, SVG itself, PostScript and PDF take PNG) by a temporary I/O object with
// its own default parameters. Pictures of width or height 1 or less give no element. When no
// element is made, or an inner save fails, nothing is written and the call fails through IEFail.
bool IEWriteSVGLayers(TIEStream& Stream, std::vector<TIESVGLayer>& Layers, int Left, int Top,
                      int Width, int Height, const TIOParams& Params, TProgressRec& Progress);

// The codec-table entry. With a layer list of more than one layer attached to Params, writes
// every layer of it into the rectangle that holds them all (position, size, border, rotation,
// transparency as the layers say); otherwise the picture as one image element at 0, 0 with
// its own size.
bool IEWriteSVG(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// A transparency 0..255 as SVG opacity text: the value / 255 cut (not rounded) two digits
// after the first non-zero decimal, trailing zeros and point removed (128 -> "0.5",
// 200 -> "0.78", 1 -> "0.0039", 0 -> "0").
std::string IESVGOpacityText(int Transparency);

}  // namespace tessaly
