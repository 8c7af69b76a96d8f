// The PNG reader inflates the picture data at once or on a second thread where it can
// (codecs/png/png_stored_feed.h) and otherwise leaves it to the PNG library. Every way must
// give the same outcome: every corpus PNG, whole, cut short and with damaged picture data,
// read each way with the same rows, the same success or failure and the same reason.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_stored_feed.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

using TVariant = std::pair<std::string, std::vector<uint8_t>>;

struct TChunkAt {
    size_t At = 0;  // the length field
    size_t Length = 0;
    std::string Type;
};

std::vector<TChunkAt> ChunksOf(const std::vector<uint8_t>& D) {
    std::vector<TChunkAt> out;
    for (size_t i = 8; i + 12 <= D.size();) {
        const size_t len =
            size_t(D[i]) << 24 | size_t(D[i + 1]) << 16 | size_t(D[i + 2]) << 8 | D[i + 3];
        if (len > D.size() - i - 12) break;
        out.push_back(
            {i, len,
             std::string(D.begin() + std::ptrdiff_t(i + 4), D.begin() + std::ptrdiff_t(i + 8))});
        i += 12 + len;
    }
    return out;
}

// The chunk's checksum made right again after its data was changed.
void FixChecksum(std::vector<uint8_t>& D, const TChunkAt& C) {
    const uint32_t crc = uint32_t(crc32(0, D.data() + C.At + 4, uInt(C.Length + 4)));
    for (int k = 0; k < 4; ++k) D[C.At + 8 + C.Length + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
}

// The file as it is, cut inside and after its picture data, and with a byte of the picture
// data changed (chunk checksum wrong, or made right so the damage reaches the inflater).
std::vector<TVariant> Variants(const std::vector<uint8_t>& File) {
    std::vector<TVariant> out = {{"whole", File}};
    std::vector<TChunkAt> idat;
    for (const TChunkAt& c : ChunksOf(File))
        if (c.Type == "IDAT" && c.Length > 0) idat.push_back(c);
    if (idat.empty()) return out;
    const TChunkAt &first = idat.front(), &last = idat.back();
    auto prefix = [&](size_t End) {
        return std::vector<uint8_t>(File.begin(), File.begin() + std::ptrdiff_t(End));
    };
    out.push_back({"cut in the first IDAT", prefix(first.At + 8 + first.Length / 2)});
    out.push_back({"cut in the last IDAT", prefix(last.At + 8 + last.Length / 2)});
    if (last.At + 12 + last.Length + 4 < File.size())
        out.push_back({"cut after the IDAT chunks", prefix(last.At + 12 + last.Length + 4)});
    for (const TChunkAt* c : {&first, &last}) {
        const size_t at = c->At + 8 + c->Length / 2;
        std::vector<uint8_t> changed = File;
        changed[at] ^= 0x5A;
        out.push_back({"IDAT byte changed, wrong checksum", changed});
        FixChecksum(changed, *c);
        out.push_back({"IDAT byte changed", changed});
    }
    std::vector<uint8_t> adler = File;  // the last byte of the zlib stream's checksum
    adler[last.At + 8 + last.Length - 1] ^= 1;
    FixChecksum(adler, last);
    out.push_back({"zlib checksum changed", adler});
    return out;
}

TDecoded Read(const std::vector<uint8_t>& File, TPngInflate Inflate,
              TIELoadScratch* Scratch = nullptr) {
    return DecodeBytes(File, [=](TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& Pr) {
        return IEReadPNG(S, B, P, Pr, false, nullptr, Inflate, Scratch);
    });
}

bool FeedTakes(const std::vector<uint8_t>& File) {
    TIEMemoryStream s{std::span<const uint8_t>(File)};
    TPngStoredFeed feed;
    return feed.Prepare(s, TIELoadLimits{}, TPngFeedWay::AtOnce);
}

// Rows [0, Rows) of two pictures of the same size and format alike.
::testing::AssertionResult SameRows(const TIEBitmap& A, const TIEBitmap& B, int Rows) {
    if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat())
        return ::testing::AssertionFailure() << "pictures of different size or format";
    // The bits after the last pixel of a row are undefined.
    const int64_t bits = int64_t(A.Width()) * A.GetBitCount();
    const size_t whole = size_t(bits / 8);
    const int rest = int(bits % 8);
    const uint8_t restMask = uint8_t(0xFF00 >> rest);
    for (int y = 0; y < Rows && y < A.Height(); ++y) {
        const uint8_t *a = A.GetScanLine(y), *b = B.GetScanLine(y);
        if (std::memcmp(a, b, whole) != 0 || (rest && ((a[whole] ^ b[whole]) & restMask)))
            return ::testing::AssertionFailure() << "row " << y << " differs";
    }
    return ::testing::AssertionSuccess();
}

// The same success or failure and reason; the same picture after a good read, and after a
// failed one without interlacing the rows before the one it names ("row N of H"; the rest of
// the picture is undefined).
void ExpectSameOutcome(const TDecoded& Fast, const TDecoded& Plain) {
    EXPECT_EQ(Fast.Ok, Plain.Ok);
    EXPECT_EQ(Fast.Reason, Plain.Reason);
    int rows = Plain.Ok ? Plain.Bitmap->Height() : 0;
    const size_t at = Plain.Reason.find("(row ");
    if (!Plain.Ok && at != std::string::npos && Plain.Reason.find(", pass") == std::string::npos)
        rows = std::atoi(Plain.Reason.c_str() + at + 5) - 1;
    if (rows <= 0) return;
    EXPECT_TRUE(SameRows(*Fast.Bitmap, *Plain.Bitmap, rows));
    const TIEBitmap* fa = Fast.Bitmap->GetAlphaChannelOpt();
    const TIEBitmap* pa = Plain.Bitmap->GetAlphaChannelOpt();
    EXPECT_EQ(fa != nullptr, pa != nullptr);
    if (fa && pa) {
        EXPECT_TRUE(SameRows(*fa, *pa, rows));
    }
}

