// Multi-page sources through the batch run: every page of the three-page fax TIFF goes into a
// TIFF, PDF, PostScript and DCX output, each page resized alike and matching Pillow's decoding
// of its source page; a one-picture format gets the first page and a warning counting the
// pages left out; --pages first writes exactly what a single-page save writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& P) { return "'" + P.string() + "'"; }

// What a shell command prints on standard output (nothing when it cannot run).
std::string Capture(const std::string& Command) {
    std::string out;
    if (FILE* p = ::popen(Command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

const fs::path kFax = fs::path(TESSALY_CORPUS) / "tiff/pillow/g4-multi.tiff";

class BatchPages : public TBatchTest {
  protected:
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
        TBatchTest::SetUp();
    }

    // Per page of Output, as Pillow reads both files: "k WxH d", where d is the mean
    // difference of the page's grey levels from source page k resized to the page's size with
    // Pillow's Lanczos filter (0 when no resize was asked for and they are equal).
    std::string ComparePages(const fs::path& Output, bool Resized) {
        std::ostringstream script;
        script << "from PIL import Image, ImageChops, ImageStat\n"
               << "s = Image.open(" << Q(kFax) << ")\n"
               << "o = Image.open(" << Q(Output) << ")\n"
               << "for k in range(o.n_frames):\n"
               << "    s.seek(k); o.seek(k)\n"
               << "    ref = s.convert('L')\n"
               << (Resized ? "    ref = ref.resize(o.size, Image.LANCZOS)\n" : "")
               << "    d = ImageStat.Stat(ImageChops.difference(ref, o.convert('L'))).mean[0]\n"
               << "    print(k, '%dx%d' % o.size, round(d, 1))\n";
        return RunPython(fDir, script.str());
    }
};

TEST_F(BatchPages, EveryPageOfAFaxGoesIntoTiffPdfPostScriptAndDcx) {
    for (const char* tool : {"qpdf", "tiffinfo", "gs"})
        TESSALY_REQUIRE_TOOL(
            std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0, tool);
    // Unresized, each TIFF page is its source page exactly.
    TCliRun r = Batch({"--format", "tif"}, {kFax});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(ComparePages(fOut / "g4-multi.tif", false),
              "0 3307x4677 0.0\n1 3307x4677 0.0\n2 3307x4677 0.0\n");

    // Resized, each page is its own source page made smaller alike.
    ClearOut();
    for (const char* format : {"tif", "pdf", "ps"}) {
        r = Batch({"--shrink", "--width", "300", "--height", "300", "--format", format}, {kFax});
        ASSERT_EQ(r.Status, 0) << format << r.Err;
        EXPECT_EQ(r.Out, "g4-multi.tiff\tok\n");
    }
    EXPECT_EQ(ComparePages(fOut / "g4-multi.tif", true),
              "0 212x300 0.1\n1 212x300 0.1\n2 212x300 0.1\n");
    const std::string tiffDirs =
        Capture("tiffinfo " + Q(fOut / "g4-multi.tif") + " 2>/dev/null | grep -c 'TIFF Directory'");
    EXPECT_EQ(tiffDirs, "3\n");
    EXPECT_EQ(Capture("qpdf --show-npages " + Q(fOut / "g4-multi.pdf")), "3\n");
    EXPECT_EQ(std::system(("qpdf --check " + Q(fOut / "g4-multi.pdf") + " >/dev/null").c_str()), 0);
    EXPECT_EQ(Capture("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox " + Q(fOut / "g4-multi.ps") +
                      " 2>&1 | grep -c '%%BoundingBox'"),
              "3\n");

    // A DCX source keeps its pages when its format is kept.
    const fs::path dcx = fIn / "fax.dcx";
    ASSERT_EQ(RunCli({"convert", kFax.string(), dcx.string()}).Status, 0);
    ClearOut();
    r = Batch({"--shrink", "--width", "300", "--height", "300"}, {dcx});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(RunPython(fDir, "from PIL import Image\nprint(Image.open(" + Q(fOut / "fax.dcx") +
                                  ").n_frames)\n"),
              "3\n");
}

TEST_F(BatchPages, OnePictureFormatsWarnOfThePagesLeftOut) {
    TCliRun r = Batch({"--format", "png", "--report", (fDir / "report.jsonl").string()}, {kFax});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "g4-multi.tiff\tok\n");
    EXPECT_EQ(r.Err,
              "g4-multi.tiff: Warnung: 2 von 3 Seiten weggelassen: PNG speichert nur eine davon\n");
    EXPECT_NE(ReadBytes(fDir / "report.jsonl").find("2 von 3 Seiten weggelassen"),
              std::string::npos);
    const std::string warned = ReadBytes(fOut / "g4-multi.png");

    // --pages first: the same picture, said nothing about.
    ClearOut();
    r = Batch({"--format", "png", "--pages", "first"}, {kFax});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(ReadBytes(fOut / "g4-multi.png"), warned);

    // A page named with -i is that page alone, in a TIFF too; --pages first writes the
    // first page as a one-page save does.
    ClearOut();
    r = Batch({"--format", "tif", "-i", "ImageIndex=0"}, {kFax});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err,
              "g4-multi.tiff: Warnung: 2 von 3 Seiten weggelassen: nur die gewählte gespeichert\n");
    const std::string named = ReadBytes(fOut / "g4-multi.tif");
    ClearOut();
    r = Batch({"--format", "tif", "--pages", "first"}, {kFax});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadBytes(fOut / "g4-multi.tif"), named);
    EXPECT_EQ(RunPython(fDir, "from PIL import Image\nprint(Image.open(" +
                                  Q(fOut / "g4-multi.tif") + ").n_frames)\n"),
              "1\n");

    EXPECT_EQ(Batch({"--pages", "some"}, {kFax}).Status, 2);
}

