// Files cut short, of every format a reader serves: a good file of each (from the corpus, or
// written by an independent tool where the corpus has none) loaded whole and cut at a few
// points. A cut file either fails with a reason that carries numbers, or keeps its picture
// and says so in a warning; it may load without a word only when its picture is the whole
// file's, to the pixel (the cut took nothing but trailing bytes such as an end marker).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/codec_table.h"
#include "io/params.h"
#include "io/picture_io.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A good file: in the corpus, or made by a command (with {out} for the file to write) of a
// tool from Debian's packages.
struct TGoodFile {
    const char* CorpusPath;  // relative to the corpus, or nullptr
    const char* Made;        // file name to make, when not from the corpus
    const char* Command;     // shell command that writes {out}
};

const TGoodFile kGoodFiles[] = {
    {"png/libpng-testpngs/rgb-8-1.8.png", nullptr, nullptr},
    {"png/pngsuite/oi2n2c16.png", nullptr, nullptr},  // picture data in two chunks
    {"bmp/image-rs/rgb24.bmp", nullptr, nullptr},
    {"bmp/openjpeg-data/issue203-32x32-bgr-rle4.bmp", nullptr, nullptr},
    {"gif/commons-imaging/no_disposal.gif", nullptr, nullptr},
    {"jpeg/pillow/hopper_16bit_qtables.jpg", nullptr, nullptr},
    {"tiff/libtiff/lzw-single-strip.tiff", nullptr, nullptr},
    {"tiff/libtiff/testfax4.tiff", nullptr, nullptr},
    {"pcx/commons-imaging/1plane1bppCompressed.pcx", nullptr, nullptr},
    {"pcx/commons-imaging/Oregon_Scientific_DS6639_-_DSC_0307_-_small.dcx", nullptr, nullptr},
    {"tga/pillow/la.tga", nullptr, nullptr},
    {"ico/image-rs/bmp-24bpp-mask.ico", nullptr, nullptr},
    {"ico/pillow/deerstalker.cur", nullptr, nullptr},
    {"psd/kimageformats/testcard_graya8.psd", nullptr, nullptr},
    {"jp2/kimageformats/testcard_cmyk.jp2", nullptr, nullptr},
    {"jp2/kimageformats/testcard_rgba.j2k", nullptr, nullptr},
    {"hdp/glencoe-jxrlib/blue.jxr", nullptr, nullptr},
    {"pnm/libjpeg-turbo/testorig.ppm", nullptr, nullptr},
    {"pnm/libjpeg-turbo/monkey16.pgm", nullptr, nullptr},
    {"wbmp/commons-imaging/Oregon_Scientific_DS6639_-_DSC_0307_-_small.wbmp", nullptr, nullptr},
    // Pillow writes an uncompressed TIFF with its directory before the strips, so the cuts
    // fall inside the strips; compressed ones (through libtiff) end with their directory.
    {nullptr, "pillow.tif",
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('{corpus}/jpeg/pillow/"
     "hopper_16bit_qtables.jpg').convert('RGB').save('{out}')\""},
    {nullptr, "pillow-deflate.tif",
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('{corpus}/jpeg/pillow/"
     "hopper_16bit_qtables.jpg').convert('RGB').save('{out}', compression='tiff_deflate')\""},
    {nullptr, "pillow.webp",
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('{corpus}/jpeg/pillow/"
     "hopper_16bit_qtables.jpg').save('{out}', quality=80)\""},
    {nullptr, "progressive.jpg",
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('{corpus}/jpeg/pillow/"
     "hopper_16bit_qtables.jpg').save('{out}', progressive=True)\""},
    {nullptr, "heif-enc.heic",
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('{corpus}/jpeg/pillow/"
     "hopper_16bit_qtables.jpg').save('{out}.png')\" && /usr/bin/heif-enc -q 60 '{out}.png' "
     "-o '{out}' >/dev/null 2>&1"},
    {nullptr, "cjxl.jxl",
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('{corpus}/jpeg/pillow/"
     "hopper_16bit_qtables.jpg').save('{out}.png')\" && /usr/bin/cjxl '{out}.png' '{out}' "
     ">/dev/null 2>&1"},
};

// A fresh temporary folder, removed with the object.
class TTempDir {
  public:
    TTempDir() {
        std::string t = (fs::temp_directory_path() / "tessaly-cut-XXXXXX").string();
        if (mkdtemp(t.data())) fPath = t;
    }
    ~TTempDir() {
        std::error_code ec;
        if (!fPath.empty()) fs::remove_all(fPath, ec);
    }
    const fs::path& Path() const { return fPath; }

  private:
    fs::path fPath;
};

std::string Replace(std::string S, const std::string& What, const std::string& With) {
    for (size_t at = S.find(What); at != std::string::npos; at = S.find(What, at + With.size()))
        S.replace(at, What.size(), With);
    return S;
}

std::vector<uint8_t> ReadFile(const fs::path& Path) {
    std::ifstream f(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct TLoad {
    bool Ok = false;
    std::string Reason;
    std::vector<std::string> Warnings;
    TIEBitmap Picture;
};

// Loads as the batch does: by the file's name, then by its content.
void Load(const fs::path& Path, TLoad& Out) {
    TPictureIO io(Out.Picture);
    Out.Ok = io.LoadFromFile(Path, true) && !io.Aborting();
    Out.Reason = io.AbortReason();
    Out.Warnings = io.Warnings();
}

bool SamePixels(const TIEBitmap& A, const TIEBitmap& B) {
    if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
    for (int y = 0; y < A.Height(); ++y)
        for (int x = 0; x < A.Width(); ++x)
            if (!(A.GetPixels(x, y) == B.GetPixels(x, y))) return false;
    return true;
}

TEST(TruncatedFiles, FailWithTheNumbersOrKeepTheirRowsWithAWarning) {
    RegisterCodecs();
    const fs::path Corpus = TESSALY_CORPUS;
    TTempDir Dir;
    ASSERT_FALSE(Dir.Path().empty());
    int Cuts = 0, Failed = 0, Warned = 0;
    for (const TGoodFile& G : kGoodFiles) {
        fs::path Path;
        if (G.CorpusPath) {
            Path = Corpus / G.CorpusPath;
            if (!fs::exists(Path)) {
                ADD_FAILURE() << "corpus file missing: " << G.CorpusPath;
                continue;
            }
        } else {
            Path = Dir.Path() / G.Made;
            std::string Cmd =
                Replace(Replace(G.Command, "{out}", Path.string()), "{corpus}", Corpus.string());
            if (!testing::PeerToolAvailable(std::system(Cmd.c_str()) == 0 && fs::exists(Path),
                                            std::string("the tool that makes ") + G.Made))
                continue;
        }
        SCOPED_TRACE(Path.filename().string());
        TLoad Whole;
        Load(Path, Whole);
        ASSERT_TRUE(Whole.Ok) << Whole.Reason;
        EXPECT_TRUE(Whole.Warnings.empty()) << Whole.Warnings.front();
        const std::vector<uint8_t> Bytes = ReadFile(Path);
        const size_t Size = Bytes.size();
        for (size_t Keep : {Size / 4, Size / 2, Size * 9 / 10, Size - 1}) {
            SCOPED_TRACE("cut at " + std::to_string(Keep) + " of " + std::to_string(Size));
            const fs::path Cut = Dir.Path() / ("cut" + Path.extension().string());
            {
                std::ofstream f(Cut, std::ios::binary | std::ios::trunc);
                f.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Keep));
            }
            TLoad Part;
            Load(Cut, Part);
            ++Cuts;
            if (!Part.Ok) {
                ++Failed;
                EXPECT_NE(Part.Reason.find_first_of("0123456789"), std::string::npos)
                    << "a reason without numbers: " << Part.Reason;
                continue;
            }
            if (!Part.Warnings.empty()) {
                ++Warned;
                continue;
            }
            EXPECT_TRUE(SamePixels(Part.Picture, Whole.Picture))
                << "a cut file loads without a word, and not as the whole file";
        }
    }
    std::printf("  %d cuts: %d failed, %d kept with a warning\n", Cuts, Failed, Warned);
}

}  // namespace
}  // namespace tessaly
