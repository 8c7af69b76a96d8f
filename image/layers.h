// TIELayerList: the layers shown beside a picture (the layered documents of PSD, and the
// multi-layer pages of PDF and SVG), and their merge into one picture.
//
// A layer is a picture placed at (PosX, PosY) of the layer space with the attributes a
// layered document carries: name, visibility, opacity, blend operation, mask flag, crop,
// border, rotation and transparency. A layer either owns its picture or shows a picture owned
// elsewhere (the batch run and the window bind their working picture as layer 0, so that
// resizing or an effect on the picture is what the layer shows).
//
// A mask layer (IsMask) belongs to the layer before it: its ie8g picture, placed at its own
// position, scales that layer's alpha (0 hides, 255 shows); outside its rectangle the value
// MaskBackground applies. Mask layers are never drawn themselves.
//
// Merging draws the visible layers that are not masks in list order, each by its alpha
// channel times its opacity, through its blend operation, onto a canvas that starts
// transparent (separable and non-separable blending as in layered documents, source-over
// compositing). Rotation is not applied by the merge; the page writers that honour it draw
// the layers themselves.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace tessaly {

// How a layer's colours combine with what lies below it. Each value has the meaning of the
// layered-document blend mode it is stored as (see the PSD codec's key table).
enum TIERenderOperation : int {
    ielNormal = 0,
    ielSub,         // difference |b - s|
    ielDiv,         // divide b / s
    ielMul,         // multiply
    ielMAX,         // lighten
    ielMIN,         // darken
    ielScreen,      // screen
    ielExclusion,   // exclusion b + s - 2bs
    ielOverlay,     // overlay (hard light with the layers swapped)
    ielHardLight,   // hard light
    ielXFader,      // soft light
    ielColorEdge,   // colour dodge
    ielColorBurn,   // colour burn
    ielGlow,        // vivid light
    ielEat,         // pin light
    ielStamp,       // linear light
    ielHue,         // hue of the layer, saturation and luminosity of the backdrop
    ielSaturation,  // saturation of the layer
    ielColor,       // hue and saturation of the layer
    ielLuminosity,  // luminosity of the layer
};
inline constexpr int kRenderOperationCount = 20;

// Name of the enumeration value ("ielMul"), or "" when out of range.
const char* RenderOperationName(TIERenderOperation Op);

struct TIELayerRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;  // Right and Bottom exclusive
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    friend bool operator==(const TIELayerRect&, const TIELayerRect&) = default;
};

class TIELayer {
  public:
    // A layer owning an empty picture.
    TIELayer();
    // A layer showing Picture, which must outlive the layer.
    explicit TIELayer(TIEBitmap& Picture);
    TIELayer(const TIELayer&) = delete;
    TIELayer& operator=(const TIELayer&) = delete;

    TIEBitmap& Bitmap() { return *fBitmap; }
    const TIEBitmap& Bitmap() const { return *fBitmap; }
    // True when the picture belongs to someone else.
    bool IsBound() const { return fOwn == nullptr; }
    int Width() const { return fBitmap->Width(); }
    int Height() const { return fBitmap->Height(); }
    TIELayerRect Rect() const { return {PosX, PosY, PosX + Width(), PosY + Height()}; }
    // The transparency the layer is drawn with, 0..255: Transparency when below 255, else the
    // opacity scaled to 0..255 (rounded).
    int EffectiveTransparency() const;
    // The same as a factor 0..1 (Opacity itself when Transparency is 255).
    double EffectiveOpacity() const;

    int PosX = 0;
    int PosY = 0;
    std::string Name;
    bool Visible = true;
    double Opacity = 1.0;  // 0..1
    TIERenderOperation Operation = ielNormal;
    bool IsMask = false;
    uint8_t MaskBackground = 255;  // mask layers: the value outside their rectangle
    bool Cropped = true;           // drawn only within the first layer's rectangle
    bool Locked = false;
    int BorderWidth = 1;
    std::optional<TRGB> BorderColor;  // none when empty
    double Rotate = 0;                // degrees, counter-clockwise
    int Transparency = 255;           // 0..255; 255: the opacity decides

  private:
    std::unique_ptr<TIEBitmap> fOwn;
    TIEBitmap* fBitmap;
};

class TIELayerList {
  public:
    TIELayerList() = default;
    TIELayerList(const TIELayerList&) = delete;
    TIELayerList& operator=(const TIELayerList&) = delete;

    int Count() const { return int(fLayers.size()); }
    bool IsEmpty() const { return fLayers.empty(); }
    TIELayer& operator[](int Index) { return *fLayers[size_t(Index)]; }
    const TIELayer& operator[](int Index) const { return *fLayers[size_t(Index)]; }

    // A new layer with an empty picture of its own, appended or inserted before Index
    // (clamped to 0..Count()).
    TIELayer& Add();
    TIELayer& Insert(int Index);
    // A new layer showing Picture (which must outlive the layer), appended.
    TIELayer& AddBound(TIEBitmap& Picture);
    TIELayer& InsertBound(int Index, TIEBitmap& Picture);
    // Removes the layer at Index (nothing when out of range).
    void Delete(int Index);
    void Clear() { fLayers.clear(); }
    // Layers that are not masks.
    int CountNonMask() const;
    // The mask layer that belongs to the layer at Index, or null.
    const TIELayer* MaskOf(int Index) const;

    // The rectangle holding every layer that is visible and not a mask (every non-mask layer
    // with VisibleOnly false); empty when there is none.
    TIELayerRect Bounds(bool VisibleOnly) const;

    // Draws the visible layers that are not masks onto a canvas covering Area of the layer
    // space (transparent at the start). Dest becomes ie24RGB of Area's size with an alpha
    // channel holding the coverage. False when Area is empty or the picture cannot be had.
    bool Compose(TIEBitmap& Dest, const TIELayerRect& Area) const;

    // The picture the layers show as one: the merge over the first layer's rectangle, in the
    // first layer's pixel format, with an alpha channel only where it is not opaque
    // everywhere. When the first layer is the only one drawn and is drawn as it is (normal,
    // fully opaque, no mask), it is copied unchanged, alpha channel included. False for an
    // empty list or an empty first layer.
    bool Merge(TIEBitmap& Dest) const;

  private:
    std::vector<std::unique_ptr<TIELayer>> fLayers;
};

}  // namespace tessaly
