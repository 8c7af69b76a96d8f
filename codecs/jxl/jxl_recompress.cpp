#include "codecs/jxl/jxl_recompress.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <string>

#include "codecs/exif/exif_write.h"
#include "io/picture_io.h"
#include "io/registry.h"
#include "io/stream.h"

namespace tessaly {

namespace {

// JPEG files larger than this are coded from their pixels: the comparison holds the file and
// a second copy of the picture.
constexpr int64_t kMaxJpegBytes = int64_t(512) << 20;

bool ReadFile(const std::string& Name, std::vector<uint8_t>& Bytes) {
    struct stat St;
    if (::stat(Name.c_str(), &St) != 0 || !S_ISREG(St.st_mode) || St.st_size < 4 ||
        St.st_size > kMaxJpegBytes)
        return false;
    try {
        TIEFileStream File(Name, fmOpenRead);
        Bytes.resize(size_t(St.st_size));
        return File.ReadExact(Bytes.data(), Bytes.size()) && File.Size() == St.st_size;
    } catch (const std::exception&) {
        return false;
    }
}

bool SamePixels(const TIEBitmap& A, const TIEBitmap& B) {
    if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat() ||
        A.HasAlphaChannel() != B.HasAlphaChannel())
        return false;
    const auto RowBytes = IERowBytes(A.Width(), kPixelFormatBits[A.PixelFormat()]);
    if (!RowBytes) return false;
    for (int y = 0; y < A.Height(); ++y)
        if (std::memcmp(A.GetScanLine(y), B.GetScanLine(y), size_t(*RowBytes)) != 0) return false;
    if (A.HasAlphaChannel()) return SamePixels(*A.GetAlphaChannelOpt(), *B.GetAlphaChannelOpt());
    return true;
}

// Whether the EXIF fields still say what the loaded EXIF segment says.
bool FieldsMatchSegment(const TIOParams& Params) {
    TIOParams Fields(Params);
    return EXIFFieldsMatchLoaded(Fields);
}

bool SameSegments(const TIEMarkerList& A, const TIEMarkerList& B) {
    if (A.Count() != B.Count()) return false;
    for (int i = 0; i < A.Count(); ++i)
        if (A[i].MarkerType != B[i].MarkerType || A[i].Data != B[i].Data) return false;
    return true;
}

// Whether what the writers would store as metadata from Now is what the file gave (Loaded).
bool SameMetadata(const TIOParams& Now, const TIOParams& Loaded) {
    return SameSegments(Now.JPEG_MarkerList, Loaded.JPEG_MarkerList) &&
           Now.XMP_Info == Loaded.XMP_Info && Now.EXIF_HasEXIFData == Loaded.EXIF_HasEXIFData &&
           !Now.IPTC_Info.UserChanged && (!Now.EXIF_HasEXIFData || FieldsMatchSegment(Now));
}

constexpr uint8_t kAPP0 = 0xE0, kAPP1 = 0xE1, kAPP13 = 0xED, kAPP14 = 0xEE, kCOM = 0xFE;
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // with its zero byte: 29

bool Begins(const std::vector<uint8_t>& Data, const char* Text, size_t Length) {
    return Data.size() >= Length && std::memcmp(Data.data(), Text, Length) == 0;
}
bool IsExif(const TIEMarker& M) { return M.MarkerType == kAPP1 && Begins(M.Data, "Exif\0", 5); }
bool IsXmp(const TIEMarker& M) {
    return M.MarkerType == kAPP1 && Begins(M.Data, kXmpSignature, sizeof kXmpSignature);
}
// JFIF and Adobe segments say how the scan's samples are to be read: they stay as the file has
// them whatever happens to the metadata.
bool IsStructural(uint8_t Type, const std::vector<uint8_t>& Data) {
    return (Type == kAPP0 && Begins(Data, "JFIF\0", 5)) ||
           (Type == kAPP14 && Begins(Data, "Adobe", 5));
}
bool IsMetadata(uint8_t Type) { return (Type >= kAPP0 && Type <= 0xEF) || Type == kCOM; }

// One segment of a JPEG file before its first scan: marker type, and where it lies (from its
// FF to its end).
struct TSegment {
    uint8_t Type = 0;
    size_t Start = 0, End = 0;
};

// The segments between the start-of-image marker and the first scan, and where the scan's
// segment begins. False for a file that does not parse that far.
bool ScanSegments(const std::vector<uint8_t>& File, std::vector<TSegment>& Segments, size_t& Scan) {
    size_t Pos = 2;
    while (Pos + 4 <= File.size()) {
        if (File[Pos] != 0xFF) return false;
        const uint8_t Type = File[Pos + 1];
        if (Type == 0xFF) {  // fill byte
            ++Pos;
            continue;
        }
        if (Type == 0xDA) {
            Scan = Pos;
            return true;
        }
        const size_t Length = size_t(File[Pos + 2]) << 8 | File[Pos + 3];
        if (Length < 2 || Pos + 2 + Length > File.size()) return false;
        Segments.push_back({Type, Pos, Pos + 2 + Length});
        Pos += 2 + Length;
    }
    return false;
}

void PutSegment(std::vector<uint8_t>& Out, uint8_t Type, const std::vector<uint8_t>& Data) {
    const size_t Length = Data.size() + 2;
    Out.insert(Out.end(), {0xFF, Type, uint8_t(Length >> 8), uint8_t(Length)});
    Out.insert(Out.end(), Data.begin(), Data.end());
}

// The file with its metadata segments replaced by those of the parameters, in the order the
// parameters hold them, where the file's first such segment was: the scan and its tables are
// the file's own, so the pixels stay what they were. nullopt when the parameters say what no
// segment list can (changed EXIF fields, an XMP packet or IPTC data set apart from the
// segments) or the file does not parse.
std::optional<std::vector<uint8_t>> WithMetadataOf(const std::vector<uint8_t>& File,
                                                   const TIOParams& Now) {
    const TIEMarkerList& List = Now.JPEG_MarkerList;
    std::vector<const TIEMarker*> Kept;
    bool Exif = false;
    std::string Xmp;
    for (int i = 0; i < List.Count(); ++i) {
        const TIEMarker& M = List[i];
        if (IsStructural(M.MarkerType, M.Data) || M.Data.size() > TIEMarkerList::MaxDataLength)
            continue;
        if (M.MarkerType == kAPP13 && Now.IPTC_Info.UserChanged) {
            if (!Now.IPTC_Info.Items.empty()) return std::nullopt;  // edited, not cleared
            continue;
        }
        if (IsExif(M)) {
            if (Exif) continue;  // writers keep the first only
            Exif = true;
        }
        if (IsXmp(M)) {
            if (!Xmp.empty()) continue;
            Xmp.assign(M.Data.begin() + sizeof kXmpSignature, M.Data.end());
        }
        Kept.push_back(&M);
    }
    if (Exif != Now.EXIF_HasEXIFData || (Exif && !FieldsMatchSegment(Now)) || Xmp != Now.XMP_Info)
        return std::nullopt;

    std::vector<TSegment> Segments;
    size_t Scan = 0;
    if (!ScanSegments(File, Segments, Scan)) return std::nullopt;
    std::vector<uint8_t> Out = {0xFF, 0xD8};
    bool Placed = false;
    for (const TSegment& S : Segments) {
        const std::vector<uint8_t> Data(File.begin() + std::ptrdiff_t(S.Start + 4),
                                        File.begin() + std::ptrdiff_t(S.End));
        const bool Structural = IsStructural(S.Type, Data);
        if (!Placed && !Structural) {
            for (const TIEMarker* M : Kept) PutSegment(Out, M->MarkerType, M->Data);
            Placed = true;
        }
        if (IsMetadata(S.Type) && !Structural) continue;
        Out.insert(Out.end(), File.begin() + std::ptrdiff_t(S.Start),
                   File.begin() + std::ptrdiff_t(S.End));
    }
    if (!Placed)
        for (const TIEMarker* M : Kept) PutSegment(Out, M->MarkerType, M->Data);
    Out.insert(Out.end(), File.begin() + std::ptrdiff_t(Scan), File.end());
    return Out;
}

// Why libjxl would refuse the file, or null: it recompresses Huffman-coded frames (baseline,
// extended or progressive) of 8-bit samples with one or three components. Checked here, so
// that other files go to the pixel coder without libjxl reporting its refusal on the standard
// error.
const char* RecompressionObstacle(const std::vector<uint8_t>& File) {
    std::vector<TSegment> Segments;
    size_t Scan = 0;
    if (!ScanSegments(File, Segments, Scan)) return "die JPEG-Datei lässt sich nicht zerlegen";
    for (const TSegment& S : Segments) {
        // Start-of-frame markers: C0 to CF without C4 (Huffman tables), C8 and CC.
        if (S.Type < 0xC0 || S.Type > 0xCF || S.Type == 0xC4 || S.Type == 0xC8 ||
            S.Type == 0xCC)
            continue;
        if (S.Type > 0xC2) return "arithmetisch, verlustfrei oder hierarchisch codiertes JPEG";
        if (S.End - S.Start < 10) return "die JPEG-Datei lässt sich nicht zerlegen";
        if (File[S.Start + 4] != 8) return "JPEG mit mehr als 8 Bit je Abtastwert";
        const uint8_t Components = File[S.Start + 9];
        if (Components != 1 && Components != 3) return "JPEG mit 4 Farbkanälen (CMYK)";
        return nullptr;
    }
    return "die JPEG-Datei hat keinen Bildrahmen";
}

}  // namespace

