// TIOParams: everything about a picture file that is not pixels: name and type, size, depth,
// resolution, the options of each format and the metadata read from or written to the file.
//
// Plain fields are public members named as the options are known to users (JPEG_Quality,
// TIFF_Compression, ...). The few fields whose setting has side effects are private
// (fDpiX, ...) behind a getter of the plain name and a Set... setter:
//   SetDpiX/SetDpiY/SetDpi      also set EXIF_XResolution/EXIF_YResolution
//   SetEXIF_XResolution/Y       also set DpiX/DpiY (truncated)
//   SetImageIndex               also sets TIFF_, DCX_, GIF_, ICO_ and CUR_ImageIndex
//   SetEnableAdjustOrientation  also sets TIFF_ and JPEG_EnableAdjustOrientation
//   SetTIFF_Orientation/SetEXIF_Orientation keep both equal
//
// The field table (IOParamsFields) names every field with its type and prints it as text or
// sets it from text; the command line (-o/-i FIELD=VALUE, info) and the save-options dialog
// go through it, so a new field belongs in the table in params_fields.cpp too (and a new
// enumeration in its list of value names there).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/bitmap.h"
#include "image/color_convert.h"
#include "image/global_settings.h"
#include "image/icc.h"
#include "image/pixel_format.h"

namespace tessaly {

class TIELayerList;

// ---- Enumerations of the format options (values are stored in files and option texts).

enum TIOJPEGColorspace : int {
    ioJPEG_RGB = 0,
    ioJPEG_GRAYLEV = 1,
    ioJPEG_YCbCr = 2,
    ioJPEG_CMYK = 3,
    ioJPEG_YCbCrK = 4
};
enum TIOJPEGDctMethod : int { ioJPEG_ISLOW = 0, ioJPEG_IFAST = 1, ioJPEG_FLOAT = 2 };
enum TIOJPEGCromaSubsampling : int { ioJPEG_MEDIUM = 0, ioJPEG_HIGH = 1, ioJPEG_NONE = 2 };
enum TIOJPEGScale : int {
    ioJPEG_AUTOCALC = 0,
    ioJPEG_FULLSIZE = 1,
    ioJPEG_HALF = 2,
    ioJPEG_QUARTER = 3,
    ioJPEG_EIGHTH = 4
};
enum TIOPNGFilter : int {
    ioPNG_FILTER_NONE = 0,
    ioPNG_FILTER_SUB = 1,
    ioPNG_FILTER_PAETH = 2,
    ioPNG_FILTER_UP = 3,
    ioPNG_FILTER_AVG = 4,
    ioPNG_FILTER_ALL = 5
};
enum TIOBMPVersion : int {
    ioBMP_BM = 0,
    ioBMP_BM3 = 1,
    ioBMP_BMOS2V1 = 2,
    ioBMP_BMOS2V2 = 3,
    ioBMP_V4 = 4,
    ioBMP_V5 = 5
};
enum TIOBMPCompression : int { ioBMP_UNCOMPRESSED = 0, ioBMP_RLE = 1 };
enum TIEGIFAction : int {
    ioGIF_None = 0,
    ioGIF_DontRemove = 1,
    ioGIF_DrawBackground = 2,
    ioGIF_RestorePrev = 3
};
enum TIOPCXCompression : int { ioPCX_UNCOMPRESSED = 0, ioPCX_RLE = 1 };
enum TIOTIFFCompression : int {
    ioTIFF_UNCOMPRESSED = 0,
    ioTIFF_CCITT1D = 1,
    ioTIFF_G3FAX1D = 2,
    ioTIFF_G3FAX2D = 3,
    ioTIFF_G4FAX = 4,
    ioTIFF_LZW = 5,
    ioTIFF_OLDJPEG = 6,
    ioTIFF_JPEG = 7,
    ioTIFF_PACKBITS = 8,
    ioTIFF_ZIP = 9,
    ioTIFF_DEFLATE = 10,
    ioTIFF_UNKNOWN = 11
};
enum TIOTIFFPhotometInterpret : int {
    ioTIFF_WHITEISZERO = 0,
    ioTIFF_BLACKISZERO = 1,
    ioTIFF_RGB = 2,
    ioTIFF_RGBPALETTE = 3,
    ioTIFF_TRANSPMASK = 4,
    ioTIFF_CMYK = 5,
    ioTIFF_YCBCR = 6,
    ioTIFF_CIELAB = 7
};
enum TIOByteOrder : int { ioBigEndian = 0, ioLittleEndian = 1 };
enum TIOJ2000ColorSpace : int { ioJ2000_GRAYLEV = 0, ioJ2000_RGB = 1, ioJ2000_YCbCr = 2 };
enum TIOJ2000ScalableBy : int { ioJ2000_Rate = 0, ioJ2000_Resolution = 1 };
enum TIOPSCompression : int { ioPS_RLE = 0, ioPS_G4FAX = 1, ioPS_G3FAX2D = 2, ioPS_JPEG = 3 };
enum TIOPDFCompression : int {
    ioPDF_UNCOMPRESSED = 0,
    ioPDF_RLE = 1,
    ioPDF_G4FAX = 2,
    ioPDF_G3FAX2D = 3,
    ioPDF_JPEG = 4,
    ioPDF_LZW = 5
};
// Paper sizes of the PDF and PostScript pages (see IEPaperSizeDimensions).
enum TIOPDFPaperSize : int {
    iepA0 = 0,
    iepA1 = 1,
    iepA2 = 2,
    iepA3 = 3,
    iepA4 = 4,
    iepA5 = 5,
    iepA6 = 6,
    iepB5 = 7,
    iepLetter = 8,
    iepLegal = 9,
    iepLedger = 10,
    iepTabloid = 11,
    iepAuto = 12,     // 0 x 0: setting it leaves the sizes as they are
    iepUnknown = 13,  // a size not in the table; setting it leaves the sizes as they are
};
// Width and height in points of a paper size; false (0 x 0) for iepAuto and iepUnknown.
bool IEPaperSizeDimensions(TIOPDFPaperSize Size, int& Width, int& Height);
// The paper size of that width and height: a table entry, iepAuto for 0 x 0, else iepUnknown.
TIOPDFPaperSize IEPaperSizeOf(int Width, int Height);
enum TIERAWInterpolation : int { ieRAWInterpolationLinear = 0 };
enum TIEDicomRange : int { iedrAdjust = 0 };

// Items of ResetInfo (bit values); an empty set means all of them.
enum TIEResetInfoItem : uint32_t {
    ierAnnotations = 1,
    ierDicomTags = 2,
    ierEXIF = 4,
    ierICC = 8,
    ierIPTC = 16,
    ierJPEGMarkers = 32,  // without ierICC, segments carrying the ICC profile are kept
    ierXMP = 64,
    ierOtherTextMeta = 128,
};
using TIEResetInfoSet = uint32_t;

// ---- Metadata holders.

// APPn and COM segments of a JPEG file, in file order. Data excludes the marker and the
// length word, so at most 65,533 bytes.
struct TIEMarker {
    uint8_t MarkerType = 0;  // 0xE0..0xEF, 0xFE
    std::vector<uint8_t> Data;
};
class TIEMarkerList {
  public:
    static constexpr size_t MaxDataLength = 65533;
    int Count() const { return int(fItems.size()); }
    const TIEMarker& operator[](int Index) const { return fItems[size_t(Index)]; }
    TIEMarker& operator[](int Index) { return fItems[size_t(Index)]; }
    // Appends a segment; data longer than MaxDataLength is cut. Returns its index.
    int AddMarker(uint8_t MarkerType, std::span<const uint8_t> Data);
    void InsertMarker(int Index, uint8_t MarkerType, std::span<const uint8_t> Data);
    void DeleteMarker(int Index);
    // Index of the first segment of that type at or after From, or -1.
    int IndexOf(uint8_t MarkerType, int From = 0) const;
    void Clear() { fItems.clear(); }
    bool operator==(const TIEMarkerList&) const = default;

