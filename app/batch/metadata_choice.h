// What happens to a picture's metadata on its way from the loaded file to the saved one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

class TIOParams;

enum class TMetadataChoice {
    Keep,      // everything read travels into the output as far as its format takes it
    Strip,     // no EXIF, XMP, IPTC or comments; the ICC profile stays (colours need it)
    StripGPS,  // the GPS directory goes, every other EXIF tag and all else stays
};

// "keep", "strip", "strip-gps" (any letter case).
std::optional<TMetadataChoice> ParseMetadataChoice(const std::string& Word);

// Applies the choice to parameters filled by a load, before the save. Strip empties the EXIF
// fields and thumbnail, XMP, IPTC, the JPEG segments other than the ICC profile's, the PNG
// texts, the GIF, portable pixmap and TGA comments and the Photoshop resources of TIFF.
// StripGPS takes the GPS directory out of a kept EXIF segment in place (the rest of its
// bytes unchanged) and empties the GPS fields.
void ApplyMetadataChoice(TIOParams& Params, TMetadataChoice Choice);

// The kinds of metadata (TIEMetadataKind bits, io/format_descriptor.h) the parameters hold for
// a save: EXIF fields, a profile the pixels do not carry yet, an XMP packet, IPTC records.
uint8_t MetadataKindsHeld(const TIOParams& Params);

// "EXIF", "ICC-Profil", "XMP" and "IPTC" for the kinds of Kinds, with ", " between them.
std::string MetadataKindNames(uint8_t Kinds);

// Makes kept EXIF data describe the picture as it will be saved, Width x Height: the EXIF
// pixel dimensions (when the data state them) become its size, and when Changed (resized or
// given an effect) the thumbnail, which shows the loaded picture, is left out. A thumbnail the
// fields no longer hold (left out here or by the load that turned the picture upright) is
// cut out of a kept EXIF segment too, in place.
void FitMetadataToPicture(TIOParams& Params, int Width, int Height, bool Changed);

}  // namespace tessaly