std::optional<std::vector<uint8_t>> JpegSourceOf(const TIEBitmap& Bitmap, const TIOParams& Params,
                                                 std::string& Why) {
    Why.clear();
    if (Params.FileType != ioJPEG) return std::nullopt;
    std::vector<uint8_t> Bytes;
    if (Params.FileName.empty() || !ReadFile(Params.FileName, Bytes) || Bytes[0] != 0xFF ||
        Bytes[1] != 0xD8) {
        Why = "die JPEG-Datei liegt nicht mehr vor";
        return std::nullopt;
    }
    if (const char* Obstacle = RecompressionObstacle(Bytes)) {
        Why = Obstacle;
        return std::nullopt;
    }
    // The file loaded again as the picture was: same load options, into a picture of its own.
    TPictureIO Again;
    Again.Params() = Params;
    Again.Params().SetAttachedLayers(nullptr);
    bool Reloaded = false;
    try {
        Reloaded = Again.LoadFromBuffer(Bytes, ioJPEG) && !Again.Aborting();
    } catch (const std::exception&) {
        Reloaded = false;
    }
    if (!Reloaded || !SamePixels(Bitmap, Again.IEBitmap())) {
        Why = "das Bild ist nicht mehr das der JPEG-Datei (Größe, Effekt oder Drehung geändert)";
        return std::nullopt;
    }
    const TIOParams& Loaded = Again.Params();
    if (Params.InputICC.Raw() != Loaded.InputICC.Raw() || Params.InputICC.fApplied ||
        Params.DpiX() != Loaded.DpiX() || Params.DpiY() != Loaded.DpiY()) {
        Why = "Farbprofil oder Auflösung sollen sich ändern";
        return std::nullopt;
    }
    if (SameMetadata(Params, Loaded)) return Bytes;
    // Metadata left out or cut (--metadata strip, strip-gps): the same scan with the segments
    // the parameters keep.
    if (std::optional<std::vector<uint8_t>> Spliced = WithMetadataOf(Bytes, Params)) return Spliced;
    Why = "die Metadaten sollen sich so ändern, wie es nur beim Neucodieren geht";
    return std::nullopt;
}