  private:
    std::vector<TIEMarker> fItems;
};

// IPTC records (record number, data set number, data).
struct TIEIPTCInfo {
    int Recnum = 0;
    int Dataset = 0;
    std::vector<uint8_t> Data;
    bool operator==(const TIEIPTCInfo&) const = default;
};
struct TIEIPTCInfoList {
    std::vector<TIEIPTCInfo> Items;
    bool UserChanged = false;
    void Clear() {
        Items.clear();
        UserChanged = false;
    }
    bool operator==(const TIEIPTCInfoList&) const = default;
};

// Vector annotations stored in a file (kept as the raw bytes read; never set by this program).
struct TIEImagingAnnot {
    std::vector<uint8_t> Raw;
    void Clear() { Raw.clear(); }
    bool operator==(const TIEImagingAnnot&) const = default;
};
struct TIEPictureAnnot {
    std::vector<uint8_t> Raw;
    void Clear() { Raw.clear(); }
    bool operator==(const TIEPictureAnnot&) const = default;
};

// The LZW coder types (TIETIFFLZWCompFunc and the others) are declared with the settings
// object that holds their process-wide defaults (image/global_settings.h).

struct TIOICOSize {
    int ww = 0;
    int hh = 0;
    bool operator==(const TIOICOSize&) const = default;
};

// Owns an optional picture (the EXIF thumbnail); copying copies the picture.
class TIEBitmapHolder {
  public:
    TIEBitmapHolder() = default;
    TIEBitmapHolder(const TIEBitmapHolder& Other);
    TIEBitmapHolder& operator=(const TIEBitmapHolder& Other);
    TIEBitmapHolder(TIEBitmapHolder&&) noexcept = default;
    TIEBitmapHolder& operator=(TIEBitmapHolder&&) noexcept = default;
    TIEBitmap* get() const { return fBitmap.get(); }
    TIEBitmap* operator->() const { return fBitmap.get(); }
    TIEBitmap& operator*() const { return *fBitmap; }
    explicit operator bool() const { return fBitmap != nullptr; }
    // The picture, created empty when there is none.
    TIEBitmap& Create();
    void reset() { fBitmap.reset(); }

