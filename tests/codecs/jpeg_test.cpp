// JPEG reader and writer against djpeg, jpeginfo and Pillow, on the shared corpus and on
// small pictures made here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "codecs/codec_table.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_colour.h"
#include "codecs/jpeg_core/jpeg_meta.h"
#include "image/global_settings.h"
#include "io/picture_io.h"
#include "reference_tools.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

bool ReadJpeg(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& Pr) {
    TJpegReadOptions o;
    o.NativePixelFormat = P.NativePixelFormat;
    return IEReadJpeg(S, B, P, Pr, o);
}

bool IsJpegName(const fs::path& P) {
    std::string e = P.extension().string();
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e == ".jpg" || e == ".jpeg" || e == ".jpe" || e == ".jfif";
}

// A smooth colour picture with some edges, like a small photo.
void MakePicture(TIEBitmap& B, int W, int H) {
    B.Allocate(W, H, ie24RGB);
    for (int y = 0; y < H; ++y) {
        uint8_t* p = B.GetScanLine(y);
        for (int x = 0; x < W; ++x) {
            p[x * 3 + 0] = uint8_t(x * 255 / std::max(W - 1, 1));
            p[x * 3 + 1] = uint8_t(y * 255 / std::max(H - 1, 1));
            p[x * 3 + 2] = uint8_t(((x / 16 + y / 16) % 2) ? 200 : 60);
        }
    }
}

// The segments before the first scan: marker byte and payload, plus the frame header.
struct TJpegLayout {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> Segments;
    uint8_t Sof = 0;
    int Components = 0;
    std::vector<uint8_t> Sampling;  // per component, h << 4 | v
};

TJpegLayout Layout(const std::vector<uint8_t>& D) {
    TJpegLayout l;
    size_t i = 2;
    while (i + 4 <= D.size() && D[i] == 0xFF) {
        uint8_t m = D[i + 1];
        if (m == 0xDA) break;
        size_t len = size_t(D[i + 2]) << 8 | D[i + 3];
        if (i + 2 + len > D.size()) break;
        std::vector<uint8_t> seg(D.begin() + std::ptrdiff_t(i + 4),
                                 D.begin() + std::ptrdiff_t(i + 2 + len));
        if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) l.Segments.push_back({m, seg});
        if (m >= 0xC0 && m <= 0xC2) {
            l.Sof = m;
            l.Components = seg[5];
            for (int c = 0; c < l.Components; ++c) l.Sampling.push_back(seg[6 + c * 3 + 1]);
        }
        i += 2 + len;
    }
    return l;
}

int MaxDiffBGR(TIEBitmap& B, const TRawImage& Ref) {
    int worst = 0;
    for (int y = 0; y < Ref.Height; ++y) {
        const uint8_t* p = B.GetScanLine(y);
        const uint8_t* r = &Ref.Pixels[size_t(y) * Ref.Width * Ref.Channels];
        for (int x = 0; x < Ref.Width; ++x) {
            for (int c = 0; c < 3; ++c) {
                int ref = Ref.Channels == 1 ? r[x] : r[x * 3 + (2 - c)];
                worst = std::max(worst, std::abs(int(p[x * 3 + c]) - ref));
            }
        }
    }
    return worst;
}

// Native CMYK (inverted, as Adobe files store it) to RGB the way djpeg writes it.
int MaxDiffCMYK(TIEBitmap& B, const TRawImage& Ref) {
    int worst = 0;
    for (int y = 0; y < Ref.Height; ++y) {
        const uint8_t* p = B.GetScanLine(y);
        const uint8_t* r = &Ref.Pixels[size_t(y) * Ref.Width * 3];
        for (int x = 0; x < Ref.Width; ++x) {
            int k = p[x * 4 + 3];
            for (int c = 0; c < 3; ++c) {
                int v = int(p[x * 4 + c] * k / 255.0 + 0.5);
                worst = std::max(worst, std::abs(v - r[x * 3 + c]));
            }
        }
    }
    return worst;
}

