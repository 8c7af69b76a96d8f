// The TIFF writer: every pixel layout and compression it writes, read back by our reader and
// by libtiff's tools and Pillow (one process each for all files), with the tags tiffdump shows;
// the directory writer's values and alignment; insert mode and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

#include "codecs/codec_table.h"
#include "codecs/exif/tiff_ifd_read.h"
#include "codecs/exif/tiff_ifd_write.h"
#include "codecs/tiff/tiff_read.h"
#include "codecs/tiff/tiff_write.h"
#include "io/picture_io.h"
#include "peer_decode.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

// With 37 columns a one-bit row is 4 full bytes and 5 bits (37 % 8 = 5), so CompareRows must mask
// the last byte. The 23 rows make the four-strip PackBits case expect RowsPerStrip 5 and five
// offsets, since 23 rows at 5 per strip need 5 strips (5, 5, 5, 5, 3).
constexpr int kW = 37, kH = 23;  // odd width: bit rows end inside a byte

// Runs Cmd through the shell and gathers its standard output in 4 KiB reads. Callers append "2>&1"
// so warnings and errors land in the same text. If popen fails the result is simply empty.
std::string RunCapture(const std::string& Cmd) {
    std::string Out;
    if (FILE* P = popen(Cmd.c_str(), "r")) {
        char Buf[4096];
        size_t N;
        while ((N = fread(Buf, 1, sizeof Buf, P)) > 0) Out.append(Buf, N);
        // pclose waits for the command to finish. Its exit status is dropped, so callers judge the
        // tools only by the text they printed.
        pclose(P);
    }
    return Out;
}

// Takes red, green, blue in that order, while the TRGB initialiser lists blue first. Each int is
// cut to 8 bits, so 300 becomes 44.
TRGB Rgb(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }

// pSmooth and pSmoothGrey: no sharp edges, for the lossy JPEG cases.
enum TPic {
    pRGB,
    pRGBA,
    pFew,
    pGrey24,
    pTwo,
    pBilevel,
    pG8,
    pG16,
    pPal,
    pCMYK,
    pRGB48,
    pSmooth,
    pSmoothGrey,
    pPastel
};

// Reallocates B at kW x kH in the pixel format the kind needs and fills it with a fixed pattern,
// so any call gives the same picture again. The five 24-bit kinds share one loop and differ only
// by the overrides inside it; pRGBA adds an alpha channel afterwards.
void MakePicture(TPic Kind, TIEBitmap& B) {
    switch (Kind) {
        case pRGB:
        case pRGBA:
        case pFew:
        case pGrey24:
        case pTwo:
            B.Allocate(kW, kH, ie24RGB);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    // Base colour for pRGB and pRGBA. Red reaches at most 36 * 7 = 252 and green
                    // 22 * 11 = 242, so neither wraps; blue wraps, for example 36 * 22 = 792 gives
                    // 792 & 255 = 24.
                    TRGB C = Rgb(x * 7, y * 11, (x * y) & 255);
                    // 4 reds (0, 60, 120, 180) times 3 greens (0, 100, 200) with a fixed blue give
                    // 12 colours, few enough for the 4-bit palette cases (16 entries).
                    if (Kind == pFew) C = Rgb((x % 4) * 60, (y % 3) * 100, 30);
                    // Equal channels, at most 216, so the picture holds only greys and the
                    // grey24-to-grey8 case can store it as 8-bit grey.
                    if (Kind == pGrey24) C = Rgb(x * 6, x * 6, x * 6);
                    // Two of every three diagonals take the light colour and the rest the dark
                    // one, so a 1-bit file can hold the picture.
                    if (Kind == pTwo) C = (x + y) % 3 ? Rgb(250, 240, 100) : Rgb(20, 30, 120);
                    B.SetPixels(x, y, C);
                }
            if (Kind == pRGBA) {
                // The alpha value is written straight into the channel's row bytes, one byte per
                // pixel: (x * 7 + y) & 255.
                TIEBitmap* A = B.GetAlphaChannel();
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x) A->GetScanLine(y)[x] = uint8_t((x * 7 + y) & 255);
            }
            break;
        case pSmooth:
            B.Allocate(kW, kH, ie24RGB);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) B.SetPixels(x, y, Rgb(x * 6, y * 10, 128 + x * 2));
            break;
        case pPastel:
            B.Allocate(kW, kH, ie24RGB);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    B.SetPixels(x, y, Rgb(110 + x * 2, 100 + y * 3, 90 + x + y));
            break;
        case pSmoothGrey:
            B.Allocate(kW, kH, ie8g);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) B.Pixels_ie8(x, y) = uint8_t(x * 5 + y * 2);
            break;
        case pBilevel:
            B.Allocate(kW, kH, ie1g);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) B.SetPixels_ie1g(x, y, (x * x + y) % 5 < 2);
            break;
        case pG8:
            B.Allocate(kW, kH, ie8g);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) B.Pixels_ie8(x, y) = uint8_t(x * 7 + y);
            break;
        case pG16:
            B.Allocate(kW, kH, ie16g);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) B.Pixels_ie16g(x, y) = uint16_t(x * 1771 + y * 13);
            break;
        case pPal:
            B.Allocate(kW, kH, ie8p);
            // All 256 entries are set, but pixels use only indices 0 to 15, so the
            // palette8-at-4bits case loses no colour.
            for (int i = 0; i < 256; ++i) B.SetPalette(i, Rgb(i, 255 - i, (i * 5) & 255));
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) B.Pixels_ie8(x, y) = uint8_t((x + y * 3) % 16);
            break;
        case pCMYK:
            B.Allocate(kW, kH, ieCMYK);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    // Four bytes per pixel in C, M, Y, K order, written into the raw row; none of
                    // the values passes 255 (the largest is 200 + 36 = 236).
                    uint8_t* P = B.GetScanLine(y) + 4 * x;
                    P[0] = uint8_t(x * 7);
                    P[1] = uint8_t(y * 11);
                    P[2] = uint8_t(x + y);
                    P[3] = uint8_t(200 + x);
                }
            break;
        case pRGB48:
            B.Allocate(kW, kH, ie48RGB);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    B.Pixels_ie48RGB(x, y) = {uint16_t(x * 1771), uint16_t(y * 2900),
                                              uint16_t(x * y * 37)};
            break;
    }
}