  private:
    std::unique_ptr<TIEBitmap> fBitmap;
};

// Who owns the record: decides the resolution defaults of SetDefaultParams.
enum TIOParamsOwner : uint8_t { iepoNone = 0, iepoPictureIO = 1, iepoBitmap = 2 };

class TIOParams {
  public:
    explicit TIOParams(TIOParamsOwner Owner = iepoNone, const TIEBitmap* AttachedBitmap = nullptr);
    // Copies are complete copies (holders and profiles included).
    TIOParams(const TIOParams& Source) = default;
    TIOParams& operator=(const TIOParams& Source) = default;

    // The values of the option fields that format families define (IEFamilyField), by field
    // name, as checked text; a field not set here has its default.
    std::map<std::string, std::string, std::less<>> FormatOptions;
    // A family field's value (its default when not set; 0, false or "" for an unknown name).
    // For an enumeration, FormatOptionInt gives the index of its value name.
    std::string FormatOptionText(std::string_view Name) const;
    int FormatOptionInt(std::string_view Name) const;
    double FormatOptionDouble(std::string_view Name) const;
    bool FormatOptionBool(std::string_view Name) const;
    ~TIOParams() = default;

    // Every field back to its default.
    void SetDefaultParams();
    // Clears metadata before a load (Items: set of TIEResetInfoItem bits; 0 = all).
    void ResetInfo(TIEResetInfoSet Items = 0);
    // Clears every EXIF field (and the first EXIF APP1 segment of JPEG_MarkerList).
    void ResetEXIF();
    // Copies every field and the contents of the holders; keeps this record's owner.
    void Assign(const TIOParams& Source);
    void FreeColorMap();

    // The profiles as the colour converter takes them (pointers into this record).
    TIECMSProfiles CMSProfiles();

    // The picture whose size SetDefaultParams takes for Width and Height (may be null).
    void SetAttachedBitmap(const TIEBitmap* Bitmap) { fAttachedBitmap = Bitmap; }

    // The layers shown beside the picture (the attached picture view), or null: the layered
    // writers store them and the PSD reader fills them. Set by TPictureIO::AttachLayers. The
    // binding belongs to this record: SetDefaultParams and Assign keep it, and a copy of the
    // record is not bound.
    TIELayerList* AttachedLayers() const { return fLayers.List; }
    void SetAttachedLayers(TIELayerList* Layers) { fLayers.List = Layers; }

    // ---- Fields with side effects.
    int DpiX() const { return fDpiX; }
    int DpiY() const { return fDpiY; }
    void SetDpiX(int Value);
    void SetDpiY(int Value);
    void SetDpi(int Value);
    int ImageIndex() const { return fImageIndex; }
    void SetImageIndex(int Value);
    bool EnableAdjustOrientation() const { return fEnableAdjustOrientation; }
    void SetEnableAdjustOrientation(bool Value);
    int TIFF_Orientation() const { return fTIFF_Orientation; }
    void SetTIFF_Orientation(int Value);
    int EXIF_Orientation() const { return fEXIF_Orientation; }
    void SetEXIF_Orientation(int Value);
    double EXIF_XResolution() const { return fEXIF_XResolution; }
    double EXIF_YResolution() const { return fEXIF_YResolution; }
    void SetEXIF_XResolution(double Value);
    void SetEXIF_YResolution(double Value);