// Every JPEG of the corpus that djpeg decodes loads with the same pixels (within 2); the
// ones it refuses fail cleanly here too or load. One shell run makes all references.
TEST(JpegReader, CorpusMatchesDjpeg) {
    TESSALY_REQUIRE_TOOL(HaveTool("djpeg"), "djpeg");
    std::vector<fs::path> files;
    for (const fs::path& p : FilesBelow(CorpusDir() / "jpeg"))
        if (IsJpegName(p)) files.push_back(p);
    if (files.empty()) GTEST_SKIP() << "corpus absent";
    TempDir tmp;
    {
        std::ofstream script(tmp / "run.sh");
        for (size_t i = 0; i < files.size(); ++i)
            script << "djpeg -pnm " << Quote(files[i]) << " > "
                   << Quote(tmp / (std::to_string(i) + ".pnm")) << " 2>/dev/null; echo $? > "
                   << Quote(tmp / (std::to_string(i) + ".rc")) << "\n";
    }
    ASSERT_EQ(RunShell("sh " + Quote(tmp / "run.sh")), 0);

    int compared = 0, refused = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].string());
        std::ifstream rcf(tmp / (std::to_string(i) + ".rc"));
        int rc = -1;
        rcf >> rc;
        TDecoded ours = DecodeFile(files[i], ReadJpeg);
        EXPECT_TRUE(ours.Ok || (ours.Aborting && !ours.Reason.empty()));
        TRawImage ref;
        if (rc != 0 || !ReadPNM(tmp / (std::to_string(i) + ".pnm"), ref)) {
            ++refused;
            continue;
        }
        ASSERT_TRUE(ours.Ok) << ours.Reason;
        ASSERT_EQ(ours.Bitmap->Width(), ref.Width);
        ASSERT_EQ(ours.Bitmap->Height(), ref.Height);
        ASSERT_EQ(ours.Params->JPEG_WarningTot, 0);
        if (ours.Params->SamplesPerPixel == 4) {
            TIOParams native;
            native.NativePixelFormat = true;
            TDecoded cmyk = DecodeFile(files[i], ReadJpeg, &native);
            ASSERT_EQ(cmyk.Bitmap->PixelFormat(), ieCMYK);
            EXPECT_LE(MaxDiffCMYK(*cmyk.Bitmap, ref), 2);
        } else {
            EXPECT_LE(MaxDiffBGR(*ours.Bitmap, ref), 2);
        }
        ++compared;
    }
    EXPECT_GT(compared, 300);
    RecordProperty("compared", compared);
    RecordProperty("refused", refused);
}

// Corrupt, truncated and hostile files never crash: they load or fail with a reason.
TEST(JpegReader, BadCorpusFailsCleanly) {
    int files = 0;
    for (const char* dir :
         {"jpeg-commons-imaging", "jpeg-image-rs", "jpeg-imagetestsuite", "jpeg-pillow"})
        for (const fs::path& p : FilesBelow(CorpusDir() / "bad" / dir)) {
            SCOPED_TRACE(p.string());
            TDecoded r = DecodeFile(p, ReadJpeg);
            EXPECT_TRUE(r.Ok || (r.Aborting && !r.Reason.empty()));
            ++files;
        }
    if (files == 0) GTEST_SKIP() << "corpus absent";
}

// A file cut short keeps the rows decoded before the cut and reports the truncation.
TEST(JpegReader, TruncatedFileKeepsDecodedRows) {
    TIEBitmap pic;
    MakePicture(pic, 64, 256);
    TIOParams params;
    params.JPEG_Quality = 90;
    std::vector<uint8_t> full = EncodeBytes(pic, params, IEWriteJpeg);
    ASSERT_FALSE(full.empty());
    TDecoded whole = DecodeBytes(full, ReadJpeg);
    ASSERT_TRUE(whole.Ok);
    // Cut inside the scan, after the headers.
    size_t sos = 0;
    for (size_t i = 0; i + 1 < full.size() && !sos; ++i)
        if (full[i] == 0xFF && full[i + 1] == 0xDA) sos = i;
    ASSERT_GT(sos, 0u);
    for (double cut : {0.3, 0.6, 0.9}) {
        SCOPED_TRACE(cut);
        size_t len = sos + size_t(double(full.size() - sos) * cut);
        std::vector<uint8_t> part(full.begin(), full.begin() + std::ptrdiff_t(len));
        TDecoded r = DecodeBytes(part, ReadJpeg);
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.Aborting);
        ASSERT_EQ(r.Bitmap->Height(), 256) << r.Reason;
        // The top 16 rows (one row of blocks) were complete before the cut.
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(std::memcmp(r.Bitmap->GetScanLine(y), whole.Bitmap->GetScanLine(y), 64 * 3),
                      0);
    }
}

// A sink that assembles the rows into a picture, taking them packed when Pack is set and the
// reader offers it: each band is unpacked a row at a time into the picture.
class TAssemblingSink final : public TIERowSink {
  public:
    explicit TAssemblingSink(bool Pack) : fPack(Pack) {}
    bool Begin(int W, int H, TIEPixelFormat Format, const TIOParams&) override {
        fH = H;
        return Format == ie24RGB && fPicture.Allocate(W, H, ie24RGB);
    }
    bool TakePacked(const TIEPackedRows& Packed) override {
        if (!fPack) return false;
        fPacked = Packed;
        Taken = true;
        return true;
    }
    uint8_t* Rows(int Y, int& Count, size_t& Stride) override {
        Stride = 0;
        if (!Taken) {
            Count = 1;
            return fPicture.GetScanLine(Y);
        }
        // Filler the reader must overwrite wherever the rows come from.
        fBand.assign(fPacked.BandBytes, 0xA5);
        fY = Y;
        Count = std::min(fPacked.BandRows, fH - Y);
        return fBand.data();
    }
    void Written(int YEnd) override {
        if (!Taken) return;
        for (int y = fY; y < YEnd; ++y)
            fPacked.Unpack(fBand.data(), y - fY, 1, fPicture.GetScanLine(y), 0);
    }
    bool Finish(TIEBitmap& Bitmap) override {
        fPicture.SwitchTo(Bitmap);
        return true;
    }
    bool Taken = false;

  private:
    bool fPack;
    TIEBitmap fPicture;
    TIEPackedRows fPacked;
    std::vector<uint8_t> fBand;
    int fH = 0, fY = 0;
};

