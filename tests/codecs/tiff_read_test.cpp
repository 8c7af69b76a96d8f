// The TIFF reader against pictures libtiff's tiffcp writes in every compression and layout it
// offers, and the reader's handling of directory chains that loop.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/tiff/tiff_read.h"
#include "peer_decode.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

struct TRead {
    bool Ok = false;
    std::string Reason;
    TIOParams Params;
};

TRead Read(const std::filesystem::path& Path, TIEBitmap& Bitmap, int Page = 0, int Tile = -1) {
    TRead r;
    TIEFileStream s(Path, fmOpenRead);
    r.Params.TIFF_ImageIndex = Page;
    r.Params.TIFF_GetTile = Tile;
    bool aborting = false;
    TProgressRec progress(aborting);
    TIEReadExtra extra;
    r.Ok = IEReadTIFF(s, Bitmap, r.Params, progress, extra) && !aborting;
    r.Reason = progress.AbortReason;
    return r;
}

bool SamePixels(const TIEBitmap& A, const TIEBitmap& B, std::string& Where) {
    if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat()) {
        Where = "size or format";
        return false;
    }
    for (int y = 0; y < A.Height(); ++y)
        for (int x = 0; x < A.Width(); ++x)
            if (!(A.GetPixels(x, y) == B.GetPixels(x, y))) {
                Where = "pixel " + std::to_string(x) + "," + std::to_string(y);
                return false;
            }
    return true;
}

// tiffcp options, each giving a file that must load with the source's pixels.
const char* const kColourVariants[] = {
    "-c none",
    "-c lzw",
    "-c lzw:2",
    "-c zip",
    "-c zip:2",
    "-c packbits",
    "-c none -B",
    "-c lzw -L",
    "-c lzw -8",
    "-c zip -8 -B",
    "-c none -t",
    "-c lzw:2 -t",
    "-c zip -t -B -w 32 -l 48",
    "-c none -p separate",
    "-c lzw:2 -p separate",
    "-c packbits -p separate -t",
    "-c none -r 7",
    "-c lzw -r 5 -p separate -B",
};
const char* const kBilevelVariants[] = {
    "-c none",
    "-c lzw",
    "-c packbits",
    "-c zip",
    "-c g3:1d",
    "-c g3:2d",
    "-c g4",
    "-c g3:1d:fill -r 7",
    "-c g3:2d:fill -r 5 -f lsb2msb",
    "-c g4 -r 16 -B",
    "-c none -f lsb2msb",
    "-c lzw -f lsb2msb -r 3",
    "-c none -t",
    "-c zip -8 -t -B",
};

void CheckVariants(const std::filesystem::path& Source, std::span<const char* const> Variants) {
    TIEBitmap want;
    const TRead w = Read(Source, want);
    ASSERT_TRUE(w.Ok) << w.Reason;
    TTempDir dir;
    for (size_t i = 0; i < Variants.size(); ++i) {
        SCOPED_TRACE(std::string("tiffcp ") + Variants[i]);
        const std::filesystem::path out = dir.Path() / ("v" + std::to_string(i) + ".tif");
        const std::string cmd = std::string("/usr/bin/tiffcp ") + Variants[i] + " '" +
                                Source.string() + "' '" + out.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        TIEBitmap got;
        const TRead g = Read(out, got);
        ASSERT_TRUE(g.Ok) << g.Reason;
        std::string where;
        EXPECT_TRUE(SamePixels(want, got, where)) << where;
    }
}

TEST(TiffRead, LoadsWhatTiffcpWritesInEveryLayout) {
    TESSALY_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/tiffcp"), "libtiff-tools");
    const std::filesystem::path corpus = TESSALY_CORPUS;
    CheckVariants(corpus / "tiff/pillow/hopper.tif", kColourVariants);
    CheckVariants(corpus / "tiff/libtiff/minisblack-1c-8b.tiff", kColourVariants);
    // tiffcp writes 16-bit samples only chunky.
    CheckVariants(corpus / "tiff/libtiff/rgb-3c-16b.tiff", std::span(kColourVariants).first(13));
    CheckVariants(corpus / "tiff/libtiff/miniswhite-1c-1b.tiff", kBilevelVariants);
}