    // The paper size of PDF_PaperWidth x PDF_PaperHeight (iepAuto for 0 x 0); setting a table
    // entry sets both, iepAuto and iepUnknown leave them.
    TIOPDFPaperSize PDF_PaperSize() const;
    void SetPDF_PaperSize(TIOPDFPaperSize Value);
    // The same for PS_PaperWidth x PS_PaperHeight, where 0 x 0 reads as iepUnknown.
    TIOPDFPaperSize PS_PaperSize() const;
    void SetPS_PaperSize(TIOPDFPaperSize Value);

    // Tag numbers of the EXIF fields that hold a value other than their unset value.
    std::vector<int> EXIF_Tags() const;

    // ---- General fields.
    std::string FileName;  // UTF-8 path of the last file load or save
    int FileType = 0;
    int Width = 0;
    int Height = 0;
    int OriginalWidth = 0;
    int OriginalHeight = 0;
    int BitsPerSample = 8;
    int SamplesPerPixel = 3;
    int ImageCount = 0;
    bool GetThumbnail = false;
    bool GetMetaData = true;
    bool IsResource = false;
    bool NativePixelFormat = false;
    // Load option: the bytes a load may hold at once (see TIELoadLimits::MaxImageBytes); 0 takes
    // the process setting. A number, so that sizes beyond 2^31 can be given.
    double MaxImageBytes = 0;
    std::vector<TRGB> ColorMap;
    int ColorMapCount = 0;
    TIEICC InputICC;
    TIEICC OutputICC;
    TIEICC DefaultICC;

    // ---- JPEG.
    TIOJPEGColorspace JPEG_ColorSpace = ioJPEG_YCbCr;
    int JPEG_Quality = 80;
    TIOJPEGDctMethod JPEG_DCTMethod = ioJPEG_ISLOW;
    TIOJPEGCromaSubsampling JPEG_CromaSubsampling = ioJPEG_HIGH;
    bool JPEG_OptimalHuffman = false;
    int JPEG_Smooth = 0;
    bool JPEG_Progressive = false;
    TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
    int JPEG_Scale_Used = 1;
    TIEMarkerList JPEG_MarkerList;
    int JPEG_WarningTot = 0;
    int JPEG_WarningCode = 0;
    bool JPEG_EnableAdjustOrientation = false;
    bool JPEG_GetExifThumbnail = false;

    // ---- PNG.
    bool PNG_Interlaced = false;
    TRGB PNG_Background{0, 0, 0};
    TIOPNGFilter PNG_Filter = ioPNG_FILTER_NONE;
    int PNG_Compression = 5;
    std::vector<std::string> PNG_TextKeys;
    std::vector<std::string> PNG_TextValues;

    // ---- BMP.
    TIOBMPVersion BMP_Version = ioBMP_BM3;
    TIOBMPCompression BMP_Compression = ioBMP_UNCOMPRESSED;
    bool BMP_HandleTransparency = false;

    // ---- GIF.
    std::string GIF_Version = "GIF89a";
    int GIF_ImageIndex = 0;
    int GIF_XPos = 0;
    int GIF_YPos = 0;
    int GIF_DelayTime = 0;
    bool GIF_FlagTranspColor = false;
    bool GIF_Interlaced = false;
    TRGB GIF_TranspColor{0, 0, 0};
    TRGB GIF_Background{0, 0, 0};
    int GIF_WinWidth = 0;
    int GIF_WinHeight = 0;
    int GIF_Ratio = 0;
    int GIF_ImageCount = 0;
    // How often an animation repeats, as its application extension says (0: for ever); -1
    // when the file has none (it plays once). Written with an animation of several frames.
    int GIF_LoopCount = -1;
    std::vector<std::string> GIF_Comments;
    TIEGIFAction GIF_Action = ioGIF_DrawBackground;
    bool GIF_RAWLoad = false;
    TIEGIFLZWDecompFunc GIF_LZWDecompFunc = nullptr;
    TIEGIFLZWCompFunc GIF_LZWCompFunc = nullptr;

