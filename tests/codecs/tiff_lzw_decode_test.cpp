// The fast LZW decoder against the plain one: every LZW block of the corpus TIFFs, streams the
// encoder makes of data chosen for long strings and full tables, and damaged streams, each
// decoded whole and cut off at several lengths. Both must agree on every byte and on failure.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_lzw.h"
#include "codecs/tiff/tiff_lzw_encode.h"
#include "codecs/tiff/tiff_read.h"
#include "peer_decode.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using Bytes = std::vector<uint8_t>;

// "" when both decoders give the same result for Input and MaxOutput, else what differs.
std::string Differs(std::span<const uint8_t> Input, size_t MaxOutput) {
    // The fast decoder reuses an output of the right size: start it with other bytes.
    Bytes fast(MaxOutput, 0xA5), plain;
    const bool fastOk = TIFFLZWDecompress(Input, fast, MaxOutput);
    const bool plainOk = TIFFLZWDecompressPlain(Input, plain, MaxOutput);
    if (fastOk != plainOk)
        return "result " + std::to_string(fastOk) + " vs " + std::to_string(plainOk);
    if (fast.size() != plain.size())
        return "size " + std::to_string(fast.size()) + " vs " + std::to_string(plain.size());
    for (size_t i = 0; i < fast.size(); ++i)
        if (fast[i] != plain[i]) return "byte " + std::to_string(i);
    return {};
}

// Decodes whole, one byte short, at half and at a few small sizes.
void ExpectSameAtCuts(std::span<const uint8_t> Input, size_t Full, const std::string& Name) {
    for (size_t cut :
         {Full, Full + 100, Full - (Full > 0), Full / 2, size_t(1), size_t(17), size_t(4099)}) {
        const std::string d = Differs(Input, cut);
        EXPECT_TRUE(d.empty()) << Name << " at " << cut << " bytes: " << d;
    }
}

// The blocks the TIFF reader decodes, checked as they pass.
std::string gFile;
int gBlocks = 0;
bool CheckingDecoder(std::span<const uint8_t> Input, Bytes& Output, size_t MaxOutput) {
    ExpectSameAtCuts(Input, MaxOutput, gFile + " block " + std::to_string(gBlocks++));
    return TIFFLZWDecompress(Input, Output, MaxOutput);
}

TEST(TiffLzwDecode, CorpusBlocksDecodeAsThePlainDecoderDoes) {
    int files = 0;
    for (const auto& f : CorpusFiles({"tiff"})) {
        gFile = f.filename().string();
        const int before = gBlocks;
        for (int page = 0; page < 8; ++page) {
            TIEFileStream s(f, fmOpenRead);
            TIOParams params;
            params.TIFF_ImageIndex = page;
            params.TIFF_LZWDecompFunc = CheckingDecoder;
            bool aborting = false;
            TProgressRec progress(aborting);
            TIEReadExtra extra;
            TIEBitmap b;
            IEReadTIFF(s, b, params, progress, extra);
            if (page + 1 >= params.ImageCount) break;
        }
        files += gBlocks > before;
    }
    EXPECT_GE(files, 10);
    std::printf("  %d LZW blocks in %d files\n", gBlocks, files);
}

TEST(TiffLzwDecode, EncodedStreamsAndDamagedOnesDecodeAsThePlainDecoderDoes) {
    std::mt19937 rng(7);
    auto random = [&](size_t n, int range) {
        Bytes d(n);
        for (uint8_t& b : d) b = uint8_t(rng() % unsigned(range));
        return d;
    };
    struct TCase {
        const char* Name;
        Bytes Data;
    };
    std::vector<TCase> cases{
        {"empty", {}},
        {"one byte", {42}},
        {"noise", random(20000, 256)},
        // Few symbols: strings grow long and the table fills and clears many times.
        {"two symbols", random(200000, 2)},
        {"four symbols", random(50000, 4)},
        // One run: each string one byte longer than the last (up to thousands of bytes), and
        // codes used the moment they are made.
        {"one run", Bytes(3000000, 9)},
    };
    Bytes ramp;
    for (int i = 0; i < 100000; ++i) ramp.push_back(uint8_t(i / 7));
    cases.push_back({"ramp", ramp});
    for (const TCase& c : cases) {
        Bytes code;
        TIFFLZWCompress(c.Data, code);
        Bytes back;
        ASSERT_TRUE(TIFFLZWDecompress(code, back, c.Data.size())) << c.Name;
        EXPECT_EQ(back, c.Data) << c.Name;
        ExpectSameAtCuts(code, c.Data.size(), c.Name);
        // Cut short, and with bytes changed: codes beyond the next free one, clear codes in
        // odd places, codes above 255 after a clear.
        for (size_t len : {size_t(1), size_t(2), code.size() / 3, code.size() - 1})
            if (len < code.size())
                ExpectSameAtCuts(std::span(code).first(len), c.Data.size(),
                                 std::string(c.Name) + " cut to " + std::to_string(len));
        for (int k = 0; k < 20 && !code.empty(); ++k) {
            Bytes bad = code;
            for (int n = 0; n < 1 + k % 4; ++n) bad[rng() % bad.size()] = uint8_t(rng());
            ExpectSameAtCuts(bad, c.Data.size(),
                             std::string(c.Name) + " damaged " + std::to_string(k));
        }
    }
    // Streams of noise, some in the old bit order (first byte 0, low bit of the second set).
    for (int k = 0; k < 200; ++k) {
        Bytes noise = random(1 + rng() % 3000, 256);
        if (k % 2 == 0) noise[0] = 0x80;  // a clear code first
        if (k % 5 == 0 && noise.size() >= 2) noise[0] = 0, noise[1] |= 1;
        ExpectSameAtCuts(noise, 1 + rng() % 20000, "noise " + std::to_string(k));
    }
}

}  // namespace
}  // namespace tessaly
