// The EXIF fields of TIOParams and the TIFF directory entries that carry them: one row per
// field with its tag, directory, field type, number of values and unset value. The reader
// (exif_read) fills the fields from these rows; the writer builds its entries from them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "io/params.h"

namespace tessaly::exif {

enum class TExifIFD : uint8_t { Main, Exif, GPS, Interop };

enum class TExifKind : uint8_t {
    Number,       // Count numbers through Get/Set (the unset value when absent)
    Text,         // ASCII text
    WideText,     // UTF-16LE text in BYTE values (the XP tags), UTF-8 in the field
    VersionText,  // up to 4 characters stored inline (ExifVersion, FlashPixVersion, ...)
    GPSVersion,   // 4 BYTE values, "2.2.0.0" in the field
    NumberText,   // one BYTE value, its decimal text in the field (GPSAltitudeRef)
    UserComment,  // 8-byte character code, then the text
};

struct TExifField {
    uint16_t Tag;
    TExifIFD Ifd;
    uint16_t Type;  // the type written
    TExifKind Kind;
    uint8_t Count;  // values of a Number field
    std::string_view Name;
    double Unset;
    double (*Get)(const TIOParams& P, int Index);
    void (*Set)(TIOParams& P, int Index, double Value);
    std::string* (*Text)(TIOParams& P);
};

// Every row, main directory first, then the EXIF, GPS and interoperability directories.
std::span<const TExifField> ExifFields();

// Pointer tags of the sub-directories.
constexpr uint16_t kTagExifIFDPointer = 34665;
constexpr uint16_t kTagGPSIFDPointer = 34853;
constexpr uint16_t kTagInteropIFDPointer = 40965;
constexpr uint16_t kTagMakerNote = 37500;
constexpr uint16_t kTagUserComment = 37510;

}  // namespace tessaly::exif
