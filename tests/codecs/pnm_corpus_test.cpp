// Every portable pixmap of the corpus, good and damaged, against independent decoders.
#include <gtest/gtest.h>

#include "codecs/pnm/pnm_codec.h"
#include "peer_decode.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

bool LoadPxm(const std::filesystem::path& Path, TIEBitmap& Bitmap, std::string& Reason) {
    TIEFileStream s(Path, fmOpenRead);
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    if (!ReadPXM(s, Bitmap, params, progress, false) || aborting) {
        Reason = progress.AbortReason;
        return false;
    }
    return true;
}

// Samples above 8 bits: we truncate v * 255 / maxval, ImageMagick rounds.
int Tolerance(const std::filesystem::path& P) {
    for (const char* n : {"16b", "16bit", "16_bit", "monkey16"})
        if (P.filename().string().find(n) != std::string::npos) return 1;
    return 0;
}

TEST(PxmCorpus, LoadsLikePeersOrFailsCleanly) {
    if (!PeerToolsPresent()) GTEST_SKIP() << "Pillow or ImageMagick missing";
    const auto files = CorpusFiles({"pnm", "bad/pnm-openjpeg-data", "bad/pnm-pillow"});
    if (files.empty()) GTEST_SKIP() << "corpus absent";
    // P7 (arbitrary maps) and Pf/PF (float maps) are other formats of the family.
    auto otherVariant = [](const std::filesystem::path& P) {
        const std::vector<uint8_t> d = ReadAll(P);
        return d.size() < 2 || d[0] != 'P' || d[1] < '1' || d[1] > '6';
    };
    CheckAgainstPeers(files, "pnm", LoadPxm, Tolerance, otherVariant);
}

}  // namespace
}  // namespace tessaly
