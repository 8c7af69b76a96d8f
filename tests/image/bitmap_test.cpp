/*
 * Exercises TIEBitmap through its public calls: how row length follows width, format and bit
 * alignment, the bottom-up memory layout, the move to a temporary file for large pictures, and
 * what a failed allocation leaves behind. Later tests cover resizing with alignment and fill,
 * merging or dropping the alpha channel, mask copies, saved state, and wrapping or copying outside
 * buffers. They also cover whole-picture predicates, per-format pixel access, change notification
 * and impossible sizes. Each test builds its own pictures, so no state passes between tests; only
 * the steps inside EveryChangeNotifies depend on one another's order.
 */
#include "image/bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/global_settings.h"

namespace tessaly {
namespace {

// Rows are padded to whole 32-bit words by default: one ie24RGB pixel needs 3 bytes, padded to 4;
// 33 one-bit pixels need 5 bytes, padded to 8; 3 ie48RGB pixels need 18 bytes, padded to 20.
TEST(Bitmap, RowLengthFollowsFormatAndAlignment) {
    struct Case {
        int width;
        TIEPixelFormat format;
        int64_t rowLen;
    } const cases[] = {
        {1, ie24RGB, 4}, {3, ie1g, 4}, {33, ie1g, 8}, {5, ie8g, 8}, {3, ie48RGB, 20},
    };
    for (const Case& c : cases) {
        TIEBitmap b(c.width, 2, c.format);
        EXPECT_EQ(b.RowLen(), c.rowLen) << c.width << " " << PixelFormatName(c.format);
    }
}

TEST(Bitmap, MemoryBlockHoldsBottomRowFirstAndIsAligned) {
    TIEBitmap b(7, 5, ie24RGB);
    ASSERT_EQ(b.Location(), ieMemory);
    uint8_t* top = b.GetScanLine(0);
    uint8_t* bottom = b.GetScanLine(4);
    EXPECT_EQ(top - bottom, b.RowLen() * 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bottom) % 64, 0u);
}

TEST(Bitmap, LargePictureLivesInTemporaryFileAndReadsBack) {
    TIEBitmap b;
    // A minimum file size of 1000 bytes pushes this 100 x 100 ie24RGB picture (300-byte rows,
    // 30000 bytes) into a temporary file; the write and read loops then check pixel access on
    // file-backed storage, with x ^ y giving neighbouring pixels different blues.
    b.SetMinFileSize(1000);
    ASSERT_TRUE(b.Allocate(100, 100, ie24RGB));
    EXPECT_EQ(b.Location(), ieFile);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) b.Pixels_ie24RGB(x, y) = CreateRGB(x, y, x ^ y);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(b.Pixels_ie24RGB(x, y), CreateRGB(x, y, x ^ y));
}

TEST(Bitmap, AllocateFailureLeavesEmptyPicture) {
    TIEBitmap b(4, 4, ie8g);
    // A zero width fails, and the failure discards the earlier 4 x 4 picture instead of keeping
    // it.
    EXPECT_FALSE(b.Allocate(0, 10, ie8g));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
}

