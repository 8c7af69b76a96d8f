// What happens to a picture's metadata on its way from the loaded file to the saved one.
#pragma once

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

}  // namespace tessaly
