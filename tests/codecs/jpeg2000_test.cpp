// JPEG 2000 reader and writer: the corpus against the reference decoder (opj_decompress),
// the damaged files of the corpus, and pictures written here read back by the reference
// decoder and described by opj_dump.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include "codecs/codec_table.h"
#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/jpeg2000/jpeg2000_detect.h"
#include "image/global_settings.h"
#include "io/picture_io.h"
#include "peer_decode.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

bool ReadJ2000(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& Pr) {
    return IEReadJ2000(S, B, P, Pr, false);
}

bool IsPicture(const fs::path& P) {
    const std::string e = P.extension().string();
    return e != ".txt" && P.filename() != "COPYRIGHT";
}

// Runs opj_decompress on every file (tests/tools/opj_reference.py); one result per file.
std::vector<std::optional<TPeerImage>> ReferenceDecodes(const std::vector<fs::path>& Files,
                                                        const TempDir& Tmp) {
    {
        std::ofstream list(Tmp / "list.txt");
        for (const fs::path& f : Files) list << f.string() << '\n';
    }
    const fs::path script = fs::path(TESSALY_TOOLS) / "opj_reference.py";
    const int rc = RunShell("/usr/bin/python3 " + Quote(script) + " " + Quote(Tmp / "list.txt") +
                            " " + Quote(Tmp.Path()));
    EXPECT_EQ(rc, 0) << "opj_reference.py failed";
    std::vector<std::optional<TPeerImage>> out;
    for (size_t i = 0; i < Files.size(); ++i)
        out.push_back(ReadPeerImage(Tmp / (std::to_string(i) + ".opj")));
    return out;
}

// Restores a global setting at the end of a test.
template <typename T>
struct TSettingGuard {
    T& Ref;
    T Old;
    explicit TSettingGuard(T& R) : Ref(R), Old(R) {}
    ~TSettingGuard() { Ref = Old; }
};

class Jpeg2000 : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterCodecs(); }
};

// Every picture of the corpus that the reference decoder decodes loads with its pixels
// (after the colour conversion the file asks for); every other one loads or fails cleanly.
TEST_F(Jpeg2000, CorpusMatchesReferenceDecoder) {
    std::vector<fs::path> files;
    for (const fs::path& f : FilesBelow(CorpusDir() / "jp2"))
        if (IsPicture(f)) files.push_back(f);
    ASSERT_GT(files.size(), 90u);
    TempDir tmp;
    const auto refs = ReferenceDecodes(files, tmp);
    ASSERT_GE(std::count_if(refs.begin(), refs.end(), [](const auto& r) { return bool(r); }), 90);
    // CMYK by the formula the reference decoder uses, not through the press profile.
    TSettingGuard cmyk(IEGlobalSettings().UseCMYKProfile);
    IEGlobalSettings().UseCMYKProfile = false;
    int loaded = 0, refused = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = files[i].lexically_relative(CorpusDir()).string();
        TIOParams opts;
        TDecoded d = DecodeFile(files[i], ReadJ2000, &opts);
        if (!refs[i]) {
            if (d.Ok) {
                std::printf("  reference fails, we load %s\n", name.c_str());
                ++loaded;
            } else {
                EXPECT_FALSE(d.Reason.empty()) << name;
                ++refused;
            }
            continue;
        }
        ASSERT_TRUE(d.Ok) << name << ": " << d.Reason;
        ++loaded;
        // Exact for plain samples; YCC and CMYK conversions round differently by a step or
        // two. The reference decoder applies embedded profiles, which the reader keeps in
        // InputICC without applying (colour management is off by default): the few corpus
        // files with a profile differ by up to 5 steps.
        const bool converted =
            d.Params->J2000_ColorSpace == ioJ2000_YCbCr || d.Params->SamplesPerPixel == 4;
        const int tol = !d.Params->InputICC.IsEmpty() ? 6 : converted ? 2 : 0;
        if (!d.Params->InputICC.IsEmpty() && d.Params->J2000_ColorSpace == ioJ2000_GRAYLEV) {
            // A grey profile changes the tone curve; only the size can be compared.
            EXPECT_EQ(d.Bitmap->Width(), refs[i]->Width) << name;
            EXPECT_EQ(d.Bitmap->Height(), refs[i]->Height) << name;
            continue;
        }
        const std::string diff = ComparePixels(*d.Bitmap, *refs[i], tol);
        EXPECT_TRUE(diff.empty()) << name << ": " << diff;
    }
    std::printf("  %d loaded, %d refused\n", loaded, refused);
}

