// GIF: the LZW coder and decoder, the writer's bytes, the reader's parameters, frame
// composition, hostile files, and the corpus against independent decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "codecs/codec_table.h"
#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_lzw.h"
#include "io/picture_io.h"
#include "peer_decode.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using Bytes = std::vector<uint8_t>;

// Loads through the codec table's entry point, as the dispatch does (alpha mask applied).
TDecoded Load(const Bytes& File, int Index = 0, bool Raw = false) {
    TIOParams options;
    options.GIF_ImageIndex = Index;
    options.GIF_RAWLoad = Raw;
    return DecodeBytes(File, IEReadGIF, &options);
}

template <typename SetupFn>
Bytes Save(TIEBitmap& Bitmap, SetupFn Setup) {
    TIOParams params;
    Setup(params);
    return EncodeBytes(Bitmap, params, WriteGIF);
}
Bytes Save(TIEBitmap& Bitmap) {
    return Save(Bitmap, [](TIOParams&) {});
}

// Offset of the byte after the global colour table of a file we wrote.
size_t AfterTable(const Bytes& F) { return 13 + 3 * (size_t(2) << (F[10] & 7)); }

// The code stream of a file we wrote (one picture, no local table): code size and the
// joined sub-blocks.
std::pair<int, Bytes> CodeStream(const Bytes& F) {
    size_t p = AfterTable(F) + 8 + 10;  // graphic control extension, image descriptor
    const int codeSize = F[p++];
    Bytes data;
    while (F[p] != 0) {
        data.insert(data.end(), F.begin() + std::ptrdiff_t(p + 1),
                    F.begin() + std::ptrdiff_t(p + 1 + F[p]));
        p += 1 + F[p];
    }
    return {codeSize, data};
}

const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};
const TRGB kRed = CreateRGB(255, 0, 0), kGreen = CreateRGB(0, 255, 0), kBlue = CreateRGB(0, 0, 255);

// ---- LZW

TEST(GifLzw, RoundTripsAcrossTableResets) {
    // Random data fills the 4096-entry table several times (clear codes at width 12);
    // flat data grows long strings and exercises the code equal to the next free code.
    std::mt19937 rng(7);
    for (int codeSize : {2, 4, 8}) {
        for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(5000), size_t(200000)}) {
            for (bool flat : {false, true}) {
                Bytes in(size);
                for (auto& b : in) b = flat ? 1 : uint8_t(rng() % (1u << codeSize));
                Bytes codes, out;
                GIFLZWCompress(in, codeSize, codes);
                ASSERT_TRUE(GIFLZWDecompress(codes, codeSize, out, in.size() + 10));
                EXPECT_EQ(out, in)
                    << "code size " << codeSize << " size " << size << " flat " << flat;
                // A row at a time, as the streamed load reads: rows of 7 cut long strings.
                TGIFLZWDecoder decoder(codes, codeSize);
                Bytes rows(in.size() + 10);
                size_t got = 0;
                for (size_t n = 7; n == 7;) got += n = decoder.Read(rows.data() + got, 7);
                rows.resize(got);
                EXPECT_EQ(rows, in) << "rows of 7, code size " << codeSize << " size " << size;
                EXPECT_FALSE(decoder.Bad());
            }
        }
    }
}

TEST(GifLzw, DecoderStopsAtLimitAndRejectsBadCodes) {
    Bytes in(1000, 3), codes, out;
    GIFLZWCompress(in, 2, codes);
    EXPECT_TRUE(GIFLZWDecompress(codes, 2, out, 10));
    EXPECT_EQ(out.size(), 10u);
    // Clear (4), literal 1, then code 7 while the next free code is 6: corrupt.
    // Bits at width 3: 100 001 111 -> bytes 0b11001100, 0b1.
    const Bytes bad = {0xCC, 0x01};
    out.clear();
    EXPECT_FALSE(GIFLZWDecompress(bad, 2, out, 100));
    EXPECT_EQ(out, Bytes{1});
    TGIFLZWDecoder decoder(bad, 2);
    uint8_t row[4] = {};
    EXPECT_EQ(decoder.Read(row, 4), 1u);
    EXPECT_TRUE(decoder.Bad());
    EXPECT_EQ(decoder.Read(row, 4), 0u);
    EXPECT_FALSE(GIFLZWDecompress(codes, 12, out, 100));
    EXPECT_FALSE(GIFLZWDecompress(codes, 1, out, 100));
}

// ---- Writer: the bytes

