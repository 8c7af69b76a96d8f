// Rows streamed from the reader through the resampler give the very files that loading the
// whole picture and resampling it gives; --fast keeps the sizes and stays close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/batch/resample_hooks.h"
#include "cli_harness.h"
#include "codecs/codec_table.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/picture_io.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesBelow(const fs::path& Folder, std::vector<std::string> Extensions) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(Folder)) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (std::find(Extensions.begin(), Extensions.end(), ext) != Extensions.end())
            out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Writes late.png and early.png into Dir: the same 90 x 40 picture with an eXIf chunk
// (orientation 6) behind the picture data and before it.
void MakeTurnedPngs(const fs::path& Dir) {
    const std::string script = R"(
import struct, sys, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
w, h = 90, 40
raw = b''.join(b'\0' + bytes((x * 7 + y * 3) % 256 for x in range(w) for _ in range(3))
               for y in range(h))
# A big-endian TIFF header and a first directory with one entry: Orientation (274) = 6.
exif = b'MM\0\x2a\0\0\0\x08' + struct.pack('>HHHIHH', 1, 274, 3, 1, 6, 0) + b'\0\0\0\0'
head = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
data = chunk(b'IDAT', zlib.compress(raw))
end = chunk(b'IEND', b'')
open(sys.argv[1] + '/late.png', 'wb').write(head + data + chunk(b'eXIf', exif) + end)
open(sys.argv[1] + '/early.png', 'wb').write(head + chunk(b'eXIf', exif) + data + end)
)";
    WriteBytes(Dir / "make.py", script);
    ASSERT_EQ(std::system(
                  ("/usr/bin/python3 " + (Dir / "make.py").string() + " " + Dir.string()).c_str()),
              0);
}

class BatchStream : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        RegisterCodecs();
        InstallResampleHooks();
    }

    // Runs Settings into a fresh folder Name, streamed or whole.
    BatchResult Run(BatchSettings Settings, const std::string& Name, bool Stream) {
        Settings.OutputFolder = fDir / Name;
        fs::create_directory(Settings.OutputFolder);
        Settings.StreamRows = Stream;
        return RunBatch(Settings);
    }

    // Same outcomes and byte-identical files, streamed and whole; returns how many files
    // were streamed.
    size_t ExpectSameFiles(const BatchSettings& Settings, const std::string& Name) {
        const BatchResult streamed = Run(Settings, Name + "-stream", true);
        const BatchResult whole = Run(Settings, Name + "-whole", false);
        EXPECT_EQ(streamed.End, TBatchEnd::Completed);
        EXPECT_EQ(streamed.Outcomes.size(), whole.Outcomes.size());
        size_t n = 0;
        for (size_t i = 0; i < std::min(streamed.Outcomes.size(), whole.Outcomes.size()); ++i) {
            const FileOutcome& a = streamed.Outcomes[i];
            const FileOutcome& b = whole.Outcomes[i];
            EXPECT_FALSE(b.Streamed);
            n += a.Streamed;
            EXPECT_EQ(a.StatusText, b.StatusText) << Settings.Files[i];
            EXPECT_EQ(a.Error, b.Error) << Settings.Files[i];
            EXPECT_EQ(a.SourceWidth, b.SourceWidth) << Settings.Files[i];
            EXPECT_EQ(a.OutputWidth, b.OutputWidth) << Settings.Files[i];
            EXPECT_EQ(a.OutputHeight, b.OutputHeight) << Settings.Files[i];
            if (a.Status == TFileStatus::Saved && b.Status == TFileStatus::Saved) {
                EXPECT_TRUE(ReadBytes(a.OutputPath) == ReadBytes(b.OutputPath))
                    << Settings.Files[i] << " gives other bytes when streamed";
            }
        }
        return n;
    }

    // ExpectSameFiles for each file as a run of its own with one job: a file alone leaves a
    // core free, and a second thread passes its bands while the reader decodes.
    size_t ExpectSameFilesEachAlone(const BatchSettings& Settings, const std::string& Name) {
        size_t n = 0;
        for (size_t i = 0; i < Settings.Files.size(); ++i) {
            BatchSettings one = Settings;
            one.Files = {Settings.Files[i]};
            one.Jobs = 1;
            n += ExpectSameFiles(one, Name + "-" + std::to_string(i));
        }
        return n;
    }

    // The files reduced into a small box with two workers, then stretched into a wide one
    // each alone (rows read and written at other rates, on two threads); more than
    // MinStreamed streamed in each.
    void ExpectSameFilesSmallAndWide(BatchSettings s, size_t MinStreamed) {
        s.TargetWidth = 37;
        s.TargetHeight = 29;
        s.ShrinkLarger = s.EnlargeSmaller = true;
        s.OutputFormatIndex = 5;  // PNG: the pixels exactly
        s.Jobs = 2;
        EXPECT_GT(ExpectSameFiles(s, "small"), MinStreamed);
        s.TargetWidth = 300;
        s.TargetHeight = 20;
        s.KeepAspect = false;
        EXPECT_GT(ExpectSameFilesEachAlone(s, "wide"), MinStreamed);
    }

    TTempDir fDir;
};