// Each frame of Output against the same frame of Source as Pillow composes both: the frame
// count, the delays and the loop count, then per frame the mean difference of the RGB levels
// (Source resized to the frame's size) and, when Exact, whether the alpha levels are equal and
// the colours where the frame is not transparent.
std::string CompareFrames(const TTempDir& Dir, const fs::path& Source, const fs::path& Output,
                          bool Exact) {
    std::ostringstream script;
    script
        << "from PIL import Image, ImageChops, ImageStat\n"
        << "s = Image.open(" << Q(Source) << ")\n"
        << "o = Image.open(" << Q(Output) << ")\n"
        << "print(s.n_frames, o.n_frames, s.info.get('loop'), o.info.get('loop'))\n"
        << "delays, diffs, exact = [], [], True\n"
        << "for k in range(o.n_frames):\n"
        << "    s.seek(k); o.seek(k)\n"
        << "    delays.append(s.info.get('duration') == o.info.get('duration'))\n"
        << "    a, b = s.convert('RGBA'), o.convert('RGBA')\n"
        << "    ref = a.convert('RGB').resize(b.size, Image.LANCZOS)\n"
        << "    diffs.append(ImageStat.Stat(ImageChops.difference(ref, b.convert('RGB'))).mean)\n"
        << "    if a.size == b.size:\n"
        << "        for p, q in zip(a.getdata(), b.getdata()):\n"
        << "            exact = exact and p[3] == q[3] and (p[3] == 0 or p == q)\n"
        << "print(all(delays), round(max(max(d) for d in diffs), 1))\n";
    if (Exact) script << "print(exact)\n";
    return RunPython(Dir, script.str());
}

