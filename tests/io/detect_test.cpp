#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "codecs/codec_table.h"
#include "image/global_settings.h"
#include "io/registry.h"

namespace tessaly {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::initializer_list<int> L) {
    Bytes R;
    for (int V : L) R.push_back(uint8_t(V));
    return R;
}
Bytes Str(std::string_view S) { return Bytes(S.begin(), S.end()); }
Bytes Cat(Bytes A, const Bytes& X) {
    A.insert(A.end(), X.begin(), X.end());
    return A;
}
Bytes Pad(Bytes A, size_t N, uint8_t V = 0) {
    if (A.size() < N) A.resize(N, V);
    return A;
}
void Le16(Bytes& A, int V) { A.insert(A.end(), {uint8_t(V), uint8_t(V >> 8)}); }
void Le32(Bytes& A, uint32_t V) {
    A.insert(A.end(), {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)});
}

// A little-endian TIFF (or, with Version 0x01BC, HD Photo) header and one directory holding
// the given tags (SHORT values), followed by 16 spare bytes.
Bytes TiffWith(std::initializer_list<std::pair<int, int>> Tags, int Version = 42) {
    Bytes T = Str("II");
    Le16(T, Version);
    Le32(T, 8);
    Le16(T, int(Tags.size()));
    for (auto [Tag, Value] : Tags) {
        Le16(T, Tag);
        Le16(T, 3);
        Le32(T, 1);
        Le16(T, Value);
        Le16(T, 0);
    }
    Le32(T, 0);
    return Pad(T, T.size() + 16);
}

Bytes Icon(int Kind, uint32_t DataOffset) {
    Bytes I = B({0, 0, Kind, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0});
    Le32(I, 40);
    Le32(I, DataOffset);
    return Pad(I, 22 + 40);
}

int Detect(const Bytes& Data) {
    TIEMemoryStream S{std::span<const uint8_t>(Data)};
    return IEFindStreamFormat(S);
}

// Detection with the real codec table: every content test belongs to its family.
class Detection : public ::testing::Test {
  protected:
    void SetUp() override { RegisterCodecs(); }
    void TearDown() override { RegisterCodecs(); }
};

struct TSignatureCase {
    const char* Name;
    Bytes Data;
    int Type;
};

