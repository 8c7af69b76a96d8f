#include "io/params.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "image/global_settings.h"

namespace tessaly {

// ---- TIEMarkerList

int TIEMarkerList::AddMarker(uint8_t MarkerType, std::span<const uint8_t> Data) {
    InsertMarker(Count(), MarkerType, Data);
    return Count() - 1;
}

void TIEMarkerList::InsertMarker(int Index, uint8_t MarkerType, std::span<const uint8_t> Data) {
    Index = std::clamp(Index, 0, Count());
    TIEMarker M;
    M.MarkerType = MarkerType;
    M.Data.assign(Data.begin(), Data.begin() + std::min(Data.size(), MaxDataLength));
    fItems.insert(fItems.begin() + Index, std::move(M));
}

void TIEMarkerList::DeleteMarker(int Index) {
    if (Index >= 0 && Index < Count()) fItems.erase(fItems.begin() + Index);
}

int TIEMarkerList::IndexOf(uint8_t MarkerType, int From) const {
    for (int i = std::max(From, 0); i < Count(); ++i)
        if (fItems[size_t(i)].MarkerType == MarkerType) return i;
    return -1;
}

// ---- TIEBitmapHolder

TIEBitmapHolder::TIEBitmapHolder(const TIEBitmapHolder& Other) { *this = Other; }

TIEBitmapHolder& TIEBitmapHolder::operator=(const TIEBitmapHolder& Other) {
    if (this == &Other) return *this;
    if (!Other.fBitmap) {
        fBitmap.reset();
    } else {
        auto Copy = std::make_unique<TIEBitmap>();
        Copy->Assign(*Other.fBitmap);
        fBitmap = std::move(Copy);
    }
    return *this;
}

TIEBitmap& TIEBitmapHolder::Create() {
    if (!fBitmap) fBitmap = std::make_unique<TIEBitmap>();
    return *fBitmap;
}

// ---- TIOParams

TIOParams::TIOParams(TIOParamsOwner Owner, const TIEBitmap* AttachedBitmap)
    : fOwner(Owner), fAttachedBitmap(AttachedBitmap) {
    SetDefaultParams();
}

const TIOParams& TIOParams::Blank() {
    static const TIOParams B{RawTag{}};
    return B;
}

void TIOParams::SetDefaultParams() {
    const TIOParamsOwner Owner = fOwner;
    const TIEBitmap* Attached = fAttachedBitmap;
    const int KeepDpiX = fDpiX, KeepDpiY = fDpiY;
    const double KeepXRes = fEXIF_XResolution, KeepYRes = fEXIF_YResolution;

    *this = Blank();  // every field at its initial value: holders empty, profiles freed
    fOwner = Owner;
    fAttachedBitmap = Attached;

    Width = Attached ? Attached->Width() : 0;
    Height = Attached ? Attached->Height() : 0;
    if (Owner == iepoBitmap) {
        fDpiX = KeepDpiX;
        fDpiY = KeepDpiY;
        fEXIF_XResolution = KeepXRes;
        fEXIF_YResolution = KeepYRes;
    } else {
        const TIEGlobalSettings& G = IEGlobalSettings();
        fDpiX = G.DefaultDPIX;
        fDpiY = G.DefaultDPIY;
    }
    // The parameter defaults of the settings object: orientation off, JPEG quality 80,
    // accurate integer DCT, full-size decoding, PSD layers not loaded (initial values above).
    SetEnableAdjustOrientation(false);
    TGA_Date = std::time(nullptr);
    ResetEXIF();
}

void TIOParams::ResetInfo(TIEResetInfoSet Items) {
    if (Items == 0) Items = 0xFF;
    if (Items & ierAnnotations) {
        ImagingAnnot.Clear();
        PictureAnnot.Clear();
    }
    if (Items & ierEXIF) ResetEXIF();
    if (Items & ierICC) InputICC.Clear();
    if (Items & ierIPTC) IPTC_Info.Clear();
    if (Items & ierJPEGMarkers) {
        // Without ierICC the APP2 segments carrying the ICC profile stay, so that a profile
        // kept in InputICC and its segments agree.
        static constexpr uint8_t kIccSig[] = "ICC_PROFILE";
        for (int i = JPEG_MarkerList.Count() - 1; i >= 0; --i) {
            const TIEMarker& M = JPEG_MarkerList[i];
            const bool IsIcc = M.MarkerType == 0xE2 && M.Data.size() >= sizeof kIccSig &&
                               std::memcmp(M.Data.data(), kIccSig, sizeof kIccSig) == 0;
            if (!IsIcc || (Items & ierICC)) JPEG_MarkerList.DeleteMarker(i);
        }
    }
    if (Items & ierXMP) XMP_Info.clear();
    if (Items & ierOtherTextMeta) {
        GIF_Comments.clear();
        PNG_TextKeys.clear();
        PNG_TextValues.clear();
        TIFF_DocumentName.clear();
        TIFF_ImageDescription.clear();
        TIFF_PageName.clear();
        TGA_Descriptor.clear();
        TGA_Author.clear();
        TGA_ImageName.clear();
        PXM_Comments.clear();
    }
}

// The EXIF fields that are plain members; the X-macro keeps ResetEXIF and the field table
// in step.
#define IE_EXIF_PLAIN_FIELDS(X)                                                                                     \
    X(EXIF_HasEXIFData)                                                                                             \
    X(EXIF_ImageDescription)                                                                                        \
    X(EXIF_Make)                                                                                                    \
    X(EXIF_Model)                                                                                                   \
    X(EXIF_ResolutionUnit)                                                                                          \
    X(EXIF_Software)                                                                                                \
    X(EXIF_Artist)                                                                                                  \
    X(EXIF_DateTime)                                                                                                \
    X(EXIF_WhitePoint)                                                                                              \
    X(EXIF_PrimaryChromaticities) X(EXIF_YCbCrCoefficients) X(EXIF_YCbCrPositioning) X(                             \
        EXIF_ReferenceBlackWhite) X(EXIF_Copyright) X(EXIF_XPRating) X(EXIF_XPTitle) X(EXIF_XPComment)              \
        X(EXIF_XPAuthor) X(EXIF_XPKeywords) X(EXIF_XPSubject) X(EXIF_ExposureTime) X(EXIF_FNumber) X(               \
            EXIF_ExposureProgram) X(EXIF_ISOSpeedRatings) X(EXIF_ExifVersion) X(EXIF_DateTimeOriginal)              \
            X(EXIF_DateTimeDigitized) X(EXIF_CompressedBitsPerPixel) X(EXIF_ShutterSpeedValue) X(                   \
                EXIF_ApertureValue) X(EXIF_BrightnessValue) X(EXIF_ExposureBiasValue) X(EXIF_MaxApertureValue)      \
                X(EXIF_SubjectDistance) X(EXIF_MeteringMode) X(EXIF_LightSource) X(EXIF_Flash) X(                   \
                    EXIF_FocalLength) X(EXIF_SubjectArea) X(EXIF_UserComment) X(EXIF_UserCommentCode)               \
                    X(EXIF_SubsecTime) X(EXIF_SubsecTimeOriginal) X(EXIF_SubsecTimeDigitized) X(                    \
                        EXIF_FlashPixVersion) X(EXIF_ColorSpace) X(EXIF_ExifImageWidth)                             \
                        X(EXIF_ExifImageHeight) X(EXIF_RelatedSoundFile) X(EXIF_FocalPlaneXResolution) X(           \
                            EXIF_FocalPlaneYResolution) X(EXIF_FocalPlaneResolutionUnit) X(EXIF_SubjectLocationX)   \
                            X(EXIF_SubjectLocationY) X(EXIF_ExposureIndex) X(EXIF_SensingMethod) X(                 \
                                EXIF_FileSource) X(EXIF_SceneType) X(EXIF_ExposureMode) X(EXIF_WhiteBalance)        \
                                X(EXIF_DigitalZoomRatio) X(EXIF_FocalLengthIn35mmFilm) X(                           \
                                    EXIF_SceneCaptureType) X(EXIF_GainControl) X(EXIF_Contrast) X(EXIF_Saturation)  \
                                    X(EXIF_Sharpness) X(EXIF_SubjectDistanceRange) X(EXIF_ImageUniqueID) X(         \
                                        EXIF_CameraOwnerName) X(EXIF_BodySerialNumber) X(EXIF_LensMake)             \
                                        X(EXIF_LensModel) X(EXIF_LensSerialNumber) X(EXIF_Gamma) X(                 \
                                            EXIF_InteropIndex) X(EXIF_InteropVersion) X(EXIF_GPSVersionID)          \
                                            X(EXIF_GPSLatitudeRef) X(EXIF_GPSLatitudeDegrees) X(                    \
                                                EXIF_GPSLatitudeMinutes) X(EXIF_GPSLatitudeSeconds)                 \
                                                X(EXIF_GPSLongitudeRef) X(EXIF_GPSLongitudeDegrees) X(              \
                                                    EXIF_GPSLongitudeMinutes) X(EXIF_GPSLongitudeSeconds)           \
                                                    X(EXIF_GPSAltitudeRef) X(EXIF_GPSAltitude) X(                   \
                                                        EXIF_GPSTimeStampHour) X(EXIF_GPSTimeStampMinute)           \
                                                        X(EXIF_GPSTimeStampSecond) X(EXIF_GPSSatellites) X(         \
                                                            EXIF_GPSStatus) X(EXIF_GPSMeasureMode)                  \
                                                            X(EXIF_GPSDOP) X(EXIF_GPSSpeedRef) X(                   \
                                                                EXIF_GPSSpeed) X(EXIF_GPSTrackRef) X(EXIF_GPSTrack) \
                                                                X(EXIF_GPSImgDirectionRef) X(                       \
                                                                    EXIF_GPSImgDirection) X(EXIF_GPSMapDatum)       \
                                                                    X(EXIF_GPSDestLatitudeRef) X(                   \
                                                                        EXIF_GPSDestLatitudeDegrees)                \
                                                                        X(EXIF_GPSDestLatitudeMinutes) X(           \
                                                                            EXIF_GPSDestLatitudeSeconds)            \
                                                                            X(EXIF_GPSDestLongitudeRef) X(          \
                                                                                EXIF_GPSDestLongitudeDegrees)       \
                                                                                X(EXIF_GPSDestLongitudeMinutes) X(  \
                                                                                    EXIF_GPSDestLongitudeSeconds)   \
                                                                                    X(EXIF_GPSDestBearingRef) X(    \
                                                                                        EXIF_GPSDestBearing)        \
                                                                                        X(EXIF_GPSDestDistanceRef)  \
                                                                                            X(EXIF_GPSDestDistance) \
                                                                                                X(EXIF_GPSDateStamp)

void TIOParams::ResetEXIF() {
    const TIOParams& B = Blank();
#define IE_RESET(F) F = B.F;
    IE_EXIF_PLAIN_FIELDS(IE_RESET)
#undef IE_RESET
    // Written directly: resetting the EXIF resolution does not touch DpiX and DpiY.
    fEXIF_Orientation = 0;
    fEXIF_XResolution = 0;
    fEXIF_YResolution = 0;
    EXIF_Bitmap.reset();
    EXIF_MakerNote.clear();
    static constexpr uint8_t kExifSig[] = {'E', 'x', 'i', 'f', 0, 0};
    for (int i = 0; i < JPEG_MarkerList.Count(); ++i) {
        const TIEMarker& M = JPEG_MarkerList[i];
        if (M.MarkerType == 0xE1 && M.Data.size() >= sizeof kExifSig &&
            std::memcmp(M.Data.data(), kExifSig, sizeof kExifSig) == 0) {
            JPEG_MarkerList.DeleteMarker(i);
            break;
        }
    }
}

void TIOParams::Assign(const TIOParams& Source) {
    if (this == &Source) return;
    const TIOParamsOwner Owner = fOwner;
    const TIEBitmap* Attached = fAttachedBitmap;
    *this = Source;
    fOwner = Owner;
    fAttachedBitmap = Attached;
}

void TIOParams::FreeColorMap() {
    ColorMap.clear();
    ColorMapCount = 0;
}

TIECMSProfiles TIOParams::CMSProfiles() {
    TIECMSProfiles P;
    P.InputICC = &InputICC;
    P.DefaultICC = &DefaultICC;
    P.OutputICC = &OutputICC;
    return P;
}

void TIOParams::SetDpiX(int Value) {
    fDpiX = Value;
    fEXIF_XResolution = Value;
}
void TIOParams::SetDpiY(int Value) {
    fDpiY = Value;
    fEXIF_YResolution = Value;
}
void TIOParams::SetDpi(int Value) {
    SetDpiX(Value);
    SetDpiY(Value);
}
static int TruncToInt(double V) {
    if (!(V > -2147483648.0 && V < 2147483648.0)) return 0;  // NaN or out of range
    return int(V);
}
void TIOParams::SetEXIF_XResolution(double Value) {
    fEXIF_XResolution = Value;
    fDpiX = TruncToInt(Value);
}
void TIOParams::SetEXIF_YResolution(double Value) {
    fEXIF_YResolution = Value;
    fDpiY = TruncToInt(Value);
}
void TIOParams::SetImageIndex(int Value) {
    fImageIndex = Value;
    TIFF_ImageIndex = Value;
    DCX_ImageIndex = Value;
    GIF_ImageIndex = Value;
    ICO_ImageIndex = Value;
    CUR_ImageIndex = Value;
}
void TIOParams::SetEnableAdjustOrientation(bool Value) {
    fEnableAdjustOrientation = Value;
    TIFF_EnableAdjustOrientation = Value;
    JPEG_EnableAdjustOrientation = Value;
}
void TIOParams::SetTIFF_Orientation(int Value) {
    fTIFF_Orientation = Value;
    fEXIF_Orientation = Value;
}
void TIOParams::SetEXIF_Orientation(int Value) { SetTIFF_Orientation(Value); }

std::vector<int> TIOParams::EXIF_Tags() const {
    std::vector<int> T;
    auto Num = [&](int Tag, double V, double Unset) {
        if (V != Unset) T.push_back(Tag);
    };
    auto Txt = [&](int Tag, const std::string& S) {
        if (!S.empty()) T.push_back(Tag);
    };
    Num(33434, EXIF_ExposureTime, -1);
    Num(33437, EXIF_FNumber, -1);
    Num(34850, EXIF_ExposureProgram, -1);
    if (EXIF_ISOSpeedRatings[0] != 0 || EXIF_ISOSpeedRatings[1] != 0) T.push_back(34855);
    Txt(36864, EXIF_ExifVersion);
    Txt(36867, EXIF_DateTimeOriginal);
    Txt(36868, EXIF_DateTimeDigitized);
    Num(37122, EXIF_CompressedBitsPerPixel, 0);
    Num(37377, EXIF_ShutterSpeedValue, -1);
    Num(37378, EXIF_ApertureValue, -1);
    Num(37379, EXIF_BrightnessValue, -1000);
    Num(37380, EXIF_ExposureBiasValue, -1000);
    Num(37381, EXIF_MaxApertureValue, -1000);
    Num(37382, EXIF_SubjectDistance, -1);
    Num(37383, EXIF_MeteringMode, -1);
    Num(37384, EXIF_LightSource, -1);
    Num(37385, EXIF_Flash, -1);
    Num(37386, EXIF_FocalLength, -1);
    if (EXIF_SubjectArea[1] != -1) T.push_back(37396);
    if (!EXIF_MakerNote.empty()) T.push_back(37500);
    Txt(37510, EXIF_UserComment);
    Txt(37520, EXIF_SubsecTime);
    Txt(37521, EXIF_SubsecTimeOriginal);
    Txt(37522, EXIF_SubsecTimeDigitized);
    Txt(40960, EXIF_FlashPixVersion);
    Num(40961, EXIF_ColorSpace, -1);
    Num(40962, EXIF_ExifImageWidth, 0);
    Num(40963, EXIF_ExifImageHeight, 0);
    Txt(40964, EXIF_RelatedSoundFile);
    Num(41486, EXIF_FocalPlaneXResolution, -1);
    Num(41487, EXIF_FocalPlaneYResolution, -1);
    Num(41488, EXIF_FocalPlaneResolutionUnit, -1);
    if (EXIF_SubjectLocationX != -1 && EXIF_SubjectLocationY != -1) T.push_back(41492);
    Num(41493, EXIF_ExposureIndex, -1);
    Num(41495, EXIF_SensingMethod, -1);
    Num(41728, EXIF_FileSource, -1);
    Num(41729, EXIF_SceneType, -1);
    Num(41986, EXIF_ExposureMode, -1);
    Num(41987, EXIF_WhiteBalance, -1);
    Num(41988, EXIF_DigitalZoomRatio, -1);
    Num(41989, EXIF_FocalLengthIn35mmFilm, -1);
    Num(41990, EXIF_SceneCaptureType, -1);
    Num(41991, EXIF_GainControl, -1);
    Num(41992, EXIF_Contrast, -1);
    Num(41993, EXIF_Saturation, -1);
    Num(41994, EXIF_Sharpness, -1);
    Num(41996, EXIF_SubjectDistanceRange, -1);
    Txt(42016, EXIF_ImageUniqueID);
    Txt(42032, EXIF_CameraOwnerName);
    Txt(42033, EXIF_BodySerialNumber);
    Txt(42035, EXIF_LensMake);
    Txt(42036, EXIF_LensModel);
    Txt(42037, EXIF_LensSerialNumber);
    Num(42240, EXIF_Gamma, -1);
    return T;
}

// ---- Text forms of the field types

namespace {

template <typename E>
struct EnumNames;
#define IE_ENUM_NAMES(Type, ...)                                   \
    template <>                                                    \
    struct EnumNames<Type> {                                       \
        static constexpr std::string_view Names[] = {__VA_ARGS__}; \
    };
IE_ENUM_NAMES(TIOJPEGColorspace, "ioJPEG_RGB", "ioJPEG_GRAYLEV", "ioJPEG_YCbCr", "ioJPEG_CMYK",
              "ioJPEG_YCbCrK")
IE_ENUM_NAMES(TIOJPEGDctMethod, "ioJPEG_ISLOW", "ioJPEG_IFAST", "ioJPEG_FLOAT")
IE_ENUM_NAMES(TIOJPEGCromaSubsampling, "ioJPEG_MEDIUM", "ioJPEG_HIGH", "ioJPEG_NONE")
IE_ENUM_NAMES(TIOJPEGScale, "ioJPEG_AUTOCALC", "ioJPEG_FULLSIZE", "ioJPEG_HALF", "ioJPEG_QUARTER",
              "ioJPEG_EIGHTH")
IE_ENUM_NAMES(TIOPNGFilter, "ioPNG_FILTER_NONE", "ioPNG_FILTER_SUB", "ioPNG_FILTER_PAETH",
              "ioPNG_FILTER_UP", "ioPNG_FILTER_AVG", "ioPNG_FILTER_ALL")
IE_ENUM_NAMES(TIOBMPVersion, "ioBMP_BM", "ioBMP_BM3", "ioBMP_BMOS2V1", "ioBMP_BMOS2V2", "ioBMP_V4",
              "ioBMP_V5")
IE_ENUM_NAMES(TIOBMPCompression, "ioBMP_UNCOMPRESSED", "ioBMP_RLE")
IE_ENUM_NAMES(TIEGIFAction, "ioGIF_None", "ioGIF_DontRemove", "ioGIF_DrawBackground",
              "ioGIF_RestorePrev")
IE_ENUM_NAMES(TIOPCXCompression, "ioPCX_UNCOMPRESSED", "ioPCX_RLE")
IE_ENUM_NAMES(TIOTIFFCompression, "ioTIFF_UNCOMPRESSED", "ioTIFF_CCITT1D", "ioTIFF_G3FAX1D",
              "ioTIFF_G3FAX2D", "ioTIFF_G4FAX", "ioTIFF_LZW", "ioTIFF_OLDJPEG", "ioTIFF_JPEG",
              "ioTIFF_PACKBITS", "ioTIFF_ZIP", "ioTIFF_DEFLATE", "ioTIFF_UNKNOWN")
IE_ENUM_NAMES(TIOTIFFPhotometInterpret, "ioTIFF_WHITEISZERO", "ioTIFF_BLACKISZERO", "ioTIFF_RGB",
              "ioTIFF_RGBPALETTE", "ioTIFF_TRANSPMASK", "ioTIFF_CMYK", "ioTIFF_YCBCR",
              "ioTIFF_CIELAB")
IE_ENUM_NAMES(TIOByteOrder, "ioBigEndian", "ioLittleEndian")
IE_ENUM_NAMES(TIOJ2000ColorSpace, "ioJ2000_GRAYLEV", "ioJ2000_RGB", "ioJ2000_YCbCr")
IE_ENUM_NAMES(TIOJ2000ScalableBy, "ioJ2000_Rate", "ioJ2000_Resolution")
IE_ENUM_NAMES(TIOPSCompression, "ioPS_RLE", "ioPS_G4FAX", "ioPS_G3FAX2D", "ioPS_JPEG")
IE_ENUM_NAMES(TIOPDFCompression, "ioPDF_UNCOMPRESSED", "ioPDF_RLE", "ioPDF_G4FAX", "ioPDF_G3FAX2D",
              "ioPDF_JPEG", "ioPDF_LZW")
IE_ENUM_NAMES(TIERAWInterpolation, "ieRAWInterpolationLinear")
IE_ENUM_NAMES(TIEDicomRange, "iedrAdjust")
#undef IE_ENUM_NAMES

template <typename T>
constexpr bool IsEnum = std::is_enum_v<T>;

// Printing.
std::string ToText(int V) { return std::to_string(V); }
std::string ToText(double V) {
    char Buf[64];
    auto R = std::to_chars(Buf, Buf + sizeof Buf, V);
    return std::string(Buf, R.ptr);
}
std::string ToText(bool V) { return V ? "true" : "false"; }
std::string ToText(const std::string& V) { return V; }
std::string ToText(TRGB V) {
    return std::to_string(V.r) + "," + std::to_string(V.g) + "," + std::to_string(V.b);
}
std::string ToText(std::time_t V) {
    std::tm T{};
    if (!localtime_r(&V, &T)) return "";
    char Buf[32];
    std::strftime(Buf, sizeof Buf, "%Y-%m-%d %H:%M:%S", &T);
    return Buf;
}
std::string ToText(const std::vector<std::string>& V) {
    std::string S;
    for (size_t i = 0; i < V.size(); ++i) {
        if (i) S.push_back(';');
        S.append(V[i]);
    }
    return S;
}
std::string ToText(TIOICOSize V) { return std::to_string(V.ww) + "x" + std::to_string(V.hh); }
template <typename T, size_t N>
std::string ToText(const std::array<T, N>& V) {
    std::string S;
    for (size_t i = 0; i < N; ++i) {
        if (i) S.push_back(';');
        S.append(ToText(V[i]));
    }
    return S;
}
template <typename E>
requires IsEnum<E> std::string ToText(E V) {
    const auto& N = EnumNames<E>::Names;
    const int I = int(V);
    return I >= 0 && size_t(I) < std::size(N) ? std::string(N[size_t(I)]) : std::to_string(I);
}
// Holders: a summary.
std::string ToText(const std::vector<uint8_t>& V) { return std::to_string(V.size()) + " bytes"; }
std::string ToText(const std::vector<TRGB>& V) { return std::to_string(V.size()) + " colours"; }
std::string ToText(const TIEMarkerList& V) { return std::to_string(V.Count()) + " markers"; }
std::string ToText(const TIEIPTCInfoList& V) { return std::to_string(V.Items.size()) + " records"; }
std::string ToText(const TIEImagingAnnot& V) { return std::to_string(V.Raw.size()) + " bytes"; }
std::string ToText(const TIEPictureAnnot& V) { return std::to_string(V.Raw.size()) + " bytes"; }
std::string ToText(const TIEICC& V) {
    return V.IsEmpty() ? "none" : std::to_string(V.Raw().size()) + " bytes";
}
std::string ToText(const TIEBitmapHolder& V) {
    if (!V || V->IsEmpty()) return "none";
    return std::to_string(V->Width()) + "x" + std::to_string(V->Height());
}
template <typename F>
requires std::is_pointer_v<F> std::string ToText(F V) { return V ? "custom" : "built-in"; }

// Parsing. Every parser takes the whole text or fails; it never changes the target on error.
bool Fail(std::string& Error, std::string_view Value, std::string_view Expected) {
    Error = "invalid value \"" + std::string(Value) + "\": expected " + std::string(Expected);
    return false;
}
bool ParseInt(std::string_view S, int& Out) {
    if (!S.empty() && S.front() == '+') S.remove_prefix(1);
    int V = 0;
    auto R = std::from_chars(S.data(), S.data() + S.size(), V);
    if (S.empty() || R.ec != std::errc() || R.ptr != S.data() + S.size()) return false;
    Out = V;
    return true;
}
bool ParseDouble(std::string_view S, double& Out) {
    if (!S.empty() && S.front() == '+') S.remove_prefix(1);
    double V = 0;
    auto R = std::from_chars(S.data(), S.data() + S.size(), V);
    if (S.empty() || R.ec != std::errc() || R.ptr != S.data() + S.size() || !std::isfinite(V))
        return false;
    Out = V;
    return true;
}
std::vector<std::string_view> Split(std::string_view S, char Sep) {
    std::vector<std::string_view> Parts;
    if (S.empty()) return Parts;
    size_t Start = 0;
    for (;;) {
        const size_t P = S.find(Sep, Start);
        Parts.push_back(S.substr(Start, P == std::string_view::npos ? P : P - Start));
        if (P == std::string_view::npos) break;
        Start = P + 1;
    }
    return Parts;
}

bool FromText(std::string_view S, int& Out, std::string& E) {
    return ParseInt(S, Out) || Fail(E, S, "an integer");
}
bool FromText(std::string_view S, double& Out, std::string& E) {
    return ParseDouble(S, Out) || Fail(E, S, "a number");
}
bool FromText(std::string_view S, bool& Out, std::string& E) {
    if (S == "true" || S == "1" || S == "yes" || S == "True") return Out = true, true;
    if (S == "false" || S == "0" || S == "no" || S == "False") return Out = false, true;
    return Fail(E, S, "true or false");
}
bool FromText(std::string_view S, std::string& Out, std::string&) {
    Out.assign(S);
    return true;
}
bool FromText(std::string_view S, TRGB& Out, std::string& E) {
    int C[3];
    if (S.size() == 7 && S[0] == '#') {
        unsigned V = 0;
        auto R = std::from_chars(S.data() + 1, S.data() + 7, V, 16);
        if (R.ec == std::errc() && R.ptr == S.data() + 7) {
            Out = TRGB{uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16)};
            return true;
        }
        return Fail(E, S, "r,g,b or #rrggbb");
    }
    const auto P = Split(S, ',');
    if (P.size() != 3) return Fail(E, S, "r,g,b or #rrggbb");
    for (int i = 0; i < 3; ++i)
        if (!ParseInt(P[size_t(i)], C[i]) || C[i] < 0 || C[i] > 255)
            return Fail(E, S, "r,g,b with each from 0 to 255");
    Out = TRGB{uint8_t(C[2]), uint8_t(C[1]), uint8_t(C[0])};
    return true;
}
bool FromText(std::string_view S, std::time_t& Out, std::string& E) {
    std::tm T{};
    const std::string Str(S);
    const char* End = strptime(Str.c_str(), "%Y-%m-%d %H:%M:%S", &T);
    if (!End || *End) return Fail(E, S, "YYYY-MM-DD HH:MM:SS");
    T.tm_isdst = -1;
    const std::time_t V = std::mktime(&T);
    if (V == std::time_t(-1)) return Fail(E, S, "YYYY-MM-DD HH:MM:SS");
    Out = V;
    return true;
}
bool FromText(std::string_view S, std::vector<std::string>& Out, std::string&) {
    Out.clear();
    for (auto P : Split(S, ';')) Out.emplace_back(P);
    return true;
}
bool FromText(std::string_view S, TIOICOSize& Out, std::string& E) {
    const auto P = Split(S, 'x');
    TIOICOSize V;
    if (P.size() != 2 || !ParseInt(P[0], V.ww) || !ParseInt(P[1], V.hh) || V.ww < 0 || V.hh < 0)
        return Fail(E, S, "WIDTHxHEIGHT");
    Out = V;
    return true;
}
template <typename T, size_t N>
bool FromText(std::string_view S, std::array<T, N>& Out, std::string& E) {
    const auto P = Split(S, ';');
    if (P.size() > N)
        return Fail(E, S, "at most " + std::to_string(N) + " values separated by \";\"");
    std::array<T, N> V{};
    for (size_t i = 0; i < P.size(); ++i)
        if (!FromText(P[i], V[i], E)) return false;
    Out = V;
    return true;
}
template <typename En>
requires IsEnum<En>
bool FromText(std::string_view S, En& Out, std::string& E) {
    const auto& N = EnumNames<En>::Names;
    for (size_t i = 0; i < std::size(N); ++i)
        if (N[i] == S) return Out = En(i), true;
    int V;
    if (ParseInt(S, V) && V >= 0 && size_t(V) < std::size(N)) return Out = En(V), true;
    std::string Expected = "one of";
    for (auto Name : N) Expected += " " + std::string(Name);
    return Fail(E, S, Expected);
}

template <typename T>
constexpr TIOParamType TypeOf() {
    if constexpr (std::is_enum_v<T>)
        return iptEnum;
    else if constexpr (std::is_same_v<T, int>)
        return iptInteger;
    else if constexpr (std::is_same_v<T, double>)
        return iptDouble;
    else if constexpr (std::is_same_v<T, bool>)
        return iptBoolean;
    else if constexpr (std::is_same_v<T, std::string>)
        return iptText;
    else if constexpr (std::is_same_v<T, TRGB>)
        return iptRGB;
    else if constexpr (std::is_same_v<T, std::time_t>)
        return iptDateTime;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return iptList;
    else if constexpr (std::is_same_v<T, std::array<int, 2>> ||
                       std::is_same_v<T, std::array<int, 4>> ||
                       std::is_same_v<T, std::array<int, 16>> ||
                       std::is_same_v<T, std::array<double, 2>> ||
                       std::is_same_v<T, std::array<double, 3>> ||
                       std::is_same_v<T, std::array<double, 6>> ||
                       std::is_same_v<T, std::array<TIOICOSize, 16>>)
        return iptList;
    else
        return iptHolder;
}

template <typename T>
constexpr std::span<const std::string_view> NamesOf() {
    if constexpr (std::is_enum_v<T>)
        return EnumNames<T>::Names;
    else
        return {};
}

template <typename T>
struct MemberType;
template <typename C, typename T>
struct MemberType<T C::*> {
    using type = T;
};

template <auto M>
std::string GetM(const TIOParams& P) {
    return ToText(P.*M);
}
template <auto M>
bool SetM(TIOParams& P, std::string_view V, std::string& E) {
    return FromText(V, P.*M, E);
}
template <auto M>
constexpr auto SetterFor() -> bool (*)(TIOParams&, std::string_view, std::string&) {
    if constexpr (TypeOf<typename MemberType<decltype(M)>::type>() == iptHolder)
        return nullptr;
    else
        return &SetM<M>;
}
template <auto M, int Lo, int Hi>
bool SetRange(TIOParams& P, std::string_view V, std::string& E) {
    int X;
    if (!FromText(V, X, E)) return false;
    if (X < Lo || X > Hi)
        return Fail(E, V, "an integer from " + std::to_string(Lo) + " to " + std::to_string(Hi));
    P.*M = X;
    return true;
}
template <auto Getter>
std::string GetG(const TIOParams& P) {
    return ToText((P.*Getter)());
}
template <typename T, void (TIOParams::*Setter)(T)>
bool SetS(TIOParams& P, std::string_view V, std::string& E) {
    T X{};
    if (!FromText(V, X, E)) return false;
    (P.*Setter)(X);
    return true;
}

#define IE_F(Name)                                                          \
    TIOParamField {                                                         \
#Name, TypeOf < MemberType < decltype(&TIOParams::Name)> ::type>(), \
            NamesOf < MemberType < decltype(&TIOParams::Name)> ::type>(),   \
            &GetM < &TIOParams::Name>, SetterFor < &TIOParams::Name>()      \
    }
// Read-only: printed, never set from text (set by readers only).
#define IE_RO(Name)                                                         \
    TIOParamField {                                                         \
#Name, TypeOf < MemberType < decltype(&TIOParams::Name)> ::type>(), \
            NamesOf < MemberType < decltype(&TIOParams::Name)> ::type>(),   \
            &GetM < &TIOParams::Name>, nullptr                              \
    }
#define IE_R(Name, Lo, Hi)                                                                      \
    TIOParamField {                                                                             \
#Name, iptInteger, {}, &GetM < &TIOParams::Name>, &SetRange < &TIOParams::Name, Lo, Hi> \
    }
#define IE_S(Name, T)                                                                          \
    TIOParamField {                                                                            \
#Name, TypeOf < T>(), {}, &GetG < &TIOParams::Name>, &SetS < T, &TIOParams::Set##Name> \
    }

// Holder fields whose members hold functions or holders that cannot be set from text
// are made read-only by IE_F automatically.
#define IE_EXIF_ENTRY(F) IE_F(F),

const TIOParamField kFields[] = {
    // General.
    IE_F(FileName), IE_F(FileType), IE_F(Width), IE_F(Height), IE_F(OriginalWidth),
    IE_F(OriginalHeight), IE_R(BitsPerSample, 1, 32), IE_R(SamplesPerPixel, 1, 4), IE_S(DpiX, int),
    IE_S(DpiY, int), IE_S(ImageIndex, int), IE_F(ImageCount), IE_F(GetThumbnail), IE_F(GetMetaData),
    IE_F(IsResource), IE_S(EnableAdjustOrientation, bool), IE_F(NativePixelFormat), IE_F(ColorMap),
    IE_RO(ColorMapCount), IE_F(InputICC), IE_F(OutputICC), IE_F(DefaultICC),
    // JPEG.
    IE_F(JPEG_ColorSpace), IE_R(JPEG_Quality, 1, 100), IE_F(JPEG_DCTMethod),
    IE_F(JPEG_CromaSubsampling), IE_F(JPEG_OptimalHuffman), IE_R(JPEG_Smooth, 0, 100),
    IE_F(JPEG_Progressive), IE_F(JPEG_Scale), IE_RO(JPEG_Scale_Used), IE_F(JPEG_MarkerList),
    IE_RO(JPEG_WarningTot), IE_RO(JPEG_WarningCode), IE_F(JPEG_EnableAdjustOrientation),
    IE_F(JPEG_GetExifThumbnail),
    // PNG.
    IE_F(PNG_Interlaced), IE_F(PNG_Background), IE_F(PNG_Filter), IE_R(PNG_Compression, 0, 9),
    IE_F(PNG_TextKeys), IE_F(PNG_TextValues),
    // BMP.
    IE_F(BMP_Version), IE_F(BMP_Compression), IE_F(BMP_HandleTransparency),
    // GIF.
    IE_F(GIF_Version), IE_F(GIF_ImageIndex), IE_F(GIF_XPos), IE_F(GIF_YPos), IE_F(GIF_DelayTime),
    IE_F(GIF_FlagTranspColor), IE_F(GIF_Interlaced), IE_F(GIF_TranspColor), IE_F(GIF_Background),
    IE_F(GIF_WinWidth), IE_F(GIF_WinHeight), IE_F(GIF_Ratio), IE_F(GIF_ImageCount),
    IE_F(GIF_Comments), IE_F(GIF_Action), IE_F(GIF_RAWLoad), IE_F(GIF_LZWDecompFunc),
    IE_F(GIF_LZWCompFunc),
    // PCX and DCX.
    IE_F(PCX_Version), IE_F(PCX_Compression), IE_F(DCX_ImageIndex),
    // TGA.
    IE_F(TGA_XPos), IE_F(TGA_YPos), IE_F(TGA_Compressed), IE_F(TGA_Descriptor), IE_F(TGA_Author),
    IE_F(TGA_ImageName), IE_F(TGA_Date), IE_F(TGA_Background), IE_F(TGA_AspectRatio),
    IE_F(TGA_Gamma), IE_F(TGA_GrayLevel),
    // TIFF.
    IE_F(TIFF_Compression), IE_F(TIFF_PhotometInterpret), IE_F(TIFF_PlanarConf),
    IE_F(TIFF_ImageIndex), IE_F(TIFF_SubIndex), IE_F(TIFF_GetTile), IE_F(TIFF_PageNumber),
    IE_F(TIFF_PageCount), IE_F(TIFF_NewSubfileType), IE_F(TIFF_XPos), IE_F(TIFF_YPos),
    IE_F(TIFF_StripCount), IE_F(TIFF_ImageCount), IE_F(TIFF_DocumentName),
    IE_F(TIFF_ImageDescription), IE_F(TIFF_PageName), IE_S(TIFF_Orientation, int),
    IE_F(TIFF_EnableAdjustOrientation), IE_R(TIFF_JPEGQuality, 1, 100), IE_F(TIFF_JPEGColorSpace),
    IE_R(TIFF_ZIPCompression, 0, 9), IE_F(TIFF_FillOrder), IE_F(TIFF_ByteOrder), IE_F(TIFF_BigTIFF),
    IE_F(TIFF_PhotoshopImageResources), IE_F(TIFF_PhotoshopImageSourceData),
    IE_F(TIFF_LZWDecompFunc), IE_F(TIFF_LZWCompFunc),
    // JPEG 2000.
    IE_F(J2000_ColorSpace), IE_F(J2000_Rate), IE_F(J2000_ScalableBy), IE_F(J2000_SubSamplingH),
    IE_F(J2000_SubSamplingV), IE_F(J2000_Reduce), IE_F(J2000_Quality),
    // ICO and CUR.
    IE_F(ICO_ImageIndex), IE_F(ICO_Background), IE_F(CUR_Background), IE_F(ICO_Sizes),
    IE_F(ICO_BitCount), IE_F(CUR_ImageIndex), IE_F(CUR_XHotSpot), IE_F(CUR_YHotSpot),
    // PostScript and PDF.
    IE_F(PS_PaperWidth), IE_F(PS_PaperHeight), IE_F(PS_Compression), IE_F(PS_Title),
    IE_F(PDF_PaperWidth), IE_F(PDF_PaperHeight), IE_F(PDF_PageMargin), IE_F(PDF_Compression),
    IE_F(PDF_Title), IE_F(PDF_Author), IE_F(PDF_Subject), IE_F(PDF_Keywords), IE_F(PDF_Creator),
    IE_F(PDF_Producer),
    // SVG, PSD, HD Photo, portable pixmaps, camera raw, DICOM.
    IE_F(SVG_ImageCompression), IE_F(PSD_LoadLayers), IE_F(PSD_ReplaceLayers),
    IE_F(PSD_HasMergedImage), IE_F(PSD_HasPremultipliedAlpha), IE_F(PSD_LargeDocumentFormat),
    IE_F(PSD_SelectLayer), IE_F(HDP_ImageQuality), IE_F(HDP_Lossless), IE_F(PXM_Comments),
    IE_F(RAW_AutoAdjustColors), IE_F(RAW_HalfSize), IE_F(RAW_GetEmbeddedJpeg),
    IE_F(RAW_Interpolation), IE_F(RAW_QuickInterpolate), IE_F(RAW_UseAutoWB), IE_F(RAW_UseCameraWB),
    IE_F(DICOM_Range),
    // Metadata.
    IE_F(IPTC_Info), IE_F(XMP_Info), IE_F(ImagingAnnot), IE_F(PictureAnnot),
    // EXIF.
    IE_S(EXIF_Orientation, int), IE_S(EXIF_XResolution, double), IE_S(EXIF_YResolution, double),
    IE_F(EXIF_Bitmap), IE_F(EXIF_MakerNote), IE_EXIF_PLAIN_FIELDS(IE_EXIF_ENTRY)};

}  // namespace

