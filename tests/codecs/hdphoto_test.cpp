// HD Photo reader and writer on jxrlib: the corpus against the library's own decoder
// (JxrDecApp) and the reference renderings of the corpus, crafted and truncated files, and
// files written here read back by JxrDecApp.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "codecs/codec_table.h"
#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/hdphoto/hdphoto_container.h"
#include "codecs/hdphoto/hdphoto_metadata.h"
#include "codecs/tiff/tiff_handler.h"
#include "image/global_settings.h"
#include "io/picture_io.h"
#include "peer_decode.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

bool ReadHDP(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& Pr) {
    return IEReadHDP(S, B, P, Pr, false);
}

class HDPhoto : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterCodecs(); }
};

bool SamePixels(const TIEBitmap& A, const TIEBitmap& B) {
    if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
    for (int y = 0; y < A.Height(); ++y)
        for (int x = 0; x < A.Width(); ++x)
            if (!(A.GetPixels(x, y) == B.GetPixels(x, y))) return false;
    return true;
}

std::vector<fs::path> CorpusJxr() {
    std::vector<fs::path> out;
    for (const fs::path& f : FilesBelow(CorpusDir() / "hdp"))
        if (f.extension() == ".jxr") out.push_back(f);
    return out;
}

// Runs JxrDecApp on every file (tests/tools/jxr_reference.py); one result per file.
std::vector<std::optional<TPeerImage>> ReferenceDecodes(const std::vector<fs::path>& Files,
                                                        const TempDir& Tmp,
                                                        const std::string& Options = "") {
    {
        std::ofstream list(Tmp / "list.txt");
        for (const fs::path& f : Files) list << f.string() << '\n';
    }
    const fs::path script = fs::path(TESSALY_TOOLS) / "jxr_reference.py";
    const int rc = RunShell("JXR_OPTIONS='" + Options + "' /usr/bin/python3 " + Quote(script) +
                            " " + Quote(Tmp / "list.txt") + " " + Quote(Tmp.Path()));
    EXPECT_EQ(rc, 0) << "jxr_reference.py failed";
    std::vector<std::optional<TPeerImage>> out;
    for (size_t i = 0; i < Files.size(); ++i)
        out.push_back(ReadPeerImage(Tmp / (std::to_string(i) + ".jxr")));
    return out;
}

template <typename T>
struct TSettingGuard {
    T& Ref;
    T Old;
    explicit TSettingGuard(T& R) : Ref(R), Old(R) {}
    ~TSettingGuard() { Ref = Old; }
};

// Every file of the corpus loads, with the pixels of JxrDecApp wherever JxrDecApp delivers
// them in a layout the comparison reads (black and white, grey, 8- and 16-bit RGB(A), CMYK,
// and the floating-point files in their own format through the sRGB transfer); the 5- and
// 6-bit colour files are listed unverified.
TEST_F(HDPhoto, CorpusMatchesJxrDecApp) {
    const std::vector<fs::path> files = CorpusJxr();
    ASSERT_GE(files.size(), 45u);
    TempDir tmp;
    const auto refs = ReferenceDecodes(files, tmp);
    ASSERT_GE(std::count_if(refs.begin(), refs.end(), [](const auto& r) { return bool(r); }), 35);
    TSettingGuard cmyk(IEGlobalSettings().UseCMYKProfile);
    IEGlobalSettings().UseCMYKProfile = false;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = files[i].lexically_relative(CorpusDir()).string();
        TDecoded d = DecodeFile(files[i], ReadHDP);
        ASSERT_TRUE(d.Ok) << name << ": " << d.Reason;
        if (name.find("orientation") != std::string::npos) {
            // JxrDecApp leaves the container's orientation unapplied; the corpus's rendering
            // shows the picture every orientation file must give.
            TPictureIO io;
            ASSERT_TRUE(
                io.LoadFromFile(CorpusDir() / "hdp/kimageformats/ref/orientation_all.png", true));
            EXPECT_TRUE(SamePixels(*d.Bitmap, io.IEBitmap())) << name;
            continue;
        }
        if (!refs[i]) {
            std::printf("  no JxrDecApp layout to compare for %s (%d x %d loaded)\n", name.c_str(),
                        d.Bitmap->Width(), d.Bitmap->Height());
            continue;
        }
        // Premultiplied colours are divided by the alpha again, rounding differently by 1.
        const int tol = name.find("Premultiplied") != std::string::npos ? 1 : 0;
        EXPECT_EQ(ComparePixels(*d.Bitmap, *refs[i], tol), "") << name;
        EXPECT_EQ(d.Bitmap->HasAlphaChannel(), refs[i]->HasAlpha) << name;
    }
}

