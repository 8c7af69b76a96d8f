// The simple raster formats in the batch: chosen as the output format, and kept as the
// source's own format; outputs checked with netpbm's independent converters.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace tessaly::test {
namespace {

// Width and height of a file as a netpbm converter (Tool) reads it; -1 x -1 when it fails.
std::pair<int, int> NetpbmSize(const std::string& Tool, const std::filesystem::path& Path) {
    const std::string cmd = Tool + " '" + Path.string() + "' 2>/dev/null | /usr/bin/pamfile -";
    std::pair<int, int> size{-1, -1};
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char line[512] = {};
        if (std::fgets(line, sizeof line, p)) {
            // "stdin:\tPBM raw, 300 by 225  maxval 1"
            const std::string s(line);
            const size_t by = s.find(" by ");
            if (by != std::string::npos) {
                const size_t comma = s.rfind(", ", by);
                size.first = std::atoi(s.c_str() + comma + 2);
                size.second = std::atoi(s.c_str() + by + 4);
            }
        }
        ::pclose(p);
    }
    return size;
}

class RasterFormatsCli : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directory(fOut); }
    TCliRun Batch(std::vector<std::string> Options,
                  const std::vector<std::filesystem::path>& Files) {
        std::vector<std::string> args{"batch", "--quiet", "--out", fOut.string()};
        args.insert(args.end(), Options.begin(), Options.end());
        for (const auto& f : Files) args.push_back(f.string());
        return RunCli(args);
    }
    std::filesystem::path Corpus(const std::string& Rel) {
        return std::filesystem::path(TESSALY_CORPUS) / Rel;
    }
    TTempDir fDir;
    std::filesystem::path fIn = fDir.Path();
    std::filesystem::path fOut = fDir / "out";
};

TEST_F(RasterFormatsCli, Wbmp) {
    WriteBmp24(fIn / "photo.bmp", Pattern(300, 90));
    const auto wbmp = Corpus("wbmp/qt/qt-logo-small.wbmp");
    TCliRun r = Batch({"--format", "wbmp"}, {fIn / "photo.bmp", wbmp});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "photo.bmp\tok\nqt-logo-small.wbmp\tok\n");
    EXPECT_EQ(NetpbmSize("wbmptopbm", fOut / "photo.wbmp"), std::make_pair(255, 76));
    EXPECT_EQ(NetpbmSize("wbmptopbm", fOut / "qt-logo-small.wbmp"), std::make_pair(123, 103));

    // Kept as the source's format, with the same pixels.
    std::filesystem::remove_all(fOut);
    std::filesystem::create_directory(fOut);
    r = Batch({}, {wbmp});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadBytes(fOut / "qt-logo-small.wbmp"), ReadBytes(wbmp));
}

}  // namespace
}  // namespace tessaly::test