TEST(GifWriter, OneBlackPixelAtEightBits) {
    TIEBitmap bmp(1, 1, ie24RGB);
    bmp.Fill(0);
    const Bytes f = Save(bmp);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 13), (Bytes{1, 0, 1, 0, 0xF7, 0, 0}));
    size_t p = 13 + 768;
    EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(p), f.begin() + std::ptrdiff_t(p + 8)),
              (Bytes{0x21, 0xF9, 4, 0x08, 0, 0, 0, 0}));  // disposal 2: draw background
    p += 8;
    EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(p), f.begin() + std::ptrdiff_t(p + 10)),
              (Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0}));
    p += 10;
    // Code size 8; clear (256), 0, end (257) at 9 bits; no comments; trailer.
    EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(p), f.end()),
              (Bytes{8, 4, 0x00, 0x01, 0x04, 0x04, 0, 0x21, 0xFE, 0, 0x3B}));
}

TEST(GifWriter, OneBitHasTwoEntryTableAndCodeSizeTwo) {
    TIEBitmap bmp(3, 2, ie24RGB);
    bmp.Fill(0);
    bmp.SetPixels(1, 0, CreateRGB(200, 10, 10));  // two colours: the lighter one is white
    const Bytes f = Save(bmp, [](TIOParams& p) { p.BitsPerSample = 1; });
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f[10], 0x80);
    EXPECT_EQ(Bytes(f.begin() + 13, f.begin() + 19), (Bytes{0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(CodeStream(f).first, 2);
    TDecoded l = Load(f);
    ASSERT_TRUE(l.Ok) << l.Reason;
    EXPECT_EQ(l.Bitmap->PixelFormat(), ie1g);
    EXPECT_TRUE(l.Bitmap->GetPixels_ie1g(1, 0));
    EXPECT_FALSE(l.Bitmap->GetPixels_ie1g(0, 0));
}

TEST(GifWriter, AlphaReservesTheLastEntry) {
    TIEBitmap bmp(4, 1, ie24RGB);
    for (int x = 0; x < 4; ++x) bmp.SetPixels(x, 0, CreateRGB(uint8_t(x * 60), 0, 0));
    bmp.SetAlpha(1, 0, 0);
    bmp.SetAlpha(2, 0, 254);
    TIOParams used;
    const Bytes f = Save(bmp, [&](TIOParams& p) { used = p; });
    ASSERT_FALSE(f.empty());
    const size_t gce = AfterTable(f);
    EXPECT_EQ(f[gce + 3] & 1, 1);
    EXPECT_EQ(f[gce + 6], 255);
    TDecoded l = Load(f);
    ASSERT_TRUE(l.Ok) << l.Reason;
    ASSERT_TRUE(l.Bitmap->HasAlphaChannel());
    const TIEBitmap* a = l.Bitmap->GetAlphaChannelOpt();
    EXPECT_EQ(Bytes(a->GetScanLine(0), a->GetScanLine(0) + 4), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(l.Bitmap->GetPixels(3, 0), CreateRGB(180, 0, 0));
}

TEST(GifWriter, OneBitWithAlphaKeepsWhiteOpaque) {
    TIEBitmap bmp(3, 1, ie1g);
    bmp.Fill(0);
    bmp.SetPixels_ie1g(0, 0, true);
    bmp.SetAlpha(2, 0, 0);
    const Bytes f = Save(bmp, [](TIOParams& p) { p.BitsPerSample = 1; });
    TDecoded l = Load(f);
    ASSERT_TRUE(l.Ok) << l.Reason;
    EXPECT_EQ(l.Bitmap->GetPixels(0, 0), CreateRGB(255, 255, 255));
    const TIEBitmap* a = l.Bitmap->GetAlphaChannelOpt();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Bytes(a->GetScanLine(0), a->GetScanLine(0) + 3), (Bytes{255, 255, 0}));
}

TEST(GifWriter, InterlacedRowsInPassOrder) {
    TIEBitmap bmp(3, 11, ie8p);
    for (int i = 0; i < 256; ++i) bmp.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(i), 0));
    for (int y = 0; y < 11; ++y) std::memset(bmp.GetScanLine(y), y, 3);
    const Bytes f = Save(bmp, [](TIOParams& p) { p.GIF_Interlaced = true; });
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f[AfterTable(f) + 8 + 9], 0x40);
    const auto [codeSize, data] = CodeStream(f);
    Bytes out;
    ASSERT_TRUE(GIFLZWDecompress(data, codeSize, out, 33));
    Bytes rows;
    for (size_t i = 0; i < out.size(); i += 3) rows.push_back(out[i]);
    EXPECT_EQ(rows, (Bytes{0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9}));
    TDecoded l = Load(f);
    ASSERT_TRUE(l.Ok) << l.Reason;
    EXPECT_TRUE(l.Params->GIF_Interlaced);
    for (int y = 0; y < 11; ++y) EXPECT_EQ(l.Bitmap->GetPixels(1, y).r, y);
}

