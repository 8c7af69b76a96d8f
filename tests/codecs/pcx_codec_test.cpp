// PCX and DCX: the written bytes (header, runs, palettes), the layouts each reader path
// decodes, hostile headers, pages of a DCX, the stream header, and our files in three
// independent readers.
#include "codecs/pcx/pcx_codec.h"

#include <gtest/gtest.h>

#include "codecs/codec_table.h"
#include "io/picture_io.h"
#include "peer_decode.h"
#include "reference_tools.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using Bytes = std::vector<uint8_t>;

Bytes Save(TIEBitmap& Bitmap, TIOParams& Params) { return EncodeBytes(Bitmap, Params, WritePCX); }

TDecoded Load(const Bytes& File, TIEBitmap* AlphaInto = nullptr) {
    return DecodeBytes(File, [&](TIEStream& S, TIEBitmap& B, TIOParams& Pa, TProgressRec& P) {
        std::unique_ptr<TIEMask> mask;
        const bool ok = ReadPCX(S, B, Pa, -1, P, false, &mask);
        if (mask && AlphaInto) AlphaInto->CopyFromTIEMask(mask.get());
        return ok && !P.Aborting;
    });
}

uint16_t LE16(const Bytes& B, size_t At) { return uint16_t(B[At] | (B[At + 1] << 8)); }

// A hand-made file: header fields as given, 16-entry header palette, then Data.
Bytes MakePcx(int Bits, int Planes, int Width, int Height, int BytesPerLine, const Bytes& Data,
              int Encoding = 1, const Bytes& HeaderPalette = {}) {
    Bytes f(128 + Data.size(), 0);
    std::copy(Data.begin(), Data.end(), f.begin() + 128);
    f[0] = 10;
    f[1] = 5;
    f[2] = uint8_t(Encoding);
    f[3] = uint8_t(Bits);
    f[8] = uint8_t(Width - 1), f[9] = uint8_t((Width - 1) >> 8);
    f[10] = uint8_t(Height - 1), f[11] = uint8_t((Height - 1) >> 8);
    std::copy(HeaderPalette.begin(), HeaderPalette.end(), f.begin() + 16);
    f[65] = uint8_t(Planes);
    f[66] = uint8_t(BytesPerLine), f[67] = uint8_t(BytesPerLine >> 8);
    f[68] = 1;
    return f;
}

TEST(PcxRowCoder, RunsLiteralsAndPadding) {
    struct {
        const char* why;
        Bytes row, code;
    } const cases[] = {
        {"three different values and the pad", {1, 2, 3}, {1, 2, 3, 0}},
        {"a byte of 192 or more alone", {200, 5}, {0xC1, 200, 5}},
        {"a run of two", {7, 7, 9, 9}, {0xC2, 7, 0xC2, 9}},
        {"a run of 63 and one more", Bytes(64, 4), {0xFF, 4, 4}},
    };
    for (const auto& c : cases) {
        Bytes out;
        EncodePCXRow(c.row, out);
        EXPECT_EQ(out, c.code) << c.why;
    }
    Bytes hundred;
    EncodePCXRow(Bytes(100, 0x55), hundred);
    EXPECT_EQ(hundred, (Bytes{0xFF, 0x55, 0xE5, 0x55}));
}

// A 24-bit picture three pixels wide with the default parameters.
TEST(PcxWriter, ThreePixelWideColourPicture) {
    TIEBitmap pic(3, 1, ie24RGB);
    pic.SetPixels(0, 0, TRGB{3, 2, 1});  // blue, green, red
    pic.SetPixels(1, 0, TRGB{6, 5, 4});
    pic.SetPixels(2, 0, TRGB{9, 8, 7});
    TIOParams params;
    const Bytes f = Save(pic, params);
    ASSERT_EQ(f.size(), 128u + 12u);
    EXPECT_EQ(f[0], 10);
    EXPECT_EQ(f[1], 5);
    EXPECT_EQ(f[2], 1);
    EXPECT_EQ(f[3], 8);
    EXPECT_EQ(LE16(f, 8), 2);
    EXPECT_EQ(LE16(f, 10), 0);
    EXPECT_EQ(LE16(f, 12), 300);
    EXPECT_EQ(f[65], 3);
    EXPECT_EQ(LE16(f, 66), 4);
    EXPECT_EQ(LE16(f, 68), 0);
    EXPECT_EQ(Bytes(f.begin() + 128, f.end()), (Bytes{1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0}));
}

