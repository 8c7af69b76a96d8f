// AVIF (and HEIC written here) against the reference tools of the two AV1 image libraries:
// heif-enc and avifenc make the files we read, heif-convert and avifdec decode them and what
// we write; exiftool reads back the metadata.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string_view>
#include <thread>

#include "codecs/codec_table.h"
#include "codecs/heif/heif_codec.h"
#include "codecs/png/png_codec.h"
#include "io/picture_io.h"
#include "pattern_source.h"
#include "peer_decode.h"
#include "reference_tools.h"

namespace tessaly::testing {
namespace {

bool ReadHeif(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& R) {
    TIEReadExtra Extra;
    return IEReadHEIF(S, B, P, R, Extra);
}

class Avif : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterCodecs();
        for (const char* tool : {"heif-enc", "heif-convert", "avifenc", "avifdec", "exiftool"})
            ASSERT_TRUE(HaveTool(tool)) << tool << " is installed by scripts/install-deps.sh";
    }
    TempDir fDir;
};

// Files of both AV1 image libraries, in 8, 10 and 12 bits, with alpha and turned by the
// container, decode as heif-convert and avifdec decode them (avifdec leaves the container's
// turns to the viewer, so only heif-convert judges those; libheif widens subsampled colour
// planes by repeating samples, which avifdec is asked to do too).
TEST_F(Avif, FilesOfBothEncodersDecodeAsTheirDecodersDo) {
    struct TCase {
        const char* Name;
        bool Alpha, Deep;
        const char* Encoder;  // the command before the source and the output
        bool Turned;
        int Bits;
        // Against avifdec: libavif and libheif turn 10-bit colour into RGB with their own
        // rounding, and on the 10-bit file with alpha their decodes lie 2 levels apart in 96
        // samples, heif-convert's and ours 1 at most.
        int AvifdecTolerance = 1;
    } const kCases[] = {
        {"heif-enc-rgb", false, false, "heif-enc -A -q 60", false, 8},
        {"heif-enc-lossless-rgba", true, false,
         "heif-enc -A -L -p chroma=444 --matrix_coefficients=0", false, 8},
        {"avifenc-rgba", true, false, "avifenc -d 8", false, 8},
        {"avifenc-10-rgb", false, true, "avifenc -d 10 -y 420", false, 10},
        {"avifenc-10-rgba", true, true, "avifenc -d 10", false, 10, 2},
        {"avifenc-12-rgb", false, true, "avifenc -d 12", false, 12},
        {"avifenc-turned", false, false, "avifenc -d 8 --irot 1 --imir 0", true, 8},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        const fs::path src = MakePatternSource(fDir, c.Alpha, c.Deep);
        const fs::path avif = fDir / (std::string(c.Name) + ".avif");
        ASSERT_EQ(RunShell(std::string(c.Encoder) + " " + Quote(src) + " " +
                           (c.Encoder[0] == 'h' ? "-o " : "") + Quote(avif) + " >/dev/null 2>&1"),
                  0);
        TIEFileStream File(avif, fmOpenRead);
        EXPECT_EQ(IEFindStreamFormat(File), ioAVIF);
        TDecoded ours = DecodeFile(avif, ReadHeif);
        ASSERT_TRUE(ours.Ok) << ours.Reason;
        EXPECT_EQ(ours.Bitmap->HasAlphaChannel(), c.Alpha);
        EXPECT_EQ(ours.Bitmap->PixelFormat(), ie24RGB);
        std::vector<std::string> Decoders = {"heif-convert"};
        if (!c.Turned) Decoders.push_back("avifdec -d 8 -u nearest");
        for (const std::string& Decoder : Decoders) {
            SCOPED_TRACE(Decoder);
            const fs::path ref = fDir / (std::string(c.Name) + "-" + Decoder[0] + ".png");
            ASSERT_EQ(RunShell(Decoder + " " + Quote(avif) + " " + Quote(ref) + " >/dev/null 2>&1"),
                      0);
            const int Tolerance = Decoder[0] == 'a' ? c.AvifdecTolerance : 1;
            EXPECT_EQ(ComparePixels(*ours.Bitmap, PillowViewOf(ref), Tolerance), "");
        }
        if (c.Bits > 8) {
            // The samples' own depth with NativePixelFormat, scaled over 16 bits.
            TIOParams native;
            native.NativePixelFormat = true;
            TDecoded deep = DecodeFile(avif, ReadHeif, &native);
            ASSERT_TRUE(deep.Ok) << deep.Reason;
            EXPECT_EQ(deep.Bitmap->PixelFormat(), ie48RGB);
            EXPECT_EQ(deep.Params->BitsPerSample, 16);
            EXPECT_EQ(ComparePixels(*deep.Bitmap,
                                    PillowViewOf(fDir / (std::string(c.Name) + "-h.png")), 1),
                      "");
        }
    }
}

