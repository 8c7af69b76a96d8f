// ICO and CUR: the writer's bytes, sizes and depths, the reader's entries (BMP, PNG, more
// than 16), hostile files, and the corpus and our own icons against icoutils' icotool,
// Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "codecs/codec_table.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/ico/ico_detect.h"
#include "io/picture_io.h"
#include "peer_decode.h"
#include "proc/picture_proc.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using Bytes = std::vector<uint8_t>;

// The resampler reaches the writer through io's hook, as the programs install it.
class IcoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        IESetResampleFilterHook([](TIEBitmap& B, int W, int H, int Filter) {
            TPictureProc(&B).Resample(W, H, TResampleFilter(Filter));
            return true;
        });
    }
    void TearDown() override { IESetResampleFilterHook(nullptr); }
};

// Loads entry Index through the codec table's entry point (alpha mask applied).
TDecoded Load(const Bytes& File, int Index = 0, bool Cursor = false) {
    TIOParams options;
    options.SetImageIndex(Index);
    return DecodeBytes(File, Cursor ? IEReadCUR : IEReadICO, &options);
}

template <typename SetupFn>
Bytes Save(TIEBitmap& Bitmap, SetupFn Setup, TIOParams* After = nullptr) {
    TIOParams params;
    Setup(params);
    Bytes f = EncodeBytes(Bitmap, params, WriteICO);
    if (!f.empty() && After) *After = params;
    return f;
}

uint32_t LE32(const Bytes& B, size_t At) {
    return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 |
           uint32_t(B[At + 3]) << 24;
}
uint16_t LE16(const Bytes& B, size_t At) { return uint16_t(B[At] | B[At + 1] << 8); }

TIEBitmap& Gradient(TIEBitmap& B, int W, int H) {
    B.Allocate(W, H, ie24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            B.SetPixels(x, y, CreateRGB(uint8_t(x * 255 / W), uint8_t(y * 255 / H), 77));
    return B;
}

TEST_F(IcoTest, DefaultSaveOfA100By80Picture) {
    TIEBitmap bmp;
    Gradient(bmp, 100, 80);
    TIOParams after;
    const Bytes f = Save(
        bmp, [](TIOParams&) {}, &after);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{0, 0, 1, 0, 1, 0}));
    // Directory: 100, 80, no colour count, planes 1, 24 bits, size, offset 22.
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 14), (Bytes{100, 80, 0, 0, 1, 0, 24, 0}));
    const uint32_t size = LE32(f, 14), offset = LE32(f, 18);
    EXPECT_EQ(offset, 22u);
    // 40-byte header, 80 rows of 300 bytes, and the mask: 80 rows of 16 bytes (100 bits
    // padded to 4 bytes), all zero.
    EXPECT_EQ(size, 40u + 80 * 300 + 80 * 16);
    EXPECT_EQ(f.size(), 22u + size);
    EXPECT_EQ(LE32(f, 22), 40u);
    EXPECT_EQ(LE32(f, 26), 100u);
    EXPECT_EQ(LE32(f, 30), 160u);
    EXPECT_EQ(LE16(f, 36), 24);
    EXPECT_EQ(LE32(f, 42), 0u);  // image size
    EXPECT_TRUE(std::all_of(f.end() - 80 * 16, f.end(), [](uint8_t b) { return b == 0; }));
    // The bottom row comes first.
    EXPECT_EQ(f[62 + 2], bmp.GetPixels(0, 79).r);
    EXPECT_EQ(after.ICO_Sizes[0], (TIOICOSize{100, 80}));
    EXPECT_EQ(after.ICO_BitCount[0], 24);

    TIEBitmap wide;
    Gradient(wide, 256, 3);
    const Bytes g = Save(wide, [](TIOParams&) {});
    EXPECT_EQ(g[6], 0);  // 256 is written as 0
    TDecoded l = Load(g);
    ASSERT_TRUE(l.Ok) << l.Reason;
    EXPECT_EQ(l.Bitmap->Width(), 256);
}

