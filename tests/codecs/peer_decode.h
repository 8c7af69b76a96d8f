// Test helpers: pictures decoded by independent decoders (Pillow, ImageMagick, GraphicsMagick,
// and netpbm's converters for the formats it has one for) through
// tests/tools/peer_decode.py, run once over a whole list of files, and a comparison of our
// decode with theirs.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/bitmap.h"

namespace tessaly::testing {

// The whole file, or nothing when it cannot be read. One read of the file's size: a byte
// iterator costs seconds per peer decode in the sanitizer build.
inline std::vector<uint8_t> ReadAll(const std::filesystem::path& Path) {
    std::ifstream f(Path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    const std::streamoff size = f.tellg();
    if (size <= 0) return {};
    std::vector<uint8_t> data(static_cast<size_t>(size));
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(data.data()), size)) return {};
    return data;
}

inline void WriteAll(const std::filesystem::path& Path, const std::vector<uint8_t>& Data) {
    std::ofstream f(Path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
}

// A decoded picture as red, green, blue, alpha bytes.
struct TPeerImage {
    int Width = 0, Height = 0;
    bool HasAlpha = false;
    std::vector<uint8_t> Rgba;
};

// One peer decode per input file: empty where the decoder failed.
struct TPeerDecodes {
    std::vector<std::optional<TPeerImage>> Pillow, Magick, Netpbm, GraphicsMagick;
};

inline bool PeerToolsPresent() {
    return std::filesystem::exists("/usr/bin/python3") &&
           std::filesystem::exists("/usr/bin/convert");
}

// A fresh temporary folder, removed by the destructor.
class TTempDir {
  public:
    TTempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "tessaly-test-XXXXXX").string();
        if (mkdtemp(t.data())) fPath = t;
    }
    ~TTempDir() {
        std::error_code ec;
        if (!fPath.empty()) std::filesystem::remove_all(fPath, ec);
    }
    const std::filesystem::path& Path() const { return fPath; }

  private:
    std::filesystem::path fPath;
};

inline std::optional<TPeerImage> ReadPeerImage(const std::filesystem::path& Path) {
    const std::vector<uint8_t> d = ReadAll(Path);
    if (d.size() < 13 || d[0] != 'R' || d[1] != 'G' || d[2] != 'B' || d[3] != 'A')
        return std::nullopt;
    auto u32 = [&](size_t i) {
        return uint32_t(d[i]) | uint32_t(d[i + 1]) << 8 | uint32_t(d[i + 2]) << 16 |
               uint32_t(d[i + 3]) << 24;
    };
    TPeerImage im;
    im.Width = int(u32(4));
    im.Height = int(u32(8));
    im.HasAlpha = d[12] != 0;
    if (d.size() != 13 + size_t(im.Width) * size_t(im.Height) * 4) return std::nullopt;
    im.Rgba.assign(d.begin() + 13, d.end());
    return im;
}

// Decodes Files (each with the ImageMagick coder name to force, or "") with every peer;
// GraphicsMagick only when asked for.
inline TPeerDecodes DecodeWithPeers(const std::vector<std::pair<std::string, std::string>>& Files,
                                    bool WithGraphicsMagick = false) {
    TPeerDecodes r;
    r.Pillow.resize(Files.size());
    r.Magick.resize(Files.size());
    r.Netpbm.resize(Files.size());
    r.GraphicsMagick.resize(Files.size());
    TTempDir dir;
    if (dir.Path().empty()) return r;
    {
        std::ofstream list(dir.Path() / "list.txt");
        for (const auto& [fmt, path] : Files) list << fmt << '\t' << path << '\n';
    }
    // The script lives in tests/tools (a path from the build, not __FILE__, which a compiler
    // cache may make relative).
    const std::filesystem::path script = std::filesystem::path(TESSALY_TOOLS) / "peer_decode.py";
    const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" +
                            (dir.Path() / "list.txt").string() + "' '" + dir.Path().string() + "'" +
                            (WithGraphicsMagick ? " --gm" : "");
    if (std::system(cmd.c_str()) != 0) return r;
    for (size_t i = 0; i < Files.size(); ++i) {
        r.Pillow[i] = ReadPeerImage(dir.Path() / (std::to_string(i) + ".pil"));
        r.Magick[i] = ReadPeerImage(dir.Path() / (std::to_string(i) + ".im"));
        r.Netpbm[i] = ReadPeerImage(dir.Path() / (std::to_string(i) + ".nb"));
        r.GraphicsMagick[i] = ReadPeerImage(dir.Path() / (std::to_string(i) + ".gm"));
    }
    return r;
}