// The damaged files of the corpus fail cleanly (or load what they hold), each within a
// bounded time. The limits are lowered as in the fuzz target: some declare pictures of
// 400 million pixels, which are within the default limit and would take gigabytes.
TEST_F(Jpeg2000, DamagedFilesFailCleanly) {
    std::vector<fs::path> files;
    for (const char* dir : {"bad/jp2-openjpeg-data", "bad/jp2-pillow"})
        for (const fs::path& f : FilesBelow(CorpusDir() / dir)) files.push_back(f);
    ASSERT_GE(files.size(), 74u);
    int failed = 0;
    for (const fs::path& f : files) {
        TDecoded d;
        TIEFileStream s(f, fmOpenRead);
        TProgressRec progress(d.Aborting);
        progress.Limits.MaxPixels = int64_t(1) << 24;
        const auto start = std::chrono::steady_clock::now();
        try {
            d.Ok = IEReadJ2000(s, *d.Bitmap, *d.Params, progress, false);
        } catch (const std::exception& e) {
            ADD_FAILURE() << f.filename() << " threw " << e.what();
        }
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(secs, 60) << f.filename();
        if (!d.Ok) {
            ++failed;
            EXPECT_TRUE(d.Aborting) << f.filename();
            EXPECT_FALSE(progress.AbortReason.empty()) << f.filename();
        }
    }
    std::printf("  %d of %zu refused\n", failed, files.size());
}

// Content tests and the form of the data decide, not the extension: a code stream named .jp2
// loads, and the first bytes alone tell the forms apart.
TEST_F(Jpeg2000, FormByFirstBytes) {
    const fs::path j2k = CorpusDir() / "jp2/kimageformats/testcard_rgba.j2k";
    const fs::path jp2 = CorpusDir() / "jp2/kimageformats/testcard_rgba.jp2";
    TIEFileStream a(j2k, fmOpenRead), b(jp2, fmOpenRead);
    EXPECT_TRUE(IsJ2K(a));
    EXPECT_FALSE(IsJP2(a));
    EXPECT_TRUE(IsJP2(b));
    EXPECT_FALSE(IsJ2K(b));
    EXPECT_EQ(a.Position(), 0);
    TIEMemoryStream tiny(std::vector<uint8_t>{0xFF, 0x4F});
    EXPECT_FALSE(IsJ2K(tiny));
    TPictureIO io;
    ASSERT_TRUE(io.LoadFromFile(j2k, int(ioJP2))) << io.AbortReason();
    EXPECT_EQ(io.Params().FileType, int(ioJP2));
    EXPECT_TRUE(io.IEBitmap().HasAlphaChannel());
}

// A picture with every byte value in every channel, so that a lossy path cannot pass for
// a lossless one.
void FillPattern(TIEBitmap& B) {
    uint32_t seed = 12345;
    for (int y = 0; y < B.Height(); ++y) {
        uint8_t* row = B.GetScanLine(y);
        for (int64_t i = 0; i < B.RowLen(); ++i) {
            seed = seed * 1103515245 + 12345;
            row[i] = uint8_t((seed >> 16) ^ (i + y));
        }
    }
}

bool SamePixels(TIEBitmap& A, TIEBitmap& B) {
    if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
    for (int y = 0; y < A.Height(); ++y)
        for (int x = 0; x < A.Width(); ++x)
            if (!(A.GetPixels(x, y) == B.GetPixels(x, y))) return false;
    return true;
}

