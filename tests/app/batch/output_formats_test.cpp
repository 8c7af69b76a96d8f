#include "app/batch/output_formats.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/batch/batch_run.h"
#include "codecs/codec_table.h"
#include "io/registry.h"

namespace tessaly {
namespace {

// The list against the registry's save table, which no one typed from it: each entry's
// extension reaches a writer's file type of its own, and the RLE variant reaches the same
// type as its entry (the BMP writer takes the compression from its parameters).
TEST(OutputFormats, EachEntrySavesThroughItsOwnRegistryType) {
    RegisterCodecs();
    const auto formats = OutputFormats();
    ASSERT_GT(formats.size(), size_t(ofWebP));                // families added later follow
    EXPECT_EQ(WindowOutputFormats().size(), formats.size());  // the window offers them all
    EXPECT_TRUE(formats[ofKeep].Extension.empty() && formats[ofKeep].Word.empty());
    std::map<int, std::string> owners;
    for (size_t i = 1; i < formats.size(); ++i) {
        const std::string ext(formats[i].Extension);
        const int type = IEFileFormatForSave("x" + ext);
        EXPECT_NE(type, 0) << ext;
        const auto [it, fresh] = owners.emplace(type, ext);
        EXPECT_TRUE(fresh) << ext << " saves as type " << type << " like " << it->second;
        EXPECT_EQ(type, formats[i].FileType) << ext;
        if (!formats[i].RleExtension.empty()) {
            EXPECT_EQ(IEFileFormatForSave("x" + std::string(formats[i].RleExtension)), type);
        }
    }
}

// The list comes from the descriptors' positions; the names the code uses for its indexes
// must still point at their formats.
TEST(OutputFormats, TheIndexNamesMatchTheDescriptorsPositions) {
    const std::pair<int, const char*> cases[] = {
        {ofJPEG, "jpg"}, {ofBMP, "bmp"},   {ofGIF, "gif"},  {ofPCX, "pcx"},
        {ofPNG, "png"},  {ofTGA, "tga"},   {ofTIFF, "tif"}, {ofJPEG2000, "jp2"},
        {ofICO, "ico"},  {ofWBMP, "wbmp"}, {ofPS, "ps"},    {ofPDF, "pdf"},
        {ofSVG, "svg"},  {ofPSD, "psd"},   {ofHDP, "hdp"},  {ofWebP, "webp"},
    };
    for (const auto& [index, word] : cases) {
        const TOutputFormat* format = FindOutputFormat(index);
        ASSERT_NE(format, nullptr) << word;
        EXPECT_EQ(format->Word, word);
    }
}

TEST(OutputFormats, ExtensionOfAnIndex) {
    struct {
        int Index;
        bool BmpCompressed;
        const char* Want;
    } const cases[] = {
        {ofKeep, false, ""},      {-1, true, ""},         {int(OutputFormats().size()), false, ""},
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
