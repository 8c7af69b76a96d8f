/*
 * Helpers for the command-line tests. They run the program as a child process with its output
 * captured, make temporary folders that remove themselves, and write small BMP and PPM pictures
 * byte by byte. They also ask Python with Pillow, or netpbm tools, to read or write files through
 * the shell. RunCli chains StartCli, WaitCli and reading the two capture files. The TBatchTest
 * methods put "batch --quiet --out" before the given options and resolve file names against the
 * fixture's input folder. The Pillow readers return an empty result when the tool fails, while
 * WriteWithPillow and the file writers throw.
 */
#include "cli_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

// The child process gets the test process's own environment through this variable.
extern char** environ;

namespace tessaly::test {

namespace {

// BMP fields are little-endian: Put16 with 0x1234 appends 0x34 then 0x12, and Put32 writes its low
// half first.
void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Builds the 14-byte file header and the 40-byte info header. The pixel offset is 54 plus 4 bytes
// per palette entry. For example, a 24-bit 12x5 picture has 36-byte rows, so ImageSize is 180, the
// file size is 234 and the offset is 54.
std::string BmpHeaders(int Width, int Height, int Bits, uint32_t Compression, uint32_t Palette,
                       uint32_t ImageSize) {
    std::string h = "BM";
    Put32(h, 14 + 40 + Palette * 4 + ImageSize);
    Put32(h, 0);
    Put32(h, 14 + 40 + Palette * 4);
    Put32(h, 40);
    Put32(h, uint32_t(Width));
    // A positive height marks bottom-up rows, which both BMP writers below follow.
    Put32(h, uint32_t(Height));
    Put16(h, 1);
    Put16(h, uint32_t(Bits));
    Put32(h, Compression);
    Put32(h, ImageSize);
    Put32(h, 2835);
    Put32(h, 2835);
    Put32(h, Palette);
    Put32(h, 0);
    return h;
}

}  // namespace

// Standard input comes from /dev/null so the child can never wait for input. Both outputs truncate
// their files. posix_spawn does not search PATH, so argv[0] must be a usable path. The argv
// pointers refer into all, which stays alive until the spawn returns.
pid_t StartCli(const std::vector<std::string>& Args, const std::filesystem::path& OutFile,
               const std::filesystem::path& ErrFile) {
    std::vector<std::string> all{TESSALY_CLI};
    all.insert(all.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + all[0]);
    return pid;
}

// The loop retries waitpid until it succeeds. The result is the exit code, or 128 plus the signal
// number when the child was killed, or -1 otherwise.
int WaitCli(pid_t Pid) {
    int st = 0;
    while (::waitpid(Pid, &st, 0) < 0) {
    }
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// The capture files live in a temporary folder that is deleted on return, after both have been
// read.
TCliRun RunCli(const std::vector<std::string>& Args) {
    TTempDir io;
    pid_t pid = StartCli(Args, io / "out", io / "err");
    TCliRun r;
    r.Status = WaitCli(pid);
    r.Out = ReadBytes(io / "out");
    r.Err = ReadBytes(io / "err");
    return r;
}

// mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's own buffer.
TTempDir::TTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessaly-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    fPath = tmpl;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TTempDir::~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
}

// Red ramps from 0 to 255 across the width, green does the same down the height, and blue is
// (7x+13y) mod 256. With a width of 40, x=39 gives 255 and x=20 gives 130. The max with 1 avoids
// dividing by zero when a side is 1.
TRgbPicture Pattern(int Width, int Height) {
    TRgbPicture p{Width, Height, std::vector<uint8_t>(size_t(Width) * Height * 3)};
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            uint8_t* px = &p.Rgb[(size_t(y) * Width + x) * 3];
            px[0] = uint8_t(x * 255 / std::max(1, Width - 1));
            px[1] = uint8_t(y * 255 / std::max(1, Height - 1));
            px[2] = uint8_t((x * 7 + y * 13) & 0xFF);
        }
    return p;
}

// Rows are padded to a multiple of 4 bytes, so a width of 37 gives 111 bytes padded to 112. They
// are written bottom row first, in BGR order.
void WriteBmp24(const std::filesystem::path& Path, const TRgbPicture& P) {
    const uint32_t rowLen = (uint32_t(P.Width) * 3 + 3) & ~3u;
    std::string s = BmpHeaders(P.Width, P.Height, 24, 0, 0, rowLen * P.Height);
    std::string row(rowLen, '\0');
    for (int y = P.Height - 1; y >= 0; --y) {
        for (int x = 0; x < P.Width; ++x) {
            const uint8_t* px = &P.Rgb[(size_t(y) * P.Width + x) * 3];
            row[x * 3] = char(px[2]);
            row[x * 3 + 1] = char(px[1]);
            row[x * 3 + 2] = char(px[0]);
        }
        s += row;
    }
    WriteBytes(Path, s);
}

// Writes RLE8 as count-and-index pairs of at most 255 pixels each, with a 0,0 pair ending each row
// and 0,1 ending the bitmap. For width 7 each row is one run of index y. For width 300 a row is a
// run of 255 pixels of index y, then 45 pixels of index 255+y, masked to a byte. Compression 1 in
// the header selects RLE8, and the 256 palette entries are grey.
void WriteBmpRle8(const std::filesystem::path& Path, int Width, int Height) {
    std::string data;
    for (int y = 0; y < Height; ++y) {  // bottom row first
        for (int x = 0; x < Width;) {
            const int run = std::min(255, Width - x);
            data += char(run);
            data += char((x + y) & 0xFF);
            x += run;
        }
        data += '\0';
        data += '\0';  // end of line
    }
    data += '\0';
    data += '\1';  // end of bitmap
    std::string s = BmpHeaders(Width, Height, 8, 1, 256, uint32_t(data.size()));
    for (int i = 0; i < 256; ++i) {
        s += char(i);
        s += char(i);
        s += char(i);
        s += '\0';
    }
    WriteBytes(Path, s + data);
}

