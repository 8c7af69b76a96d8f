// Runs tessaly-cli in a child process and makes small picture files for it, written here
// byte by byte so that the fixtures do not depend on the project's own writers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tessaly::test {

struct TCliRun {
    int Status = -1;  // exit status, or 128 + signal
    std::string Out;
    std::string Err;
};

// Runs the command line with Args and waits for it.
TCliRun RunCli(const std::vector<std::string>& Args);

// Starts the command line with stdout and stderr going to files; returns its process id.
pid_t StartCli(const std::vector<std::string>& Args, const std::filesystem::path& OutFile,
               const std::filesystem::path& ErrFile);
// Waits for a started child; returns its exit status, or 128 + signal.
int WaitCli(pid_t Pid);

// A fresh empty folder, removed with the object.
class TTempDir {
  public:
    TTempDir();
    ~TTempDir();
    const std::filesystem::path& Path() const { return fPath; }
    std::filesystem::path operator/(const std::string& Name) const { return fPath / Name; }

  private:
    std::filesystem::path fPath;
};

// An RGB picture, rows top first, bytes red, green, blue.
struct TRgbPicture {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgb;
};

// A deterministic colourful pattern.
TRgbPicture Pattern(int Width, int Height);

// Writers of fixtures: 24-bit uncompressed BMP, 8-bit RLE BMP (grey levels), binary PPM.
void WriteBmp24(const std::filesystem::path& Path, const TRgbPicture& Picture);
void WriteBmpRle8(const std::filesystem::path& Path, int Width, int Height);
void WritePpm(const std::filesystem::path& Path, const TRgbPicture& Picture);
void WriteBytes(const std::filesystem::path& Path, const std::string& Bytes);
std::string ReadBytes(const std::filesystem::path& Path);

// Decodes any picture with Pillow (an independent decoder) to RGB; nothing when Pillow is
// missing or the file does not decode completely.
std::optional<TRgbPicture> DecodeWithPillow(const std::filesystem::path& Path);
bool HavePillow();

// Runs Script (written to Dir) with the system interpreter, which has Pillow, and returns what
// it prints on standard output and standard error.
std::string RunPython(const TTempDir& Dir, const std::string& Script);

// Pillow's mode of a picture file ("RGB", "L", ...); empty when it does not open.
std::string PillowMode(const std::filesystem::path& Path);
// Writes Pattern(Width, Height) in Mode ("RGB" or "L") with Pillow, in the format of the
// file name's extension.
void WriteWithPillow(const std::filesystem::path& Path, const std::string& Mode, int Width,
                     int Height);

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& Folder);

// Width and height of a file as a netpbm converter (Tool, e.g. "tgatoppm") reads it;
// -1 x -1 when it fails.
std::pair<int, int> NetpbmSize(const std::string& Tool, const std::filesystem::path& Path);

// The fixture of the batch tests: a fresh folder with the sources in In and an empty output
// folder Out beside it.
class TBatchTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // `tessaly-cli batch --quiet --out Out` with Args (options, then files or folders).
    TCliRun Batch(const std::vector<std::string>& Args);
    // The same with the files apart from the options; a relative file name is taken in In.
    TCliRun Batch(const std::vector<std::string>& Options,
                  const std::vector<std::filesystem::path>& Files);
    // The same writing into the folder Into (made when missing) instead of Out.
    TCliRun BatchInto(const std::filesystem::path& Into, const std::vector<std::string>& Options,
                      const std::vector<std::filesystem::path>& Files);
    // Removes every output: Out is empty again.
    void ClearOut();

    TTempDir fDir;
    std::filesystem::path fIn = fDir / "in";
    std::filesystem::path fOut = fDir / "out";
};

}  // namespace tessaly::test