// A coder installed per picture: 300 bytes of output become sub-blocks of 254 and 46.
void ThreeHundredBytes(std::span<const uint8_t>, int, std::vector<uint8_t>& Out) {
    Out.assign(300, 0xAB);
}

TEST(GifWriter, SubBlocksOf254Bytes) {
    TIEBitmap bmp(2, 2, ie24RGB);
    bmp.Fill(0);
    const Bytes f = Save(bmp, [](TIOParams& p) { p.GIF_LZWCompFunc = ThreeHundredBytes; });
    size_t p = AfterTable(f) + 8 + 10 + 1;
    EXPECT_EQ(f[p], 254);
    p += 255;
    EXPECT_EQ(f[p], 46);
    p += 47;
    EXPECT_EQ(f[p], 0);
}

TEST(GifWriter, CommentsVersionAndOptions) {
    TIEBitmap bmp(1, 1, ie24RGB);
    bmp.Fill(0);
    const std::string longLine(300, 'x');
    const Bytes f = Save(bmp, [&](TIOParams& p) {
        p.GIF_Comments = {"a", "", "bc", longLine, "\xC3\xA9\xE2\x82\xAC"};  // é €
        p.GIF_Version = "GIF87";
        p.GIF_DelayTime = 0x10203;
        p.GIF_XPos = 5;
        p.GIF_Action = ioGIF_RestorePrev;
    });
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
    const size_t gce = AfterTable(f);
    EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(gce + 3), f.begin() + std::ptrdiff_t(gce + 6)),
              (Bytes{0x0C, 0x03, 0x02}));
    // The empty line writes nothing (a zero length would end the extension), the long
    // line takes two sub-blocks, the text is in code page 1252.
    Bytes expect = {0x21, 0xFE, 1, 'a', 2, 'b', 'c', 255};
    expect.insert(expect.end(), 255, 'x');
    expect.push_back(45);
    expect.insert(expect.end(), 45, 'x');
    expect.insert(expect.end(), {2, 0xE9, 0x80, 0, 0x3B});
    ASSERT_GE(f.size(), expect.size());
    EXPECT_EQ(Bytes(f.end() - std::ptrdiff_t(expect.size()), f.end()), expect);

    // The short example: lines "a" and "bc".
    const Bytes g = Save(bmp, [](TIOParams& p) { p.GIF_Comments = {"a", "bc"}; });
    const Bytes tail = {0x21, 0xFE, 0x01, 0x61, 0x02, 0x62, 0x63, 0x00, 0x3B};
    EXPECT_EQ(Bytes(g.end() - 9, g.end()), tail);

    TDecoded l = Load(f);
    ASSERT_TRUE(l.Ok) << l.Reason;
    EXPECT_EQ(l.Params->GIF_Comments,
              (std::vector<std::string>{"a", "bc", std::string(255, 'x'), std::string(45, 'x'),
                                        "\xC3\xA9\xE2\x82\xAC"}));
    EXPECT_EQ(l.Params->GIF_Version, "GIF87a");
    EXPECT_EQ(l.Params->GIF_DelayTime, 0x0203);
    EXPECT_EQ(l.Params->GIF_XPos, 5);
    EXPECT_EQ(l.Params->GIF_Action, ioGIF_RestorePrev);
}

