#include "codecs/exif/exif_write.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "codecs/exif/exif_table.h"
#include "codecs/exif/tiff_format.h"
#include "image/global_settings.h"

namespace tessaly {

using namespace exif;
using namespace tiff;

namespace {

// The leading decimal number of Text, or 0.
int NumberOf(std::string_view Text) {
    int V = 0;
    std::from_chars(Text.data(), Text.data() + Text.size(), V);
    return V;
}

// Bytes of UNDEFINED values: up to 4 inline (count = length), longer ones out of line.
void WriteUndefinedText(TIETIFFIFDWriter& W, uint16_t Tag, std::string_view Text) {
    if (Text.size() > 4) {
        W.WriteArrayOfByte(Tag, kTypeUndefined,
                           std::span(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
        return;
    }
    uint32_t Value = 0;
    for (int i = int(Text.size()) - 1; i >= 0; --i) Value = Value << 8 | uint8_t(Text[size_t(i)]);
    W.AddTag(Tag, kTypeUndefined, uint32_t(Text.size()), Value);
}

void WriteUserComment(TIETIFFIFDWriter& W, const TIOParams& P) {
    const std::string& Code = P.EXIF_UserCommentCode;
    if (Code.size() != 8 || P.EXIF_UserComment.empty()) return;
    std::vector<uint8_t> B(Code.begin(), Code.end());
    if (Code.rfind("UNICODE", 0) == 0) {
        // The reader takes the text in the block's byte order: little-endian here.
        TIEMemoryStream Scratch;
        TIETIFFIFDWriter Tmp(Scratch);
        Tmp.WriteWideString(1, P.EXIF_UserComment);
        const std::span<const uint8_t> Wide = Scratch.Bytes();
        if (Tmp.Items.empty()) return;
        if (Tmp.Items[0].Relative) {
            B.insert(B.end(), Wide.begin() + Tmp.Items[0].Value, Wide.end());
        } else {
            for (uint32_t i = 0; i < Tmp.Items[0].Count; ++i)
                B.push_back(uint8_t(Tmp.Items[0].Value >> (8 * i)));
        }
    } else {
        // ASCII, JIS and the undefined code: the bytes as they are, then a 0.
        B.insert(B.end(), P.EXIF_UserComment.begin(), P.EXIF_UserComment.end());
        B.push_back(0);
    }
    W.WriteArrayOfByte(kTagUserComment, kTypeUndefined, B);
}

// The number of values of a number field to write; 0 leaves it out.
int ValuesToWrite(const TExifField& F, const TIOParams& P) {
    auto V = [&](int i) { return F.Get(P, i); };
    switch (F.Tag) {
        case 34855:  // ISOSpeedRatings
            return V(0) != 0 || V(1) != 0 ? (V(1) != 0 ? 2 : 1) : 0;
        case 37396:  // SubjectArea
            return V(3) != -1 ? 4 : V(2) != -1 ? 3 : V(1) != -1 ? 2 : 0;
        case 41492:  // SubjectLocation
            return V(0) != -1 && V(1) != -1 ? 2 : 0;
        case 531:  // YCbCrPositioning: only its two defined values
            return V(0) == 1 || V(0) == 2 ? 1 : 0;
        case 274:  // Orientation: always
        case 296:  // ResolutionUnit: always
            return 1;
        case 7:  // GPSTimeStamp and GPSDOP: always in a GPS directory
        case 11:
            return F.Ifd == TExifIFD::GPS ? F.Count : 0;
        case 282:  // XResolution, YResolution
        case 283:
            return V(0) > 0 ? 1 : 0;
        case 18246:  // Rating
            return V(0) >= 0 ? 1 : 0;
        default:
            break;
    }
    for (int i = 0; i < F.Count; ++i)
        if (V(i) != F.Unset) return F.Count;
    return 0;
}

void WriteNumberField(TIETIFFIFDWriter& W, const TExifField& F, const TIOParams& P, int Count) {
    std::vector<double> Values;
    for (int i = 0; i < Count; ++i) Values.push_back(F.Get(P, i));
    if (F.Tag == 274 && (Values[0] < 1 || Values[0] > 8)) Values[0] = 1;
    if (F.Tag == 296 && (Values[0] < 1 || Values[0] > 3)) Values[0] = 2;
    switch (F.Type) {
        case kTypeShort: {
            std::vector<uint16_t> S;
            for (double V : Values) S.push_back(uint16_t(std::clamp(V, 0.0, 65535.0)));
            W.WriteMultiShort(F.Tag, S);
            break;
        }
        case kTypeRational:
        case kTypeSRational:
            W.WriteMultiRational(F.Tag, Values, F.Type == kTypeSRational);
            break;
        case kTypeUndefined:
        case kTypeByte:
            W.AddTag(F.Tag, F.Type, 1, uint32_t(std::clamp(Values[0], 0.0, 255.0)));
            break;
        default:
            W.AddTag(F.Tag, kTypeLong, 1, uint32_t(std::max(0.0, Values[0])));
            break;
    }
}

// GPS value tags written only with their reference tag (the one before them) set.
bool GPSNeedsRef(uint16_t Tag) {
    switch (Tag) {
        case 2:
        case 4:
        case 6:
        case 13:
        case 15:
        case 17:
        case 20:
        case 22:
        case 24:
        case 26:
            return true;
        default:
            return false;
    }
}

// Writes the entries of one directory of the table into W.
void WriteFields(TIETIFFIFDWriter& W, TExifIFD Ifd, TIOParams& P) {
    for (const TExifField& F : ExifFields()) {
        if (F.Ifd != Ifd) continue;
        if (Ifd == TExifIFD::GPS && GPSNeedsRef(F.Tag)) {
            const uint16_t RefTag = uint16_t(F.Tag - 1);
            bool HasRef = false;
            for (const TExifField& R : ExifFields())
                if (R.Ifd == TExifIFD::GPS && R.Tag == RefTag && R.Text)
                    HasRef = !R.Text(P)->empty();
            // The altitude reference defaults to "above sea level": an altitude read from a
            // block without one is written back rather than dropped.
            if (F.Tag == 6 && F.Get(P, 0) != 0) HasRef = true;
            if (!HasRef) continue;
            std::vector<double> Values;
            for (int i = 0; i < F.Count; ++i) Values.push_back(F.Get(P, i));
            W.WriteMultiRational(F.Tag, Values);
            continue;
        }
        switch (F.Kind) {
            case TExifKind::Number: {
                const int Count = ValuesToWrite(F, P);
                if (Count > 0) WriteNumberField(W, F, P, Count);
                break;
            }
            case TExifKind::Text:
                W.WriteString(F.Tag, *F.Text(P));
                break;
            case TExifKind::WideText:
                W.WriteWideString(F.Tag, *F.Text(P));
                break;
            case TExifKind::VersionText:
                if (!F.Text(P)->empty()) WriteUndefinedText(W, F.Tag, *F.Text(P));
                break;
            case TExifKind::GPSVersion: {
                const std::string& S = *F.Text(P);
                if (S.empty()) break;
                uint32_t Value = 0;
                size_t Pos = 0;
                for (int i = 0; i < 4 && Pos <= S.size(); ++i) {
                    const size_t Dot = std::min(S.find('.', Pos), S.size());
                    Value |= uint32_t(NumberOf(std::string_view(S).substr(Pos, Dot - Pos)) & 0xFF)
                             << (8 * i);
                    Pos = Dot + 1;
                }
                W.AddTag(F.Tag, kTypeByte, 4, Value);
                break;
            }
            case TExifKind::NumberText:
                if (!F.Text(P)->empty())
                    W.WriteSingleByte(F.Tag, uint8_t(std::clamp(NumberOf(*F.Text(P)), 0, 255)));
                break;
            case TExifKind::UserComment:
                WriteUserComment(W, P);
                break;
        }
    }
}

// A GPS directory is written when the version or any GPS value is set: files without the
// version tag still carry positions worth keeping.
bool HasGPSData(TIOParams& P) {
    for (const TExifField& F : ExifFields()) {
        if (F.Ifd != TExifIFD::GPS) continue;
        if (F.Text ? !F.Text(P)->empty() : false) return true;
        if (F.Kind == TExifKind::Number)
            for (int i = 0; i < F.Count; ++i)
                if (F.Get(P, i) != F.Unset) return true;
    }
    return false;
}

// Writes W's directory at the next even position of Data; returns its offset.
uint32_t PlaceIFD(TIETIFFIFDWriter& W, TIEStream& Data, int64_t Base) {
    IEWordAlign(Data, Base);
    const int64_t Pos = Data.Position() + Base;
    W.ReorderTags();
    W.WriteIFD(Data, 0);
    return uint32_t(Pos);
}

}  // namespace

void WriteEXIFDirectories(TIETIFFIFDWriter& Main, TIEStream& Data, int64_t Base,
                          TIOParams& Params) {
    WriteFields(Main, TExifIFD::Main, Params);

    TIETIFFIFDWriter Exif(Data, Base);
    WriteFields(Exif, TExifIFD::Exif, Params);
    const TIEMakerNotesHandling Notes = IEGlobalSettings().EXIFMakerNotesHandling;
    if (!Params.EXIF_MakerNote.empty() &&
        (Notes == iemhDecodeOrMaintainRaw || Notes == iemhDecodeAndSaveRaw))
        Exif.WriteArrayOfByte(kTagMakerNote, kTypeUndefined, Params.EXIF_MakerNote);
    if (!Params.EXIF_InteropIndex.empty()) {
        TIETIFFIFDWriter Interop(Data, Base);
        WriteFields(Interop, TExifIFD::Interop, Params);
        Exif.WriteSingleLong(kTagInteropIFDPointer, PlaceIFD(Interop, Data, Base));
    }
    Main.WriteSingleLong(kTagExifIFDPointer, PlaceIFD(Exif, Data, Base));

    if (HasGPSData(Params)) {
        TIETIFFIFDWriter Gps(Data, Base);
        WriteFields(Gps, TExifIFD::GPS, Params);
        Main.WriteSingleLong(kTagGPSIFDPointer, PlaceIFD(Gps, Data, Base));
    }
}

namespace {

// FNV-1a over the bytes given, 64 bits.
struct TFingerprint {
    uint64_t Hash = 14695981039346656037ull;
    void Add(const void* Data, size_t Size) {
        const auto* B = static_cast<const uint8_t*>(Data);
        for (size_t i = 0; i < Size; ++i) Hash = (Hash ^ B[i]) * 1099511628211ull;
    }
    void Add(std::string_view Text) {
        const uint64_t N = Text.size();  // the length first, so that "ab","c" != "a","bc"
        Add(&N, sizeof N);
        Add(Text.data(), Text.size());
    }
    void Add(double V) { Add(&V, sizeof V); }
};

}  // namespace

uint64_t EXIFFieldsFingerprint(TIOParams& Params) {
    TFingerprint F;
    for (const TExifField& Field : ExifFields()) {
        if (Field.Ifd == TExifIFD::Main &&
            (Field.Tag == 274 || Field.Tag == 282 || Field.Tag == 283))
            continue;
        if (Field.Ifd == TExifIFD::Exif && (Field.Tag == 40962 || Field.Tag == 40963)) continue;
        F.Add(double(Field.Tag));
        if (Field.Text) {
            F.Add(*Field.Text(Params));
        } else {
            for (int i = 0; i < Field.Count; ++i) F.Add(Field.Get(Params, i));
        }
    }
    F.Add(Params.EXIF_UserCommentCode);
    F.Add(std::string_view(reinterpret_cast<const char*>(Params.EXIF_MakerNote.data()),
                           Params.EXIF_MakerNote.size()));
    const TIEBitmap* Thumb = Params.EXIF_Bitmap.get();
    if (Thumb && !Thumb->IsEmpty()) {
        F.Add(double(Thumb->Width()));
        F.Add(double(Thumb->Height()));
        F.Add(double(Thumb->PixelFormat()));
        // The pixels only: the padding at the end of a row is not part of the picture.
        const size_t RowBytes = (size_t(Thumb->Width()) * size_t(Thumb->BitCount()) + 7) / 8;
        for (int y = 0; y < Thumb->Height(); ++y) F.Add(Thumb->GetScanLine(y), RowBytes);
    }
    return F.Hash ? F.Hash : 1;
}

bool EXIFFieldsMatchLoaded(TIOParams& Params) {
    return Params.EXIF_LoadedFingerprint != 0 &&
           Params.EXIF_LoadedFingerprint == EXIFFieldsFingerprint(Params);
}

}  // namespace tessaly