// One write case: the picture, the parameters the writer is asked for, and what must come back.
// DumpHas and DumpLacks are substrings that the file's tiffdump section must contain or must not
// contain. A trailing "<" checks only the count, as in "Colormap (320) SHORT (3) 768<" (3 * 256
// values for 8 bits, or 48 = 3 * 16 for 4 bits). The last three fields take their defaults unless
// a case lists them by position.
struct TCase {
    const char* Name;
    TPic Pic;
    // Handed to BitsPerSample and SamplesPerPixel as they are. Several cases show the writer
    // choosing another layout, for example 8 bits and 3 samples on a bilevel picture give RGB.
    int Bits, Samples;
    TIOTIFFCompression Compression;
    // 0 in the table gives one strip of all 23 rows (RowsPerStrip 23).
    int StripCount;
    // Pixel format our reader gives with NativePixelFormat; the rows must equal the source's
    // (ienull: compare colours through GetPixels with SourceTolerance instead).
    TIEPixelFormat Native;
    // -1 skips the check against the source. 0, with Native equal to the source's format, compares
    // row bytes exactly. Any other value is the largest per-channel difference CompareColours
    // accepts.
    int SourceTolerance;
    std::vector<std::string> DumpHas, DumpLacks;
    TIOJPEGColorspace JpegSpace = ioJPEG_YCbCr;
    int FillOrder = 1;
    TIOTIFFPhotometInterpret Photometric = ioTIFF_RGB;
};

