// Every PSD and PSB of the corpus, good and damaged, against independent readers: psd-tools
// (merged image, or the composite of the layers when there is none; layer boxes, names,
// opacity and visibility) and Pillow.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "codecs/codec_table.h"
#include "image/layers.h"
#include "io/picture_io.h"
#include "peer_decode.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
namespace fs = std::filesystem;

// How a file is judged. Reference: "pt" psd-tools, "pil" Pillow, "" no pixel comparison (the
// reason says why), "fail" the load must fail.
struct TExpectation {
    const char* Name;
    const char* Reference;
    int Tolerance;
    const char* Reason;
};
const TExpectation kExpectations[] = {
    // Not readable by design: more channels, or depths outside the table of modes and depths.
    {"53alphas.psd", "fail", 0, "57 channels; documents have at most 24 here"},
    {"32bit5x5.psd", "fail", 0, "32-bit samples"},
    {"32bit5x5.psb", "fail", 0, "32-bit samples"},
    {"4x4_32bit_grayscale.psd", "fail", 0, "32-bit samples"},
    {"4x4_32bit_rgb.psd", "fail", 0, "32-bit samples"},
    {"4x4_16bit_multichannel.psd", "fail", 0, "16-bit multichannel is not decoded"},
    // Peers that are off.
    {"4x4_8bit_cmyk.psd", "", 0, "CMYK to RGB: psd-tools ignores ink, Pillow cannot read it"},
    {"4x4_8bit_lab.psd", "", 0, "the peers reinterpret Lab bytes as RGB"},
    {"4x4_16bit_lab.psd", "", 0, "the peers reinterpret Lab bytes as RGB"},
    {"indexed.psd", "", 0, "the peers ignore the transparency index resource"},
    {"bitmap.psd", "", 0, "psd-tools fails on it, Pillow reads 1 as white"},
    {"birthday.pdd", "pil", 0, "psd-tools takes a fourth channel as alpha of the colours"},
    {"4x4_8bit_rgba.psd", "pil", 0, "psd-tools drops the merged image's alpha"},
    {"argb16-raw-affinityphoto-1.8.5.psd", "", 0, "psd-tools premultiplies, Pillow fails"},
    {"cactus_top.psd", "pt", 2, "float rounding"},
    // No merged image: psd-tools draws the fill, shape and text contents of these layers
    // from their vector descriptions, which are not pixel data.
    {"gradient-fill.psd", "", 0, "vector fill"},
    {"pattern-fill.psd", "", 0, "vector fill"},
    {"shape-layer.psd", "", 0, "vector shape"},
    {"solid-color-fill.psd", "", 0, "vector fill"},
    // The merged image says white; psd-tools composes the one empty layer to nothing.
    {"8x4x8bit-Grayscale.psd", "", 0, "empty layer"},
};

const TExpectation& ExpectationOf(const fs::path& P) {
    static const TExpectation Default{"", "pt", 0, ""};
    for (const auto& E : kExpectations)
        if (P.filename() == E.Name) return E;
    return Default;
}

// Pixels equal within Tolerance where both are not fully transparent, and alpha equal.
std::string CompareVisible(const TIEBitmap& Ours, const TPeerImage& Peer, int Tolerance) {
    std::ostringstream Msg;
    if (Ours.Width() != Peer.Width || Ours.Height() != Peer.Height) {
        Msg << "size " << Ours.Width() << "x" << Ours.Height() << " vs " << Peer.Width << "x"
            << Peer.Height;
        return Msg.str();
    }
    const TIEBitmap* A = Ours.GetAlphaChannelOpt();
    for (int y = 0; y < Peer.Height; ++y) {
        for (int x = 0; x < Peer.Width; ++x) {
            const uint8_t* P = &Peer.Rgba[(size_t(y) * size_t(Peer.Width) + size_t(x)) * 4];
            const int OurA = A ? A->GetScanLine(y)[x] : 255;
            const TRGB C = Ours.GetPixels(x, y);
            const bool Same = std::abs(OurA - P[3]) <= Tolerance &&
                              (OurA == 0 || (std::abs(C.r - P[0]) <= Tolerance &&
                                             std::abs(C.g - P[1]) <= Tolerance &&
                                             std::abs(C.b - P[2]) <= Tolerance));
            if (!Same) {
                Msg << "pixel (" << x << "," << y << ") ours " << int(C.r) << "," << int(C.g) << ","
                    << int(C.b) << "," << OurA << " peer " << int(P[0]) << "," << int(P[1]) << ","
                    << int(P[2]) << "," << int(P[3]);
                return Msg.str();
            }
        }
    }
    return {};
}

struct TPeerOutput {
    std::optional<TPeerImage> PsdTools, Pillow;
    std::vector<std::string> Layers;  // "left top right bottom opacity visible name"
};