// Every floating-point, half and fixed-point format JxrEncApp writes (grey, RGB, RGBA; samples
// below 0 and above 1) loads as ie24RGB, with the alpha channel where the format has one, and
// matches the decoder's own samples through the sRGB transfer exactly (the library converts in
// single precision, the reference in double, and no value of these files or the corpus's falls
// near enough to a rounding boundary to differ); the native pixel format option changes
// nothing for them. The two integer formats the converter does not serve either (CMYK with
// alpha, premultiplied 16-bit RGBA) match the decoder's own samples through the formulas of
// jxr_reference.py.
TEST_F(HDPhoto, HighDynamicRangeFormats) {
    const struct {
        const char* Name;
        bool Alpha;
        int BitsPerSample;
    } cases[] = {
        {"gray16half", false, 16},
        {"gray32float", false, 32},
        {"gray16fixed", false, 16},
        {"gray32fixed", false, 32},
        {"rgb48half", false, 16},
        {"rgb128float", false, 32},
        {"rgb48fixed", false, 16},
        {"rgb96fixed", false, 32},
        {"rgba64half", true, 16},
        {"rgba128float", true, 32},
        {"rgba64fixed", true, 16},
        {"rgba128fixed", true, 32},
        {"rgbe", false, 8},
        // Relabelled: layouts with and without a padding channel, and premultiplied floats,
        // which the library's converter does not serve (the reader divides by the alpha).
        {"rgb64fixed", false, 16},
        {"rgb128fixed", false, 32},
        {"rgb96float", false, 32},
        {"rgba128pfloat", true, 32},
        // Integer formats the library's converter does not serve either.
        {"cmyka40", true, 8},
        {"rgba64p", true, 16},
    };
    TSettingGuard cmyk(IEGlobalSettings().UseCMYKProfile);
    IEGlobalSettings().UseCMYKProfile = false;  // the reference's CMYK formula
    TempDir tmp;
    ASSERT_EQ(RunShell("/usr/bin/python3 " + Quote(fs::path(TESSALY_TOOLS) / "make_hdr_jxr.py") +
                       " " + Quote(tmp.Path())),
              0);
    std::vector<fs::path> files;
    for (const auto& c : cases) files.push_back(tmp / (std::string(c.Name) + ".jxr"));
    TempDir refDir;
    const auto refs = ReferenceDecodes(files, refDir);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        ASSERT_TRUE(fs::exists(files[i]));
        ASSERT_TRUE(refs[i]);
        for (const bool native : {false, true}) {
            TIOParams options;
            options.NativePixelFormat = native;
            TDecoded d = DecodeFile(files[i], ReadHDP, &options);
            ASSERT_TRUE(d.Ok) << d.Reason;
            EXPECT_EQ(d.Bitmap->PixelFormat(), ie24RGB);
            EXPECT_EQ(d.Bitmap->HasAlphaChannel(), cases[i].Alpha);
            EXPECT_EQ(d.Params->BitsPerSample, cases[i].BitsPerSample);
            EXPECT_EQ(ComparePixels(*d.Bitmap, *refs[i], 0), "");
        }
    }
}

std::vector<uint8_t> SmallFile() {
    return ReadFileBytes(CorpusDir() / "hdp/glencoe-jxrlib/blue.jxr");
}