// Layouts from the parameters: palettes in the header (1 and 4 bits) or after the rows (8
// bits), SamplesPerPixel 4 lowered to 3; each reads back with the same colours.
TEST(PcxWriter, LayoutsAndPalettes) {
    TIEBitmap pic(5, 4, ie24RGB);
    const TRGB colours[5] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {10, 20, 30}, {200, 200, 200}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) pic.SetPixels(x, y, colours[(x + y) % 5]);
    struct {
        int bps, spp;
        bool rle;
        int bits, planes;
        size_t tail;  // bytes after the rows
    } const cases[] = {
        {4, 1, true, 4, 1, 0},    {4, 1, false, 4, 1, 0}, {8, 1, true, 8, 1, 769},
        {8, 1, false, 8, 1, 769}, {8, 3, false, 8, 3, 0}, {8, 4, true, 8, 3, 0},
        {16, 3, true, 8, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bps << " x " << c.spp << (c.rle ? " rle" : ""));
        TIOParams params;
        params.BitsPerSample = c.bps;
        params.SamplesPerPixel = c.spp;
        params.PCX_Compression = c.rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
        const Bytes f = Save(pic, params);
        ASSERT_FALSE(f.empty());
        EXPECT_LE(params.SamplesPerPixel, 3);
        EXPECT_EQ(f[2], c.rle ? 1 : 0);
        EXPECT_EQ(f[3], c.bits);
        EXPECT_EQ(f[65], c.planes);
        if (c.tail) {
            EXPECT_EQ(f[f.size() - 769], 12);
        }
        if (!c.rle) {
            EXPECT_EQ(f.size(), 128u + 4u * f[65] * LE16(f, 66) + c.tail);
        }
        if (c.bits == 4) {
            // The five colours are in the header, red first.
            EXPECT_EQ((Bytes{f[16], f[17], f[18]}), (Bytes{255, 0, 0}));
        }
        const TDecoded back = Load(f);
        ASSERT_TRUE(back.Ok) << back.Reason;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(back.Bitmap->GetPixels(x, y), colours[(x + y) % 5]) << x << "," << y;
    }
}

TEST(PcxWriter, OneBitKeepsTwoColoursDarkerFirst) {
    TIOParams params;
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    // Black and white from an ie1g picture.
    TIEBitmap mono(10, 2, ie1g);
    mono.Fill(0);
    mono.SetPixels_ie1g(9, 1, true);
    Bytes f = Save(mono, params);
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), (Bytes{0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(f[3], 1);
    EXPECT_EQ(LE16(f, 66), 2);
    TDecoded back = Load(f);
    ASSERT_TRUE(back.Ok) << back.Reason;
    EXPECT_EQ(back.Bitmap->PixelFormat(), ie1g);
    EXPECT_TRUE(back.Bitmap->GetPixels_ie1g(9, 1));
    EXPECT_FALSE(back.Bitmap->GetPixels_ie1g(8, 1));

    // Red, blue, red: blue is darker under the grey weights, so it is entry 0 and bit 0.
    TIEBitmap two(3, 1, ie24RGB);
    two.SetPixels(0, 0, TRGB{0, 0, 255});
    two.SetPixels(1, 0, TRGB{255, 0, 0});
    two.SetPixels(2, 0, TRGB{0, 0, 255});
    f = Save(two, params);
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), (Bytes{0, 0, 255, 255, 0, 0}));
    EXPECT_EQ(f[128], 0xA0);  // red, blue, red
}