// Colour JPEGs handed over as component planes and converted by the sink give the very rows
// the library converts, and a cut or damaged file the same failure, over every corpus JPEG
// whole and cut within its coded data, and every bad one.
TEST(JpegReader, PackedPlanesGiveTheLibrarysRows) {
    int packed = 0, cutPacked = 0;
    std::vector<fs::path> files;
    for (const fs::path& p : FilesBelow(CorpusDir() / "jpeg"))
        if (IsJpegName(p)) files.push_back(p);
    for (const char* dir :
         {"jpeg-commons-imaging", "jpeg-image-rs", "jpeg-imagetestsuite", "jpeg-pillow"})
        for (const fs::path& p : FilesBelow(CorpusDir() / "bad" / dir)) files.push_back(p);
    for (const fs::path& p : files) {
        const std::vector<uint8_t> whole = ReadFileBytes(p);
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(p.string() + (cut ? " cut" : ""));
            std::vector<uint8_t> data = whole;
            if (cut) data.resize(data.size() * 2 / 3);
            const auto read = [](bool Pack, TAssemblingSink& Sink) {
                return [Pack, &Sink](TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& Pr) {
                    TJpegReadOptions o;
                    o.RowSink = &Sink;
                    return IEReadJpeg(S, B, P, Pr, o);
                };
            };
            TAssemblingSink plainSink(false), packedSink(true);
            const TDecoded plain = DecodeBytes(data, read(false, plainSink));
            const TDecoded ours = DecodeBytes(data, read(true, packedSink));
            EXPECT_EQ(ours.Ok, plain.Ok);
            EXPECT_EQ(ours.Reason, plain.Reason);
            if (!packedSink.Taken) continue;
            (cut ? cutPacked : packed)++;
            if (!ours.Ok || !plain.Ok) continue;
            ASSERT_EQ(ours.Bitmap->Width(), plain.Bitmap->Width());
            ASSERT_EQ(ours.Bitmap->Height(), plain.Bitmap->Height());
            for (int y = 0; y < plain.Bitmap->Height(); ++y)
                ASSERT_EQ(std::memcmp(ours.Bitmap->GetScanLine(y), plain.Bitmap->GetScanLine(y),
                                      size_t(plain.Bitmap->Width()) * 3),
                          0)
                    << "row " << y;
        }
    }
    if (packed == 0) GTEST_SKIP() << "corpus absent";
    EXPECT_GT(packed, 30);
    EXPECT_GT(cutPacked, 10);
}

// The vector conversion gives the plain one's bytes for every Y, Cb, Cr triple, at every
// position of a row (the vector steps and the tail after them).
TEST(JpegColour, VectorLoopMatchesThePlainOneForEveryTriple) {
    constexpr int kWidth = 256 * 256 + 13;
    std::vector<uint8_t> y(kWidth), cb(kWidth), cr(kWidth);
    std::vector<uint8_t> fast(size_t(kWidth) * 3), plain(size_t(kWidth) * 3);
    for (int v = 0; v < 256; ++v) {
        for (int i = 0; i < kWidth; ++i) {
            y[size_t(i)] = uint8_t(v);
            cb[size_t(i)] = uint8_t(i);
            cr[size_t(i)] = uint8_t(i >> 8);
        }
        JpegYCbCrToBGR(y.data(), cb.data(), cr.data(), fast.data(), kWidth);
        JpegYCbCrToBGRPlain(y.data(), cb.data(), cr.data(), plain.data(), kWidth);
        ASSERT_EQ(fast, plain) << "Y = " << v;
    }
}

TEST(JpegReader, StartMarkerSearchedWithin150Bytes) {
    TIEBitmap pic;
    MakePicture(pic, 16, 16);
    TIOParams params;
    std::vector<uint8_t> jpeg = EncodeBytes(pic, params, IEWriteJpeg);
    struct Case {
        size_t Junk;
        bool Loads;
    } cases[] = {{0, true}, {100, true}, {149, true}, {150, false}, {200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Junk);
        std::vector<uint8_t> d(c.Junk, 0x20);
        d.insert(d.end(), jpeg.begin(), jpeg.end());
        TDecoded r = DecodeBytes(d, ReadJpeg);
        EXPECT_EQ(r.Ok, c.Loads);
        EXPECT_EQ(r.Aborting, !c.Loads);
    }
}

// An 8 x 8 picture carrying 17 APP5 segments of the largest size, 1,114,061 bytes of
// metadata in a 1.1 MB file. The picture is tiny, so only the metadata budget stops the
// segments from being kept; with a budget of 1 MB it fails after the 17th segment.
TEST(JpegReader, OversizedSegmentsFailOnTheMetadataBudget) {
    TIEBitmap pic;
    MakePicture(pic, 8, 8);
    TIOParams params;
    const std::vector<uint8_t> plain = EncodeBytes(pic, params, IEWriteJpeg);
    ASSERT_GT(plain.size(), 2u);
    std::vector<uint8_t> file(plain.begin(), plain.begin() + 2);  // SOI
    for (int i = 0; i < 17; ++i) {
        file.insert(file.end(), {0xFF, 0xE5, 0xFF, 0xFF});  // APP5, length 65535
        file.insert(file.end(), kJpegMaxMarkerData, uint8_t(i));
    }
    file.insert(file.end(), plain.begin() + 2, plain.end());

    TIEMemoryStream s{std::span<const uint8_t>(file)};
    TIEBitmap out;
    TIOParams read;
    bool aborting = false;
    TProgressRec progress(aborting);
    progress.Limits.MaxMetadataBytes = 1 << 20;
    EXPECT_FALSE(ReadJpeg(s, out, read, progress));
    EXPECT_TRUE(aborting);
    EXPECT_EQ(progress.AbortReason, "metadata of 1114061 bytes exceeds the limit of 1048576 bytes");

    // Within the default budget the same file loads with its segments.
    TDecoded whole = DecodeBytes(file, ReadJpeg);
    EXPECT_TRUE(whole.Ok) << whole.Reason;
}

