/*
 * Tests TPictureIO's load and save dispatch against the fake codec table from fake_codecs.h.
 * Covered are choosing a reader by extension with a fallback to content detection, and failing on
 * unknown or unserved formats by returning false while setting Aborting and AbortReason. Also
 * covered are what a load finishes (resolution, alpha, DPI resampling, pixel limits), progress
 * calls, choosing a writer, failed saves leaving no file behind, StreamHeaders framing and formats
 * added at run time. The Dispatch fixture installs the fake table and clears FakeState before each
 * test; afterwards it removes its temporary folder, clears the resample hook and calls
 * RegisterCodecs. IECheckFormat is tested last, without the fixture.
 */
#include "io/picture_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "codecs/codec_table.h"
#include "fake_codecs.h"
#include "image/global_settings.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::FakeFile;
using testing::FakeState;

// Reads a file back whole, so tests can check the first bytes a save wrote or that an existing
// file was left as it was.
std::vector<uint8_t> ReadAll(const fs::path& P) {
    std::ifstream F(P, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(F), {});
}

class Dispatch : public ::testing::Test {
  protected:
    // The process id in the folder name keeps separate test processes from sharing one folder.
    fs::path Dir = fs::temp_directory_path() / ("tessaly_pio_" + std::to_string(::getpid()));
    void SetUp() override {
        IESetCodecTable(testing::FakeCodecs());
        FakeState() = {};
        fs::create_directories(Dir);
    }
    void TearDown() override {
        fs::remove_all(Dir);
        IESetResampleHook(nullptr);
        RegisterCodecs();
    }
    // The temporary ofstream is flushed and closed at the end of its statement, so the file is
    // complete before any load reads it. An existing file of that name is replaced.
    fs::path Write(const std::string& Name, const std::vector<uint8_t>& Data) {
        const fs::path P = Dir / Name;
        std::ofstream(P, std::ios::binary)
            .write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
        return P;
    }
    // Sorted file names let tests compare the folder against an exact list and so prove that no
    // stray or partial file remains.
    std::vector<std::string> DirEntries() {
        std::vector<std::string> R;
        for (const auto& E : fs::directory_iterator(Dir)) R.push_back(E.path().filename());
        std::sort(R.begin(), R.end());
        return R;
    }
};

// BMP content under a .jpg name takes two reads, JPEG then BMP. The record keeps the detected type
// and the full path as FileName.
TEST_F(Dispatch, WrongExtensionFallsBackToContent) {
    const fs::path P = Write("pic.jpg", FakeFile("BM", 4, 3));
    TPictureIO IO;
    ASSERT_TRUE(IO.LoadFromFile(P, true)) << IO.AbortReason();
    EXPECT_FALSE(IO.Aborting());
    EXPECT_EQ(FakeState().Reads, 2);  // the JPEG reader first, then the BMP reader
    EXPECT_EQ(IO.Params().FileType, ioBMP);
    EXPECT_EQ(IO.Params().FileName, P.string());
    EXPECT_EQ(IO.IEBitmap().Width(), 4);
    EXPECT_EQ(IO.IEBitmap().GetScanLine(2)[3], uint8_t(11 * 7));

    // A reader that runs off the end of the data fails like any reader meeting bad data,
    // so content detection still gets its turn.
    TPictureIO Greedy;
    ASSERT_TRUE(Greedy.LoadFromFile(Write("pic.pcx", FakeFile("BM", 4, 3)), true));
    EXPECT_EQ(Greedy.Params().FileType, ioBMP);

    // Without content detection the failed JPEG read is final: false, with Aborting set.
    TPictureIO NoCheck;
    EXPECT_FALSE(NoCheck.LoadFromFile(P, false));
    EXPECT_TRUE(NoCheck.Aborting());
}