// Layouts the reader decodes beyond the written ones, from hand-made files.
TEST(PcxReader, PlanarAndTwoBitLayouts) {
    Bytes palette;
    for (int i = 0; i < 16; ++i) palette.insert(palette.end(), {uint8_t(i * 16), uint8_t(i), 7});
    // 1 plane of 2 bits: indices 0 1 2 3 in one byte.
    TDecoded r = Load(MakePcx(2, 1, 4, 1, 2, {0x1B, 0}, 0, palette));
    ASSERT_TRUE(r.Ok) << r.Reason;
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(r.Bitmap->GetPixels(x, 0), (TRGB{7, uint8_t(x), uint8_t(x * 16)}));
    EXPECT_EQ(r.Params->ColorMapCount, 4);
    // 3 planes of 1 bit: pixel 0 has plane bits 1,0,1 = index 5; pixel 1 has 0,1,1 = 6.
    r = Load(MakePcx(1, 3, 2, 1, 2, {0x80, 0, 0x40, 0, 0xC0, 0}, 0, palette));
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(0, 0), (TRGB{7, 5, 80}));
    EXPECT_EQ(r.Bitmap->GetPixels(1, 0), (TRGB{7, 6, 96}));
    EXPECT_EQ(r.Params->BitsPerSample, 3);
    EXPECT_EQ(r.Params->SamplesPerPixel, 1);
    // 4 planes of 8 bits: the fourth is alpha.
    TIEBitmap alpha;
    r = Load(MakePcx(8, 4, 2, 1, 2, {10, 11, 20, 21, 30, 31, 0, 255}, 0), &alpha);
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(1, 0), (TRGB{31, 21, 11}));
    ASSERT_EQ(alpha.Width(), 2);
    EXPECT_EQ(alpha.GetScanLine(0)[0], 0);
    EXPECT_EQ(alpha.GetScanLine(0)[1], 255);
    // A run that reaches past a plane row goes on in the next plane row.
    r = Load(MakePcx(8, 3, 2, 1, 2, {0xC4, 9, 0xC2, 1}));
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(0, 0), (TRGB{1, 9, 9}));
}

// An 8-bit file too short to hold a 768-byte palette reads as grey, not as its own header.
TEST(PcxReader, EightBitFileWithoutRoomForAPaletteIsGrey) {
    const TDecoded r = Load(MakePcx(8, 1, 4, 1, 4, {0, 100, 200, 255}, 0));
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(1, 0), (TRGB{100, 100, 100}));
    EXPECT_EQ(r.Bitmap->GetPixels(3, 0), (TRGB{255, 255, 255}));
}

TEST(PcxReader, BadHeadersFailWithTheirReason) {
    Bytes notTen = MakePcx(8, 3, 2, 1, 2, Bytes(6, 0), 0);
    notTen[0] = 11;
    Bytes reversed = MakePcx(8, 3, 2, 1, 2, Bytes(6, 0), 0);
    reversed[4] = 5;  // x min 5 beyond x max 1
    // 30000 x 30000 x 3 bytes from 2 data bytes: under the pixel limit, over the data ratio.
    Bytes huge = MakePcx(8, 3, 30000, 30000, 30000, {0xC1, 0}, 1);
    struct {
        const char* why;
        Bytes file;
        const char* reason;
    } const cases[] = {
        {"manufacturer", notTen, "manufacturer byte 11"},
        {"encoding 2", MakePcx(8, 3, 2, 1, 2, Bytes(6, 0), 2), "encoding 2"},
        {"3 bits", MakePcx(3, 1, 2, 1, 2, Bytes(2, 0), 0), "3 bits per pixel"},
        {"24 bits in one plane", MakePcx(24, 1, 2, 1, 6, Bytes(6, 0), 0), "24 bits per pixel"},
        {"2 planes of 8 bits", MakePcx(8, 2, 2, 1, 2, Bytes(4, 0), 0), "2 planes of 8"},
        {"5 planes of 1 bit", MakePcx(1, 5, 2, 1, 2, Bytes(10, 0), 0), "5 planes of 1"},
        {"empty box", reversed, "is empty"},
        {"rows shorter than the width", MakePcx(8, 1, 88, 1, 12, Bytes(12, 0), 0),
         "12 bytes per line cannot hold 88 pixels"},
        {"header cut short", Bytes(100, 10), "header of 128 bytes"},
        {"huge", huge, "needs 2700000000 bytes, more than the limit of 2147483648 bytes"},
    };
    for (const auto& c : cases) {
        const TDecoded r = Load(c.file);
        EXPECT_FALSE(r.Ok) << c.why;
        EXPECT_TRUE(r.Aborting) << c.why;
        EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << c.why << ": " << r.Reason;
    }
}

// Data that end early fail the load and keep the rows decoded.
TEST(PcxReader, ShortDataKeepTheRowsDecoded) {
    const TDecoded r = Load(MakePcx(8, 3, 2, 3, 2, {0xC6, 50, 0xC2, 60}));
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Reason.find("cut short at row 1 of 3"), std::string::npos) << r.Reason;
    ASSERT_EQ(r.Bitmap->Height(), 3);
    EXPECT_EQ(r.Bitmap->GetPixels(1, 0), (TRGB{50, 50, 50}));
    EXPECT_EQ(r.Bitmap->GetPixels(1, 1), (TRGB{0, 0, 60}));
}