std::vector<TSignatureCase> SignatureCases() {
    const Bytes Jpeg = B({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0});
    Bytes Dcx;
    Le32(Dcx, 987654321u);
    Le32(Dcx, 12);
    Le32(Dcx, 0);
    Dcx = Pad(Dcx, 140, 0x0A);
    Bytes DcxBad;
    Le32(DcxBad, 987654321u);
    Le32(DcxBad, 5000);
    DcxBad = Pad(DcxBad, 40);
    // Version 1, reserved, channels, 9 x 9, depth, RGB mode (big-endian).
    auto PsdHeader = [](int Channels, int Depth) {
        const Bytes Version = B({0, 1, 0, 0, 0, 0, 0, 0});
        const Bytes Size = B({0, 0, 0, 9, 0, 0, 0, 9});
        return Cat(Cat(Cat(Cat(Str("8BPS"), Version), B({0, Channels})), Size),
                   B({0, Depth, 0, 3}));
    };
    const Bytes Psd = PsdHeader(3, 8);
    Bytes Emf = Pad(B({1, 0, 0, 0}), 40);
    Emf = Pad(Cat(Emf, Str(" EMF")), 90);

    return {
        {"JPEG stream header", Pad(Str("JFIF"), 13), 3},
        {"JPEG stream header of 12 bytes", Pad(Str("JFIF"), 12), 0},
        {"GIF", Pad(Str("GIF89a"), 14), 2},
        {"GIF too short", Pad(Str("GIF89a"), 13), 0},
        {"PCX stream header", Pad(Str("PCX2"), 13), 4},
        {"old PCX stream header", Pad(Str("PCX"), 5), 4},
        {"BMP", Pad(Str("BM"), 15), 5},
        {"PCX", Pad(B({0x0A, 5, 1, 8}), 129), 4},
        {"PCX too short", Pad(B({0x0A, 5, 1, 8}), 128), 0},
        {"TIFF stream header", Pad(Str("TIFF"), 13), 1},
        {"HD Photo", TiffWith({{48129, 1}, {48256, 1}, {48257, 1}, {48320, 1}, {48321, 1}}, 0x01BC),
         29},
        {"TIFF", TiffWith({{256, 10}, {257, 10}}), 1},
        {"TIFF without length", TiffWith({{256, 10}}), 0},
        {"raw TIFF (photometric)", TiffWith({{256, 10}, {257, 10}, {262, 32803}}), 0},
        {"DICOM", Cat(Pad({}, 128), Pad(Str("DICM"), 20)), 28},
        {"ICO", Icon(1, 22), 6},
        {"CUR", Icon(2, 22), 7},
        {"ICO whose data overlaps its directory", Icon(1, 21), 0},
        {"TGA", Pad(B({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0}), 18 + 48), 11},
        {"TGA with depth 15", Pad(B({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 15, 0}), 66),
         0},
        {"PNM", Pad(Str("P5\n# made by hand\n3 2\n255\n"), 40), 12},
        {"PNM without size", Str("P6\n# 12 \n"), 0},
        {"PAM", Pad(Str("P7\nWIDTH 2\n"), 40), 0},
        {"JP2", Pad(B({0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10}), 40), 13},
        {"J2K", Pad(B({0xFF, 0x4F, 0xFF, 0x51}), 40), 14},
        {"AVI", Pad(Cat(Str("RIFF1234"), Str("AVI ")), 40), 15},
        {"DCX", Dcx, 19},
        {"DCX page beyond the end", DcxBad, 0},
        {"WMF", Pad(B({0xD7, 0xCD, 0xC6, 0x9A}), 40), 9},
        {"EMF", Emf, 10},
        {"PSD", Pad(Psd, 40), 24},
        {"PSD with 57 channels", Pad(PsdHeader(57, 8), 40), 24},
        {"PSD with 65 channels", Pad(PsdHeader(65, 8), 40), 0},
        {"PSD with depth 12", Pad(PsdHeader(3, 12), 40), 0},
        {"JPEG", Pad(Jpeg, 40), 3},
        {"JPEG after 100 junk bytes", Cat(Bytes(100, 'x'), Jpeg), 3},
        {"JPEG after 149 junk bytes", Cat(Bytes(149, 'x'), Jpeg), 3},
        {"JPEG after 150 junk bytes", Cat(Bytes(150, 'x'), Jpeg), 0},
        {"PNG", Pad(B({137, 80, 78, 71, 13, 10, 26, 10}), 40), 8},
        {"WebP", Pad(Str("RIFF1234WEBPVP8 "), 40), 34},
        {"DDS", Pad(Str("DDS |"), 200), 32},
        {"HEIF", Pad(Cat(B({0, 0, 0, 24}), Str("ftypheic")), 40), 33},
        {"AVIF", Pad(Cat(B({0, 0, 0, 24}), Str("ftypavif")), 40), 36},
        {"empty", {}, 0},
        {"text", Str("hello, world, this is not a picture at all"), 0},
    };
}

TEST_F(Detection, SignaturesInTheirOrder) {
    for (const auto& C : SignatureCases()) EXPECT_EQ(Detect(C.Data), C.Type) << C.Name;
}

// Every family's test, on every prefix of every signature above, placed after a few bytes of
// something else: it answers without throwing and leaves the position where it was.
TEST_F(Detection, EveryTestKeepsThePositionOnShortData) {
    for (const TIECodecEntry& Row : IECodecTable()) {
        if (!Row.Test) continue;
        for (const auto& C : SignatureCases()) {
            const Bytes Data = Cat(Str("xyz"), C.Data);
            for (size_t Len = 3; Len <= Data.size(); ++Len) {
                TIEMemoryStream S{std::span<const uint8_t>(Data.data(), Len)};
                S.SetPosition(3);
                bool Answer = false;
                EXPECT_NO_THROW(Answer = Row.Test(S)) << Row.FileType << " " << C.Name;
                EXPECT_EQ(S.Position(), 3) << Row.FileType << " " << C.Name << " " << Len;
                // (stream headers are io's own, not the family's)
                const bool Header =
                    std::string_view(C.Name).find("stream header") != std::string_view::npos;
                if (Len == Data.size() && C.Type == Row.FileType && !Header) {
                    EXPECT_TRUE(Answer) << Row.FileType << " " << C.Name;
                }
            }
        }
    }
}

