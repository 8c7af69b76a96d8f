// The per-file pipeline behind every front end: the batch (command line and library),
// `convert` and the window's preview, given the same settings, write the same bytes and show
// the same pixels; and the size rule gives the same pictures on the streamed and the
// whole-picture paths for every filter `convert` offers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/batch/file_pipeline.h"
#include "app/batch/output_file.h"
#include "app/batch/output_formats.h"
#include "app/batch/resample_hooks.h"
#include "cli_harness.h"
#include "codecs/codec_table.h"
#include "image/bitmap.h"
#include "io/picture_io.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = TESSALY_CORPUS;
// A grey (one-component) baseline JPEG of 508 x 349.
const fs::path kGreyJpeg = kCorpus / "jpeg" / "commons-imaging" / "image.jpeg";

int FormatIndex(std::string_view Word) {
    const auto formats = OutputFormats();
    for (size_t i = 0; i < formats.size(); ++i)
        if (formats[i].Word == Word) return int(i);
    ADD_FAILURE() << "no output format " << Word;
    return 0;
}

// Same size, pixel format and pixel bytes (row padding left out).
::testing::AssertionResult SamePixels(const TIEBitmap& A, const TIEBitmap& B) {
    if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat())
        return ::testing::AssertionFailure()
               << A.Width() << "x" << A.Height() << " format " << int(A.PixelFormat()) << " vs "
               << B.Width() << "x" << B.Height() << " format " << int(B.PixelFormat());
    const size_t bytes = (size_t(A.Width()) * size_t(A.BitCount()) + 7) / 8;
    for (int y = 0; y < A.Height(); ++y)
        if (!std::equal(A.GetScanLine(y), A.GetScanLine(y) + bytes, B.GetScanLine(y)))
            return ::testing::AssertionFailure() << "row " << y << " differs";
    return ::testing::AssertionSuccess();
}

class FilePipeline : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        RegisterCodecs();
        InstallResampleHooks();
    }
    TTempDir fDir;
};

// One set of settings in each front end's terms.
struct TFrontEndCase {
    const char* Name;
    fs::path Source;
    std::vector<std::string> BatchOptions;       // tessaly-cli batch
    std::vector<std::string> ConvertOptions;     // tessaly-cli convert
    std::string OutputName;                      // what both write
    std::function<void(BatchSettings&)> Window;  // the settings the window gives
    bool Sepia = false;                          // the output must be coloured
};