TEST(Bitmap, AlphaChannelIsCreatedOpaqueOnDemand) {
    TIEBitmap b(3, 2, ie24RGB);
    EXPECT_FALSE(b.HasAlphaChannel());
    // The channel is made on first request, sized like the picture, grey and flagged as alpha,
    // with every pixel 255 so the picture stays fully opaque.
    TIEBitmap* a = b.GetAlphaChannel();
    EXPECT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(a->PixelFormat(), ie8g);
    EXPECT_TRUE(a->IsAlpha());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(a->Pixels_ie8(x, y), 255);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

TEST(Bitmap, WorkedExamplesOfRowsAndAllocation) {
    TIEBitmap b(7, 5, ie24RGB);
    // Row 0 lies RowLen x (Height - 1) bytes after the 64-byte aligned block start.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetScanLine(4)) % 64, 0u);
    EXPECT_EQ(b.GetScanLine(0) - b.GetScanLine(4), b.RowLen() * 4);
    // Rows outside 0 to Height - 1 give nullptr rather than an address outside the block.
    EXPECT_EQ(b.GetScanLine(5), nullptr);
    EXPECT_EQ(b.GetScanLine(-1), nullptr);

    b.Pixels_ie24RGB(6, 4) = CreateRGB(1, 2, 3);
    // Writing through the pixel accessor does not set Modified; Allocate does, even when size and
    // format match and the pixels are kept.
    EXPECT_FALSE(b.Modified());
    EXPECT_TRUE(b.Allocate(7, 5, ie24RGB));  // same size and format keeps the pixels
    EXPECT_EQ(b.Pixels_ie24RGB(6, 4), CreateRGB(1, 2, 3));
    EXPECT_TRUE(b.Modified());

    b.SetWidth(9);  // the old pixels stay at the left of every row
    EXPECT_EQ(b.Width(), 9);
    EXPECT_EQ(b.Pixels_ie24RGB(6, 4), CreateRGB(1, 2, 3));
    // Growing the height still reads the same value at (6, 4), so existing rows keep their indices
    // counted from the top.
    b.SetHeight(6);
    EXPECT_EQ(b.Pixels_ie24RGB(6, 4), CreateRGB(1, 2, 3));
}

TEST(Bitmap, OtherBitAlignmentsAndRealignment) {
    // Three ie24RGB pixels fill 9 bytes: 8-bit alignment leaves 9, 16-bit rounds to 10, 64-bit to
    // 16; nine one-bit pixels need 2 bytes.
    EXPECT_EQ(TIEBitmap::CalcRowLen(3, ie24RGB, 8), 9);
    EXPECT_EQ(TIEBitmap::CalcRowLen(3, ie24RGB, 16), 10);
    EXPECT_EQ(TIEBitmap::CalcRowLen(9, ie1g, 8), 2);
    EXPECT_EQ(TIEBitmap::CalcRowLen(3, ie24RGB, 64), 16);

    TIEBitmap b(3, 2, ie24RGB);
    b.Pixels_ie24RGB(2, 1) = CreateRGB(9, 8, 7);
    // Changing the alignment repacks the existing rows: the row length drops from 12 to 9 and
    // pixel (2, 1) survives.
    b.SetBitAlignment(8);
    EXPECT_EQ(b.RowLen(), 9);
    EXPECT_EQ(b.BitAlignment(), 8);
    EXPECT_EQ(b.Pixels_ie24RGB(2, 1), CreateRGB(9, 8, 7));
}

TEST(Bitmap, FreeImageAndClearEmptyThePicture) {
    TIEBitmap b(4, 4, ie8p);
    b.GetAlphaChannel();
    // FreeImage with false drops the pixels, the palette and the format but keeps the alpha
    // channel; Clear below drops the channel as well.
    b.FreeImage(false);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.PixelFormat(), ienull);
    EXPECT_EQ(b.RowLen(), 0);
    EXPECT_EQ(b.GetPaletteLength(), 0);
    EXPECT_TRUE(b.HasAlphaChannel());
    b.Allocate(2, 2, ie8g);
    b.GetAlphaChannel();
    b.Clear();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(Bitmap, ResizePlacesTheOldContentByAlignment) {
    // A 2 x 2 grey picture 1 2 / 3 4 on a 5 x 3 canvas of 9; shrinking keeps the middle.
    auto make = [] {
        auto b = std::make_unique<TIEBitmap>(2, 2, ie8g);
        b->Pixels_ie8(0, 0) = 1;
        b->Pixels_ie8(1, 0) = 2;
        b->Pixels_ie8(0, 1) = 3;
        b->Pixels_ie8(1, 1) = 4;
        return b;
    };
    // Prints one digit per pixel with '/' ending each row, so a whole layout compares as one
    // string.
    auto dump = [](TIEBitmap& b) {
        std::string s;
        for (int y = 0; y < b.Height(); ++y) {
            for (int x = 0; x < b.Width(); ++x) s += char('0' + b.Pixels_ie8(x, y));
            s += '/';
        }
        return s;
    };
    struct Case {
        TIEHAlign h;
        TIEVAlign v;
        const char* want;
    } const cases[] = {
        {iehLeft, ievTop, "12999/34999/99999/"},
        {iehCenter, ievCenter, "91299/93499/99999/"},  // offsets (5-2) div 2 = 1, (3-2) div 2 = 0
        {iehRight, ievBottom, "99999/99912/99934/"},
    };
    for (const Case& c : cases) {
        auto b = make();
        // The alpha channel exists before the resize so the test can check that it is resized with
        // the picture and that uncovered pixels get alpha 0.
        b->GetAlphaChannel();
        // Width 5 and height 3, with 9 painted wherever no old pixel lands, as the 9s in the
        // expected strings show.
        b->Resize(5, 3, 9, 0, c.h, c.v);
        EXPECT_EQ(dump(*b), c.want);
        EXPECT_EQ(b->GetAlpha(4, 0), 0);  // uncovered in every case
        EXPECT_EQ(b->GetAlphaChannel()->Width(), 5);
    }

    TIEBitmap big(4, 4, ie8g);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) big.Pixels_ie8(x, y) = uint8_t(y * 4 + x);
    // Centring takes offset (4 - 2) div 2 = 1 on each axis, so new (0, 0) is old (1, 1) = 5 and
    // new (1, 1) is old (2, 2) = 10.
    big.Resize(2, 2, 0, 0, iehCenter, ievCenter);
    EXPECT_EQ(big.Pixels_ie8(0, 0), 5);
    EXPECT_EQ(big.Pixels_ie8(1, 1), 10);

    // One-bit pixels moved by an offset that is not a whole byte.
    TIEBitmap bits(3, 1, ie1g);
    bits.Fill(0);
    bits.SetPixels_ie1g(0, 0, true);
    // Right alignment puts the 3 old pixels at offset 12 - 3 = 9, not a multiple of 8, so bits
    // must move within bytes; only x = 9 ends up set.
    bits.Resize(12, 1, 0, 0, iehRight, ievTop);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(bits.GetPixels_ie1g(x, 0), x == 9) << x;
}

