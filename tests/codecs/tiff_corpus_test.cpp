// Every TIFF of the corpus, on every page, against libtiff (through Pillow and tiff2rgba);
// the damaged and hostile files of the corpus fail cleanly or load.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "codecs/tiff/tiff_read.h"
#include "peer_decode.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

struct TLoaded {
    bool Ok = false;
    std::string Reason;
    std::vector<std::string> Warnings;
    int Pages = 0;
};

TLoaded LoadTiff(const std::filesystem::path& Path, TIEBitmap& Bitmap, int Page = 0,
                 bool Native = false, bool Preview = false, int* Compression = nullptr) {
    TLoaded r;
    TIEFileStream s(Path, fmOpenRead);
    TIOParams params;
    params.TIFF_ImageIndex = Page;
    params.NativePixelFormat = Native;
    bool aborting = false;
    TProgressRec progress(aborting);
    TIEReadExtra extra;
    extra.Preview = Preview;
    r.Ok = IEReadTIFF(s, Bitmap, params, progress, extra) && !aborting;
    r.Reason = progress.AbortReason;
    r.Warnings = progress.Warnings;
    r.Pages = params.ImageCount;
    if (Compression)
        *Compression = params.TIFF_Compression == ioTIFF_JPEG      ? 7
                       : params.TIFF_Compression == ioTIFF_OLDJPEG ? 6
                                                                   : 1;
    if (r.Ok && extra.AlphaMask) Bitmap.GetAlphaChannel()->CopyFromTIEMask(extra.AlphaMask.get());
    return r;
}

// One reference decode: flag 0 no alpha, 1 alpha, 2 alpha with premultiplied colours.
struct TReference {
    int Width = 0, Height = 0, Flag = 0;
    std::vector<uint8_t> Bytes;
};

std::optional<TReference> ReadReference(const std::filesystem::path& Path) {
    const std::vector<uint8_t> d = ReadAll(Path);
    if (d.size() < 13 || std::memcmp(d.data(), "RGBA", 4) != 0) return std::nullopt;
    auto u32 = [&](size_t i) {
        return uint32_t(d[i]) | uint32_t(d[i + 1]) << 8 | uint32_t(d[i + 2]) << 16 |
               uint32_t(d[i + 3]) << 24;
    };
    TReference r{int(u32(4)), int(u32(8)), d[12], {}};
    if (d.size() != 13 + size_t(r.Width) * size_t(r.Height) * 4) return std::nullopt;
    r.Bytes.assign(d.begin() + 13, d.end());
    return r;
}

// "" when equal within Tolerance, else the first difference.
std::string Compare(const TIEBitmap& Ours, const TReference& Ref, int Tolerance, bool Cmyk) {
    std::ostringstream msg;
    if (Ours.Width() != Ref.Width || Ours.Height() != Ref.Height) {
        msg << "size " << Ours.Width() << "x" << Ours.Height() << " vs " << Ref.Width << "x"
            << Ref.Height;
        return msg.str();
    }
    const TIEBitmap* alpha = Ours.GetAlphaChannelOpt();
    // Rows are taken once per line and the two common formats read in place: the sanitizer
    // build spends most of this check here otherwise.
    const TIEPixelFormat format = Ours.PixelFormat();
    for (int y = 0; y < Ref.Height; ++y) {
        const uint8_t* row = Ours.GetScanLine(y);
        const uint8_t* alphaRow = alpha ? alpha->GetScanLine(y) : nullptr;
        const uint8_t* p = &Ref.Bytes[size_t(y) * size_t(Ref.Width) * 4];
        for (int x = 0; x < Ref.Width; ++x, p += 4) {
            int ours[4], want[4] = {p[0], p[1], p[2], p[3]};
            if (Cmyk && Ref.Flag == 2) {
                // libtiff's rendering of CMYK: (255 - ink) x (255 - black) / 255, truncated.
                const uint8_t* q = row + size_t(x) * 4;
                for (int c = 0; c < 3; ++c) ours[c] = q[c] * q[3] / 255;
                ours[3] = 255;
            } else if (Cmyk) {
                const uint8_t* q = row + size_t(x) * 4;
                for (int c = 0; c < 4; ++c) ours[c] = 255 - q[c];
            } else {
                TRGB c;
                if (format == ie24RGB) {
                    c = reinterpret_cast<const TRGB*>(row)[x];
                } else if (format == ie1g) {
                    const uint8_t v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
                    c = CreateRGB(v, v, v);
                } else {
                    c = Ours.GetPixels(x, y);
                }
                const int a = alphaRow ? alphaRow[x] : 255;
                ours[0] = c.r, ours[1] = c.g, ours[2] = c.b, ours[3] = a;
                if (Ref.Flag == 0) ours[3] = want[3];
                if (Ref.Flag == 2)  // libtiff's RGBA rendering goes through premultiplied
                    for (int k = 0; k < 3; ++k) {  // colours: compare those
                        ours[k] = (ours[k] * a + 127) / 255;
                        want[k] = (want[k] * want[3] + 127) / 255;
                    }
            }
            // Premultiplying and dividing again loses up to one step more.
            const int Tol = Tolerance + (Ref.Flag == 2 && want[3] < 255 ? 3 : 0);
            for (int c = 0; c < 4; ++c)
                if (std::abs(ours[c] - want[c]) > Tol) {
                    msg << "pixel (" << x << "," << y << ") ours " << ours[0] << "," << ours[1]
                        << "," << ours[2] << "," << ours[3] << " libtiff " << want[0] << ","
                        << want[1] << "," << want[2] << "," << want[3];
                    return msg.str();
                }
        }
    }
    return {};
}