    // ---- PCX and DCX.
    int PCX_Version = 5;
    TIOPCXCompression PCX_Compression = ioPCX_RLE;
    int DCX_ImageIndex = 0;

    // ---- TGA.
    int TGA_XPos = 0;
    int TGA_YPos = 0;
    bool TGA_Compressed = true;
    std::string TGA_Descriptor;
    std::string TGA_Author;
    std::string TGA_ImageName;
    std::time_t TGA_Date = 0;  // seconds since the epoch, local time of the reset
    TRGB TGA_Background{0, 0, 0};
    double TGA_AspectRatio = 1.0;
    double TGA_Gamma = 2.2;
    bool TGA_GrayLevel = false;

    // ---- TIFF.
    TIOTIFFCompression TIFF_Compression = ioTIFF_UNCOMPRESSED;
    TIOTIFFPhotometInterpret TIFF_PhotometInterpret = ioTIFF_RGB;
    int TIFF_PlanarConf = 1;
    int TIFF_ImageIndex = 0;
    int TIFF_SubIndex = -1;
    int TIFF_GetTile = -1;
    int TIFF_PageNumber = -1;
    int TIFF_PageCount = -1;
    int TIFF_NewSubfileType = 0;
    int TIFF_XPos = 0;
    int TIFF_YPos = 0;
    int TIFF_StripCount = 0;
    int TIFF_ImageCount = 0;
    std::string TIFF_DocumentName;
    std::string TIFF_ImageDescription;
    std::string TIFF_PageName;
    bool TIFF_EnableAdjustOrientation = false;
    int TIFF_JPEGQuality = 80;
    TIOJPEGColorspace TIFF_JPEGColorSpace = ioJPEG_YCbCr;
    int TIFF_ZIPCompression = 1;
    int TIFF_FillOrder = 1;
    TIOByteOrder TIFF_ByteOrder = ioLittleEndian;
    bool TIFF_BigTIFF = false;
    std::vector<uint8_t> TIFF_PhotoshopImageResources;
    std::vector<uint8_t> TIFF_PhotoshopImageSourceData;
    TIETIFFLZWDecompFunc TIFF_LZWDecompFunc = nullptr;
    TIETIFFLZWCompFunc TIFF_LZWCompFunc = nullptr;

    // ---- JPEG 2000.
    TIOJ2000ColorSpace J2000_ColorSpace = ioJ2000_RGB;
    double J2000_Rate = 0.95;
    TIOJ2000ScalableBy J2000_ScalableBy = ioJ2000_Rate;
    int J2000_SubSamplingH = 1;
    int J2000_SubSamplingV = 1;
    int J2000_Reduce = 0;
    double J2000_Quality = 100.0;

    // ---- ICO and CUR.
    int ICO_ImageIndex = 0;
    TRGB ICO_Background{255, 255, 255};
    TRGB CUR_Background{255, 255, 255};
    std::array<TIOICOSize, 16> ICO_Sizes{};
    std::array<int, 16> ICO_BitCount{8};
    int CUR_ImageIndex = 0;
    int CUR_XHotSpot = 0;
    int CUR_YHotSpot = 0;

    // ---- PostScript and PDF.
    int PS_PaperWidth = 595;
    int PS_PaperHeight = 842;
    TIOPSCompression PS_Compression = ioPS_G4FAX;
    std::string PS_Title = "No Title";
    int PDF_PaperWidth = 595;
    int PDF_PaperHeight = 842;
    int PDF_PageMargin = 0;
    TIOPDFCompression PDF_Compression = ioPDF_G4FAX;
    std::string PDF_Title;
    std::string PDF_Author;
    std::string PDF_Subject;
    std::string PDF_Keywords;
    std::string PDF_Creator;
    std::string PDF_Producer;