TEST_F(Detection, StartsAtTheCurrentPositionAndRestoresIt) {
    const Bytes Data = Cat(Str("zzzzz"), Pad(Str("GIF89a"), 20));
    TIEMemoryStream S{std::span<const uint8_t>(Data)};
    S.SetPosition(5);
    EXPECT_EQ(IEFindStreamFormat(S), 2);
    EXPECT_EQ(S.Position(), 5);
    S.SetPosition(0);
    EXPECT_EQ(IEFindStreamFormat(S), 0);
    EXPECT_EQ(S.Position(), 0);
}

// Without a codec table nothing is known, not even the stream headers: they are the
// formats' own facts.
TEST_F(Detection, WithoutCodecsNothingIsKnown) {
    IESetCodecTable({});
    EXPECT_EQ(Detect(Pad(Str("JFIF"), 13)), 0);
    EXPECT_EQ(Detect(Pad(Str("GIF89a"), 40)), 0);
}

// The rows' detection steps run in rank order, whatever the rows' order in the table; a
// row's test alone decides for its type, a stream header step by its tag, and a late step
// only after the early ones and unless WICFileTypes is "-".
TEST_F(Detection, TheStepsRanksDecideTheOrder) {
    static const TIEDetectStep kTga[] = {{30, 0}};
    static const TIEDetectStep kBmp[] = {{20, 0}};
    static const TIEDetectStep kJpeg[] = {{10, 12, "JFIF", 5}};
    static const TIEDetectStep kWebp[] = {{kIEDetectLate, 0}};
    static const TIECodecEntry Table[] = {
        {.FileType = ioWEBP, .Test = [](TIEStream&) { return true; }, .Detect = kWebp},
        {.FileType = ioTGA, .Test = [](TIEStream& S) { return S.Size() > 40; }, .Detect = kTga},
        {.FileType = ioBMP, .Test = [](TIEStream&) { return false; }, .Detect = kBmp},
        {.FileType = ioJPEG, .Detect = kJpeg},
        {.FileType = ioPNG, .Test = [](TIEStream&) { return true; }},  // no step: never tested
    };
    IESetCodecTable(Table);
    EXPECT_EQ(Detect(Pad(B({137, 80, 78, 71}), 41)), ioTGA);
    EXPECT_EQ(Detect(Pad(Str("BM"), 41)), ioTGA);     // the BMP row's test says no
    EXPECT_EQ(Detect(Pad(Str("JFIF"), 41)), ioJPEG);  // the header's step ranks first
    EXPECT_EQ(Detect(Pad(Str("BM"), 20)), ioWEBP);    // the late step comes last
    TIEGlobalSettings& G = IEGlobalSettings();
    const std::string Saved = G.WICFileTypes;
    G.WICFileTypes.assign(1, '-');
    EXPECT_EQ(Detect(Pad(Str("BM"), 20)), 0);
    G.WICFileTypes = Saved;
}

TEST_F(Detection, WicTestsCanBeSwitchedOff) {
    TIEGlobalSettings& G = IEGlobalSettings();
    const std::string Saved = G.WICFileTypes;
    G.WICFileTypes.assign(1, '-');
    EXPECT_EQ(Detect(Pad(Str("RIFF1234WEBPVP8 "), 40)), 0);
    G.WICFileTypes = Saved;
}

class FileDetection : public Detection {
  protected:
    std::filesystem::path Dir = std::filesystem::temp_directory_path() / "tessaly_detect_test";
    void SetUp() override {
        Detection::SetUp();
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(Dir);
        Detection::TearDown();
    }
    std::filesystem::path Write(const std::string& Name, const Bytes& Data) {
        const auto P = Dir / Name;
        std::ofstream(P, std::ios::binary)
            .write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
        return P;
    }
};