TEST_F(IcoTest, SizesAndBitCounts) {
    TIEBitmap bmp;
    Gradient(bmp, 64, 64);
    const Bytes f = Save(bmp, [](TIOParams& p) {
        p.ICO_Sizes[0] = {16, 16};
        p.ICO_Sizes[1] = {32, 32};
        p.ICO_BitCount = {8, 32};
    });
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(LE16(f, 4), 2);
    // 16 x 16 at 8 bits: colour count 255, planes and bits 0, palette of 256 with black first.
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 14), (Bytes{16, 16, 255, 0, 0, 0, 0, 0}));
    const uint32_t first = LE32(f, 18);
    EXPECT_EQ(LE16(f, first + 14), 8);
    EXPECT_EQ(LE32(f, first + 20), 16u * 16 + 16 * 4);  // image size with the padded mask
    EXPECT_EQ(Bytes(f.begin() + first + 40, f.begin() + first + 44), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Bytes(f.begin() + 22, f.begin() + 30), (Bytes{32, 32, 0, 0, 1, 0, 32, 0}));
    TDecoded l = Load(f, 1);
    ASSERT_TRUE(l.Ok) << l.Reason;
    EXPECT_EQ(l.Bitmap->Width(), 32);
    EXPECT_EQ(l.Params->ImageCount, 2);
    EXPECT_EQ(l.Params->ICO_BitCount[0], 8);
    EXPECT_EQ(l.Params->ICO_BitCount[1], 32);
}

TEST_F(IcoTest, TransparencyInEveryDepth) {
    TIEBitmap bmp;
    Gradient(bmp, 8, 2);
    bmp.SetAlpha(1, 0, 0);
    bmp.SetAlpha(2, 0, 128);
    for (int bits : {1, 4, 8, 24, 32}) {
        const Bytes f = Save(bmp, [&](TIOParams& p) {
            p.ICO_Sizes[0] = {8, 2};
            p.ICO_BitCount[0] = bits;
        });
        ASSERT_FALSE(f.empty()) << bits;
        const uint32_t off = LE32(f, 18);
        const size_t palette = bits <= 8 ? 4u << bits : 0;
        const size_t xorRow = ((size_t(8) * bits + 31) / 32) * 4;
        const size_t maskAt = off + 40 + palette + 2 * xorRow;
        // Top row is the second (last) mask row: pixels 1 and 2 transparent.
        EXPECT_EQ(f[maskAt + 4], 0x60) << bits;
        const uint8_t* top = &f[off + 40 + palette + xorRow];
        if (bits == 4) {
            EXPECT_EQ(top[0] & 0x0F, 0) << "index 0 for a transparent pixel";
            EXPECT_EQ(top[1] >> 4, 0);
        }
        if (bits == 24) {
            EXPECT_EQ(Bytes(top + 3, top + 9), Bytes(6, 0)) << "black under the mask";
        }
        if (bits == 32) {
            EXPECT_EQ(top[4 + 3], 0);
            EXPECT_EQ(top[8 + 3], 128);
        }
        TDecoded l = Load(f);
        ASSERT_TRUE(l.Ok) << l.Reason;
        const TIEBitmap* a = l.Bitmap->GetAlphaChannelOpt();
        ASSERT_NE(a, nullptr) << bits;
        EXPECT_EQ(a->GetScanLine(0)[1], 0) << bits;
        EXPECT_EQ(a->GetScanLine(0)[2], bits == 32 ? 128 : 0) << bits;
        EXPECT_EQ(a->GetScanLine(0)[3], 255) << bits;
    }
}

// A directory of Count entries all pointing at one 1 x 1 24-bit image whose colour is the
// entry's number (blue channel): entry I at offset Data[I].
Bytes ManyEntries(int Count) {
    const size_t dataStart = 6 + 16 * size_t(Count);
    const size_t imageSize = 40 + 4 + 4;
    Bytes f(dataStart + imageSize * size_t(Count), 0);
    f[2] = 1;
    f[4] = uint8_t(Count);
    for (int i = 0; i < Count; ++i) {
        uint8_t* e = f.data() + 6 + 16 * size_t(i);
        const uint32_t off = uint32_t(dataStart + imageSize * size_t(i));
        e[0] = e[1] = 1;
        e[4] = 1;
        e[6] = 24;
        e[8] = uint8_t(imageSize);
        e[12] = uint8_t(off);
        e[13] = uint8_t(off >> 8);
        uint8_t* h = f.data() + off;  // info header: 1 x 1 (height doubled), 24 bits
        h[0] = 40;
        h[4] = 1;
        h[8] = 2;
        h[12] = 1;
        h[14] = 24;
        h[40] = uint8_t(i);  // the pixel's blue; the rest and the mask stay 0
    }
    return f;
}

