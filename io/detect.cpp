// Content detection: the ordered list of content tests, strongest signature first and weak
// ones (Targa, a JPEG start marker somewhere in the first bytes) late. The tests themselves
// belong to the codec families (IsBMP, IsTIFF, ...) and are reached through the codec table;
// only the stream headers that this layer's own stream saves write are tested here.
#include <string>
#include <string_view>

#include "image/global_settings.h"
#include "io/byte_reader.h"
#include "io/codec_table.h"
#include "io/registry.h"

namespace tessaly {

namespace {

// One step of the order: the stream must be longer than LongerThan bytes; then either its
// first HeaderLength bytes, read as text up to a zero byte, are Header (a stream header of
// TPictureIO's stream saves), or, without a Header, the file type's own content test from the
// codec table accepts it. A type without a row or without a test never matches.
struct TDetectStep {
    int FileType;
    int64_t LongerThan;
    std::string_view Header = {};
    size_t HeaderLength = 0;
};

// clang-format off
constexpr TDetectStep kOrder[] = {
    {ioJPEG,  12, "JFIF", 5},  // stream header of a JPEG save
    {ioGIF,   13},
    {ioPCX,   12, "PCX2", 5},  // stream header of a PCX save
    {ioPCX,    4, "PCX",  4},  // the older PCX stream header
    {ioBMP,   14},
    {ioPCX,  128},
    {ioTIFF,  12, "TIFF", 5},  // stream header of a TIFF save
    {ioHDP,    8},
    {ioTIFF,  20},
    {ioRAW,   20},             // a TIFF-structured file with a camera maker's raw header
    {ioPNG,    8},
    {ioDICOM,  0},
    {ioICO,   22},
    {ioCUR,   22},
    {ioTGA,    0},
    {ioPXM,    0},
    {ioJP2,    0},
    {ioJ2K,    0},
    {ioAVI,    0},
    {ioDCX,    0},
    {ioWMF,    0},
    {ioEMF,    0},
    {ioPSD,    0},
    {ioIEV,    0},
    {ioLYR,    0},
    {ioALL,    0},
    {ioJPEG,   0},             // a start marker within the first 150 bytes
};

// After the run-time entries' own tests, unless the setting WICFileTypes is "-".
constexpr TDetectStep kPlatformOrder[] = {
    {ioDDS,  128},
    {ioHEIF,   0},
    {ioWEBP,   0},
};
// clang-format on

bool HeaderIs(TIEStream& Stream, int64_t Start, const TDetectStep& Step) {
    TIEByteReader R(Stream, Start, int64_t(Step.HeaderLength));
    char Text[8] = {};
    if (!R.Read(Text, int64_t(Step.HeaderLength))) return false;
    return std::string(Text, Step.HeaderLength).c_str() == Step.Header;
}

bool Matches(TIEStream& Stream, int64_t Start, int64_t Length, const TDetectStep& Step) {
    if (Length <= Step.LongerThan) return false;
    if (!Step.Header.empty()) return HeaderIs(Stream, Start, Step);
    const TIECodecEntry* Codec = IEFindCodec(Step.FileType);
    if (!Codec || !Codec->Test) return false;
    Stream.Seek(Start, soBeginning);
    return Codec->Test(Stream);
}

int Detect(TIEStream& Stream, int64_t Start) {
    const int64_t Size = Stream.Size();
    const int64_t Length = Size > Start ? Size - Start : 0;
    for (const TDetectStep& Step : kOrder)
        if (Matches(Stream, Start, Length, Step)) return Step.FileType;
    for (const TIEFileFormatInfo& I : IEFileFormats()) {
        if (!I.TryFunction) continue;
        Stream.Seek(Start, soBeginning);
        if (I.TryFunction(Stream, I.FileType)) return I.FileType;
    }
    if (IEGlobalSettings().WICFileTypes != "-")
        for (const TDetectStep& Step : kPlatformOrder)
            if (Matches(Stream, Start, Length, Step)) return Step.FileType;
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
