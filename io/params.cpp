/*
 * Implements the TIOParams record and its helpers: editing of the JPEG marker list, a holder that
 * deep-copies the EXIF thumbnail, the reset routines, setters that keep paired fields equal,
 * paper-size look-ups and the list of EXIF tags in use. Resetting copies a static blank record
 * over this one. It then puts back what must survive: the owner, the attached picture and, for
 * bitmap-owned records, the DPI. ResetInfo clears only the metadata groups chosen by its bit set,
 * and ResetEXIF restores the EXIF fields from the same blank record.
 */
#include "io/params.h"

#include <algorithm>
#include <cstring>

#include "image/global_settings.h"
#include "io/params_exif_fields.h"

namespace tessaly {

// ---- TIEMarkerList

int TIEMarkerList::AddMarker(uint8_t MarkerType, std::span<const uint8_t> Data) {
    // Before the insert, Count() is the new segment's index; InsertMarker's clamp makes the insert
    // an append, so Count() - 1 afterwards names it.
    InsertMarker(Count(), MarkerType, Data);
    return Count() - 1;
}

void TIEMarkerList::InsertMarker(int Index, uint8_t MarkerType, std::span<const uint8_t> Data) {
    // An out-of-range index inserts at the nearer end instead of failing: Index 10 with 3 segments
    // inserts at 3, and -2 inserts at 0.
    Index = std::clamp(Index, 0, Count());
    TIEMarker M;
    M.MarkerType = MarkerType;
    // Longer data is cut, not refused: 70,000 bytes keeps the first 65,533.
    M.Data.assign(Data.begin(), Data.begin() + std::min(Data.size(), MaxDataLength));
    fItems.insert(fItems.begin() + Index, std::move(M));
}

void TIEMarkerList::DeleteMarker(int Index) {
    // An index outside the list is ignored.
    if (Index >= 0 && Index < Count()) fItems.erase(fItems.begin() + Index);
}

int TIEMarkerList::IndexOf(uint8_t MarkerType, int From) const {
    // A negative From searches from the start.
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
        // The copy is built completely before it replaces fBitmap, so a throw from Assign leaves
        // this holder's old picture in place.
        auto Copy = std::make_unique<TIEBitmap>();
        Copy->Assign(*Other.fBitmap);
        fBitmap = std::move(Copy);
    }
    return *this;
}

TIEBitmap& TIEBitmapHolder::Create() {
    // An existing picture is returned as it is, never replaced.
    if (!fBitmap) fBitmap = std::make_unique<TIEBitmap>();
    return *fBitmap;
}

// ---- TIOParams

TIOParams::TIOParams(TIOParamsOwner Owner, const TIEBitmap* AttachedBitmap)
    : fOwner(Owner), fAttachedBitmap(AttachedBitmap) {
    SetDefaultParams();
}

const TIOParams& TIOParams::Blank() {
    // This is built with the RawTag constructor, which skips SetDefaultParams; SetDefaultParams
    // itself copies this record, so calling it here would recurse. It is built once, on first use.
    static const TIOParams B{RawTag{}};
    return B;
}

void TIOParams::SetDefaultParams() {
    // Copying the blank record overwrites these, so they are saved first.
    const TIOParamsOwner Owner = fOwner;
    const TIEBitmap* Attached = fAttachedBitmap;
    const int KeepDpiX = fDpiX, KeepDpiY = fDpiY;
    const double KeepXRes = fEXIF_XResolution, KeepYRes = fEXIF_YResolution;

    *this = Blank();  // every field at its initial value: holders empty, profiles freed
    fOwner = Owner;
    fAttachedBitmap = Attached;

    Width = Attached ? Attached->Width() : 0;
    Height = Attached ? Attached->Height() : 0;
    const TIEGlobalSettings& G = IEGlobalSettings();
    // A bitmap-owned record keeps the DPI it had; other owners take the process-wide defaults.
    if (Owner == iepoBitmap) {
        fDpiX = KeepDpiX;
        fDpiY = KeepDpiY;
        fEXIF_XResolution = KeepXRes;
        fEXIF_YResolution = KeepYRes;
    } else {
        fDpiX = G.DefaultDPIX;
        fDpiY = G.DefaultDPIY;
    }
    GIF_LZWDecompFunc = G.DefGIF_LZWDECOMPFUNC;
    GIF_LZWCompFunc = G.DefGIF_LZWCOMPFUNC;
    TIFF_LZWDecompFunc = G.DefTIFF_LZWDECOMPFUNC;
    TIFF_LZWCompFunc = G.DefTIFF_LZWCOMPFUNC;
    // The parameter defaults of the settings object: orientation off, JPEG quality 80,
    // accurate integer DCT, full-size decoding, PSD layers not loaded (initial values above).
    SetEnableAdjustOrientation(false);
    // The TGA date becomes the moment of the reset.
    TGA_Date = std::time(nullptr);
    ResetEXIF();
}