TEST(PcxReader, SixteenColourFileLoadsAsColour) {
    const TDecoded r = DecodeFile(CorpusDir() / "pcx/kimageformats/16color.pcx",
                                  [](TIEStream& S, TIEBitmap& B, TIOParams& Pa, TProgressRec& P) {
                                      return ReadPCX(S, B, Pa, -1, P, false, nullptr);
                                  });
    if (!std::filesystem::exists(CorpusDir())) GTEST_SKIP() << "corpus absent";
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->PixelFormat(), ie24RGB);
    EXPECT_EQ(r.Params->BitsPerSample, 4);
    EXPECT_EQ(r.Params->SamplesPerPixel, 1);
    EXPECT_EQ(r.Params->ColorMapCount, 16);
}

// A two-page DCX made of two corpus pictures: the page is chosen by DCX_ImageIndex (kept
// within the pages), and each page matches ImageMagick's decode of the same page.
TEST(Dcx, PagesByIndex) {
    const auto a = CorpusDir() / "pcx/kimageformats/rgb.pcx";
    const auto b = CorpusDir() / "pcx/kimageformats/indexed4.pcx";
    if (!std::filesystem::exists(a)) GTEST_SKIP() << "corpus absent";
    const Bytes pa = ReadFileBytes(a), pb = ReadFileBytes(b);
    Bytes dcx = {0xB1, 0x68, 0xDE, 0x3A};
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) dcx.push_back(uint8_t(v >> (8 * k)));
    };
    put32(16);
    put32(uint32_t(16 + pa.size()));
    put32(0);
    dcx.insert(dcx.end(), pa.begin(), pa.end());
    dcx.insert(dcx.end(), pb.begin(), pb.end());
    TempDir dir;
    WriteFileBytes(dir / "two.dcx", dcx);
    const TPeerDecodes peers =
        DecodeWithPeers({{"", (dir / "two.dcx").string()}, {"", (dir / "two.dcx[1]").string()}});

    for (int index : {0, 1, 7, -3}) {
        SCOPED_TRACE(index);
        TIOParams opts;
        opts.DCX_ImageIndex = index;
        const TDecoded r = DecodeBytes(
            dcx,
            [](TIEStream& S, TIEBitmap& B, TIOParams& Pa, TProgressRec& P) {
                return ReadDCX(S, B, Pa, P, false, nullptr);
            },
            &opts);
        ASSERT_TRUE(r.Ok) << r.Reason;
        EXPECT_EQ(r.Params->ImageCount, 2);
        const int page = std::clamp(index, 0, 1);
        const TDecoded direct = Load(page == 0 ? pa : pb);
        ASSERT_TRUE(direct.Ok);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(r.Bitmap->GetPixels(x, y), direct.Bitmap->GetPixels(x, y));
        if (index == 0 || index == 1) {
            ASSERT_TRUE(peers.Magick[size_t(index)]) << "ImageMagick cannot read the page";
            EXPECT_EQ(ComparePixels(*r.Bitmap, *peers.Magick[size_t(index)], 0), "");
        }
    }

    // Offsets beyond the file make it no DCX.
    Bytes bad = dcx;
    bad[8] = 0xFF, bad[9] = 0xFF, bad[10] = 0xFF;
    const TDecoded r =
        DecodeBytes(bad, [](TIEStream& S, TIEBitmap& B, TIOParams& Pa, TProgressRec& P) {
            return ReadDCX(S, B, Pa, P, false, nullptr);
        });
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Reason.find("page table"), std::string::npos) << r.Reason;
}