std::vector<uint8_t> Write(TIEBitmap& B, TIOParams& P, TJ2000Form Form) {
    return EncodeBytes(B, P, [Form](TIEStream& S, TIEBitmap& Bm, TIOParams& Pm, TProgressRec& Pr) {
        return IEWriteJ2000(S, Bm, Pm, Pr, Form);
    });
}

// What opj_dump says about a file.
std::string Dump(const fs::path& File) {
    TempDir tmp;
    RunShell("opj_dump -i " + Quote(File) + " -o " + Quote(tmp / "dump.txt") + " >/dev/null 2>&1");
    const std::vector<uint8_t> d = ReadFileBytes(tmp / "dump.txt");
    return std::string(d.begin(), d.end());
}

// Lossless writes of every layout the writer takes, in both forms, read back exactly by
// the reference decoder and by the reader; the alpha channel travels as opacity.
TEST_F(Jpeg2000, LosslessWritesDecodeExactly) {
    struct Case {
        TIEPixelFormat Format;
        TIOJ2000ColorSpace Space;
        bool Alpha;
        int Width, Height;
    };
    const Case cases[] = {
        {ie24RGB, ioJ2000_RGB, false, 67, 45},  {ie24RGB, ioJ2000_RGB, true, 40, 33},
        {ie8g, ioJ2000_GRAYLEV, false, 50, 31}, {ie16g, ioJ2000_GRAYLEV, false, 33, 20},
        {ie48RGB, ioJ2000_RGB, false, 21, 19},  {ie1g, ioJ2000_GRAYLEV, false, 70, 9},
        {ie8g, ioJ2000_GRAYLEV, true, 8, 8},    {ie24RGB, ioJ2000_RGB, false, 1, 1},
    };
    TempDir tmp;
    std::vector<fs::path> files;
    std::vector<std::unique_ptr<TIEBitmap>> sources;
    for (const Case& c : cases) {
        for (TJ2000Form form : {TJ2000Form::JP2, TJ2000Form::CodeStream}) {
            auto b = std::make_unique<TIEBitmap>(c.Width, c.Height, c.Format);
            FillPattern(*b);
            if (c.Alpha) {
                TIEBitmap* a = b->GetAlphaChannel();
                for (int y = 0; y < c.Height; ++y)
                    for (int x = 0; x < c.Width; ++x) a->GetScanLine(y)[x] = uint8_t(x * 7 + y);
            }
            TIOParams p;
            p.J2000_ColorSpace = c.Space;
            p.J2000_Rate = 1;
            const std::vector<uint8_t> data = Write(*b, p, form);
            ASSERT_FALSE(data.empty()) << PixelFormatName(c.Format);
            TDecoded d = DecodeBytes(data, ReadJ2000);
            ASSERT_TRUE(d.Ok) << d.Reason;
            EXPECT_EQ(d.Bitmap->PixelFormat(), c.Format == ie1g && c.Alpha ? ie8g : c.Format);
            EXPECT_TRUE(SamePixels(*b, *d.Bitmap)) << PixelFormatName(c.Format);
            if (c.Format == ie16g) {
                EXPECT_EQ(std::memcmp(b->GetScanLine(3), d.Bitmap->GetScanLine(3), 2 * c.Width), 0);
            }
            ASSERT_EQ(d.Bitmap->HasAlphaChannel(), c.Alpha);
            if (c.Alpha) {
                EXPECT_EQ(
                    std::memcmp(b->GetAlphaChannel()->GetScanLine(c.Height - 1),
                                d.Bitmap->GetAlphaChannelOpt()->GetScanLine(c.Height - 1), c.Width),
                    0);
            }
            const fs::path f =
                tmp / (std::to_string(files.size()) + (form == TJ2000Form::JP2 ? ".jp2" : ".j2k"));
            WriteFileBytes(f, data);
            files.push_back(f);
            sources.push_back(std::move(b));
        }
    }
    const auto refs = ReferenceDecodes(files, tmp);
    for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(refs[i]) << "opj_decompress cannot read " << files[i];
        EXPECT_EQ(ComparePixels(*sources[i], *refs[i], 0), "") << files[i];
    }
}