// Files whose reference differs from ours for a reason of the peer's, with the tolerance that
// covers it.
struct TKnown {
    const char* Name;
    int Tolerance;
    const char* Why;
} const kKnown[] = {
    {"hopper.Lab.tif", 255, "out-of-gamut L*a*b* colours, clipped differently"},
    {"lab.tif", 40, "L*a*b* to RGB: libtiff takes other primaries and white point"},
    {"lab-red.tif", 40, "L*a*b* to RGB: libtiff takes other primaries and white point"},
    {"lab-green.tif", 40, "L*a*b* to RGB: libtiff takes other primaries and white point"},
    {"16bit.s.tif", 255, "signed 16-bit grey: libtiff shows the raw bits, we shift by 0x8000"},
    {"testfax3_bug_513.tiff", 255, "libtiff stops at a run past the row, we clamp it"},
    {"testfax3_bug54_1dnoEOL.tif", 255,
     "Debian's libtiff 4.5 finds a premature EOL at the start of every strip and leaves all rows "
     "white; held against poppler's fax decoder in FaxPagesDecodeLikePoppler"},
};

int ToleranceOf(const std::filesystem::path& P, int Compression) {
    for (const TKnown& k : kKnown)
        if (P.filename() == k.Name) return k.Tolerance;
    // JPEG data: libjpeg's colour conversion and upsampling vary slightly between paths.
    return Compression == 6 || Compression == 7 ? 2 : 1;
}

// Compressions and layouts the reader refuses on purpose: they fail with a reason.
bool OutOfScope(const std::filesystem::path& P, const std::string& Reason) {
    return P.extension() == ".g3" ||  // a bare fax stream, not a TIFF file
           Reason.find("compression 34676") != std::string::npos ||  // SGI LogLuv
           Reason.find("compression 34925") != std::string::npos ||  // LZMA
           Reason.find("compression 50001") != std::string::npos ||  // WebP
           // Old-style JPEG rebuilt from separate table tags.
           Reason.find("old-style JPEG without an interchange-format offset") != std::string::npos;
}