// Colour described by code points becomes a profile with those primaries and that curve;
// sRGB's own code points need none.
TEST_F(Avif, CodePointColourBecomesAProfile) {
    const fs::path src = MakePatternSource(fDir, false);
    struct TCase {
        const char* Cicp;
        const char* RedColumn;  // the profile's red colorant as exiftool prints it; "" for none
    } const kCases[] = {
        {"1/13/6", ""},
        {"12/13/6", "0.51512 0.2412 -0.00105"},  // Display P3
        {"9/8/6", "0.67348 0.27904 -0.00194"},   // BT.2020 primaries, linear
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Cicp);
        const fs::path avif = fDir / "cicp.avif", icc = fDir / "cicp.icc", out = fDir / "red.txt";
        ASSERT_EQ(RunShell(std::string("avifenc --cicp ") + c.Cicp + " " + Quote(src) + " " +
                           Quote(avif) + " >/dev/null 2>&1"),
                  0);
        TDecoded ours = DecodeFile(avif, ReadHeif);
        ASSERT_TRUE(ours.Ok) << ours.Reason;
        if (!*c.RedColumn) {
            EXPECT_TRUE(ours.Params->InputICC.IsEmpty());
            continue;
        }
        ASSERT_FALSE(ours.Params->InputICC.IsEmpty());
        EXPECT_TRUE(ours.Params->InputICC.IsValid());
        if (c.Cicp == kCases[1].Cicp) {
            // The profile is made anew at each load: a second load a second later gives the
            // same bytes (its creation date is fixed), so outputs that carry it are the same
            // in every run.
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            TDecoded again = DecodeFile(avif, ReadHeif);
            ASSERT_TRUE(again.Ok) << again.Reason;
            EXPECT_EQ(again.Params->InputICC.Raw(), ours.Params->InputICC.Raw());
        }
        WriteFileBytes(icc, ours.Params->InputICC.Raw());
        ASSERT_EQ(RunShell("exiftool -s -s -s -RedMatrixColumn " + Quote(icc) + " > " + Quote(out)),
                  0);
        const std::vector<uint8_t> text = ReadFileBytes(out);
        EXPECT_EQ(std::string(text.begin(), text.end()), std::string(c.RedColumn) + "\n");
    }
}

// The ftyp brands tell AVIF from HEIC whatever the file is called: a generic major brand
// with an AV1 brand among the compatible ones is AVIF, with an HEVC one HEIC.
TEST_F(Avif, BrandsTellTheKind) {
    auto Ftyp = [](const std::string& Major, const std::vector<std::string>& Compatible) {
        std::string Box = std::string(4, '\0') + "ftyp" + Major + std::string(4, '\0');
        for (const std::string& B : Compatible) Box += B;
        Box[3] = char(Box.size());
        Box.resize(64, '\0');
        return std::vector<uint8_t>(Box.begin(), Box.end());
    };
    struct TCase {
        std::vector<uint8_t> Data;
        int Type;
    } const kCases[] = {
        {Ftyp("avif", {"mif1", "miaf"}), ioAVIF},
        {Ftyp("avis", {"avis", "msf1"}), ioAVIF},
        {Ftyp("mif1", {"mif1", "avif"}), ioAVIF},
        {Ftyp("miaf", {"avif"}), ioAVIF},
        {Ftyp("heic", {"mif1", "heic"}), ioHEIF},
        {Ftyp("mif1", {"mif1", "heic"}), ioHEIF},
        {Ftyp("miaf", {"heic"}), ioHEIF},
        {Ftyp("mif1", {}), ioHEIF},
        {Ftyp("miaf", {"miaf"}), 0},
        {Ftyp("isom", {"avif"}), 0},
    };
    for (const TCase& c : kCases) {
        TIEMemoryStream S{std::span<const uint8_t>(c.Data)};
        EXPECT_EQ(IEFindStreamFormat(S), c.Type)
            << std::string(c.Data.begin() + 8, c.Data.begin() + 12);
    }
}