// A TIFF structure holding XResolution, YResolution (72/1) and ResolutionUnit.
std::vector<uint8_t> ExifWithResolution(uint32_t Res, uint16_t Unit) {
    std::vector<uint8_t> v = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
    auto u16 = [&](uint16_t x) { v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8)); };
    auto u32 = [&](uint32_t x) { u16(uint16_t(x)), u16(uint16_t(x >> 16)); };
    // Directory at 8: 3 entries (12 bytes each) + next offset -> values at 8+2+36+4 = 50.
    u16(282), u16(5), u32(1), u32(50);
    u16(283), u16(5), u32(1), u32(58);
    u16(296), u16(3), u32(1), u32(Unit);
    u32(0);
    u32(Res), u32(1), u32(Res), u32(1);
    return v;
}

TEST(JpegReader, Resolution) {
    TIEBitmap pic;
    MakePicture(pic, 8, 8);
    struct Case {
        const char* Name;
        TIOJPEGColorspace Space;  // RGB output has no JFIF segment
        int Unit, Density;        // JFIF density patched in (unit -1: leave)
        std::vector<uint8_t> Exif;
        int Dpi;
    } cases[] = {
        {"jfif dots per cm", ioJPEG_YCbCr, 2, 118, {}, 299},
        {"jfif dots per inch", ioJPEG_YCbCr, 1, 150, {}, 150},
        {"no jfif, no exif", ioJPEG_RGB, -1, 0, {}, 1},
        {"no jfif, exif 72 dpi", ioJPEG_RGB, -1, 0, ExifWithResolution(72, 2), 72},
        {"no jfif, exif 100 dpcm", ioJPEG_RGB, -1, 0, ExifWithResolution(100, 3), 254},
        {"jfif wins over exif", ioJPEG_YCbCr, 1, 96, ExifWithResolution(72, 2), 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TIOParams p;
        p.JPEG_ColorSpace = c.Space;
        if (!c.Exif.empty()) p.JPEG_MarkerList.AddMarker(kJpegAPP1, c.Exif);
        std::vector<uint8_t> d = EncodeBytes(pic, p, IEWriteJpeg);
        ASSERT_FALSE(d.empty());
        if (c.Unit >= 0) {
            ASSERT_EQ(std::memcmp(&d[6], "JFIF", 5), 0);
            d[13] = uint8_t(c.Unit);
            d[14] = d[16] = uint8_t(c.Density >> 8);
            d[15] = d[17] = uint8_t(c.Density);
        }
        TDecoded r = DecodeBytes(d, ReadJpeg);
        ASSERT_TRUE(r.Ok) << r.Reason;
        EXPECT_EQ(r.Params->DpiX(), c.Dpi);
        EXPECT_EQ(r.Params->DpiY(), c.Dpi);
    }
}

// Colour spaces: what a file is coded in is reported, and the colours come out the same.
TEST(JpegCodec, ColourSpacesRoundTrip) {
    TIEBitmap red;
    red.Allocate(16, 16, ie24RGB);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) red.Pixels_ie24RGB(x, y) = CreateRGB(255, 0, 0);
    struct Case {
        TIOJPEGColorspace Space;
        int Samples;
        TRGB Expect;
    } cases[] = {
        {ioJPEG_RGB, 3, CreateRGB(255, 0, 0)},
        {ioJPEG_YCbCr, 3, CreateRGB(255, 0, 0)},
        {ioJPEG_GRAYLEV, 1, CreateRGB(76, 76, 76)},  // the library's luma of red
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Space));
        TIOParams p;
        p.JPEG_ColorSpace = c.Space;
        p.JPEG_Quality = 95;
        std::vector<uint8_t> d = EncodeBytes(red, p, IEWriteJpeg);
        TDecoded r = DecodeBytes(d, ReadJpeg);
        ASSERT_TRUE(r.Ok) << r.Reason;
        EXPECT_EQ(r.Params->JPEG_ColorSpace, c.Space);
        EXPECT_EQ(r.Params->SamplesPerPixel, c.Samples);
        TRGB px = r.Bitmap->Pixels_ie24RGB(8, 8);
        EXPECT_NEAR(px.r, c.Expect.r, 3);
        EXPECT_NEAR(px.g, c.Expect.g, 3);
        EXPECT_NEAR(px.b, c.Expect.b, 3);
    }
}