TEST_F(BatchStream, CorpusJpegsAndPngsGiveTheSameFilesAsTheWholePicture) {
    // Every JPEG (grey, CMYK, progressive, odd sizes, damaged ones) and PNG (every depth and
    // colour type, interlaced ones through their even rows held, with transparency, damaged
    // ones) of the corpus, reduced into a
    // small box and enlarged into a larger one without keeping the aspect.
    BatchSettings s;
    s.Files = FilesBelow(fs::path(TESSALY_CORPUS) / "jpeg", {".jpg", ".jpeg"});
    ASSERT_GT(s.Files.size(), 100u);
    const std::vector<fs::path> pngs = FilesBelow(fs::path(TESSALY_CORPUS) / "png", {".png"});
    ASSERT_GT(pngs.size(), 100u);
    s.Files.insert(s.Files.end(), pngs.begin(), pngs.end());
    s.TargetWidth = 61;
    s.TargetHeight = 47;
    s.ShrinkLarger = s.EnlargeSmaller = true;
    s.OutputFormatIndex = 5;  // PNG: the pixels exactly
    s.Jobs = 2;
    s.AutoOrient = true;  // as the programs run: turned pictures are loaded whole
    EXPECT_GT(ExpectSameFiles(s, "small"), s.Files.size() / 2);

    // Every third file (each file is written and synced: the run's time is mostly that).
    std::vector<fs::path> some;
    for (size_t i = 0; i < s.Files.size(); i += 3) some.push_back(s.Files[i]);
    s.Files = some;
    s.TargetWidth = 150;
    s.TargetHeight = 90;
    s.KeepAspect = false;
    s.ShrinkLarger = false;
    s.Negative = true;  // effects come after the resample, so they stream too
    EXPECT_GT(ExpectSameFiles(s, "large"), s.Files.size() / 4);
}

TEST_F(BatchStream, CorpusTiffsGiveTheSameFilesAsTheWholePicture) {
    // Strips and tiles of every compression, chunky and planar, palette, grey, CMYK, YCbCr,
    // L*a*b*, 1 to 64 bits, damaged strips and missing offsets: those read into 24-bit colour
    // without alpha stream, the rest are loaded whole.
    BatchSettings s;
    s.Files = FilesBelow(fs::path(TESSALY_CORPUS) / "tiff", {".tif", ".tiff"});
    ASSERT_GT(s.Files.size(), 150u);
    s.TargetWidth = 53;
    s.TargetHeight = 41;
    s.ShrinkLarger = s.EnlargeSmaller = true;
    s.OutputFormatIndex = 5;
    s.Jobs = 2;
    s.AutoOrient = true;  // pages that record a turn are loaded whole
    EXPECT_GT(ExpectSameFiles(s, "small"), s.Files.size() / 3);
    s.TargetWidth = 170;
    s.TargetHeight = 110;
    s.KeepAspect = false;
    s.AutoOrient = false;
    EXPECT_GT(ExpectSameFilesEachAlone(s, "large"), s.Files.size() / 3);
}