TEST(Bitmap, MergingAlphaKeepsOpaqueAndTransparentExact) {
    // out = bg + (a + a div 128) * (p - bg) div 256, truncated toward zero.
    struct Case {
        uint8_t p, bg, a, out;
    } const cases[] = {
        {200, 0, 128, 100}, {0, 255, 255, 0}, {17, 99, 0, 99},
        {255, 0, 255, 255}, {10, 10, 77, 10}, {0, 255, 64, 192},
    };
    // For 200 over 0 at alpha 128: 128 + 1 = 129 and 129 x 200 div 256 = 100. For 0 over 255 at
    // alpha 64: 64 x -255 div 256 = -63.75, truncated to -63, giving 192. Alpha 255 becomes 256,
    // so the pixel is copied exactly; alpha 0 gives the background.
    for (const Case& c : cases) {
        TIEBitmap b(1, 1, ie24RGB);
        b.Pixels_ie24RGB(0, 0) = CreateRGB(c.p, c.p, c.p);
        b.SetAlpha(0, 0, c.a);
        b.RemoveAlphaChannel(true, CreateRGB(c.bg, c.bg, c.bg));
        EXPECT_FALSE(b.HasAlphaChannel());
        EXPECT_EQ(b.Pixels_ie24RGB(0, 0).r, c.out)
            << int(c.p) << " " << int(c.bg) << " " << int(c.a);
    }
    TIEBitmap keep(1, 1, ie24RGB);
    keep.Pixels_ie24RGB(0, 0) = CreateRGB(5, 5, 5);
    keep.SetAlpha(0, 0, 0);
    // With false the channel is dropped without blending, so even a fully transparent pixel keeps
    // its colour.
    keep.RemoveAlphaChannel(false, CreateRGB(255, 255, 255));
    EXPECT_EQ(keep.Pixels_ie24RGB(0, 0), CreateRGB(5, 5, 5));
}

TEST(Bitmap, SyncAlphaChannelForcesGreyAndSize) {
    TIEBitmap b(4, 2, ie24RGB);
    auto a = std::make_unique<TIEBitmap>(2, 1, ie1g);
    a->Fill(0);
    a->SetPixels_ie1g(1, 0, true);
    // A 2 x 1 one-bit channel is installed as it is; SyncAlphaChannel then turns it into ie8g at
    // the picture's 4 x 2 size, with the two probed pixels expected as 0 and 255.
    b.ReplaceAlphaChannel(std::move(a));
    b.SyncAlphaChannel();
    TIEBitmap* ch = b.GetAlphaChannelOpt();
    ASSERT_EQ(ch->PixelFormat(), ie8g);
    ASSERT_EQ(ch->Width(), 4);
    ASSERT_EQ(ch->Height(), 2);
    EXPECT_EQ(ch->Pixels_ie8(0, 1), 0);
    EXPECT_EQ(ch->Pixels_ie8(3, 1), 255);
}