TEST(JpegReader, ScaledDecoding) {
    TIEBitmap pic;
    MakePicture(pic, 1600, 1200);
    TIOParams p;
    std::vector<uint8_t> d = EncodeBytes(pic, p, IEWriteJpeg);
    struct Case {
        TIOJPEGScale Scale;
        int WantW, WantH, W, H, Used;
    } cases[] = {
        {ioJPEG_AUTOCALC, 100, 100, 200, 150, 8}, {ioJPEG_AUTOCALC, 500, 300, 800, 600, 2},
        {ioJPEG_AUTOCALC, 0, 0, 1600, 1200, 1},   {ioJPEG_QUARTER, 0, 0, 400, 300, 4},
        {ioJPEG_FULLSIZE, 0, 0, 1600, 1200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Scale));
        TIOParams opt;
        opt.JPEG_Scale = c.Scale;
        opt.Width = c.WantW;
        opt.Height = c.WantH;
        TDecoded r = DecodeBytes(d, ReadJpeg, &opt);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Bitmap->Width(), c.W);
        EXPECT_EQ(r.Bitmap->Height(), c.H);
        EXPECT_EQ(r.Params->JPEG_Scale_Used, c.Used);
        EXPECT_EQ(r.Params->OriginalWidth, 1600);
    }
}

// The frame header the writer's options ask for, and validity for jpeginfo and Pillow.
TEST(JpegWriter, OptionsAndValidity) {
    TIEBitmap pic;
    MakePicture(pic, 96, 64);
    struct Case {
        const char* Name;
        TIOJPEGColorspace Space;
        TIOJPEGCromaSubsampling Sub;
        bool Progressive, Optimal;
        int Smooth;
        TIOJPEGDctMethod Dct;
        uint8_t Sof;
        int Components;
        uint8_t LumaSampling;
        bool Adobe;
    } cases[] = {
        {"default", ioJPEG_YCbCr, ioJPEG_HIGH, false, false, 0, ioJPEG_ISLOW, 0xC0, 3, 0x22, false},
        {"medium", ioJPEG_YCbCr, ioJPEG_MEDIUM, false, false, 0, ioJPEG_IFAST, 0xC0, 3, 0x21,
         false},
        {"none", ioJPEG_YCbCr, ioJPEG_NONE, false, true, 0, ioJPEG_FLOAT, 0xC0, 3, 0x11, false},
        {"progressive", ioJPEG_YCbCr, ioJPEG_HIGH, true, false, 30, ioJPEG_ISLOW, 0xC2, 3, 0x22,
         false},
        {"optimal", ioJPEG_YCbCr, ioJPEG_HIGH, false, true, 0, ioJPEG_ISLOW, 0xC1, 3, 0x22, false},
        {"grey", ioJPEG_GRAYLEV, ioJPEG_HIGH, false, false, 0, ioJPEG_ISLOW, 0xC0, 1, 0x11, false},
        {"rgb", ioJPEG_RGB, ioJPEG_HIGH, false, false, 0, ioJPEG_ISLOW, 0xC0, 3, 0x11, true},
        {"cmyk", ioJPEG_CMYK, ioJPEG_HIGH, false, false, 0, ioJPEG_ISLOW, 0xC0, 4, 0x11, true},
        {"ycck", ioJPEG_YCbCrK, ioJPEG_HIGH, false, false, 0, ioJPEG_ISLOW, 0xC0, 4, 0x22, true},
    };
    TempDir tmp;
    std::string colourFiles, allFiles;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TIOParams p;
        p.JPEG_Quality = 90;
        p.JPEG_ColorSpace = c.Space;
        p.JPEG_CromaSubsampling = c.Sub;
        p.JPEG_Progressive = c.Progressive;
        p.JPEG_OptimalHuffman = c.Optimal;
        p.JPEG_Smooth = c.Smooth;
        p.JPEG_DCTMethod = c.Dct;
        std::vector<uint8_t> d = EncodeBytes(pic, p, IEWriteJpeg);
        ASSERT_FALSE(d.empty());
        TJpegLayout l = Layout(d);
        // Optimal tables keep the baseline frame type; only the progressive one differs.
        EXPECT_EQ(l.Sof, c.Sof == 0xC1 ? 0xC0 : c.Sof);
        EXPECT_EQ(l.Components, c.Components);
        ASSERT_FALSE(l.Sampling.empty());
        EXPECT_EQ(l.Sampling[0], c.LumaSampling);
        bool adobe = false, jfif = false;
        for (auto& s : l.Segments) {
            adobe |= s.first == kJpegAPP14;
            jfif |= IsJFIFSegment(s.first, s.second);
        }
        EXPECT_EQ(adobe, c.Adobe);
        EXPECT_EQ(jfif, !c.Adobe);
        fs::path f = tmp / (std::string(c.Name) + ".jpg");
        WriteFileBytes(f, d);
        std::string& list = c.Components == 4 ? allFiles : colourFiles;
        list += ' ';
        list += Quote(f);
    }
    allFiles += colourFiles;
    // jpeginfo decodes to RGB and cannot take CMYK; djpeg checks those.
    if (PeerToolAvailable(HaveTool("jpeginfo"), "jpeginfo")) {
        EXPECT_EQ(RunShell("jpeginfo -c" + colourFiles + " | grep -v OK"), 1);
    }
    if (PeerToolAvailable(HaveTool("djpeg"), "djpeg")) {
        EXPECT_EQ(
            RunShell("for f in" + allFiles + "; do djpeg -pnm \"$f\" >/dev/null || exit 1; done"),
            0);
    }
}