// The options reach the code stream: opj_dump shows the tiling under the memory threshold
// (286 x 286 tiles for 2000 x 2000 RGB under 1 MB), the progression order, the wavelet
// (reversible only when lossless) and the resolution levels.
TEST_F(Jpeg2000, OptionsShowInTheCodeStream) {
    TSettingGuard threshold(IEGlobalSettings().JPEG2000SliceMemoryThreshold);
    TempDir tmp;
    struct Case {
        int Width, Height;
        int64_t Threshold;
        double Rate, Quality;
        TIOJ2000ScalableBy Scalable;
        const char* Expect[4];
    };
    const Case cases[] = {
        {2000,
         2000,
         1000000,
         0.95,
         100,
         ioJ2000_Rate,
         {"tdx=286, tdy=286", "prg=0\n", "qmfbid=0", "numresolutions=6"}},
        {300,
         200,
         0,
         1,
         100,
         ioJ2000_Resolution,
         {"tdx=300, tdy=200", "prg=0x1", "qmfbid=1", "numresolutions=6"}},
        {8,
         8,
         0,
         1,
         100,
         ioJ2000_Rate,
         {"tdx=8, tdy=8", "prg=0\n", "qmfbid=1", "numresolutions=4"}},
        {100,
         60,
         0,
         1,
         50,
         ioJ2000_Rate,
         {"tdx=100, tdy=60", "prg=0\n", "qmfbid=0", "numresolutions=6"}},
        {64,
         64,
         0,
         0,
         100,
         ioJ2000_Rate,
         {"tdx=64, tdy=64", "prg=0\n", "qmfbid=0", "numresolutions=6"}},
        {64,
         64,
         100,
         1,
         100,
         ioJ2000_Rate,
         {"tdx=2, tdy=2", "prg=0\n", "qmfbid=1", "numresolutions=2"}},
    };
    for (const Case& c : cases) {
        IEGlobalSettings().JPEG2000SliceMemoryThreshold = c.Threshold;
        TIEBitmap b(c.Width, c.Height, ie24RGB);
        if (c.Width < 1000)
            FillPattern(b);
        else
            b.Fill(0x336699);  // flat: the big picture is about the tiling, and encodes fast
        TIOParams p;
        p.J2000_Rate = c.Rate;
        p.J2000_Quality = c.Quality;
        p.J2000_ScalableBy = c.Scalable;
        const std::vector<uint8_t> data = Write(b, p, TJ2000Form::CodeStream);
        ASSERT_FALSE(data.empty()) << c.Width << "x" << c.Height;
        WriteFileBytes(tmp / "o.j2k", data);
        const std::string dump = Dump(tmp / "o.j2k");
        for (const char* e : c.Expect)
            EXPECT_NE(dump.find(e), std::string::npos) << e << "\n" << dump.substr(0, 900);
        TDecoded d = DecodeBytes(data, ReadJ2000);
        EXPECT_TRUE(d.Ok) << d.Reason;
    }
}