TEST(GifWriter, PaletteIndicesBeyondTheTableAreReduced) {
    // A palette picture using index 200 written at 4 bits: the file must not carry indices
    // past its 16-entry table.
    TIEBitmap bmp(2, 1, ie8p);
    for (int i = 0; i < 256; ++i) bmp.SetPalette(i, CreateRGB(uint8_t(i), 0, 0));
    bmp.GetScanLine(0)[0] = 3;
    bmp.GetScanLine(0)[1] = 200;
    const Bytes f = Save(bmp, [](TIOParams& p) { p.BitsPerSample = 4; });
    const auto [codeSize, data] = CodeStream(f);
    Bytes out;
    GIFLZWDecompress(data, codeSize, out, 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_LT(out[1], 16);
    TDecoded l = Load(f);
    ASSERT_TRUE(l.Ok);
    EXPECT_EQ(l.Bitmap->GetPixels(1, 0), CreateRGB(200, 0, 0));
    EXPECT_EQ(l.Bitmap->GetPixels(0, 0), CreateRGB(3, 0, 0));
}

// Every writer variant opens in Pillow and in ImageMagick with the colours our reader gets
// from the file (the palette's colours), and pictures of few colours keep them exactly.
TEST(GifWriter, VariantsOpenInTwoPeers) {
    if (!PeerToolsPresent()) GTEST_FAIL() << "Pillow or ImageMagick missing";
    TIEBitmap photo(61, 37, ie24RGB), few(20, 9, ie24RGB), grey(16, 16, ie24RGB);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 61; ++x)
            photo.SetPixels(x, y,
                            CreateRGB(uint8_t(x * 4), uint8_t(y * 7), uint8_t((x * y) & 255)));
    const TRGB fewColours[5] = {kRed, kGreen, kBlue, kWhite, CreateRGB(10, 20, 30)};
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 20; ++x) few.SetPixels(x, y, fewColours[(x + y) % 5]);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            grey.SetPixels(
                x, y, CreateRGB(uint8_t(y * 16 + x), uint8_t(y * 16 + x), uint8_t(y * 16 + x)));
    TIEBitmap withAlpha;
    withAlpha.Assign(photo);
    for (int x = 0; x < 61; ++x) withAlpha.SetAlpha(x, 5, 0);
    TIEBitmap palette;
    palette.Assign(few);
    palette.SetPixelFormat(ie8p);
    TIEBitmap bw(13, 5, ie1g);
    bw.Fill(0);
    for (int x = 0; x < 13; x += 2) bw.SetPixels_ie1g(x, x % 5, true);

    struct {
        const char* name;
        TIEBitmap* picture;
        int bits;
        bool interlaced;
        bool exact;  // every colour kept
    } const variants[] = {
        {"photo 8", &photo, 8, false, false},
        {"photo 4", &photo, 4, false, false},
        {"photo 2", &photo, 2, false, false},
        {"photo 1", &photo, 1, false, false},
        {"photo interlaced", &photo, 8, true, false},
        {"alpha 8", &withAlpha, 8, false, false},
        {"alpha 3", &withAlpha, 3, false, false},
        {"few 8", &few, 8, false, true},
        {"few 3", &few, 3, true, true},
        {"palette 8", &palette, 8, false, true},
        {"grey 8", &grey, 8, false, true},
        {"bw 1", &bw, 1, false, true},
        {"bw 8", &bw, 8, false, true},
    };
    TTempDir dir;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<TDecoded> ours(std::size(variants));
    for (size_t i = 0; i < std::size(variants); ++i) {
        const auto& v = variants[i];
        const Bytes f = Save(*v.picture, [&](TIOParams& p) {
            p.BitsPerSample = v.bits;
            p.GIF_Interlaced = v.interlaced;
        });
        ASSERT_FALSE(f.empty()) << v.name;
        const std::filesystem::path path = dir.Path() / (std::to_string(i) + ".gif");
        WriteAll(path, f);
        files.emplace_back("gif", path.string());
        ours[i] = Load(f);
        ASSERT_TRUE(ours[i].Ok) << v.name << ": " << ours[i].Reason;
        if (v.exact) {
            for (int y = 0; y < v.picture->Height(); ++y)
                for (int x = 0; x < v.picture->Width(); ++x)
                    ASSERT_EQ(ours[i].Bitmap->GetPixels(x, y), v.picture->GetPixels(x, y))
                        << v.name << " " << x << "," << y;
        }
    }
    const TPeerDecodes peers = DecodeWithPeers(files);
    for (size_t i = 0; i < std::size(variants); ++i) {
        ASSERT_TRUE(peers.Pillow[i] && peers.Magick[i]) << variants[i].name;
        EXPECT_EQ(ComparePixels(*ours[i].Bitmap, *peers.Pillow[i], 0), "") << variants[i].name;
        EXPECT_EQ(ComparePixels(*ours[i].Bitmap, *peers.Magick[i], 0), "") << variants[i].name;
    }
}

// ---- Reader

// A hand-made file: screen, optional global table, then the given blocks and a trailer.
Bytes MakeGif(int W, int H, const std::vector<TRGB>& Global, const Bytes& Blocks,
              uint8_t Background = 0) {
    Bytes f = {'G',        'I',
               'F',        '8',
               '9',        'a',
               uint8_t(W), uint8_t(W >> 8),
               uint8_t(H), uint8_t(H >> 8),
               0,          Background,
               0};
    if (!Global.empty()) {
        int bits = 0;
        while ((2 << bits) < int(Global.size())) ++bits;
        f[10] = uint8_t(0x80 | bits << 4 | bits);
        for (int i = 0; i < (2 << bits); ++i) {
            const TRGB c = i < int(Global.size()) ? Global[size_t(i)] : TRGB{};
            f.insert(f.end(), {c.r, c.g, c.b});
        }
    }
    f.insert(f.end(), Blocks.begin(), Blocks.end());
    f.push_back(0x3B);
    return f;
}

