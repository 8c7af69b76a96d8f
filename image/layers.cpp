/*
 * Flattens a stack of positioned layers into one picture. Compose draws every visible, non-empty,
 * non-mask layer over the ones before it, bottom first, into an ie24RGB picture with an 8-bit
 * alpha channel. Merge composes over the first layer's rectangle and turns the result back into
 * that layer's format. A layer marked IsMask scales the alpha of the layer just before it, and
 * colours are blended as 0..1 floats, then laid over what lies below with source-over compositing.
 */
#include "image/layers.h"

#include <algorithm>
#include <cmath>

#include "image/pixel_convert.h"

namespace tessaly {

namespace {

const char* const kOperationNames[kRenderOperationCount] = {
    "ielNormal", "ielSub",       "ielDiv",        "ielMul",     "ielMAX",
    "ielMIN",    "ielScreen",    "ielExclusion",  "ielOverlay", "ielHardLight",
    "ielXFader", "ielColorEdge", "ielColorBurn",  "ielGlow",    "ielEat",
    "ielStamp",  "ielHue",       "ielSaturation", "ielColor",   "ielLuminosity",
};

// ---- Blending, on colour values 0..1 (b: what lies below, s: the layer).

float Screen(float b, float s) { return b + s - b * s; }
// Below the middle the layer multiplies by 2s; above it, it screens by 2s - 1. So b = 0.5, s =
// 0.75 gives Screen(0.5, 0.5) = 0.75.
float HardLight(float b, float s) { return s <= 0.5f ? b * 2 * s : Screen(b, 2 * s - 1); }
// Colour dodge brightens b by dividing by 1 - s, capped at 1. Black below stays black even under a
// white layer.
float Dodge(float b, float s) {
    if (b <= 0) return 0;
    if (s >= 1) return 1;
    return std::min(1.0f, b / (1 - s));
}
// Colour burn is the mirror of Dodge: white below stays white, and b = 0.5, s = 0.8 gives 1 -
// 0.625 = 0.375.
float Burn(float b, float s) {
    if (b >= 1) return 1;
    if (s <= 0) return 0;
    return 1 - std::min(1.0f, (1 - b) / s);
}
// The square-root form throughout (not the polynomial below 0.25 of the web compositing
// rules), as layered documents blend: a white layer over 1/255 gives 16/255, not 4/255.
float SoftLight(float b, float s) {
    if (s <= 0.5f) return b - (1 - 2 * s) * b * (1 - b);
    return b + (2 * s - 1) * (std::sqrt(b) - b);
}
// Vivid light: burn by 2s below the middle, dodge by 2s - 1 above; a black or white layer
// gives black or white whatever lies below.
float VividLight(float b, float s) {
    if (s <= 0) return 0;
    if (s >= 1) return 1;
    return s <= 0.5f ? Burn(b, 2 * s) : Dodge(b, 2 * s - 1);
}

// Per-channel blend of one colour value; any operation not listed, ielNormal included, returns the
// layer's value.
float Separable(TIERenderOperation Op, float b, float s) {
    switch (Op) {
        case ielSub:
            return std::fabs(b - s);
        case ielDiv:
            if (s <= 0) return b <= 0 ? 0 : 1;
            return std::min(1.0f, b / s);
        case ielMul:
            return b * s;
        case ielMAX:
            return std::max(b, s);
        case ielMIN:
            return std::min(b, s);
        case ielScreen:
            return Screen(b, s);
        case ielExclusion:
            return b + s - 2 * b * s;
        case ielOverlay:
            // Overlay is hard light with the two sides swapped, so the lower colour decides which
            // half applies.
            return HardLight(s, b);
        case ielHardLight:
            return HardLight(b, s);
        case ielXFader:
            return SoftLight(b, s);
        case ielColorEdge:
            return Dodge(b, s);
        case ielColorBurn:
            return Burn(b, s);
        case ielGlow:
            return VividLight(b, s);
        case ielEat:
            // With b = 0.8 and s = 0.3, the darker of b and 2s is kept, giving 0.6. Above the
            // middle, the lighter of b and 2s - 1 is kept.
            return s <= 0.5f ? std::min(b, 2 * s) : std::max(b, 2 * s - 1);
        case ielStamp:
            return std::clamp(b + 2 * s - 1, 0.0f, 1.0f);
        default:
            return s;
    }
}

struct TColorF {
    float r, g, b;
};

// Luminance weights 0.3, 0.59 and 0.11 add up to 1, so a grey keeps its value.
float Lum(TColorF c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; }

// Pulls the channels toward the luminance, keeping it, until they fit 0..1. (1.2, 0.5, 0.5) has
// luminance 0.71 and becomes about (1, 0.59, 0.59).
TColorF ClipColor(TColorF c) {
    const float l = Lum(c);
    const float n = std::min({c.r, c.g, c.b});
    const float x = std::max({c.r, c.g, c.b});
    auto Scale = [&](float k) {
        c.r = l + (c.r - l) * k;
        c.g = l + (c.g - l) * k;
        c.b = l + (c.b - l) * k;
    };
    if (n < 0 && l - n > 0) Scale(l / (l - n));
    if (x > 1 && x - l > 0) Scale((1 - l) / (x - l));
    c.r = std::clamp(c.r, 0.0f, 1.0f);
    c.g = std::clamp(c.g, 0.0f, 1.0f);
    c.b = std::clamp(c.b, 0.0f, 1.0f);
    return c;
}

TColorF SetLum(TColorF c, float l) {
    const float d = l - Lum(c);
    return ClipColor({c.r + d, c.g + d, c.b + d});
}

float Sat(TColorF c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

// Sorting pointers lets the channels be rewritten in place: the range becomes 0..s with the middle
// kept in proportion, and a grey turns all zero.
TColorF SetSat(TColorF c, float s) {
    float* v[3] = {&c.r, &c.g, &c.b};
    std::sort(v, v + 3, [](const float* a, const float* b) { return *a < *b; });
    float &lo = *v[0], &mid = *v[1], &hi = *v[2];
    if (hi > lo) {
        mid = (mid - lo) * s / (hi - lo);
        hi = s;
    } else {
        mid = hi = 0;
    }
    lo = 0;
    return c;
}

// Hue takes the layer's hue and saturation takes its saturation. Colour takes both, and luminosity
// takes only its luminance; the rest comes from below.
TColorF Blend(TIERenderOperation Op, TColorF b, TColorF s) {
    switch (Op) {
        case ielHue:
            return SetLum(SetSat(s, Sat(b)), Lum(b));
        case ielSaturation:
            return SetLum(SetSat(b, Sat(s)), Lum(b));
        case ielColor:
            return SetLum(s, Lum(b));
        case ielLuminosity:
            return SetLum(b, Lum(s));
        default:
            return {Separable(Op, b.r, s.r), Separable(Op, b.g, s.g), Separable(Op, b.b, s.b)};
    }
}

// Clamps, then rounds to nearest: 0.5 gives 127.5, which rounds to 128 under the default rounding.
uint8_t ToByte(float v) { return uint8_t(std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// One layer prepared for drawing: its colours as ie24RGB, its alpha and its mask.
struct TDrawn {
    const TIELayer* Layer = nullptr;
    const TIEBitmap* Rgb = nullptr;  // the picture itself or Converted
    // Holds the ie24RGB copy when the layer's picture has another format. Each TDrawn sits behind
    // a unique_ptr, so Rgb keeps pointing here as the list grows.
    TIEBitmap Converted;
    // Alpha and Mask stay null when absent or unusable; Opacity comes from EffectiveOpacity.
    const TIEBitmap* Alpha = nullptr;
    const TIELayer* Mask = nullptr;
    float Opacity = 1;
};

}  // namespace

const char* RenderOperationName(TIERenderOperation Op) {
    return Op >= 0 && Op < kRenderOperationCount ? kOperationNames[Op] : "";
}

// ---- TIELayer ----------------------------------------------------------------------------

TIELayer::TIELayer() : fOwn(std::make_unique<TIEBitmap>()), fBitmap(fOwn.get()) {}

// Binds to a picture the caller owns; the layer keeps only its address, so the picture must
// outlive the layer.
TIELayer::TIELayer(TIEBitmap& Picture) : fBitmap(&Picture) {}

int TIELayer::EffectiveTransparency() const {
    // A Transparency below 255 wins over Opacity, with negatives read as 0. Otherwise Opacity 0.5
    // gives 127.5, rounded to 128.
    if (Transparency < 255) return std::max(0, Transparency);
    return int(std::nearbyint(std::clamp(Opacity, 0.0, 1.0) * 255.0));
}

double TIELayer::EffectiveOpacity() const {
    if (Transparency < 255) return std::max(0, Transparency) / 255.0;
    return std::clamp(Opacity, 0.0, 1.0);
}

// ---- TIELayerList ------------------------------------------------------------------------

TIELayer& TIELayerList::Add() { return Insert(Count()); }

TIELayer& TIELayerList::Insert(int Index) {
    Index = std::clamp(Index, 0, Count());
    // Index is clamped, so -1 inserts at the front and an index past the end appends. Layers are
    // heap objects, so references to the others stay valid.
    return **fLayers.insert(fLayers.begin() + Index, std::make_unique<TIELayer>());
}

TIELayer& TIELayerList::AddBound(TIEBitmap& Picture) { return InsertBound(Count(), Picture); }

TIELayer& TIELayerList::InsertBound(int Index, TIEBitmap& Picture) {
    Index = std::clamp(Index, 0, Count());
    return **fLayers.insert(fLayers.begin() + Index, std::make_unique<TIELayer>(Picture));
}

void TIELayerList::Delete(int Index) {
    if (Index >= 0 && Index < Count()) fLayers.erase(fLayers.begin() + Index);
}

int TIELayerList::CountNonMask() const {
    return int(std::count_if(fLayers.begin(), fLayers.end(), [](auto& L) { return !L->IsMask; }));
}

const TIELayer* TIELayerList::MaskOf(int Index) const {
    // A mask belongs to the non-mask layer directly before it. A mask layer itself, the last layer
    // and bad indexes have none.
    if (Index < 0 || Index + 1 >= Count() || (*this)[Index].IsMask) return nullptr;
    const TIELayer& Next = (*this)[Index + 1];
    return Next.IsMask ? &Next : nullptr;
}

TIELayerRect TIELayerList::Bounds(bool VisibleOnly) const {
    TIELayerRect R;
    bool Any = false;
    for (const auto& L : fLayers) {
        if (L->IsMask || (VisibleOnly && !L->Visible)) continue;
        const TIELayerRect Lr = L->Rect();
        if (!Any) {
            R = Lr;
            Any = true;
            continue;
        }
        R.Left = std::min(R.Left, Lr.Left);
        R.Top = std::min(R.Top, Lr.Top);
        R.Right = std::max(R.Right, Lr.Right);
        R.Bottom = std::max(R.Bottom, Lr.Bottom);
    }
    return R;
}

bool TIELayerList::Compose(TIEBitmap& Dest, const TIELayerRect& Area) const {
    if (Area.IsEmpty()) return false;
    const int W = Area.Width(), H = Area.Height();

    std::vector<std::unique_ptr<TDrawn>> Drawn;
    for (int i = 0; i < Count(); ++i) {
        const TIELayer& L = (*this)[i];
        if (L.IsMask || !L.Visible || L.Bitmap().IsEmpty()) continue;
        auto D = std::make_unique<TDrawn>();
        D->Layer = &L;
        D->Opacity = float(L.EffectiveOpacity());
        if (L.Bitmap().PixelFormat() == ie24RGB) {
            D->Rgb = &L.Bitmap();
        } else {
            // A failed conversion aborts the whole composition and leaves Dest untouched.
            if (!IECopyAsRGB24(L.Bitmap(), D->Converted)) return false;
            D->Rgb = &D->Converted;
        }
        const TIEBitmap* A = L.Bitmap().GetAlphaChannelOpt();
        // The alpha channel is used only when it is 8-bit grey of the layer's own size; otherwise
        // the layer counts as fully opaque.
        if (A && A->Width() == L.Width() && A->Height() == L.Height() && A->PixelFormat() == ie8g)
            D->Alpha = A;
        const TIELayer* M = MaskOf(i);
        if (M && M->Bitmap().PixelFormat() == ie8g) D->Mask = M;
        Drawn.push_back(std::move(D));
    }

    // Composed into a picture of its own, so that Dest may be one of the layers' pictures.
    TIEBitmap Out;
    if (!Out.Allocate(W, H, ie24RGB)) return false;
    TIEBitmap* OutAlpha = Out.GetAlphaChannel();
    if (!OutAlpha || OutAlpha->Width() != W) return false;

    // One row at a time, Color holds straight (not premultiplied) colour and Cover holds the alpha
    // built up so far at each column.
    std::vector<TColorF> Color(static_cast<size_t>(W));
    std::vector<float> Cover(static_cast<size_t>(W));
    for (int y = 0; y < H; ++y) {
        const int Ly = Area.Top + y;  // row in layer space
        std::fill(Color.begin(), Color.end(), TColorF{0, 0, 0});
        std::fill(Cover.begin(), Cover.end(), 0.0f);
        for (const auto& D : Drawn) {
            const TIELayer& L = *D->Layer;
            const int Row = Ly - L.PosY;
            if (Row < 0 || Row >= L.Height()) continue;
            // Columns are clipped to both the area and the layer's own span.
            const int X0 = std::max(Area.Left, L.PosX),
                      X1 = std::min(Area.Right, L.PosX + L.Width());
            if (X0 >= X1) continue;
            const TRGB* Src = reinterpret_cast<const TRGB*>(D->Rgb->GetScanLine(Row));
            const uint8_t* SrcA = D->Alpha ? D->Alpha->GetScanLine(Row) : nullptr;
            const uint8_t* MaskRow = nullptr;
            float MaskOutside = 1;
            if (D->Mask) {
                const TIELayer& M = *D->Mask;
                MaskOutside = M.MaskBackground / 255.0f;
                if (Ly >= M.PosY && Ly < M.PosY + M.Height())
                    MaskRow = M.Bitmap().GetScanLine(Ly - M.PosY);
            }
            for (int x = X0; x < X1; ++x) {
                const int Lx = x - L.PosX;
                // Source alpha is the opacity times the layer's alpha times the mask value, all as
                // 0..1; outside the mask's rectangle its MaskBackground applies.
                float As = D->Opacity * (SrcA ? SrcA[Lx] / 255.0f : 1.0f);
                if (D->Mask) {
                    const TIELayer& M = *D->Mask;
                    const int Mx = x - M.PosX;
                    As *=
                        (MaskRow && Mx >= 0 && Mx < M.Width()) ? MaskRow[Mx] / 255.0f : MaskOutside;
                }
                if (As <= 0) continue;
                const size_t i = size_t(x - Area.Left);
                const TColorF S{Src[Lx].r / 255.0f, Src[Lx].g / 255.0f, Src[Lx].b / 255.0f};
                const TColorF B = Color[i];
                const float Ab = Cover[i];
                TColorF Mix = S;
                // The blend is weighted by the cover below. Over an empty column the layer shows
                // its own colour, and only over opaque ground does the full blend apply.
                if (Ab > 0 && L.Operation != ielNormal) {
                    const TColorF Bl = Blend(L.Operation, B, S);
                    Mix = {(1 - Ab) * S.r + Ab * Bl.r, (1 - Ab) * S.g + Ab * Bl.g,
                           (1 - Ab) * S.b + Ab * Bl.b};
                }
                // Source-over: with As = 0.5, Ab = 1, Mix = 1 and B = 0, Ao is 1 and the colour is
                // 0.5. Ao is above 0 here because As is.
                const float Ao = As + Ab * (1 - As);
                const float Kb = Ab * (1 - As);
                Color[i] = {(As * Mix.r + Kb * B.r) / Ao, (As * Mix.g + Kb * B.g) / Ao,
                            (As * Mix.b + Kb * B.b) / Ao};
                Cover[i] = Ao;
            }
        }
        TRGB* Dst = reinterpret_cast<TRGB*>(Out.GetScanLine(y));
        uint8_t* DstA = OutAlpha->GetScanLine(y);
        for (int x = 0; x < W; ++x) {
            Dst[x] = CreateRGB(ToByte(Color[size_t(x)].r), ToByte(Color[size_t(x)].g),
                               ToByte(Color[size_t(x)].b));
            // Coverage becomes the alpha byte, so uncovered columns come out transparent black.
            DstA[x] = ToByte(Cover[size_t(x)]);
        }
    }
    Out.SwitchTo(Dest);
    return true;
}

bool TIELayerList::Merge(TIEBitmap& Dest) const {
    if (IsEmpty() || (*this)[0].Bitmap().IsEmpty()) return false;
    const TIELayer& First = (*this)[0];
    int DrawnCount = 0;
    for (const auto& L : fLayers)
        if (!L->IsMask && L->Visible && !L->Bitmap().IsEmpty()) ++DrawnCount;
    // With exactly one drawable picture, and it being the first, fully opaque and unmasked, the
    // copy path applies.
    if (DrawnCount == 1 && First.Visible && !First.IsMask && First.EffectiveOpacity() >= 1.0 &&
        !MaskOf(0)) {
        // The first layer drawn alone on an empty canvas is the layer itself, whatever its
        // blend operation: copied exactly, in its own format and with its own alpha.
        if (&Dest != &First.Bitmap()) Dest.Assign(First.Bitmap());
        return !Dest.IsEmpty();
    }
    const TIEPixelFormat Format = First.Bitmap().PixelFormat();
    TIEBitmap Out;
    // The result is composed over the first layer's rectangle, so it has that layer's size and
    // anything outside it is cut off.
    if (!Compose(Out, First.Rect())) return false;
    bool Opaque = true;
    const TIEBitmap* A = Out.GetAlphaChannelOpt();
    for (int y = 0; A && Opaque && y < A->Height(); ++y) {
        const uint8_t* Row = A->GetScanLine(y);
        Opaque = std::all_of(Row, Row + A->Width(), [](uint8_t v) { return v == 255; });
    }
    if (Opaque) Out.RemoveAlphaChannel(false);
    if (Format != ie24RGB) Out.SetPixelFormat(Format);
    Out.SwitchTo(Dest);
    return !Dest.IsEmpty();
}

}  // namespace tessaly
