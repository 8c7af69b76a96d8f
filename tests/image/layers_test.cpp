#include "image/layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace tessaly {
namespace {

// A layer of W x H ie24RGB filled with one colour, at (X, Y).
TIELayer& AddFilled(TIELayerList& List, int X, int Y, int W, int H, TRGB Color) {
    TIELayer& L = List.Add();
    L.Bitmap().Allocate(W, H, ie24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) L.Bitmap().Pixels_ie24RGB(x, y) = Color;
    L.PosX = X;
    L.PosY = Y;
    return L;
}

TEST(LayerList, MergeOfASingleLayerIsTheLayerItself) {
    // A one-layer list (the batch's view) merges to the picture unchanged: format, pixels and
    // alpha channel, whatever its blend operation.
    TIEBitmap Picture(3, 2, ie48RGB);
    Picture.Pixels_ie48RGB(1, 1) = TRGB48{1000, 2000, 65535};
    Picture.GetAlphaChannel()->GetScanLine(0)[2] = 17;
    TIELayerList List;
    TIELayer& L = List.AddBound(Picture);
    L.Operation = ielMul;
    EXPECT_TRUE(L.IsBound());
    TIEBitmap Merged;
    ASSERT_TRUE(List.Merge(Merged));
    EXPECT_EQ(Merged.PixelFormat(), ie48RGB);
    EXPECT_EQ(Merged.Pixels_ie48RGB(1, 1), (TRGB48{1000, 2000, 65535}));
    ASSERT_TRUE(Merged.HasAlphaChannel());
    EXPECT_EQ(Merged.GetAlphaChannel()->GetScanLine(0)[2], 17);
    // Merging into the layer's own picture leaves it as it is.
    ASSERT_TRUE(List.Merge(Picture));
    EXPECT_EQ(Picture.Pixels_ie48RGB(1, 1), (TRGB48{1000, 2000, 65535}));

    TIELayerList Empty;
    EXPECT_FALSE(Empty.Merge(Merged));
}

TEST(LayerList, MergeComposesByOpacityAlphaAndPosition) {
    TIELayerList List;
    AddFilled(List, 0, 0, 4, 3, CreateRGB(200, 100, 0));
    // Half opaque red over the right half, hanging off the canvas on the right and top.
    TIELayer& Top = AddFilled(List, 2, -1, 5, 5, CreateRGB(255, 0, 0));
    Top.Opacity = 0.5;
    // Hidden layers and masks of hidden layers draw nothing.
    TIELayer& Hidden = AddFilled(List, 0, 0, 4, 3, CreateRGB(0, 0, 255));
    Hidden.Visible = false;

    TIEBitmap Merged;
    ASSERT_TRUE(List.Merge(Merged));
    ASSERT_EQ(Merged.Width(), 4);
    ASSERT_EQ(Merged.Height(), 3);
    EXPECT_EQ(Merged.PixelFormat(), ie24RGB);
    EXPECT_FALSE(Merged.HasAlphaChannel());  // opaque everywhere
    EXPECT_EQ(Merged.GetPixels(0, 0), CreateRGB(200, 100, 0));
    // 0.5 x 255 + 0.5 x 200 = 227.5 -> 228; 0.5 x 100 = 50.
    EXPECT_EQ(Merged.GetPixels(3, 2), CreateRGB(228, 50, 0));

    // Transparency below 255 takes over from the opacity.
    Top.Transparency = 0;
    ASSERT_TRUE(List.Merge(Merged));
    EXPECT_EQ(Merged.GetPixels(3, 2), CreateRGB(200, 100, 0));
}

TEST(LayerList, ComposeStartsTransparentAndKeepsCoverage) {
    TIELayerList List;
    TIELayer& L = AddFilled(List, -1, 1, 2, 2, CreateRGB(10, 20, 30));
    L.Bitmap().GetAlphaChannel()->GetScanLine(0)[1] = 128;  // layer pixel (1,0) -> canvas (0,1)
    TIEBitmap Out;
    ASSERT_TRUE(List.Compose(Out, {0, 0, 3, 3}));
    ASSERT_TRUE(Out.HasAlphaChannel());
    const TIEBitmap& A = *Out.GetAlphaChannelOpt();
    EXPECT_EQ(A.GetScanLine(0)[0], 0);    // above the layer
    EXPECT_EQ(A.GetScanLine(1)[0], 128);  // the half transparent pixel, cropped, not shifted
    EXPECT_EQ(A.GetScanLine(2)[0], 255);
    EXPECT_EQ(A.GetScanLine(1)[1], 0);  // right of the layer
    EXPECT_EQ(Out.GetPixels(0, 1), CreateRGB(10, 20, 30));
    EXPECT_FALSE(List.Compose(Out, {0, 0, 0, 3}));
}

TEST(LayerList, MaskLayerScalesThePreviousLayersAlpha) {
    TIELayerList List;
    AddFilled(List, 0, 0, 3, 1, CreateRGB(0, 0, 0));
    AddFilled(List, 0, 0, 3, 1, CreateRGB(255, 255, 255));
    TIELayer& Mask = List.Add();
    Mask.IsMask = true;
    Mask.Visible = false;
    Mask.PosX = 1;
    Mask.Bitmap().Allocate(1, 1, ie8g);
    Mask.Bitmap().GetScanLine(0)[0] = 0;  // hides the white layer at x = 1
    Mask.MaskBackground = 255;            // shows it elsewhere
    EXPECT_EQ(List.CountNonMask(), 2);
    EXPECT_EQ(List.MaskOf(1), &Mask);
    TIEBitmap Merged;
    ASSERT_TRUE(List.Merge(Merged));
    EXPECT_EQ(Merged.GetPixels(0, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(Merged.GetPixels(1, 0), CreateRGB(0, 0, 0));
    EXPECT_EQ(Merged.GetPixels(2, 0), CreateRGB(255, 255, 255));
    Mask.MaskBackground = 0;
    ASSERT_TRUE(List.Merge(Merged));
    EXPECT_EQ(Merged.GetPixels(0, 0), CreateRGB(0, 0, 0));
}

TEST(LayerList, MergeKeepsTheFirstLayersFormat) {
    TIELayerList List;
    TIELayer& Grey = List.Add();
    Grey.Bitmap().Allocate(2, 1, ie8g);
    Grey.Bitmap().GetScanLine(0)[0] = 10;
    Grey.Bitmap().GetScanLine(0)[1] = 10;
    AddFilled(List, 1, 0, 1, 1, CreateRGB(200, 200, 200));
    TIEBitmap Merged;
    ASSERT_TRUE(List.Merge(Merged));
    EXPECT_EQ(Merged.PixelFormat(), ie8g);
    EXPECT_EQ(Merged.GetScanLine(0)[0], 10);
    EXPECT_EQ(Merged.GetScanLine(0)[1], 200);
}

TEST(LayerList, BoundsHoldTheVisibleLayers) {
    TIELayerList List;
    AddFilled(List, 0, 0, 4, 3, {});
    AddFilled(List, -2, 5, 1, 1, {});
    AddFilled(List, 10, 10, 1, 1, {}).Visible = false;
    EXPECT_EQ(List.Bounds(true), (TIELayerRect{-2, 0, 4, 6}));
    EXPECT_EQ(List.Bounds(false), (TIELayerRect{-2, 0, 11, 11}));
    List.Delete(0);
    List.Delete(7);  // out of range: nothing
    EXPECT_EQ(List.Count(), 2);
}

// Vivid light by hand (the peer below renders it as hard mix): burn by 2s below the middle,
// dodge by 2s - 1 above, black and white layers give black and white.
TEST(LayerList, VividLight) {
    const struct {
        uint8_t Below, Layer, Expected;
    } Cases[] = {
        {64, 128, 64},    // 0.251 / (1 - 0.0039) = 0.252
        {200, 64, 145},   // 1 - (1 - 0.784) / 0.502 = 0.570
        {200, 191, 255},  // 0.784 / (1 - 0.498) > 1
        {0, 255, 255},   {255, 0, 0},
    };
    TIELayerList List;
    AddFilled(List, 0, 0, 1, 1, {});
    AddFilled(List, 0, 0, 1, 1, {}).Operation = ielGlow;
    for (const auto& C : Cases) {
        List[0].Bitmap().Pixels_ie24RGB(0, 0) = CreateRGB(C.Below, C.Below, C.Below);
        List[1].Bitmap().Pixels_ie24RGB(0, 0) = CreateRGB(C.Layer, C.Layer, C.Layer);
        TIEBitmap Merged;
        ASSERT_TRUE(List.Merge(Merged));
        EXPECT_EQ(Merged.GetPixels(0, 0).r, C.Expected) << int(C.Below) << " " << int(C.Layer);
    }
}

// The colour modes (the peer below gives no usable reference for them): the result keeps
// the luminosity of the backdrop (hue, saturation, colour) or of the layer (luminosity), and
// takes the layer's hue (hue, colour) or saturation (saturation) where nothing is clipped.
TEST(LayerList, ColourModesKeepLuminosityAndTakeHueOrSaturation) {
    auto Lum = [](TRGB c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b; };
    auto Sat = [](TRGB c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); };
    const TRGB Below = CreateRGB(151, 103, 92), Layer = CreateRGB(60, 90, 150);
    TIELayerList List;
    AddFilled(List, 0, 0, 1, 1, Below);
    AddFilled(List, 0, 0, 1, 1, Layer);
    TIEBitmap Merged;
    auto Blend = [&](TIERenderOperation Op) {
        List[1].Operation = Op;
        EXPECT_TRUE(List.Merge(Merged));
        return Merged.GetPixels(0, 0);
    };
    const TRGB Hue = Blend(ielHue), Saturation = Blend(ielSaturation), Color = Blend(ielColor),
               Luminosity = Blend(ielLuminosity);
    EXPECT_NEAR(Lum(Hue), Lum(Below), 1.0);
    EXPECT_NEAR(Lum(Saturation), Lum(Below), 1.0);
    EXPECT_NEAR(Lum(Color), Lum(Below), 1.0);
    EXPECT_NEAR(Lum(Luminosity), Lum(Layer), 1.0);
    EXPECT_NEAR(Sat(Hue), Sat(Below), 1);
    EXPECT_NEAR(Sat(Saturation), Sat(Layer), 1);
    // Blue is the largest channel of the layer, and so of hue and colour.
    EXPECT_GT(Hue.b, Hue.g);
    EXPECT_GT(Hue.g, Hue.r);
    EXPECT_GT(Color.b, Color.g);
    // Red stays the backdrop's largest channel under saturation and luminosity.
    EXPECT_GT(Saturation.r, Saturation.g);
    EXPECT_GT(Luminosity.r, Luminosity.g);
}

// Each blend operation against an independent implementation of the blend modes it is
// stored as: an opaque one-pixel layer over an opaque backdrop, for a few hundred colours.
TEST(LayerList, BlendOperationsMatchAnIndependentImplementation) {
    const std::map<std::string, TIERenderOperation> Modes = {
        {"difference", ielSub},
        {"divide", ielDiv},
        {"multiply", ielMul},
        {"lighten", ielMAX},
        {"darken", ielMIN},
        {"screen", ielScreen},
        {"exclusion", ielExclusion},
        {"overlay", ielOverlay},
        {"hard_light", ielHardLight},
        {"soft_light", ielXFader},
        {"color_dodge", ielColorEdge},
        {"color_burn", ielColorBurn},
        {"pin_light", ielEat},
        {"linear_light", ielStamp},
    };
    const std::filesystem::path Script =
        std::filesystem::path(TESSALY_TEST_DATA).parent_path() / "tools" / "blend_reference.py";
    std::string Cmd = "/usr/bin/python3 '" + Script.string() + "'";
    for (const auto& [Name, Op] : Modes) Cmd += " " + Name;
    std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(Pipe);
    std::string Text;
    char Buf[4096];
    while (size_t n = fread(Buf, 1, sizeof Buf, Pipe.get())) Text.append(Buf, n);
    ASSERT_EQ(pclose(Pipe.release()), 0) << "psd-tools is needed (scripts/install-deps.sh)";

    std::istringstream In(Text);
    std::string Mode;
    int Lines = 0;
    std::map<std::string, int> Mismatches;
    TIELayerList List;
    AddFilled(List, 0, 0, 1, 1, {});
    AddFilled(List, 0, 0, 1, 1, {});
    TIEBitmap Merged;
    int V[9];
    while (In >> Mode >> V[0] >> V[1] >> V[2] >> V[3] >> V[4] >> V[5] >> V[6] >> V[7] >> V[8]) {
        ++Lines;
        List[0].Bitmap().Pixels_ie24RGB(0, 0) =
            CreateRGB(uint8_t(V[0]), uint8_t(V[1]), uint8_t(V[2]));
        List[1].Bitmap().Pixels_ie24RGB(0, 0) =
            CreateRGB(uint8_t(V[3]), uint8_t(V[4]), uint8_t(V[5]));
        List[1].Operation = Modes.at(Mode);
        ASSERT_TRUE(List.Merge(Merged));
        const TRGB Got = Merged.GetPixels(0, 0);
        // One level for the float rounding of either side.
        const int Tol = 1;
        if (std::abs(Got.r - V[6]) > Tol || std::abs(Got.g - V[7]) > Tol ||
            std::abs(Got.b - V[8]) > Tol) {
            if (Mismatches[Mode]++ == 0)
                ADD_FAILURE() << Mode << ": backdrop " << V[0] << "," << V[1] << "," << V[2]
                              << " layer " << V[3] << "," << V[4] << "," << V[5] << " gives "
                              << int(Got.r) << "," << int(Got.g) << "," << int(Got.b)
                              << ", expected " << V[6] << "," << V[7] << "," << V[8];
        }
    }
    EXPECT_GT(Lines, 14 * 200);
}

}  // namespace
}  // namespace tessaly
