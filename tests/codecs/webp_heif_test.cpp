// WebP and HEIF/AVIF against the reference tools of their own libraries' projects (cwebp,
// dwebp, img2webp, heif-enc, heif-convert), with files made here so that every variant is
// covered: lossy and lossless, with and without alpha, 8 and 10 bits, animations.
#include <gtest/gtest.h>

#include <sstream>

#include "codecs/heif/heif_codec.h"
#include "codecs/png/png_codec.h"
#include "codecs/webp/webp_codec.h"
#include "pattern_source.h"
#include "peer_decode.h"
#include "reference_tools.h"

namespace tessaly::testing {
namespace {

// This wrapper gives IEReadWEBP the four-argument shape that DecodeFile and DecodeBytes call, with
// a fresh TIEReadExtra on each call.
bool ReadWebp(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& R) {
    TIEReadExtra Extra;
    return IEReadWEBP(S, B, P, R, Extra);
}
// This is the same adapter for IEReadHEIF, which reads both the HEIC and the AVIF files below.
bool ReadHeif(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& R) {
    TIEReadExtra Extra;
    return IEReadHEIF(S, B, P, R, Extra);
}

class WebpHeif : public ::testing::Test {
  protected:
    // An ASSERT failing in SetUp stops the test before its body runs, so every test here fails at
    // once if any of the five tools is absent.
    void SetUp() override {
        for (const char* tool : {"cwebp", "dwebp", "img2webp", "heif-enc", "heif-convert"})
            ASSERT_TRUE(HaveTool(tool)) << tool << " is installed by scripts/install-deps.sh";
    }
    // Each test gets its own temporary directory for sources, encoded files and reference PNGs.
    TempDir fDir;
};

TEST_F(WebpHeif, WebpFilesLoadWithTheReferenceDecodersPixels) {
    struct TCase {
        const char* Name;
        bool Alpha;
        const char* Options;
    } const kCases[] = {
        {"lossless-rgba", true, "-lossless -exact"},
        {"lossless-rgb", false, "-lossless"},
        {"lossy-rgba", true, "-q 70 -alpha_q 100"},
        {"lossy-rgb", false, "-q 70"},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        const fs::path src = MakePatternSource(fDir, c.Alpha);
        const fs::path webp = fDir / (std::string(c.Name) + ".webp");
        const fs::path ref = fDir / (std::string(c.Name) + ".png");
        ASSERT_EQ(RunShell(std::string("cwebp -quiet ") + c.Options + " " + Quote(src) + " -o " +
                           Quote(webp)),
                  0);
        // The reference is dwebp's decode of the same file, not the source. Even the lossy cases
        // are therefore compared exactly, since both decoders read the same bitstream.
        ASSERT_EQ(RunShell("dwebp -quiet " + Quote(webp) + " -o " + Quote(ref)), 0);
        TDecoded d = DecodeFile(webp, ReadWebp);
        ASSERT_TRUE(d.Ok) << d.Reason;
        EXPECT_EQ(d.Bitmap->HasAlphaChannel(), c.Alpha);
        EXPECT_EQ(ComparePixels(*d.Bitmap, PillowViewOf(ref), 0), "");
    }
}

TEST_F(WebpHeif, WebpAnimationsGiveTheChosenFrameAndTheirCount) {
    // Three frames of different colours; frame 1 is asked for.
    std::string frames;
    for (const char* colour : {"red", "lime", "blue"}) {
        const fs::path f = fDir / (std::string(colour) + ".png");
        // Each frame is a solid 9 x 7 ImageMagick colour. lime is (0, 255, 0), which is what the
        // pixel check on frame 1 expects.
        ASSERT_EQ(RunShell("convert -size 9x7 xc:" + std::string(colour) + " " + Quote(f)), 0);
        frames += ' ';
        frames += Quote(f);
    }
    const fs::path anim = fDir / "anim.webp";
    ASSERT_EQ(RunShell("img2webp -lossless" + frames + " -o " + Quote(anim) + " >/dev/null 2>&1"),
              0);
    TIOParams options;
    // Frames are counted from 0, so index 1 is the lime frame. Index 3 is past the last of the
    // three frames, and the read must fail with a reason naming that frame.
    options.SetImageIndex(1);
    TDecoded d = DecodeFile(anim, ReadWebp, &options);
    ASSERT_TRUE(d.Ok) << d.Reason;
    EXPECT_EQ(d.Params->ImageCount, 3);
    EXPECT_EQ(d.Bitmap->GetPixels(4, 3), (TRGB{0, 255, 0}));
    options.SetImageIndex(3);
    d = DecodeFile(anim, ReadWebp, &options);
    EXPECT_FALSE(d.Ok);
    EXPECT_NE(d.Reason.find("frame 3"), std::string::npos) << d.Reason;
}

TEST_F(WebpHeif, WrittenWebpDecodesInTheReferenceDecoder) {
    const fs::path src = MakePatternSource(fDir, true);
    TIEBitmap picture;
    {
        // Our own PNG reader gives the source; alpha goes along.
        TDecoded d = DecodeFile(src, [](TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& R) {
            TIEReadExtra Extra;
            return IEPNGReadEntry(S, B, P, R, Extra);
        });
        ASSERT_TRUE(d.Ok) << d.Reason;
        // The picture is copied out before d goes out of scope at the end of the block.
        picture.Assign(*d.Bitmap);
    }
    for (const bool lossless : {true, false}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        TIOParams params;
        params.WEBP_Lossless = lossless;
        // The same picture is written twice, lossless and lossy, both at quality 90. Only the
        // lossless output is expected to come back exactly.
        params.WEBP_Quality = 90;
        const std::vector<uint8_t> bytes = EncodeBytes(picture, params, IEWriteWEBP);
        ASSERT_FALSE(bytes.empty());
        const fs::path out = fDir / "ours.webp", ref = fDir / "ours.png";
        WriteFileBytes(out, bytes);
        ASSERT_EQ(RunShell("dwebp -quiet " + Quote(out) + " -o " + Quote(ref)), 0);
        const TPeerImage peer = PillowViewOf(ref);
        if (lossless) {
            EXPECT_EQ(ComparePixels(picture, peer, 0), "");
        } else {
            // Lossy: the same size, and colours close on average where they are visible.
            ASSERT_EQ(peer.Width, picture.Width());
            ASSERT_EQ(peer.Height, picture.Height());
            double error = 0;
            int counted = 0;
            for (int y = 0; y < peer.Height; ++y)
                for (int x = 0; x < peer.Width; ++x) {
                    // Rgba is row-major with 4 bytes per pixel. For example, pixel (2, 1) in a
                    // 9-wide picture starts at (1 * 9 + 2) * 4 = 44.
                    const uint8_t* p = &peer.Rgba[(size_t(y) * size_t(peer.Width) + size_t(x)) * 4];
                    // Mostly transparent pixels are skipped, because a lossy encoder may change
                    // colours that cannot be seen.
                    if (p[3] < 128) continue;
                    const TRGB c = picture.GetPixels(x, y);
                    error += std::abs(c.r - p[0]) + std::abs(c.g - p[1]) + std::abs(c.b - p[2]);
                    // Three channels are counted per pixel, so error / counted is the mean
                    // absolute difference per channel on the 0 to 255 scale, which must stay under
                    // 12.
                    counted += 3;
                }
            ASSERT_GT(counted, 0);
            EXPECT_LT(error / counted, 12.0);
        }
    }
}

TEST_F(WebpHeif, HeifAndAvifLoadWithTheReferenceDecodersPixels) {
    struct TCase {
        const char* Name;
        bool Alpha, Deep;
        const char* Options;
        // A tolerance of 1 allows the two decoders to scale 10-bit samples down to 8 bits with
        // results one level apart.
        int Tolerance;  // 10-bit pictures: our scaling to 8 bits against the tool's
    } const kCases[] = {
        {"rgb.heic", false, false, "-L -p chroma=444", 0},
        {"rgba.heic", true, false, "-q 60", 0},
        {"rgb10.heic", false, true, "-q 60", 1},
        {"rgba.avif", true, false, "-A -q 60", 0},  // Debian's AV1 encoder does 8 bits only
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        const fs::path src = MakePatternSource(fDir, c.Alpha, c.Deep);
        const fs::path file = fDir / c.Name;
        const fs::path ref = fDir / (std::string(c.Name) + ".png");
        ASSERT_EQ(RunShell(std::string("heif-enc ") + c.Options + " " + Quote(src) + " -o " +
                           Quote(file) + " >/dev/null 2>&1"),
                  0);
        ASSERT_EQ(RunShell("heif-convert " + Quote(file) + " " + Quote(ref) + " >/dev/null 2>&1"),
                  0);
        TDecoded d = DecodeFile(file, ReadHeif);
        ASSERT_TRUE(d.Ok) << d.Reason;
        EXPECT_EQ(d.Bitmap->HasAlphaChannel(), c.Alpha);
        EXPECT_EQ(d.Params->ImageCount, 1);
        EXPECT_EQ(ComparePixels(*d.Bitmap, PillowViewOf(ref), c.Tolerance), "");
        // The deep case is read a second time with NativePixelFormat set, which must give 48-bit
        // RGB. That result is checked against the same reference PNG with the same tolerance.
        if (c.Deep) {
            TIOParams native;
            native.NativePixelFormat = true;
            TDecoded deep = DecodeFile(file, ReadHeif, &native);
            ASSERT_TRUE(deep.Ok) << deep.Reason;
            EXPECT_EQ(deep.Bitmap->PixelFormat(), ie48RGB);
            EXPECT_EQ(ComparePixels(*deep.Bitmap, PillowViewOf(ref), c.Tolerance), "");
        }
    }
}

// Every prefix and a spread of damaged copies of valid files fail cleanly (or load);
// none may crash, which the sanitizer build checks.
TEST_F(WebpHeif, CutAndDamagedFilesFailCleanly) {
    const fs::path src = MakePatternSource(fDir, true);
    const fs::path webp = fDir / "a.webp", heic = fDir / "a.heic", avif = fDir / "a.avif";
    ASSERT_EQ(RunShell("cwebp -quiet -q 50 " + Quote(src) + " -o " + Quote(webp)), 0);
    ASSERT_EQ(RunShell("heif-enc -q 50 " + Quote(src) + " -o " + Quote(heic) + " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(
        RunShell("heif-enc -A -q 50 " + Quote(src) + " -o " + Quote(avif) + " >/dev/null 2>&1"), 0);
    for (const auto& [file, read] :
         {std::pair{webp, &ReadWebp}, std::pair{heic, &ReadHeif}, std::pair{avif, &ReadHeif}}) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> whole = ReadFileBytes(file);
        const TDecoded full = DecodeBytes(whole, read);
        // The intact file must load, because the size checks on loaded prefixes compare against
        // it.
        ASSERT_TRUE(full.Ok);
        // There are about 40 test points per file. For a 4000-byte file, step is 100, so prefixes
        // of 0, 100, …, 3900 bytes are tried, and the byte at each of those offsets is flipped. A
        // file under 40 bytes tests every offset.
        const size_t step = std::max<size_t>(1, whole.size() / 40);
        for (size_t n = 0; n < whole.size(); n += step) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
            TDecoded d = DecodeBytes(cut, read);
            // A failing load must say why. A prefix that does load must report the full file's
            // size.
            if (!d.Ok) {
                EXPECT_FALSE(d.Reason.empty()) << n;
            } else {
                // The header was all there: the size is the whole file's.
                EXPECT_EQ(d.Bitmap->Width(), full.Bitmap->Width()) << n;
                EXPECT_EQ(d.Bitmap->Height(), full.Bitmap->Height()) << n;
            }
            std::vector<uint8_t> flipped = whole;
            // n is always less than the file size, so this offset is in range. XOR with 0x5A
            // changes several bits of that one byte.
            flipped[n] ^= 0x5A;
            d = DecodeBytes(flipped, read);
            if (!d.Ok) {
                EXPECT_FALSE(d.Reason.empty()) << "byte " << n << " changed";
            } else {
                // A damaged file that still loads must give a picture with pixels, not an empty
                // bitmap marked as success.
                EXPECT_FALSE(d.Bitmap->IsEmpty()) << "byte " << n << " changed";
            }
        }
    }
}

}  // namespace
}  // namespace tessaly::testing
