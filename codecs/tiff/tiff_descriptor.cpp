// TIFF, and camera raw files, which are TIFF-structured (known by their content, not read).
#include <span>

#include "codecs/tiff/tiff_detect.h"
#include "codecs/tiff/tiff_read.h"
#include "codecs/tiff/tiff_write.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// The stream header of a TIFF stream save, then HD Photo's test (its files are TIFF-like) runs
// before the TIFF test, and the camera-raw test (a TIFF-structured raw file) after it.
constexpr TIEDetectStep kDetectTIFF[] = {{70, 12, "TIFF", 5}, {90, 20}};
constexpr TIEDetectStep kDetectRaw[] = {{100, 20}};
constexpr TIESaveOption kOptions[] = {
    // ioTIFF_UNKNOWN is what the reader reports for a compression it does not know; the
    // writer stores it uncompressed, which the first entry already offers.
    {.Field = "TIFF_Compression", .Caption = "Kompression", .Hidden = "ioTIFF_UNKNOWN"},
    {.Field = "TIFF_JPEGQuality",
     .Caption = "JPEG-Qualität",
     .EnabledBy = "TIFF_Compression",
     .EnabledFor = "ioTIFF_JPEG|ioTIFF_OLDJPEG"},
    {.Field = "TIFF_ZIPCompression",
     .Caption = "Deflate-Stufe",
     .ToolTip = "0 = am schnellsten, 1 = Standard, 2 = am kleinsten",
     .EnabledBy = "TIFF_Compression",
     .EnabledFor = "ioTIFF_ZIP|ioTIFF_DEFLATE"},
};
constexpr TIEDepthChoice kDepths[] = {kIEDepthTrueColour, kIEDepthTrueColourAlpha, kIEDepth256,
                                      kIEDepth16, kIEDepth2};
constexpr TIEOutputChoice kOutput{.Position = 7,
                                  .Caption = "TIFF (Tagged Image File Format)",
                                  .Word = "tif",
                                  .Extension = ".tif",
                                  .Options = kOptions,
                                  .Depths = kDepths};
constexpr const char* kRawSaveExtensions =
    "*.CRW;*.CR2;*.DNG;*.NEF;*.RAW;*.RAF;*.X3F;*.ORF;*.SRF;*.MRW;*.DCR;*.BAY;*.PEF;*.SR2;*.ARW;*."
    "KDC;*.MEF;*.3FR;*.K25;*.ERF;*.CAM;*.CS1;*.DC2;*.DCS;*.FFF;*.MDC;*.MOS;*.NRW;*.PTX;*.PXN;*.RDC;"
    "*.RW2;*.RWL;*.IIQ;*.SRW";
constexpr const char* kRawExtensions =
    "CRW;CR2;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;DC2;"
    "DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";

const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioTIFF,
        .Read = IEReadTIFF,
        .Write = IEWriteTIFF,
        .Test = IsTIFF,
        .RegistryRank = 10,
        .FullName = "TIFF Image",
        .Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
        .SuitableExtension = "tiff",
        .DialogPage = IEDialogPage(ppTIFF),
        .MimeType = "image/tiff",
        .SaveRank = 80,
        .SaveExtensions = "*.TIF;*.TIFF;*.FAX;*.G3F;*.G3N",
        .Detect = kDetectTIFF,
        .StreamHeaderTag = "TIFF",
        .HeaderRequired = true,
        .OptionPrefix = "TIFF",
        .Output = &kOutput,
        .Streams = true,
        .MultiPage = true,
        .WritePages = IEWriteTIFFPages,
        .Metadata = iemEXIF | iemICC | iemXMP | iemIPTC,
    },
    {
        .FileType = ioRAW,
        .Test = IsCameraRaw,
        .RegistryRank = 210,
        .FullName = "Camera Raw Image",
        .Extensions = kRawExtensions,
        .SuitableExtension = "raw",
        .MimeType = "image/x-dcraw",
        .SaveRank = 300,
        .SaveExtensions = kRawSaveExtensions,
        .Detect = kDetectRaw,
        .OptionPrefix = "RAW",
    },
};

}  // namespace

std::span<const TIEFormatDescriptor> TiffFormats() { return kFormats; }

}  // namespace tessaly