// An image descriptor with its data: indices coded at code size 2 (or as given).
Bytes Image(int X, int Y, int W, int H, const Bytes& Indices, int CodeSize = 2) {
    Bytes b = {0x2C,       uint8_t(X), 0, uint8_t(Y),       0, uint8_t(W), 0,
               uint8_t(H), 0,          0, uint8_t(CodeSize)};
    Bytes codes;
    GIFLZWCompress(Indices, CodeSize, codes);
    for (size_t p = 0; p < codes.size(); p += 254) {
        const size_t n = std::min<size_t>(254, codes.size() - p);
        b.push_back(uint8_t(n));
        b.insert(b.end(), codes.begin() + std::ptrdiff_t(p), codes.begin() + std::ptrdiff_t(p + n));
    }
    b.push_back(0);
    return b;
}

Bytes Control(int Disposal, bool Transparent, uint8_t Index, uint16_t Delay = 0) {
    return {0x21,
            0xF9,
            4,
            uint8_t(Disposal << 2 | (Transparent ? 1 : 0)),
            uint8_t(Delay),
            uint8_t(Delay >> 8),
            Index,
            0};
}

TEST(GifReader, ParametersWithoutControlExtensionAndLayouts) {
    TDecoded l = Load(MakeGif(2, 1, {kBlack, kWhite}, Image(0, 0, 2, 1, {1, 0})));
    ASSERT_TRUE(l.Ok) << l.Reason;
    EXPECT_EQ(l.Bitmap->PixelFormat(), ie1g);
    EXPECT_FALSE(l.Params->GIF_FlagTranspColor);
    EXPECT_EQ(l.Params->GIF_DelayTime, 0);
    EXPECT_EQ(l.Params->GIF_Action, ioGIF_None);
    EXPECT_EQ(l.Params->ImageCount, 1);
    EXPECT_EQ(l.Params->BitsPerSample, 1);
    EXPECT_EQ(l.Params->SamplesPerPixel, 1);
    EXPECT_EQ(l.Params->DpiX(), 300);
    EXPECT_TRUE(l.Bitmap->GetPixels_ie1g(0, 0));

    TDecoded m = Load(MakeGif(2, 1, {kWhite, kBlack}, Image(0, 0, 2, 1, {1, 0})));
    ASSERT_TRUE(m.Ok) << m.Reason;
    EXPECT_EQ(m.Bitmap->PixelFormat(), ie24RGB);
    EXPECT_EQ(m.Bitmap->GetPixels(0, 0), kBlack);
}

TEST(GifReader, OutOfRangeIndicesAndDefaultTable) {
    // Pixel index 3, background 5 and transparent index 7 of a 2-entry table read black.
    Bytes blocks = Control(0, false, 7);
    const Bytes img = Image(0, 0, 2, 1, {3, 1});
    blocks.insert(blocks.end(), img.begin(), img.end());
    TDecoded l = Load(MakeGif(2, 1, {kRed, kGreen}, blocks, 5));
    ASSERT_TRUE(l.Ok) << l.Reason;
    EXPECT_EQ(l.Bitmap->GetPixels(0, 0), kBlack);
    EXPECT_EQ(l.Bitmap->GetPixels(1, 0), kGreen);
    EXPECT_EQ(l.Params->GIF_Background, kBlack);
    EXPECT_EQ(l.Params->GIF_TranspColor, kBlack);

    // No colour table at all: a grey ramp over the size the screen names (4 entries here).
    Bytes f = MakeGif(4, 1, {}, Image(0, 0, 4, 1, {0, 1, 2, 3}));
    f[10] = 0x01;
    TDecoded n = Load(f);
    ASSERT_TRUE(n.Ok) << n.Reason;
    EXPECT_EQ(n.Bitmap->GetPixels(1, 0), CreateRGB(85, 85, 85));
    EXPECT_EQ(n.Bitmap->GetPixels(3, 0), kWhite);
}

// Three frames on a 3 x 1 screen: a red background frame, then a green pixel at x 1 that
// is disposed by the given method, then a blue pixel at x 2 with index 0 transparent.
Bytes ThreeFrames(int Disposal) {
    Bytes blocks = Control(1, false, 0);
    for (const Bytes& b : {Image(0, 0, 3, 1, {1, 1, 1}), Control(Disposal, false, 0),
                           Image(1, 0, 1, 1, {2}), Control(1, true, 0), Image(2, 0, 1, 1, {3})})
        blocks.insert(blocks.end(), b.begin(), b.end());
    return MakeGif(3, 1, {kWhite, kRed, kGreen, kBlue}, blocks, 0);
}