std::span<const TIOParamField> IOParamsFields() { return kFields; }

std::string_view IOParamsPrefixOfFileType(int FileType) {
    switch (FileType) {
        case 1:
            return "TIFF";
        case 2:
            return "GIF";
        case 3:
            return "JPEG";
        case 4:
        case 19:
            return "PCX";
        case 5:
            return "BMP";
        case 6:
            return "ICO";
        case 7:
            return "CUR";
        case 8:
            return "PNG";
        case 11:
            return "TGA";
        case 12:
            return "PXM";
        case 13:
        case 14:
            return "J2000";
        case 17:
            return "PS";
        case 18:
            return "PDF";
        case 20:
            return "RAW";
        case 24:
            return "PSD";
        case 28:
            return "DICOM";
        case 29:
            return "HDP";
        case 31:
            return "SVG";
        default:
            return {};
    }
}

const TIOParamField* IOParamsFindField(std::string_view Name) {
    for (const TIOParamField& F : kFields)
        if (F.Name == Name) return &F;
    return nullptr;
}

std::string_view TIOParamField::Prefix() const {
    const size_t P = Name.find('_');
    return P == std::string_view::npos ? std::string_view() : Name.substr(0, P);
}

std::string TIOParamField::DefaultText() const {
    // TGA_Date's default is the time of the reset; every other default is fixed.
    static const TIOParams Fresh;
    return Get(Fresh);
}

bool TIOParams::GetFieldText(std::string_view Name, std::string& Value) const {
    const TIOParamField* F = IOParamsFindField(Name);
    if (!F) return false;
    Value = F->Get(*this);
    return true;
}

bool TIOParams::SetFieldText(std::string_view Name, std::string_view Value, std::string& Error) {
    const TIOParamField* F = IOParamsFindField(Name);
    if (!F) {
        Error = "unknown field \"" + std::string(Name) + "\"";
        return false;
    }
    if (!F->Set) {
        Error = "field \"" + std::string(Name) + "\" cannot be set from text";
        return false;
    }
    std::string E;
    if (!F->Set(*this, Value, E)) {
        Error = std::string(Name) + ": " + E;
        return false;
    }
    return true;
}

}  // namespace tessaly
