/*
 * Fills the EXIF fields of TIOParams from parsed TIFF directories, copies them between parameter
 * sets, and turns a freshly loaded picture upright. ReadEXIFFields walks the shared field table,
 * picks the directory each row belongs to and decodes the entry according to the row's kind. Text
 * is capped at 64 KiB and the maker note at 1 MiB. IEApplyLoadOrientation works with
 * EXIF_LoadedFingerprint: it checks whether the fields still match what was loaded before it edits
 * them, and records a new fingerprint afterwards, so a later writer still treats them as
 * unchanged.
 */
#include "codecs/exif/exif_read.h"

#include <algorithm>
#include <cstring>

#include "codecs/exif/exif_table.h"
#include "codecs/exif/exif_write.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/orientation.h"
#include "io/params_exif_fields.h"
#include "io/progress.h"

namespace tessaly {

using namespace exif;

namespace {

// 1 << 16 = 65536 bytes: the limit for ASCII text fields and for the raw bytes of the user
// comment.
constexpr uint64_t kMaxText = 1 << 16;
// 1 << 20 = 1048576 bytes: the limit for the raw maker note that is kept.
constexpr uint64_t kMaxMakerNote = 1 << 20;

// Encodes one 16-bit code unit as one to three UTF-8 bytes, so no four-byte form is produced; for
// example C = 0xE9 gives 0xC3, 0xA9.
void AppendUTF8(std::string& Out, uint32_t C) {
    if (C < 0x80) {
        Out += char(C);
    } else if (C < 0x800) {
        Out += char(0xC0 | C >> 6);
        Out += char(0x80 | (C & 0x3F));
    } else {
        Out += char(0xE0 | C >> 12);
        Out += char(0x80 | (C >> 6 & 0x3F));
        Out += char(0x80 | (C & 0x3F));
    }
}

// The first 8 bytes are the character code, copied into Code; the text starts at byte 8. With 8
// bytes or fewer, both the text and the code come back empty. A code beginning "UNICODE" reads
// 16-bit units in the block's byte order; any other code copies bytes up to the first 0. Trailing
// spaces are trimmed either way.
std::string UserCommentText(const std::vector<uint8_t>& Raw, bool LittleEndian, std::string& Code) {
    Code.assign(Raw.begin(), Raw.begin() + std::min<ptrdiff_t>(8, ptrdiff_t(Raw.size())));
    std::string Text;
    if (Raw.size() <= 8) {
        Code.clear();
        return Text;
    }
    if (Code.rfind("UNICODE", 0) == 0) {
        // The condition i + 1 < size drops a lone last byte; for example, little-endian bytes
        // 0x41, 0x00 give C = 0x41, 'A'.
        for (size_t i = 8; i + 1 < Raw.size(); i += 2) {
            const uint32_t C = LittleEndian ? uint32_t(Raw[i] | Raw[i + 1] << 8)
                                            : uint32_t(Raw[i] << 8 | Raw[i + 1]);
            if (C == 0) break;
            AppendUTF8(Text, C);
        }
    } else {
        for (size_t i = 8; i < Raw.size() && Raw[i] != 0; ++i) Text += char(Raw[i]);
    }
    while (!Text.empty() && Text.back() == ' ') Text.pop_back();
    if (Text.empty()) Code.clear();  // no comment: no character code either
    return Text;
}

}  // namespace

// D is the directory of the row's Ifd. A null sub-directory or an absent tag skips the row, so
// that field keeps whatever value it had before the call.
void ReadEXIFFields(const TIETIFFIFDReader& Main, const TIETIFFIFDReader* Exif,
                    const TIETIFFIFDReader* Gps, const TIETIFFIFDReader* Interop,
                    TIOParams& Params) {
    for (const TExifField& F : ExifFields()) {
        const TIETIFFIFDReader* D = F.Ifd == TExifIFD::Main   ? &Main
                                    : F.Ifd == TExifIFD::Exif ? Exif
                                    : F.Ifd == TExifIFD::GPS  ? Gps
                                                              : Interop;
        if (!D || !D->FindTAG(F.Tag)) continue;
        switch (F.Kind) {
            case TExifKind::Number: {
                // Reads no more values than the row's Count or the entry holds; for example,
                // ISOSpeedRatings has Count 2, so an entry with one value sets only index 0. The
                // row's unset value is passed as ReadRational's fallback.
                const uint64_t N = std::min<uint64_t>(F.Count, D->GetDataNum(F.Tag));
                for (uint64_t i = 0; i < N; ++i) {
                    const double V = D->ReadRational(F.Tag, i, F.Unset);
                    F.Set(Params, int(i), V);
                }
                break;
            }
            case TExifKind::Text:
                *F.Text(Params) = D->ReadString(F.Tag).substr(0, kMaxText);
                break;
            case TExifKind::WideText:
                *F.Text(Params) = D->ReadWideString(F.Tag);
                break;
            case TExifKind::VersionText: {
                // Reads up to 4 raw bytes and stops at the first 0; for example, '0','2','3','0'
                // gives "0230".
                const std::vector<uint8_t> B = D->ReadRawData(F.Tag, 4);
                std::string S;
                for (uint8_t C : B) {
                    if (C == 0) break;
                    S += char(C);
                }
                *F.Text(Params) = S;
                break;
            }
            case TExifKind::GPSVersion: {
                std::string S;
                for (int64_t V : D->ReadArrayIntegers(F.Tag, 4)) {
                    if (!S.empty()) S += '.';
                    S += std::to_string(V);
                }
                *F.Text(Params) = S;
                break;
            }
            case TExifKind::NumberText:
                *F.Text(Params) = std::to_string(D->ReadInteger(F.Tag, 0, 0));
                break;
            case TExifKind::UserComment: {
                const std::vector<uint8_t> Raw = D->ReadRawData(F.Tag, kMaxText);
                Params.EXIF_UserComment =
                    UserCommentText(Raw, D->LittleEndian, Params.EXIF_UserCommentCode);
                break;
            }
        }
    }
    // The maker note is taken only from the EXIF directory and only when the global handling is
    // not iemhDiscard.
    if (Exif && Exif->FindTAG(kTagMakerNote) &&
        IEGlobalSettings().EXIFMakerNotesHandling != iemhDiscard)
        Params.EXIF_MakerNote = Exif->ReadRawData(kTagMakerNote, kMaxMakerNote);
}

// Plain fields are copied member by member through the IE_EXIF_PLAIN_FIELDS list. Resolution and
// orientation go through their setters, because those also update related parameters.
void CopyEXIFFields(const TIOParams& From, TIOParams& To) {
#define IE_COPY(F) To.F = From.F;
    IE_EXIF_PLAIN_FIELDS(IE_COPY)
#undef IE_COPY
    To.EXIF_Bitmap = From.EXIF_Bitmap;
    To.EXIF_MakerNote = From.EXIF_MakerNote;
    // The resolution setters also set DpiX and DpiY; an unset resolution leaves them.
    if (From.EXIF_XResolution() > 0) To.SetEXIF_XResolution(From.EXIF_XResolution());
    if (From.EXIF_YResolution() > 0) To.SetEXIF_YResolution(From.EXIF_YResolution());
    To.SetEXIF_Orientation(From.EXIF_Orientation());
}

bool IEApplyLoadOrientation(TIEBitmap& Bitmap, TIOParams& Params, int Orientation,
                            TProgressRec& Progress) {
    // 0, 1 and values above 8 need no turning (1 already means upright), so Params and Bitmap stay
    // unchanged.
    if (Orientation < 2 || Orientation > 8) return true;
    // On failure the result of IEFail is returned and Params stays untouched.
    if (!IEApplyOrientation(Bitmap, Orientation))
        return IEFail(Progress, "no memory to turn the picture of ", Bitmap.Width(), " x ",
                      Bitmap.Height(), " by orientation ", Orientation);
    Params.SetEXIF_Orientation(1);
    Params.Width = Bitmap.Width();
    Params.Height = Bitmap.Height();
    // The EXIF data describe the turned picture: its pixel dimensions, and no thumbnail (it
    // shows the picture as stored). The fields still say what a loaded segment says apart
    // from these, which a writer keeping the segment edits in place.
    const bool Matched = EXIFFieldsMatchLoaded(Params);
    // Only updated when both dimensions are set; for example, a 4000 x 3000 picture with
    // orientation 6 becomes 3000 x 4000.
    if (Params.EXIF_ExifImageWidth > 0 && Params.EXIF_ExifImageHeight > 0) {
        Params.EXIF_ExifImageWidth = Bitmap.Width();
        Params.EXIF_ExifImageHeight = Bitmap.Height();
    }
    Params.EXIF_Bitmap.reset();
    // Records a new fingerprint only when the fields matched before, so fields that already
    // differed from the loaded block stay marked as changed.
    if (Matched) Params.EXIF_LoadedFingerprint = EXIFFieldsFingerprint(Params);
    return true;
}

}  // namespace tessaly