bool JxlRebuildsJpeg(std::span<const uint8_t> Jxl, std::span<const uint8_t> Jpeg) {
    JxlDecoderPtr Decoder = JxlDecoderMake(nullptr);
    if (!Decoder) return false;
    JxlDecoder* D = Decoder.get();
    if (JxlDecoderSubscribeEvents(D, JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(D, Jxl.data(), Jxl.size()) != JXL_DEC_SUCCESS)
        return false;
    JxlDecoderCloseInput(D);
    // One byte more than the original: a longer rebuild shows as a difference, not as a
    // request for room.
    std::vector<uint8_t> Rebuilt(Jpeg.size() + 1);
    bool Given = false;
    for (;;) {
        switch (JxlDecoderProcessInput(D)) {
            case JXL_DEC_JPEG_RECONSTRUCTION:
                if (JxlDecoderSetJPEGBuffer(D, Rebuilt.data(), Rebuilt.size()) != JXL_DEC_SUCCESS)
                    return false;
                Given = true;
                break;
            case JXL_DEC_FULL_IMAGE:
            case JXL_DEC_SUCCESS: {
                if (!Given) return false;
                const size_t Written = Rebuilt.size() - JxlDecoderReleaseJPEGBuffer(D);
                return Written == Jpeg.size() &&
                       std::memcmp(Rebuilt.data(), Jpeg.data(), Jpeg.size()) == 0;
            }
            default:  // an error, more room wanted, or pixels instead of a JPEG
                return false;
        }
    }
}

}  // namespace tessaly