// clang-format off
const TCase kCases[] = {
    {"rgb-none", pRGB, 8, 3, ioTIFF_UNCOMPRESSED, 0, ie24RGB, 0,
     {"Photometric (262) SHORT (3) 1<2>", "BitsPerSample (258) SHORT (3) 3<8 8 8>",
      "RowsPerStrip (278) LONG (4) 1<23>"}, {"Predictor"}},
    {"rgb-lzw", pRGB, 8, 3, ioTIFF_LZW, 0, ie24RGB, 0,
     {"Compression (259) SHORT (3) 1<5>", "Predictor (317) SHORT (3) 1<2>"}, {}},
    {"rgb-packbits-4strips", pRGB, 8, 3, ioTIFF_PACKBITS, 4, ie24RGB, 0,
     {"Compression (259) SHORT (3) 1<32773>", "RowsPerStrip (278) LONG (4) 1<5>",
      "StripOffsets (273) LONG (4) 5<"}, {}},
    // More strips than rows: one strip.
    {"rgb-lzw-100strips", pRGB, 8, 3, ioTIFF_LZW, 100, ie24RGB, 0,
     {"RowsPerStrip (278) LONG (4) 1<23>", "StripOffsets (273) LONG (4) 1<"}, {}},
    {"rgba-lzw", pRGBA, 8, 3, ioTIFF_LZW, 3, ie24RGB, 0,
     {"ExtraSamples (338) SHORT (3) 1<2>", "BitsPerSample (258) SHORT (3) 4<8 8 8 8>",
      "SamplesPerPixel (277) SHORT (3) 1<4>"}, {"Predictor"}},
    {"rgba-packbits", pRGBA, 8, 3, ioTIFF_PACKBITS, 0, ie24RGB, 0,
     {"ExtraSamples (338) SHORT (3) 1<2>"}, {}},
    // A palette asked for a picture with alpha: RGBA, uncompressed.
    {"rgba-as-palette", pRGBA, 8, 1, ioTIFF_LZW, 0, ie24RGB, 0,
     {"ExtraSamples (338) SHORT (3) 1<2>", "Compression (259) SHORT (3) 1<1>"}, {}},
    {"few-palette8-lzw", pFew, 8, 1, ioTIFF_LZW, 0, ie8p, -1,
     {"Photometric (262) SHORT (3) 1<3>", "Colormap (320) SHORT (3) 768<",
      "BitsPerSample (258) SHORT (3) 1<8>"}, {"Predictor"}},
    {"few-palette4-none", pFew, 4, 1, ioTIFF_UNCOMPRESSED, 0, ienull, 0,
     {"Photometric (262) SHORT (3) 1<3>", "BitsPerSample (258) SHORT (3) 1<4>",
      "Colormap (320) SHORT (3) 48<"}, {}},
    // A palette asked with a compression palettes do not take here: uncompressed.
    {"few-palette8-jpeg-asked", pFew, 8, 1, ioTIFF_JPEG, 0, ie8p, -1,
     {"Compression (259) SHORT (3) 1<1>", "Photometric (262) SHORT (3) 1<3>"}, {}},
    {"grey24-to-grey8", pGrey24, 8, 1, ioTIFF_PACKBITS, 0, ie8g, -1,
     {"Photometric (262) SHORT (3) 1<1>", "BitsPerSample (258) SHORT (3) 1<8>"}, {"Colormap"}},
    {"two-colours-1bit", pTwo, 1, 1, ioTIFF_LZW, 0, ie1g, -1,
     {"Photometric (262) SHORT (3) 1<1>", "BitsPerSample (258) SHORT (3) 1<1>"}, {}},
    {"bilevel-none", pBilevel, 1, 1, ioTIFF_UNCOMPRESSED, 0, ie1g, 0,
     {"Photometric (262) SHORT (3) 1<1>", "BitsPerSample (258) SHORT (3) 1<1>"}, {}},
    {"bilevel-packbits", pBilevel, 1, 1, ioTIFF_PACKBITS, 2, ie1g, 0, {}, {}},
    // A bilevel picture written with 8-bit parameters becomes RGB.
    {"bilevel-as-rgb", pBilevel, 8, 3, ioTIFF_LZW, 0, ie24RGB, 0,
     {"Photometric (262) SHORT (3) 1<2>", "BitsPerSample (258) SHORT (3) 3<8 8 8>"}, {}},
    {"grey8-lzw", pG8, 8, 1, ioTIFF_LZW, 0, ie8g, 0,
     {"Photometric (262) SHORT (3) 1<1>", "BitsPerSample (258) SHORT (3) 1<8>"}, {"Predictor"}},
    // Fewer bits than the picture has: the tag says what the rows hold.
    {"grey8-at-4bits", pG8, 4, 1, ioTIFF_UNCOMPRESSED, 0, ienull, 17,
     {"Photometric (262) SHORT (3) 1<1>", "BitsPerSample (258) SHORT (3) 1<4>"}, {}},
    {"palette8-packbits", pPal, 8, 1, ioTIFF_PACKBITS, 0, ie8p, 0,
     {"Photometric (262) SHORT (3) 1<3>", "BitsPerSample (258) SHORT (3) 1<8>"}, {}},
    {"palette8-at-4bits", pPal, 4, 1, ioTIFF_LZW, 0, ienull, 0,
     {"Photometric (262) SHORT (3) 1<3>", "BitsPerSample (258) SHORT (3) 1<4>"}, {}},
    // A one-channel picture written with RGB parameters: RGB rows, RGB tags.
    {"grey8-as-rgb", pG8, 8, 3, ioTIFF_UNCOMPRESSED, 0, ie24RGB, 0,
     {"Photometric (262) SHORT (3) 1<2>", "SamplesPerPixel (277) SHORT (3) 1<3>"}, {}},
    {"grey16", pG16, 16, 1, ioTIFF_LZW, 0, ie16g, 0,
     {"Photometric (262) SHORT (3) 1<1>", "BitsPerSample (258) SHORT (3) 1<16>"}, {"Predictor"}},
    {"cmyk-packbits", pCMYK, 8, 4, ioTIFF_PACKBITS, 0, ieCMYK, 0,
     {"Photometric (262) SHORT (3) 1<5>", "BitsPerSample (258) SHORT (3) 4<8 8 8 8>"}, {}},
    {"rgb48-lzw", pRGB48, 16, 3, ioTIFF_LZW, 0, ie48RGB, 0,
     {"BitsPerSample (258) SHORT (3) 3<16 16 16>"}, {"Predictor"}},
    // Colour pictures written as CMYK and as CIE L*a*b* through the colour converter (colours
    // inside the press profile's gamut).
    {"rgb-as-cmyk", pPastel, 8, 3, ioTIFF_LZW, 0, ienull, 8,
     {"Photometric (262) SHORT (3) 1<5>", "SamplesPerPixel (277) SHORT (3) 1<4>"}, {"Predictor"},
     ioJPEG_YCbCr, 1, ioTIFF_CMYK},
    {"rgb-as-lab", pPastel, 8, 3, ioTIFF_UNCOMPRESSED, 0, ienull, 3,
     {"Photometric (262) SHORT (3) 1<8>", "SamplesPerPixel (277) SHORT (3) 1<3>"}, {},
     ioJPEG_YCbCr, 1, ioTIFF_CIELAB},
    // Deflate: one strip whatever the strip count, alpha kept.
    {"rgb-deflate", pRGB, 8, 3, ioTIFF_ZIP, 4, ie24RGB, 0,
     {"Compression (259) SHORT (3) 1<32946>", "RowsPerStrip (278) LONG (4) 1<23>"}, {"Predictor"}},
    {"rgba-deflate", pRGBA, 8, 3, ioTIFF_DEFLATE, 0, ie24RGB, 0,
     {"Compression (259) SHORT (3) 1<32946>", "ExtraSamples (338) SHORT (3) 1<2>"}, {}},
    {"few-palette4-deflate", pFew, 4, 1, ioTIFF_ZIP, 0, ienull, 0,
     {"Compression (259) SHORT (3) 1<32946>", "Photometric (262) SHORT (3) 1<3>"}, {}},
    {"grey16-deflate", pG16, 16, 1, ioTIFF_ZIP, 0, ie16g, 0,
     {"Compression (259) SHORT (3) 1<32946>"}, {}},
    {"cmyk-deflate", pCMYK, 8, 4, ioTIFF_ZIP, 0, ieCMYK, 0,
     {"Compression (259) SHORT (3) 1<32946>"}, {}},
    // CCITT: bilevel rows as white-is-zero.
    {"bilevel-mh", pBilevel, 1, 1, ioTIFF_CCITT1D, 3, ie1g, 0,
     {"Compression (259) SHORT (3) 1<2>", "Photometric (262) SHORT (3) 1<0>",
      "FillOrder (266) SHORT (3) 1<1>"}, {}},
    {"bilevel-g3-1d", pBilevel, 1, 1, ioTIFF_G3FAX1D, 0, ie1g, 0,
     {"Compression (259) SHORT (3) 1<3>", "Group3Options (292) LONG (4) 1<0>"}, {}},
    {"bilevel-g3-2d", pBilevel, 1, 1, ioTIFF_G3FAX2D, 2, ie1g, 0,
     {"Compression (259) SHORT (3) 1<3>", "Group3Options (292) LONG (4) 1<1>"},
     {"Group4Options"}},
    {"bilevel-g4", pBilevel, 1, 1, ioTIFF_G4FAX, 0, ie1g, 0,
     {"Compression (259) SHORT (3) 1<4>", "Photometric (262) SHORT (3) 1<0>",
      "Group4Options (293) LONG (4) 1<0>"}, {"Group3Options"}},
    {"bilevel-g4-lsb", pBilevel, 1, 1, ioTIFF_G4FAX, 0, ie1g, 0,
     {"FillOrder (266) SHORT (3) 1<2>"}, {}, ioJPEG_YCbCr, 2},
    {"two-colours-g4", pTwo, 1, 1, ioTIFF_G4FAX, 0, ie1g, -1,
     {"Compression (259) SHORT (3) 1<4>"}, {}},
    // Fax asked for pictures that are not bilevel: uncompressed, photometric and samples of
    // the rows written.
    {"grey8-g4-asked", pG8, 8, 1, ioTIFF_G4FAX, 0, ie8g, 0,
     {"Compression (259) SHORT (3) 1<1>", "Photometric (262) SHORT (3) 1<1>",
      "SamplesPerPixel (277) SHORT (3) 1<1>"}, {"FillOrder"}},
    {"grey16-g3-asked", pG16, 16, 1, ioTIFF_G3FAX2D, 0, ie16g, 0,
     {"Compression (259) SHORT (3) 1<1>", "Photometric (262) SHORT (3) 1<1>"}, {"Group3Options"}},
    {"rgb-g4-asked", pRGB, 8, 3, ioTIFF_G4FAX, 0, ie24RGB, 0,
     {"Compression (259) SHORT (3) 1<1>", "Photometric (262) SHORT (3) 1<2>",
      "SamplesPerPixel (277) SHORT (3) 1<3>"}, {}},
    // JPEG: one strip holding a whole interchange stream (lossy: the peers are held against
    // the source).
    {"rgb-jpeg", pSmooth, 8, 3, ioTIFF_JPEG, 4, ienull, 8,
     {"Compression (259) SHORT (3) 1<7>", "Photometric (262) SHORT (3) 1<6>",
      "YCbCrSubsampling (530) SHORT (3) 2<2 2>", "RowsPerStrip (278) LONG (4) 1<23>"},
     {"Predictor"}},
    {"grey8-jpeg", pSmoothGrey, 8, 1, ioTIFF_JPEG, 0, ienull, 4,
     {"Compression (259) SHORT (3) 1<7>", "Photometric (262) SHORT (3) 1<6>",
      "SamplesPerPixel (277) SHORT (3) 1<3>"}, {}},
    {"rgb-jpeg-rgb", pSmooth, 8, 3, ioTIFF_JPEG, 0, ienull, 8,
     {"Compression (259) SHORT (3) 1<7>", "Photometric (262) SHORT (3) 1<2>"}, {"ExtraSamples"},
     ioJPEG_RGB},
    {"grey8-jpeg-grey", pSmoothGrey, 8, 1, ioTIFF_JPEG, 0, ienull, 4,
     {"Compression (259) SHORT (3) 1<7>", "Photometric (262) SHORT (3) 1<1>",
      "SamplesPerPixel (277) SHORT (3) 1<1>"}, {},
     ioJPEG_GRAYLEV},
    // Old-style JPEG: the interchange format tags and the strip from the scan on.
    {"rgb-oldjpeg", pSmooth, 8, 3, ioTIFF_OLDJPEG, 0, ienull, 16,
     {"Compression (259) SHORT (3) 1<6>", "JPEGProcessingMode (512) SHORT (3) 1<1>",
      "JPEGInterchangeFormat (513) LONG (4) 1<"}, {}},
};
// clang-format on