// A 96 x 64 picture of gradients and soft shapes, as photos are, for the lossy cases; with
// Alpha, a soft alpha ramp beside it.
fs::path MakeSmooth(const TempDir& Dir, bool Alpha) {
    const fs::path png = Dir / (Alpha ? "smooth-rgba.png" : "smooth.png");
    std::ostringstream py;
    py << "from PIL import Image\nimport math\n"
       << "im = Image.new('RGBA', (96, 64)); px = im.load()\n"
       << "for y in range(64):\n"
       << "  for x in range(96):\n"
       << "    d = math.hypot(x - 40, y - 30)\n"
       << "    px[x, y] = (int(x * 2.5), int(y * 3.5), int(128 + 100 * math.cos(d / 9)), "
          "int(x * 2.6))\n"
       << "im = im if " << (Alpha ? "True" : "False") << " else im.convert('RGB')\n"
       << "im.save('" << png.string() << "')\n";
    const std::string script = py.str();
    WriteFileBytes(Dir / "smooth.py", std::vector<uint8_t>(script.begin(), script.end()));
    EXPECT_EQ(RunShell("/usr/bin/python3 " + Quote(Dir / "smooth.py")), 0);
    return png;
}

bool ReadPng(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& R) {
    return IEReadPNG(S, B, P, R, false);
}

// Every option of both writers, alone or together, gives files that heif-convert and (for
// AVIF) avifdec decode: the same samples when lossless, at least 40 dB from the source at the
// default quality otherwise. heif-convert repeats each sample of subsampled AVIF chroma where
// avifdec interpolates, which costs some 3 dB on this picture whoever encoded it (a 4:2:0 file
// of avifenc at quantiser 0: 40.8 dB there, 47.6 dB in avifdec), so it is held to 3 dB less.
TEST_F(Avif, WrittenFilesDecodeInBothDecoders) {
    struct TCase {
        const char* Name;
        int FileType;
        bool Smooth, Alpha;
        std::vector<std::pair<const char*, const char*>> Options;
        double MinPsnr;  // 0: lossless, every sample equal
    } const kCases[] = {
        {"avif-default", ioAVIF, true, false, {}, 40},
        {"avif-420-fast", ioAVIF, true, false, {{"AVIF_Chroma", "420"}, {"AVIF_Speed", "9"}}, 40},
        {"avif-422-q80-slow",
         ioAVIF,
         true,
         false,
         {{"AVIF_Chroma", "422"}, {"AVIF_Quality", "80"}, {"AVIF_Speed", "2"}},
         40},
        {"avif-12-bit-420",
         ioAVIF,
         true,
         false,
         {{"AVIF_BitDepth", "12"}, {"AVIF_Chroma", "420"}},
         40},
        {"avif-12-bit", ioAVIF, true, false, {{"AVIF_BitDepth", "12"}}, 40},
        {"avif-alpha", ioAVIF, true, true, {}, 40},
        {"avif-lossless-rgb", ioAVIF, false, false, {{"AVIF_Lossless", "true"}}, 0},
        {"avif-lossless-rgba",
         ioAVIF,
         false,
         true,
         {{"AVIF_Lossless", "true"}, {"AVIF_Chroma", "420"}},
         0},
        {"heic-default", ioHEIF, true, false, {}, 40},
        {"heic-444-q90-fast",
         ioHEIF,
         true,
         true,
         {{"HEIF_Chroma", "444"}, {"HEIF_Quality", "90"}, {"HEIF_Speed", "9"}},
         40},
        {"heic-10-bit", ioHEIF, true, false, {{"HEIF_BitDepth", "10"}}, 40},
        {"heic-12-bit-422",
         ioHEIF,
         true,
         false,
         {{"HEIF_BitDepth", "12"}, {"HEIF_Chroma", "422"}},
         40},
        {"heic-lossless-rgba", ioHEIF, false, true, {{"HEIF_Lossless", "true"}}, 0},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        const fs::path src =
            c.Smooth ? MakeSmooth(fDir, c.Alpha) : MakePatternSource(fDir, c.Alpha);
        TDecoded picture = DecodeFile(src, ReadPng);
        ASSERT_TRUE(picture.Ok) << picture.Reason;
        TIOParams& params = *picture.Params;
        for (const auto& [Field, Value] : c.Options) {
            std::string Error;
            ASSERT_TRUE(params.SetFieldText(Field, Value, Error)) << Error;
        }
        const std::vector<uint8_t> bytes =
            EncodeBytes(*picture.Bitmap, params, c.FileType == ioAVIF ? IEWriteAVIF : IEWriteHEIF);
        ASSERT_FALSE(bytes.empty());
        const fs::path file =
            fDir / (std::string(c.Name) + (c.FileType == ioAVIF ? ".avif" : ".heic"));
        WriteFileBytes(file, bytes);
        TIEFileStream Stream(file, fmOpenRead);
        EXPECT_EQ(IEFindStreamFormat(Stream), c.FileType);
        const TPeerImage source = PillowViewOf(src);
        std::vector<std::string> Decoders = {"heif-convert"};
        if (c.FileType == ioAVIF) Decoders.push_back("avifdec -d 8");
        for (const std::string& Decoder : Decoders) {
            SCOPED_TRACE(Decoder);
            const fs::path out = fDir / (std::string(c.Name) + "-" + Decoder[0] + ".png");
            ASSERT_EQ(RunShell(Decoder + " " + Quote(file) + " " + Quote(out) + " >/dev/null 2>&1"),
                      0);
            const TPeerImage back = PillowViewOf(out);
            EXPECT_EQ(back.HasAlpha, c.Alpha);
            if (c.MinPsnr == 0) {
                EXPECT_EQ(ComparePixels(*picture.Bitmap, back, 0), "");
            } else {
                const bool SubsampledAvif =
                    c.FileType == ioAVIF &&
                    std::any_of(c.Options.begin(), c.Options.end(), [](const auto& Option) {
                        return std::string_view(Option.first) == "AVIF_Chroma" &&
                               std::string_view(Option.second) != "444";
                    });
                const bool RepeatsChroma = SubsampledAvif && Decoder == "heif-convert";
                EXPECT_GE(Psnr(source, back), c.MinPsnr - (RepeatsChroma ? 3 : 0));
            }
        }
    }
}

