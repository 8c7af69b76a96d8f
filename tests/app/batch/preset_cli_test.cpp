// `tessaly-cli batch --preset FILE` and `--save-preset FILE`: a preset saved from options, or
// written by hand, gives the same files byte for byte as the options typed (camera photos of
// the corpus); options typed beside a preset win over it; a bad preset is a usage error that
// names the file, the line and the key, with nothing read or written.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCamera = fs::path(TESSALY_CORPUS) / "jpeg" / "exif-samples" / "camera";

// The words of Line, split at spaces.
std::vector<std::string> Words(const std::string& Line) {
    std::vector<std::string> words;
    std::istringstream in(Line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

class Preset : public TBatchTest {
  protected:
    void SetUp() override {
        if (!fs::exists(kCamera / "Canon_40D.jpg")) GTEST_SKIP() << "corpus missing";
        TBatchTest::SetUp();
        for (const char* name : {"Canon_40D.jpg", "Nikon_D70.jpg"})
            fs::copy_file(kCamera / name, fIn / name);
        WriteBmp24(fIn / "pattern.bmp", Pattern(300, 200));
    }
    std::vector<fs::path> Sources() const {
        return {"Canon_40D.jpg", "Nikon_D70.jpg", "pattern.bmp"};
    }

    // Every file of Folder equal in name and bytes to those of fOut.
    void ExpectSameFiles(const fs::path& Folder) {
        ASSERT_EQ(FolderNames(Folder), FolderNames(fOut));
        EXPECT_EQ(FolderNames(fOut).size(), Sources().size());
        for (const std::string& n : FolderNames(fOut))
            EXPECT_EQ(ReadBytes(Folder / n), ReadBytes(fOut / n)) << n;
    }
};

TEST_F(Preset, SavedOrHandWrittenGivesTheBytesOfTheTypedOptions) {
    // Settings that change the bytes, and one of each kind of value. (Not --colour srgb:
    // the sRGB profile it embeds carries the time it was made.)
    const std::vector<std::string> options = Words(
        "--width 320 --height 240 --shrink --format jpg -o JPEG_Quality=70 --effect sepia "
        "--sharpen 0.8 --metadata strip-gps --name {name}-{w} --no-keep-aspect "
        "--keep-orientation --max-memory 64M");
    TCliRun typed = Batch(options, Sources());
    ASSERT_EQ(typed.Status, 0) << typed.Err;

    // Saved: batch with --save-preset and no output folder writes the preset and nothing else.
    const fs::path saved = fDir / "saved.json";
    std::vector<std::string> save{"batch", "--save-preset", saved.string()};
    save.insert(save.end(), options.begin(), options.end());
    TCliRun s = RunCli(save);
    ASSERT_EQ(s.Status, 0) << s.Err;
    EXPECT_EQ(s.Out, "");
    EXPECT_EQ(FolderNames(fDir.Path()), (std::vector<std::string>{"in", "out", "saved.json"}));
    TCliRun fromSaved = BatchInto(fDir / "saved", {"--preset", saved.string()}, Sources());
    ASSERT_EQ(fromSaved.Status, 0) << fromSaved.Err;
    ExpectSameFiles(fDir / "saved");

    // Written by hand, keys in another order, only those that differ from the defaults.
    const fs::path hand = fDir / "hand.json";
    WriteBytes(hand, R"({
  "name": "{name}-{w}",
  "effects": ["sepia"],
  "format": "jpg",
  "save-options": {"JPEG_Quality": 70},
  "width": 320, "height": 240,
  "shrink": true,
  "keep-aspect": false,
  "keep-orientation": true,
  "sharpen": 0.8,
  "metadata": "strip-gps",
  "max-memory": "64M"
}
)");
    TCliRun fromHand = BatchInto(fDir / "hand", {"--preset", hand.string()}, Sources());
    ASSERT_EQ(fromHand.Status, 0) << fromHand.Err;
    ExpectSameFiles(fDir / "hand");

    // Python's own JSON reader takes the saved file as the options typed.
    if (testing::PeerToolAvailable(HavePillow(), "python3")) {
        const std::string check = "import json\np = json.load(open('" + saved.string() +
                                  "'))\nprint(p['width'], p['format'], p['save-options'], "
                                  "p['effects'], p['jobs'], p['max-memory'], p['load-options'])\n";
        EXPECT_EQ(RunPython(fDir, check),
                  "320 jpg {'JPEG_Quality': '70'} ['sepia'] 0 67108864 {}\n");
    }
}

TEST_F(Preset, TypedOptionsWinOverThePreset) {
    const fs::path preset = fDir / "p.json";
    WriteBytes(preset, R"({"width": 500, "height": 100, "shrink": true, "format": "png",
                          "effects": ["grey", "negative"], "on-clash": "fail"})");
    // The typed --effect replaces the preset's effects; -o adds to its save options.
    TCliRun over = Batch(
        {"--preset", preset.string(), "--width", "200", "--effect", "sepia", "--format", "bmp"},
        {"pattern.bmp"});
    ASSERT_EQ(over.Status, 0) << over.Err;
    TCliRun typed = BatchInto(
        fDir / "typed",
        {"--width", "200", "--height", "100", "--shrink", "--effect", "sepia", "--format", "bmp"},
        {"pattern.bmp"});
    ASSERT_EQ(typed.Status, 0) << typed.Err;
    ASSERT_EQ(FolderNames(fOut), std::vector<std::string>{"pattern.bmp"});
    EXPECT_EQ(ReadBytes(fOut / "pattern.bmp"), ReadBytes(fDir / "typed" / "pattern.bmp"));

    // The preset's "on-clash": "fail" holds where no --on-clash is typed.
    ClearOut();
    WriteBmp24(fIn / "pattern.png", Pattern(30, 20));
    TCliRun clash = Batch({"--preset", preset.string()}, {"pattern.bmp", "pattern.png"});
    EXPECT_EQ(clash.Status, 2) << clash.Err;
    EXPECT_TRUE(FolderNames(fOut).empty());
    clash = Batch({"--preset", preset.string(), "--on-clash", "number"},
                  {"pattern.bmp", "pattern.png"});
    EXPECT_EQ(clash.Status, 0) << clash.Err;
    EXPECT_EQ(FolderNames(fOut), (std::vector<std::string>{"pattern (2).png", "pattern.png"}));
}

