// The preset library: every setting travels through the text and back, a preset that fails
// changes nothing, the presets folder is listed, and typing slips find the word meant.
#include "app/batch/preset.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/batch/closest_word.h"
#include "app/batch/output_formats.h"
#include "cli_harness.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A preset with every setting away from its default.
TPreset Unusual() {
    // Each field is set away from its default, so a setting that the writer or the reader drops
    // shows up in the round trip below.
    TPreset p;
    BatchSettings& b = p.Batch;
    b.TargetWidth = 1920;
    b.TargetHeight = 1080;
    // The first size has an empty template and the second its own, so both kinds of size entry are
    // written and read.
    b.Sizes = {{1600, 1200, ""}, {320, 240, "{name}-thumb"}};
    b.EnlargeSmaller = b.ShrinkLarger = true;
    b.KeepAspect = false;
    b.ResampleFilter = rfMitchell;
    b.Grey = b.Negative = true;
    b.OutputFormatIndex = ofTIFF;
    b.SaveOptions = {{"TIFF_Compression", "ioTIFF_LZW"}, {"JPEG_Quality", "55"}};
    b.LoadOptions = {{"ImageIndex", "2"}};
    b.SaveOptionSamplesPerPixel = 1;
    b.SaveOptionBitsPerSample = 8;
    b.AutoOrient = false;
    b.AutoAdjustDPI = true;
    b.Metadata = TMetadataChoice::StripGPS;
    b.Colour = TColourChoice::Srgb;
    b.NameTemplate = "{n:03}-{name}";
    b.MaxBytes = 200 * 1024;
    // 3 << 30 is 3221225472 bytes, more than a 32-bit int holds, so reading it back also checks
    // that the value keeps 64 bits.
    b.MaxMemory = int64_t(3) << 30;
    b.KeepDates = TKeepDates::Exif;
    b.IfLarger = TIfLarger::Copy;
    b.Sharpen = 1.25;
    b.Fast = true;
    b.AllPages = false;
    b.Jobs = 3;
    p.OnClash = TClashPolicy::Number;
    return p;
}

TEST(PresetText, EverySettingComesBack) {
    const TPreset original = Unusual();
    TPreset read;
    // ReadPreset gives nullopt on success and an error text otherwise. Matching texts catch a
    // field read back differently; the field checks below also catch one that the writer and the
    // reader both leave out, which equal texts would hide.
    ASSERT_EQ(ReadPreset(PresetText(original), "p", read), std::nullopt);
    EXPECT_EQ(PresetText(read), PresetText(original));
    const BatchSettings& b = read.Batch;
    EXPECT_EQ(b.TargetWidth, 1920);
    ASSERT_EQ(b.Sizes.size(), 2u);
    EXPECT_EQ(b.Sizes[1].Width, 320);
    EXPECT_EQ(b.Sizes[1].Height, 240);
    EXPECT_EQ(b.Sizes[1].NameTemplate, "{name}-thumb");
    EXPECT_EQ(b.ResampleFilter, rfMitchell);
    EXPECT_TRUE(b.Grey && b.Negative && !b.Sepia);
    EXPECT_EQ(b.OutputFormatIndex, ofTIFF);
    ASSERT_EQ(b.SaveOptions.size(), 2u);
    EXPECT_EQ(b.SaveOptions[0].Field, "TIFF_Compression");  // in the order given
    EXPECT_EQ(b.SaveOptions[1].Value, "55");
    EXPECT_EQ(b.SaveOptionBitsPerSample, 8);
    EXPECT_FALSE(b.AutoOrient);
    EXPECT_EQ(b.Metadata, TMetadataChoice::StripGPS);
    EXPECT_EQ(b.Colour, TColourChoice::Srgb);
    EXPECT_EQ(b.NameTemplate, "{n:03}-{name}");
    EXPECT_EQ(b.MaxBytes, 200 * 1024);
    EXPECT_EQ(b.MaxMemory, int64_t(3) << 30);
    EXPECT_EQ(b.KeepDates, TKeepDates::Exif);
    EXPECT_EQ(b.IfLarger, TIfLarger::Copy);
    EXPECT_EQ(b.Sharpen, 1.25);
    EXPECT_TRUE(b.Fast && b.AutoAdjustDPI && b.EnlargeSmaller && !b.KeepAspect);
    EXPECT_EQ(b.Jobs, 3);
    EXPECT_FALSE(b.AllPages);
    EXPECT_EQ(read.OnClash, TClashPolicy::Number);
}