void Put32(std::vector<uint8_t>& D, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) D[At + i] = uint8_t(V >> (8 * i));
}
void Put16(std::vector<uint8_t>& D, size_t At, uint16_t V) {
    D[At] = uint8_t(V);
    D[At + 1] = uint8_t(V >> 8);
}
// The byte position of a tag's value in the first directory of a file, or 0.
size_t TagValueAt(const std::vector<uint8_t>& D, uint16_t Tag) {
    const size_t Ifd = D[4] | D[5] << 8 | D[6] << 16 | size_t(D[7]) << 24;
    const size_t Count = D[Ifd] | D[Ifd + 1] << 8;
    for (size_t i = 0; i < Count; ++i) {
        const size_t E = Ifd + 2 + 12 * i;
        if ((D[E] | D[E + 1] << 8) == Tag) return E + 8;
    }
    return 0;
}

// Crafted files fail cleanly before the library sees them (it asserts on some of these),
// and every truncation of a valid file fails cleanly or loads.
TEST_F(HDPhoto, CraftedAndTruncatedFilesFailCleanly) {
    const std::vector<uint8_t> good = SmallFile();
    ASSERT_GT(good.size(), 300u);
    const size_t ifd = good[4] | good[5] << 8;
    const size_t imageOffset = good[TagValueAt(good, 0xBCC0)];
    struct Case {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Edit;
        const char* Reason;
    };
    const Case cases[] = {
        {"no signature", [](auto& d) { d[2] = 0x2A; }, "signature"},
        {"directory past the end", [&](auto& d) { Put32(d, 4, uint32_t(d.size() + 10)); },
         "directory"},
        {"directory of 0 entries", [&](auto& d) { Put16(d, ifd, 0); }, "entries"},
        {"directory of 60000 entries", [&](auto& d) { Put16(d, ifd, 60000); }, "entries"},
        {"width of 2^31", [&](auto& d) { Put32(d, TagValueAt(d, 0xBC80), 0x80000000u); },
         "exceeds"},
        {"height of 0", [&](auto& d) { Put32(d, TagValueAt(d, 0xBC81), 0); }, ""},
        {"orientation 9", [&](auto& d) { Put32(d, TagValueAt(d, 0xBC02), 9); }, "orientation 9"},
        {"unknown pixel format",
         [&](auto& d) { d[TagValueAt(d, 0xBC01) - 0 + 0] = 8, d[8 + 15] = 0xEE; }, "pixel format"},
        // 64bppCMYK: known to the library, which has no conversion from it; every converter
        // tried is freed again (the sanitizer run shows a leak otherwise).
        {"pixel format without a conversion",
         [&](auto& d) {
             const size_t at = TagValueAt(d, 0xBC01);
             d[(d[at] | d[at + 1] << 8 | d[at + 2] << 16) + 15] = 0x1F;
         },
         "cannot be converted"},
        // The library sizes its state by the alpha plane's own header (found by fuzzing: a
        // plane claiming 16777473 x 150994977 made it allocate 2 GB).
        {"alpha plane wider than the image",
         [&](auto& d) {
             const size_t at = d[TagValueAt(d, 0xBCC2)] | d[TagValueAt(d, 0xBCC2) + 1] << 8;
             d[at + 12] = d[at + 13] = 0xFF;  // short header: width - 1 = 65535
         },
         "alpha plane of 65536 x"},
        {"image data past the end", [&](auto& d) { Put32(d, TagValueAt(d, 0xBCC1), 100000); },
         "image data"},
        {"image offset past the end", [&](auto& d) { Put32(d, TagValueAt(d, 0xBCC0), 100000); },
         "image data"},
        {"alpha offset past the end", [&](auto& d) { Put32(d, TagValueAt(d, 0xBCC2), 100000); },
         "alpha data"},
        {"directory loop",
         [&](auto& d) { Put32(d, ifd + 2 + 12 * (d[ifd] | d[ifd + 1] << 8), uint32_t(ifd)); },
         "loops"},
        {"coded size 65536 x 65536",
         [&](auto& d) {
             d[imageOffset + 12] = d[imageOffset + 13] = d[imageOffset + 14] = d[imageOffset + 15] =
                 0xFF;
         },
         ""},
        {"no image header", [&](auto& d) { d[imageOffset] = 'X'; }, "image header"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> d = good;
        c.Edit(d);
        TDecoded r;
        try {
            r = DecodeBytes(d, ReadHDP);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.Name << " threw " << e.what();
            continue;
        }
        EXPECT_FALSE(r.Ok) << c.Name;
        EXPECT_TRUE(r.Aborting) << c.Name;
        EXPECT_NE(r.Reason.find(c.Reason), std::string::npos) << c.Name << ": " << r.Reason;
    }
    // A stream on which jxrlib itself faults (found by fuzzing): the decoding runs in a child
    // process, so the load fails with a reason and the program goes on.
    {
        const auto Crashers =
            std::filesystem::path(TESSALY_TOOLS).parent_path().parent_path() / "fuzz/crashers";
        // A Software text without its zero byte, on which the library's parser asserts.
        const TDecoded t = DecodeBytes(
            ReadFileBytes(Crashers / "hdp_read-unterminated-software-text.jxr"), ReadHDP);
        EXPECT_FALSE(t.Ok);
        EXPECT_NE(t.Reason.find("text of tag 305 does not end in a zero byte"), std::string::npos)
            << t.Reason;
        const TDecoded r = DecodeBytes(
            ReadFileBytes(Crashers / "hdp_read-decoder-fault-in-significant-run.jxr"), ReadHDP);
        EXPECT_FALSE(r.Ok);
        EXPECT_NE(r.Reason.find("HD Photo: the decoder stopped on damaged data"), std::string::npos)
            << r.Reason;
        // An image header with the reserved output colour format 15, on which the library's
        // row output asserts (abort, signal 6).
        const TDecoded a = DecodeBytes(
            ReadFileBytes(Crashers / "hdp_read-decoder-assertion-on-reserved-colour-format.jxr"),
            ReadHDP);
        EXPECT_FALSE(a.Ok);
        EXPECT_NE(a.Reason.find("HD Photo: the decoder stopped on damaged data (signal 6)"),
                  std::string::npos)
            << a.Reason;
    }
    for (const char* f :
         {"hdp/glencoe-jxrlib/blue.jxr", "hdp/kimageformats/pixel-formats/Format_RGB888.jxr",
          "hdp/kimageformats/pixel-formats/Format_Mono.jxr"}) {
        const std::vector<uint8_t> whole = ReadFileBytes(CorpusDir() / f);
        const size_t step = std::max<size_t>(1, whole.size() / 200);
        for (size_t n = 0; n < whole.size(); n += step) {
            const std::vector<uint8_t> part(whole.begin(), whole.begin() + std::ptrdiff_t(n));
            TDecoded r;
            try {
                r = DecodeBytes(part, ReadHDP);
            } catch (const std::exception& e) {
                ADD_FAILURE() << f << " cut at " << n << " threw " << e.what();
                continue;
            }
            if (!r.Ok) {
                EXPECT_FALSE(r.Reason.empty()) << f << " cut at " << n;
            }
        }
    }
}

// A picture with every byte value in every channel.
void FillPattern(TIEBitmap& B) {
    uint32_t seed = 777;
    for (int y = 0; y < B.Height(); ++y) {
        uint8_t* row = B.GetScanLine(y);
        for (int64_t i = 0; i < B.RowLen(); ++i) {
            seed = seed * 1103515245 + 12345;
            row[i] = uint8_t((seed >> 16) ^ (i * 3 + y));
        }
    }
}

std::vector<uint8_t> Write(TIEBitmap& B, TIOParams& P) { return EncodeBytes(B, P, IEWriteHDP); }

// Lossless writes of every pixel format the writer takes come back exactly, from our reader
// and from JxrDecApp; lossy writes shrink as the quality falls.
TEST_F(HDPhoto, WritesDecodeInJxrDecApp) {
    struct Case {
        TIEPixelFormat Format;
        bool Alpha;
    };
    const Case cases[] = {{ie24RGB, false}, {ie8g, false}, {ie16g, false},  {ie48RGB, false},
                          {ieCMYK, false},  {ie1g, false}, {ie24RGB, true}, {ie8p, false}};
    TempDir tmp;
    std::vector<fs::path> files;
    std::vector<std::unique_ptr<TIEBitmap>> sources;
    TSettingGuard cmyk(IEGlobalSettings().UseCMYKProfile);
    IEGlobalSettings().UseCMYKProfile = false;
    for (const Case& c : cases) {
        auto b = std::make_unique<TIEBitmap>(37, 21, c.Format);
        FillPattern(*b);
        if (c.Alpha)
            for (int y = 0; y < 21; ++y)
                for (int x = 0; x < 37; ++x) b->SetAlpha(x, y, uint8_t(x * 7 + y));
        TIOParams p;
        p.HDP_Lossless = true;
        const std::vector<uint8_t> data = Write(*b, p);
        ASSERT_FALSE(data.empty()) << PixelFormatName(c.Format);
        TIOParams native;
        native.NativePixelFormat = true;
        TDecoded d = DecodeBytes(data, ReadHDP, &native);
        ASSERT_TRUE(d.Ok) << PixelFormatName(c.Format) << ": " << d.Reason;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(d.Bitmap->GetPixels(x, y), b->GetPixels(x, y))
                    << PixelFormatName(c.Format) << " at " << x << "," << y;
        if (c.Format == ie16g || c.Format == ie48RGB) {
            const uint16_t* o = reinterpret_cast<const uint16_t*>(d.Bitmap->GetScanLine(5));
            const uint16_t* w = reinterpret_cast<const uint16_t*>(b->GetScanLine(5));
            int worst = 0;
            for (int i = 0; i < (c.Format == ie16g ? 37 : 111); ++i)
                worst = std::max(worst, std::abs(o[i] - w[i]));
            EXPECT_EQ(worst, 0) << PixelFormatName(c.Format);
        }
        if (c.Format == ieCMYK) {
            EXPECT_EQ(std::memcmp(d.Bitmap->GetScanLine(5), b->GetScanLine(5), size_t(b->RowLen())),
                      0)
                << PixelFormatName(c.Format);
        }
        ASSERT_EQ(d.Bitmap->HasAlphaChannel(), c.Alpha);
        if (c.Alpha) {
            EXPECT_EQ(d.Bitmap->GetAlpha(36, 20), b->GetAlpha(36, 20));
        }
        const fs::path f = tmp / (std::to_string(files.size()) + ".jxr");
        WriteFileBytes(f, data);
        files.push_back(f);
        sources.push_back(std::move(b));
    }
    const auto refs = ReferenceDecodes(files, tmp);
    for (size_t i = 0; i < files.size(); ++i) {
        if (!refs[i]) {
            // 48-bit RGB: JxrDecApp writes it only as a 16-bit TIFF, which the comparison
            // does not read; our own reader checked it exactly above.
            EXPECT_EQ(sources[i]->PixelFormat(), ie48RGB) << "JxrDecApp cannot read " << files[i];
            continue;
        }
        EXPECT_EQ(ComparePixels(*sources[i], *refs[i], 0), "")
            << PixelFormatName(sources[i]->PixelFormat());
    }

    // Lossy: smaller with lower quality, and close to the original.
    TIEBitmap photo(64, 64, ie24RGB);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            photo.SetPixels(x, y, CreateRGB(uint8_t(x * 4), uint8_t(y * 4), uint8_t(x + y)));
    size_t last = SIZE_MAX;
    for (double q : {1.0, 0.9, 0.5, 0.1}) {
        TIOParams p;
        p.HDP_ImageQuality = q;
        const std::vector<uint8_t> data = Write(photo, p);
        ASSERT_FALSE(data.empty());
        EXPECT_LT(data.size(), last) << q;
        last = data.size();
        TDecoded d = DecodeBytes(data, ReadHDP);
        ASSERT_TRUE(d.Ok) << d.Reason;
        if (q >= 0.9) {
            const TRGB a = d.Bitmap->GetPixels(40, 30), b = photo.GetPixels(40, 30);
            EXPECT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 12) << q;
        }
    }
}

