// Content detection: the ordered list of signature tests, strongest first and weak ones
// (Targa, a JPEG start marker somewhere in the first bytes) late. Every test reads through
// a bounded probe relative to the position where detection started, and never trusts an
// offset or count it reads.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>

#include "image/global_settings.h"
#include "io/codec_table.h"
#include "io/registry.h"

namespace tessaly {

namespace {

// Reads at offsets relative to the detection start; every read is checked.
class TProbe {
  public:
    TProbe(TIEStream& S, int64_t Base) : fS(S), fBase(Base) {
        const int64_t Size = S.Size();
        fLen = Size > Base ? Size - Base : 0;
        fHead.resize(size_t(std::min<int64_t>(fLen, 4096)));
        S.Seek(Base, soBeginning);
        fHead.resize(S.Read(fHead.data(), fHead.size()));
    }
    int64_t Len() const { return fLen; }
    const std::vector<uint8_t>& Head() const { return fHead; }
    bool ReadAt(int64_t Off, void* Buf, size_t N) {
        if (Off < 0 || Off > fLen || int64_t(N) > fLen - Off) return false;
        if (Off + int64_t(N) <= int64_t(fHead.size())) {
            std::memcpy(Buf, fHead.data() + Off, N);
            return true;
        }
        fS.Seek(fBase + Off, soBeginning);
        return fS.ReadExact(Buf, N);
    }
    // The first N bytes as text up to a zero byte.
    std::string TextAt0(size_t N) const {
        std::string T;
        for (size_t i = 0; i < N && i < fHead.size() && fHead[i] != 0; ++i) T += char(fHead[i]);
        return T;
    }
    bool StartsWith(std::string_view Sig, size_t Off = 0) const {
        return fHead.size() >= Off + Sig.size() &&
               std::memcmp(fHead.data() + Off, Sig.data(), Sig.size()) == 0;
    }
    uint8_t At(size_t I) const { return I < fHead.size() ? fHead[I] : 0; }
    // Hands the stream to a codec's test, positioned at the start.
    TIEStream& StreamAtStart() {
        fS.Seek(fBase, soBeginning);
        return fS;
    }