TEST_F(FileDetection, ModesWeighContentAgainstExtension) {
    const Bytes Gif = Pad(Str("GIF89a"), 40);
    const Bytes Junk = Str("nothing to see here, nothing at all");
    const auto GifAsGif = Write("a.gif", Gif);
    const auto GifAsBmp = Write("b.bmp", Gif);
    const auto JunkAsBmp = Write("c.bmp", Junk);
    const auto GifNoExt = Write("d", Gif);
    const auto IcoAsCur = Write("e.cur", Icon(1, 22));
    const auto TiffAsRaw = Write("f.nef", TiffWith({{256, 300}, {257, 300}}));
    const struct {
        std::filesystem::path Path;
        int Mode0, Mode1, Mode2;
    } Cases[] = {
        {GifAsGif, 2, 2, 2},
        {GifAsBmp, 2, 0, 2},
        {JunkAsBmp, 0, 0, 5},
        {GifNoExt, 2, 0, 2},
        {IcoAsCur, 6, 7, 6},
        {TiffAsRaw, 20, 20, 20},
        {Dir / "missing.gif", 0, 0, 0},
        {Dir, 0, 0, 0},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(IEFindFileFormat(C.Path, 0), C.Mode0) << C.Path;
        EXPECT_EQ(IEFindFileFormat(C.Path, 1), C.Mode1) << C.Path;
        EXPECT_EQ(IEFindFileFormat(C.Path, 2), C.Mode2) << C.Path;
    }
    EXPECT_EQ(IEFindFileFormat("", 2), 0);
}

// Every picture of the corpus is named by its content, whatever its extension says. The
// reference is the corpus index's file(1) description, which we did not write. PNG needs
// the PNG codec's test, so it counts only once that codec is registered. Formats that the
// detection list does not cover (OS/2 bitmap arrays, headerless DIBs, PAM) are not checked.
TEST(DetectionCorpus, CorpusFilesAreNamedByContent) {
    const std::filesystem::path Root = TESSALY_CORPUS;
    std::ifstream Index(Root / "INDEX.tsv");
    if (!Index) GTEST_SKIP() << "no corpus";
    RegisterCodecs();
    const std::pair<const char*, int> ByDescription[] = {
        {"JPEG image data", 3},
        {"PNG image data", 8},
        {"TIFF image data", 1},
        {"Big TIFF image data", 1},
        {"PC bitmap", 5},
        {"GIF image data", 2},
        {"JPEG 2000 codestream", 14},
        {"JPEG 2000 Part 1 (JP2)", 13},
        {"Adobe Photoshop Image", 24},
        {"JPEG-XR", 29},
        {"PCX ", 4},
        {"DCX multi-page", 19},
        {"Netpbm image data", 12},
        {"MS Windows icon resource", 6},
        {"MS Windows cursor resource", 7},
        {"Targa image data", 11},
    };
    const TIECodecEntry* Png = IEFindCodec(ioPNG);
    const bool PngTest = Png && Png->Test;
    int Checked = 0;
    std::string Wrong;
    std::string Line;
    while (std::getline(Index, Line)) {
        const size_t T1 = Line.find('\t'), T2 = Line.find('\t', T1 + 1),
                     T3 = Line.find('\t', T2 + 1);
        if (T3 == std::string::npos) continue;
        const std::string Rel = Line.substr(0, T1), Desc = Line.substr(T2 + 1, T3 - T2 - 1);
        if (Rel.rfind("bad/", 0) == 0) continue;  // invalid files may look like anything
        int Want = -1;
        for (const auto& [Prefix, Type] : ByDescription)
            if (Desc.rfind(Prefix, 0) == 0) Want = Type;
        // file(1) takes this icon for a Targa picture (its weak Targa test comes first).
        if (Rel == "ico/pillow/pillow.ico") Want = ioICO;
        if (Want < 0 || (Want == ioPNG && !PngTest)) continue;
        ++Checked;
        const int Got = IEFindFileFormat(Root / Rel, 0);
        if (Got != Want) Wrong.append(Rel).append(" -> ").append(std::to_string(Got)).append("\n");
    }
    EXPECT_GT(Checked, 1000);
    EXPECT_TRUE(Wrong.empty()) << "misdetected:\n" << Wrong;
}