TEST_F(BatchStream, CorpusBmpsPnmsAndPcxsGiveTheSameFilesAsTheWholePicture) {
    // BMP stored bottom-up and top-down, every depth, bit fields, files whose last row lacks
    // its padding; PNM in text and binary, 8 and 16 bits, odd maximum values; PCX of every
    // layout. RLE BMPs, bilevel and alpha files are loaded whole.
    BatchSettings s;
    s.Files = FilesBelow(fs::path(TESSALY_CORPUS) / "bmp", {".bmp", ".dib"});
    ASSERT_GT(s.Files.size(), 100u);
    const std::vector<fs::path> pnms =
        FilesBelow(fs::path(TESSALY_CORPUS) / "pnm", {".pbm", ".pgm", ".ppm", ".pnm"});
    ASSERT_GT(pnms.size(), 10u);
    s.Files.insert(s.Files.end(), pnms.begin(), pnms.end());
    const std::vector<fs::path> pcxs = FilesBelow(fs::path(TESSALY_CORPUS) / "pcx", {".pcx"});
    ASSERT_GT(pcxs.size(), 10u);
    s.Files.insert(s.Files.end(), pcxs.begin(), pcxs.end());
    ExpectSameFilesSmallAndWide(s, s.Files.size() / 2);
}

TEST_F(BatchStream, CorpusTgasGiveTheSameFilesAsTheWholePicture) {
    // Stored top-down and bottom-up (left to right and back), raw and run-length coded,
    // colour-mapped, grey and 15- to 24-bit colour, packets that cross rows, files cut short.
    // Bilevel files and those with alpha are loaded whole.
    BatchSettings s;
    s.Files = FilesBelow(fs::path(TESSALY_CORPUS) / "tga", {".tga"});
    ASSERT_GT(s.Files.size(), 40u);
    ExpectSameFilesSmallAndWide(s, s.Files.size() / 3);
}

TEST_F(BatchStream, CorpusGifsGiveTheSameFilesAsTheWholePicture) {
    // Interlaced and not, single pictures and animations (whose first picture covers the
    // screen or not), local and global tables, codes that end early, damaged and cut-short
    // data, files named .gif that are something else. Black-and-white pictures and those
    // with a transparent index are loaded whole.
    BatchSettings s;
    s.Files = FilesBelow(fs::path(TESSALY_CORPUS) / "gif", {".gif"});
    ASSERT_GT(s.Files.size(), 100u);
    ExpectSameFilesSmallAndWide(s, s.Files.size() / 5);
}

TEST_F(BatchStream, CorpusPsdsGiveTheSameFilesAsTheWholePicture) {
    // Merged images raw and run-length coded, PSD and PSB, grey, indexed, RGB, CMYK, L*a*b*,
    // duotone and multichannel, 8 and 16 bits, with colour profiles, with one layer or
    // many. ZIP data, bitmaps, alpha channels and the merges of layers are loaded whole.
    BatchSettings s;
    s.Files = FilesBelow(fs::path(TESSALY_CORPUS) / "psd", {".psd", ".psb", ".pdd"});
    ASSERT_GT(s.Files.size(), 40u);
    // Each also cut short by a sixteenth, often inside the merged image: a streamed file
    // fails with the whole picture's reason, at the row where it ends.
    const size_t whole = s.Files.size();
    fs::create_directory(fDir / "cut");
    for (size_t i = 0; i < whole; ++i) {
        const std::string bytes = ReadBytes(s.Files[i]);
        s.Files.push_back(fDir / "cut" / (std::to_string(i) + s.Files[i].extension().string()));
        WriteBytes(s.Files.back(), bytes.substr(0, bytes.size() * 15 / 16));
    }
    ExpectSameFilesSmallAndWide(s, whole / 2);
}