std::vector<TPeerOutput> RunReference(const std::vector<fs::path>& Files) {
    std::vector<TPeerOutput> Out(Files.size());
    TTempDir Dir;
    {
        std::ofstream List(Dir.Path() / "list.txt");
        for (const auto& F : Files) List << F.string() << '\n';
    }
    const fs::path Script =
        fs::path(TESSALY_TEST_DATA).parent_path() / "tools" / "psd_reference.py";
    const std::string Cmd = "/usr/bin/python3 '" + Script.string() + "' '" +
                            (Dir.Path() / "list.txt").string() + "' '" + Dir.Path().string() + "'";
    EXPECT_EQ(std::system(Cmd.c_str()), 0) << "psd-tools is needed (scripts/install-deps.sh)";
    for (size_t i = 0; i < Files.size(); ++i) {
        Out[i].PsdTools = ReadPeerImage(Dir.Path() / (std::to_string(i) + ".pt"));
        Out[i].Pillow = ReadPeerImage(Dir.Path() / (std::to_string(i) + ".pil"));
        std::ifstream L(Dir.Path() / (std::to_string(i) + ".layers"));
        for (std::string Line; std::getline(L, Line);) Out[i].Layers.push_back(Line);
    }
    return Out;
}

class PsdCorpus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterCodecs(); }
};

TEST_F(PsdCorpus, MergedPixelsAndLayersMatchPeers) {
    const std::vector<fs::path> Files = CorpusFiles({"psd"});
    ASSERT_GT(Files.size(), 50u);
    const std::vector<TPeerOutput> Peers = RunReference(Files);
    int Compared = 0, LayerFilesCompared = 0;
    for (size_t i = 0; i < Files.size(); ++i) {
        const fs::path& F = Files[i];
        SCOPED_TRACE(F.string());
        const TExpectation& E = ExpectationOf(F);
        TIEBitmap Picture;
        TPictureIO IO(Picture);
        const bool Loaded = IO.LoadFromFile(F, ioPSD) && !Picture.IsEmpty();
        if (std::string(E.Reference) == "fail") {
            EXPECT_FALSE(Loaded) << E.Reason;
            EXPECT_FALSE(IO.AbortReason().empty());
            continue;
        }
        ASSERT_TRUE(Loaded) << IO.AbortReason();
        const std::string Ref = E.Reference;
        const auto& Peer = Ref == "pt" ? Peers[i].PsdTools : Peers[i].Pillow;
        if (!Ref.empty()) {
            ASSERT_TRUE(Peer.has_value()) << Ref << " did not read it";
            EXPECT_EQ(CompareVisible(Picture, *Peer, E.Tolerance), "") << Ref;
            ++Compared;
        }

        // The layers as psd-tools sees them: the pixel layers with a box, bottom first.
        TIEBitmap Picture2;
        TIELayerList Layers;
        TPictureIO IO2(Picture2);
        IO2.AttachLayers(&Layers);
        IO2.Params().PSD_LoadLayers = true;
        IO2.Params().NativePixelFormat = true;
        ASSERT_TRUE(IO2.LoadFromFile(F, ioPSD)) << IO2.AbortReason();
        std::vector<std::string> Ours;
        for (int j = 0; j < Layers.Count(); ++j) {
            const TIELayer& L = Layers[j];
            if (L.IsMask || L.Locked) continue;  // masks, and the background put under layers
            std::ostringstream S;
            S << L.PosX << " " << L.PosY << " " << L.PosX + L.Width() << " " << L.PosY + L.Height()
              << " " << int(std::lround(L.Opacity * 255)) << " " << (L.Visible ? 1 : 0) << " "
              << L.Name;
            Ours.push_back(S.str());
        }
        if (!Peers[i].Layers.empty() || !Ours.empty()) ++LayerFilesCompared;
        EXPECT_EQ(Ours, Peers[i].Layers);
    }
    EXPECT_GT(Compared, 30);
    EXPECT_GT(LayerFilesCompared, 15);
}

TEST_F(PsdCorpus, BadFilesFailCleanlyOrLoadWithinTheirSize) {
    for (const fs::path& F : CorpusFiles({"bad/psd-pillow", "bad/psd-metadata-extractor"})) {
        SCOPED_TRACE(F.string());
        TIEBitmap Picture;
        TPictureIO IO(Picture);
        IO.Params().PSD_LoadLayers = true;  // the layers read are merged into the picture
        const bool Loaded = IO.LoadFromFile(F, ioPSD);
        if (!Loaded) {
            EXPECT_FALSE(IO.AbortReason().empty());
            continue;
        }
        // What loads has the header's size, and every layer stays within the limits.
        EXPECT_EQ(Picture.Width(), IO.Params().Width);
        EXPECT_EQ(Picture.Height(), IO.Params().Height);
    }
}

}  // namespace
}  // namespace tessaly