// Every picture of the corpus that a reader should accept is named by its content, with the
// real codecs registered: the truth is the format folder it sits in and its extension (which
// tells JP2 from a code stream, DCX from PCX, a cursor from an icon). Files of other kinds
// beside the pictures (suite descriptions, reference decodes, licences) are not checked; bad/
// holds hostile files, which may look like anything.
TEST(DetectionCorpus, CorpusFilesAreNamedAfterTheirFolder) {
    const std::filesystem::path Root = TESSALY_CORPUS;
    std::ifstream Index(Root / "INDEX.tsv");
    if (!Index) GTEST_SKIP() << "no corpus";
    RegisterCodecs();
    const std::map<std::string, std::map<std::string, int>> ByFolder = {
        {"bmp", {{".bmp", ioBMP}, {".dib", ioBMP}, {".ico", ioICO}}},
        {"gif", {{".gif", ioGIF}}},
        {"hdp", {{".jxr", ioHDP}}},
        {"ico", {{".ico", ioICO}, {".cur", ioCUR}}},
        {"jp2",
         {{".jp2", ioJP2}, {".jph", ioJP2}, {".j2k", ioJ2K}, {".j2c", ioJ2K}, {".jhc", ioJ2K}}},
        {"jpeg", {{".jpg", ioJPEG}, {".jpeg", ioJPEG}, {".mpo", ioJPEG}}},
        {"photos", {{".jpg", ioJPEG}}},
        {"pcx", {{".pcx", ioPCX}, {".dcx", ioDCX}}},
        {"png", {{".png", ioPNG}}},
        // PAM and PFM are not among the portable pixmaps detection names.
        {"pnm",
         {{".pbm", ioPXM},
          {".pgm", ioPXM},
          {".ppm", ioPXM},
          {".pnm", ioPXM},
          {".pam", 0},
          {".pfm", 0}}},
        {"psd", {{".psd", ioPSD}, {".psb", ioPSD}, {".pdd", ioPSD}}},
        {"tga", {{".tga", ioTGA}}},
        // A bare G3 fax stream has no header to detect.
        {"tiff", {{".tif", ioTIFF}, {".tiff", ioTIFF}, {".g3", 0}}},
        // WBMP has no signature: it is known by its extension only.
        {"wbmp", {{".wbmp", 0}}},
    };
    // Files (or folders, by prefix) whose content is not what their folder and extension
    // say, with the type detection rightly gives them.
    const std::pair<std::string_view, int> Exceptions[] = {
        // OS/2 bitmap arrays ("BA" headers) under .BMP and .ICO names: no Windows BMP or icon.
        {"bmp/bmpsuite/x/ba-bm.bmp", 0},
        {"bmp/metadata-extractor/MEMSIZE.BMP", 0},
        {"bmp/metadata-extractor/SPADE.BMP", 0},
        {"bmp/metadata-extractor-os2-icons/", 0},
        // A bare DIB from the clipboard: a BITMAPINFOHEADER without the "BM" file header.
        {"bmp/pillow/clipboard.dib", 0},
        // Starts FF D8 00 (the segments follow junk), so there is no FF D8 FF to find.
        {"jpeg/commons-imaging/0x00-to-0xFF-between-segments.jpg", 0},
        // A PNG picture under a .pbm name.
        {"pnm/pillow/courB08.pbm", ioPNG},
    };
    int Checked = 0;
    std::string Wrong;
    std::string Line;
    std::getline(Index, Line);  // column names
    while (std::getline(Index, Line)) {
        const std::string Rel = Line.substr(0, Line.find('\t'));
        const auto Folder = ByFolder.find(Rel.substr(0, Rel.find('/')));
        if (Folder == ByFolder.end()) continue;
        std::string Ext = std::filesystem::path(Rel).extension().string();
        for (char& C : Ext) C = char(std::tolower(static_cast<unsigned char>(C)));
        const auto Type = Folder->second.find(Ext);
        if (Type == Folder->second.end()) continue;
        int Want = Type->second;
        for (const auto& [Prefix, Type] : Exceptions)
            if (Rel.rfind(Prefix, 0) == 0) Want = Type;
        ++Checked;
        const int Got = IEFindFileFormat(Root / Rel, 0);
        if (Got != Want)
            Wrong.append("{\"" + Rel + "\", " + std::to_string(Got) + "},  // want " +
                         std::to_string(Want) + "\n");
    }
    EXPECT_GT(Checked, 1700);
    EXPECT_TRUE(Wrong.empty()) << "misdetected:\n" << Wrong;
}

}  // namespace
}  // namespace tessaly