// Every case must return false without throwing, set Aborting and leave the 5x5 picture untouched.
// The cases are unknown content, a format that is registered but has no codec here, a URL and an
// empty path. Only a missing local file raises EIEFileOpenError.
TEST_F(Dispatch, UnknownOrUnservedFormatsFailWithoutException) {
    TPictureIO IO;
    IO.IEBitmap().Allocate(5, 5, ie24RGB);
    const struct {
        fs::path Path;
        bool CheckUnknown;
    } Cases[] = {
        {Write("junk.xyz", std::vector<uint8_t>(64, 'j')), true},
        {Write("junk.xyz2", std::vector<uint8_t>(64, 'j')), false},
        {Write("anim.gif", testing::FakeFile("GI", 8, 8)), true},  // registered, no codec here
        {"http://example.invalid/a.jpg", true},
        {"", true},
    };
    for (const auto& C : Cases) {
        bool Result = true;
        EXPECT_NO_THROW(Result = IO.LoadFromFile(C.Path, C.CheckUnknown)) << C.Path;
        EXPECT_FALSE(Result) << C.Path;
        EXPECT_TRUE(IO.Aborting()) << C.Path;
        EXPECT_EQ(IO.IEBitmap().Width(), 5) << "picture changed by " << C.Path;
    }
    EXPECT_FALSE(IO.LoadFromFileFormat(Dir / "junk.xyz", 0));
    EXPECT_TRUE(IO.Aborting());
    EXPECT_THROW(IO.LoadFromFile(Dir / "missing.bmp", true), EIEFileOpenError);

    // With an empty codec table the load fails, and the abort reason names RegisterCodecs.
    IESetCodecTable({});
    EXPECT_FALSE(IO.LoadFromFile(Write("a.bmp", FakeFile("BM", 4, 4)), true));
    EXPECT_NE(IO.AbortReason().find("RegisterCodecs"), std::string::npos) << IO.AbortReason();
}

// ParamsFromFile and ParamsFromBuffer fill Params, such as Width, but leave the picture empty. The
// full loads then fill it. Asking for ioGIF fails because the fake table has no GIF reader.
TEST_F(Dispatch, AutoAndParamsOnlyLoads) {
    const fs::path P = Write("pic.dat", FakeFile("BM", 6, 2));
    TPictureIO IO;
    EXPECT_TRUE(IO.ParamsFromFile(P));
    EXPECT_EQ(IO.Params().Width, 6);
    EXPECT_TRUE(IO.IEBitmap().IsEmpty());
    EXPECT_TRUE(IO.LoadFromFileAuto(P));
    EXPECT_EQ(IO.IEBitmap().Height(), 2);
    const auto Bytes = FakeFile("BM", 5, 3);
    TPictureIO Mem;
    EXPECT_TRUE(Mem.ParamsFromBuffer(Bytes));
    EXPECT_EQ(Mem.Params().Width, 5);
    EXPECT_TRUE(Mem.IEBitmap().IsEmpty());
    EXPECT_TRUE(Mem.LoadFromBuffer(Bytes));
    EXPECT_EQ(Mem.IEBitmap().Width(), 5);
    EXPECT_FALSE(Mem.LoadFromBuffer(Bytes, ioGIF));  // no GIF codec here
    EXPECT_TRUE(Mem.Aborting());
}

TEST_F(Dispatch, LoadFinishesPictureAndParameters) {
    TPictureIO IO;
    // The picture starts with an alpha channel, so the check below shows that a load without a
    // mask removes the old alpha instead of keeping it.
    IO.IEBitmap().Allocate(2, 2, ie24RGB);
    IO.IEBitmap().GetAlphaChannel();
    // A file without a resolution and without a mask: the default resolution, no alpha.
    ASSERT_TRUE(IO.LoadFromFile(Write("a.bmp", FakeFile("BM", 3, 3, 0, 1)), true));
    EXPECT_EQ(IO.Params().DpiX(), 300);
    EXPECT_EQ(IO.Params().DpiY(), 300);
    EXPECT_EQ(IO.Params().EXIF_XResolution(), 300.0);
    EXPECT_FALSE(IO.IEBitmap().HasAlphaChannel());
    // The reader's mask becomes the alpha channel.
    ASSERT_TRUE(IO.LoadFromFile(Write("m.bmp", FakeFile("BM", 3, 2, 72, 72, true)), true));
    // The reader's mask arrives as an ie8g alpha channel, holding 0 and 255 in its first two
    // pixels.
    ASSERT_TRUE(IO.IEBitmap().HasAlphaChannel());
    const TIEBitmap* A = IO.IEBitmap().GetAlphaChannelOpt();
    EXPECT_EQ(A->PixelFormat(), ie8g);
    EXPECT_EQ(A->GetScanLine(0)[0], 0);
    EXPECT_EQ(A->GetScanLine(0)[1], 255);
    EXPECT_EQ(IO.Params().DpiX(), 72);
}