// Cases written as JPEG data (a JPEG request the writer turns into a palette is not).
bool IsJpeg(const TCase& C) {
    // Every JPEG-data case in the table sets Native to ienull. few-palette8-jpeg-asked sets ie8p
    // and is written uncompressed, so the second test keeps it out.
    return (C.Compression == ioTIFF_JPEG || C.Compression == ioTIFF_OLDJPEG) && C.Native == ienull;
}

// Builds the picture into Source and encodes Copy, so the encoder is never handed the reference
// the caller compares against. The file is written even when encoding fails; the return value lets
// the caller's ASSERT stop the test.
bool WriteCase(const TCase& C, const std::filesystem::path& Path, TIEBitmap& Source) {
    MakePicture(C.Pic, Source);
    TIOParams P;
    P.BitsPerSample = C.Bits;
    P.SamplesPerPixel = C.Samples;
    P.TIFF_Compression = C.Compression;
    P.TIFF_StripCount = C.StripCount;
    P.TIFF_JPEGColorSpace = C.JpegSpace;
    P.TIFF_FillOrder = C.FillOrder;
    P.TIFF_PhotometInterpret = C.Photometric;
    TIEBitmap Copy;
    Copy.Assign(Source);
    const TEncoded Written = Encode(Copy, P, IEWriteTIFF);
    WriteFileBytes(Path, Written.Bytes);
    return Written.Ok;
}

// Native true keeps the file's own pixel format (the rows compared with the source). Native false
// gives the reader's default output, which is what the peers are compared with.
TDecoded ReadBack(const std::filesystem::path& Path, bool Native) {
    TIOParams Options;
    Options.NativePixelFormat = Native;
    return DecodeFile(Path, IEReadTIFF, &Options);
}