TEST_F(BatchPages, AnAnimatedGifKeepsItsFramesDelaysAndLoop) {
    const fs::path gifs = fs::path(TESSALY_CORPUS) / "gif";
    // 31 frames resized alike: each close to Pillow's frame resized, every delay and the loop
    // count kept.
    TCliRun r = Batch({"--shrink", "--width", "160", "--height", "160"}, {gifs / "pillow/chi.gif"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Resampling makes colours between the palette's; the frames reduced again are named in
    // one warning for the file, not one a frame.
    EXPECT_EQ(r.Err, "chi.gif: Warnung: GIF: the colours of 27 of 31 frames reduced to palettes "
                     "of 256 (up to 611 colours in a frame)\n");
    const std::string chi = CompareFrames(fDir, gifs / "pillow/chi.gif", fOut / "chi.gif", false);
    EXPECT_EQ(chi.substr(0, chi.find('\n') + 1), "31 31 0 0\n") << chi;
    double worst = 99;
    EXPECT_EQ(std::sscanf(chi.c_str() + chi.find('\n') + 1, "True %lf", &worst), 1) << chi;
    EXPECT_LT(worst, 3.5) << chi;

    // Frames drawn over, cleared to the background or restored to the frame before, with
    // transparency: unresized, every frame as Pillow composes it.
    for (const char* name :
         {"image-rs/anim/any-disposal.gif", "pillow/dispose_bgnd_transparency.gif"}) {
        ClearOut();
        r = Batch({}, {gifs / name});
        ASSERT_EQ(r.Status, 0) << r.Err;
        const std::string frames =
            CompareFrames(fDir, gifs / name, fOut / fs::path(name).filename(), true);
        // The delays all kept (the colours of transparent pixels are not compared).
        EXPECT_NE(frames.find("\nTrue "), std::string::npos) << name << frames;
        EXPECT_TRUE(frames.ends_with("\nTrue\n")) << name << frames;
    }
}

TEST_F(BatchPages, AnAnimatedGifBecomesAnAnimatedWebP) {
    TESSALY_REQUIRE_TOOL(std::system("command -v webpmux >/dev/null") == 0, "webpmux (webp)");
    const fs::path chi = fs::path(TESSALY_CORPUS) / "gif/pillow/chi.gif";
    TCliRun r = Batch({"--shrink", "--width", "160", "--height", "160", "--format", "webp"}, {chi});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    const fs::path webp = fOut / "chi.webp";
    const std::string info = Capture("webpmux -info " + Q(webp));
    EXPECT_NE(info.find("Canvas size: 160 x 120"), std::string::npos) << info;
    EXPECT_NE(info.find("Loop Count : 0"), std::string::npos) << info;
    EXPECT_NE(info.find("Number of frames: 31"), std::string::npos) << info;
    // Every frame shows for the 0.1 s of its GIF frame (the table's 7th column, in ms).
    int frames = 0;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        int no = 0, width = 0, height = 0, x = 0, y = 0, duration = 0;
        char alpha[8] = {};
        if (std::sscanf(line.c_str(), " %d: %d %d %7s %d %d %d", &no, &width, &height, alpha, &x,
                        &y, &duration) == 7) {
            ++frames;
            EXPECT_EQ(duration, 100) << line;
        }
    }
    EXPECT_EQ(frames, 31) << info;
    // Each frame is the GIF's frame resized (lossy: within a few levels).
    const std::string frameDiffs = CompareFrames(fDir, chi, webp, false);
    double worst = 99;
    EXPECT_EQ(std::sscanf(frameDiffs.c_str() + frameDiffs.find('\n') + 1, "%*s %lf", &worst), 1)
        << frameDiffs;
    EXPECT_LT(worst, 6) << frameDiffs;
}

TEST_F(BatchPages, AGifCutShortKeepsTheFramesReadAndSaysSo) {
    // The 31-frame animation cut off in the middle of its data.
    const std::string whole = ReadBytes(fs::path(TESSALY_CORPUS) / "gif/pillow/chi.gif");
    WriteBytes(fIn / "cut.gif", whole.substr(0, whole.size() * 6 / 10));
    TCliRun r = Batch({"--format", "gif"}, {"cut.gif"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "cut.gif\tok\n");
    int whole_frames = 0, found = 0, kept = 0;
    ASSERT_EQ(std::sscanf(r.Err.c_str(),
                          "cut.gif: Warnung: GIF-Datei abgeschnitten: %d Bilder ganz gelesen",
                          &whole_frames),
              1)
        << r.Err;
    const size_t unreadable = r.Err.find("cut.gif: Warnung: Seite ");
    ASSERT_NE(unreadable, std::string::npos) << r.Err;
    ASSERT_EQ(std::sscanf(r.Err.c_str() + unreadable, "cut.gif: Warnung: Seite %*d von %d", &found),
              1);
    EXPECT_NE(r.Err.find("): " + std::to_string(whole_frames) + " Seiten gespeichert\n"),
              std::string::npos)
        << r.Err;
    EXPECT_GT(whole_frames, 10);
    EXPECT_EQ(found, whole_frames + 1);  // the frame cut in two is counted, not kept
    kept = std::atoi(RunPython(fDir, "from PIL import Image\nprint(Image.open(" +
                                         Q(fOut / "cut.gif") + ").n_frames)\n")
                         .c_str());
    EXPECT_EQ(kept, whole_frames);

    // To a one-picture format: the first frame, the cut said too.
    ClearOut();
    r = Batch({"--format", "png"}, {"cut.gif"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find("GIF-Datei abgeschnitten: " + std::to_string(whole_frames)),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("Seiten weggelassen: PNG speichert nur eine davon"), std::string::npos)
        << r.Err;
}

TEST_F(BatchPages, OutputControlsReachEveryPage) {
    const fs::path chi = fs::path(TESSALY_CORPUS) / "gif/pillow/chi.gif";
    // Sharpened after the reduction: frames 1 and 30 of the TIFF are those frames saved alone.
    const std::vector<std::string> controls = {
        "--shrink", "--width", "160", "--height", "160", "--sharpen", "1", "--format", "tif"};
    TCliRun r = Batch(controls, {chi});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const fs::path all = fDir / "all.tif";
    fs::rename(fOut / "chi.tif", all);
    for (int frame : {1, 30}) {
        std::vector<std::string> alone = controls;
        alone.insert(alone.end(), {"-i", "ImageIndex=" + std::to_string(frame)});
        ClearOut();
        r = Batch(alone, {chi});
        ASSERT_EQ(r.Status, 0) << r.Err;
        const std::string script =
            "from PIL import Image\na = Image.open(" + Q(all) + ")\na.seek(" +
            std::to_string(frame) + ")\nb = Image.open(" + Q(fOut / "chi.tif") +
            ")\nprint(a.n_frames, b.n_frames,"
            " a.convert('RGBA').tobytes() == b.convert('RGBA').tobytes())\n";
        EXPECT_EQ(RunPython(fDir, script), "31 1 True\n") << frame;
    }

    // A byte limit: all the pages coded once, the file over the limit fails and is not kept.
    ClearOut();
    r = Batch({"--format", "tif", "--max-bytes", "1k"}, {chi});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("for 31 pages, limit 1 KB"), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(fOut / "chi.tif"));
}

}  // namespace
}  // namespace tessaly::test