// The container's tags reach the parameters through the TIFF reader (values as exiftool
// shows them for this file); GetMetaData false leaves them unset.
TEST_F(HDPhoto, MetadataOfTheContainer) {
    const fs::path f = CorpusDir() / "hdp/kimageformats/metadata.jxr";
    if (!fs::exists(f)) GTEST_SKIP() << "corpus missing";
    TDecoded d = DecodeFile(f, ReadHDP);
    ASSERT_TRUE(d.Ok) << d.Reason;
    const TIOParams& p = *d.Params;
    EXPECT_EQ(p.EXIF_ImageDescription, "TV broadcast test image.");
    EXPECT_EQ(p.EXIF_Make, "KFramework");
    EXPECT_EQ(p.EXIF_Model, "KImageFormats");
    EXPECT_EQ(p.EXIF_Software, "LIFE Pro 2.20.35");
    EXPECT_EQ(p.EXIF_DateTime, "2026:04:14 08:43:06");
    EXPECT_EQ(p.EXIF_Artist, "KDE Project");
    EXPECT_EQ(p.EXIF_Copyright, "@2025 KDE Project");
    EXPECT_EQ(p.EXIF_XPTitle, "Test Card");
    EXPECT_NE(p.XMP_Info.find("A1234"), std::string::npos);
    EXPECT_FALSE(p.EXIF_Bitmap);
    // The frame's own values win over what the TIFF reader makes of the container.
    EXPECT_EQ(p.Width, 256);
    EXPECT_EQ(p.Height, 256);
    EXPECT_EQ(p.ImageCount, 2);  // the frames of the container
    EXPECT_EQ(p.DpiX(), 299);
    EXPECT_EQ(p.DpiY(), 150);

    TIOParams without;
    without.GetMetaData = false;
    TDecoded n = DecodeFile(f, ReadHDP, &without);
    ASSERT_TRUE(n.Ok) << n.Reason;
    EXPECT_EQ(n.Params->EXIF_Make, "");
    EXPECT_TRUE(n.Params->XMP_Info.empty());
}