TEST_F(Preset, BadPresetsNameTheKeyAndLineAndTouchNothing) {
    struct Case {
        const char* Text;
        const char* Message;
    };
    const Case cases[] = {
        {"{\n  \"width\": 800,\n  \"height\": 600,\n}\n", "p.json, line 4: not valid JSON"},
        {"{\n  \"width\": 800\n  \"height\": 600\n}\n", "p.json, line 3: not valid JSON"},
        {"{\n  \"width\": 800,\n  \"widht\": 600\n}\n",
         "p.json, line 3: unknown key \"widht\" (did you mean \"width\"?)"},
        {"{\n  \"width\": \"800\"\n}\n",
         "p.json, line 2: \"width\" needs an integer from 1 to 2147483647, got \"800\""},
        {"{\"width\": 0}",
         "p.json, line 1: \"width\" needs an integer from 1 to 2147483647, got 0"},
        {"{\"shrink\": 1}", "p.json, line 1: \"shrink\" needs true or false, got 1"},
        {"{\n\"effects\": [\"grey\",\n \"blur\"]}", "p.json, line 2: \"effects\" takes \"grey\""},
        {"{\"format\": \"jpeg2000x\"}", "p.json, line 1: \"format\" names no output format"},
        {"{\"save-options\": {\n\n \"JPEG_Quality\": \"high\"}}",
         "p.json, line 3: \"save-options\": JPEG_Quality"},
        {"{\"load-options\": {\"NoSuchField\": 1}}",
         "p.json, line 1: \"load-options\": unknown field \"NoSuchField\""},
        {"{\"name\": \"{nope}\"}",
         "p.json, line 1: \"name\": unknown field in name template: {nope}"},
        {"{\"sizes\": \"800x600\"}", "p.json, line 1: \"sizes\" needs a list, got \"800x600\""},
        {"{\"sizes\": [\"800x600\",\n \"0x0\"]}",
         "p.json, line 1: \"sizes\" takes \"WxH[:TEMPLATE]\" with sides of at least 1, got "
         "\"0x0\""},
        {"{\"sizes\": [\"20x20:{nope}\"]}",
         "p.json, line 1: \"sizes\": 20x20:{nope}: unknown field in name template: {nope}"},
        {"{\"name\": \"{name}\",\n\"sizes\": [\"30x30\", \"20x20\"]}",
         "p.json, line 2: \"sizes\": sizes 30x30 and 20x20 would give their outputs the same "
         "name"},
        {"{\"max-bytes\": -1}", "p.json, line 1: \"max-bytes\" needs an integer from 0, got -1"},
        {"{\"max-memory\": \"4 GB\"}",
         "p.json, line 1: \"max-memory\" needs an integer from 0 or a size such as \"512M\" or "
         "\"4G\", got \"4 GB\""},
        {"{\"max-memory\": -1}", "p.json, line 1: \"max-memory\" needs an integer from 0 or"},
        {"{\"max-memory\": 1.5}", "p.json, line 1: \"max-memory\" needs an integer from 0 or"},
        {"{\"sharpen\": 9}", "p.json, line 1: \"sharpen\" needs a number from 0 to 5, got 9"},
        {"{\"keep-dates\": true}",
         "p.json, line 1: \"keep-dates\" takes \"off\", \"modified\" or \"exif\", got true"},
        {"{\"jobs\": 1e99}", "p.json, line 1: \"jobs\" needs an integer from 0 to 1024"},
        {"[\"width\", 800]", "p.json, line 1: a preset is a JSON object"},
        {"", "p.json, line 1: not valid JSON"},
    };
    const fs::path preset = fDir / "p.json";
    const fs::path saveTo = fDir / "saved.json";
    for (const Case& c : cases) {
        WriteBytes(preset, c.Text);
        TCliRun r =
            Batch({"--preset", preset.string(), "--save-preset", saveTo.string()}, {"pattern.bmp"});
        EXPECT_EQ(r.Status, 2) << c.Text;
        EXPECT_EQ(r.Out, "") << c.Text;
        EXPECT_NE(r.Err.find("--preset " + fDir.Path().string() + "/" + c.Message),
                  std::string::npos)
            << c.Text << "\n"
            << r.Err;
        EXPECT_TRUE(FolderNames(fOut).empty()) << c.Text;
        EXPECT_FALSE(fs::exists(saveTo)) << c.Text;
    }
    // Not a file of JSON at all: a folder, a device, nothing, a nest too deep to be a preset.
    WriteBytes(preset, std::string(100000, '['));
    for (const std::string& bad : {preset.string(), fDir.Path().string(), std::string("/dev/zero"),
                                   (fDir / "none.json").string()}) {
        TCliRun r = Batch({"--preset", bad}, {"pattern.bmp"});
        EXPECT_EQ(r.Status, 2) << bad;
        EXPECT_NE(r.Err.find("--preset " + bad), std::string::npos) << r.Err;
        EXPECT_TRUE(FolderNames(fOut).empty());
    }
}

