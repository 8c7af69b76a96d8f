// The Lanczos3 resampler against an independent one: Pillow's LANCZOS filter on smooth
// gradients. Both place the kernel differently (corners against pixel centres) and weigh the
// edges differently, so single pixels may differ by a level or two; but on a linear gradient
// the two placements have the same mean, so the mean difference shows a bias of the
// arithmetic itself, as a division that truncates leaves one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "proc/resample.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Prefix followed by the number (std::ostringstream: GCC 12 warns wrongly about a string
// built with + at -O3).
std::string Numbered(const char* Prefix, long Number, const char* Suffix = "") {
    std::ostringstream s;
    s << Prefix << Number << Suffix;
    return s.str();
}

void WritePPM(const fs::path& Path, const TIEBitmap& B) {
    std::ofstream out(Path, std::ios::binary);
    out << "P6\n" << B.Width() << " " << B.Height() << "\n255\n";
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            const TRGB c = B.GetPixels(x, y);
            out.put(char(c.r)).put(char(c.g)).put(char(c.b));
        }
}

// The RGB samples of a binary PPM of Width x Height; empty when it is not one.
std::vector<uint8_t> ReadPPM(const fs::path& Path, int Width, int Height) {
    std::ifstream in(Path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (magic != "P6" || w != Width || h != Height || maxval != 255) return {};
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    return in ? rgb : std::vector<uint8_t>{};
}

TEST(ResamplePillow, GradientsHaveNoBias) {
    TESSALY_REQUIRE_TOOL(fs::exists("/usr/bin/python3"), "/usr/bin/python3");
    const fs::path dir = fs::temp_directory_path() / Numbered("resample_pillow_", long(getpid()));
    fs::create_directories(dir);
    struct TRemove {
        fs::path Dir;
        ~TRemove() {
            std::error_code ignored;
            fs::remove_all(Dir, ignored);
        }
    } const cleanup{dir};
    struct Case {
        int W, H, w, h;
    } const cases[] = {{640, 480, 247, 181}, {120, 90, 317, 229}};
    // Red runs along x, green along y, blue along the diagonal, each from 16 to 240.
    std::vector<std::unique_ptr<TIEBitmap>> sources;
    std::ostringstream sizes;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        TIEBitmap& s = *sources.emplace_back(std::make_unique<TIEBitmap>(c.W, c.H, ie24RGB));
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                const auto level = [](double t) { return uint8_t(16 + 224 * t + 0.5); };
                s.SetPixels(x, y,
                            CreateRGB(level(double(x) / (c.W - 1)), level(double(y) / (c.H - 1)),
                                      level(double(x + y) / (c.W + c.H - 2))));
            }
        WritePPM(dir / Numbered("in", long(k), ".ppm"), s);
        sizes << " " << c.w << " " << c.h;
    }
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "d, sizes = sys.argv[1], [int(v) for v in sys.argv[2:]]\n"
        "for k in range(len(sizes) // 2):\n"
        "    im = Image.open('%s/in%d.ppm' % (d, k))\n"
        "    im.resize((sizes[2 * k], sizes[2 * k + 1]), Image.LANCZOS)"
        ".save('%s/out%d.ppm' % (d, k))\n";
    std::ofstream(dir / "resize.py") << script;
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 " << (dir / "resize.py") << " " << dir << sizes.str()
        << " 2>/dev/null";
    if (std::system(cmd.str().c_str()) != 0)
        TESSALY_REQUIRE_TOOL(false, "Pillow (python3-pil, resizing)");
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " -> " << c.w << "x" << c.h);
        const std::vector<uint8_t> pillow =
            ReadPPM(dir / Numbered("out", long(k), ".ppm"), c.w, c.h);
        ASSERT_FALSE(pillow.empty());
        TIEBitmap ours;
        ASSERT_TRUE(ResampleBitmap(*sources[k], ours, c.w, c.h, rfLanczos3));
        double sum[3] = {};
        int worst = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const TRGB p = ours.GetPixels(x, y);
                const uint8_t* q = &pillow[(size_t(y) * size_t(c.w) + size_t(x)) * 3];
                const int d[3] = {p.r - q[0], p.g - q[1], p.b - q[2]};
                for (int ch = 0; ch < 3; ++ch) {
                    sum[ch] += d[ch];
                    worst = std::max(worst, std::abs(d[ch]));
                }
            }
        for (int ch = 0; ch < 3; ++ch) {
            const double mean = sum[ch] / (double(c.w) * c.h);
            EXPECT_LT(std::abs(mean), 0.1) << "RGB"[ch] << " channel";
        }
        EXPECT_LE(worst, 2);
    }
}

}  // namespace
}  // namespace tessaly
