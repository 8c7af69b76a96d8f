#include "app/batch/output_formats.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/batch/batch_run.h"
#include "io/registry.h"

namespace tessaly {
namespace {

// The list against the registry's save table, which no one typed from it: each entry's
// extension reaches a writer's file type of its own, and the RLE variant reaches the same
// type as its entry (the BMP writer takes the compression from its parameters).
TEST(OutputFormats, EachEntrySavesThroughItsOwnRegistryType) {
    const auto formats = OutputFormats();
    ASSERT_EQ(WindowOutputFormats().size(), 16u);  // the window's list
    ASSERT_EQ(formats.size(), 17u);                // and WebP for the command line
    EXPECT_TRUE(formats[ofKeep].Extension.empty() && formats[ofKeep].Word.empty());
    std::map<int, std::string> owners;
    for (size_t i = 1; i < formats.size(); ++i) {
        const std::string ext(formats[i].Extension);
        const int type = IEFileFormatForSave("x" + ext);
        EXPECT_NE(type, 0) << ext;
        const auto [it, fresh] = owners.emplace(type, ext);
        EXPECT_TRUE(fresh) << ext << " saves as type " << type << " like " << it->second;
        if (!formats[i].RleExtension.empty()) {
            EXPECT_EQ(IEFileFormatForSave("x" + std::string(formats[i].RleExtension)), type);
        }
    }
}

TEST(OutputFormats, ExtensionOfAnIndex) {
    struct {
        int Index;
        bool BmpCompressed;
        const char* Want;
    } const cases[] = {
        {ofKeep, false, ""},      {-1, true, ""},         {17, false, ""},
        {ofWebP, false, ".webp"}, {ofBMP, false, ".bmp"}, {ofBMP, true, ".rle"},
        {ofJPEG, true, ".jpg"},   {ofHDP, false, ".hdp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputExtension(c.Index, c.BmpCompressed), c.Want) << c.Index;
    EXPECT_EQ(OutputName("out", "in/a.b.tif", ofJPEG, false), std::filesystem::path("out/a.b.jpg"));
    EXPECT_EQ(OutputName("out", "in/scan", ofPNG, false), std::filesystem::path("out/scan.png"));
    EXPECT_EQ(OutputName("out", "in/A.JPG", -1, true), std::filesystem::path("out/A.JPG"));
}

}  // namespace
}  // namespace tessaly