// EXIF, XMP and the ICC profile go into the file where exiftool and our reader find them.
TEST_F(Avif, MetadataTravelsBesideThePicture) {
    for (const int FileType : {int(ioAVIF), int(ioHEIF)}) {
        SCOPED_TRACE(FileType);
        TDecoded picture = DecodeFile(MakeSmooth(fDir, false), ReadPng);
        ASSERT_TRUE(picture.Ok) << picture.Reason;
        TIOParams& params = *picture.Params;
        params.EXIF_HasEXIFData = true;
        params.EXIF_Make = "Tessaly Test Camera";
        params.EXIF_Model = "AV-1";
        params.XMP_Info =
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
            "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
            "xmlns:dc='http://purl.org/dc/elements/1.1/' "
            "dc:format='image/avif'/></rdf:RDF></x:xmpmeta>";
        params.InputICC.Assign_AdobeRGB1998();
        const fs::path file = fDir / (FileType == ioAVIF ? "meta.avif" : "meta.heic");
        WriteFileBytes(file, EncodeBytes(*picture.Bitmap, params,
                                         FileType == ioAVIF ? IEWriteAVIF : IEWriteHEIF));
        const fs::path tags = fDir / "tags.txt";
        ASSERT_EQ(RunShell("exiftool -s -s -s -Make -Model -XMP-dc:Format -ProfileDescription " +
                           Quote(file) + " > " + Quote(tags)),
                  0);
        const std::vector<uint8_t> text = ReadFileBytes(tags);
        EXPECT_EQ(std::string(text.begin(), text.end()),
                  "Tessaly Test Camera\nAV-1\nimage/avif\nAdobe RGB (1998) compatible\n");
        TDecoded back = DecodeFile(file, ReadHeif);
        ASSERT_TRUE(back.Ok) << back.Reason;
        EXPECT_EQ(back.Params->EXIF_Make, "Tessaly Test Camera");
        EXPECT_EQ(back.Params->XMP_Info, params.XMP_Info);
        EXPECT_EQ(back.Params->InputICC.Raw(), params.InputICC.Raw());
    }
}

// ISO base media boxes, enough to build hostile AVIF files around a real coded sample.
using TBytes = std::vector<uint8_t>;

void Put(TBytes& B, uint64_t Value, int Bytes) {
    for (int i = Bytes - 1; i >= 0; --i) B.push_back(uint8_t(Value >> (8 * i)));
}
void Put(TBytes& B, std::string_view Text) { B.insert(B.end(), Text.begin(), Text.end()); }
void Put(TBytes& B, const TBytes& More) { B.insert(B.end(), More.begin(), More.end()); }