TEST(GifReader, ComposesFramesWithEachDisposal) {
    struct {
        int disposal;
        TRGB middle;
        int middleAlpha;
    } const cases[] = {
        {ioGIF_None, kGreen, 255},
        {ioGIF_DontRemove, kGreen, 255},
        {ioGIF_DrawBackground, kWhite, 0},
        {ioGIF_RestorePrev, kRed, 255},
    };
    for (const auto& c : cases) {
        TDecoded l = Load(ThreeFrames(c.disposal), 2);
        ASSERT_TRUE(l.Ok) << l.Reason;
        EXPECT_EQ(l.Params->ImageCount, 3);
        EXPECT_EQ(l.Params->GIF_Action, ioGIF_DrawBackground);
        ASSERT_EQ(l.Bitmap->Width(), 3);
        EXPECT_EQ(l.Bitmap->GetPixels(0, 0), kRed);
        EXPECT_EQ(l.Bitmap->GetPixels(2, 0), kBlue);
        const TIEBitmap* a = l.Bitmap->GetAlphaChannelOpt();
        if (c.middleAlpha == 255) {
            EXPECT_EQ(l.Bitmap->GetPixels(1, 0), c.middle) << c.disposal;
            EXPECT_TRUE(!a || a->GetScanLine(0)[1] == 255) << c.disposal;
        } else {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->GetScanLine(0)[1], 0) << c.disposal;
        }
    }
    // The raw load returns the picture alone; frame 0 of an animation is drawn on the
    // screen's canvas.
    TDecoded raw = Load(ThreeFrames(0), 1, true);
    ASSERT_TRUE(raw.Ok) << raw.Reason;
    EXPECT_EQ(raw.Bitmap->Width(), 1);
    EXPECT_EQ(raw.Params->GIF_XPos, 1);
    EXPECT_EQ(raw.Bitmap->GetPixels(0, 0), kGreen);
}

TEST(GifReader, TwoRestorePreviousFramesInARow) {
    // Frame 0 red; frames 1 and 2 (both "restore previous") draw green at x 0 and blue at
    // x 1; frame 3 draws nothing visible. Both must be gone at frame 3.
    Bytes blocks;
    for (const Bytes& b : {Control(1, false, 0), Image(0, 0, 2, 1, {1, 1}), Control(3, false, 0),
                           Image(0, 0, 1, 1, {2}), Control(3, false, 0), Image(1, 0, 1, 1, {3}),
                           Control(1, true, 0), Image(0, 0, 1, 1, {0})})
        blocks.insert(blocks.end(), b.begin(), b.end());
    TDecoded l = Load(MakeGif(2, 1, {kWhite, kRed, kGreen, kBlue}, blocks), 3);
    ASSERT_TRUE(l.Ok) << l.Reason;
    EXPECT_EQ(l.Bitmap->GetPixels(0, 0), kRed);
    EXPECT_EQ(l.Bitmap->GetPixels(1, 0), kRed);
}

TEST(GifReader, FrameOutsideTheScreenIsClipped) {
    Bytes blocks = Image(0, 0, 2, 2, {1, 1, 1, 1});
    const Bytes outside = Image(1, 1, 3, 3, Bytes(9, 2));
    blocks.insert(blocks.end(), outside.begin(), outside.end());
    TDecoded l = Load(MakeGif(2, 2, {kWhite, kRed, kGreen, kBlue}, blocks), 1);
    ASSERT_TRUE(l.Ok) << l.Reason;
    ASSERT_EQ(l.Bitmap->Width(), 3);  // the canvas is at least the picture's size
    EXPECT_EQ(l.Bitmap->GetPixels(0, 0), kRed);
    EXPECT_EQ(l.Bitmap->GetPixels(1, 1), kGreen);
    EXPECT_EQ(l.Bitmap->GetPixels(2, 2), kGreen);
}

TEST(GifReader, BadFilesFailCleanly) {
    const std::vector<TRGB> pal = {kBlack, kWhite};
    Bytes huge = MakeGif(60000, 60000, pal, Image(0, 0, 1, 1, {1}));
    huge[13 + 6 + 5] = 0x60, huge[13 + 6 + 6] = 0xEA;  // frame 60000 wide
    huge[13 + 6 + 7] = 0x60, huge[13 + 6 + 8] = 0xEA;
    Bytes codeSize12 = MakeGif(1, 1, pal, Image(0, 0, 1, 1, {1}));
    codeSize12[13 + 6 + 10] = 12;
    Bytes zeroWidth = MakeGif(1, 1, pal, Image(0, 0, 0, 1, {}));
    struct {
        const char* name;
        Bytes file;
        int index;
        const char* reason;
    } const cases[] = {
        {"no signature", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, 0, "signature"},
        {"header cut short", {'G', 'I', 'F', '8', '9', 'a', 1, 0}, 0, "screen descriptor"},
        {"table cut short",
         {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x87, 0, 0, 1, 2},
         0,
         "colour table of 256"},
        {"no picture", MakeGif(1, 1, pal, {}), 0, "no picture"},
        {"index beyond the last", MakeGif(1, 1, pal, Image(0, 0, 1, 1, {1})), 1,
         "picture 1 asked for, the file holds 1"},
        {"huge frame, little data", huge, 0, "exceeds"},
        {"code size 12", codeSize12, 0, "code size 12"},
        {"zero width", zeroWidth, 0, "0 x 1"},
    };
    for (const auto& c : cases) {
        TDecoded l = Load(c.file, c.index);
        EXPECT_FALSE(l.Ok) << c.name;
        EXPECT_TRUE(l.Aborting) << c.name;
        EXPECT_NE(l.Reason.find(c.reason), std::string::npos) << c.name << ": " << l.Reason;
    }
}