// A 2x3 picture has three rows, giving 33, 66 and 100, and the end notification adds a second 100.
// Every call passes the TPictureIO as sender, and OnFinishWork runs once.
TEST_F(Dispatch, ProgressIsReportedOncePerChangeAndEndsAt100) {
    TPictureIO IO;
    std::vector<int> Seen;
    int Finished = 0;
    IO.OnProgress = [&](void* Sender, int Percent) {
        EXPECT_EQ(Sender, &IO);
        Seen.push_back(Percent);
    };
    IO.OnFinishWork = [&](void*) { ++Finished; };
    ASSERT_TRUE(IO.LoadFromFile(Write("a.bmp", FakeFile("BM", 2, 3)), true));
    EXPECT_EQ(Seen, (std::vector<int>{33, 66, 100, 100}));  // rows, then the end notification
    EXPECT_EQ(Finished, 1);

    bool Aborting = false;
    TProgressRec R(
        Aborting, [&](void*, int P) { Seen.push_back(P); }, nullptr);
    Seen.clear();
    // 400 steps spread over 100 percent make a new whole percentage every 4 steps. Each value is
    // reported once, so there are 101 calls, from 0 to 100.
    R.Begin(400);
    for (int i = 0; i < 400; ++i) R.Step();
    ASSERT_EQ(Seen.size(), 101u);  // each whole percentage from 0 to 100 once
    EXPECT_EQ(Seen.front(), 0);
    EXPECT_EQ(Seen.back(), 100);
}

TEST_F(Dispatch, AutoAdjustDPIResamplesThroughTheHook) {
    // Static, so the captureless hook lambda can record the size it was asked for.
    static std::pair<int, int> Asked;
    IESetResampleHook([](TIEBitmap& B, int W, int H) {
        Asked = {W, H};
        return B.Allocate(W, H, B.PixelFormat());
    });
    TPictureIO IO;
    IO.AutoAdjustDPI = true;
    // A 20x10 picture at 100x50 dpi has its lower-resolution axis scaled by 100/50: the height
    // becomes 20 and DpiY is raised to 100. The 10x20 case at 50x100 scales the width instead.
    // With the flag off the width stays 10.
    ASSERT_TRUE(IO.LoadFromFile(Write("w.bmp", FakeFile("BM", 20, 10, 100, 50)), true));
    EXPECT_EQ(Asked, (std::pair{20, 20}));
    EXPECT_EQ(IO.Params().DpiY(), 100);
    ASSERT_TRUE(IO.LoadFromFile(Write("t.bmp", FakeFile("BM", 10, 20, 50, 100)), true));
    EXPECT_EQ(Asked, (std::pair{20, 20}));
    EXPECT_EQ(IO.Params().DpiX(), 100);
    IO.AutoAdjustDPI = false;
    ASSERT_TRUE(IO.LoadFromFile(Write("o.bmp", FakeFile("BM", 10, 20, 50, 100)), true));
    EXPECT_EQ(IO.IEBitmap().Width(), 10);
}

TEST_F(Dispatch, HugeDeclaredPicturesFailBeforeAllocating) {
    // 60000 x 60000 declared in a file of a few bytes.
    std::vector<uint8_t> Tiny = {'B', 'M', 0x60, 0xEA, 0x60, 0xEA, 72, 72, 0};
    Tiny.resize(60, 1);
    TPictureIO IO;
    EXPECT_FALSE(IO.LoadFromFile(Write("huge.bmp", Tiny), true));
    EXPECT_TRUE(IO.Aborting());
    // The declared 60000x60000 gives 3600000000 pixels. The load is refused from the header alone,
    // before any pixel buffer is made.
    EXPECT_NE(IO.AbortReason().find("3600000000 pixels"), std::string::npos) << IO.AbortReason();

    TIEGlobalSettings& G = IEGlobalSettings();
    const int64_t Saved = G.MaxImagePixels;
    // 100x100 is 10000 pixels, above the limit of 5000. The limit is restored before the checks so
    // that a failed EXPECT cannot leave it lowered; the same file then loads.
    G.MaxImagePixels = 5000;
    const bool Ok = IO.LoadFromFile(Write("big.bmp", FakeFile("BM", 100, 100)), true);
    G.MaxImagePixels = Saved;
    EXPECT_FALSE(Ok);
    EXPECT_NE(IO.AbortReason().find("limit of 5000 pixels"), std::string::npos) << IO.AbortReason();
    EXPECT_TRUE(IO.LoadFromFile(Write("big2.bmp", FakeFile("BM", 100, 100)), true));
}