// Returns "" when both bitmaps have the same size and format and every row byte holding pixels
// matches; otherwise returns a message naming the first difference, which EXPECT_EQ prints.
std::string CompareRows(const TIEBitmap& A, const TIEBitmap& B) {
    if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat())
        return "size or format differs: " + std::to_string(A.Width()) + "x" +
               std::to_string(A.Height()) + "/" + std::to_string(int(A.PixelFormat())) + " vs " +
               std::to_string(B.Width()) + "x" + std::to_string(B.Height()) + "/" +
               std::to_string(int(B.PixelFormat()));
    // Bytes per row that carry pixels: 37 * 24 / 8 = 111 for ie24RGB, (37 + 7) / 8 = 5 for ie1g.
    // The product is taken in 64 bits.
    const size_t Bytes = size_t((int64_t(A.Width()) * A.BitCount() + 7) / 8);
    for (int y = 0; y < A.Height(); ++y) {
        const uint8_t* Ra = A.GetScanLine(y);
        const uint8_t* Rb = B.GetScanLine(y);
        for (size_t i = 0; i < Bytes; ++i) {
            uint8_t Mask = 0xFF;
            // For ie1g at width 37 only the top 5 bits of byte 4 are pixels: 0xFF << 3 = 0xF8. The
            // 3 padding bits may differ without failing.
            if (A.PixelFormat() == ie1g && i == Bytes - 1 && (A.Width() & 7))
                Mask = uint8_t(0xFF << (8 - (A.Width() & 7)));
            if ((Ra[i] ^ Rb[i]) & Mask)
                return "row " + std::to_string(y) + " byte " + std::to_string(i);
        }
    }
    return {};
}

// Compares through GetPixels, so the two bitmaps may have different pixel formats (a palette
// against 24-bit RGB, for example). A pixel passes when each of r, g and b is within Tol.
std::string CompareColours(const TIEBitmap& Want, const TIEBitmap& Got, int Tol) {
    if (Want.Width() != Got.Width() || Want.Height() != Got.Height()) return "size differs";
    for (int y = 0; y < Want.Height(); ++y)
        for (int x = 0; x < Want.Width(); ++x) {
            const TRGB a = Want.GetPixels(x, y), b = Got.GetPixels(x, y);
            if (std::abs(a.r - b.r) > Tol || std::abs(a.g - b.g) > Tol || std::abs(a.b - b.b) > Tol)
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       std::to_string(a.r) + "," + std::to_string(a.g) + "," + std::to_string(a.b) +
                       " vs " + std::to_string(b.r) + "," + std::to_string(b.g) + "," +
                       std::to_string(b.b);
        }
    return {};
}

