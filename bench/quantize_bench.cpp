// Palette reduction of a whole photo: Tessaly's conversion to ie8p (neural network at 256
// colours, box split at 16) against ImageMagick's reduction without dithering of the same
// pixels, both timed in this run.
//
// Usage: quantize_bench [photo]   (default: the corpus photo Nikon_D90.jpg)
// The photo is decoded by Pillow into a PPM that both sides read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/quantizer.h"

using namespace tessaly;

namespace {

double Seconds(const std::chrono::steady_clock::time_point& Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Best wall time of Runs runs of a shell command, or -1 when it fails.
double TimeCommand(const std::string& Cmd, int Runs) {
    double best = 1e30;
    for (int i = 0; i < Runs; ++i) {
        auto t = std::chrono::steady_clock::now();
        if (std::system(Cmd.c_str()) != 0) return -1;
        best = std::min(best, Seconds(t));
    }
    return best;
}

bool ReadPpm(const std::string& Path, TIEBitmap& Pic) {
    std::ifstream in(Path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || !Pic.Allocate(w, h, ie24RGB)) return false;
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        in.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size()));
        TRGB* d = reinterpret_cast<TRGB*>(Pic.GetScanLine(y));
        for (int x = 0; x < w; ++x) d[x] = CreateRGB(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
    return bool(in);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string photo =
        argc > 1 ? argv[1] : std::string(TESSALY_CORPUS) + "/photos/Nikon_D90.jpg";
    const auto dir = std::filesystem::temp_directory_path() / "tessaly_quantize_bench";
    std::filesystem::create_directories(dir);
    const std::string ppm = (dir / "photo.ppm").string();
    const std::string decode =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" '" +
        photo + "' " + ppm;
    TIEBitmap pic;
    if (std::system(decode.c_str()) != 0 || !ReadPpm(ppm, pic)) {
        std::fprintf(stderr, "cannot decode %s\n", photo.c_str());
        return 1;
    }
    std::printf("%s: %d x %d\n", photo.c_str(), pic.Width(), pic.Height());
    const double imRead = TimeCommand("convert " + ppm + " null: 2>/dev/null", 3);
    for (int n : {256, 16}) {
        double ours = 1e30;
        for (int i = 0; i < 3; ++i) {
            TIEBitmap dest(pic.Width(), pic.Height(), ie8p);
            dest.SetPaletteUsed(n);
            auto t = std::chrono::steady_clock::now();
            IEConvertToPalette(pic, dest);
            ours = std::min(ours, Seconds(t));
        }
        const double im = TimeCommand(
            "convert " + ppm + " +dither -colors " + std::to_string(n) + " null: 2>/dev/null", 3);
        if (im < 0 || imRead < 0) {
            std::printf("%3d colours: Tessaly %.3f s (ImageMagick not available)\n", n, ours);
            continue;
        }
        const double imQuant = std::max(im - imRead, 1e-6);
        std::printf(
            "%3d colours: Tessaly %.3f s, ImageMagick %.3f s (reduction only, read "
            "%.3f s subtracted), ratio %.2f\n",
            n, ours, imQuant, imRead, ours / imQuant);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