TEST(Bitmap, MasksCopyBothWays) {
    TIEBitmap b(10, 2, ie1g);
    b.Fill(0);
    b.SetPixels_ie1g(9, 1, true);
    TIEMask m;
    // Ten one-bit pixels need 2 bytes, and the mask's row length is 2, without the 32-bit padding
    // of the picture's own rows.
    b.CopyToTIEMask(m);
    EXPECT_EQ(m.fBitsperpixel, 1);
    EXPECT_EQ(m.fRowlen, 2);

    TIEBitmap alpha;
    alpha.GetAlphaChannel();  // an alpha channel of an empty picture
    TIEBitmap* ch = alpha.GetAlphaChannel();
    // Copying into an alpha channel keeps ie8g and widens each mask bit to 0 or 255; a plain empty
    // picture instead takes over the mask's one-bit format.
    ch->CopyFromTIEMask(&m);
    EXPECT_EQ(ch->PixelFormat(), ie8g);  // a channel is always ie8g
    EXPECT_EQ(ch->Pixels_ie8(9, 1), 255);
    EXPECT_EQ(ch->Pixels_ie8(8, 1), 0);

    TIEBitmap plain;
    plain.CopyFromTIEMask(&m);
    EXPECT_EQ(plain.PixelFormat(), ie1g);
    EXPECT_TRUE(plain.GetPixels_ie1g(9, 1));

    TIEBitmap grey(3, 1, ie8g);
    grey.Fill(255);
    TIEMask m8;
    // An all-255 grey picture gives an 8-bit mask flagged full.
    grey.CopyToTIEMask(m8);
    EXPECT_EQ(m8.fBitsperpixel, 8);
    EXPECT_TRUE(m8.fFull);
    grey.CopyFromTIEMask(nullptr);  // no mask: all 255
    EXPECT_EQ(grey.Pixels_ie8(2, 0), 255);

    TIEBitmap rgb(2, 2, ie24RGB);
    TIEMask untouched;
    // An ie24RGB picture gives no mask, so the mask stays empty.
    rgb.CopyToTIEMask(untouched);
    EXPECT_TRUE(untouched.IsEmpty());
}

TEST(Bitmap, SaveAndRestoreState) {
    TIEBitmap b(2, 1, ie24RGB);
    b.Pixels_ie24RGB(0, 0) = CreateRGB(1, 2, 3);
    b.SetAlpha(1, 0, 40);
    // SaveState leaves the picture intact to work on; RestoreState brings back format, pixels and
    // alpha channel after they were merged away and converted, and a second call finds nothing
    // saved.
    b.SaveState();
    EXPECT_EQ(b.Pixels_ie24RGB(0, 0), CreateRGB(1, 2, 3));  // a full copy to work on
    EXPECT_EQ(b.GetAlpha(1, 0), 40);
    b.RemoveAlphaChannel(true, CreateRGB(255, 255, 255));
    b.SetPixelFormat(ie8g);
    b.RestoreState();
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    EXPECT_EQ(b.Pixels_ie24RGB(0, 0), CreateRGB(1, 2, 3));
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetAlpha(1, 0), 40);
    b.RestoreState();  // nothing saved: nothing happens
    EXPECT_EQ(b.Width(), 2);
}

