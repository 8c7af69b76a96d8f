// CMYK separations through the built-in profiles, compared with Pillow's colour management
// working on the same profile files (its own pixel packing, 8-bit transforms).
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/icc.h"
#include "image/pixel_convert.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The script reads two profile paths and two space-separated lists of comma-joined pixels, builds
// an sRGB to CMYK and a CMYK to sRGB transform, and prints one line per direction in the same
// comma-joined form.
const char* const kScript = R"(import sys
from PIL import Image, ImageCms
srgb = ImageCms.getOpenProfile(sys.argv[1])
cmyk = ImageCms.getOpenProfile(sys.argv[2])
rgb = [tuple(map(int, c.split(','))) for c in sys.argv[3].split()]
ink = [tuple(map(int, c.split(','))) for c in sys.argv[4].split()]
a = Image.new('RGB', (len(rgb), 1)); a.putdata(rgb)
b = Image.new('CMYK', (len(ink), 1)); b.putdata(ink)
fwd = ImageCms.buildTransform(srgb, cmyk, 'RGB', 'CMYK', renderingIntent=0)
bwd = ImageCms.buildTransform(cmyk, srgb, 'CMYK', 'RGB', renderingIntent=0)
print(' '.join(','.join(map(str, p)) for p in ImageCms.applyTransform(a, fwd).getdata()))
print(' '.join(','.join(map(str, p)) for p in ImageCms.applyTransform(b, bwd).getdata()))
)";

// Turns commas into spaces and reads integers until the stream fails, so "1,2,3 4,5,6" gives six
// numbers in order.
std::vector<int> Numbers(const std::string& line) {
    std::vector<int> v;
    std::string s = line;
    for (char& c : s)
        if (c == ',') c = ' ';
    std::istringstream in(s);
    for (int n; in >> n;) v.push_back(n);
    return v;
}

TEST(ICCReference, CMYKSeparationMatchesAnIndependentEngine) {
    TESSALY_REQUIRE_TOOL(access("/usr/bin/python3", X_OK) == 0, "/usr/bin/python3");
    // The directory name carries the process id so parallel runs do not share files; the profiles
    // are written as raw bytes for the script to open.
    const fs::path dir = fs::temp_directory_path() / ("tessaly-icc-" + std::to_string(getpid()));
    fs::create_directories(dir);
    TIEICC srgb, cmyk;
    srgb.Assign_sRGBProfile();
    cmyk.Assign_CMYKProfile();
    std::ofstream(dir / "srgb.icc", std::ios::binary)
        .write(reinterpret_cast<const char*>(srgb.Raw().data()), std::streamsize(srgb.fRawLen()));
    std::ofstream(dir / "cmyk.icc", std::ios::binary)
        .write(reinterpret_cast<const char*>(cmyk.Raw().data()), std::streamsize(cmyk.fRawLen()));
    std::ofstream(dir / "check.py") << kScript;

    const std::vector<TRGB> colours = {CreateRGB(255, 255, 255), CreateRGB(0, 0, 0),
                                       CreateRGB(255, 0, 0),     CreateRGB(30, 160, 220),
                                       CreateRGB(128, 128, 128), CreateRGB(250, 200, 40)};
    const std::vector<TCMYK> inks = {{0, 0, 0, 0},      {255, 0, 0, 0}, {0, 128, 255, 0},
                                     {40, 40, 40, 200}, {0, 0, 0, 255}, {90, 10, 170, 30}};
    std::string rgbArg, inkArg;
    for (TRGB c : colours)
        rgbArg += std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + " ";
    for (TCMYK k : inks)
        inkArg += std::to_string(k.c) + "," + std::to_string(k.m) + "," + std::to_string(k.y) +
                  "," + std::to_string(k.k) + " ";
    // Each list is wrapped in single quotes so it reaches the script as one argument, and stderr
    // is merged so a missing-module message can be detected.
    const std::string cmd = "/usr/bin/python3 " + (dir / "check.py").string() + " " +
                            (dir / "srgb.icc").string() + " " + (dir / "cmyk.icc").string() + " '" +
                            rgbArg + "' '" + inkArg + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    // The directory is removed before any assertion can stop the test.
    fs::remove_all(dir);
    // Without the imaging module the test is skipped rather than failed.
    TESSALY_REQUIRE_TOOL(out.find("No module named") == std::string::npos, out);
    std::istringstream lines(out);
    std::string fwdLine, bwdLine;
    std::getline(lines, fwdLine);
    std::getline(lines, bwdLine);
    const std::vector<int> fwd = Numbers(fwdLine), bwd = Numbers(bwdLine);
    // Four ink values per colour and three channels per ink are expected; the raw output is
    // printed on failure.
    ASSERT_EQ(fwd.size(), colours.size() * 4) << out;
    ASSERT_EQ(bwd.size(), inks.size() * 3) << out;

    // Ours: stored CMYK bytes are 255 - ink; the reference works on ink amounts.
    std::vector<TCMYK> sep(colours.size());
    // Each stored byte is turned back into an ink amount and compared within 3 levels.
    IERGBToCMYKRow(colours.data(), sep.data(), int(colours.size()));
    for (size_t i = 0; i < colours.size(); ++i) {
        const uint8_t mine[4] = {sep[i].c, sep[i].m, sep[i].y, sep[i].k};
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(255 - mine[c], fwd[i * 4 + size_t(c)], 3) << "colour " << i << " ch " << c;
    }
    std::vector<TCMYK> stored(inks.size());
    // Inks are inverted into the stored form first, so {255, 0, 0, 0} becomes {0, 255, 255, 255}.
    for (size_t i = 0; i < inks.size(); ++i)
        stored[i] = TCMYK{uint8_t(255 - inks[i].c), uint8_t(255 - inks[i].m),
                          uint8_t(255 - inks[i].y), uint8_t(255 - inks[i].k)};
    std::vector<TRGB> rgb(inks.size());
    IECMYKToRGBRow(stored.data(), rgb.data(), int(inks.size()));
    for (size_t i = 0; i < inks.size(); ++i) {
        EXPECT_NEAR(rgb[i].r, bwd[i * 3], 3) << "ink " << i;
        EXPECT_NEAR(rgb[i].g, bwd[i * 3 + 1], 3) << "ink " << i;
        EXPECT_NEAR(rgb[i].b, bwd[i * 3 + 2], 3) << "ink " << i;
    }
}

}  // namespace
}  // namespace tessaly