// Compares our picture (colours through GetPixels, alpha when it has a channel) with a peer
// decode; Tolerance is per channel; colours of pixels transparent on both sides are not
// compared. Returns "" when equal, else the first difference.
inline std::string ComparePixels(const TIEBitmap& Ours, const TPeerImage& Peer, int Tolerance) {
    std::ostringstream msg;
    if (Ours.Width() != Peer.Width || Ours.Height() != Peer.Height) {
        msg << "size " << Ours.Width() << "x" << Ours.Height() << " vs " << Peer.Width << "x"
            << Peer.Height;
        return msg.str();
    }
    const TIEBitmap* alpha = Ours.GetAlphaChannelOpt();
    const bool compareAlpha = alpha && Peer.HasAlpha;
    for (int y = 0; y < Peer.Height; ++y) {
        for (int x = 0; x < Peer.Width; ++x) {
            const TRGB c = Ours.GetPixels(x, y);
            const uint8_t* p = &Peer.Rgba[(size_t(y) * size_t(Peer.Width) + size_t(x)) * 4];
            const int a = compareAlpha ? alpha->GetScanLine(y)[x] : -1;
            // A pixel both sides make fully transparent has no colour to compare (decoders
            // leave the palette colour there or black).
            if (a == 0 && p[3] == 0) continue;
            const bool same =
                std::abs(c.r - p[0]) <= Tolerance && std::abs(c.g - p[1]) <= Tolerance &&
                std::abs(c.b - p[2]) <= Tolerance && (a < 0 || std::abs(a - p[3]) <= Tolerance);
            if (!same) {
                msg << "pixel (" << x << "," << y << ") ours " << int(c.r) << "," << int(c.g) << ","
                    << int(c.b);
                if (a >= 0) msg << "," << a;
                msg << " peer " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ","
                    << int(p[3]);
                return msg.str();
            }
        }
    }
    return {};
}

}  // namespace tessaly::testing

namespace tessaly::testing {

// Peak signal-to-noise ratio of a decode against the source, over the colour channels.
inline double Psnr(const TPeerImage& A, const TPeerImage& B) {
    if (A.Width != B.Width || A.Height != B.Height || A.Rgba.size() != B.Rgba.size()) return 0;
    double Sum = 0;
    size_t N = 0;
    for (size_t i = 0; i < A.Rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        const double D = double(A.Rgba[i]) - double(B.Rgba[i]);
        Sum += D * D;
        ++N;
    }
    return Sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(N) / Sum);
}

// Every file under the given corpus folders (recursively), sorted.
inline std::vector<std::filesystem::path> CorpusFiles(const std::vector<std::string>& Folders) {
    std::vector<std::filesystem::path> files;
    for (const std::string& f : Folders) {
        const std::filesystem::path dir = std::filesystem::path(TESSALY_CORPUS) / f;
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Files a reader may refuse: the damaged ones and the questionable edge cases of the corpus.
inline bool MayFail(const std::filesystem::path& P) {
    const std::string s = P.string();
    return s.find("/bad/") != std::string::npos || s.find("/bmpsuite/q/") != std::string::npos ||
           s.find("/lenient/") != std::string::npos;
}

// Our decode of one file: false with the reason when it fails.
using TCorpusLoader = bool (*)(const std::filesystem::path& Path, TIEBitmap& Bitmap,
                               std::string& Reason);

// Loads every file with Load and holds it against the peers: a file we load must match
// Pillow, ImageMagick or netpbm where any of them decodes it; a file we refuse must be one a reader
// may refuse, one of a variant outside what the reader claims (OutOfScope) or one no peer decodes;
// nothing may throw. Tolerance(path) gives the per-channel tolerance. Prints the files no peer
// could check.
template <typename ToleranceFn, typename ScopeFn>
void CheckAgainstPeers(const std::vector<std::filesystem::path>& Files, const std::string& Coder,
                       TCorpusLoader Load, ToleranceFn Tolerance, ScopeFn OutOfScope) {
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& f : Files) list.emplace_back(Coder, f.string());
    const TPeerDecodes peers = DecodeWithPeers(list);
    int loaded = 0, refused = 0, unverified = 0;
    for (size_t i = 0; i < Files.size(); ++i) {
        const std::string name = Files[i].lexically_relative(TESSALY_CORPUS).string();
        TIEBitmap ours;
        std::string reason;
        bool ok = false;
        try {
            ok = Load(Files[i], ours, reason);
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": threw " << e.what();
            continue;
        }
        const auto& pil = peers.Pillow[i];
        const auto& im = peers.Magick[i];
        const auto& nb = peers.Netpbm[i];
        if (!ok) {
            ++refused;
            if (std::getenv("TESSALY_VERBOSE"))
                std::printf("  refused %s: %s\n", name.c_str(), reason.c_str());
            EXPECT_FALSE(reason.empty()) << name << ": failed without a reason";
            EXPECT_TRUE(MayFail(Files[i]) || OutOfScope(Files[i]) || (!pil && !im && !nb))
                << name << ": peers decode it, we fail: " << reason;
            continue;
        }
        ++loaded;
        if (!pil && !im && !nb) {
            ++unverified;
            std::printf("  no peer decodes %s (we load it)\n", name.c_str());
            continue;
        }
        const int tol = Tolerance(Files[i]);
        const std::string dp = pil ? ComparePixels(ours, *pil, tol) : "no decode";
        const std::string dm = im ? ComparePixels(ours, *im, tol) : "no decode";
        const std::string dn = nb ? ComparePixels(ours, *nb, tol) : "no decode";
        EXPECT_TRUE(dp.empty() || dm.empty() || dn.empty())
            << name << ": differs from Pillow (" << dp << "), ImageMagick (" << dm
            << ") and netpbm (" << dn << ")";
    }
    std::printf("  %d loaded (%d without a peer decode), %d refused\n", loaded, unverified,
                refused);
}

}  // namespace tessaly::testing