// TIFF_GetTile reads one tile of a tiled page: the picture is that tile, edge tiles with
// their padding; a tile past the last fails.
TEST(TiffRead, GetTileReadsOneTile) {
    TESSALY_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/tiffcp"), "libtiff-tools");
    const std::filesystem::path corpus = TESSALY_CORPUS;
    TTempDir dir;
    const std::filesystem::path tiled = dir.Path() / "tiled.tif";
    // 128 x 128 in tiles of 48 x 32: three tiles across (the last padded), four down.
    const std::string cmd = "/usr/bin/tiffcp -c lzw -t -w 48 -l 32 '" +
                            (corpus / "tiff/pillow/hopper.tif").string() + "' '" + tiled.string() +
                            "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    TIEBitmap whole;
    ASSERT_TRUE(Read(tiled, whole).Ok);
    for (int tile : {0, 4, 11}) {
        SCOPED_TRACE(tile);
        TIEBitmap one;
        const TRead r = Read(tiled, one, 0, tile);
        ASSERT_TRUE(r.Ok) << r.Reason;
        ASSERT_EQ(one.Width(), 48);
        ASSERT_EQ(one.Height(), 32);
        const int x0 = tile % 3 * 48, y0 = tile / 3 * 32;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48 && x0 + x < 128; ++x)
                ASSERT_TRUE(one.GetPixels(x, y) == whole.GetPixels(x0 + x, y0 + y))
                    << "pixel " << x << "," << y;
    }
    TIEBitmap none;
    const TRead beyond = Read(tiled, none, 0, 12);
    EXPECT_FALSE(beyond.Ok);
    EXPECT_NE(beyond.Reason.find("tile 12"), std::string::npos) << beyond.Reason;
}

// The IPTC datasets of tag 33723 reach IPTC_Info (exiftool lists the same two).
TEST(TiffRead, IptcDatasets) {
    TIEBitmap b;
    const TRead r = Read(std::filesystem::path(TESSALY_CORPUS) / "tiff/pillow/hopper.Lab.tif", b);
    ASSERT_TRUE(r.Ok) << r.Reason;
    const std::vector<TIEIPTCInfo> want{{1, 90, {0x1B, '%', 'G'}}, {2, 0, {0xCF, 0xC0}}};
    EXPECT_EQ(r.Params.IPTC_Info.Items, want);
}

// Chains and sub-directory pointers that point back are walked once; every page counts once.
TEST(TiffRead, DirectoryLoopsEndTheWalk) {
    const std::filesystem::path bad = std::filesystem::path(TESSALY_CORPUS) / "bad/tiff-libtiff";
    const struct {
        const char* Name;
        int Pages;  // as libtiff counts them before it reports the cycle
    } kCases[] = {{"test_ifd_loop_to_first.tif", 2},
                  {"test_ifd_loop_to_self.tif", 1},
                  {"test_ifd_loop_subifd.tif", 5}};
    for (const auto& [name, pages] : kCases) {
        SCOPED_TRACE(name);
        TIEBitmap b;
        const TRead r = Read(bad / name, b);
        ASSERT_TRUE(r.Ok) << r.Reason;
        EXPECT_EQ(r.Params.ImageCount, pages);
        // Every page of the count loads; the one past it fails with a reason.
        for (int p = 1; p < r.Params.ImageCount; ++p) EXPECT_TRUE(Read(bad / name, b, p).Ok);
        const TRead past = Read(bad / name, b, r.Params.ImageCount);
        EXPECT_FALSE(past.Ok);
        EXPECT_NE(past.Reason.find("page"), std::string::npos) << past.Reason;
    }
}

}  // namespace
}  // namespace tessaly
