// Helpers for codec tests that compare with independent decoders run as programs: a
// scratch folder, running a shell command, reading PNM and raw pixel files, and loading and
// saving through a codec's reader or writer with a fresh progress record.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "image/bitmap.h"
#include "io/format_descriptor.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly::testing {

namespace fs = std::filesystem;

inline fs::path CorpusDir() { return fs::path(TESSALY_CORPUS); }

// A folder under the temporary folder, removed with the object.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tessaly-test-XXXXXX").string();
        if (char* p = mkdtemp(tmpl.data())) fPath = p;
    }
    ~TempDir() {
        std::error_code ec;
        if (!fPath.empty()) fs::remove_all(fPath, ec);
    }
    const fs::path& Path() const { return fPath; }
    fs::path operator/(const std::string& Name) const { return fPath / Name; }

  private:
    fs::path fPath;
};

// Runs a command through /bin/sh; returns its exit status (-1 when it could not run).
inline int RunShell(const std::string& Command) {
    int rc = std::system(Command.c_str());
    if (rc == -1) return -1;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline bool HaveTool(const std::string& Name) {
    return RunShell("command -v " + Name + " >/dev/null 2>&1") == 0;
}

inline std::string Quote(const fs::path& P) {
    std::string s = "'";
    for (char c : P.string()) {
        if (c == '\'')
            s += "'\\''";
        else
            s += c;
    }
    return s + "'";
}

inline std::vector<uint8_t> ReadFileBytes(const fs::path& P) {
    std::ifstream f(P, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

inline void WriteFileBytes(const fs::path& P, const std::vector<uint8_t>& Data) {
    std::ofstream f(P, std::ios::binary);
    f.write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
}

// An 8-bit picture with 1 (grey) or 3 (red, green, blue) channels.
struct TRawImage {
    int Width = 0, Height = 0, Channels = 0;
    std::vector<uint8_t> Pixels;
};

// Reads a binary P5 or P6 file of maxval 255.
inline bool ReadPNM(const fs::path& P, TRawImage& Out) {
    std::vector<uint8_t> d = ReadFileBytes(P);
    size_t pos = 0;
    auto token = [&]() -> std::string {
        while (pos < d.size()) {
            if (d[pos] == '#')
                while (pos < d.size() && d[pos] != '\n') ++pos;
            else if (std::isspace(d[pos]))
                ++pos;
            else
                break;
        }
        std::string t;
        while (pos < d.size() && !std::isspace(d[pos])) t += char(d[pos++]);
        return t;
    };
    std::string magic = token();
    if (magic != "P5" && magic != "P6") return false;
    Out.Width = std::atoi(token().c_str());
    Out.Height = std::atoi(token().c_str());
    if (std::atoi(token().c_str()) != 255) return false;
    ++pos;
    Out.Channels = magic == "P5" ? 1 : 3;
    size_t n = size_t(Out.Width) * size_t(Out.Height) * size_t(Out.Channels);
    if (d.size() < pos + n) return false;
    Out.Pixels.assign(d.begin() + std::ptrdiff_t(pos), d.begin() + std::ptrdiff_t(pos + n));
    return true;
}

// The result of reading a file through a codec's reader. Ok is what the dispatch calls a good
// load: the reader returned true and did not set Aborting.
struct TDecoded {
    bool Ok = false;
    bool Aborting = false;
    std::string Reason;
    std::unique_ptr<TIEBitmap> Bitmap = std::make_unique<TIEBitmap>();
    std::unique_ptr<TIOParams> Params = std::make_unique<TIOParams>();
};

// Reader: bool(TIEStream&, TIEBitmap&, TIOParams&, TProgressRec&), or a codec table's entry
// point, which also takes a TIEReadExtra; the alpha mask such a reader returns becomes the
// picture's alpha channel after a good load, as the dispatch does.
template <class ReadFn>
TDecoded DecodeStream(TIEStream& Stream, ReadFn&& Read, TIOParams* Options = nullptr) {
    TDecoded r;
    if (Options) *r.Params = *Options;
    TProgressRec progress(r.Aborting);
    if constexpr (std::is_invocable_v<ReadFn&, TIEStream&, TIEBitmap&, TIOParams&, TProgressRec&,
                                      TIEReadExtra&>) {
        TIEReadExtra extra;
        r.Ok = Read(Stream, *r.Bitmap, *r.Params, progress, extra) && !r.Aborting;
        if (r.Ok && extra.AlphaMask)
            r.Bitmap->GetAlphaChannel()->CopyFromTIEMask(extra.AlphaMask.get());
    } else {
        r.Ok = Read(Stream, *r.Bitmap, *r.Params, progress) && !r.Aborting;
    }
    r.Reason = progress.AbortReason;
    return r;
}

template <class ReadFn>
TDecoded DecodeFile(const fs::path& P, ReadFn&& Read, TIOParams* Options = nullptr) {
    TIEFileStream s(P, fmOpenRead);
    return DecodeStream(s, Read, Options);
}

template <class ReadFn>
TDecoded DecodeBytes(const std::vector<uint8_t>& Data, ReadFn&& Read,
                     TIOParams* Options = nullptr) {
    TIEMemoryStream s{std::span<const uint8_t>(Data)};
    return DecodeStream(s, Read, Options);
}

// The result of writing a picture through a codec's writer; Ok as for TDecoded. Bytes holds
// what the writer wrote after the stream's starting position, also when it failed.
struct TEncoded {
    bool Ok = false;
    bool Aborting = false;
    std::string Reason;
    std::vector<uint8_t> Bytes;
    std::string Text() const { return std::string(Bytes.begin(), Bytes.end()); }
};

// Writer: bool(TIEStream&, TIEBitmap&, TIOParams&, TProgressRec&), writing at the stream's
// position (which a test may have moved to show the writer does not assume offset 0).
template <class WriteFn>
TEncoded EncodeStream(TIEMemoryStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                      WriteFn&& Write) {
    TEncoded r;
    const int64_t from = Stream.Position();
    TProgressRec progress(r.Aborting);
    r.Ok = Write(Stream, Bitmap, Params, progress) && !r.Aborting;
    r.Reason = progress.AbortReason;
    r.Bytes.assign(Stream.Data().begin() + std::ptrdiff_t(from), Stream.Data().end());
    return r;
}

template <class WriteFn>
TEncoded Encode(TIEBitmap& Bitmap, TIOParams& Params, WriteFn&& Write) {
    TIEMemoryStream s;
    return EncodeStream(s, Bitmap, Params, Write);
}

// Writes through a codec's writer into memory; empty on failure.
template <class WriteFn>
std::vector<uint8_t> EncodeBytes(TIEBitmap& Bitmap, TIOParams& Params, WriteFn&& Write) {
    TEncoded r = Encode(Bitmap, Params, Write);
    if (!r.Ok) return {};
    return std::move(r.Bytes);
}

// Whether two pictures have the same size, pixel format and row bytes; the first difference
// otherwise.
inline ::testing::AssertionResult SamePicture(const TIEBitmap& A, const TIEBitmap& B) {
    if (A.Width() != B.Width() || A.Height() != B.Height())
        return ::testing::AssertionFailure() << A.Width() << " x " << A.Height() << " against "
                                             << B.Width() << " x " << B.Height();
    if (A.PixelFormat() != B.PixelFormat())
        return ::testing::AssertionFailure()
               << "pixel formats " << int(A.PixelFormat()) << " and " << int(B.PixelFormat());
    const size_t RowBytes = size_t((int64_t(A.Width()) * A.GetBitCount() + 7) / 8);
    for (int y = 0; y < A.Height(); ++y)
        if (std::memcmp(A.GetScanLine(y), B.GetScanLine(y), RowBytes) != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs";
    return ::testing::AssertionSuccess();
}

// Every regular file below Dir, sorted.
inline std::vector<fs::path> FilesBelow(const fs::path& Dir) {
    std::vector<fs::path> out;
    if (!fs::exists(Dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(Dir))
        if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tessaly::testing