// GetThumbnail decodes the stream's lowest resolution level, as JxrDecApp's 1/16 decode does.
TEST_F(HDPhoto, ThumbnailIsTheSixteenthResolution) {
    std::vector<fs::path> files;
    for (const char* name : {"testcard_rgb8.jxr", "testcard_gray8.jxr", "testcard_bgra8.jxr",
                             "pixel-formats/Format_Mono.jxr", "pixel-formats/Format_CMYK8888.jxr"})
        files.push_back(CorpusDir() / "hdp/kimageformats" / name);
    if (!fs::exists(files[0])) GTEST_SKIP() << "corpus missing";
    TempDir tmp;
    const auto refs = ReferenceDecodes(files, tmp, "-T 4");
    TSettingGuard cmyk(IEGlobalSettings().UseCMYKProfile);
    IEGlobalSettings().UseCMYKProfile = false;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].string());
        TIOParams options;
        options.GetThumbnail = true;
        TDecoded full = DecodeFile(files[i], ReadHDP);
        TDecoded d = DecodeFile(files[i], ReadHDP, &options);
        ASSERT_TRUE(d.Ok && full.Ok) << d.Reason;
        EXPECT_EQ(d.Bitmap->Width(), (full.Bitmap->Width() + 15) / 16);
        EXPECT_EQ(d.Bitmap->Height(), (full.Bitmap->Height() + 15) / 16);
        EXPECT_EQ(d.Params->OriginalWidth, full.Bitmap->Width());
        ASSERT_TRUE(refs[i]);
        EXPECT_EQ(ComparePixels(*d.Bitmap, *refs[i], 0), "");
    }
}

