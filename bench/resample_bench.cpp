// Lanczos3 reduction of a 4000 x 3000 ie24RGB picture to fit 1024 x 768, timed against
// ImageMagick's `convert -filter Lanczos -resize 1024x768` on the same picture in the same run.
//
// ImageMagick's resize time is the wall time of `convert in.ppm -filter Lanczos -resize
// 1024x768 out.ppm` minus that of `convert in.ppm out.ppm` (reading and writing the same file
// without resizing); each command runs several times and the fastest run counts. Tessaly is
// timed in process (ResampleTo only), fastest of several runs, and its pixels are compared with
// the plain reference path.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "proc/picture_proc.h"
#include "proc/resample.h"

using namespace tessaly;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A photo-like test picture: smooth gradients, noise and hard-edged blocks.
void MakePicture(TIEBitmap& b) {
    std::mt19937 rng(12345);
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.GetScanLine(y);
        for (int x = 0; x < b.Width(); ++x, p += 3) {
            const bool block = ((x / 97) + (y / 61)) % 5 == 0;
            const int n = int(rng() % 32);
            p[0] = uint8_t(block ? 255 : (x * 255 / b.Width() + n) & 255);
            p[1] = uint8_t(block ? 0 : (y * 255 / b.Height() + n) & 255);
            p[2] = uint8_t(((x ^ y) & 255) / 2 + n);
        }
    }
}

bool WritePPM(const TIEBitmap& b, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", b.Width(), b.Height());
    std::vector<uint8_t> row(size_t(b.Width()) * 3);
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* p = b.GetScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            row[3 * x] = p[3 * x + 2];
            row[3 * x + 1] = p[3 * x + 1];
            row[3 * x + 2] = p[3 * x];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

// Fastest wall time of a shell command over kRuns runs, or a negative value when it fails.
double TimeCommand(const std::string& cmd) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) return -1;
        best = std::min(best, Seconds(t0, Clock::now()));
    }
    return best;
}

long MaxRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::vector<uint8_t> Pixels(const TIEBitmap& b) {
    std::vector<uint8_t> out;
    for (int y = 0; y < b.Height(); ++y)
        out.insert(out.end(), b.GetScanLine(y), b.GetScanLine(y) + size_t(b.Width()) * 3);
    return out;
}

}  // namespace

int main() {
    TIEBitmap src(4000, 3000, ie24RGB);
    if (src.IsEmpty()) {
        std::fprintf(stderr, "cannot allocate the source picture\n");
        return 1;
    }
    MakePicture(src);
    TPictureProc proc(&src);

    // Peak memory of one resample beyond the source: the intermediate picture and the result.
    const long rssBefore = MaxRssKiB();
    double tessaly = 1e30;
    TIEBitmap fast;
    for (int i = 0; i < kRuns; ++i) {
        fast.FreeImage(true);
        const auto t0 = Clock::now();
        proc.ResampleTo(fast, 1024, 768, rfLanczos3, true);
        tessaly = std::min(tessaly, Seconds(t0, Clock::now()));
    }
    const long rssAfter = MaxRssKiB();

    TIEBitmap plain;
    TResampleOptions reference;
    reference.Reference = true;
    const auto p0 = Clock::now();
    ResampleBitmap(src, plain, fast.Width(), fast.Height(), rfLanczos3, reference);
    const double plainTime = Seconds(p0, Clock::now());
    const bool same = Pixels(plain) == Pixels(fast);

    std::printf("picture 4000x3000 ie24RGB -> %dx%d, rfLanczos3\n", fast.Width(), fast.Height());
    std::printf("tessaly fast path   %8.1f ms (fastest of %d)\n", tessaly * 1000, kRuns);
    std::printf("tessaly plain path  %8.1f ms (pixels %s)\n", plainTime * 1000,
                same ? "identical" : "DIFFERENT");
    std::printf("peak memory growth  %8.1f MiB (intermediate %.1f MiB + result %.1f MiB)\n",
                (rssAfter - rssBefore) / 1024.0, 1024.0 * 3000 * 3 / 1048576,
                1024.0 * 768 * 3 / 1048576);

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tessaly-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.ppm").string(), out = (dir / "out.ppm").string();
    int status = same ? 0 : 1;
    if (!WritePPM(src, in)) {
        std::fprintf(stderr, "cannot write %s\n", in.c_str());
        status = 1;
    } else {
        const double copy = TimeCommand("convert '" + in + "' '" + out + "'");
        const double resize =
            TimeCommand("convert '" + in + "' -filter Lanczos -resize 1024x768 '" + out + "'");
        if (copy < 0 || resize < 0) {
            std::printf("ImageMagick convert not available: no comparison\n");
        } else {
            const double im = resize - copy;
            std::printf("imagemagick convert %8.1f ms (resize run %.1f ms - copy run %.1f ms)\n",
                        im * 1000, resize * 1000, copy * 1000);
            std::printf("ratio tessaly/imagemagick %.3f (target <= 0.5)\n", tessaly / im);
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