TEST_F(FilePipeline, BatchConvertAndPreviewAgree) {
    const std::vector<TFrontEndCase> cases = {
        {"sepia on a grey JPEG, kept a JPEG",
         kGreyJpeg,
         {"--effect", "sepia"},
         {"--effect", "sepia"},
         "image.jpeg",
         [](BatchSettings& s) { s.Sepia = true; },
         true},
        {"sepia on a grey JPEG, shrunk as rows stream, as PNG",
         kGreyJpeg,
         {"--effect", "sepia", "--shrink", "--width", "200", "--height", "150", "--format", "png"},
         {"--effect", "sepia", "--resize", "200x150", "--keep-aspect"},
         "image.png",
         [](BatchSettings& s) {
             s.Sepia = true;
             s.ShrinkLarger = true;
             s.TargetWidth = 200;
             s.TargetHeight = 150;
             s.OutputFormatIndex = FormatIndex("png");
         },
         true},
        {"negative, enlarged to exactly 300 x 100, JPEG quality 75",
         kCorpus / "png" / "pngsuite" / "basn2c08.png",
         {"--effect", "negative", "--enlarge", "--no-keep-aspect", "--width", "300", "--height",
          "100", "--format", "jpg", "-o", "JPEG_Quality=75"},
         {"--effect", "negative", "--resize", "300x100", "-o", "JPEG_Quality=75"},
         "basn2c08.jpg",
         [](BatchSettings& s) {
             s.Negative = true;
             s.EnlargeSmaller = true;
             s.KeepAspect = false;
             s.TargetWidth = 300;
             s.TargetHeight = 100;
             s.OutputFormatIndex = FormatIndex("jpg");
             s.SaveOptions = {{"JPEG_Quality", "75"}};
         }},
        {"turned upright, shrunk, metadata stripped",
         kCorpus / "jpeg" / "exif-orientation-examples" / "Portrait_6.jpg",
         {"--auto-orient", "--shrink", "--width", "300", "--height", "300", "--metadata", "strip"},
         {"--auto-orient", "--resize", "300x300", "--keep-aspect", "--metadata", "strip"},
         "Portrait_6.jpg",
         [](BatchSettings& s) {
             s.AutoOrient = true;
             s.ShrinkLarger = true;
             s.TargetWidth = s.TargetHeight = 300;
             s.Metadata = TMetadataChoice::Strip;
         }},
    };
    for (const TFrontEndCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path dir = fDir / c.OutputName;
        for (const char* sub : {"batch", "convert", "library"}) fs::create_directories(dir / sub);

        std::vector<std::string> args{"batch", "--quiet", "--out", (dir / "batch").string()};
        args.insert(args.end(), c.BatchOptions.begin(), c.BatchOptions.end());
        args.push_back(c.Source.string());
        TCliRun r = RunCli(args);
        ASSERT_EQ(r.Status, 0) << r.Out << r.Err;

        args = {"convert"};
        args.insert(args.end(), c.ConvertOptions.begin(), c.ConvertOptions.end());
        args.push_back(c.Source.string());
        args.push_back((dir / "convert" / c.OutputName).string());
        r = RunCli(args);
        ASSERT_EQ(r.Status, 0) << r.Err;

        // The window's settings, run by the library and shown by the preview.
        BatchSettings s;
        s.Files = {c.Source};
        s.OutputFolder = dir / "library";
        c.Window(s);
        TIEBitmap processed;
        BatchCallbacks cb;
        cb.OnProcessed = [&](size_t, const TIEBitmap& Picture) { processed.Assign(Picture); };
        const BatchResult run = RunBatch(s, cb);
        ASSERT_EQ(run.Outcomes.size(), 1u);
        ASSERT_EQ(run.Outcomes[0].Status, TFileStatus::Saved) << run.Outcomes[0].Error;
        TIEBitmap preview;
        std::string error;
        ASSERT_TRUE(PreviewFirstFile(s, preview, error)) << error;

        const std::string written = ReadBytes(dir / "batch" / c.OutputName);
        ASSERT_FALSE(written.empty());
        EXPECT_TRUE(written == ReadBytes(dir / "convert" / c.OutputName)) << "convert differs";
        EXPECT_TRUE(written == ReadBytes(dir / "library" / c.OutputName)) << "library differs";
        EXPECT_TRUE(SamePixels(preview, processed));
        if (fs::path(c.OutputName).extension() == ".png") {
            // A lossless output holds exactly the pixels the preview shows.
            TIEBitmap loaded;
            TPictureIO io(loaded);
            ASSERT_TRUE(io.LoadFromFile(dir / "convert" / c.OutputName, true));
            EXPECT_TRUE(SamePixels(preview, loaded));
        }
        if (c.Sepia) {
            // An independent decoder sees a coloured picture: sepia's red above its blue.
            ASSERT_TRUE(HavePillow()) << "Pillow (python3-pil) is installed by the scripts";
            EXPECT_EQ(PillowMode(dir / "convert" / c.OutputName), "RGB");
            const std::optional<TRgbPicture> p = DecodeWithPillow(dir / "convert" / c.OutputName);
            ASSERT_TRUE(p);
            const size_t mid =
                (size_t(p->Height / 2) * size_t(p->Width) + size_t(p->Width / 2)) * 3;
            EXPECT_GT(p->Rgb[mid], p->Rgb[mid + 2] + 10);
        }
    }
}

TEST_F(FilePipeline, SizeRuleStreamedAndWholeGiveTheSamePicture) {
    // convert's requests (every picture resampled; 0 keeps a side, -1 derives it) with
    // several filters, on a JPEG whose rows stream and on a PNG.
    struct TRequest {
        int Width, Height;
        bool KeepAspect;
    };
    const TRequest requests[] = {
        {100, -1, false}, {0, 50, false}, {123, 77, true}, {700, 20, false}};
    const TResampleFilter filters[] = {rfLanczos3, rfTriangle, rfMitchell, rfBicubic,
                                       rfNearest,  rfNone,     rfBSpline};
    size_t streamedCount = 0;
    for (const fs::path& source :
         {kGreyJpeg, kCorpus / "jpeg" / "exif-orientation-examples" / "Landscape_1.jpg",
          kCorpus / "png" / "pngsuite" / "basn2c08.png"})
        for (const TRequest& q : requests)
            for (TResampleFilter f : filters) {
                SCOPED_TRACE(source.filename().string() + " " + std::to_string(q.Width) + "x" +
                             std::to_string(q.Height) + " filter " + std::to_string(int(f)));
                BatchSettings s;
                s.ResampleAlways = true;
                s.TargetWidth = q.Width;
                s.TargetHeight = q.Height;
                s.KeepAspect = q.KeepAspect;
                s.ResampleFilter = f;
                TFilePipeline streamed, whole;
                FileOutcome a, b;
                s.StreamRows = true;
                ASSERT_TRUE(streamed.Process(source, s, a)) << a.Error;
                s.StreamRows = false;
                ASSERT_TRUE(whole.Process(source, s, b)) << b.Error;
                EXPECT_FALSE(b.Streamed);
                streamedCount += a.Streamed;
                EXPECT_TRUE(SamePixels(streamed.Picture(), whole.Picture()));
            }
    // The JPEGs stream for the filters of the general path.
    EXPECT_GE(streamedCount, 16u);
}