// Reads every variant of File the plain way, at once and ahead, and compares; true when the
// whole file can be inflated at once.
bool ExpectSameEveryWay(const std::vector<uint8_t>& File) {
    for (const auto& [what, bytes] : Variants(File)) {
        SCOPED_TRACE(what);
        const TDecoded plain = Read(bytes, TPngInflate::Plain);
        {
            SCOPED_TRACE("at once");
            ExpectSameOutcome(Read(bytes, TPngInflate::AtOnce), plain);
        }
        {
            SCOPED_TRACE("ahead");
            ExpectSameOutcome(Read(bytes, TPngInflate::Ahead), plain);
        }
        {
            // As a batch worker reads: in space that every earlier file and variant used.
            SCOPED_TRACE("at once, in kept space");
            static TIELoadScratch kept;
            ExpectSameOutcome(Read(bytes, TPngInflate::AtOnce, &kept), plain);
        }
        // Damage the inflater has to see, or a file cut short, is never taken at once.
        if (what.rfind("cut in", 0) == 0 || what.find("wrong checksum") != std::string::npos) {
            EXPECT_FALSE(FeedTakes(bytes));
        }
    }
    return FeedTakes(File);
}

// Everything the feed serves for File, taken the given way: the file with its IDAT chunks
// replaced by one chunk of stored blocks (whose checksum the reader does not check, so it is
// made right here). Empty when the feed does not take the file or gives up.
std::vector<uint8_t> Served(const std::vector<uint8_t>& File, TPngFeedWay Way) {
    TIEMemoryStream s{std::span<const uint8_t>(File)};
    TPngStoredFeed feed;
    if (!feed.Prepare(s, TIELoadLimits{}, Way)) return {};
    std::vector<uint8_t> out;
    uint8_t piece[5000];  // an odd size, so reads straddle block and chunk boundaries
    while (size_t n = feed.Read(s, piece, sizeof piece)) out.insert(out.end(), piece, piece + n);
    if (feed.GaveUp()) return {};
    for (const TChunkAt& c : ChunksOf(out))
        if (c.Type == "IDAT") FixChecksum(out, c);
    return out;
}

TEST(PNGInflate, CorpusFilesReadTheSameEveryWay) {
    int files = 0, taken = 0;
    for (const fs::path& p : FilesBelow(CorpusDir())) {
        if (p.extension() != ".png" && p.extension() != ".PNG") continue;
        SCOPED_TRACE(p.string());
        taken += ExpectSameEveryWay(ReadFileBytes(p));
        ++files;
    }
    if (files == 0) GTEST_SKIP() << "corpus absent";
    // Most valid files take the fast way (the rest have a damaged or unusual stream).
    EXPECT_GT(taken, files / 2) << taken << " of " << files;
}

// Pictures of several stored blocks each (and several turns of the ring of the thread),
// interlaced or not, with and without alpha, as the library writes them: the feed takes every
// one at once, and every way agrees on all their variants.
TEST(PNGInflate, WrittenPicturesReadTheSameEveryWay) {
    for (bool interlaced : {false, true})
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(std::string(interlaced ? "interlaced" : "plain") +
                         (alpha ? ", alpha" : ""));
            TIEBitmap pic;
            pic.Allocate(301, 203, ie24RGB);
            for (int y = 0; y < pic.Height(); ++y)
                for (int x = 0; x < pic.Width(); ++x)
                    pic.Pixels_ie24RGB(x, y) =
                        CreateRGB(uint8_t(x * 7), uint8_t(y * 11), uint8_t((x * y) >> 3));
            if (alpha)
                for (int y = 0; y < pic.Height(); ++y)
                    for (int x = 0; x < pic.Width(); ++x)
                        pic.GetAlphaChannel()->GetScanLine(y)[x] = uint8_t(x + y);
            TIOParams p;
            p.PNG_Interlaced = interlaced;
            const std::vector<uint8_t> file = EncodeBytes(pic, p, IEWritePNG);
            ASSERT_FALSE(file.empty());
            EXPECT_TRUE(ExpectSameEveryWay(file));
            // What the feed serves is a PNG of one IDAT chunk that reads as the file does.
            const TDecoded plain = Read(file, TPngInflate::Plain);
            for (TPngFeedWay way : {TPngFeedWay::AtOnce, TPngFeedWay::Ahead}) {
                if (interlaced && way == TPngFeedWay::Ahead) continue;  // rows in order only
                const std::vector<uint8_t> served = Served(file, way);
                int idat = 0;
                for (const TChunkAt& c : ChunksOf(served)) idat += c.Type == "IDAT";
                EXPECT_EQ(idat, 1);
                ExpectSameOutcome(Read(served, TPngInflate::Plain), plain);
            }
            for (TPngInflate way : {TPngInflate::AtOnce, TPngInflate::Ahead}) {
                const TDecoded fast = Read(file, way);
                ASSERT_TRUE(fast.Ok) << fast.Reason;
                EXPECT_TRUE(SamePicture(*fast.Bitmap, pic));
            }
        }
}

}  // namespace
}  // namespace tessaly