TEST(TiffCorpus, EveryPageLoadsLikeLibtiff) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
    struct TItem {
        std::filesystem::path Path;
        int Page;
        int Compression;  // 1 for any but the JPEG ones (6, 7)
    };
    std::vector<TItem> items;
    for (const auto& f : CorpusFiles({"tiff"})) {
        if (f.extension() == ".txt" || f.filename() == "README") continue;
        // The orientation cases are held against their upright case (TiffOrientation).
        if (f.filename().string().find("_orientation_") != std::string::npos) continue;
        // The directories only: the page count and each page's compression.
        TIEBitmap b;
        int compression = 1;
        const TLoaded first = LoadTiff(f, b, 0, false, true, &compression);
        items.push_back({f, 0, compression});
        for (int p = 1; p < first.Pages; ++p) {
            LoadTiff(f, b, p, false, true, &compression);
            items.push_back({f, p, compression});
        }
    }
    TTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    {
        std::ofstream list(dir.Path() / "list.txt");
        for (const TItem& it : items) list << it.Page << '\t' << it.Path.string() << '\n';
    }
    const std::filesystem::path script =
        std::filesystem::path(TESSALY_TEST_DATA).parent_path() / "tools" / "tiff_reference.py";
    const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" +
                            (dir.Path() / "list.txt").string() + "' '" + dir.Path().string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    int loaded = 0, refused = 0, unverified = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string name = items[i].Path.lexically_relative(TESSALY_CORPUS).string() + "#" +
                                 std::to_string(items[i].Page);
        const auto ref = ReadReference(dir.Path() / (std::to_string(i) + ".ref"));
        auto cmyk = ReadReference(dir.Path() / (std::to_string(i) + ".cmyk"));
        TIEBitmap ours;
        TLoaded r = LoadTiff(items[i].Path, ours, items[i].Page, true);
        if (r.Ok && ours.PixelFormat() == ieCMYK && !cmyk) cmyk = ref;
        // The formats only the native load gives are compared as the plain load gives them.
        const bool plain = ours.PixelFormat() == ie24RGB || ours.PixelFormat() == ie1g;
        if (!r.Ok || (ours.PixelFormat() != ieCMYK && !plain))
            r = LoadTiff(items[i].Path, ours, items[i].Page);
        if (!r.Ok) {
            ++refused;
            if (std::getenv("TESSALY_VERBOSE"))
                std::printf("  refused %s: %s\n", name.c_str(), r.Reason.c_str());
            EXPECT_FALSE(r.Reason.empty()) << name << ": failed without a reason";
            EXPECT_TRUE((!ref && !cmyk) || OutOfScope(items[i].Path, r.Reason))
                << name << ": libtiff decodes it, we fail: " << r.Reason;
            continue;
        }
        ++loaded;
        if (!ref && !cmyk) {
            ++unverified;
            std::printf("  no reference for %s (we load it)\n", name.c_str());
            continue;
        }
        const int compression = items[i].Compression;
        const std::string diff =
            cmyk ? (ours.PixelFormat() == ieCMYK
                        ? Compare(ours, *cmyk, ToleranceOf(items[i].Path, compression), true)
                        : std::string("not read as ieCMYK"))
                 : Compare(ours, *ref, ToleranceOf(items[i].Path, compression), false);
        EXPECT_TRUE(diff.empty()) << name << ": " << diff;
    }
    std::printf("  %d pages loaded (%d without a reference), %d refused\n", loaded, unverified,
                refused);
}

// JPEG-compressed pictures as libtiff's tiffcp writes them (YCbCr and RGB, strips and tiles,
// chunky and planar, grey) load within 2 of libtiff's own decode.
TEST(TiffCorpus, JpegCompressedLikeLibtiff) {
    TESSALY_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/tiffcp"), "libtiff-tools");
    TESSALY_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/python3"), "/usr/bin/python3");
    const std::filesystem::path corpus = TESSALY_CORPUS;
    const struct {
        const char* Source;
        const char* Options;
    } kCases[] = {
        {"tiff/pillow/hopper.tif", "-c jpeg -r 32"},
        {"tiff/pillow/hopper.tif", "-c jpeg:r -r 8"},
        {"tiff/pillow/hopper.tif", "-c jpeg:50 -r 16 -B"},
        {"tiff/pillow/hopper.tif", "-c jpeg -t -w 32 -l 48"},
        {"tiff/pillow/hopper.tif", "-c jpeg:r -r 8 -p separate"},
        {"tiff/libtiff/minisblack-1c-8b.tiff", "-c jpeg -r 8"},
    };
    TTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::vector<std::filesystem::path> files;
    {
        std::ofstream list(dir.Path() / "list.txt");
        for (size_t i = 0; i < std::size(kCases); ++i) {
            const std::filesystem::path out = dir.Path() / (std::to_string(i) + "j.tif");
            const std::string cmd = std::string("/usr/bin/tiffcp ") + kCases[i].Options + " '" +
                                    (corpus / kCases[i].Source).string() + "' '" + out.string() +
                                    "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            files.push_back(out);
            list << 0 << '\t' << out.string() << '\n';
        }
    }
    const std::filesystem::path script =
        std::filesystem::path(TESSALY_TEST_DATA).parent_path() / "tools" / "tiff_reference.py";
    const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" +
                            (dir.Path() / "list.txt").string() + "' '" + dir.Path().string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(kCases[i].Source);
        SCOPED_TRACE(kCases[i].Options);
        const auto ref = ReadReference(dir.Path() / (std::to_string(i) + ".ref"));
        ASSERT_TRUE(ref) << "libtiff did not decode it";
        TIEBitmap ours;
        const TLoaded r = LoadTiff(files[i], ours);
        ASSERT_TRUE(r.Ok) << r.Reason;
        EXPECT_EQ(Compare(ours, *ref, 2, false), "");
    }
}

