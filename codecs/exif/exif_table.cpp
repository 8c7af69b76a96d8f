/*
 * Builds the static table that ties each EXIF field of TIOParams to its TIFF tag, directory,
 * written type, kind, value count and unset value. Number rows carry Get and Set functions indexed
 * by value, while text rows carry a function that returns a pointer to the string field. Four
 * macros generate most rows, and the few fields behind accessors or split across members are
 * written out by hand. ExifFields exposes the table in its fixed order: main directory, then EXIF,
 * GPS and interoperability.
 */
#include "codecs/exif/exif_table.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace tessaly::exif {

namespace {

// A number read from a file as it goes into a field of type T. A LONG or a rational can hold
// values an int field cannot; those are clamped to the field's range (NaN gives 0), since the
// conversion of an out-of-range double to int is undefined.
template <typename T>
T FieldValue(double V) {
    // For integer T, NaN gives 0, values at or beyond the type's limits give the limit, and others
    // are truncated toward zero. For example, 3e10 into int gives 2147483647 and 2.9 gives 2.
    if constexpr (std::is_integral_v<T>) {
        if (std::isnan(V)) return 0;
        // Lo and Hi are compared with <= and >=, so a value equal to a limit returns the limit
        // itself without a conversion.
        constexpr double Lo = double(std::numeric_limits<T>::min());
        constexpr double Hi = double(std::numeric_limits<T>::max());
        return V <= Lo   ? std::numeric_limits<T>::min()
               : V >= Hi ? std::numeric_limits<T>::max()
                         : T(V);
    } else {
        // Floating-point fields take the value unchanged, NaN included.
        return T(V);
    }
}

// One number field; Cast is the field's type.
#define NUM(Tag, Ifd, Type, Field, Unset, Cast)                                         \
    {                                                                                   \
        Tag, TExifIFD::Ifd, Type, TExifKind::Number, 1, #Field, Unset,                  \
            [](const TIOParams& P, int) { return double(P.Field); },                    \
            [](TIOParams& P, int, double V) { P.Field = FieldValue<Cast>(V); }, nullptr \
    }
// A field that is an array of Count numbers.
#define ARR(Tag, Ifd, Type, Field, Count, Unset, Cast)                                       \
    {                                                                                        \
        Tag, TExifIFD::Ifd, Type, TExifKind::Number, Count, #Field, Unset,                   \
            [](const TIOParams& P, int i) { return double(P.Field[size_t(i)]); },            \
            [](TIOParams& P, int i, double V) { P.Field[size_t(i)] = FieldValue<Cast>(V); }, \
            nullptr                                                                          \
    }
// Three number fields written as three rationals (degrees, minutes, seconds; h, m, s).
#define TRIPLE(Tag, Ifd, F1, F2, F3)                         \
    {                                                        \
        Tag, TExifIFD::Ifd, 5, TExifKind::Number, 3, #F1, 0, \
            [](const TIOParams& P, int i) {                  \
                return i == 0 ? P.F1 : i == 1 ? P.F2 : P.F3; \
            },                                               \
            [](TIOParams& P, int i, double V) {              \
                (i == 0 ? P.F1 : i == 1 ? P.F2 : P.F3) = V;  \
            },                                               \
            nullptr                                          \
    }
// A text row has no Get or Set, a count of 1 and an unset value of 0. Text returns the address of
// the string field, and Kind decides how the bytes are decoded and encoded.
#define TXT(Tag, Ifd, Type, Kind, Field)                                           \
    {                                                                              \
        Tag, TExifIFD::Ifd, Type, TExifKind::Kind, 1, #Field, 0, nullptr, nullptr, \
            [](TIOParams& P) { return &P.Field; }                                  \
    }

// Each row gives tag, directory, written type, kind, count, name and unset value. Resolution and
// orientation rows call the TIOParams accessors instead of touching a member, so setting them also
// updates what those setters keep in step. Most unset values are -1. Dimensions, ISO and GPS
// numbers use 0, and BrightnessValue, ExposureBiasValue and MaxApertureValue use -1000, where -1
// is a valid reading. GPS and interoperability tags 1 and 2 share numbers and are told apart only
// by Ifd. The row order is the order in which the writer emits entries and in which the
// fingerprint hashes fields.
const TExifField kFields[] = {
    TXT(270, Main, 2, Text, EXIF_ImageDescription),
    {282, TExifIFD::Main, 5, TExifKind::Number, 1, "EXIF_XResolution", 0,
     [](const TIOParams& P, int) { return P.EXIF_XResolution(); },
     [](TIOParams& P, int, double V) { P.SetEXIF_XResolution(V); }, nullptr},
    {283, TExifIFD::Main, 5, TExifKind::Number, 1, "EXIF_YResolution", 0,
     [](const TIOParams& P, int) { return P.EXIF_YResolution(); },
     [](TIOParams& P, int, double V) { P.SetEXIF_YResolution(V); }, nullptr},
    {274, TExifIFD::Main, 3, TExifKind::Number, 1, "EXIF_Orientation", 0,
     [](const TIOParams& P, int) { return double(P.EXIF_Orientation()); },
     [](TIOParams& P, int, double V) { P.SetEXIF_Orientation(FieldValue<int>(V)); }, nullptr},
    NUM(296, Main, 3, EXIF_ResolutionUnit, 0, int),
    TXT(305, Main, 2, Text, EXIF_Software),
    NUM(18246, Main, 3, EXIF_XPRating, -1, int),
    TXT(40091, Main, 1, WideText, EXIF_XPTitle),
    TXT(40092, Main, 1, WideText, EXIF_XPComment),
    TXT(40093, Main, 1, WideText, EXIF_XPAuthor),
    TXT(40094, Main, 1, WideText, EXIF_XPKeywords),
    TXT(40095, Main, 1, WideText, EXIF_XPSubject),
    TXT(315, Main, 2, Text, EXIF_Artist),
    TXT(271, Main, 2, Text, EXIF_Make),
    TXT(272, Main, 2, Text, EXIF_Model),
    TXT(306, Main, 2, Text, EXIF_DateTime),
    ARR(318, Main, 5, EXIF_WhitePoint, 2, -1, double),
    NUM(531, Main, 3, EXIF_YCbCrPositioning, -1, int),
    ARR(319, Main, 5, EXIF_PrimaryChromaticities, 6, -1, double),
    ARR(529, Main, 5, EXIF_YCbCrCoefficients, 3, -1, double),
    ARR(532, Main, 5, EXIF_ReferenceBlackWhite, 6, -1, double),
    TXT(33432, Main, 2, Text, EXIF_Copyright),
    NUM(33434, Exif, 5, EXIF_ExposureTime, -1, double),
    NUM(33437, Exif, 5, EXIF_FNumber, -1, double),
    NUM(34850, Exif, 3, EXIF_ExposureProgram, -1, int),
    ARR(34855, Exif, 3, EXIF_ISOSpeedRatings, 2, 0, int),
    TXT(36864, Exif, 7, VersionText, EXIF_ExifVersion),
    TXT(36867, Exif, 2, Text, EXIF_DateTimeOriginal),
    TXT(36868, Exif, 2, Text, EXIF_DateTimeDigitized),
    NUM(37122, Exif, 5, EXIF_CompressedBitsPerPixel, 0, double),
    NUM(37377, Exif, 10, EXIF_ShutterSpeedValue, -1, double),
    NUM(37378, Exif, 5, EXIF_ApertureValue, -1, double),
    NUM(37379, Exif, 10, EXIF_BrightnessValue, -1000, double),
    NUM(37380, Exif, 10, EXIF_ExposureBiasValue, -1000, double),
    NUM(37381, Exif, 5, EXIF_MaxApertureValue, -1000, double),
    NUM(37382, Exif, 5, EXIF_SubjectDistance, -1, double),
    NUM(37383, Exif, 3, EXIF_MeteringMode, -1, int),
    NUM(37384, Exif, 3, EXIF_LightSource, -1, int),
    NUM(37385, Exif, 3, EXIF_Flash, -1, int),
    NUM(37386, Exif, 5, EXIF_FocalLength, -1, double),
    ARR(37396, Exif, 3, EXIF_SubjectArea, 4, -1, int),
    {37510, TExifIFD::Exif, 7, TExifKind::UserComment, 1, "EXIF_UserComment", 0, nullptr, nullptr,
     [](TIOParams& P) { return &P.EXIF_UserComment; }},
    TXT(37520, Exif, 2, Text, EXIF_SubsecTime),
    TXT(37521, Exif, 2, Text, EXIF_SubsecTimeOriginal),
    TXT(37522, Exif, 2, Text, EXIF_SubsecTimeDigitized),
    TXT(40960, Exif, 7, VersionText, EXIF_FlashPixVersion),
    NUM(40961, Exif, 3, EXIF_ColorSpace, -1, int),
    NUM(40962, Exif, 4, EXIF_ExifImageWidth, 0, int),
    NUM(40963, Exif, 4, EXIF_ExifImageHeight, 0, int),
    TXT(40964, Exif, 2, Text, EXIF_RelatedSoundFile),
    NUM(41486, Exif, 5, EXIF_FocalPlaneXResolution, -1, double),
    NUM(41487, Exif, 5, EXIF_FocalPlaneYResolution, -1, double),
    NUM(41488, Exif, 3, EXIF_FocalPlaneResolutionUnit, -1, int),
    {41492, TExifIFD::Exif, 3, TExifKind::Number, 2, "EXIF_SubjectLocation", -1,
     [](const TIOParams& P, int i) {
         // SubjectLocation's two values live in separate members: index 0 is X and any other index
         // is Y.
         return double(i == 0 ? P.EXIF_SubjectLocationX : P.EXIF_SubjectLocationY);
     },
     [](TIOParams& P, int i, double V) {
         (i == 0 ? P.EXIF_SubjectLocationX : P.EXIF_SubjectLocationY) = FieldValue<int>(V);
     },
     nullptr},
    NUM(41493, Exif, 5, EXIF_ExposureIndex, -1, double),
    NUM(41495, Exif, 3, EXIF_SensingMethod, -1, int),
    NUM(41728, Exif, 7, EXIF_FileSource, -1, int),
    NUM(41729, Exif, 7, EXIF_SceneType, -1, int),
    NUM(41986, Exif, 3, EXIF_ExposureMode, -1, int),
    NUM(41987, Exif, 3, EXIF_WhiteBalance, -1, int),
    NUM(41988, Exif, 5, EXIF_DigitalZoomRatio, -1, double),
    NUM(41989, Exif, 3, EXIF_FocalLengthIn35mmFilm, -1, int),
    NUM(41990, Exif, 3, EXIF_SceneCaptureType, -1, int),
    NUM(41991, Exif, 3, EXIF_GainControl, -1, int),
    NUM(41992, Exif, 3, EXIF_Contrast, -1, int),
    NUM(41993, Exif, 3, EXIF_Saturation, -1, int),
    NUM(41994, Exif, 3, EXIF_Sharpness, -1, int),
    NUM(41996, Exif, 3, EXIF_SubjectDistanceRange, -1, int),
    TXT(42016, Exif, 2, Text, EXIF_ImageUniqueID),
    TXT(42032, Exif, 2, Text, EXIF_CameraOwnerName),
    TXT(42033, Exif, 2, Text, EXIF_BodySerialNumber),
    TXT(42035, Exif, 2, Text, EXIF_LensMake),
    TXT(42036, Exif, 2, Text, EXIF_LensModel),
    TXT(42037, Exif, 2, Text, EXIF_LensSerialNumber),
    NUM(42240, Exif, 5, EXIF_Gamma, -1, double),
    TXT(0, GPS, 1, GPSVersion, EXIF_GPSVersionID),
    TXT(1, GPS, 2, Text, EXIF_GPSLatitudeRef),
    TRIPLE(2, GPS, EXIF_GPSLatitudeDegrees, EXIF_GPSLatitudeMinutes, EXIF_GPSLatitudeSeconds),
    TXT(3, GPS, 2, Text, EXIF_GPSLongitudeRef),
    TRIPLE(4, GPS, EXIF_GPSLongitudeDegrees, EXIF_GPSLongitudeMinutes, EXIF_GPSLongitudeSeconds),
    TXT(5, GPS, 1, NumberText, EXIF_GPSAltitudeRef),
    NUM(6, GPS, 5, EXIF_GPSAltitude, 0, double),
    TRIPLE(7, GPS, EXIF_GPSTimeStampHour, EXIF_GPSTimeStampMinute, EXIF_GPSTimeStampSecond),
    TXT(8, GPS, 2, Text, EXIF_GPSSatellites),
    TXT(9, GPS, 2, Text, EXIF_GPSStatus),
    TXT(10, GPS, 2, Text, EXIF_GPSMeasureMode),
    NUM(11, GPS, 5, EXIF_GPSDOP, 0, double),
    TXT(12, GPS, 2, Text, EXIF_GPSSpeedRef),
    NUM(13, GPS, 5, EXIF_GPSSpeed, 0, double),
    TXT(14, GPS, 2, Text, EXIF_GPSTrackRef),
    NUM(15, GPS, 5, EXIF_GPSTrack, 0, double),
    TXT(16, GPS, 2, Text, EXIF_GPSImgDirectionRef),
    NUM(17, GPS, 5, EXIF_GPSImgDirection, 0, double),
    TXT(18, GPS, 2, Text, EXIF_GPSMapDatum),
    TXT(19, GPS, 2, Text, EXIF_GPSDestLatitudeRef),
    TRIPLE(20, GPS, EXIF_GPSDestLatitudeDegrees, EXIF_GPSDestLatitudeMinutes,
           EXIF_GPSDestLatitudeSeconds),
    TXT(21, GPS, 2, Text, EXIF_GPSDestLongitudeRef),
    TRIPLE(22, GPS, EXIF_GPSDestLongitudeDegrees, EXIF_GPSDestLongitudeMinutes,
           EXIF_GPSDestLongitudeSeconds),
    TXT(23, GPS, 2, Text, EXIF_GPSDestBearingRef),
    NUM(24, GPS, 5, EXIF_GPSDestBearing, 0, double),
    TXT(25, GPS, 2, Text, EXIF_GPSDestDistanceRef),
    NUM(26, GPS, 5, EXIF_GPSDestDistance, 0, double),
    TXT(29, GPS, 2, Text, EXIF_GPSDateStamp),
    TXT(1, Interop, 2, Text, EXIF_InteropIndex),
    TXT(2, Interop, 7, VersionText, EXIF_InteropVersion),
};

#undef NUM
#undef ARR
#undef TRIPLE
#undef TXT

}  // namespace

// Returns a span over the whole static array, which lives for the whole program, so callers may
// keep the span.
std::span<const TExifField> ExifFields() { return kFields; }

}  // namespace tessaly::exif