TBytes Box(std::string_view Type, const TBytes& Payload) {
    TBytes B;
    Put(B, 8 + Payload.size(), 4);
    Put(B, Type);
    Put(B, Payload);
    return B;
}
TBytes FullBox(std::string_view Type, int Version, const TBytes& Payload) {
    TBytes P;
    Put(P, uint64_t(Version) << 24, 4);
    Put(P, Payload);
    return Box(Type, P);
}

// The payload of the first box of Type anywhere in File (a plain byte search: the types used
// here occur once in the small files avifenc makes).
TBytes PayloadOf(const TBytes& File, std::string_view Type) {
    auto It = std::search(File.begin(), File.end(), Type.begin(), Type.end());
    if (It == File.end() || It - File.begin() < 4) return {};
    const size_t At = size_t(It - File.begin()) - 4;
    const size_t Size = size_t(File[At]) << 24 | size_t(File[At + 1]) << 16 |
                        size_t(File[At + 2]) << 8 | File[At + 3];
    if (Size < 8 || At + Size > File.size()) return {};
    return TBytes(File.begin() + std::ptrdiff_t(At + 8), File.begin() + std::ptrdiff_t(At + Size));
}

// An AVIF file whose primary picture (item 1) is a grid of Columns x Rows tiles of
// TileSide x TileSide pixels; every tile is the same coded AV1 sample (Sample, configured by
// Config), so the file stays small however many tiles it names.
TBytes GridAvif(const TBytes& Sample, const TBytes& Config, int TileSide, int Columns, int Rows) {
    const int Tiles = Columns * Rows;
    TBytes Grid = {0, 0, uint8_t(Rows - 1), uint8_t(Columns - 1)};
    Put(Grid, uint64_t(TileSide * Columns), 2);
    Put(Grid, uint64_t(TileSide * Rows), 2);
    auto Meta = [&](uint64_t MdatData) {
        TBytes Hdlr(4, 0), Pitm, Iloc = {0x44, 0x00}, Iinf, Iref, Ipma;
        Put(Hdlr, "pict");
        Hdlr.resize(Hdlr.size() + 13, 0);
        Put(Pitm, 1, 2);
        // The grid's payload after the sample, every tile on the sample.
        Put(Iloc, uint64_t(Tiles + 1), 2);
        for (int Id = 1; Id <= Tiles + 1; ++Id) {
            Put(Iloc, uint64_t(Id), 2);
            Put(Iloc, 0, 2);  // this file
            Put(Iloc, 1, 2);  // one extent
            Put(Iloc, Id == 1 ? MdatData + Sample.size() : MdatData, 4);
            Put(Iloc, Id == 1 ? Grid.size() : Sample.size(), 4);
        }
        Put(Iinf, uint64_t(Tiles + 1), 2);
        for (int Id = 1; Id <= Tiles + 1; ++Id) {
            TBytes Infe;
            Put(Infe, uint64_t(Id), 2);
            Put(Infe, 0, 2);
            Put(Infe, Id == 1 ? "grid" : "av01");
            Infe.push_back(0);
            Put(Iinf, FullBox("infe", 2, Infe));
        }
        TBytes Dimg;
        Put(Dimg, 1, 2);
        Put(Dimg, uint64_t(Tiles), 2);
        for (int Id = 2; Id <= Tiles + 1; ++Id) Put(Dimg, uint64_t(Id), 2);
        Put(Iref, Box("dimg", Dimg));
        TBytes TileSize, GridSize;
        Put(TileSize, uint64_t(TileSide), 4);
        Put(TileSize, uint64_t(TileSide), 4);
        Put(GridSize, uint64_t(TileSide * Columns), 4);
        Put(GridSize, uint64_t(TileSide * Rows), 4);
        TBytes Ipco = Box("av1C", Config);
        Put(Ipco, FullBox("ispe", 0, TileSize));
        Put(Ipco, FullBox("ispe", 0, GridSize));
        Put(Ipma, uint64_t(Tiles + 1), 4);
        for (int Id = 1; Id <= Tiles + 1; ++Id) {
            Put(Ipma, uint64_t(Id), 2);
            if (Id == 1) {
                Put(Ipma, TBytes{1, 0x03});  // the grid's size
            } else {
                Put(Ipma, TBytes{2, 0x81, 0x02});  // the coding (essential) and the tile's size
            }
        }
        TBytes Iprp = Box("ipco", Ipco);
        Put(Iprp, FullBox("ipma", 0, Ipma));
        TBytes Content = FullBox("hdlr", 0, Hdlr);
        for (const TBytes& B :
             {FullBox("pitm", 0, Pitm), FullBox("iloc", 0, Iloc), FullBox("iinf", 0, Iinf),
              FullBox("iref", 0, Iref), Box("iprp", Iprp)})
            Put(Content, B);
        return FullBox("meta", 0, Content);
    };
    TBytes File = Box("ftyp", TBytes{'a', 'v', 'i', 'f', 0,   0,   0,   0,   'a', 'v',
                                     'i', 'f', 'm', 'i', 'f', '1', 'm', 'i', 'a', 'f'});
    const uint64_t MdatData = File.size() + Meta(0).size() + 8;
    Put(File, Meta(MdatData));
    TBytes Mdat = Sample;
    Put(Mdat, Grid);
    Put(File, Box("mdat", Mdat));
    return File;
}