    // ---- SVG, PSD, HD Photo, portable pixmaps, camera raw, DICOM.
    int SVG_ImageCompression = 8;
    bool PSD_LoadLayers = false;
    bool PSD_ReplaceLayers = true;
    bool PSD_HasMergedImage = true;
    bool PSD_HasPremultipliedAlpha = false;
    bool PSD_LargeDocumentFormat = false;
    std::string PSD_SelectLayer;
    double HDP_ImageQuality = 0.9;
    bool HDP_Lossless = false;
    std::vector<std::string> PXM_Comments;
    bool RAW_AutoAdjustColors = false;
    bool RAW_HalfSize = false;
    bool RAW_GetEmbeddedJpeg = false;
    TIERAWInterpolation RAW_Interpolation = ieRAWInterpolationLinear;
    bool RAW_QuickInterpolate = true;
    bool RAW_UseAutoWB = false;
    bool RAW_UseCameraWB = false;
    TIEDicomRange DICOM_Range = iedrAdjust;
    // WebP output: quality 0-100 (libwebp's scale; for lossless, how hard it compresses).
    int WEBP_Quality = 80;
    bool WEBP_Lossless = false;

    // ---- Metadata.
    TIEIPTCInfoList IPTC_Info;
    std::string XMP_Info;
    TIEImagingAnnot ImagingAnnot;
    TIEPictureAnnot PictureAnnot;

    // ---- EXIF (unset: -1 for most numbers, 0 or -1000 where noted, "" for texts).
    bool EXIF_HasEXIFData = false;
    TIEBitmapHolder EXIF_Bitmap;          // the thumbnail, or null
    std::vector<uint8_t> EXIF_MakerNote;  // raw maker note
    // Fingerprint of the EXIF fields as parsed from the loaded JPEG EXIF segment (0: none); the
    // JPEG writer keeps that segment while the fields still match it (codecs/exif/exif_write.h).
    uint64_t EXIF_LoadedFingerprint = 0;
    std::string EXIF_ImageDescription;
    std::string EXIF_Make;
    std::string EXIF_Model;
    int EXIF_ResolutionUnit = 0;  // unset 0
    std::string EXIF_Software;
    std::string EXIF_Artist;
    std::string EXIF_DateTime;
    std::array<double, 2> EXIF_WhitePoint{-1, -1};
    std::array<double, 6> EXIF_PrimaryChromaticities{-1, -1, -1, -1, -1, -1};
    std::array<double, 3> EXIF_YCbCrCoefficients{-1, -1, -1};
    int EXIF_YCbCrPositioning = -1;
    std::array<double, 6> EXIF_ReferenceBlackWhite{-1, -1, -1, -1, -1, -1};
    std::string EXIF_Copyright;
    int EXIF_XPRating = -1;
    std::string EXIF_XPTitle;  // UTF-8; written as UTF-16
    std::string EXIF_XPComment;
    std::string EXIF_XPAuthor;
    std::string EXIF_XPKeywords;
    std::string EXIF_XPSubject;
    double EXIF_ExposureTime = -1;
    double EXIF_FNumber = -1;
    int EXIF_ExposureProgram = -1;
    std::array<int, 2> EXIF_ISOSpeedRatings{0, 0};  // unset 0
    std::string EXIF_ExifVersion;
    std::string EXIF_DateTimeOriginal;
    std::string EXIF_DateTimeDigitized;
    double EXIF_CompressedBitsPerPixel = 0;  // unset 0
    double EXIF_ShutterSpeedValue = -1;
    double EXIF_ApertureValue = -1;
    double EXIF_BrightnessValue = -1000;    // unset -1000
    double EXIF_ExposureBiasValue = -1000;  // unset -1000
    double EXIF_MaxApertureValue = -1000;   // unset -1000
    double EXIF_SubjectDistance = -1;
    int EXIF_MeteringMode = -1;
    int EXIF_LightSource = -1;
    int EXIF_Flash = -1;
    double EXIF_FocalLength = -1;
    std::array<int, 4> EXIF_SubjectArea{-1, -1, -1, -1};
    std::string EXIF_UserComment;      // UTF-8
    std::string EXIF_UserCommentCode;  // 8 characters, e.g. "ASCII\0\0\0" or "UNICODE\0"
    std::string EXIF_SubsecTime;
    std::string EXIF_SubsecTimeOriginal;
    std::string EXIF_SubsecTimeDigitized;
    std::string EXIF_FlashPixVersion;
    int EXIF_ColorSpace = -1;
    int EXIF_ExifImageWidth = 0;   // unset 0
    int EXIF_ExifImageHeight = 0;  // unset 0
    std::string EXIF_RelatedSoundFile;
    double EXIF_FocalPlaneXResolution = -1;
    double EXIF_FocalPlaneYResolution = -1;
    int EXIF_FocalPlaneResolutionUnit = -1;
    int EXIF_SubjectLocationX = -1;
    int EXIF_SubjectLocationY = -1;
    double EXIF_ExposureIndex = -1;
    int EXIF_SensingMethod = -1;
    int EXIF_FileSource = -1;
    int EXIF_SceneType = -1;
    int EXIF_ExposureMode = -1;
    int EXIF_WhiteBalance = -1;
    double EXIF_DigitalZoomRatio = -1;
    int EXIF_FocalLengthIn35mmFilm = -1;
    int EXIF_SceneCaptureType = -1;
    int EXIF_GainControl = -1;
    int EXIF_Contrast = -1;
    int EXIF_Saturation = -1;
    int EXIF_Sharpness = -1;
    int EXIF_SubjectDistanceRange = -1;
    std::string EXIF_ImageUniqueID;
    std::string EXIF_CameraOwnerName;
    std::string EXIF_BodySerialNumber;
    std::string EXIF_LensMake;
    std::string EXIF_LensModel;
    std::string EXIF_LensSerialNumber;
    double EXIF_Gamma = -1;
    std::string EXIF_InteropIndex;
    std::string EXIF_InteropVersion;
    // GPS (numbers unset 0).
    std::string EXIF_GPSVersionID;  // dot-separated numbers, e.g. "2.2.0.0"
    std::string EXIF_GPSLatitudeRef;
    double EXIF_GPSLatitudeDegrees = 0;
    double EXIF_GPSLatitudeMinutes = 0;
    double EXIF_GPSLatitudeSeconds = 0;
    std::string EXIF_GPSLongitudeRef;
    double EXIF_GPSLongitudeDegrees = 0;
    double EXIF_GPSLongitudeMinutes = 0;
    double EXIF_GPSLongitudeSeconds = 0;
    std::string EXIF_GPSAltitudeRef;
    double EXIF_GPSAltitude = 0;
    double EXIF_GPSTimeStampHour = 0;
    double EXIF_GPSTimeStampMinute = 0;
    double EXIF_GPSTimeStampSecond = 0;
    std::string EXIF_GPSSatellites;
    std::string EXIF_GPSStatus;
    std::string EXIF_GPSMeasureMode;
    double EXIF_GPSDOP = 0;
    std::string EXIF_GPSSpeedRef;
    double EXIF_GPSSpeed = 0;
    std::string EXIF_GPSTrackRef;
    double EXIF_GPSTrack = 0;
    std::string EXIF_GPSImgDirectionRef;
    double EXIF_GPSImgDirection = 0;
    std::string EXIF_GPSMapDatum;
    std::string EXIF_GPSDestLatitudeRef;
    double EXIF_GPSDestLatitudeDegrees = 0;
    double EXIF_GPSDestLatitudeMinutes = 0;
    double EXIF_GPSDestLatitudeSeconds = 0;
    std::string EXIF_GPSDestLongitudeRef;
    double EXIF_GPSDestLongitudeDegrees = 0;
    double EXIF_GPSDestLongitudeMinutes = 0;
    double EXIF_GPSDestLongitudeSeconds = 0;
    std::string EXIF_GPSDestBearingRef;
    double EXIF_GPSDestBearing = 0;
    std::string EXIF_GPSDestDistanceRef;
    double EXIF_GPSDestDistance = 0;
    std::string EXIF_GPSDateStamp;