TEST(GifReader, CorruptDataKeepsDecodedRows) {
    // Two full rows of index 1, then a code beyond the table.
    Bytes good = MakeGif(4, 4, {kBlack, kRed, kGreen, kBlue}, Image(0, 0, 4, 4, Bytes(8, 1)));
    // Replace the data with: clear, 1, 1, 1, ... at width 3 and then a bad code.
    Bytes codes;
    GIFLZWCompress(Bytes(8, 1), 2, codes);
    codes.pop_back();  // drop the end code's byte and put a code far above the table
    codes.push_back(0xFF);
    codes.push_back(0xFF);
    Bytes img = {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 2, uint8_t(codes.size())};
    img.insert(img.end(), codes.begin(), codes.end());
    img.push_back(0);
    TDecoded l = Load(MakeGif(4, 4, {kBlack, kRed, kGreen, kBlue}, img));
    EXPECT_FALSE(l.Ok);
    EXPECT_TRUE(l.Aborting);
    EXPECT_NE(l.Reason.find("corrupt"), std::string::npos) << l.Reason;
    ASSERT_EQ(l.Bitmap->Width(), 4);
    EXPECT_EQ(l.Bitmap->GetPixels(3, 0), kRed);
    EXPECT_EQ(l.Bitmap->GetPixels(0, 3), kBlack);

    // A file cut inside the data: the same, with a reason that says so.
    Bytes cut(good.begin(), good.end() - 4);
    TDecoded c = Load(cut);
    EXPECT_FALSE(c.Ok);
    EXPECT_NE(c.Reason.find("image data"), std::string::npos) << c.Reason;
}

TEST(GifReader, TruncationSweepNeverCrashes) {
    TIEBitmap bmp(40, 30, ie24RGB);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            bmp.SetPixels(x, y, CreateRGB(uint8_t(x * 6), uint8_t(y * 8), 9));
    const Bytes f = Save(bmp, [](TIOParams& p) { p.GIF_Comments = {"hello"}; });
    TDecoded whole = Load(f);
    ASSERT_TRUE(whole.Ok) << whole.Reason;
    // A prefix that loads at all holds every pixel (image data cut short fails), so it is the
    // whole file's picture.
    int loaded = 0;
    for (size_t n = 0; n < f.size(); ++n) {
        TDecoded l = Load(Bytes(f.begin(), f.begin() + std::ptrdiff_t(n)));
        if (!l.Ok) {
            EXPECT_FALSE(l.Reason.empty()) << n;
            continue;
        }
        ++loaded;
        EXPECT_TRUE(testing::SamePicture(*l.Bitmap, *whole.Bitmap)) << n;
    }
    // Only the trailer and what follows the pixels may be missing.
    EXPECT_GE(loaded, 1);
}

// ---- Corpus and peers

bool LoadGifFile(const std::filesystem::path& Path, TIEBitmap& Bitmap, std::string& Reason) {
    TDecoded l = Load(ReadAll(Path));
    Reason = l.Reason;
    if (l.Ok) Bitmap.Assign(*l.Bitmap);
    return l.Ok;
}

// Files where the peers and we differ by design, each covered by its own test above:
// the first picture of an animation that does not cover the logical screen (we leave the
// rest transparent over the background colour; Pillow paints it opaque, ImageMagick returns
// the picture alone), and an index beyond the colour table (black here, Pillow takes the
// index as a grey level).
bool KnownDifference(const std::filesystem::path& P) {
    static const char* const kNames[] = {"issue_1455_undersized.gif", "images-combine.gif",
                                         "invalid-colors.gif"};
    for (const char* n : kNames)
        if (P.filename() == n) return true;
    return false;
}

TEST(GifCorpus, LoadsLikePeersOrFailsCleanly) {
    if (!PeerToolsPresent()) GTEST_FAIL() << "Pillow or ImageMagick missing";
    std::vector<std::filesystem::path> files;
    for (const auto& f : CorpusFiles(
             {"gif", "bad/gif-commons-imaging", "bad/gif-imagetestsuite", "bad/gif-pillow"}))
        if (f.extension() == ".gif" && !KnownDifference(f)) files.push_back(f);
    ASSERT_GT(files.size(), 100u);
    CheckAgainstPeers(
        files, "gif", LoadGifFile, [](const std::filesystem::path&) { return 0; },
        [](const std::filesystem::path& p) {
            return p.string().find("pygif-test-suite") != std::string::npos;
        });
}