TEST(Bitmap, OutsideBuffersWrappedOrCopied) {
    // Two ie24RGB pixels take 6 bytes, padded to 8 per row; the last argument of CopyFromMemory
    // below gives that 8-byte stride.
    std::vector<uint8_t> buf(8 * 3, 0);  // 2 x 3 ie24RGB, rows of 8 bytes
    buf[8] = 42;                         // first byte of the second row from the top
    {
        TIEBitmap b;
        ASSERT_TRUE(b.EncapsulateMemory(buf.data(), 2, 3, ie24RGB, ieboTOPLEFT));
        EXPECT_EQ(b.GetScanLine(1), buf.data() + 8);
        b.Pixels_ie24RGB(1, 2) = CreateRGB(7, 7, 7);
        EXPECT_FALSE(b.EncapsulateMemory(nullptr, 2, 3, ie24RGB, ieboTOPLEFT));
    }  // the buffer is not freed by the picture
    EXPECT_EQ(buf[16 + 3], 7);

    TIEBitmap c;
    // In bottom-left order the buffer's first row becomes the picture's bottom: the middle row
    // stays the middle (42), and the 7s in the buffer's last row appear in the top row.
    ASSERT_TRUE(c.CopyFromMemory(buf.data(), 2, 3, ie24RGB, ieboBOTTOMLEFT, 8));
    EXPECT_EQ(c.GetScanLine(1)[0], 42);
    EXPECT_EQ(c.Pixels_ie24RGB(1, 0), CreateRGB(7, 7, 7));  // the buffer's last row is the top
    ASSERT_TRUE(c.CopyFromMemory(buf.data(), 2, 3, ie24RGB, ieboTOPLEFT, 8));
    EXPECT_EQ(c.Pixels_ie24RGB(1, 2), CreateRGB(7, 7, 7));
}

TEST(Bitmap, WholePictureTests) {
    TIEBitmap b(11, 2, ie1g);
    // For ie1g, Fill(0) clears every pixel and Fill(1) sets every pixel.
    b.Fill(0);
    EXPECT_TRUE(b.IsAllBlack());
    EXPECT_TRUE(b.IsBlank());
    b.Fill(1);
    EXPECT_TRUE(b.Full());
    b.SetPixels_ie1g(10, 1, false);
    EXPECT_FALSE(b.Full());
    EXPECT_FALSE(b.IsBlank());
    // After the pixel is set back, SyncFull recomputes the full flag from the pixels.
    b.SetPixels_ie1g(10, 1, true);
    b.SyncFull();
    EXPECT_TRUE(b.Full());
    EXPECT_TRUE(b.IsBlank());
    // Eleven pixels use only part of byte 1 of each row; the cleared bit holds no pixel, so
    // SyncFull still finds the picture full.
    b.GetScanLine(0)[1] &= 0xEF;  // a padding bit: no pixel, no effect
    b.SyncFull();
    EXPECT_TRUE(b.Full());

    TIEBitmap rgb(2, 1, ie24RGB);
    // A single mid-grey fill is both grey and blank (one colour) but not black; one pixel with
    // unequal channels breaks both.
    rgb.Fill(0x808080);
    EXPECT_TRUE(rgb.IsGrayScale());
    EXPECT_TRUE(rgb.IsBlank());
    EXPECT_FALSE(rgb.IsAllBlack());
    rgb.Pixels_ie24RGB(1, 0) = CreateRGB(1, 2, 2);
    EXPECT_FALSE(rgb.IsGrayScale());
    EXPECT_FALSE(rgb.IsBlank());

    TIEBitmap pal(1, 1, ie8p);
    // Only the first PaletteUsed entries decide greyness: entry 5 is red but ignored, while a
    // change to entry 1 counts.
    pal.SetPaletteUsed(2);
    pal.SetPalette(1, CreateRGB(9, 9, 9));
    pal.SetPalette(5, CreateRGB(255, 0, 0));  // beyond PaletteUsed
    EXPECT_TRUE(pal.IsGrayScale());
    pal.SetPalette(1, CreateRGB(9, 9, 8));
    EXPECT_FALSE(pal.IsGrayScale());
    TIEBitmap grey(1, 1, ie16g);
    EXPECT_TRUE(grey.IsGrayScale());
}

