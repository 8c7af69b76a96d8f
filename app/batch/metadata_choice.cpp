/*
 * Carries out the metadata choice on load parameters before a save and reports which kinds of
 * metadata they hold. StripGPS and FitMetadataToPicture edit both the parsed EXIF fields and the
 * raw EXIF segment among the JPEG markers. When the fields matched the loaded fingerprint before
 * the edit, the fingerprint is taken again afterwards, so the edited segment is still seen as
 * agreeing with the fields.
 */
#include "app/batch/metadata_choice.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "codecs/exif/exif_edit.h"
#include "codecs/exif/exif_write.h"
#include "image/bitmap.h"
#include "io/format_descriptor.h"
#include "io/params.h"

namespace tessaly {

namespace {

constexpr uint8_t kAPP1 = 0xE1, kAPP2 = 0xE2;
constexpr char kIccSignature[] = "ICC_PROFILE";

bool IsIccSegment(const TIEMarker& M) {
    // sizeof counts the terminating zero, so the twelve bytes of "ICC_PROFILE" and its zero must
    // open the segment.
    return M.MarkerType == kAPP2 && M.Data.size() >= sizeof kIccSignature &&
           std::memcmp(M.Data.data(), kIccSignature, sizeof kIccSignature) == 0;
}

bool IsExifSegment(const TIEMarker& M) {
    // More than six bytes are required because callers skip a six-byte header with subspan(6) and
    // hand the rest to the EXIF block editors.
    return M.MarkerType == kAPP1 && M.Data.size() > 6 &&
           std::memcmp(M.Data.data(), "Exif\0", 5) == 0;
}

}  // namespace

std::optional<TMetadataChoice> ParseMetadataChoice(const std::string& Word) {
    std::string w = Word;
    std::transform(w.begin(), w.end(), w.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (w == "keep") return TMetadataChoice::Keep;
    if (w == "strip") return TMetadataChoice::Strip;
    if (w == "strip-gps") return TMetadataChoice::StripGPS;
    return std::nullopt;
}

void ApplyMetadataChoice(TIOParams& Params, TMetadataChoice Choice) {
    TIEMarkerList& Segments = Params.JPEG_MarkerList;
    switch (Choice) {
        case TMetadataChoice::Keep:
            return;
        case TMetadataChoice::StripGPS: {
            // Taken before any edit, because after ClearEXIFGPSFields the fields no longer equal
            // what was loaded.
            const bool matched = EXIFFieldsMatchLoaded(Params);
            bool cut = false;
            // Only the first EXIF segment is edited.
            for (int i = 0; i < Segments.Count(); ++i)
                if (IsExifSegment(Segments[i])) {
                    cut = RemoveEXIFBlockGPS(std::span<uint8_t>(Segments[i].Data).subspan(6));
                    break;
                }
            ClearEXIFGPSFields(Params);
            // The segment and the fields lost the same GPS directory, so the segment still
            // says what the fields say and goes out as cut here. Otherwise (a block that could
            // not be cut, or fields changed before) the JPEG writer builds a new segment from
            // the fields, which hold no GPS data any more.
            if (cut && matched) Params.EXIF_LoadedFingerprint = EXIFFieldsFingerprint(Params);
            return;
        }
        case TMetadataChoice::Strip:
            Params.ResetEXIF();
            Params.EXIF_HasEXIFData = false;
            Params.XMP_Info.clear();
            Params.IPTC_Info.Items.clear();
            Params.IPTC_Info.UserChanged = true;
            // Walking from the end keeps the indices not yet visited valid while markers are
            // deleted.
            for (int i = Segments.Count() - 1; i >= 0; --i)
                if (!IsIccSegment(Segments[i])) Segments.DeleteMarker(i);
            Params.PNG_TextKeys.clear();
            Params.PNG_TextValues.clear();
            Params.GIF_Comments.clear();
            Params.PXM_Comments.clear();
            Params.TGA_Author.clear();
            Params.TGA_ImageName.clear();
            Params.TGA_Descriptor.clear();
            Params.TIFF_PhotoshopImageResources.clear();
            return;
    }
}

uint8_t MetadataKindsHeld(const TIOParams& Params) {
    uint8_t kinds = 0;
    if (Params.EXIF_HasEXIFData) kinds |= iemEXIF;
    // A profile already applied to the pixels is not counted as held.
    if (!Params.InputICC.IsEmpty() && !Params.InputICC.fApplied) kinds |= iemICC;
    if (!Params.XMP_Info.empty()) kinds |= iemXMP;
    if (!Params.IPTC_Info.Items.empty()) kinds |= iemIPTC;
    return kinds;
}

std::string MetadataKindNames(uint8_t Kinds) {
    std::string names;
    // The pairs fix the order of the names, so Kinds holding XMP and EXIF gives "EXIF, XMP".
    for (const auto& [kind, name] : {std::pair{iemEXIF, "EXIF"}, std::pair{iemICC, "ICC-Profil"},
                                     std::pair{iemXMP, "XMP"}, std::pair{iemIPTC, "IPTC"}})
        if (Kinds & kind) names += (names.empty() ? "" : ", ") + std::string(name);
    return names;
}

void FitMetadataToPicture(TIOParams& Params, int Width, int Height, bool Changed) {
    if (!Params.EXIF_HasEXIFData) return;
    const bool matched = EXIFFieldsMatchLoaded(Params);
    // Only dimensions the data already state (both above zero) are replaced, and absent ones stay
    // absent.
    if (Params.EXIF_ExifImageWidth > 0 && Params.EXIF_ExifImageHeight > 0) {
        Params.EXIF_ExifImageWidth = Width;
        Params.EXIF_ExifImageHeight = Height;
    }
    if (Changed) Params.EXIF_Bitmap.reset();
    // A thumbnail that is still held means the segment keeps its own, so nothing more is cut.
    if (Params.EXIF_Bitmap && !Params.EXIF_Bitmap->IsEmpty()) return;
    TIEMarkerList& Segments = Params.JPEG_MarkerList;
    for (int i = 0; i < Segments.Count(); ++i)
        if (IsExifSegment(Segments[i])) {
            RemoveEXIFBlockThumbnail(std::span<uint8_t>(Segments[i].Data).subspan(6));
            break;
        }
    // The segment lost the thumbnail the fields lost, so it still says what they say.
    if (matched) Params.EXIF_LoadedFingerprint = EXIFFieldsFingerprint(Params);
}

}  // namespace tessaly