void TIOParams::ResetInfo(TIEResetInfoSet Items) {
    // An empty set means all: 0xFF covers all eight item bits.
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
        // The walk goes backwards so that deleting segment i does not shift the segments still to
        // be visited.
        for (int i = JPEG_MarkerList.Count() - 1; i >= 0; --i) {
            const TIEMarker& M = JPEG_MarkerList[i];
            // sizeof kIccSig is 12 and includes the terminating zero, so the segment must start
            // with the 11 letters followed by a zero byte.
            const bool IsIcc = M.MarkerType == 0xE2 && M.Data.size() >= sizeof kIccSig &&
                               std::memcmp(M.Data.data(), kIccSig, sizeof kIccSig) == 0;
            // Segments other than the ICC ones are always deleted; ICC segments are deleted only
            // when ierICC is also in Items.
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
void TIOParams::ResetEXIF() {
    const TIOParams& B = Blank();
// Each plain EXIF field listed by IE_EXIF_PLAIN_FIELDS takes the blank record's value.
#define IE_RESET(F) F = B.F;
    IE_EXIF_PLAIN_FIELDS(IE_RESET)
#undef IE_RESET
    // Written directly: resetting the EXIF resolution does not touch DpiX and DpiY.
    fEXIF_Orientation = 0;
    fEXIF_XResolution = 0;
    fEXIF_YResolution = 0;
    EXIF_Bitmap.reset();
    EXIF_MakerNote.clear();
    // Zero means no loaded segment, so the JPEG writer has nothing to keep.
    EXIF_LoadedFingerprint = 0;
    static constexpr uint8_t kExifSig[] = {'E', 'x', 'i', 'f', 0, 0};
    // Only the first APP1 segment starting with the six Exif signature bytes is removed; the break
    // also ends the loop before the deletion can shift indices.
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
    // On self-assignment there is nothing to copy.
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

// The pointers are valid only while this record lives at the same address.
TIECMSProfiles TIOParams::CMSProfiles() {
    TIECMSProfiles P;
    P.InputICC = &InputICC;
    P.DefaultICC = &DefaultICC;
    P.OutputICC = &OutputICC;
    return P;
}

void TIOParams::SetDpiX(int Value) {
    fDpiX = Value;
    // The DPI is stored as the EXIF resolution too: 72 becomes 72.0.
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
    // The range is checked before the cast because converting an out-of-range double to int is
    // undefined; NaN fails both comparisons. For example, 72.9 gives 72, 3e9 gives 0 and -0.5
    // gives 0.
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
namespace {
struct TPaperEntry {
    TIOPDFPaperSize Size;
    int Width, Height;
};
// The sizes are in points. Ledger and Tabloid are the same sheet in the two orientations, so
// IEPaperSizeOf tells them apart by the order of width and height: 1224 x 792 is Ledger.
constexpr TPaperEntry kPaperSizes[] = {
    {iepA0, 2380, 3368},   {iepA1, 1684, 2380},   {iepA2, 1190, 1684},    {iepA3, 842, 1190},
    {iepA4, 595, 842},     {iepA5, 421, 595},     {iepA6, 297, 421},      {iepB5, 501, 709},
    {iepLetter, 612, 792}, {iepLegal, 612, 1008}, {iepLedger, 1224, 792}, {iepTabloid, 792, 1224},
};
}  // namespace

bool IEPaperSizeDimensions(TIOPDFPaperSize Size, int& Width, int& Height) {
    for (const TPaperEntry& e : kPaperSizes)
        if (e.Size == Size) {
            Width = e.Width, Height = e.Height;
            return true;
        }
    // Sizes not in the table, such as iepAuto and iepUnknown, report 0 x 0.
    Width = Height = 0;
    return false;
}

TIOPDFPaperSize IEPaperSizeOf(int Width, int Height) {
    for (const TPaperEntry& e : kPaperSizes)
        if (e.Width == Width && e.Height == Height) return e.Size;
    // For example, 0 x 0 gives iepAuto and 600 x 800 gives iepUnknown.
    return Width == 0 && Height == 0 ? iepAuto : iepUnknown;
}

TIOPDFPaperSize TIOParams::PDF_PaperSize() const {
    return IEPaperSizeOf(PDF_PaperWidth, PDF_PaperHeight);
}

void TIOParams::SetPDF_PaperSize(TIOPDFPaperSize Value) {
    int w, h;
    // iepAuto and iepUnknown are not in the table, so they leave the width and height untouched.
    if (IEPaperSizeDimensions(Value, w, h)) PDF_PaperWidth = w, PDF_PaperHeight = h;
}

TIOPDFPaperSize TIOParams::PS_PaperSize() const {
    const TIOPDFPaperSize size = IEPaperSizeOf(PS_PaperWidth, PS_PaperHeight);
    // Unlike PDF, a PostScript size of 0 x 0 reads as iepUnknown.
    return size == iepAuto ? iepUnknown : size;
}

void TIOParams::SetPS_PaperSize(TIOPDFPaperSize Value) {
    int w, h;
    if (IEPaperSizeDimensions(Value, w, h)) PS_PaperWidth = w, PS_PaperHeight = h;
}

void TIOParams::SetImageIndex(int Value) {
    // One index is copied into every format's own image index.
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
    // A tag is listed when its value differs from its unset value; int fields widen to double
    // exactly, so the comparison holds for them too.
    auto Num = [&](int Tag, double V, double Unset) {
        if (V != Unset) T.push_back(Tag);
    };
    auto Txt = [&](int Tag, const std::string& S) {
        if (!S.empty()) T.push_back(Tag);
    };
    Num(33434, EXIF_ExposureTime, -1);
    Num(33437, EXIF_FNumber, -1);
    Num(34850, EXIF_ExposureProgram, -1);
    // The ISO tag counts as set when either of its two entries is non-zero.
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
    // The subject area counts as set by its second entry alone.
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
    // The subject location is listed only when both coordinates are set.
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

}  // namespace tessaly