TEST_F(BatchStream, WebpsGiveTheSameFilesAsTheWholePicture) {
    // The corpus has no WebP files: cwebp makes them from every eighth PNG of the corpus and
    // from two camera photos, lossy (with and without the photos' colour profiles and EXIF
    // data) and lossless, with and without alpha. The photos' files are also damaged inside
    // their picture data (decoded to the same garbage both ways) and cut short there, the
    // container's sizes mended so that the decoder meets the end (both ways fail alike).
    TESSALY_REQUIRE_TOOL(std::system("cwebp -version > /dev/null 2>&1") == 0, "cwebp");
    std::vector<fs::path> sources = FilesBelow(fs::path(TESSALY_CORPUS) / "png", {".png"});
    std::vector<fs::path> some;
    for (size_t i = 0; i < sources.size(); i += 8) some.push_back(sources[i]);
    const std::vector<fs::path> photos =
        FilesBelow(fs::path(TESSALY_CORPUS) / "photos", {".jpg", ".jpeg"});
    ASSERT_GE(photos.size(), 2u);
    std::string list;
    for (const fs::path& p : some) list += "png\t" + p.string() + "\n";
    for (size_t i = 0; i < 2; ++i) list += "photo\t" + photos[i].string() + "\n";
    fs::create_directory(fDir / "webp");
    WriteBytes(fDir / "sources.txt", list);
    const std::string made = RunPython(fDir, R"(
import os, struct, subprocess
folder = ")" + (fDir / "webp").string() + R"("
made = 0
for n, line in enumerate(open(")" + (fDir / "sources.txt").string() + R"(")):
    kind, source = line.rstrip("\n").split("\t")
    variants = [["-q", "70"], ["-lossless", "-z", "0"]]
    if kind == "photo":
        variants = [["-q", "60", "-resize", "900", "0", "-metadata", "all"],
                    ["-q", "75", "-resize", "700", "0"],
                    ["-lossless", "-z", "0", "-resize", "500", "0"]]
    for v, options in enumerate(variants):
        out = os.path.join(folder, "%03d-%d.webp" % (n, v))
        if subprocess.run(["cwebp", "-quiet"] + options + [source, "-o", out]).returncode:
            continue
        made += 1
        if kind != "photo":
            continue
        data = open(out, "rb").read()
        damaged = bytearray(data)
        for i in range(len(data) // 2, len(data) // 2 + 64):
            damaged[i] ^= 0x55
        open(out[:-5] + "-damaged.webp", "wb").write(damaged)
        if data[12:16] not in (b"VP8 ", b"VP8L"):
            continue  # the extended layout keeps its metadata behind the picture data
        for cut in (len(data) // 2 & ~1, len(data) - 100 & ~1):
            part = bytearray(data[:cut])
            part[4:8] = struct.pack("<I", cut - 8)
            part[16:20] = struct.pack("<I", cut - 20)
            open(out[:-5] + "-cut%d.webp" % cut, "wb").write(part)
print(made)
)");
    BatchSettings s;
    s.Files = FilesBelow(fDir / "webp", {".webp"});
    ASSERT_GT(std::atoi(made.c_str()), 60) << made;
    ExpectSameFilesSmallAndWide(s, s.Files.size() / 2);
}

TEST_F(BatchStream, CorpusJpeg2000sGiveTheSameFilesAsTheWholePicture) {
    // JP2 files and code streams: one tile and many, subsampled components, YCC, grey, deep
    // samples, palettes, colour profiles, damaged and cut-short streams. Those read into
    // 24-bit colour without alpha stream; the rest are loaded whole.
    BatchSettings s;
    s.Files = FilesBelow(fs::path(TESSALY_CORPUS) / "jp2",
                         {".jp2", ".j2k", ".j2c", ".jpc", ".jph", ".jhc"});
    ASSERT_GT(s.Files.size(), 90u);
    s.TargetWidth = 37;
    s.TargetHeight = 29;
    s.ShrinkLarger = s.EnlargeSmaller = true;
    s.OutputFormatIndex = 5;
    s.Jobs = 2;
    EXPECT_GT(ExpectSameFiles(s, "small"), s.Files.size() / 3);

    // Every other file decoded in slices of a few rows, as large pictures are: each slice's
    // rows go on before the next is decoded.
    int64_t& threshold = IEGlobalSettings().JPEG2000SliceMemoryThreshold;
    const int64_t saved = threshold;
    threshold = 100000;
    std::vector<fs::path> some;
    for (size_t i = 0; i < s.Files.size(); i += 2) some.push_back(s.Files[i]);
    s.Files = some;
    s.TargetWidth = 300;
    s.TargetHeight = 20;
    s.KeepAspect = false;
    EXPECT_GT(ExpectSameFilesEachAlone(s, "wide"), s.Files.size() / 3);
    threshold = saved;
}

TEST_F(BatchStream, CameraPhotosGiveTheSameFilesAsTheWholePicture) {
    BatchSettings s;
    s.Files = FilesBelow(fs::path(TESSALY_CORPUS) / "photos", {".jpg", ".jpeg"});
    ASSERT_FALSE(s.Files.empty());
    s.ShrinkLarger = true;
    s.OutputFormatIndex = 1;  // JPEG, quality 90, as the window saves them
    s.Jobs = 1;
    EXPECT_EQ(ExpectSameFiles(s, "photos"), s.Files.size());
    // As the window runs them, one at a time with a second thread for the passes, and each
    // alone, which takes the second thread too.
    s.SpareCores = true;
    EXPECT_EQ(ExpectSameFiles(s, "window"), s.Files.size());
    s.SpareCores = false;
    EXPECT_EQ(ExpectSameFilesEachAlone(s, "photo"), s.Files.size());
}

// A file alone with a job to spare: its colour rows without subsampling reach the
// resampler's second thread as the decoder's component planes and are converted there.
TEST_F(BatchStream, AJpegAloneGivesTheSameFileFromItsComponentPlanes) {
    const fs::path jpeg = fs::path(TESSALY_CORPUS) / "jpeg";
    for (const char* name : {"pillow/flower2.jpg", "pillow/icc_profile_big.jpg"}) {
        BatchSettings s;
        s.Files = {jpeg / name};
        ASSERT_TRUE(fs::exists(s.Files[0]));
        s.TargetWidth = 23;
        s.TargetHeight = 19;
        s.ShrinkLarger = true;
        s.OutputFormatIndex = 5;  // PNG: the pixels exactly
        s.Jobs = 2;
        EXPECT_EQ(ExpectSameFiles(s, fs::path(name).stem().string()), 1u) << name;
    }
}

TEST_F(BatchStream, FilesThatNeedTheWholePictureAreNotStreamed) {
    const fs::path photos = fs::path(TESSALY_CORPUS) / "photos";
    const fs::path turned = fs::path(TESSALY_CORPUS) / "jpeg" / "exif-orientation-examples";
    BatchSettings s;
    s.Files = {photos / "Canon_EOS_5D.jpg"};
    // No resample asked for.
    EXPECT_FALSE(Run(s, "keep", true).Outcomes.at(0).Streamed);
    // Turning upright asked for: a photo that records a turn (orientation 8, 6) is loaded
    // whole, one that records none (1) or no orientation at all still streams.
    s.ShrinkLarger = true;
    s.AutoOrient = true;
    s.Files = {photos / "Leica_T_Typ_701_.jpg", turned / "Portrait_6.jpg",
               photos / "Canon_EOS_5D.jpg", photos / "Oppo_R7_Plus.jpg"};
    const BatchResult r = Run(s, "orient", true);
    ASSERT_EQ(r.Outcomes.size(), 4u);
    for (const FileOutcome& o : r.Outcomes) EXPECT_EQ(o.Status, TFileStatus::Saved) << o.FileName;
    EXPECT_FALSE(r.Outcomes[0].Streamed);
    EXPECT_FALSE(r.Outcomes[1].Streamed);
    EXPECT_TRUE(r.Outcomes[2].Streamed);
    EXPECT_TRUE(r.Outcomes[3].Streamed);
    // The library's own orientation option, set as a load option, works the same way.
    s.AutoOrient = false;
    s.LoadOptions = {{"JPEG_EnableAdjustOrientation", "true"}};
    s.Files = {turned / "Portrait_6.jpg"};
    EXPECT_FALSE(Run(s, "orient-option", true).Outcomes.at(0).Streamed);
}

// A PNG whose eXIf chunk (orientation 6) lies behind the picture data: the rows have streamed
// before the reader learns that the picture turns, so the pipeline loads it again whole. The
// files equal those of the same picture with the chunk before the data, where the sink knows
// at once, and those of the whole-picture path.
TEST_F(BatchStream, LateOrientationGivesTheFilesOfTheWholePicture) {
    MakeTurnedPngs(fDir.Path());
    BatchSettings s;
    s.Files = {fDir / "late.png", fDir / "early.png"};
    s.ShrinkLarger = true;
    s.TargetWidth = 30;
    s.TargetHeight = 30;
    s.AutoOrient = true;
    s.OutputFormatIndex = 2;  // BMP: the pixels and nothing else
    ExpectSameFiles(s, "late");
    const BatchResult r = Run(s, "late-again", true);
    ASSERT_EQ(r.Outcomes.size(), 2u);
    for (const FileOutcome& o : r.Outcomes) {
        EXPECT_FALSE(o.Streamed);
        EXPECT_EQ(std::make_pair(o.OutputWidth, o.OutputHeight), std::make_pair(13, 30));
    }
    EXPECT_TRUE(ReadBytes(r.Outcomes[0].OutputPath) == ReadBytes(r.Outcomes[1].OutputPath));
}

// Several sizes of each file from one decode: where the rows stream, each goes through one
// resampler per size; every output is the bytes a run of that size alone writes. Files that
// need the whole picture (an HD Photo, whose reader does not stream; photos turned upright;
// a PNG whose EXIF follows its rows; a size the rule leaves alone) are loaded whole once;
// fast mode shares a load only between sizes decoded at the same scale; several resamplers
// that would pass the memory limit together leave each size to a load of its own.
TEST_F(BatchStream, SeveralSizesGiveTheFilesOfEachSizeAlone) {
    const fs::path corpus = TESSALY_CORPUS;
    const fs::path photos = corpus / "photos";
    MakeTurnedPngs(fDir.Path());
    if (HasFatalFailure()) return;
    // A photo cut short: its load fails while the rows stream, and the next file streams on.
    WriteBytes(fDir / "cut.jpg", ReadBytes(photos / "Nikon_D90.jpg").substr(0, 1500000));
    BatchSettings base;
    base.OutputFormatIndex = 1;  // JPEG: the same pixels give the same bytes
    base.AutoOrient = true;
    // Each size converted to sRGB from the profile the file carries, and sharpened.
    base.Colour = TColourChoice::Srgb;
    base.Sharpen = 0.5;
    const std::vector<fs::path> plain = {photos / "Canon_EOS_5D.jpg", photos / "Nikon_D90.jpg",
                                         corpus / "png/pillow/itxt_chunks.png",
                                         corpus / "jpeg/pillow/icc_profile_big.jpg"};
    struct Case {
        const char* Name;
        std::vector<fs::path> Files;
        std::vector<TOutputSize> Sizes;
        bool Enlarge, Fast;
        int Jobs;
        int64_t MaxMemory;
        // Outputs of the plain files (the first ones) come from the rows of one decode.
        size_t Streamed;
    };
    const Case cases[] = {
        {"mixed",
         {plain[0], plain[1], plain[2], plain[3], photos / "Leica_T_Typ_701_.jpg",
          corpus / "jpeg/exif-orientation-examples/Portrait_6.jpg",
          corpus / "hdp/glencoe-jxrlib/sample.jxr", fDir / "late.png", fDir / "early.png"},
         {{211, 157, "{name}-s"}, {1024, 768, ""}, {640, 480, "{name}-m"}},
         true,
         false,
         2,
         0,
         4},
        // One worker: the first size's horizontal pass runs on a second thread. A 640 x 480
        // picture is left alone by the 640 x 480 box and the larger one.
        {"alone-sizes",
         {plain[0], fDir / "cut.jpg", plain[2], corpus / "png/pillow/test-card.png"},
         {{640, 480, ""}, {1600, 1600, "{name}-l"}, {97, 61, "{name}-s"}},
         false,
         false,
         1,
         0,
         1},
        // Both sizes decode the photos at an eighth of their size alone.
        {"fast-same-scale",
         {plain[0], plain[1]},
         {{320, 240, ""}, {300, 225, "{name}-s"}},
         false,
         true,
         2,
         0,
         2},
        {"fast-other-scales",
         {plain[0], plain[1], plain[2]},
         {{1024, 768, ""}, {320, 240, "{name}-s"}, {100, 100, "{name}-t"}},
         false,
         true,
         2,
         0,
         0},
        // Resampling the photos to both sizes at once would hold some 36 MB, the whole
        // picture 37 MB: each size streams alone.
        {"memory",
         {photos / "Nikon_D90.jpg"},
         {{2000, 2000, ""}, {1000, 1000, "{name}-s"}},
         false,
         false,
         2,
         int64_t(30) << 20,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BatchSettings s = base;
        s.Files = c.Files;
        s.Sizes = c.Sizes;
        s.ShrinkLarger = true;
        s.EnlargeSmaller = c.Enlarge;
        s.Fast = c.Fast;
        s.Jobs = c.Jobs;
        s.MaxMemory = c.MaxMemory;
        const BatchResult all = Run(s, std::string(c.Name) + "-all", true);
        size_t files = 0, failed = 0;
        for (const TOutputSize& size : c.Sizes) {
            BatchSettings alone = s;
            alone.Sizes.clear();
            alone.TargetWidth = size.Width;
            alone.TargetHeight = size.Height;
            alone.NameTemplate = size.NameTemplate;
            const std::string name = std::string(c.Name) + "-" + std::to_string(size.Width);
            const BatchResult one = Run(alone, name, true);
            ASSERT_EQ(one.Outcomes.size(), c.Files.size());
            failed = 0;
            for (const FileOutcome& o : one.Outcomes) {
                if (o.Status == TFileStatus::LoadFailed && o.FileName == "cut.jpg") {
                    ++failed;
                    continue;
                }
                ASSERT_EQ(o.Status, TFileStatus::Saved) << o.FileName << ": " << o.Error;
                const fs::path same =
                    fDir / (std::string(c.Name) + "-all") / o.OutputPath.filename();
                EXPECT_TRUE(ReadBytes(same) == ReadBytes(o.OutputPath))
                    << o.OutputPath.filename() << " differs from its size alone";
                ++files;
            }
        }
        // One row for a file that cannot be loaded.
        EXPECT_EQ(files + failed, all.Outcomes.size());
        EXPECT_EQ(files, FolderNames(fDir / (std::string(c.Name) + "-all")).size());
        // Each file's outputs together, its largest size first; which came from the rows.
        for (size_t i = 0; i < c.Streamed; ++i)
            for (size_t k = 0; k < c.Sizes.size(); ++k)
                EXPECT_TRUE(all.Outcomes[i * c.Sizes.size() + k].Streamed) << c.Files[i];
        for (size_t i = 4; i < 7 && i < c.Files.size(); ++i)
            EXPECT_FALSE(all.Outcomes[i * c.Sizes.size()].Streamed) << c.Files[i];
    }
}

double Psnr(const TIEBitmap& A, const TIEBitmap& B) {
    double se = 0;
    for (int y = 0; y < A.Height(); ++y) {
        const uint8_t* a = A.GetScanLine(y);
        const uint8_t* b = B.GetScanLine(y);
        for (int x = 0; x < A.Width() * 3; ++x) se += (a[x] - b[x]) * double(a[x] - b[x]);
    }
    const double mse = se / (double(A.Width()) * A.Height() * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A photo decoded at a reduced scale is resampled in register with the full picture: taken as
// a picture of its own, samples sit up to half a block off, which cost the corpus photos up to
// 7 dB (43.4 dB instead of 50.2 dB for the worst).
TEST_F(BatchStream, FastModeKeepsTheSizeAndStaysClose) {
    BatchSettings s;
    s.Files = FilesBelow(fs::path(TESSALY_CORPUS) / "photos", {".jpg", ".jpeg"});
    s.ShrinkLarger = true;
    s.OutputFormatIndex = 5;
    s.Jobs = 2;
    const BatchResult exact = Run(s, "exact", true);
    s.Fast = true;
    const BatchResult fast = Run(s, "fast", true);
    ASSERT_EQ(exact.Outcomes.size(), fast.Outcomes.size());
    size_t reduced = 0;
    for (size_t i = 0; i < exact.Outcomes.size(); ++i) {
        const FileOutcome& e = exact.Outcomes[i];
        const FileOutcome& f = fast.Outcomes[i];
        ASSERT_EQ(f.Status, TFileStatus::Saved) << f.Error;
        EXPECT_EQ(f.SourceWidth, e.SourceWidth);
        EXPECT_EQ(f.OutputWidth, e.OutputWidth);
        EXPECT_EQ(f.OutputHeight, e.OutputHeight);
        TIEBitmap a, b;
        TPictureIO ia(a), ib(b);
        ASSERT_TRUE(ia.LoadFromFile(e.OutputPath, false));
        ASSERT_TRUE(ib.LoadFromFile(f.OutputPath, false));
        EXPECT_GE(Psnr(a, b), 48.0) << s.Files[i];
        // A photo less than twice the target on a side is decoded whole in both modes.
        reduced += !(ReadBytes(e.OutputPath) == ReadBytes(f.OutputPath));
    }
    EXPECT_GE(reduced, 5u);
}

}  // namespace
}  // namespace tessaly::test