    // ---- Field table access by name (see IOParamsFields).
    // Prints the field as text; false when there is no such field.
    bool GetFieldText(std::string_view Name, std::string& Value) const;
    // Sets the field from text; false with a message in Error for an unknown field, a value
    // that does not parse or is out of range, or a field that cannot be set from text.
    bool SetFieldText(std::string_view Name, std::string_view Value, std::string& Error);

  private:
    struct RawTag {};
    // Members at their initial values, without SetDefaultParams (for the blank record).
    explicit TIOParams(RawTag) : fOwner(iepoNone), fAttachedBitmap(nullptr) {}
    static const TIOParams& Blank();
    TIOParamsOwner fOwner;
    const TIEBitmap* fAttachedBitmap;
    // Copying a record leaves the binding of the target as it was.
    struct TLayersBinding {
        TIELayerList* List = nullptr;
        TLayersBinding() = default;
        TLayersBinding(const TLayersBinding&) {}
        TLayersBinding& operator=(const TLayersBinding&) { return *this; }
    } fLayers;
    int fDpiX = 300;
    int fDpiY = 300;
    int fImageIndex = 0;
    bool fEnableAdjustOrientation = false;
    int fTIFF_Orientation = 1;
    int fEXIF_Orientation = 0;
    double fEXIF_XResolution = 0;
    double fEXIF_YResolution = 0;
};

// ---- The field table.

enum TIOParamType : uint8_t {
    iptInteger,   // "75", "-1"
    iptDouble,    // "0.95" (point as decimal separator)
    iptBoolean,   // "true"/"false" (also 1/0, yes/no on input)
    iptText,      // as is
    iptEnum,      // the value's name ("ioTIFF_LZW"); its number is accepted on input
    iptRGB,       // "r,g,b" in decimal, red first; "#rrggbb" accepted on input
    iptDateTime,  // "YYYY-MM-DD HH:MM:SS" (local time)
    iptList,      // texts, integers or pairs, separated by ";"
    iptHolder,    // metadata holders, profiles, functions: printed as a summary, read-only
};

struct TIOParamField {
    std::string_view Name;
    TIOParamType Type;
    // For iptEnum: the value names, indexed by value.
    std::span<const std::string_view> EnumNames;
    std::string (*Get)(const TIOParams& Params);
    // Null for read-only fields. Returns false with a message in Error.
    bool (*Set)(TIOParams& Params, std::string_view Value, std::string& Error);
    // For numbers that Set accepts only within a range: the smallest and largest value.
    // Both 0 when any value of the type is accepted.
    double Minimum = 0;
    double Maximum = 0;
    // A field a format family defines (IEFamilyField): its value when none was set. Its
    // value lives in TIOParams::FormatOptions.
    std::string_view Default = {};