TEST_F(Dispatch, SaveChoosesTheWriterByExtension) {
    TPictureIO IO;
    IO.IEBitmap().Allocate(3, 2, ie8g);
    // The extension is matched regardless of case: ".JPEG" selects ioJPEG, and the record takes
    // the type and the path.
    ASSERT_TRUE(IO.SaveToFile(Dir / "out.JPEG")) << IO.AbortReason();
    EXPECT_EQ(ReadAll(Dir / "out.JPEG")[0], 0xFF);
    EXPECT_EQ(IO.Params().FileType, ioJPEG);
    EXPECT_EQ(IO.Params().FileName, (Dir / "out.JPEG").string());
    // XIF is only in the registry's TIFF row: saved through the registry fallback.
    ASSERT_TRUE(IO.SaveToFile(Dir / "out.xif"));
    EXPECT_EQ(IO.Params().FileType, ioTIFF);
    // No writer: nothing is created, nothing is raised.
    for (const char* Name : {"out.cur", "out.gif", "out.unknown", "out"}) {
        EXPECT_FALSE(IO.SaveToFile(Dir / Name)) << Name;
        EXPECT_TRUE(IO.Aborting()) << Name;
        EXPECT_FALSE(fs::exists(Dir / Name)) << Name;
    }
    EXPECT_FALSE(IO.SaveToFile(""));
    EXPECT_EQ(DirEntries(), (std::vector<std::string>{"out.JPEG", "out.xif"}));
}

// Whether the fake writer fails after writing some bytes or throws, the folder ends up with only
// keep.bmp, unchanged. The writer's reason "disk on fire" becomes AbortReason, and a thrown error
// reaches the caller as EIEException.
TEST_F(Dispatch, FailedSavesLeaveNoPartialFile) {
    TPictureIO IO;
    IO.IEBitmap().Allocate(3, 2, ie8g);
    const fs::path Existing = Write("keep.bmp", {1, 2, 3});
    FakeState().FailWriteAfterBytes = true;
    EXPECT_FALSE(IO.SaveToFile(Dir / "new.bmp"));
    EXPECT_TRUE(IO.Aborting());
    EXPECT_EQ(IO.AbortReason(), "disk on fire");
    EXPECT_FALSE(IO.SaveToFile(Existing));
    FakeState().FailWriteAfterBytes = false;
    FakeState().ThrowInWrite = true;
    EXPECT_THROW(IO.SaveToFile(Existing), EIEException);
    EXPECT_THROW(IO.SaveToFile(Dir / "new.bmp"), EIEException);
    EXPECT_EQ(DirEntries(), (std::vector<std::string>{"keep.bmp"}));
    EXPECT_EQ(ReadAll(Existing), (std::vector<uint8_t>{1, 2, 3}));
    FakeState().ThrowInWrite = false;
    // A writer that refuses the picture fails the same way.
    IO.IEBitmap().Allocate(3, 2, ie24RGB);
    EXPECT_FALSE(IO.SaveToFile(Dir / "new.bmp"));
    EXPECT_FALSE(fs::exists(Dir / "new.bmp"));
    // A folder that cannot be written raises the stream's error.
    EXPECT_THROW(IO.SaveToFile("/nonexistent/dir/x.bmp"), EIEFileOpenError);
}

// Without a type, SaveToStream uses JPEG for a fresh object and the last loaded type after a load.
// GIF has no writer, so the stream stays empty.
TEST_F(Dispatch, SaveToStreamDefaultsToTheLoadedTypeElseJpeg) {
    TPictureIO IO;
    IO.IEBitmap().Allocate(2, 2, ie8g);
    TIEMemoryStream Fresh;
    ASSERT_TRUE(IO.SaveToStream(Fresh));
    EXPECT_EQ(Fresh.Bytes()[0], 0xFF);
    ASSERT_TRUE(IO.LoadFromFile(Write("a.bmp", FakeFile("BM", 2, 2)), true));
    TIEMemoryStream After;
    ASSERT_TRUE(IO.SaveToStream(After));
    EXPECT_EQ(After.Bytes()[0], 'B');
    TIEMemoryStream None;
    EXPECT_FALSE(IO.SaveToStream(None, ioGIF));
    EXPECT_TRUE(IO.Aborting());
    EXPECT_EQ(None.Size(), 0);
}