// "<Prefix><N><Ext>" without string concatenation (which GCC 12 at -O3 misreports).
std::string Numbered(const char* Prefix, int N, const char* Ext) {
    char b[64];
    std::snprintf(b, sizeof b, "%s%d%s", Prefix, N, Ext);
    return b;
}

TEST_F(IcoTest, ReaderEntriesAndBadFiles) {
    // More than 16 entries: the parameters list 16, every entry stays readable.
    const Bytes many = ManyEntries(20);
    TDecoded l = Load(many, 18);
    ASSERT_TRUE(l.Ok) << l.Reason;
    EXPECT_EQ(l.Bitmap->GetPixels(0, 0).b, 18);
    EXPECT_EQ(l.Params->ImageCount, 20);
    EXPECT_EQ(l.Params->ICO_Sizes[15], (TIOICOSize{1, 1}));

    Bytes offsetBeyond = ManyEntries(1);
    offsetBeyond[18] = 0xF0;
    Bytes noDepth = ManyEntries(1);
    noDepth[6 + 6] = 0;    // directory bit count
    noDepth[22 + 14] = 0;  // header bit count
    Bytes compressed = ManyEntries(1);
    compressed[22 + 16] = 1;  // RLE8
    Bytes cut = ManyEntries(1);
    cut.resize(cut.size() - 7);
    Bytes huge = ManyEntries(1);
    huge[6] = 0, huge[22 + 4] = 0xFF, huge[22 + 5] = 0xFF, huge[22 + 6] = 0xFF, huge[22 + 7] = 0x7F;
    struct {
        const char* name;
        Bytes file;
        int index;
        const char* reason;
    } const cases[] = {
        {"index beyond the directory", ManyEntries(2), 2,
         "image 2 asked for, the directory holds 2"},
        {"no entries", {0, 0, 1, 0, 0, 0}, 0, "no image"},
        {"directory cut short", {0, 0, 1, 0, 3, 0, 1, 1, 0}, 0, "directory of 3 entries"},
        {"offset beyond the file", offsetBeyond, 0, "lies beyond the file"},
        {"no bit depth", noDepth, 0, "bit depth"},
        {"compressed bitmap", compressed, 0, "compression 1"},
        {"huge header width", huge, 0, "exceeds"},
        {"pixels cut short", cut, 0, "pixel data"},
    };
    for (const auto& c : cases) {
        TDecoded r = Load(c.file, c.index);
        EXPECT_FALSE(r.Ok) << c.name;
        EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << c.name << ": " << r.Reason;
    }
}

TEST_F(IcoTest, PngEntryBmpFileAndCursorHotSpot) {
    TDecoded png =
        Load(ReadAll(std::filesystem::path(TESSALY_CORPUS) / "ico/image-rs/png-32bpp-alpha.ico"));
    ASSERT_TRUE(png.Ok) << png.Reason;
    EXPECT_TRUE(png.Bitmap->HasAlphaChannel());

    TDecoded bmp =
        Load(ReadAll(std::filesystem::path(TESSALY_CORPUS) / "bmp/bmpsuite/g/rgb24.bmp"));
    ASSERT_TRUE(bmp.Ok) << bmp.Reason;
    EXPECT_EQ(bmp.Bitmap->Width(), 127);

    const Bytes cur = ReadAll(std::filesystem::path(TESSALY_CORPUS) / "ico/pillow/deerstalker.cur");
    TDecoded c = Load(cur, 0, true);
    ASSERT_TRUE(c.Ok) << c.Reason;
    EXPECT_EQ(c.Params->CUR_XHotSpot, LE16(cur, 10));
    EXPECT_EQ(c.Params->CUR_YHotSpot, LE16(cur, 12));
    TIEMemoryStream s{std::span<const uint8_t>(cur)};
    EXPECT_TRUE(IsCUR(s));
    EXPECT_FALSE(IsICO(s));
}

