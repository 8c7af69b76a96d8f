#include "codecs/hdphoto/hdphoto_container.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessaly {

namespace {

constexpr char kFormat[] = "HD Photo";
constexpr uint8_t kSignature[3] = {'I', 'I', 0xBC};
constexpr int kMaxEntries = 4096;

struct TEntry {
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0, Value = 0;
};

// Bytes of one value of a TIFF field type (0 for unknown types).
int TypeSize(uint16_t Type) {
    switch (Type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

// A whole number of a SHORT or LONG entry with one value.
bool Number(const TEntry& E, int64_t& Out) {
    if (E.Count != 1 || (E.Type != 3 && E.Type != 4 && E.Type != 1)) return false;
    Out = E.Type == 3 ? (E.Value & 0xFFFF) : E.Type == 1 ? (E.Value & 0xFF) : E.Value;
    return true;
}

float FloatOf(const TEntry& E) {
    if (E.Type != 11 || E.Count != 1) return 0;
    float F;
    std::memcpy(&F, &E.Value, 4);
    return F > 0 && F < 1e6f ? F : 0;
}

// Reads the directory at Offset; false with the reason when it does not fit.
bool ReadDirectory(TIEByteReader& R, int64_t Offset, std::vector<TEntry>& Entries, int64_t& Next,
                   TProgressRec& Progress) {
    if (!R.Seek(Offset)) return IEFailShort(Progress, kFormat, R, "directory");
    const uint16_t Count = R.U16LE();
    if (!R.Ok()) return IEFailShort(Progress, kFormat, R, "directory");
    if (Count == 0 || Count > kMaxEntries)
        return IEFail(Progress, "HD Photo: directory of ", Count, " entries");
    if (!R.Need(int64_t(Count) * 12 + 4))
        return IEFailShort(Progress, kFormat, R, "directory of ", Count, " entries");
    Entries.resize(Count);
    for (TEntry& E : Entries) {
        E.Tag = R.U16LE();
        E.Type = R.U16LE();
        E.Count = R.U32LE();
        E.Value = R.U32LE();
    }
    Next = R.U32LE();
    return R.Ok() || IEFailShort(Progress, kFormat, R, "directory");
}

// The image header at the start of the data: "WMPHOTO\0", three flag bytes, the output
// format byte, then width - 1 and height - 1 (16 bits each with the short-header flag, else
// 32), big-endian.
// What names the header in messages: "image" or "alpha plane".
bool ReadImageHeader(TIEByteReader& R, int64_t Offset, const char* What, int64_t& Width,
                     int64_t& Height, TProgressRec& Progress) {
    if (!R.Seek(Offset)) return IEFailShort(Progress, kFormat, R, What, " header");
    uint8_t Head[12];
    if (!R.Read(Head, 12)) return IEFailShort(Progress, kFormat, R, What, " header");
    if (std::memcmp(Head, "WMPHOTO", 8) != 0)
        return IEFail(Progress, "HD Photo: no ", What, " header at offset ", Offset);
    const bool Short = Head[10] & 0x80;
    Width = int64_t(Short ? R.U16BE() : R.U32BE()) + 1;
    Height = int64_t(Short ? R.U16BE() : R.U32BE()) + 1;
    return R.Ok() || IEFailShort(Progress, kFormat, R, What, " header");
}

}  // namespace

bool ReadHDPContainer(TIEStream& Stream, int Index, THDPFrame& Frame, int& FrameCount,
                      TProgressRec& Progress, bool (*KnownFormat)(const std::array<uint8_t, 16>&),
                      bool TagsOnly) {
    const int64_t Start = Stream.Position();
    struct Restore {
        TIEStream& S;
        int64_t P;
        ~Restore() { S.Seek(P, soBeginning); }
    } restore{Stream, Start};
    TIEByteReader R(Stream, Start);
    uint8_t Sig[4];
    if (!R.Read(Sig, 4)) return IEFailShort(Progress, kFormat, R, "signature");
    if (std::memcmp(Sig, kSignature, 3) != 0 || Sig[3] > 1)
        return IEFail(Progress, "HD Photo: no signature");
    int64_t Offset = R.U32LE();
    if (!R.Ok()) return IEFailShort(Progress, kFormat, R, "header");

    // The chain of directories: count them, keep the one asked for. A directory met twice
    // ends the chain.
    std::vector<TEntry> Entries, Chosen;
    std::vector<int64_t> Seen;
    FrameCount = 0;
    while (Offset != 0) {
        for (int64_t S : Seen)
            if (S == Offset) return IEFail(Progress, "HD Photo: directory chain loops at ", Offset);
        if (FrameCount >= Progress.Limits.MaxFrames)
            return IEFail(Progress, "HD Photo: more than ", Progress.Limits.MaxFrames, " frames");
        int64_t Next = 0;
        if (!ReadDirectory(R, Offset, Entries, Next, Progress)) return false;
        if (FrameCount == Index) {
            Chosen = Entries;
            Frame.DirectoryOffset = Offset;
        }
        Seen.push_back(Offset);
        ++FrameCount;
        Offset = Next;
    }
    if (Index < 0 || Index >= FrameCount)
        return IEFail(Progress, "HD Photo: frame ", Index, " of ", FrameCount);

    if (TagsOnly) {
        int Found = 0;
        for (const TEntry& E : Chosen)
            for (uint16_t Tag : {kHDPTagPixelFormat, kHDPTagImageWidth, kHDPTagImageHeight,
                                 kHDPTagImageOffset, kHDPTagImageByteCount})
                if (E.Tag == Tag) ++Found;
        return Found >= 5 || IEFail(Progress, "HD Photo: required tags missing");
    }
    // The library's container parser asserts (ends the program) on a text of its descriptive
    // metadata that is empty or does not end in a zero byte: such a file is refused here.
    for (const TEntry& E : Chosen) {
        if (E.Type != 2) continue;
        switch (E.Tag) {
            case 269:    // DocumentName
            case 270:    // ImageDescription
            case 271:    // Make
            case 272:    // Model
            case 285:    // PageName
            case 305:    // Software
            case 306:    // DateTime
            case 315:    // Artist
            case 316:    // HostComputer
            case 33432:  // Copyright
                break;
            default:
                continue;
        }
        uint8_t Last = 0;
        if (E.Count == 0) {
            Last = 1;
        } else if (E.Count <= 4) {
            Last = uint8_t(E.Value >> (8 * (E.Count - 1)));
        } else {
            if (!R.Seek(int64_t(E.Value) + int64_t(E.Count) - 1))
                return IEFailShort(Progress, kFormat, R, "text of tag ", E.Tag);
            Last = R.U8();
            if (!R.Ok()) return IEFailShort(Progress, kFormat, R, "text of tag ", E.Tag);
        }
        if (Last != 0)
            return IEFail(Progress, "HD Photo: text of tag ", E.Tag,
                          " does not end in a zero byte");
    }
    bool Have[5] = {};
    for (const TEntry& E : Chosen) {
        int64_t N = 0;
        switch (E.Tag) {
            case kHDPTagPixelFormat: {
                if (E.Type != 1 || E.Count != 16)
                    return IEFail(Progress, "HD Photo: pixel format entry of type ", E.Type,
                                  " and count ", E.Count);
                const int64_t Pos = R.Position();
                if (!R.Seek(E.Value) || !R.Read(Frame.PixelFormat.data(), 16))
                    return IEFailShort(Progress, kFormat, R, "pixel format");
                R.Seek(Pos);
                Have[0] = true;
                break;
            }
            case kHDPTagImageWidth:
                if (!Number(E, Frame.Width)) return IEFail(Progress, "HD Photo: bad width entry");
                Have[1] = true;
                break;
            case kHDPTagImageHeight:
                if (!Number(E, Frame.Height)) return IEFail(Progress, "HD Photo: bad height entry");
                Have[2] = true;
                break;
            case kHDPTagImageOffset:
                if (!Number(E, Frame.ImageOffset))
                    return IEFail(Progress, "HD Photo: bad image offset");
                Have[3] = true;
                break;
            case kHDPTagImageByteCount:
                if (!Number(E, Frame.ImageBytes))
                    return IEFail(Progress, "HD Photo: bad image byte count");
                Have[4] = true;
                break;
            case kHDPTagAlphaOffset:
                if (!Number(E, Frame.AlphaOffset))
                    return IEFail(Progress, "HD Photo: bad alpha offset");
                break;
            case kHDPTagAlphaByteCount:
                if (!Number(E, Frame.AlphaBytes))
                    return IEFail(Progress, "HD Photo: bad alpha byte count");
                break;
            case kHDPTagTransformation:
                if (!Number(E, N) || N > 7)
                    return IEFail(Progress, "HD Photo: orientation ", E.Value, " (0 to 7 allowed)");
                Frame.Orientation = int(N);
                break;
            case kHDPTagWidthResolution:
                Frame.DpiX = FloatOf(E);
                break;
            case kHDPTagHeightResolution:
                Frame.DpiY = FloatOf(E);
                break;
            default:
                if (TypeSize(E.Type) == 0 && E.Type != 0)
                    return IEFail(Progress, "HD Photo: tag ", E.Tag, " of unknown type ", E.Type);
                break;
        }
    }
    static const char* const kNames[5] = {"pixel format", "width", "height", "image offset",
                                          "image byte count"};
    for (int i = 0; i < 5; ++i)
        if (!Have[i]) return IEFail(Progress, "HD Photo: no ", kNames[i], " tag");
    if (KnownFormat && !KnownFormat(Frame.PixelFormat))
        return IEFail(Progress, "HD Photo: unknown pixel format ", int(Frame.PixelFormat[15]));
    if (!IECheckImageSize(Progress, Frame.Width, Frame.Height)) return false;

    // The data blocks lie inside the file.
    const int64_t Size = R.Size();
    auto Inside = [&](int64_t Off, int64_t Bytes) {
        return Off >= 0 && Bytes > 0 && Off <= Size && Bytes <= Size - Off;
    };
    if (!Inside(Frame.ImageOffset, Frame.ImageBytes))
        return IEFail(Progress, "HD Photo: image data of ", Frame.ImageBytes, " bytes at offset ",
                      Frame.ImageOffset, " exceeds the file's ", Size, " bytes");
    // The library's own encoder records the end of the alpha plane as its byte count (a
    // 514-byte file with the plane at 394 says 514): a count past the end of the file is
    // taken as "to the end", as the library reads it; the offset must lie inside.
    if (Frame.AlphaOffset >= 0 && Frame.AlphaBytes > Size - std::min(Frame.AlphaOffset, Size))
        Frame.AlphaBytes = Size - std::min(Frame.AlphaOffset, Size);
    if (Frame.AlphaOffset >= 0 && !Inside(Frame.AlphaOffset, Frame.AlphaBytes))
        return IEFail(Progress, "HD Photo: alpha data of ", Frame.AlphaBytes, " bytes at offset ",
                      Frame.AlphaOffset, " exceeds the file's ", Size, " bytes");
    if (!ReadImageHeader(R, Frame.ImageOffset, "image", Frame.CodedWidth, Frame.CodedHeight,
                         Progress))
        return false;
    if (!IECheckImageSize(Progress, Frame.CodedWidth, Frame.CodedHeight)) return false;
    // The alpha plane is a picture of the same size; the library sizes its decoding state by
    // the plane's own header (a 456-byte file whose plane claims 16777473 x 150994977 made it
    // allocate 2 GB).
    if (Frame.AlphaOffset >= 0) {
        int64_t AlphaWidth = 0, AlphaHeight = 0;
        if (!ReadImageHeader(R, Frame.AlphaOffset, "alpha plane", AlphaWidth, AlphaHeight,
                             Progress))
            return false;
        if (AlphaWidth != Frame.CodedWidth || AlphaHeight != Frame.CodedHeight)
            return IEFail(Progress, "HD Photo: alpha plane of ", AlphaWidth, " x ", AlphaHeight,
                          " for an image of ", Frame.CodedWidth, " x ", Frame.CodedHeight);
    }
    return true;
}

}  // namespace tessaly