TEST_F(FilePipeline, AutoAdjustDpiEvensOutTheResolutionBeforeTheSizeRule) {
    // A 40 x 20 JPEG of 100 x 50 dpi (JFIF densities, exact), written by Pillow.
    ASSERT_TRUE(HavePillow()) << "Pillow (python3-pil) is installed by the scripts";
    const fs::path in = fDir / "fax.jpg";
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                           "im = Image.linear_gradient('L').resize((40, 20)).convert('RGB'); "
                           "im.save(sys.argv[1], dpi=(100, 50), quality=95)\" '" +
                           in.string() + "'")
                              .c_str()),
              0);
    // Wider than high: the height is scaled by 100 / 50, and both resolutions say 100.
    TCliRun r = RunCli({"convert", "--auto-adjust-dpi", in.string(), (fDir / "even.png").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::optional<TRgbPicture> p = DecodeWithPillow(fDir / "even.png");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Width, 40);
    EXPECT_EQ(p->Height, 40);
    r = RunCli({"info", "--auto-adjust-dpi", in.string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const char* line : {"\nWidth=40\n", "\nHeight=40\n", "\nDpiX=100\n", "\nDpiY=100\n"})
        EXPECT_NE(r.Out.find(line), std::string::npos) << line << r.Out;
    // Without the option the picture keeps its size.
    r = RunCli({"convert", in.string(), (fDir / "plain.png").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    p = DecodeWithPillow(fDir / "plain.png");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Height, 20);

    // The size rule sees the evened picture, whether the reader could stream its rows or not.
    BatchSettings s;
    s.Files = {in};
    s.AutoAdjustDPI = true;
    s.ShrinkLarger = true;
    s.TargetWidth = s.TargetHeight = 30;
    std::string bytes[2];
    for (bool stream : {true, false}) {
        s.StreamRows = stream;
        TFilePipeline pipeline;
        FileOutcome facts;
        ASSERT_TRUE(pipeline.Process(in, s, facts)) << facts.Error;
        EXPECT_EQ(facts.OutputWidth, 30);
        EXPECT_EQ(facts.OutputHeight, 30);
        std::optional<TOutputFile> file;
        const fs::path out = fDir / (stream ? "stream.png" : "whole.png");
        ASSERT_EQ(pipeline.Save(out, false, facts, file), TFileStatus::Saved) << facts.Error;
        ASSERT_EQ(file->Commit(out), TCommitResult::Committed);
        bytes[stream] = ReadBytes(out);
    }
    EXPECT_TRUE(bytes[0] == bytes[1]);
}

// A file written at several sizes is loaded once for all of them where it can: its rows
// streamed through one resampler per size, or the picture held whole; in fast mode only when
// every size decodes at one scale, and not when the resamplers together would pass the memory
// limit. Each further size has the pixels a load for that size alone gives.
TEST_F(FilePipeline, SeveralSizesShareOneLoadWhereTheyCan) {
    const fs::path photo = kCorpus / "photos" / "Nikon_D90.jpg";
    enum TShared { None, Streamed, Whole };
    struct Case {
        const char* Name;
        fs::path File;
        std::vector<TOutputSize> Sizes;
        bool Fast;
        int64_t MaxMemory;
        TShared Shared;
    };
    const Case cases[] = {
        {"photo", photo, {{1024, 768, ""}, {320, 240, "{name}-s"}}, false, 0, Streamed},
        {"hd photo",
         kCorpus / "hdp/glencoe-jxrlib/sample.jxr",
         {{200, 200, ""}, {50, 50, "{name}-s"}},
         false,
         0,
         Whole},
        {"turned",
         kCorpus / "jpeg/exif-orientation-examples/Portrait_6.jpg",
         {{200, 200, ""}, {50, 50, "{name}-s"}},
         false,
         0,
         Whole},
        {"fast, one scale", photo, {{320, 240, ""}, {300, 225, "{name}-s"}}, true, 0, Streamed},
        {"fast, two scales", photo, {{1024, 768, ""}, {100, 100, "{name}-s"}}, true, 0, None},
        {"memory", photo, {{2000, 2000, ""}, {1000, 1000, "{name}-s"}}, false, 30 << 20, None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BatchSettings s;
        s.Files = {c.File};
        s.ShrinkLarger = true;
        s.AutoOrient = true;
        s.Fast = c.Fast;
        s.MaxMemory = c.MaxMemory;
        s.Sizes = c.Sizes;
        const std::vector<BatchSettings> sizes = SizeVariants(s);
        TFilePipeline shared;
        FileOutcome facts;
        const bool processed = shared.Process(c.File, sizes[0], facts, sizes);
        if (c.Shared == None) {
            EXPECT_FALSE(processed && shared.CanProcessAgain());
            continue;
        }
        ASSERT_TRUE(processed) << facts.Error;
        ASSERT_TRUE(shared.CanProcessAgain());
        FileOutcome again;
        ASSERT_TRUE(shared.ProcessAgain(1, again)) << again.Error;
        EXPECT_EQ(again.Streamed, c.Shared == Streamed);
        TFilePipeline alone;
        ASSERT_TRUE(alone.Process(c.File, sizes[1], facts));
        EXPECT_TRUE(SamePixels(shared.Picture(), alone.Picture()));
        EXPECT_EQ(again.SourceWidth, facts.SourceWidth);
    }
}

}  // namespace
}  // namespace tessaly::test
