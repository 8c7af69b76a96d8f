// Every PCX and DCX of the corpus, good and damaged, against independent decoders.
#include <gtest/gtest.h>

#include "codecs/pcx/pcx_codec.h"
#include "peer_decode.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

bool LoadPcx(const std::filesystem::path& Path, TIEBitmap& Bitmap, std::string& Reason) {
    TIEFileStream s(Path, fmOpenRead);
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    std::unique_ptr<TIEMask> mask;
    const bool ok = ReadPCX(s, Bitmap, params, -1, progress, false, &mask) && !aborting;
    Reason = progress.AbortReason;
    if (ok && mask) Bitmap.GetAlphaChannel()->CopyFromTIEMask(mask.get());
    return ok;
}

// Files no peer decodes correctly. ccbug_463951.pcx has 20 bytes between its rows and the
// 0x0C that starts the palette in the last 769 bytes: ImageMagick takes the palette right
// after the rows, so each grey comes out 7 entries too dark, and Pillow and pcxtoppm refuse
// it. Its palette is a grey ramp; we show index 255 as white.
const char* const kNoReliablePeer[] = {"ccbug_463951.pcx"};

int Tolerance(const std::filesystem::path& P) {
    for (const char* n : kNoReliablePeer)
        if (P.filename() == n) return 255;
    return 0;
}

TEST(PcxCorpus, LoadsLikePeersOrFailsCleanly) {
    if (!PeerToolsPresent()) GTEST_SKIP() << "Pillow or ImageMagick missing";
    std::vector<std::filesystem::path> files;
    for (const auto& f : CorpusFiles({"pcx", "bad/pcx-pillow"}))
        if (f.extension() != ".dcx") files.push_back(f);
    if (files.empty()) GTEST_SKIP() << "corpus absent";
    CheckAgainstPeers(files, "pcx", LoadPcx, Tolerance, [](const std::filesystem::path& P) {
        // One plane of 24 bits: no peer reads these either.
        return P.filename().string().starts_with("1plane24bpp") ||
               P.filename().string().starts_with("1plane32bpp");
    });
}

bool LoadDcx(const std::filesystem::path& Path, TIEBitmap& Bitmap, std::string& Reason) {
    TIEFileStream s(Path, fmOpenRead);
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    const bool ok = ReadDCX(s, Bitmap, params, progress, false, nullptr) && !aborting;
    Reason = progress.AbortReason;
    return ok;
}

TEST(DcxCorpus, FirstPageLoadsLikePeers) {
    if (!PeerToolsPresent()) GTEST_SKIP() << "Pillow or ImageMagick missing";
    std::vector<std::filesystem::path> files;
    for (const auto& f : CorpusFiles({"pcx"}))
        if (f.extension() == ".dcx") files.push_back(f);
    if (files.empty()) GTEST_SKIP() << "corpus absent";
    CheckAgainstPeers(
        files, "dcx", LoadDcx, [](const std::filesystem::path&) { return 0; },
        [](const std::filesystem::path&) { return false; });
}

}  // namespace
}  // namespace tessaly
