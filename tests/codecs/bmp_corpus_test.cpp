// Every BMP of the corpus, good and damaged, against independent decoders.
#include <gtest/gtest.h>

#include "codecs/bmp/bmp_codec.h"
#include "peer_decode.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

// Loads with transparency handling on, so that real alpha is compared too; a .dib file is a
// bare bitmap without the file header.
bool LoadBmp(const std::filesystem::path& Path, TIEBitmap& Bitmap, std::string& Reason) {
    TIEFileStream s(Path, fmOpenRead);
    TIOParams params;
    params.BMP_HandleTransparency = true;
    bool aborting = false;
    TProgressRec progress(aborting);
    std::unique_ptr<TIEMask> mask;
    const bool bare = Path.extension() == ".dib";
    const bool ok = ReadBMP(s, Bitmap, 0, params, progress, false, bare, &mask, false);
    if (!ok || aborting) {
        Reason = progress.AbortReason;
        return false;
    }
    if (mask) {
        TIEBitmap* a = Bitmap.GetAlphaChannel();
        for (int y = 0; y < Bitmap.Height(); ++y)
            std::copy_n(mask->GetScanLine(y), Bitmap.Width(), a->GetScanLine(y));
    }
    return true;
}

// Files whose peer decodes are known to be off, with the per-channel tolerance that covers
// it. ImageMagick shifts mask channels narrower or wider than 8 bits without rescaling them to
// 0..255 (a 4-bit 15 becomes 240, a 2-bit 3 becomes 192) and rounds 5- and 6-bit channels by
// bit replication; Pillow refuses these layouts. We scale every channel to the full range.
struct TPeerTolerance {
    const char* name;
    int tolerance;
} const kPeerTolerance[] = {
    {"rgb16-3103.bmp", 32},
    {"rgba16-4444.bmp", 16},
    {"V3_A4_R4_G4_B4.bmp", 16},
    {"V3_A4_R4_G4_B4_Top_Down.bmp", 16},
    {"V3_X4_R4_G4_B4.bmp", 16},
    {"V3_X4_R4_G4_B4_Top_Down.bmp", 16},
    {"rgba32-1010102.bmp", 64},
    {"rgba32-61754.bmp", 64},
    {"rgba32-81284.bmp", 16},
    {"rgb32-111110.bmp", 2},
    {"rgb32-7187.bmp", 2},
    {"issue203-32x32-bgr16.bmp", 1},
    {"issue203-32x32-bgrx16.bmp", 1},
    {"issue203-33x33-bgr16.bmp", 1},
    {"issue203-33x33-bgrx16.bmp", 1},
};

// Files no peer decodes correctly, so that a difference proves nothing: a 1-bit alpha channel
// or 1-bit blue that ImageMagick reads as 128, a 9-bit channel it reads as half, and early-ending
// RLE files whose delta codes Pillow misreads (ImageMagick refuses them).
const char* const kNoReliablePeer[] = {
    "issue203-32x32-bgra16.bmp",
    "issue203-33x33-bgra16.bmp",
    "rgba16-1924.bmp",
    "pal4rlecut.bmp",
    "pal8rlecut.bmp",
    "rgb16-231.bmp",
};

int Tolerance(const std::filesystem::path& P) {
    for (const auto& t : kPeerTolerance)
        if (P.filename() == t.name) return t.tolerance;
    for (const char* n : kNoReliablePeer)
        if (P.filename() == n) return 255;
    return 0;
}

TEST(BmpCorpus, LoadsLikePeersOrFailsCleanly) {
    if (!PeerToolsPresent()) GTEST_SKIP() << "Pillow or ImageMagick missing";
    const auto files = CorpusFiles({"bmp", "bad/bmp-bmpsuite", "bad/bmp-commons-imaging",
                                    "bad/bmp-image-rs", "bad/bmp-pillow"});
    if (files.empty()) GTEST_SKIP() << "corpus absent";
    CheckAgainstPeers(files, "bmp", LoadBmp, Tolerance,
                      [](const std::filesystem::path&) { return false; });
}

}  // namespace
}  // namespace tessaly