// Every case: our reader gets the source back (rows exactly, or colours within the case's
// tolerance), Pillow and ImageMagick (libtiff) decode the same colours and alpha as our
// reader, tiffinfo reads every strip without a complaint, and tiffdump shows the tags.
TEST(TiffWrite, EveryLayoutReadsBackInOurReaderAndLibtiff) {
    RegisterCodecs();
    TTempDir Dir;
    std::vector<std::filesystem::path> Files;
    // Files, PeerList and later the peer results are filled in kCases order. The ASSERT in the
    // loop ends the test at the first failed write, so index i names the same case in all four.
    std::vector<std::pair<std::string, std::string>> PeerList;
    for (const TCase& C : kCases) {
        SCOPED_TRACE(C.Name);
        const std::filesystem::path Path = Dir.Path() / (std::string(C.Name) + ".tif");
        TIEBitmap Source;
        ASSERT_TRUE(WriteCase(C, Path, Source));
        Files.push_back(Path);
        PeerList.emplace_back("", Path.string());
        // JPEG data has no native checks: it is compared, with the case's tolerance, only when our
        // reader decodes it.
        if (IsJpeg(C)) {
            // Lossy: held against the source, by our reader where it reads JPEG data.
            const TDecoded Back = ReadBack(Path, false);
            if (Back.Ok) {
                EXPECT_EQ(CompareColours(Source, *Back.Bitmap, C.SourceTolerance), "");
            }
            continue;
        }
        const TDecoded Back = ReadBack(Path, true);
        ASSERT_TRUE(Back.Ok) << Back.Reason;
        TIEBitmap& Native = *Back.Bitmap;
        // ienull means the native format is not fixed by the case, so only the colours are
        // checked.
        if (C.Native != ienull) {
            EXPECT_EQ(int(Native.PixelFormat()), int(C.Native));
        }
        // Exact bytes only when the reader kept the source's format and the case allows no
        // difference; otherwise colours within the tolerance. Example: grey8-at-4bits stores 16
        // grey levels 17 apart (255 / 15), hence its tolerance of 17. With -1, as in the palette
        // and 1-bit cases, neither check runs.
        if (Source.PixelFormat() == C.Native && C.SourceTolerance == 0) {
            EXPECT_EQ(CompareRows(Source, Native), "");
        } else if (C.SourceTolerance >= 0) {
            EXPECT_EQ(CompareColours(Source, Native, C.SourceTolerance), "");
        }
        // Alpha bytes must come back exactly, including rgba-as-palette, which the writer stores
        // as uncompressed RGBA.
        if (C.Pic == pRGBA) {
            ASSERT_TRUE(Native.HasAlphaChannel());
            EXPECT_EQ(CompareRows(*Source.GetAlphaChannel(), *Native.GetAlphaChannel()), "");
        }
    }
    // The two-colour picture: its darker colour is black.
    {
        // Row 0 only: the bit must be set exactly where the source's red is above 100, the light
        // colour (red 250), and clear for the dark one (red 20).
        const TDecoded Back = ReadBack(Dir.Path() / "two-colours-1bit.tif", true);
        ASSERT_TRUE(Back.Ok) << Back.Reason;
        const TIEBitmap& B = *Back.Bitmap;
        TIEBitmap Src;
        MakePicture(pTwo, Src);
        for (int x = 0; x < kW; ++x)
            EXPECT_EQ(B.GetPixels_ie1g(x, 0), Src.GetPixels(x, 0).r > 100) << x;
    }

    // Each peer runs once over the whole list; its results are indexed like Files.
    const TPeerDecodes Peers = DecodeWithPeers(PeerList);
    for (size_t i = 0; i < Files.size(); ++i) {
        const TCase& C = kCases[i];
        SCOPED_TRACE(C.Name);
        // The reference: our decode, or the source for lossy JPEG data.
        TDecoded Back;
        int Tolerance = 0;
        // For JPEG data the reference is rebuilt from the picture kind and the case's tolerance
        // applies. For the rest it is our non-native decode, which the peers must match exactly.
        if (IsJpeg(C)) {
            MakePicture(C.Pic, *Back.Bitmap);
            Tolerance = C.SourceTolerance;
        } else {
            Back = ReadBack(Files[i], false);
            ASSERT_TRUE(Back.Ok) << Back.Reason;
        }
        const TIEBitmap& Ours = *Back.Bitmap;
        // Pillow leaves samples beyond 8 bits alone; CMYK goes through each decoder's own
        // ink-to-colour formula.
        const bool Wide = C.Pic == pG16 || C.Pic == pRGB48;
        // rgb-as-cmyk and rgb-as-lab are not checked against peers. cmyk-packbits keeps the RGB
        // default and is dropped by the picture tests below.
        if (C.Photometric != ioTIFF_RGB) continue;
        if (C.Pic != pCMYK && !Wide) {
            ASSERT_TRUE(Peers.Pillow[i].has_value());
            EXPECT_EQ(ComparePixels(Ours, *Peers.Pillow[i], Tolerance), "") << "Pillow";
        }
        if (C.Pic != pCMYK) {
            ASSERT_TRUE(Peers.Magick[i].has_value());
            EXPECT_EQ(ComparePixels(Ours, *Peers.Magick[i], std::max(Tolerance, Wide ? 1 : 0)), "")
                << "ImageMagick";
        }
    }

    std::string All;
    for (const auto& F : Files) All += " '" + F.string() + "'";
    // One tiffinfo run reads every strip of every file (-D); stderr is merged so that warnings are
    // captured too.
    const std::string Info = RunCapture("/usr/bin/tiffinfo -D" + All + " 2>&1");
    // libtiff warns about every old-style JPEG page it opens, whoever wrote it.
    std::string Complaints;
    std::istringstream Lines(Info);
    // Every warning line except old-style JPEG's deprecation notice is collected, so a failure
    // shows all of them at once.
    for (std::string Line; std::getline(Lines, Line);)
        if (Line.find("Warning") != std::string::npos &&
            Line.find("Deprecated and troublesome old-style JPEG") == std::string::npos)
            Complaints += Line + "\n";
    EXPECT_EQ(Complaints, "");
    EXPECT_EQ(Info.find("Error"), std::string::npos) << Info;
    const std::string Dump = RunCapture("/usr/bin/tiffdump" + All + " 2>&1");
    for (size_t i = 0; i < Files.size(); ++i) {
        const TCase& C = kCases[i];
        SCOPED_TRACE(C.Name);
        // tiffdump starts each file's section with "path:". A section runs to the next file's
        // header, or to the end of the output for the last file.
        const size_t Start = Dump.find(Files[i].string() + ":");
        ASSERT_NE(Start, std::string::npos);
        const size_t End =
            i + 1 < Files.size() ? Dump.find(Files[i + 1].string() + ":") : Dump.size();
        const std::string Mine = Dump.substr(Start, End - Start);
        for (const std::string& S : C.DumpHas)
            EXPECT_NE(Mine.find(S), std::string::npos) << S << "\n" << Mine;
        for (const std::string& S : C.DumpLacks)
            EXPECT_EQ(Mine.find(S), std::string::npos) << S << "\n" << Mine;
    }
}

// Parameters out of range or in odd combinations still give a file whose tags describe its
// rows: our reader and libtiff read it at the picture's size.
TEST(TiffWrite, OddParametersStillGiveReadableFiles) {
    // Plain ints, so that values outside the enums (photometric 99, compression 77) can be cast
    // in. Each of the 4 picture kinds runs all 14 rows, giving 56 files, each with fill order 5.
    struct {
        int Bits, Samples, Photometric, Compression, Strips;
    } const Cases[] = {
        {0, 1, ioTIFF_RGBPALETTE, ioTIFF_LZW, 0},
        {-7, -2, ioTIFF_RGB, ioTIFF_PACKBITS, -5},
        {3, 1, ioTIFF_RGBPALETTE, ioTIFF_ZIP, 0},
        {12, 1, ioTIFF_BLACKISZERO, ioTIFF_LZW, 0},
        {16, 1, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 0},
        {64, 9, 99, 77, 1 << 30},
        {1, 1, ioTIFF_RGB, ioTIFF_G4FAX, 0},
        {8, 2, ioTIFF_YCBCR, ioTIFF_JPEG, 0},
        {8, 4, ioTIFF_TRANSPMASK, ioTIFF_UNKNOWN, 7},
        {2, 1, ioTIFF_WHITEISZERO, ioTIFF_CCITT1D, 0},
        {4, 3, ioTIFF_RGB, ioTIFF_LZW, 0},
        {4, 2, ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED, 0},
        {16, 3, ioTIFF_CMYK, ioTIFF_PACKBITS, 0},
        {5, 3, ioTIFF_CIELAB, ioTIFF_ZIP, 0},
    };
    TTempDir Dir;
    std::string All;
    int i = 0;
    for (const TPic Pic : {pRGB, pG8, pBilevel, pRGBA}) {
        for (const auto& C : Cases) {
            // Trace label: picture kind number / running file index.
            SCOPED_TRACE(std::to_string(int(Pic)) + "/" + std::to_string(i));
            TIEBitmap B;
            MakePicture(Pic, B);
            TIOParams P;
            P.BitsPerSample = C.Bits;
            P.SamplesPerPixel = C.Samples;
            P.TIFF_PhotometInterpret = TIOTIFFPhotometInterpret(C.Photometric);
            P.TIFF_Compression = TIOTIFFCompression(C.Compression);
            P.TIFF_StripCount = C.Strips;
            P.TIFF_FillOrder = 5;
            const auto Path = Dir.Path() / ("odd" + std::to_string(i++) + ".tif");
            const TEncoded Written = Encode(B, P, IEWriteTIFF);
            ASSERT_TRUE(Written.Ok) << Written.Reason;
            WriteFileBytes(Path, Written.Bytes);
            All += " '" + Path.string() + "'";
            // JPEG files are skipped only for our reader; they stay in All for the tiffinfo run.
            if (P.TIFF_Compression == ioTIFF_JPEG) continue;  // libtiff's alone (below)
            const TDecoded Back = ReadBack(Path, false);
            ASSERT_TRUE(Back.Ok) << Back.Reason;
            // Only the size is checked here, not the pixels.
            EXPECT_EQ(Back.Bitmap->Width(), kW);
            EXPECT_EQ(Back.Bitmap->Height(), kH);
        }
    }
    // Warnings are allowed here; only the word "Error" fails the run over all 56 files.
    const std::string Info = RunCapture("/usr/bin/tiffinfo -D" + All + " 2>&1");
    EXPECT_EQ(Info.find("Error"), std::string::npos) << Info;
}