TEST_F(Preset, SavingReplacesThePresetWhole) {
    const fs::path preset = fDir / "presets" / "web.json";
    fs::create_directories(preset.parent_path());
    for (const char* width : {"800", "640"}) {
        TCliRun r = RunCli({"batch", "--save-preset", preset.string(), "--width", width});
        ASSERT_EQ(r.Status, 0) << r.Err;
    }
    EXPECT_EQ(FolderNames(preset.parent_path()), std::vector<std::string>{"web.json"});
    EXPECT_NE(ReadBytes(preset).find("\"width\": 640,"), std::string::npos) << ReadBytes(preset);
    // A run with --save-preset saves and runs.
    TCliRun r =
        Batch({"--save-preset", preset.string(), "--width", "100", "--shrink"}, {"pattern.bmp"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(FolderNames(fOut), std::vector<std::string>{"pattern.bmp"});
    EXPECT_NE(ReadBytes(preset).find("\"width\": 100,"), std::string::npos);
    // Where it cannot be written: a usage error, and the run does not start.
    ClearOut();
    for (const fs::path& bad : {fDir / "missing" / "p.json", preset.parent_path()}) {
        r = Batch({"--save-preset", bad.string()}, {"pattern.bmp"});
        EXPECT_EQ(r.Status, 2) << bad;
        EXPECT_NE(r.Err.find("--save-preset " + bad.string()), std::string::npos) << r.Err;
        EXPECT_TRUE(FolderNames(fOut).empty());
    }
}

}  // namespace
}  // namespace tessaly::test