// The pygif suite's expectations: each frame's pixels (red, green, blue, alpha) and delay.
// A file of several pictures without delays is one frame there, the composition of all of
// them: that is our last picture. A single picture that does not fill the screen exactly is
// returned at its own size (not checked against the screen-sized expectation).
std::map<std::string, std::string> ReadConfSection(const std::vector<std::string>& Lines,
                                                   const std::string& Section) {
    std::map<std::string, std::string> out;
    bool in = false;
    for (const std::string& l : Lines) {
        if (!l.empty() && l[0] == '[') {
            in = l == "[" + Section + "]";
            continue;
        }
        const size_t eq = l.find(" = ");
        if (in && eq != std::string::npos) out[l.substr(0, eq)] = l.substr(eq + 3);
    }
    return out;
}

TEST(GifCorpus, PygifExpectationsHold) {
    const std::filesystem::path dir =
        std::filesystem::path(TESSALY_CORPUS) / "gif/pygif-test-suite";
    std::ifstream list(dir / "TESTS");
    std::string name;
    int checked = 0, skipped = 0;
    while (std::getline(list, name)) {
        if (name.empty()) continue;
        std::ifstream conf(dir / (name + ".conf"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(conf, l);) lines.push_back(l);
        const auto config = ReadConfSection(lines, "config");
        std::vector<std::string> frames;
        std::stringstream fs(config.count("frames") ? config.at("frames") : "");
        for (std::string f; std::getline(fs, f, ',');)
            if (!f.empty()) frames.push_back(f);
        if (frames.empty()) continue;  // no picture expected: a clean failure or anything
        const Bytes file = ReadAll(dir / config.at("input"));
        TDecoded first = Load(file);
        const int count = first.Params->ImageCount;
        if (count == 0 || !first.Ok) {
            // A screen without any picture, or with an empty one: refused with a reason.
            EXPECT_FALSE(first.Reason.empty()) << name;
            std::printf("  %s refused: %s\n", name.c_str(), first.Reason.c_str());
            ++skipped;
            continue;
        }
        const int w = std::stoi(config.at("width")), h = std::stoi(config.at("height"));
        for (size_t k = 0; k < frames.size(); ++k) {
            const auto frame = ReadConfSection(lines, frames[k]);
            const Bytes rgba = ReadAll(dir / frame.at("pixels"));
            if (rgba.size() != size_t(w) * size_t(h) * 4) {
                ++skipped;  // expectation left out of the corpus for its size
                continue;
            }
            if (frames.size() != size_t(count) && k + 1 != frames.size()) continue;
            const int index = frames.size() == size_t(count) ? int(k) : count - 1;
            TDecoded l = Load(file, index);
            ASSERT_TRUE(l.Ok) << name << " frame " << k << ": " << l.Reason;
            if (count == 1 && (l.Bitmap->Width() != w || l.Bitmap->Height() != h ||
                               l.Params->GIF_XPos != 0 || l.Params->GIF_YPos != 0)) {
                ++skipped;
                continue;
            }
            ASSERT_EQ(l.Bitmap->Width(), w) << name;
            ASSERT_EQ(l.Bitmap->Height(), h) << name;
            if (frame.count("delay") && frames.size() == size_t(count)) {
                EXPECT_EQ(l.Params->GIF_DelayTime, std::stoi(frame.at("delay"))) << name;
            }
            const TIEBitmap* a = l.Bitmap->GetAlphaChannelOpt();
            int bad = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* e = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
                    const int alpha = a ? a->GetScanLine(y)[x] : 255;
                    const TRGB c = l.Bitmap->GetPixels(x, y);
                    const bool same =
                        e[3] == 0 ? alpha == 0 : alpha == e[3] && c == CreateRGB(e[0], e[1], e[2]);
                    if (!same && bad++ == 0)
                        ADD_FAILURE() << name << " frame " << k << " pixel " << x << "," << y
                                      << ": ours " << int(c.r) << "," << int(c.g) << "," << int(c.b)
                                      << "," << alpha << " expected " << int(e[0]) << ","
                                      << int(e[1]) << "," << int(e[2]) << "," << int(e[3]);
                }
            ++checked;
        }
    }
    std::printf("  %d frames checked, %d skipped\n", checked, skipped);
    EXPECT_GT(checked, 40);
}

}  // namespace
}  // namespace tessaly