// Every entry of every corpus icon and cursor as icotool extracts it (decoded from its PNG
// by Pillow or ImageMagick) must equal our read of that entry; damaged files fail cleanly.
// The writers that store pixels per metre (an ICO entry's BMP header, BMP, PNG's pHYs) hold a
// huge DPI value to the field's largest value instead of overflowing the conversion.
TEST_F(IcoTest, HugeResolutionSavesTheLargestPixelsPerMetre) {
    RegisterCodecs();
    TIEBitmap b;
    Gradient(b, 16, 16);
    for (int Type : {ioICO, ioBMP, ioPNG}) {
        SCOPED_TRACE(Type);
        TPictureIO io(b);
        io.Params().SetDpiX(2000000000);
        io.Params().SetDpiY(2000000000);
        TIEMemoryStream s;
        ASSERT_TRUE(io.SaveToStream(s, Type)) << io.AbortReason();
        TPictureIO back;
        ASSERT_TRUE(back.LoadFromBuffer(s.Data(), Type)) << back.AbortReason();
        EXPECT_EQ(back.Params().DpiX(), 54546085);  // (2^31 - 1) / 100 * 2.54, rounded
        EXPECT_EQ(back.Params().DpiY(), 54546085);
    }
}

TEST_F(IcoTest, CorpusEntriesMatchIcotool) {
    ASSERT_TRUE(HaveTool("icotool")) << "icoutils missing (scripts/install-deps.sh)";
    const auto files =
        CorpusFiles({"ico", "bad/ico-commons-imaging", "bad/ico-image-rs", "bad/ico-pillow"});
    ASSERT_GT(files.size(), 20u);
    TTempDir dir;
    std::string script;
    for (size_t i = 0; i < files.size(); ++i) {
        const auto out = dir.Path() / std::to_string(i);
        std::filesystem::create_directory(out);
        script += "icotool -x -o " + Quote(out) + " " + Quote(files[i]) + " 2>/dev/null; ";
    }
    RunShell(script);
    struct TRef {
        size_t file;
        int index;
    };
    std::vector<TRef> refs;
    std::vector<std::pair<std::string, std::string>> pngs;
    for (size_t i = 0; i < files.size(); ++i)
        for (const auto& p : FilesBelow(dir.Path() / std::to_string(i))) {
            // icotool names entry N (from 1) "<name>_N_WxHxD.png".
            const std::string n = p.stem().string();
            const size_t end = n.rfind('_'), begin = n.rfind('_', end - 1);
            refs.push_back({i, std::stoi(n.substr(begin + 1, end - begin - 1)) - 1});
            pngs.emplace_back("", p.string());
        }
    const TPeerDecodes peers = DecodeWithPeers(pngs);
    std::map<size_t, int> checked;
    for (size_t k = 0; k < refs.size(); ++k) {
        const auto& f = files[refs[k].file];
        TDecoded l = Load(ReadAll(f), refs[k].index, f.extension() == ".cur");
        const std::string name = f.filename().string() + " entry " + std::to_string(refs[k].index);
        if (!l.Ok) {
            EXPECT_TRUE(MayFail(f)) << name << ": icotool extracts it, we fail: " << l.Reason;
            continue;
        }
        const auto& ref = peers.Pillow[k] ? peers.Pillow[k] : peers.Magick[k];
        ASSERT_TRUE(ref) << name;
        EXPECT_EQ(ComparePixels(*l.Bitmap, *ref, 0), "") << name;
        ++checked[refs[k].file];
    }
    // Files icotool refuses: we load them or fail with a reason, never crash; what we load
    // of a file that is not damaged matches Pillow or ImageMagick (first entry).
    std::vector<std::pair<std::string, std::string>> others;
    std::vector<size_t> otherFiles;
    for (size_t i = 0; i < files.size(); ++i)
        if (!checked.count(i)) {
            others.emplace_back(files[i].extension() == ".cur" ? "cur" : "ico", files[i].string());
            otherFiles.push_back(i);
        }
    const TPeerDecodes otherPeers = DecodeWithPeers(others);
    for (size_t k = 0; k < otherFiles.size(); ++k) {
        const auto& f = files[otherFiles[k]];
        TDecoded l = Load(ReadAll(f), 0, f.extension() == ".cur");
        std::printf("  icotool extracts nothing from %s; we %s\n", f.filename().c_str(),
                    l.Ok ? "load it" : ("refuse it: " + l.Reason).c_str());
        if (!l.Ok) {
            EXPECT_FALSE(l.Reason.empty()) << f;
            continue;
        }
        if (MayFail(f)) continue;
        const auto& pil = otherPeers.Pillow[k];
        const auto& im = otherPeers.Magick[k];
        const std::string dp = pil ? ComparePixels(*l.Bitmap, *pil, 0) : "no decode";
        const std::string dm = im ? ComparePixels(*l.Bitmap, *im, 0) : "no decode";
        EXPECT_TRUE(dp.empty() || dm.empty()) << f.filename() << ": differs from Pillow (" << dp
                                              << ") and ImageMagick (" << dm << ")";
    }
    std::printf("  %zu entries of %zu files checked with icotool\n", refs.size(), checked.size());
    EXPECT_GT(refs.size(), 45u);
}