// The TIFF structure of a JPEG file's EXIF segment (empty when there is none).
std::vector<uint8_t> ExifBlockOf(const fs::path& Jpeg) {
    const std::vector<uint8_t> d = ReadFileBytes(Jpeg);
    for (size_t at = 2; at + 4 <= d.size() && d[at] == 0xFF;) {
        const size_t len = size_t(d[at + 2]) << 8 | d[at + 3];
        if (d[at + 1] == 0xE1 && len >= 8 && at + 2 + len <= d.size() &&
            std::memcmp(&d[at + 4], "Exif\0\0", 6) == 0)
            return std::vector<uint8_t>(d.begin() + int64_t(at) + 10,
                                        d.begin() + int64_t(at + 2 + len));
        at += 2 + len;
    }
    return {};
}

// exiftool's "-G1 -s -n" lines of a file, as group:tag -> value.
std::map<std::string, std::string> ExiftoolTags(const fs::path& File) {
    std::map<std::string, std::string> out;
    FILE* p = popen(("exiftool -G1 -s -n -m " + Quote(File) + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        std::string l(line);
        const size_t close = l.find(']'), colon = l.find(": ");
        if (l.empty() || l[0] != '[' || close == std::string::npos || colon == std::string::npos)
            continue;
        std::string tag = l.substr(close + 1, colon - close - 1);
        tag.erase(0, tag.find_first_not_of(' '));
        tag.erase(tag.find_last_not_of(' ') + 1);
        std::string value = l.substr(colon + 2);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        out[l.substr(1, close - 1) + ":" + tag] = value;
    }
    pclose(p);
    return out;
}

// The EXIF tags of a camera file merged into a written HD Photo file show in exiftool as in
// the camera file (both byte orders of block), and the pixels decode as before.
TEST_F(HDPhoto, MergedExifShowsInExiftool) {
    const fs::path le = CorpusDir() / "jpeg/exif-samples/gps/DSCN0010.jpg";
    const fs::path be = CorpusDir() / "jpeg/exif-samples/camera/Fujifilm_FinePix_E500.jpg";
    if (!fs::exists(le) || !fs::exists(be)) GTEST_SKIP() << "corpus missing";
    ASSERT_TRUE(HaveTool("exiftool"));
    TIEBitmap b(37, 21, ie24RGB);
    FillPattern(b);
    TIOParams p;
    p.HDP_Lossless = true;
    const std::vector<uint8_t> written = Write(b, p);
    ASSERT_FALSE(written.empty());
    TempDir tmp;
    WriteFileBytes(tmp / "plain.jxr", written);
    ASSERT_EQ(RunShell("JxrDecApp -i " + Quote(tmp / "plain.jxr") + " -o " +
                       Quote(tmp / "plain.bmp") + " >/dev/null 2>&1"),
              0);
    for (const fs::path& camera : {le, be}) {
        SCOPED_TRACE(camera.string());
        const std::vector<uint8_t> block = ExifBlockOf(camera);
        ASSERT_FALSE(block.empty());
        std::vector<uint8_t> merged = written;
        std::string why;
        ASSERT_TRUE(MergeHDPExif(merged, block, why)) << why;
        WriteFileBytes(tmp / "merged.jxr", merged);
        WriteFileBytes(tmp / "block.tif", block);
        const auto source = ExiftoolTags(tmp / "block.tif");
        const auto result = ExiftoolTags(tmp / "merged.jxr");
        int compared = 0;
        for (const auto& [key, value] : source) {
            const std::string group = key.substr(0, key.find(':'));
            const std::string tag = key.substr(key.find(':') + 1);
            if (group != "IFD0" && group != "ExifIFD" && group != "GPS") continue;
            // IFD0 keeps the container's own tags; of the camera's only the merged ones come.
            if (group == "IFD0" && tag != "Make" && tag != "Model" && tag != "Software" &&
                tag != "ModifyDate" && tag != "XResolution" && tag != "YResolution" &&
                tag != "ResolutionUnit" && tag != "Orientation" && tag != "Artist" &&
                tag != "Copyright" && tag != "YCbCrPositioning")
                continue;
            // Maker notes hold offsets of their own that no rewrite can keep.
            if (tag.find("MakerNote") != std::string::npos || tag == "ThumbnailOffset") continue;
            EXPECT_EQ(result.count(key) ? result.at(key) : "(missing)", value) << key;
            ++compared;
        }
        EXPECT_GT(compared, 20);
        EXPECT_EQ(result.count("IFD0:Make"), 1u);
        ASSERT_EQ(RunShell("JxrDecApp -i " + Quote(tmp / "merged.jxr") + " -o " +
                           Quote(tmp / "merged.bmp") + " >/dev/null 2>&1"),
                  0);
        EXPECT_EQ(ReadFileBytes(tmp / "merged.bmp"), ReadFileBytes(tmp / "plain.bmp"));
    }
}

// A written file carries the EXIF fields of the parameters: Software, the resolution and an
// EXIF directory show in exiftool, the file reads back with them, and it ends where the
// merged structure ends.
TEST_F(HDPhoto, SavedFileCarriesTheExifFields) {
    ASSERT_TRUE(HaveTool("exiftool"));
    TIEBitmap b(37, 21, ie24RGB);
    FillPattern(b);
    TIOParams p;
    p.HDP_Lossless = true;
    p.SetDpiX(150);
    p.SetDpiY(75);
    p.EXIF_Software = "Tessaly test";
    p.EXIF_Artist = "Someone";
    p.EXIF_ExposureTime = 0.01;
    const std::vector<uint8_t> data = Write(b, p);
    ASSERT_FALSE(data.empty());
    TempDir tmp;
    WriteFileBytes(tmp / "out.jxr", data);
    const auto tags = ExiftoolTags(tmp / "out.jxr");
    auto Tag = [&tags](const std::string& key) {
        return tags.count(key) ? tags.at(key) : std::string("(missing)");
    };
    EXPECT_EQ(Tag("IFD0:Software"), "Tessaly test");
    EXPECT_EQ(Tag("IFD0:Artist"), "Someone");
    EXPECT_EQ(Tag("IFD0:XResolution"), "150");
    EXPECT_EQ(Tag("IFD0:YResolution"), "75");
    EXPECT_EQ(Tag("ExifIFD:ExposureTime"), "0.01");

    TDecoded d = DecodeBytes(data, ReadHDP);
    ASSERT_TRUE(d.Ok) << d.Reason;
    EXPECT_TRUE(SamePixels(*d.Bitmap, b));
    EXPECT_EQ(d.Params->EXIF_Software, "Tessaly test");
    EXPECT_EQ(d.Params->EXIF_Artist, "Someone");
    EXPECT_DOUBLE_EQ(d.Params->EXIF_ExposureTime, 0.01);
    ASSERT_EQ(RunShell("JxrDecApp -i " + Quote(tmp / "out.jxr") + " -o " + Quote(tmp / "a.bmp") +
                       " >/dev/null 2>&1"),
              0);
    // Written once: a second rewrite of the structure gives the same bytes, nothing after.
    TIETIFFHandler again;
    TIEMemoryStream s{std::span<const uint8_t>(data)};
    ASSERT_TRUE(again.ReadStream(s));
    EXPECT_EQ(again.WriteToBytes(), data);
}

TEST_F(HDPhoto, QuantizerMapping) {
    EXPECT_EQ(HDPQuantizer(0.9, true), 1);
    EXPECT_EQ(HDPQuantizer(1.0, false), 1);
    EXPECT_EQ(HDPQuantizer(0.9, false), 17);
    EXPECT_EQ(HDPQuantizer(0.0, false), 161);
    EXPECT_EQ(HDPQuantizer(-5, false), 161);
    EXPECT_EQ(HDPQuantizer(0.999, false), 2);
}

}  // namespace
}  // namespace tessaly