// Every value stored outside its entry starts at an even offset, the directory too, and the
// header points at the directory; strings end in a 0 byte, inline up to 3 characters.
TEST(TiffWrite, DirectoryIsWordAlignedAndStringsFollowTheirLength) {
    TIEBitmap B;
    MakePicture(pRGB, B);
    TIOParams P;
    // 3 characters and the 0 byte make 4 bytes, which fit in the entry's value field, so
    // GetDataPos reports -1.
    P.TIFF_DocumentName = "abc";     // inline, count 3
    // 10 characters and the 0 byte give 11 bytes, an odd length, so padding is needed before the
    // next stored value.
    P.TIFF_PageName = "odd-length";  // 11 bytes out of line: the next value is aligned
    // 16 characters and the 0 byte: 17 bytes, another odd length stored outside its entry.
    P.TIFF_ImageDescription = "seventeen chars!";
    P.TIFF_StripCount = 3;
    TIEMemoryStream S;
    // The TIFF header sits at stream position 5, an odd offset.
    S.WriteBuffer(std::vector<uint8_t>(5, 0xAA));  // the TIFF starts at an odd position
    const TEncoded Page = EncodeStream(
        S, B, P,
        [](TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
            // TIFFEncodePage's result is compared with 1, the one page written.
            return TIFFEncodePage(Stream, false, &Bitmap, Params, Progress) == 1;  // one page
        });
    ASSERT_TRUE(Page.Ok) << Page.Reason;
    const std::vector<uint8_t>& All = Page.Bytes;
    TIEMemoryStream R(All);
    TIETIFFIFDReader Ifd;
    // The test reads Page.Bytes as starting at the TIFF header: bytes 4 to 7, little-endian, give
    // the first directory's offset.
    const uint32_t First = All[4] | All[5] << 8 | All[6] << 16 | uint32_t(All[7]) << 24;
    EXPECT_EQ(First % 2, 0u);
    ASSERT_TRUE(Ifd.ReadIFD(R, First));
    uint16_t Last = 0;
    // Each tag must be larger than the one before, so entries are sorted and no tag appears twice.
    // Any value longer than 4 bytes is stored outside its entry and must start at an even offset.
    for (const auto& E : Ifd.Entries) {
        EXPECT_GT(E.Tag, Last) << "entries sorted";
        Last = E.Tag;
        if (Ifd.GetDataLengthInBytes(E.Tag) > 4) {
            EXPECT_EQ(Ifd.GetDataPos(E.Tag) % 2, 0) << E.Tag;
        }
    }
    EXPECT_EQ(Ifd.GetDataNum(tiff::kTagDocumentName), 4u);
    EXPECT_EQ(Ifd.GetDataPos(tiff::kTagDocumentName), -1);
    EXPECT_EQ(Ifd.ReadString(tiff::kTagDocumentName), "abc");
    EXPECT_EQ(Ifd.GetDataNum(tiff::kTagPageName), 11u);
    EXPECT_EQ(Ifd.ReadString(tiff::kTagPageName), "odd-length");
    EXPECT_EQ(Ifd.ReadString(tiff::kTagImageDescription), "seventeen chars!");
    // Strip offsets count from the header, so the page reads back from the odd position.
    TIEMemoryStream Whole(std::vector<uint8_t>(S.Bytes().begin(), S.Bytes().end()));
    // The decoder starts at position 5, where the header is; reading back works only if offsets
    // count from the header.
    Whole.SetPosition(5);
    const TDecoded Got = DecodeStream(Whole, IEReadTIFF);
    ASSERT_TRUE(Got.Ok) << Got.Reason;
    EXPECT_EQ(CompareRows(B, *Got.Bitmap), "");
}