// Every depth the writer offers opens in icotool, Pillow and ImageMagick with our pixels.
TEST_F(IcoTest, WrittenIconsOpenInThreeReaders) {
    ASSERT_TRUE(HaveTool("icotool")) << "icoutils missing (scripts/install-deps.sh)";
    TIEBitmap src;
    Gradient(src, 40, 30);
    for (int x = 0; x < 40; ++x) src.SetAlpha(x, 3, x < 20 ? 0 : 255);
    TTempDir dir;
    std::vector<std::pair<std::string, std::string>> list;
    std::vector<TDecoded> ours(5);
    const int depths[5] = {1, 4, 8, 24, 32};
    std::string script;
    for (int i = 0; i < 5; ++i) {
        const Bytes f = Save(src, [&](TIOParams& p) {
            p.ICO_Sizes[0] = {32, 32};
            p.ICO_BitCount[0] = depths[i];
        });
        ASSERT_FALSE(f.empty());
        const auto path = dir.Path() / Numbered("d", depths[i], ".ico");
        WriteAll(path, f);
        ours[size_t(i)] = Load(f);
        ASSERT_TRUE(ours[size_t(i)].Ok) << ours[size_t(i)].Reason;
        list.emplace_back("ico", path.string());
        script += "icotool -x -o ";
        script += Quote(dir.Path() / Numbered("x", i, ".png"));
        script += " ";
        script += Quote(path);
        script += "; ";
    }
    ASSERT_EQ(RunShell(script), 0);
    for (int i = 0; i < 5; ++i)
        list.emplace_back("", (dir.Path() / Numbered("x", i, ".png")).string());
    const TPeerDecodes peers = DecodeWithPeers(list);
    for (int i = 0; i < 5; ++i) {
        const std::string name = std::to_string(depths[i]) + " bits";
        ASSERT_TRUE(peers.Pillow[size_t(i)] && peers.Magick[size_t(i)] &&
                    peers.Pillow[size_t(i) + 5])
            << name;
        EXPECT_EQ(ComparePixels(*ours[size_t(i)].Bitmap, *peers.Pillow[size_t(i)], 0), "") << name;
        EXPECT_EQ(ComparePixels(*ours[size_t(i)].Bitmap, *peers.Magick[size_t(i)], 0), "") << name;
        EXPECT_EQ(ComparePixels(*ours[size_t(i)].Bitmap, *peers.Pillow[size_t(i) + 5], 0), "")
            << name << " (icotool)";
    }
}

}  // namespace
}  // namespace tessaly