TEST_F(Dispatch, StreamHeadersFrameJpegData) {
    TPictureIO IO;
    IO.IEBitmap().Allocate(3, 2, ie8g);
    IO.IEBitmap().GetScanLine(1)[2] = 77;
    IO.StreamHeaders = true;
    TIEMemoryStream S;
    ASSERT_TRUE(IO.SaveToStream(S, ioJPEG));
    // The frame is a 12-byte header: the four-letter tag, four zero bytes, and the data length as
    // a 32-bit little-endian number. So 15 data bytes make 27 in all.
    const uint32_t DataLen = 9 + 6;
    ASSERT_EQ(S.Size(), int64_t(12 + DataLen));
    const std::vector<uint8_t> Head(S.Bytes().begin(), S.Bytes().begin() + 12);
    EXPECT_EQ(Head, (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 0, 0, 0, DataLen, 0, 0, 0}));
    S.WriteBuffer("tail", 4);  // data after the framed picture

    TPictureIO Back;
    S.SetPosition(0);
    // With type 0 the format is found from the frame header, and reading stops right after the
    // framed data, leaving "tail" unread. A stream load leaves FileName empty.
    ASSERT_TRUE(Back.LoadFromStream(S, 0)) << Back.AbortReason();  // detected by its header
    EXPECT_EQ(Back.Params().FileType, ioJPEG);
    EXPECT_EQ(S.Position(), int64_t(12 + DataLen));
    EXPECT_EQ(Back.IEBitmap().GetScanLine(1)[2], 77);
    EXPECT_TRUE(Back.Params().FileName.empty());

    // A headed TIFF load fails without reading when the header is missing.
    TPictureIO Tiff;
    Tiff.StreamHeaders = true;
    const auto Plain = FakeFile("BM", 2, 2);
    TIEMemoryStream P{std::span<const uint8_t>(Plain)};
    // Reads is zeroed so the check can show that no reader ran.
    FakeState().Reads = 0;
    EXPECT_FALSE(Tiff.LoadFromStream(P, ioTIFF));
    EXPECT_TRUE(Tiff.Aborting());
    EXPECT_EQ(FakeState().Reads, 0);
}

TEST_F(Dispatch, RunTimeRowsReadAndWriteThroughTheirFunctions) {
    TIEFileFormatInfo Row;
    Row.FileType = 500;
    Row.FullName = "Test format";
    Row.Extensions = "QQQ";
    static TIEPixelFormat Written = ienull;
    // The run-time row reads only 3-byte data, the exact size its own write function produces, so
    // a save and reload round-trip through this row alone.
    Row.ReadFunction = [](TIEStream& S, TIEBitmap& B, TIOParams&, TProgressRec& R, bool) {
        return S.Size() == 3 ? B.Allocate(7, 1, ie24RGB) : IEFail(R, "bad size");
    };
    Row.WriteFunction = [](TIEStream& S, TIEBitmap& B, TIOParams&, TProgressRec&) {
        Written = B.PixelFormat();
        S.WriteBuffer("abc", 3);
        return true;
    };
    IEFileFormatAdd(Row);
    TPictureIO IO;
    IO.IEBitmap().Allocate(2, 2, ie8g);
    ASSERT_TRUE(IO.SaveToFile(Dir / "a.qqq"));
    EXPECT_EQ(Written, ie24RGB);  // converted for the plug-in
    ASSERT_TRUE(IO.LoadFromFile(Dir / "a.qqq", true));
    EXPECT_EQ(IO.IEBitmap().Width(), 7);
    EXPECT_EQ(IO.Params().FileType, 500);
    // Removes the added row so the later tests see only the fake table.
    IEFileFormatsReset();
}

TEST(CheckFormat, ConvertsByThePreferenceList) {
    // Formats in the list are kept. Others are converted to a listed one: ie32f to ie16g, and
    // palette, CMYK, Lab and 32-bit RGB to ie24RGB. The return value and the bitmap's new format
    // match.
    const TIEPixelFormat J2k[] = {ie1g, ie8g, ie16g, ie24RGB, ie48RGB};
    const std::pair<TIEPixelFormat, TIEPixelFormat> Cases[] = {
        {ie1g, ie1g},      {ie8p, ie24RGB},     {ie8g, ie8g},       {ie32f, ie16g},
        {ieCMYK, ie24RGB}, {ieCIELab, ie24RGB}, {ie32RGB, ie24RGB},
    };
    for (auto [From, To] : Cases) {
        TIEBitmap B(4, 3, From);
        EXPECT_EQ(IECheckFormat(B, J2k), To) << PixelFormatName(From);
        EXPECT_EQ(B.PixelFormat(), To);
    }
    // Nothing in the list allowed: the highest-numbered allowed format.
    const TIEPixelFormat OnlyLab[] = {ie8p, ieCIELab};
    TIEBitmap G(2, 2, ie1g);
    EXPECT_EQ(IECheckFormat(G, OnlyLab), ieCIELab);
}

}  // namespace
}  // namespace tessaly