  private:
    TIEStream& fS;
    int64_t fBase;
    int64_t fLen = 0;
    std::vector<uint8_t> fHead;
};

uint16_t Get16(const uint8_t* P, bool LE) {
    return LE ? uint16_t(P[0] | (P[1] << 8)) : uint16_t((P[0] << 8) | P[1]);
}
uint32_t Get32(const uint8_t* P, bool LE) {
    return LE ? uint32_t(P[0]) | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) |
                    (uint32_t(P[3]) << 24)
              : (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) |
                    uint32_t(P[3]);
}
uint64_t Get64(const uint8_t* P, bool LE) {
    const uint64_t A = Get32(P, LE), B = Get32(P + 4, LE);
    return LE ? A | (B << 32) : (A << 32) | B;
}

struct TIfdEntry {
    uint16_t Type = 0;
    uint64_t Count = 0;
    uint64_t Value = 0;  // the first value when it is a SHORT or LONG stored inline
};
using TIfd = std::map<uint16_t, TIfdEntry>;

// Reads the first directory of a TIFF-like structure. With AnyVersion the version word is
// not checked (HD Photo uses its own). nullopt when the header or directory is unreadable.
std::optional<TIfd> ReadFirstIfd(TProbe& P, bool AnyVersion) {
    uint8_t H[16];
    if (!P.ReadAt(0, H, 8)) return std::nullopt;
    const bool LE = H[0] == 'I' && H[1] == 'I';
    if (!LE && !(H[0] == 'M' && H[1] == 'M')) return std::nullopt;
    const uint16_t Version = Get16(H + 2, LE);
    bool Big = false;
    uint64_t Offset;
    if (Version == 43 && !AnyVersion) {
        if (!P.ReadAt(0, H, 16) || Get16(H + 4, LE) != 8 || Get16(H + 6, LE) != 0)
            return std::nullopt;
        Big = true;
        Offset = Get64(H + 8, LE);
    } else {
        if (!AnyVersion && Version != 42) return std::nullopt;
        Offset = Get32(H + 4, LE);
    }
    if (Offset < 8 || Offset >= uint64_t(P.Len())) return std::nullopt;
    uint8_t C[8];
    uint64_t Count;
    if (Big) {
        if (!P.ReadAt(int64_t(Offset), C, 8)) return std::nullopt;
        Count = Get64(C, LE);
    } else {
        if (!P.ReadAt(int64_t(Offset), C, 2)) return std::nullopt;
        Count = Get16(C, LE);
    }
    const size_t EntrySize = Big ? 20 : 12;
    if (Count == 0 || Count > 4096) return std::nullopt;
    std::vector<uint8_t> E(size_t(Count) * EntrySize);
    if (!P.ReadAt(int64_t(Offset + (Big ? 8 : 2)), E.data(), E.size())) return std::nullopt;
    TIfd Ifd;
    for (size_t i = 0; i < Count; ++i) {
        const uint8_t* X = E.data() + i * EntrySize;
        TIfdEntry En;
        En.Type = Get16(X + 2, LE);
        En.Count = Big ? Get64(X + 4, LE) : Get32(X + 4, LE);
        const uint8_t* V = X + (Big ? 12 : 8);
        En.Value = En.Type == 3   ? Get16(V, LE)
                   : En.Type == 4 ? Get32(V, LE)
                   : En.Type == 1 ? V[0]
                                  : 0;
        Ifd.emplace(Get16(X, LE), En);
    }
    return Ifd;
}

// Camera makers' raw headers in the first 16 bytes.
bool IsCameraRawHeader(TProbe& P) {
    if (P.Len() <= 16) return false;
    static constexpr std::pair<size_t, std::string_view> kSigs[] = {
        {0, "FUJIFILM"},                    // RAF
        {6, "HEAPCCDR"},                    // CRW
        {0, std::string_view("\0MRM", 4)},  // MRW
        {0, "FOVb"},                        // X3F
        {0, "IIRO"},                        // ORF
        {0, "IIRS"},                        // ORF
        {0, "MMOR"},                        // ORF
        {0, std::string_view("IIU\0", 4)},  // RW2
    };
    for (const auto& [Off, Sig] : kSigs)
        if (P.StartsWith(Sig, Off)) return true;
    return false;
}

bool IsCameraRawTiff(const TIfd& Ifd) {
    if (auto It = Ifd.find(50706); It != Ifd.end() && It->second.Type == 1 && It->second.Count == 4)
        return true;
    if (auto It = Ifd.find(262); It != Ifd.end() && It->second.Type == 3 && It->second.Count == 1 &&
                                 (It->second.Value == 32803 || It->second.Value == 34892))
        return true;
    if (Ifd.count(330) && Ifd.count(37398)) {
        const auto W = Ifd.find(256), H = Ifd.find(257);
        if ((W != Ifd.end() && W->second.Value < 200) || (H != Ifd.end() && H->second.Value < 200))
            return true;
    }
    return false;
}

bool IsHDPhoto(TProbe& P) {
    if (P.Len() <= 8 || !P.StartsWith("II")) return false;
    const auto Ifd = ReadFirstIfd(P, true);
    if (!Ifd) return false;
    for (uint16_t Tag : {48256, 48257, 48129, 48320, 48321})
        if (!Ifd->count(Tag)) return false;
    return true;
}

bool IsIconOrCursor(TProbe& P, uint16_t Kind) {
    if (P.Len() <= 22) return false;
    uint8_t H[6];
    if (!P.ReadAt(0, H, 6) || Get16(H, true) != 0 || Get16(H + 2, true) != Kind) return false;
    const uint16_t Count = Get16(H + 4, true);
    if (Count == 0) return false;
    for (int64_t i = 0; i < Count; ++i) {
        uint8_t E[16];
        const int64_t Pos = 6 + i * 16;
        if (!P.ReadAt(Pos, E, 16)) return false;
        if (E[3] != 0 || Get32(E + 8, true) == 0) return false;
        if (Pos + 16 > int64_t(Get32(E + 12, true))) return false;
    }
    return true;
}

bool IsTarga(TProbe& P) {
    uint8_t H[18];
    if (!P.ReadAt(0, H, 18)) return false;
    if (H[0] == 'P' && H[1] >= '2' && H[1] <= '6' && (H[2] == ' ' || H[2] == '#' || H[2] == '\n'))
        return false;  // a portable pixmap
    const uint8_t Type = H[2], Depth = H[16];
    const bool TypeOk =
        Type == 1 || Type == 2 || Type == 3 || Type == 9 || Type == 10 || Type == 11;
    const bool DepthOk =
        Depth == 1 || Depth == 4 || Depth == 8 || Depth == 16 || Depth == 24 || Depth == 32;
    return TypeOk && DepthOk && H[1] <= 1 && Get16(H + 12, true) != 0 && Get16(H + 14, true) != 0;
}

bool IsPxm(TProbe& P) {
    const auto& H = P.Head();
    if (H.size() < 3 || H[0] != 'P' || H[1] < '1' || H[1] > '6') return false;
    size_t i = 2;
    int Numbers = 0;
    const size_t End = std::min<size_t>(H.size(), 1024);
    auto IsSpace = [](uint8_t C) {
        return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\v' || C == '\f';
    };
    if (i < End && !IsSpace(H[i]) && H[i] != '#') return false;
    while (i < End && Numbers < 2) {
        if (IsSpace(H[i])) {
            ++i;
        } else if (H[i] == '#') {
            while (i < End && H[i] != '\n' && H[i] != '\r') ++i;
        } else if (H[i] >= '0' && H[i] <= '9') {
            uint64_t V = 0;
            while (i < End && H[i] >= '0' && H[i] <= '9') {
                V = V * 10 + (H[i] - '0');
                if (V > 0xFFFFFFFFull) return false;
                ++i;
            }
            if (V == 0) return false;
            ++Numbers;
        } else {
            return false;
        }
    }
    return Numbers == 2;
}

bool IsDcx(TProbe& P) {
    uint8_t H[4];
    if (!P.ReadAt(0, H, 4) || Get32(H, true) != 987654321u) return false;
    // Page table: up to 1023 offsets, ended by 0.
    for (int64_t i = 0; i < 1023; ++i) {
        uint8_t O[4];
        if (!P.ReadAt(4 + i * 4, O, 4)) return i > 0;
        const uint32_t Off = Get32(O, true);
        if (Off == 0) return i > 0;
        if (int64_t(Off) >= P.Len()) return false;
    }
    return true;
}

bool IsWmf(TProbe& P) {
    uint8_t H[18];
    if (!P.ReadAt(0, H, 18)) return false;
    if (Get32(H, true) == 0x9AC6CDD7u) return true;  // placeable metafile
    const uint16_t Type = Get16(H, true), HeaderWords = Get16(H + 2, true),
                   Version = Get16(H + 4, true);
    return (Type == 1 || Type == 2) && HeaderWords == 9 && (Version == 0x0100 || Version == 0x0300);
}

bool IsEmf(TProbe& P) {
    uint8_t H[44];
    if (!P.ReadAt(0, H, 44)) return false;
    return Get32(H, true) == 1 && std::memcmp(H + 40, " EMF", 4) == 0;
}

bool IsPsd(TProbe& P) {
    uint8_t H[26];
    if (!P.ReadAt(0, H, 26) || std::memcmp(H, "8BPS", 4) != 0) return false;
    const uint16_t Version = Get16(H + 4, false), Channels = Get16(H + 12, false),
                   Depth = Get16(H + 22, false), Mode = Get16(H + 24, false);
    // Files of the current format carry more than 24 channels (one of the corpus has 57) and
    // 32-bit samples; both are accepted so that such files are still named PSD (the reader
    // decides what it supports).
    return (Version == 1 || Version == 2) && Channels >= 1 && Channels <= 64 &&
           (Depth == 1 || Depth == 8 || Depth == 16 || Depth == 32) && Mode <= 9;
}

bool IsJpegWithoutHeader(TProbe& P) {
    if (IsCameraRawHeader(P)) return false;
    const auto& H = P.Head();
    for (size_t i = 0; i < 150 && i + 3 <= H.size(); ++i)
        if (H[i] == 0xFF && H[i + 1] == 0xD8 && H[i + 2] == 0xFF) return true;
    return false;
}

bool IsDds(TProbe& P) { return P.Len() > 128 && P.StartsWith("DDS |"); }
bool IsHeif(TProbe& P) {
    if (!P.StartsWith("ftyp", 4)) return false;
    for (std::string_view Brand : {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1", "avci"})
        if (P.StartsWith(Brand, 8)) return true;
    return false;
}
bool IsWebp(TProbe& P) { return P.StartsWith("RIFF") && P.StartsWith("WEBP", 8); }

// A codec's own content test for a type, when its row has one.
std::optional<bool> CodecTest(TProbe& P, int FileType) {
    const TIECodecEntry* C = IEFindCodec(FileType);
    if (!C || !C->Test) return std::nullopt;
    return C->Test(P.StreamAtStart());
}
// The codec's test when there is one, else io's signature test.
template <typename F>
bool Test(TProbe& P, int FileType, F&& Signature) {
    if (auto R = CodecTest(P, FileType)) return *R;
    return Signature();
}

int Detect(TIEStream& Stream, int64_t Start) {
    TProbe P(Stream, Start);
    const int64_t L = P.Len();
    if (L > 12 && P.TextAt0(5) == "JFIF") return ioJPEG;  // stream header of a JPEG save
    if (L > 13 && Test(P, ioGIF, [&] { return P.StartsWith("GIF"); })) return ioGIF;
    if (L > 12 && P.TextAt0(5) == "PCX2") return ioPCX;  // stream header of a PCX save
    if (L > 4 && P.TextAt0(4) == "PCX") return ioPCX;
    if (L > 14 && Test(P, ioBMP, [&] { return P.StartsWith("BM"); })) return ioBMP;
    if (L > 128 && P.At(0) == 0x0A && P.At(1) <= 5) return ioPCX;
    if (L > 12 && P.TextAt0(5) == "TIFF") return ioTIFF;  // stream header of a TIFF save
    if (Test(P, ioHDP, [&] { return IsHDPhoto(P); })) return ioHDP;
    if (L > 20) {
        if (auto Ifd = ReadFirstIfd(P, false);
            Ifd && Ifd->count(256) && Ifd->count(257) && !IsCameraRawTiff(*Ifd))
            return IsCameraRawHeader(P) ? ioRAW : ioTIFF;
    }
    // PNG only through its codec: without the library there is no match.
    if (L > 8 && P.At(0) == 137 && P.At(1) == 80 && P.At(2) == 78 && P.At(3) == 71 &&
        CodecTest(P, ioPNG).value_or(false))
        return ioPNG;
    if (P.StartsWith("DICM", 128)) return ioDICOM;
    if (Test(P, ioICO, [&] { return IsIconOrCursor(P, 1); })) return ioICO;
    if (Test(P, ioCUR, [&] { return IsIconOrCursor(P, 2); })) return ioCUR;
    if (Test(P, ioTGA, [&] { return IsTarga(P); })) return ioTGA;
    if (Test(P, ioPXM, [&] { return IsPxm(P); })) return ioPXM;
    if (Test(P, ioJP2,
             [&] { return P.StartsWith(std::string_view("\0\0\0\x0CjP  \x0D\x0A\x87\x0A", 12)); }))
        return ioJP2;
    if (Test(P, ioJ2K, [&] { return P.StartsWith("\xFF\x4F\xFF\x51"); })) return ioJ2K;
    if (P.StartsWith("RIFF") && P.StartsWith("AVI ", 8)) return ioAVI;
    if (Test(P, ioDCX, [&] { return IsDcx(P); })) return ioDCX;
    if (Test(P, ioWMF, [&] { return IsWmf(P); })) return ioWMF;
    if (Test(P, ioEMF, [&] { return IsEmf(P); })) return ioEMF;
    if (Test(P, ioPSD, [&] { return IsPsd(P); })) return ioPSD;
    // The vector-object, layer and layers-and-objects files have no reader in this system and
    // are recognised only by their codecs' tests, when such codecs are added.
    for (int T : {ioIEV, ioLYR, ioALL})
        if (CodecTest(P, T).value_or(false)) return T;
    if (Test(P, ioJPEG, [&] { return IsJpegWithoutHeader(P); })) return ioJPEG;
    for (const TIEFileFormatInfo& I : IEFileFormats())
        if (I.TryFunction && I.TryFunction(P.StreamAtStart(), I.FileType)) return I.FileType;
    if (IEGlobalSettings().WICFileTypes != "-") {
        if (Test(P, ioDDS, [&] { return IsDds(P); })) return ioDDS;
        if (Test(P, ioHEIF, [&] { return IsHeif(P); })) return ioHEIF;
        if (Test(P, ioWEBP, [&] { return IsWebp(P); })) return ioWEBP;
    }
    return 0;
}

}  // namespace

int IEFindStreamFormat(TIEStream& Stream) {
    int64_t Start;
    try {
        Start = Stream.Position();
    } catch (...) {
        return 0;
    }
    int Result = 0;
    try {
        Result = Detect(Stream, Start);
    } catch (...) {
        Result = 0;  // a test that raised ends detection without a result
    }
    try {
        Stream.Seek(Start, soBeginning);
    } catch (...) {
    }
    return Result;
}

int IEFindFileFormat(const std::filesystem::path& FileName, int Mode) {
    std::error_code Ec;
    if (FileName.empty() || !std::filesystem::is_regular_file(FileName, Ec)) return 0;
    int Content = 0;
    try {
        TIEFileStream Stream(FileName, fmOpenRead);
        Content = IEFindStreamFormat(Stream);
    } catch (...) {
        return 0;
    }
    TIEFileFormatInfo Entry;
    const bool HasEntry = IEFileFormatGetInfoByExt(IEExtractExtension(FileName), Entry);
    if (HasEntry && Entry.FileType == ioRAW &&
        (Content == ioTIFF || (Content == ioOtherWIC && Mode != 0)))
        return ioRAW;
    if (HasEntry && !Entry.InternalFormat) return Entry.FileType;
    if (Mode == 1 && Content != 0) {
        if (HasEntry) {
            if (Content == ioICO || Content == ioCUR) return Entry.FileType;
            return Content == Entry.FileType ? Content : 0;
        }
        return Content == ioAVI && IEExtractExtension(FileName) == ".avi" ? Content : 0;
    }
    if (Mode == 2 && Content == 0 && HasEntry) return Entry.FileType;
    return Content;
}

}  // namespace tessaly