    bool HasRange() const { return Minimum < Maximum; }

    // The prefix before the first "_" ("JPEG" for JPEG_Quality), empty for general fields.
    std::string_view Prefix() const;
    // The field's value in a freshly made record, as text.
    std::string DefaultText() const;
};

// The field prefix of a file type's options ("JPEG" for 3, "J2000" for 13 and 14, "PCX" for
// 4 and 19, ...); empty for types without options of their own.
std::string_view IOParamsPrefixOfFileType(int FileType);

// Every field, general fields first, then by format prefix, then EXIF, then the fields of the
// installed codec table's formats (their descriptors' Fields).
std::span<const TIOParamField> IOParamsFields();
// Case-sensitive look-up by name; null when there is none.
const TIOParamField* IOParamsFindField(std::string_view Name);

// Option fields that a format family defines in its own folder, so that a new format needs
// no member here: the field's text lives in TIOParams::FormatOptions, checked on the way in
// by its type (and range or value names), and the codec reads it with FormatOptionInt,
// FormatOptionDouble, FormatOptionBool or FormatOptionText. A family lists its fields in its
// descriptor's Fields:
//     IEFamilyField<"JXL_Effort">(iptInteger, "7", 1, 9)
//     IEFamilyField<"JXL_Lossless">(iptBoolean, "false")
//     IEFamilyField<"AVIF_Chroma">(iptEnum, "420", 0, 0, kChromaNames)
template <size_t N>
struct TIEFieldName {
    char Text[N];
    constexpr TIEFieldName(const char (&S)[N]) {
        for (size_t i = 0; i < N; ++i) Text[i] = S[i];
    }
    constexpr std::string_view View() const { return {Text, N - 1}; }
};
std::string IEFamilyFieldText(const TIOParams& Params, std::string_view Name);
bool IEFamilyFieldSet(TIOParams& Params, std::string_view Name, std::string_view Value,
                      std::string& Error);
template <TIEFieldName Name>
std::string IEFamilyFieldGet(const TIOParams& Params) {
    return IEFamilyFieldText(Params, Name.View());
}
template <TIEFieldName Name>
bool IEFamilyFieldPut(TIOParams& Params, std::string_view Value, std::string& Error) {
    return IEFamilyFieldSet(Params, Name.View(), Value, Error);
}
template <TIEFieldName Name>
constexpr TIOParamField IEFamilyField(TIOParamType Type, std::string_view Default,
                                      double Minimum = 0, double Maximum = 0,
                                      std::span<const std::string_view> EnumNames = {}) {
    return {Name.View(), Type,    EnumNames, &IEFamilyFieldGet<Name>, &IEFamilyFieldPut<Name>,
            Minimum,     Maximum, Default};
}

}  // namespace tessaly