// What the writer makes reads back in Pillow with the picture's colours, within the loss of
// quality 90; an ie1g picture is written as a 3-component JPEG of its black and white.
TEST(JpegWriter, PillowReadsWhatWeWrite) {
    TESSALY_REQUIRE_TOOL(RunShell("/usr/bin/python3 -c 'import PIL, numpy' 2>/dev/null") == 0,
                         "Pillow and NumPy");
    TempDir tmp;
    TIEBitmap pic;
    MakePicture(pic, 128, 96);
    TIOParams p;
    p.JPEG_Quality = 90;
    WriteFileBytes(tmp / "colour.jpg", EncodeBytes(pic, p, IEWriteJpeg));
    // Formats other than ie24RGB go through a converted copy.
    for (TIEPixelFormat f : {ie8g, ie16g, ie48RGB, ie8p}) {
        SCOPED_TRACE(PixelFormatName(f));
        TIEBitmap other;
        other.Allocate(16, 16, f);
        other.Fill(0);
        TIOParams po;
        TDecoded r = DecodeBytes(EncodeBytes(other, po, IEWriteJpeg), ReadJpeg);
        ASSERT_TRUE(r.Ok) << r.Reason;
        EXPECT_EQ(r.Bitmap->Width(), 16);
    }
    TIEBitmap bw;
    bw.Allocate(64, 32, ie1g);
    for (int y = 0; y < 32; ++y) {
        uint8_t* row = bw.GetScanLine(y);
        for (int x = 0; x < 64; x += 8) row[x / 8] = (x / 8 + y / 8) % 2 == 0 ? 0xFF : 0x00;
    }
    TIOParams pb;
    std::vector<uint8_t> bwJpeg = EncodeBytes(bw, pb, IEWriteJpeg);
    EXPECT_EQ(Layout(bwJpeg).Components, 3);
    WriteFileBytes(tmp / "bw.jpg", bwJpeg);
    // Pillow writes each decode as raw RGB; the comparison is done here.
    std::string py =
        "import sys\nfrom PIL import Image\n"
        "for n in ('colour', 'bw'):\n"
        "    im = Image.open(sys.argv[1] + '/' + n + '.jpg').convert('RGB')\n"
        "    open(sys.argv[1] + '/' + n + '.rgb', 'wb').write(im.tobytes())\n";
    std::ofstream(tmp / "ref.py") << py;
    ASSERT_EQ(RunShell("/usr/bin/python3 " + Quote(tmp / "ref.py") + " " + Quote(tmp.Path())), 0);
    std::vector<uint8_t> colour = ReadFileBytes(tmp / "colour.rgb");
    ASSERT_EQ(colour.size(), size_t(128 * 96 * 3));
    TDecoded ours = DecodeFile(tmp / "colour.jpg", ReadJpeg);
    ASSERT_TRUE(ours.Ok);
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) {
            TRGB o = pic.Pixels_ie24RGB(x, y), d = ours.Bitmap->Pixels_ie24RGB(x, y);
            const uint8_t* q = &colour[size_t(y * 128 + x) * 3];
            sum += std::abs(q[0] - o.r) + std::abs(q[1] - o.g) + std::abs(q[2] - o.b);
            worst =
                std::max({worst, std::abs(q[0] - d.r), std::abs(q[1] - d.g), std::abs(q[2] - d.b)});
        }
    EXPECT_LT(sum / (128 * 96 * 3), 5.0);  // the loss of quality 90 with sharp edges
    EXPECT_LE(worst, 2);                   // Pillow and we decode the same file alike
    std::vector<uint8_t> mono = ReadFileBytes(tmp / "bw.rgb");
    ASSERT_EQ(mono.size(), size_t(64 * 32 * 3));
    for (int y = 2; y < 32; y += 8)
        for (int x = 2; x < 64; x += 8) {
            int want = (x / 8 + y / 8) % 2 == 0 ? 255 : 0;
            EXPECT_NEAR(mono[size_t(y * 64 + x) * 3], want, 16) << x << "," << y;
        }
}