// Writes a binary P6 file with maxval 255. Rgb is appended as it stands, so it must hold exactly
// Width*Height*3 bytes.
void WritePpm(const std::filesystem::path& Path, const TRgbPicture& P) {
    std::string s = "P6\n" + std::to_string(P.Width) + " " + std::to_string(P.Height) + "\n255\n";
    s.append(reinterpret_cast<const char*>(P.Rgb.data()), P.Rgb.size());
    WriteBytes(Path, s);
}

// Throws if the file could not be opened or the write failed.
void WriteBytes(const std::filesystem::path& Path, const std::string& Bytes) {
    std::ofstream f(Path, std::ios::binary);
    f.write(Bytes.data(), std::streamsize(Bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + Path.string());
}

// A file that cannot be opened yields an empty string, not an exception.
std::string ReadBytes(const std::filesystem::path& Path) {
    std::ifstream f(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The probe runs once per process; later calls reuse the stored result.
bool HavePillow() {
    static const bool have = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    return have;
}

// The script prints "W H" and a newline, then the raw RGB bytes. A missing header or a byte count
// other than W*H*3 gives nullopt, as does a failing Pillow.
std::optional<TRgbPicture> DecodeWithPillow(const std::filesystem::path& Path) {
    if (!HavePillow()) return std::nullopt;
    TTempDir tmp;
    const std::string cmd =
        "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\n"
        "im = Image.open(sys.argv[1]); im.load(); im = im.convert(\"RGB\")\n"
        "sys.stdout.write(\"%d %d\\n\" % im.size); sys.stdout.flush()\n"
        "sys.stdout.buffer.write(im.tobytes())' '" +
        Path.string() + "' > '" + (tmp / "rgb").string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    std::string bytes = ReadBytes(tmp / "rgb");
    const size_t nl = bytes.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    TRgbPicture p;
    std::istringstream(bytes.substr(0, nl)) >> p.Width >> p.Height;
    p.Rgb.assign(bytes.begin() + nl + 1, bytes.end());
    if (p.Rgb.size() != size_t(p.Width) * p.Height * 3) return std::nullopt;
    return p;
}

// Overwrites check.py in Dir. Standard error is merged into the returned text, and an empty string
// comes back if popen fails.
std::string RunPython(const TTempDir& Dir, const std::string& Script) {
    WriteBytes(Dir / "check.py", Script);
    std::string out;
    if (FILE* p =
            ::popen(("/usr/bin/python3 '" + (Dir / "check.py").string() + "' 2>&1").c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Returns an empty string when Pillow cannot open the file; the trailing line end is trimmed.
std::string PillowMode(const std::filesystem::path& Path) {
    TTempDir tmp;
    const std::string cmd =
        "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\n"
        "print(Image.open(sys.argv[1]).mode)' '" +
        Path.string() + "' > '" + (tmp / "mode").string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    std::string mode = ReadBytes(tmp / "mode");
    while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r')) mode.pop_back();
    return mode;
}

// Mode goes into the command unquoted, and Pillow chooses the written format from Path's
// extension.
void WriteWithPillow(const std::filesystem::path& Path, const std::string& Mode, int Width,
                     int Height) {
    TTempDir tmp;
    WritePpm(tmp / "src.ppm", Pattern(Width, Height));
    const std::string cmd =
        "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\n"
        "Image.open(sys.argv[1]).convert(sys.argv[2]).save(sys.argv[3])' '" +
        (tmp / "src.ppm").string() + "' " + Mode + " '" + Path.string() + "'";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("Pillow could not write " + Path.string());
}

// Sorted so tests can compare against a fixed list whatever order the directory yields.
std::vector<std::string> FolderNames(const std::filesystem::path& Folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Parses the first pamfile line, shown in the example below: the number after the last ", " before
// " by " is the width (300), and the number after " by " is the height (225). Both stay -1 if the
// pipe or the line fails.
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

// Both folders exist before each test body runs.
void TBatchTest::SetUp() {
    std::filesystem::create_directories(fIn);
    std::filesystem::create_directories(fOut);
}

// Args are passed unchanged after the prefix, unlike the overload below, which puts fIn in front
// of each file.
TCliRun TBatchTest::Batch(const std::vector<std::string>& Args) {
    std::vector<std::string> args{"batch", "--quiet", "--out", fOut.string()};
    args.insert(args.end(), Args.begin(), Args.end());
    return RunCli(args);
}

TCliRun TBatchTest::Batch(const std::vector<std::string>& Options,
                          const std::vector<std::filesystem::path>& Files) {
    return BatchInto(fOut, Options, Files);
}

// Into is created if needed, so callers may name a fresh subfolder.
TCliRun TBatchTest::BatchInto(const std::filesystem::path& Into,
                              const std::vector<std::string>& Options,
                              const std::vector<std::filesystem::path>& Files) {
    std::filesystem::create_directories(Into);
    std::vector<std::string> args{"batch", "--quiet", "--out", Into.string()};
    args.insert(args.end(), Options.begin(), Options.end());
    for (const std::filesystem::path& f : Files) args.push_back((fIn / f).string());
    return RunCli(args);
}

// Empties fOut so a later run in the same test starts from an empty output folder.
void TBatchTest::ClearOut() {
    std::filesystem::remove_all(fOut);
    std::filesystem::create_directories(fOut);
}

}  // namespace tessaly::test