TEST(PresetText, MissingKeysStayAndAFailedReadChangesNothing) {
    TPreset p = Unusual();
    // Reading into a filled preset changes only the keys in the text: width becomes 640 while
    // MaxMemory stays at 3 GiB.
    ASSERT_EQ(ReadPreset(R"({"width": 640, "format": "rle"})", "p", p), std::nullopt);
    EXPECT_EQ(p.Batch.TargetWidth, 640);
    EXPECT_EQ(p.Batch.MaxMemory, int64_t(3) << 30);
    // A memory limit in bytes or as --max-memory writes it; 0 is the default.
    ASSERT_EQ(ReadPreset(R"({"max-memory": "512m"})", "p", p), std::nullopt);
    // The suffix may be lower case: "512m" is 512 << 20 = 536870912 bytes.
    EXPECT_EQ(p.Batch.MaxMemory, int64_t(512) << 20);
    ASSERT_EQ(ReadPreset(R"({"max-memory": 0})", "p", p), std::nullopt);
    EXPECT_EQ(p.Batch.MaxMemory, 0);
    EXPECT_EQ(p.Batch.TargetHeight, 1080);
    EXPECT_EQ(p.Batch.OutputFormatIndex, ofBMP);
    // "rle" asks for RLE compression before the save options, which still win.
    ASSERT_EQ(p.Batch.SaveOptions.size(), 3u);
    EXPECT_EQ(p.Batch.SaveOptions[0].Value, "ioBMP_RLE");

    const std::string before = PresetText(p);
    const std::optional<std::string> error =
        ReadPreset("{\"width\": 320,\n\"effects\": [],\n\"colour\": \"cmyk\"}", "q.json", p);
    EXPECT_EQ(error, "q.json, line 3: \"colour\" takes \"keep\" or \"srgb\", got \"cmyk\"");
    EXPECT_EQ(PresetText(p), before);
}

TEST(PresetFiles, SavedAndListed) {
    test::TTempDir dir;
    const fs::path folder = dir / "presets";
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ListPresets(folder).empty());  // no folder yet
    // A folder named sub.json and a .txt file sit beside the presets. Only the two saved .json
    // files are listed, in name order rather than the order saved.
    fs::create_directories(folder / "sub.json");
    test::WriteBytes(folder / "notes.txt", "");
    ASSERT_EQ(SavePreset(folder / "web.json", Unusual()), std::nullopt);
    ASSERT_EQ(SavePreset(folder / "archive.json", TPreset{}), std::nullopt);
    EXPECT_EQ(ListPresets(folder),
              (std::vector<fs::path>{folder / "archive.json", folder / "web.json"}));
    TPreset loaded;
    ASSERT_EQ(LoadPreset(folder / "web.json", loaded), std::nullopt);
    EXPECT_EQ(PresetText(loaded), PresetText(Unusual()));

    // The variable is kept and restored so that later tests see the environment as it was.
    const char* old = getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(PresetFolder(), fs::path("/cfg/tessaly/presets"));
    unsetenv("XDG_CONFIG_HOME");
    // Three parent steps drop presets, tessaly and .config, so without the variable the folder
    // lies under .config/tessaly/presets of its base folder.
    EXPECT_EQ(
        PresetFolder().lexically_relative(PresetFolder().parent_path().parent_path().parent_path()),
        fs::path(".config/tessaly/presets"));
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(ClosestWord, FindsTypingSlipsOnly) {
    const std::vector<std::string> words{"width", "height", "enlarge", "out", "jobs"};
    struct Case {
        const char* Typed;
        std::optional<std::string> Meant;
    };
    // Swapped, missing and changed letters find their word. A far word, the lone "o" and an exact
    // match give nothing.
    const Case cases[] = {
        {"widht", "width"}, {"hieght", "height"}, {"heigth", "height"}, {"enlarg", "enlarge"},
        {"job", "jobs"},    {"cut", "out"},       {"frobnicate", {}},   {"o", {}},
        {"width", {}}};
    for (const Case& c : cases) EXPECT_EQ(ClosestWord(c.Typed, words), c.Meant) << c.Typed;
    // kitten to sitting takes k→s, e→i and an added g: 3 edits.
    EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
}

}  // namespace
}  // namespace tessaly