TEST(Bitmap, FillAndPixelsInEveryFormat) {
    const TIEPixelFormat formats[] = {ie8g,   ie16g,   ie24RGB,  ie32f,
                                      ieCMYK, ie48RGB, ieCIELab, ie32RGB};
    for (TIEPixelFormat f : formats) {
        TIEBitmap b(3, 2, f);
        // Fill's value is chosen per format: 255 for ie8g, 65535 for ie16g, 1.0 for ie32f and
        // 0xFFFFFF for the rest; the reads accept white down to 250 and black up to 40 rather than
        // exact values.
        b.Fill(f == ie8g ? 255 : f == ie16g ? 65535 : f == ie32f ? 1.0 : double(0xFFFFFF));
        EXPECT_TRUE(b.Full()) << PixelFormatName(f);
        const TRGB w = b.GetPixels(2, 1);
        EXPECT_GE(std::min({w.r, w.g, w.b}), 250) << PixelFormatName(f);
        b.SetPixels(1, 1, CreateRGB(0, 0, 0));
        EXPECT_FALSE(b.Full()) << PixelFormatName(f);
        const TRGB k = b.GetPixels(1, 1);
        EXPECT_LE(std::max({k.r, k.g, k.b}), 40) << PixelFormatName(f);
        // x = 3 is one past the last column and reads as an all-zero colour.
        EXPECT_EQ(b.GetPixels(3, 0), TRGB{});  // outside
    }
    TIEBitmap p(1, 1, ie8p);
    p.SetPalette(3, CreateRGB(1, 2, 3));
    p.Fill(3);
    EXPECT_EQ(p.GetPixels(0, 0), CreateRGB(1, 2, 3));
    p.SetPixels(0, 0, CreateRGB(9, 9, 9));  // writing a colour to a palette picture does nothing
    EXPECT_EQ(p.Pixels_ie8(0, 0), 3);
    // Index 256 reads as zero; the write at -1 carries no expectation, the test only needs it to
    // return.
    EXPECT_EQ(p.GetPalette(256), TRGB{});
    p.SetPalette(-1, CreateRGB(1, 1, 1));
}

TEST(Bitmap, EveryChangeNotifies) {
    TIEBitmap b;
    int calls = 0;
    // The steps share b, so each runs on what the one before left: SyncAlphaChannel needs the
    // channel just created, and SetPalette follows the switch to ie8p.
    b.OnChanged = [&calls](TIEBitmap&) { ++calls; };
    struct Step {
        const char* name;
        std::function<void()> run;
    } const steps[] = {
        {"Allocate", [&] { b.Allocate(4, 4, ie24RGB); }},
        {"Fill", [&] { b.Fill(0); }},
        {"SetPixelFormat", [&] { b.SetPixelFormat(ie8p); }},
        {"SetPalette", [&] { b.SetPalette(0, CreateRGB(1, 1, 1)); }},
        {"GetAlphaChannel", [&] { b.GetAlphaChannel(); }},
        {"SyncAlphaChannel", [&] { b.SyncAlphaChannel(); }},
        {"Resize", [&] { b.Resize(5, 5, 0, 0, iehLeft, ievTop); }},
        {"RemoveAlphaChannel", [&] { b.RemoveAlphaChannel(false, TRGB{}); }},
        {"SetWidth", [&] { b.SetWidth(6); }},
        {"FreeImage", [&] { b.FreeImage(true); }},
    };
    for (const Step& s : steps) {
        const int before = calls;
        // Clearing Modified first ties the check to this step alone.
        b.SetModified(false);
        s.run();
        EXPECT_GT(calls, before) << s.name;
        EXPECT_TRUE(b.Modified()) << s.name;
    }
}

TEST(Bitmap, ImpossibleSizesFailCleanly) {
    struct Case {
        int w, h;
        TIEPixelFormat f;
    } const cases[] = {
        {1 << 30, 1 << 30, ie24RGB},      // 3 EiB: neither memory nor disk
        {INT32_MAX, INT32_MAX, ie48RGB},  // width x height x row length overflows
        {-5, 10, ie8g},
        {5, 10, ienull},
    };
    for (const Case& c : cases) {
        TIEBitmap b(3, 3, ie8g);
        // The alpha channel made here must be gone after the failed Allocate, along with the old 3
        // x 3 pixels; a negative width and the ienull format must fail the same way as the
        // oversized cases.
        b.GetAlphaChannel();
        EXPECT_FALSE(b.Allocate(c.w, c.h, c.f)) << c.w;
        EXPECT_TRUE(b.IsEmpty());
        EXPECT_EQ(b.Width(), 0);
        EXPECT_EQ(b.Height(), 0);
        EXPECT_FALSE(b.HasAlphaChannel());
        EXPECT_EQ(b.GetScanLine(0), nullptr);
    }
}

}  // namespace
}  // namespace tessaly
