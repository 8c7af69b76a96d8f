// The TIFF file structure shared by the reader, the writer and the EXIF code: field types,
// tag numbers, compression and photometric codes, and one directory entry as it is stored.
// No reader or writer state lives here.
#pragma once

#include <cstdint>

namespace tessaly::tiff {

// ---- Field types (TIFF 6.0, and the 64-bit types of BigTIFF).
enum TTIFFType : uint16_t {
    kTypeByte = 1,
    kTypeASCII = 2,
    kTypeShort = 3,
    kTypeLong = 4,
    kTypeRational = 5,
    kTypeSByte = 6,
    kTypeUndefined = 7,
    kTypeSShort = 8,
    kTypeSLong = 9,
    kTypeSRational = 10,
    kTypeFloat = 11,
    kTypeDouble = 12,
    kTypeIFD = 13,
    kTypeLong8 = 16,
    kTypeSLong8 = 17,
    kTypeIFD8 = 18,
};

// Bytes of one value of a field type; 0 for a type this code does not know.
constexpr int TypeSize(uint16_t Type) {
    switch (Type) {
        case kTypeByte:
        case kTypeASCII:
        case kTypeSByte:
        case kTypeUndefined:
            return 1;
        case kTypeShort:
        case kTypeSShort:
            return 2;
        case kTypeLong:
        case kTypeSLong:
        case kTypeFloat:
        case kTypeIFD:
            return 4;
        case kTypeRational:
        case kTypeSRational:
        case kTypeDouble:
        case kTypeLong8:
        case kTypeSLong8:
        case kTypeIFD8:
            return 8;
        default:
            return 0;
    }
}

// ---- Header.
constexpr uint16_t kClassicVersion = 42;
constexpr uint16_t kBigTIFFVersion = 43;

// ---- Tags of the image directory.
enum TTIFFTag : uint16_t {
    kTagNewSubfileType = 254,
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagFillOrder = 266,
    kTagDocumentName = 269,
    kTagImageDescription = 270,
    kTagMake = 271,
    kTagModel = 272,
    kTagStripOffsets = 273,
    kTagOrientation = 274,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagXResolution = 282,
    kTagYResolution = 283,
    kTagPlanarConfiguration = 284,
    kTagPageName = 285,
    kTagXPosition = 286,
    kTagYPosition = 287,
    kTagT4Options = 292,
    kTagT6Options = 293,
    kTagResolutionUnit = 296,
    kTagPageNumber = 297,
    kTagTransferFunction = 301,
    kTagSoftware = 305,
    kTagDateTime = 306,
    kTagArtist = 315,
    kTagPredictor = 317,
    kTagWhitePoint = 318,
    kTagPrimaryChromaticities = 319,
    kTagColorMap = 320,
    kTagTileWidth = 322,
    kTagTileLength = 323,
    kTagTileOffsets = 324,
    kTagTileByteCounts = 325,
    kTagSubIFDs = 330,
    kTagInkSet = 332,
    kTagExtraSamples = 338,
    kTagSampleFormat = 339,
    kTagJPEGTables = 347,
    kTagJPEGProc = 512,
    kTagJPEGInterchangeFormat = 513,
    kTagJPEGInterchangeFormatLength = 514,
    kTagJPEGRestartInterval = 515,
    kTagJPEGLosslessPredictors = 517,
    kTagJPEGPointTransforms = 518,
    kTagJPEGQTables = 519,
    kTagJPEGDCTables = 520,
    kTagJPEGACTables = 521,
    kTagYCbCrCoefficients = 529,
    kTagYCbCrSubSampling = 530,
    kTagYCbCrPositioning = 531,
    kTagReferenceBlackWhite = 532,
    kTagXMP = 700,
    kTagRating = 18246,
    kTagImagingAnnotations = 32932,
    kTagCopyright = 33432,
    kTagIPTC = 33723,
    kTagPhotoshopResources = 34377,
    kTagExifIFD = 34665,
    kTagICCProfile = 34675,
    kTagGPSIFD = 34853,
    kTagImageSourceData = 37724,
    kTagXPTitle = 40091,
    kTagXPComment = 40092,
    kTagXPAuthor = 40093,
    kTagXPKeywords = 40094,
    kTagXPSubject = 40095,
    kTagInteropIFD = 40965,
};

// ---- Compression codes.
enum TTIFFCompressionCode : uint16_t {
    kCompNone = 1,
    kCompCCITTRLE = 2,  // modified Huffman
    kCompCCITTFax3 = 3,
    kCompCCITTFax4 = 4,
    kCompLZW = 5,
    kCompOJPEG = 6,
    kCompJPEG = 7,
    kCompAdobeDeflate = 8,
    kCompPackBits = 32773,
    kCompDeflate = 32946,
};

// ---- Photometric interpretations.
enum TTIFFPhotometric : uint16_t {
    kPhotoWhiteIsZero = 0,
    kPhotoBlackIsZero = 1,
    kPhotoRGB = 2,
    kPhotoPalette = 3,
    kPhotoMask = 4,
    kPhotoSeparated = 5,  // CMYK
    kPhotoYCbCr = 6,
    kPhotoCIELab = 8,
};

// ---- Sample formats.
enum TTIFFSampleFormat : uint16_t {
    kSampleUInt = 1,
    kSampleInt = 2,
    kSampleFloat = 3,
};

// One directory entry as stored: 12 bytes in a classic file (count and value 32 bits), 20 in
// a BigTIFF file (64 bits). Value holds the raw value field in the file's byte order: the
// values themselves when they fit (4 or 8 bytes), else the offset of the values.
struct TTIFFEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint64_t Count = 0;
    uint8_t Value[8] = {};
};

}  // namespace tessaly::tiff
