#include "codecs/jxl/jxl_recompress.h"

#include <sys/stat.h>

#include <cstring>
#include <exception>

#include "codecs/tiff/exif_write.h"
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
    if (A.Width() != B.Width() || A.Height() != B.Height() ||
        A.PixelFormat() != B.PixelFormat() || A.HasAlphaChannel() != B.HasAlphaChannel())
        return false;
    const auto RowBytes = IERowBytes(A.Width(), kPixelFormatBits[A.PixelFormat()]);
    if (!RowBytes) return false;
    for (int y = 0; y < A.Height(); ++y)
        if (std::memcmp(A.GetScanLine(y), B.GetScanLine(y), size_t(*RowBytes)) != 0) return false;
    if (A.HasAlphaChannel()) return SamePixels(*A.GetAlphaChannelOpt(), *B.GetAlphaChannelOpt());
    return true;
}

bool SameSegments(const TIEMarkerList& A, const TIEMarkerList& B) {
    if (A.Count() != B.Count()) return false;
    for (int i = 0; i < A.Count(); ++i)
        if (A[i].MarkerType != B[i].MarkerType || A[i].Data != B[i].Data) return false;
    return true;
}

// Whether what the writers would store as metadata from Now is what the file gave (Loaded).
bool SameMetadata(const TIOParams& Now, const TIOParams& Loaded) {
    if (!SameSegments(Now.JPEG_MarkerList, Loaded.JPEG_MarkerList)) return false;
    if (Now.XMP_Info != Loaded.XMP_Info || Now.DpiX() != Loaded.DpiX() ||
        Now.DpiY() != Loaded.DpiY())
        return false;
    if (Now.InputICC.Raw() != Loaded.InputICC.Raw() || Now.InputICC.fApplied) return false;
    if (Now.EXIF_HasEXIFData != Loaded.EXIF_HasEXIFData) return false;
    if (Now.EXIF_HasEXIFData) {
        TIOParams Fields(Now);
        if (!EXIFFieldsMatchLoaded(Fields)) return false;
    }
    return true;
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
    // The file loaded again as the picture was: same load options, into a picture of its own.
    TPictureIO Again;
    Again.Params() = Params;
    Again.Params().SetAttachedLayers(nullptr);
    bool Loaded = false;
    try {
        Loaded = Again.LoadFromBuffer(Bytes, ioJPEG) && !Again.Aborting();
    } catch (const std::exception&) {
        Loaded = false;
    }
    if (!Loaded || !SamePixels(Bitmap, Again.IEBitmap())) {
        Why = "das Bild ist nicht mehr das der JPEG-Datei (Größe, Effekt oder Drehung geändert)";
        return std::nullopt;
    }
    if (!SameMetadata(Params, Again.Params())) {
        Why = "die Metadaten sollen sich ändern";
        return std::nullopt;
    }
    return Bytes;
}

}  // namespace tessaly