// Every ispe box of File set to Width x Height.
TBytes WithSize(TBytes File, uint32_t Width, uint32_t Height) {
    const std::string_view Type = "ispe";
    for (auto It = File.begin();
         (It = std::search(It, File.end(), Type.begin(), Type.end())) != File.end(); ++It) {
        const size_t At = size_t(It - File.begin()) + 8;  // after the type, version and flags
        if (At + 8 > File.size()) break;
        for (int i = 0; i < 4; ++i) {
            File[At + size_t(i)] = uint8_t(Width >> (24 - 8 * i));
            File[At + 4 + size_t(i)] = uint8_t(Height >> (24 - 8 * i));
        }
    }
    return File;
}

// Truncated, corrupt and hostile files fail at once with a reason, before anything of the
// size they declare is allocated or decoded: each in some 50 ms on an idle machine; the bound
// leaves room for a loaded one and the sanitizer build.
TEST_F(Avif, HostileFilesFailFastWithAReason) {
    // One 64 x 64 tile, coded by avifenc.
    const fs::path tile = fDir / "tile.png", tileAvif = fDir / "tile.avif";
    ASSERT_EQ(
        RunShell("convert -size 64x64 gradient:red-blue -depth 8 png24:" + Quote(tile) +
                 " && avifenc -s 9 " + Quote(tile) + " " + Quote(tileAvif) + " >/dev/null 2>&1"),
        0);
    const TBytes good = ReadFileBytes(tileAvif);
    const TBytes sample = PayloadOf(good, "mdat"), config = PayloadOf(good, "av1C");
    ASSERT_FALSE(sample.empty());
    ASSERT_FALSE(config.empty());
    // The grid builder itself makes files libheif decodes: 2 x 2 tiles.
    TDecoded small = DecodeBytes(GridAvif(sample, config, 64, 2, 2), ReadHeif);
    ASSERT_TRUE(small.Ok) << small.Reason;
    EXPECT_EQ(small.Bitmap->Width(), 128);

    TBytes garbled = good;
    for (size_t i = good.size() / 2; i < garbled.size(); ++i) garbled[i] = uint8_t(i * 13 + 7);
    struct TCase {
        const char* Name;
        TBytes Data;
        const char* Reason;
    } const kCases[] = {
        {"60000 x 60000 in a few hundred bytes", WithSize(good, 60000, 60000), "60000 x 60000"},
        {"30000 x 30000, within the pixel limit", WithSize(good, 30000, 30000),
         "decoded bytes per byte of file"},
        {"a grid of 250 x 250 tiles", GridAvif(sample, config, 8, 250, 250), "62501 items"},
        {"a grid of 5000 tiles", GridAvif(sample, config, 64, 100, 50), "5001 items"},
        {"a grid of 300 tiles of 8 x 8", GridAvif(sample, config, 8, 20, 15), "300 tiles"},
        {"half a file", TBytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)),
         "AVIF"},
        {"the ftyp box only", TBytes(good.begin(), good.begin() + 32), "AVIF"},
        {"garbled second half", garbled, "AVIF"},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        const auto Start = std::chrono::steady_clock::now();
        TDecoded r = DecodeBytes(c.Data, ReadHeif);
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        EXPECT_FALSE(r.Ok);
        EXPECT_NE(r.Reason.find(c.Reason), std::string::npos) << r.Reason;
        EXPECT_LT(Seconds, 2.0);
    }
}

}  // namespace
}  // namespace tessaly::testing