// Loading a file and saving it again keeps its metadata segments byte for byte, in marker
// order with the EXIF segment first among the APP1 segments.
TEST(JpegCodec, SegmentsSurviveLoadAndSave) {
    fs::path f = CorpusDir() / "jpeg" / "pillow" / "flower2.jpg";
    if (!fs::exists(f)) GTEST_SKIP() << "corpus absent";
    std::vector<uint8_t> d = ReadFileBytes(f);
    // Add a comment after the start marker.
    const std::string text = "Tessaly comment";
    std::vector<uint8_t> com = {0xFF, 0xFE, 0, uint8_t(text.size() + 2)};
    com.insert(com.end(), text.begin(), text.end());
    d.insert(d.begin() + 2, com.begin(), com.end());

    TDecoded r = DecodeBytes(d, ReadJpeg);
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_FALSE(r.Params->XMP_Info.empty());
    EXPECT_FALSE(r.Params->IPTC_Info.Items.empty());
    EXPECT_FALSE(r.Params->InputICC.IsEmpty());
    std::vector<uint8_t> saved = EncodeBytes(*r.Bitmap, *r.Params, IEWriteJpeg);
    ASSERT_FALSE(saved.empty());

    auto keep = [](uint8_t m, const std::vector<uint8_t>& s) {
        return (m == kJpegAPP1 || m == kJpegAPP2 || m == kJpegAPP13 || m == kJpegCOM) &&
               !IsJFIFSegment(m, s);
    };
    std::multimap<uint8_t, std::vector<uint8_t>> before, after;
    for (auto& s : Layout(d).Segments)
        if (keep(s.first, s.second)) before.insert(s);
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> order;
    for (auto& s : Layout(saved).Segments)
        if (keep(s.first, s.second)) {
            after.insert(s);
            order.push_back(s);
        }
    EXPECT_EQ(before, after);
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LE(order[i - 1].first, order[i].first);
    auto firstApp1 =
        std::find_if(order.begin(), order.end(), [](auto& s) { return s.first == kJpegAPP1; });
    ASSERT_NE(firstApp1, order.end());
    EXPECT_TRUE(IsExifSegment(firstApp1->first, firstApp1->second));
}

// Options read from a file carry into the next save: progressive stays progressive, CMYK
// stays CMYK with an Adobe segment.
TEST(JpegCodec, LoadedFormIsSavedAgain) {
    struct Case {
        const char* File;
        uint8_t Sof;
        int Components;
    } cases[] = {
        {"jpeg/image-rs/progressive/cat.jpg", 0xC2, 3},
        {"jpeg/pillow/pil_sample_cmyk.jpg", 0xC0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        fs::path f = CorpusDir() / c.File;
        if (!fs::exists(f)) {
            GTEST_SKIP() << "corpus absent";
        }
        TDecoded r = DecodeFile(f, ReadJpeg);
        ASSERT_TRUE(r.Ok) << r.Reason;
        std::vector<uint8_t> saved = EncodeBytes(*r.Bitmap, *r.Params, IEWriteJpeg);
        TJpegLayout l = Layout(saved);
        EXPECT_EQ(l.Sof, c.Sof);
        EXPECT_EQ(l.Components, c.Components);
        if (c.Components == 4) {
            EXPECT_TRUE(std::any_of(l.Segments.begin(), l.Segments.end(),
                                    [](auto& s) { return s.first == kJpegAPP14; }));
        }
    }
}

// Abbreviated streams as TIFF stores them: the tables in one stream, the image in another.
TEST(JpegReader, SeparateTableStream) {
    TIEBitmap pic;
    MakePicture(pic, 32, 24);
    TIOParams p;
    std::vector<uint8_t> full = EncodeBytes(pic, p, IEWriteJpeg);
    std::vector<uint8_t> tables = {0xFF, 0xD8}, image = {0xFF, 0xD8};
    size_t i = 2;
    while (i + 4 <= full.size() && full[i] == 0xFF && full[i + 1] != 0xDA) {
        size_t len = size_t(full[i + 2]) << 8 | full[i + 3];
        std::vector<uint8_t>& to = full[i + 1] == 0xDB || full[i + 1] == 0xC4 ? tables : image;
        to.insert(to.end(), full.begin() + std::ptrdiff_t(i),
                  full.begin() + std::ptrdiff_t(i + 2 + len));
        i += 2 + len;
    }
    tables.insert(tables.end(), {0xFF, 0xD9});
    image.insert(image.end(), full.begin() + std::ptrdiff_t(i), full.end());

    EXPECT_FALSE(DecodeBytes(image, ReadJpeg).Ok);  // no tables: the image cannot be decoded
    TIEMemoryStream tableStream{std::span<const uint8_t>(tables)};
    TIEMemoryStream imageStream{std::span<const uint8_t>(image)};
    TDecoded withTables =
        DecodeStream(imageStream, [&](TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& Pr) {
            TJpegReadOptions o;
            o.TableStream = &tableStream;
            return IEReadJpeg(S, B, P, Pr, o);
        });
    ASSERT_TRUE(withTables.Ok) << withTables.Reason;
    TDecoded whole = DecodeBytes(full, ReadJpeg);
    for (int y = 0; y < 24; ++y)
        EXPECT_EQ(
            std::memcmp(withTables.Bitmap->GetScanLine(y), whole.Bitmap->GetScanLine(y), 32 * 3),
            0);
}

// With colour management on, a file's profile is applied to the pixels and its APP2
// segments are dropped; with it off, the profile travels with the picture.
TEST(JpegReader, ColourManagedReading) {
    TIEBitmap pic;
    pic.Allocate(16, 16, ie24RGB);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) pic.Pixels_ie24RGB(x, y) = CreateRGB(40, 200, 60);
    TIOParams p;
    p.JPEG_Quality = 100;
    p.InputICC.Assign_AdobeRGB1998();
    ASSERT_TRUE(p.InputICC.IsValid());
    std::vector<uint8_t> d = EncodeBytes(pic, p, IEWriteJpeg);
    TJpegLayout l = Layout(d);
    ASSERT_TRUE(std::any_of(l.Segments.begin(), l.Segments.end(),
                            [](auto& s) { return IsICCSegment(s.first, s.second); }));

    TDecoded plain = DecodeBytes(d, ReadJpeg);
    ASSERT_TRUE(plain.Ok);
    EXPECT_EQ(plain.Bitmap->ColorProfile().Raw(), p.InputICC.Raw());
    EXPECT_GE(plain.Params->JPEG_MarkerList.IndexOf(kJpegAPP2), 0);

    IEGlobalSettings().EnableCMS = true;
    TDecoded managed = DecodeBytes(d, ReadJpeg);
    IEGlobalSettings().EnableCMS = false;
    ASSERT_TRUE(managed.Ok);
    EXPECT_TRUE(managed.Bitmap->ColorProfile().IsEmpty());
    EXPECT_EQ(managed.Params->JPEG_MarkerList.IndexOf(kJpegAPP2), -1);
    // Adobe RGB green is more saturated than sRGB green: red drops, green rises.
    TRGB a = plain.Bitmap->Pixels_ie24RGB(8, 8), b = managed.Bitmap->Pixels_ie24RGB(8, 8);
    EXPECT_LT(b.r + 10, a.r);
    EXPECT_GT(b.g, a.g);
}