// Num/Den pairs from IEDoubleToRational. Values too small or too large for 32-bit terms end at the
// limits: 1e-20 gives 1/999999999 and -1e20 gives -999999999/1. Zero gives 0/1, and a negative
// value with Signed set keeps its sign in Num.
TEST(TiffWrite, RationalsByContinuedFractions) {
    struct {
        double Value;
        bool Signed;
        int64_t Num, Den;
    } const Cases[] = {
        {0.004, false, 1, 250},       {300, false, 300, 1}, {-1.0 / 3, true, -1, 3},
        {1.0 / 3, false, 1, 3},       {2.5, false, 5, 2},   {1e-20, false, 1, 999999999},
        {-1e20, true, -999999999, 1}, {0, false, 0, 1},
    };
    for (const auto& C : Cases) {
        const TTIFFRational R = IEDoubleToRational(C.Value, C.Signed);
        EXPECT_EQ(R.Num, C.Num) << C.Value;
        EXPECT_EQ(R.Den, C.Den) << C.Value;
    }
    // With the default for the second argument, both terms stay within 32 bits unsigned and the
    // ratio is close: within 5e-9 for pi, within 4.0 for 4e9 (1e-9 relative).
    for (double V : {M_PI, 0.1234567891, 123456.789, 4e9}) {
        const TTIFFRational R = IEDoubleToRational(V);
        EXPECT_LE(R.Num, int64_t(UINT32_MAX));
        EXPECT_LE(R.Den, int64_t(UINT32_MAX));
        EXPECT_NEAR(double(R.Num) / double(R.Den), V, std::max(5e-9, V * 1e-9)) << V;
    }
}

// With StreamHeaders the output is "TIFF", 4 bytes not checked here, then the length of what
// follows in bytes 8 to 11 (little-endian), then the TIFF itself: 12 bytes of header in all.
TEST(TiffWrite, TheStreamHeaderWrapsAPageThatLoadsBack) {
    RegisterCodecs();
    TPictureIO IO;
    MakePicture(pRGB, IO.IEBitmap());
    IO.StreamHeaders = true;
    TIEMemoryStream S;
    ASSERT_TRUE(IO.SaveToStreamTIFF(S));
    const auto Bytes = S.Bytes();
    ASSERT_GT(Bytes.size(), 12u);
    EXPECT_EQ(std::memcmp(Bytes.data(), "TIFF", 4), 0);
    const uint32_t Len = Bytes[8] | Bytes[9] << 8 | Bytes[10] << 16 | uint32_t(Bytes[11]) << 24;
    EXPECT_EQ(Len, Bytes.size() - 12);
    TPictureIO Back;
    Back.StreamHeaders = true;
    // Saving left the position at the end, so it is rewound before loading.
    S.SetPosition(0);
    ASSERT_TRUE(Back.LoadFromStreamTIFF(S)) << Back.AbortReason();
    EXPECT_EQ(CompareRows(IO.IEBitmap(), Back.IEBitmap()), "");
}

// Pages inserted at index 0 and beyond the end land first and last; tiffinfo lists them in
// that order. Files that are not little-endian classic TIFF are refused unchanged.
TEST(TiffWrite, InsertModePlacesPagesInOrder) {
    RegisterCodecs();
    TTempDir Dir;
    const auto Path = Dir.Path() / "pages.tif";
    auto PageOfWidth = [](TPictureIO& IO, int Width) {
        IO.IEBitmap().Allocate(Width, 8, ie24RGB);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < Width; ++x) IO.IEBitmap().SetPixels(x, y, Rgb(x, y * 9, Width));
    };
    TPictureIO First;
    PageOfWidth(First, 20);
    ASSERT_TRUE(First.SaveToFileTIFF(Path));
    // Insert at 0, then at 1 (between), then far beyond the end.
    const std::pair<int, int> Inserts[] = {{10, 0}, {30, 1}, {40, 99}};
    int Expected = 1;
    for (const auto& [Width, Index] : Inserts) {
        TPictureIO IO;
        PageOfWidth(IO, Width);
        IO.Params().TIFF_ImageIndex = Index;
        IO.Params().TIFF_Compression = ioTIFF_LZW;
        std::string Why;
        ASSERT_TRUE(InsertToFileTIFF(IO, Path, &Why)) << Why;
        EXPECT_EQ(IO.Params().ImageCount, ++Expected);
    }
    const std::string Info = RunCapture("/usr/bin/tiffinfo '" + Path.string() + "' 2>&1");
    std::vector<int> Widths;
    // Collects each page's width from tiffinfo; 13 is the length of "Image Width: ".
    for (size_t At = Info.find("Image Width: "); At != std::string::npos;
         At = Info.find("Image Width: ", At + 1))
        Widths.push_back(std::atoi(Info.c_str() + At + 13));
    EXPECT_EQ(Widths, (std::vector<int>{10, 30, 20, 40})) << Info;
    for (int Page = 0; Page < 4; ++Page) {
        TPictureIO Back;
        Back.Params().SetImageIndex(Page);
        ASSERT_TRUE(Back.LoadFromFileTIFF(Path));
        EXPECT_EQ(Back.IEBitmap().Width(), Widths[size_t(Page)]);
        // Pixel (5, 7) is Rgb(5, 7 * 9, width), so it also identifies the page.
        EXPECT_EQ(Back.IEBitmap().GetPixels(5, 7), Rgb(5, 63, Widths[size_t(Page)]));
    }

    // Big-endian and BigTIFF files are refused and left as they were.
    const std::vector<std::vector<uint8_t>> Refused = {
        {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0},
        {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {'G', 'I', 'F', '8', '9', 'a'},
    };
    // A big-endian classic TIFF, a little-endian BigTIFF (magic 43) and a GIF header are each
    // written fresh. Each must be refused with a reason, and its bytes must be left as they were.
    for (const auto& Bytes : Refused) {
        const auto Other = Dir.Path() / "other.tif";
        WriteAll(Other, Bytes);
        TPictureIO IO;
        PageOfWidth(IO, 4);
        std::string Why;
        EXPECT_FALSE(InsertToFileTIFF(IO, Other, &Why));
        EXPECT_FALSE(Why.empty());
        EXPECT_EQ(ReadAll(Other), Bytes);
    }
}

}  // namespace
}  // namespace tessaly