// Every written variant, as a file, in Pillow, ImageMagick, GraphicsMagick and netpbm: at
// least two of them read it with the source's colours (16 colours fit every palette here).
// ImageMagick shows every 1-bit file with set bits black whatever its palette, and pcxtoppm
// reads only run-length coded files, so not every peer reads every variant.
TEST(PcxWriter, PeersReadEveryVariant) {
    TESSALY_REQUIRE_TOOL(PeerToolsPresent(), "Pillow or ImageMagick");
    RegisterCodecs();
    TempDir dir;
    // 19 x 6 with 16 colours, and a black and white picture.
    TIEBitmap colour(19, 6, ie24RGB);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 19; ++x)
            colour.SetPixels(
                x, y, TRGB{uint8_t((x % 4) * 80), uint8_t(y % 2 * 120), uint8_t(x < 9 ? 30 : 220)});
    TIEBitmap mono(19, 6, ie1g);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 19; ++x) mono.SetPixels_ie1g(x, y, (x + y) % 3 == 0);
    struct TVariant {
        const char* name;
        TIEBitmap* pic;
        int bps, spp;
        bool rle;
    } const variants[] = {
        {"mono_rle", &mono, 1, 1, true},   {"mono_raw", &mono, 1, 1, false},
        {"two_rle", &colour, 1, 1, true},  {"i4_rle", &colour, 4, 1, true},
        {"i4_raw", &colour, 4, 1, false},  {"i8_rle", &colour, 8, 1, true},
        {"i8_raw", &colour, 8, 1, false},  {"rgb_rle", &colour, 8, 3, true},
        {"rgb_raw", &colour, 8, 3, false},
    };
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& v : variants) {
        TIOParams params;
        params.BitsPerSample = v.bps;
        params.SamplesPerPixel = v.spp;
        params.PCX_Compression = v.rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
        const Bytes f = Save(*v.pic, params);
        ASSERT_FALSE(f.empty()) << v.name;
        const auto path = dir.Path() / (std::string(v.name) + ".pcx");
        WriteFileBytes(path, f);
        list.emplace_back("pcx", path.string());
    }
    // The one-page DCX writer.
    TPictureIO io;
    io.IEBitmap().Assign(colour);
    ASSERT_TRUE(io.SaveToFile(dir.Path() / "page.dcx")) << io.AbortReason();
    list.emplace_back("", (dir.Path() / "page.dcx").string());

    const TPeerDecodes peers = DecodeWithPeers(list, true);
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].second);
        const bool twoColour =
            i < std::size(variants) && std::string(variants[i].name) == "two_rle";
        TIEBitmap want;
        if (i < std::size(variants) && variants[i].pic == &mono)
            want.Assign(mono);
        else if (twoColour) {
            // Black and white by the container's conversion: the picture has 16 colours.
            want.Assign(colour);
            want.SetPixelFormat(ie1g);
        } else
            want.Assign(colour);
        std::string agree, differ;
        int readers = 0;
        const std::pair<const char*, const std::optional<TPeerImage>*> all[] = {
            {"Pillow", &peers.Pillow[i]},
            {"ImageMagick", &peers.Magick[i]},
            {"GraphicsMagick", &peers.GraphicsMagick[i]},
            {"netpbm", &peers.Netpbm[i]}};
        for (const auto& [name, peer] : all) {
            if (!*peer) continue;
            const std::string d = ComparePixels(want, **peer, 0);
            if (d.empty()) {
                ++readers;
                agree += std::string(" ") + name;
            } else {
                differ += std::string(" ") + name + ": " + d;
            }
        }
        EXPECT_GE(readers, 2) << "agree:" << agree << "; differ:" << differ;
    }
}

// A stream save with the "PCX2" header, followed by other data: the load stops at the end
// the header gives, so the palette is the one after the rows, not the stream's last bytes.
TEST(PcxStream, HeaderBoundsThePicture) {
    RegisterCodecs();
    TPictureIO io;
    TIEBitmap& pic = io.IEBitmap();
    pic.Allocate(4, 2, ie24RGB);
    for (int x = 0; x < 4; ++x) {
        pic.SetPixels(x, 0, TRGB{uint8_t(x * 60), 10, 20});
        pic.SetPixels(x, 1, TRGB{30, uint8_t(x * 50), 40});
    }
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 1;
    io.StreamHeaders = true;
    TIEMemoryStream s;
    ASSERT_TRUE(io.SaveToStream(s, ioPCX)) << io.AbortReason();
    const int64_t end = s.Position();
    EXPECT_EQ(std::string(s.Data().begin(), s.Data().begin() + 4), "PCX2");
    const Bytes junk(1000, 0xEE);
    s.WriteBuffer(junk.data(), junk.size());

    s.SetPosition(0);
    EXPECT_EQ(IEFindStreamFormat(s), ioPCX);
    TPictureIO back;
    back.StreamHeaders = true;
    ASSERT_TRUE(back.LoadFromStream(s, ioPCX)) << back.AbortReason();
    EXPECT_EQ(s.Position(), end);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(back.IEBitmap().GetPixels(x, y), pic.GetPixels(x, y));
}

}  // namespace
}  // namespace tessaly