TEST_F(Jpeg2000, TileAndSliceSizes) {
    EXPECT_EQ(J2000TileSize(2000, 2000, 3, 1000000).Width, 286);
    EXPECT_EQ(J2000TileSize(2000, 2000, 3, 1 << 20).Height, 286);
    EXPECT_EQ(J2000TileSize(2000, 1000, 3, 0).Width, 2000);
    EXPECT_EQ(J2000TileSize(640, 480, 4, 1).Width, 4);  // never 0; at most 255 x 255 tiles
    EXPECT_EQ(J2000TileSize(3, 1, 4, 1).Width, 2);
    EXPECT_EQ(J2000SliceRows(1000, 1000, 3, 0), 1000);
    EXPECT_EQ(J2000SliceRows(1000, 1000, 3, 12000000), 1000);
    EXPECT_EQ(J2000SliceRows(1000, 1000, 3, 6000000), 333);  // 1000 / 3: 2 is not below
    EXPECT_EQ(J2000SliceRows(1000, 1000, 3, 1), 1);
    EXPECT_EQ(J2000AutoReduce(1000, 800, 0, 0), 0);
    EXPECT_EQ(J2000AutoReduce(1000, 800, 250, 100), 2);
    EXPECT_EQ(J2000AutoReduce(100000, 100000, 1, 1), 5);
    EXPECT_EQ(J2000AutoReduce(100, 100, 400, 400), 0);
}

// Decoding in slices under a small memory threshold gives the same picture as one decode,
// for a tiled stream, subsampled components and a reduced decode.
TEST_F(Jpeg2000, SlicedDecodeMatchesWholeDecode) {
    TSettingGuard threshold(IEGlobalSettings().JPEG2000SliceMemoryThreshold);
    const char* files[] = {"jp2/pillow/test-card-lossy-tiled.jp2",
                           "jp2/openjpeg-data/nonregression/issue411-ycc420.jp2",
                           "jp2/openjpeg-data/conformance/p0_02.j2k",
                           "jp2/kimageformats/testcard_rgba.jp2"};
    for (const char* f : files) {
        for (int reduce : {0, 1}) {
            TIOParams opts;
            opts.J2000_Reduce = reduce;
            IEGlobalSettings().JPEG2000SliceMemoryThreshold = 0;
            TDecoded whole = DecodeFile(CorpusDir() / f, ReadJ2000, &opts);
            ASSERT_TRUE(whole.Ok) << f << whole.Reason;
            IEGlobalSettings().JPEG2000SliceMemoryThreshold =
                int64_t(whole.Bitmap->Width()) * 4 * 4 * 7;  // about 7 rows per slice
            TDecoded sliced = DecodeFile(CorpusDir() / f, ReadJ2000, &opts);
            ASSERT_TRUE(sliced.Ok) << f << sliced.Reason;
            EXPECT_TRUE(SamePixels(*whole.Bitmap, *sliced.Bitmap)) << f << " reduce " << reduce;
            EXPECT_EQ(whole.Bitmap->HasAlphaChannel(), sliced.Bitmap->HasAlphaChannel());
        }
    }
}

// Reduction halves the size per level; the automatic level comes from the wanted size and
// a level beyond the stream's resolutions is held below their count.
TEST_F(Jpeg2000, Reduce) {
    const fs::path f = CorpusDir() / "jp2/pillow/test-card-lossless.jp2";  // 640 x 480
    struct Case {
        int Reduce, WantW, WantH, W, H;
    };
    const Case cases[] = {{0, 0, 0, 640, 480},  {1, 0, 0, 320, 240},      {2, 0, 0, 160, 120},
                          {-1, 0, 0, 640, 480}, {-1, 150, 150, 320, 240}, {-1, 640, 1, 640, 480},
                          {40, 0, 0, 20, 15}};
    for (const Case& c : cases) {
        TIOParams opts;
        opts.J2000_Reduce = c.Reduce;
        opts.Width = c.WantW;
        opts.Height = c.WantH;
        TDecoded d = DecodeFile(f, ReadJ2000, &opts);
        ASSERT_TRUE(d.Ok) << d.Reason;
        EXPECT_EQ(d.Bitmap->Width(), c.W) << c.Reduce;
        EXPECT_EQ(d.Bitmap->Height(), c.H) << c.Reduce;
        EXPECT_EQ(d.Params->OriginalWidth, 640);
        EXPECT_EQ(d.Params->Width, c.W);
    }
}

}  // namespace
}  // namespace tessaly