// Through the load/save dispatch: stream headers, the resolution fallback of the loader.
TEST(JpegCodec, Dispatch) {
    RegisterCodecs();
    TIEBitmap pic;
    MakePicture(pic, 40, 30);
    TPictureIO io(pic);
    io.StreamHeaders = true;
    io.Params().JPEG_ColorSpace = ioJPEG_RGB;  // no JFIF segment: the file has no resolution
    TIEMemoryStream s;
    ASSERT_TRUE(io.SaveToStream(s, 3));
    std::span<const uint8_t> b = s.Bytes();
    ASSERT_GT(b.size(), 12u);
    EXPECT_EQ(std::memcmp(b.data(), "JFIF\0\0\0\0\0", 8), 0);
    uint32_t len = b[8] | b[9] << 8 | b[10] << 16 | uint32_t(b[11]) << 24;
    EXPECT_EQ(len, b.size() - 12);

    TIEBitmap back;
    TPictureIO in(back);
    in.StreamHeaders = true;
    s.SetPosition(0);
    ASSERT_TRUE(in.LoadFromStream(s, 0)) << in.AbortReason();
    EXPECT_EQ(in.Params().FileType, 3);
    EXPECT_EQ(back.Width(), 40);
    EXPECT_EQ(in.Params().DpiX(), 300);
    EXPECT_EQ(s.Position(), int64_t(b.size()));
}

// IPTC blocks: both forms parse, and the Photoshop form is rebuilt as read.
TEST(JpegMeta, IPTCBlock) {
    std::vector<TIEIPTCInfo> items = {{2, 5, {'T', 'i', 't'}},
                                      {2, 0, {0, 2}},
                                      {2, 25, {}},
                                      {2, 120, std::vector<uint8_t>(40000, 'x')}};
    std::vector<uint8_t> ps = BuildIPTCBlock(items, true);
    EXPECT_EQ(std::memcmp(ps.data(), "Photoshop 3.0\0008BIM\004\004\0\0", 22), 0);
    EXPECT_EQ(ps.size() % 2, 0u);
    std::vector<TIEIPTCInfo> back;
    ASSERT_TRUE(ParseIPTCBlock(ps, back));
    ASSERT_EQ(back.size(), 2u);  // the empty item and the record version are not written
    EXPECT_EQ(back[0], items[0]);
    EXPECT_EQ(back[1], items[3]);
    std::vector<uint8_t> bare = BuildIPTCBlock(items, false);
    EXPECT_EQ(std::vector<uint8_t>(bare.begin(), bare.begin() + 7),
              (std::vector<uint8_t>{0x1C, 2, 0, 0, 2, 0, 2}));
    back.clear();
    ASSERT_TRUE(ParseIPTCBlock(bare, back));
    EXPECT_EQ(back.size(), 3u);
    // A dataset running past the end stops the parsing.
    bare.erase(bare.end() - 10, bare.end());
    back.clear();
    EXPECT_TRUE(ParseIPTCBlock(bare, back));
    EXPECT_EQ(back.size(), 2u);
    // Envelope datasets (record 1) stay before the record version that opens record 2.
    const std::vector<TIEIPTCInfo> withEnvelope = {{1, 90, {0x1B, 0x25, 0x47}}, items[0]};
    EXPECT_EQ(BuildIPTCBlock(withEnvelope, false),
              (std::vector<uint8_t>{0x1C, 1, 90, 0,    3, 0x1B, 0x25, 0x47, 0x1C, 2,   0,  0,
                                    2,    0, 2,  0x1C, 2, 5,    0,    3,    'T',  'i', 't'}));
}

TEST(JpegMeta, ICCChunks) {
    std::vector<uint8_t> profile(70000);
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 7);
    std::vector<TIEMarker> segs = SplitICCProfile(profile);
    ASSERT_EQ(segs.size(), 3u);
    std::swap(segs[0], segs[2]);  // order in the file does not matter
    auto joined = JoinICCSegments(segs);
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, profile);
    segs.pop_back();  // a missing chunk gives no profile rather than a partial one
    EXPECT_FALSE(JoinICCSegments(segs));
}

}  // namespace
}  // namespace tessaly