// Damaged and hostile files: each fails with a reason or loads, without a crash; the sanitizer
// build checks that no read or write leaves its buffer.
TEST(TiffCorpus, BadFilesFailCleanlyOrLoad) {
    int refused = 0, loaded = 0;
    for (const auto& f :
         CorpusFiles({"bad/tiff-commons-imaging", "bad/tiff-image-rs", "bad/tiff-imagetestsuite",
                      "bad/tiff-libtiff", "bad/tiff-pillow", "bad/tiff-qt"})) {
        TIEBitmap ours;
        TLoaded r;
        try {
            r = LoadTiff(f, ours);
        } catch (const std::exception& e) {
            ADD_FAILURE() << f << ": threw " << e.what();
            continue;
        }
        if (r.Ok) {
            ++loaded;
            EXPECT_GT(ours.Width(), 0) << f;
        } else {
            ++refused;
            EXPECT_FALSE(r.Reason.empty()) << f << ": failed without a reason";
        }
    }
    std::printf("  %d loaded, %d refused\n", loaded, refused);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// Fax-coded pages (modified Huffman, group 3 with and without end-of-line codes, group 4)
// against a decoder that shares nothing with libtiff or ours: each strip wrapped in a PDF
// image with the CCITTFaxDecode filter and decoded by poppler's pdfimages. Every page must be
// whole (no warning) and equal to poppler's, row for row.
TEST(TiffCorpus, FaxPagesDecodeLikePoppler) {
    TESSALY_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/pdfimages"), "poppler-utils");
    // Pages where poppler is not the reference, each with the reason.
    const std::map<std::string, std::string> kOtherwise = {
        {"testfax4.tiff",
         "poppler draws row 235 and some rows after it 276 pixels further right; libtiff "
         "decodes the page as we do (EveryPageLoadsLikeLibtiff)"},
    };
    std::vector<std::filesystem::path> files;
    for (const auto& f : CorpusFiles({"tiff"}))
        if (f.extension() == ".tif" || f.extension() == ".tiff") files.push_back(f);
    TTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    {
        std::ofstream list(dir.Path() / "list.txt");
        for (const auto& f : files) list << f.string() << '\n';
    }
    const std::string cmd = "/usr/bin/python3 '" +
                            (std::filesystem::path(TESSALY_TOOLS) / "ccitt_reference.py").string() +
                            "' '" + (dir.Path() / "list.txt").string() + "' '" +
                            dir.Path().string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int compared = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const auto ref = ReadReference(dir.Path() / (std::to_string(i) + ".ref"));
        if (!ref) continue;  // not a fax page
        const std::string name = files[i].filename().string();
        if (kOtherwise.count(name)) continue;
        SCOPED_TRACE(name);
        TIEBitmap ours;
        const TLoaded r = LoadTiff(files[i], ours);
        ASSERT_TRUE(r.Ok) << r.Reason;
        EXPECT_TRUE(r.Warnings.empty()) << r.Warnings.front();
        EXPECT_EQ(Compare(ours, *ref, 0, false), "");
        ++compared;
    }
    // The corpus holds some fifteen such pages, the group 3 page without end-of-line codes
    // among them.
    EXPECT_GE(compared, 10);
}

}  // namespace
}  // namespace tessaly
