// Reading PSD and PSB documents: header, colour mode data, image resources, layer records with
// their channels, and the merged image.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg_core/jpeg_meta.h"
#include "codecs/psd/psd_codec.h"
#include "codecs/psd/psd_format.h"
#include "codecs/tiff/exif_block.h"
#include "codecs/tiff/packbits.h"
#include "image/color_convert.h"
#include "image/global_settings.h"
#include "image/layers.h"
#include "io/byte_reader.h"
#include "io/memory_limit_words.h"
#include "io/row_sink.h"

namespace tessaly {

namespace {

// A deflate stream gives at most about 1032 bytes per input byte.
constexpr int64_t kZipMaxRatio = 1100;
// PackBits gives at most 128 bytes per 2 input bytes.
constexpr int64_t kPackBitsMaxRatio = 64;

// What a channel id means for a document's colour mode.
enum class TRole { Color, Alpha, None };

// The picture format of a depth and colour mode, or ienull when they are not decoded.
TIEPixelFormat FormatOf(int Depth, int Mode) {
    if (Depth == 1) return Mode == psdBitmap ? ie1g : ienull;
    if (Depth == 8) {
        switch (Mode) {
            case psdGrayscale:
            case psdMultichannel:
            case psdDuotone:
                return ie8g;
            case psdIndexed:
                return ie8p;
            case psdRGB:
                return ie24RGB;
            case psdCMYK:
                return ieCMYK;
            case psdLab:
                return ieCIELab;
            default:
                return ienull;
        }
    }
    if (Depth == 16) {
        switch (Mode) {
            case psdGrayscale:
            case psdDuotone:
                return ie16g;
            case psdRGB:
                return ie48RGB;
            case psdCMYK:
                return ieCMYK;
            case psdLab:
                return ieCIELab;
            default:
                return ienull;
        }
    }
    return ienull;
}

// Colour channels of a picture format (the channel that follows them is alpha).
int ColorChannels(TIEPixelFormat F) {
    switch (F) {
        case ie24RGB:
        case ie48RGB:
        case ieCIELab:
            return 3;
        case ieCMYK:
            return 4;
        default:
            return 1;
    }
}

TRole RoleOf(TIEPixelFormat F, int Id) {
    const int N = ColorChannels(F);
    if (Id >= 0 && Id < N) return TRole::Color;
    if (F == ie1g) return TRole::None;
    // Indexed documents have no alpha channel after the index; a layer's transparency (which
    // the writer stores for indexed layers too) is still taken.
    if (F == ie8p) return Id == -1 ? TRole::Alpha : TRole::None;
    if (Id == -1 || Id == N) return TRole::Alpha;
    return TRole::None;
}

// Stores one decoded row of channel Id (RowBytes of file samples) into row Y of Pic.
void StoreRow(TIEBitmap& Pic, int Depth, int Id, int Y, const uint8_t* Src) {
    const TIEPixelFormat F = Pic.PixelFormat();
    const int W = Pic.Width();
    const TRole Role = RoleOf(F, Id);
    if (Role == TRole::None) return;
    const int Step = Depth == 16 ? 2 : 1;  // the high byte of 16-bit samples comes first
    if (Role == TRole::Alpha) {
        uint8_t* A = Pic.GetAlphaChannel()->GetScanLine(Y);
        for (int x = 0; x < W; ++x) A[x] = Src[size_t(x) * Step];
        return;
    }
    uint8_t* Dst = Pic.GetScanLine(Y);
    switch (F) {
        case ie1g: {
            const size_t N = size_t((int64_t(W) + 7) / 8);
            for (size_t i = 0; i < N; ++i) Dst[i] = uint8_t(~Src[i]);  // 1 is black in the file
            break;
        }
        case ie8g:
        case ie8p:
            std::memcpy(Dst, Src, size_t(W));
            break;
        case ie16g: {
            auto* D = reinterpret_cast<uint16_t*>(Dst);
            for (int x = 0; x < W; ++x) D[x] = uint16_t(Src[2 * x] << 8 | Src[2 * x + 1]);
            break;
        }
        case ie24RGB:
            for (int x = 0; x < W; ++x) Dst[size_t(x) * 3 + size_t(2 - Id)] = Src[x];
            break;
        case ie48RGB: {
            auto* D = reinterpret_cast<uint16_t*>(Dst);
            for (int x = 0; x < W; ++x)
                D[size_t(x) * 3 + size_t(Id)] = uint16_t(Src[2 * x] << 8 | Src[2 * x + 1]);
            break;
        }
        case ieCMYK:  // stored inverted in the file as in the picture
            for (int x = 0; x < W; ++x) Dst[size_t(x) * 4 + size_t(Id)] = Src[size_t(x) * Step];
            break;
        case ieCIELab:
            for (int x = 0; x < W; ++x) {
                const uint8_t V = Src[size_t(x) * Step];
                Dst[size_t(x) * 3 + size_t(Id)] = Id == 0 ? V : uint8_t(V - 128);
            }
            break;
        default:
            break;
    }
}

// Rows of the merged image streamed at a time: up to 64, fewer for very wide pictures, so that
// a band stays within about 4 MB.
int MergedBandRows(int W, TIEPixelFormat F) {
    const int64_t RowBytes = std::max<int64_t>(1, int64_t(W) * IEPictureBits(F) / 8);
    return int(std::clamp<int64_t>((int64_t(4) << 20) / RowBytes, 1, 64));
}

// Undoes the per-row delta prediction of ZIP channels (code 3): bytes for 8-bit samples,
// big-endian words for 16-bit ones.
void UnpredictRow(uint8_t* Row, int64_t RowBytes, int Depth) {
    if (Depth == 16) {
        uint16_t Prev = 0;
        for (int64_t i = 0; i + 1 < RowBytes; i += 2) {
            Prev = uint16_t(Prev + (Row[i] << 8 | Row[i + 1]));
            Row[i] = uint8_t(Prev >> 8);
            Row[i + 1] = uint8_t(Prev);
        }
    } else if (Depth == 8) {
        for (int64_t i = 1; i < RowBytes; ++i) Row[i] = uint8_t(Row[i] + Row[i - 1]);
    }
}

// Inflates Source into Dest; true when Dest was filled.
bool Inflate(std::span<const uint8_t> Source, std::span<uint8_t> Dest) {
    z_stream Z{};
    if (inflateInit(&Z) != Z_OK) return false;
    Z.next_in = const_cast<Bytef*>(Source.data());
    Z.next_out = Dest.data();
    size_t InLeft = Source.size(), OutLeft = Dest.size();
    int Rc = Z_OK;
    while (Rc == Z_OK && OutLeft > 0) {
        const uInt In = uInt(std::min<size_t>(InLeft, 1u << 30));
        const uInt Out = uInt(std::min<size_t>(OutLeft, 1u << 30));
        Z.avail_in = In;
        Z.avail_out = Out;
        Rc = inflate(&Z, Z_NO_FLUSH);
        InLeft -= In - Z.avail_in;
        OutLeft -= Out - Z.avail_out;
        if (Rc == Z_BUF_ERROR && InLeft == 0) break;
        if (Rc == Z_BUF_ERROR) Rc = Z_OK;
    }
    inflateEnd(&Z);
    return OutLeft == 0;
}

// The channels of one layer as its record gives them.
struct TChannelInfo {
    int Id = 0;
    int64_t Length = 0;
};

struct TLayerRecord {
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    std::vector<TChannelInfo> Channels;
    std::string Key;
    uint8_t Opacity = 255, Clipping = 0, Flags = 0;
    bool HasMask = false;
    int32_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
    uint8_t MaskDefault = 0, MaskFlags = 0;
    std::string Name;
    bool Usable = false;  // rectangle sane and within the limits
    bool MaskUsable = false;
};

// Latin-1 bytes as UTF-8.
std::string Latin1ToUtf8(std::string_view S) {
    std::string Out;
    for (unsigned char C : S) {
        if (C < 0x80) {
            Out += char(C);
        } else {
            Out += char(0xC0 | (C >> 6));
            Out += char(0x80 | (C & 0x3F));
        }
    }
    return Out;
}

// UTF-16 big-endian code units as UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf16BEToUtf8(TIEByteReader& R, uint32_t Units) {
    std::string Out;
    for (uint32_t i = 0; i < Units && R.Ok(); ++i) {
        uint32_t C = R.U16BE();
        if (C >= 0xD800 && C < 0xDC00 && i + 1 < Units) {
            const uint32_t Lo = R.U16BE();
            ++i;
            C = (Lo >= 0xDC00 && Lo < 0xE000) ? 0x10000 + ((C - 0xD800) << 10) + (Lo - 0xDC00)
                                              : 0xFFFD;
        } else if (C >= 0xD800 && C < 0xE000) {
            C = 0xFFFD;
        }
        if (C == 0) break;
        if (C < 0x80) {
            Out += char(C);
        } else if (C < 0x800) {
            Out += char(0xC0 | (C >> 6));
            Out += char(0x80 | (C & 0x3F));
        } else if (C < 0x10000) {
            Out += char(0xE0 | (C >> 12));
            Out += char(0x80 | ((C >> 6) & 0x3F));
            Out += char(0x80 | (C & 0x3F));
        } else {
            Out += char(0xF0 | (C >> 18));
            Out += char(0x80 | ((C >> 12) & 0x3F));
            Out += char(0x80 | ((C >> 6) & 0x3F));
            Out += char(0x80 | (C & 0x3F));
        }
    }
    return Out;
}

class TPSDReaderContext {
  public:
    // Sink: where the merged image's rows may go (null for a plain load).
    TPSDReaderContext(TIEStream& Stream, TIOParams& Params, TProgressRec& Progress,
                      TIERowSink* Sink)
        : fStream(Stream), fParams(Params), fProgress(Progress), fSink(Sink) {}

    bool Run(TIEBitmap& Bitmap, bool Preview);

  private:
    bool ReadHeader(TIEByteReader& R);
    bool ReadColourModeData(TIEByteReader& R);
    bool ReadLayerSection(TIEByteReader& R);
    bool DeliverPicture(TIEBitmap& Bitmap, TIEBitmap& Merged, bool UseThumbnail);
    bool PlaceLayersInView(TIELayerList& View, TIEBitmap& Bitmap);
    void TakeLayerTransparency(TIEBitmap& Bitmap) const;
    bool ReadResources(TIEByteReader& R);
    void ReadResource(int Id, TIEByteReader& Data);
    bool ReadLayers(TIEByteReader& Section);
    bool ReadLayerInfo(TIEByteReader& Info);
    void CheckLayerRectangles(std::vector<TLayerRecord>& Records, int64_t DataBytes);
    // Whether reading the layer can change the merged picture or the load's outcome: it has
    // an alpha channel or a mask.
    bool LendsTransparency(const TLayerRecord& Rec) const;
    bool ReadLayer(TIEByteReader& Info, const TLayerRecord& Rec);
    bool ReadLayerMask(TIEByteReader& Data, const TLayerRecord& Rec);
    void DropEmptyLayers();
    bool ReadLayerRecord(TIEByteReader& R, TLayerRecord& Rec);
    bool CheckLayerSize(int64_t W, int64_t H, int64_t Available) const;
    // Decodes one channel of a layer (R covers exactly its data). True when it was decoded.
    bool DecodeLayerChannel(TIEByteReader R, TIEBitmap& Pic, int Id, int Depth);
    bool DecodeMerged(TIEByteReader& R, TIEBitmap& Pic);
    // The budget of the whole picture as the reader holds it.
    bool CheckWholeBudget();
    // Whether the merged image, read into ie24RGB without alpha, is the picture the load
    // gives (no layer view to fill, no layer's transparency to take).
    bool MergedIsThePicture() const;
    // The merged image's rows to fSink a band at a time: the rows of every channel for the
    // band are read from where each channel has got to (Pos, advanced), decoded and converted
    // as the whole picture would be. Counts: the RLE row byte counts (empty for raw data).
    bool StreamMerged(TIEByteReader& R, int Decoded, const std::vector<uint32_t>& Counts,
                      std::vector<int64_t> Pos);
    void FinishPicture(TIEBitmap& Pic, bool IsMask);
    bool Fail(const char* What) { return IEFailShort(fProgress, "PSD", *fCursor, What); }

    TIEStream& fStream;
    TIOParams& fParams;
    TProgressRec& fProgress;
    TIERowSink* fSink;
    TIEBitmap* fBitmap = nullptr;  // the caller's picture, which the sink fills
    // The merged image may stream: its budget is checked once the path is known.
    bool fBudgetDeferred = false;
    bool fStreamed = false;  // the merged image went to fSink
    TIEByteReader* fCursor = nullptr;
    TPSDHeader fHeader;
    TIEPixelFormat fFormat = ienull;
    std::vector<TRGB> fPalette;
    int fTransparencyIndex = -1;
    bool fHasICC = false;
    bool fThumbnailLoaded = false;
    bool fHasResolution = false;  // resource 1005 was read
    bool fLoadLayers = false;
    bool fWantLayers = false;  // a layer list is there to fill (the caller's or our own)
    TIELayerList fLayers;
    // Per layer of fLayers: whether its alpha came from a decoded channel.
    std::vector<bool> fAlphaDecoded;
    int fLayersRead = 0;
};

bool TPSDReaderContext::Run(TIEBitmap& Bitmap, bool Preview) {
    const int64_t Start = fStream.Position();
    TIEByteReader R(fStream, Start);
    fCursor = &R;
    fBitmap = &Bitmap;
    if (!ReadHeader(R) || !ReadColourModeData(R) || !ReadResources(R)) return false;

    // Layers are loaded when asked (also by naming one), and always when the document has no
    // merged image.
    fLoadLayers = fParams.PSD_LoadLayers || !fParams.PSD_SelectLayer.empty();
    if (!fParams.PSD_HasMergedImage && !(fParams.GetThumbnail && fThumbnailLoaded))
        fLoadLayers = true;
    fWantLayers = !Preview;
    if (!ReadLayerSection(R)) return false;
    if (fProgress.Aborting) return false;

    TIEBitmap Merged;
    const bool UseThumbnail = fParams.GetThumbnail && fThumbnailLoaded;
    if (UseThumbnail) {
        Merged.Assign(*fParams.EXIF_Bitmap);
    } else if (!Preview && (!fLoadLayers || fLayersRead == 0) && fParams.PSD_SelectLayer.empty()) {
        if (!DecodeMerged(R, Merged)) return false;
    } else if (fBudgetDeferred && !CheckWholeBudget()) {
        return false;
    }
    if (Preview) return true;
    if (fStreamed) {
        // The sink holds the picture, converted as FinishPicture converts the whole one.
        fParams.InputICC.FreeTransform();
        fParams.FileType = kPSDFileType;
        return !fProgress.Aborting;
    }
    if (!fParams.NativePixelFormat || UseThumbnail) {
        FinishPicture(Merged, false);
    } else if (!fParams.InputICC.IsEmpty()) {
        Merged.ColorProfile().Assign(fParams.InputICC);
    }
    for (int i = 0; i < fLayers.Count(); ++i) FinishPicture(fLayers[i].Bitmap(), fLayers[i].IsMask);
    fParams.InputICC.FreeTransform();  // marks the profile applied when it was used

    if (!DeliverPicture(Bitmap, Merged, UseThumbnail)) return false;
    if (Bitmap.IsEmpty())
        return IEFail(fProgress, "PSD: no pixels (depth ", fHeader.Depth, ", mode ", fHeader.Mode,
                      ")");
    fParams.FileType = kPSDFileType;
    return !fProgress.Aborting;
}

// The file header, checked against the format's and the load's limits, into the parameters.
bool TPSDReaderContext::ReadHeader(TIEByteReader& R) {
    if (!ReadPSDHeader(R, fHeader)) {
        if (!R.Ok()) return Fail("header");
        return IEFail(fProgress, "PSD: not a valid header (version ", fHeader.Version, ", ",
                      fHeader.Channels, " channels, depth ", fHeader.Depth, ", mode ", fHeader.Mode,
                      ")");
    }
    const int64_t MaxSide = fHeader.IsPSB() ? kPSBMaxSide : kPSDMaxSide;
    if (fHeader.Width > MaxSide || fHeader.Height > MaxSide)
        return IEFail(fProgress, "PSD: picture ", fHeader.Width, " x ", fHeader.Height,
                      " exceeds the format's limit of ", MaxSide, " pixels per side");
    fFormat = FormatOf(fHeader.Depth, fHeader.Mode);
    // With a sink that may take the merged image's rows (converted to 24-bit colour), only the
    // size is checked here, and the budget once the path is known.
    fBudgetDeferred = fSink && !fParams.NativePixelFormat && fFormat != ienull &&
                      fFormat != ie1g && !fParams.PSD_LoadLayers &&
                      fParams.PSD_SelectLayer.empty() && !fParams.GetThumbnail;
    if (!(fBudgetDeferred ? IECheckImageSize(fProgress, fHeader.Width, fHeader.Height)
                          : CheckWholeBudget()))
        return false;

    fParams.ImageCount = 1;
    fParams.Width = fParams.OriginalWidth = int(fHeader.Width);
    fParams.Height = fParams.OriginalHeight = int(fHeader.Height);
    fParams.BitsPerSample = fHeader.Depth;
    fParams.SamplesPerPixel = fHeader.Channels;
    fParams.SetDpiX(96);
    fParams.SetDpiY(96);
    return true;
}

bool TPSDReaderContext::CheckWholeBudget() {
    // The merged picture with its alpha channel, as the reader holds it.
    const TIEPixelFormat Held = fFormat == ienull ? ie8g : fFormat;
    fBudgetDeferred = false;
    return IECheckLoadBudget(fProgress, {fHeader.Width, fHeader.Height, IEPictureBits(Held, true)});
}

bool TPSDReaderContext::MergedIsThePicture() const {
    // As DeliverPicture chooses.
    const int Read = fLayers.CountNonMask();
    if (fParams.PSD_LoadLayers && fParams.AttachedLayers() && Read > 0) return false;
    if (fParams.PSD_HasMergedImage) return !(Read == 1 && fAlphaDecoded[0]);
    return Read == 0;
}

// Colour mode data: the palette of indexed documents.
bool TPSDReaderContext::ReadColourModeData(TIEByteReader& R) {
    const uint32_t ModeDataLength = R.U32BE();
    if (!R.Ok()) return Fail("colour mode data length");
    if (ModeDataLength == 768) {
        uint8_t Pal[768];
        if (!R.Read(Pal, 768)) return Fail("palette");
        fPalette.resize(256);
        for (int i = 0; i < 256; ++i)
            fPalette[size_t(i)] = CreateRGB(Pal[i], Pal[256 + i], Pal[512 + i]);
    } else if (!R.Skip(ModeDataLength)) {
        return Fail("colour mode data");
    }
    return true;
}

// Layer and mask information: read when layers may be needed, else passed over.
bool TPSDReaderContext::ReadLayerSection(TIEByteReader& R) {
    const uint64_t SectionLength = fHeader.IsPSB() ? R.U64BE() : R.U32BE();
    if (!R.Ok()) return Fail("layer and mask section length");
    const int64_t SectionStart = R.Position();
    if (SectionLength > uint64_t(R.Remaining())) {
        // The merged image follows the section, so a section past the end leaves nothing.
        return IEFail(fProgress, "PSD: layer and mask section of ", SectionLength,
                      " bytes at offset ", R.Base() + SectionStart, " exceeds the file's ",
                      R.Base() + R.Size(), " bytes");
    }
    if (SectionLength > 0 && !(fParams.GetThumbnail && fThumbnailLoaded)) {
        TIEByteReader Section = R.Sub(int64_t(SectionLength));
        fCursor = &Section;
        if (!ReadLayers(Section)) return false;
        fCursor = &R;
    } else {
        R.Skip(int64_t(SectionLength));
    }
    return true;
}

// Where the pictures go: the caller's layer view, the merged image, or the merge of the layers.
bool TPSDReaderContext::DeliverPicture(TIEBitmap& Bitmap, TIEBitmap& Merged, bool UseThumbnail) {
    const int W = int(fHeader.Width), H = int(fHeader.Height);
    TIELayerList* View = fParams.AttachedLayers();
    const int Read = fLayers.CountNonMask();
    if (fParams.PSD_LoadLayers && View && Read > 0 && !UseThumbnail)
        return PlaceLayersInView(*View, Bitmap);
    if (!Merged.IsEmpty() && fParams.PSD_HasMergedImage) {
        Merged.SwitchTo(Bitmap);
        if (Read == 1 && !UseThumbnail && fAlphaDecoded[0] && !Bitmap.HasAlphaChannel())
            TakeLayerTransparency(Bitmap);
        return true;
    }
    if (Read > 0) {
        // No merged image (or only a selected layer): the picture is the merge of the layers.
        if (!fLayers.Compose(Bitmap, {0, 0, W, H}))
            return IEFail(fProgress, "PSD: cannot merge ", Read, " layers of ", W, " x ", H);
        return true;
    }
    if (!Merged.IsEmpty()) {
        Merged.SwitchTo(Bitmap);
        return true;
    }
    return IEFail(fProgress, "PSD: neither the merged image nor any layer gives pixels (depth ",
                  fHeader.Depth, ", mode ", fHeader.Mode, ", ", fLayersRead, " layers)");
}

// The layers fill the view; its first layer shows the picture.
bool TPSDReaderContext::PlaceLayersInView(TIELayerList& View, TIEBitmap& Bitmap) {
    const int W = int(fHeader.Width), H = int(fHeader.Height);
    const bool Replace = fParams.PSD_ReplaceLayers;
    if (Replace) View.Clear();
    const bool NeedBackground = fLayers[0].PosX != 0 || fLayers[0].PosY != 0;
    auto Place = [&](TIELayer& From) -> TIELayer& {
        TIELayer& To = (Replace && View.IsEmpty()) ? View.AddBound(Bitmap) : View.Add();
        From.Bitmap().SwitchTo(To.Bitmap());
        To.PosX = From.PosX;
        To.PosY = From.PosY;
        To.Name = From.Name;
        To.Visible = From.Visible;
        To.Opacity = From.Opacity;
        To.Operation = From.Operation;
        To.IsMask = From.IsMask;
        To.MaskBackground = From.MaskBackground;
        To.Cropped = From.Cropped;
        To.Locked = From.Locked;
        return To;
    };
    if (NeedBackground) {
        TIELayer Background;
        Background.Bitmap().Allocate(W, H, TRGB{0, 0, 0}, 0);
        Background.Locked = true;
        Place(Background);
    }
    for (int i = 0; i < fLayers.Count(); ++i) Place(fLayers[i]);
    // Without replacing, the picture shows the document: the merge of the view's layers.
    if (!Replace && !View.Compose(Bitmap, {0, 0, W, H}))
        return IEFail(fProgress, "PSD: cannot merge the layers");
    return true;
}

// A one-layer document: the layer's transparency is the picture's, placed at the layer's
// position; a layer reaching outside the picture is cropped there.
void TPSDReaderContext::TakeLayerTransparency(TIEBitmap& Bitmap) const {
    const int W = int(fHeader.Width), H = int(fHeader.Height);
    const TIELayer& L = fLayers[0];
    const TIEBitmap* LA = L.Bitmap().GetAlphaChannelOpt();
    if (!LA) return;
    TIEBitmap* A = Bitmap.GetAlphaChannel();
    for (int y = 0; y < H; ++y) {
        uint8_t* Row = A->GetScanLine(y);
        const int Ly = y - L.PosY;
        for (int x = 0; x < W; ++x) {
            const int Lx = x - L.PosX;
            Row[x] = (Ly >= 0 && Ly < LA->Height() && Lx >= 0 && Lx < LA->Width())
                         ? LA->GetScanLine(Ly)[Lx]
                         : 0;
        }
    }
}

bool TPSDReaderContext::ReadResources(TIEByteReader& R) {
    fTransparencyIndex = -1;
    const uint32_t Length = R.U32BE();
    if (!R.Ok()) return Fail("image resources length");
    if (!R.Need(Length)) return Fail("image resources");
    TIEByteReader Section = R.Sub(Length);
    const int64_t SectionBase = Section.Base();
    while (Section.Remaining() > 0) {
        // Blocks start at even offsets of the file.
        if ((SectionBase + Section.Position()) % 2 != 0) Section.Skip(1);
        uint8_t Sig[4] = {};
        if (!Section.Read(Sig, 4) || std::memcmp(Sig, "8BIM", 4) != 0) break;
        const int Id = Section.U16BE();
        const uint8_t NameLength = Section.U8();
        Section.Skip(NameLength + ((NameLength + 1) % 2));  // name padded to an even size
        const int64_t DataLength = int32_t(Section.U32BE());
        if (!Section.Ok() || DataLength <= 0 || DataLength > Section.Remaining()) break;
        TIEByteReader Data = Section.Sub(DataLength);
        ReadResource(Id, Data);
        if (fProgress.Aborting) return false;
    }
    return true;
}

void TPSDReaderContext::ReadResource(int Id, TIEByteReader& Data) {
    auto Bytes = [&]() {
        std::vector<uint8_t> B(static_cast<size_t>(Data.Size()));
        Data.Read(B.data(), Data.Size());
        return B;
    };
    switch (Id) {
        case kPSDResResolution:
            if (Data.Size() >= 16) {
                const uint32_t X = Data.U32BE();
                Data.Skip(4);
                const uint32_t Y = Data.U32BE();
                fParams.SetDpiX(int(X / 65536));
                fParams.SetDpiY(int(Y / 65536));
                fHasResolution = true;
            }
            break;
        case kPSDResIPTC:
            if (fProgress.TakeMetadata(Data.Size())) {
                const auto B = Bytes();
                ParseIPTCBlock(B, fParams.IPTC_Info.Items);
            }
            break;
        case kPSDResThumbnail:
            if (Data.Size() >= 28 && fProgress.TakeMetadata(Data.Size())) {
                Data.Skip(28);
                std::vector<uint8_t> Jpeg(static_cast<size_t>(Data.Remaining()));
                Data.Read(Jpeg.data(), int64_t(Jpeg.size()));
                TIEMemoryStream JS(std::span<const uint8_t>(Jpeg.data(), Jpeg.size()));
                TIOParams JP;
                bool Abort = false;
                TProgressRec JProgress(Abort);
                JProgress.Limits = fProgress.Limits;
                TIEReadExtra Extra;
                TIEBitmap& Thumb = fParams.EXIF_Bitmap.Create();
                try {
                    if (IEJpegReadEntry(JS, Thumb, JP, JProgress, Extra) && !Abort)
                        fThumbnailLoaded = true;
                } catch (...) {
                    // A damaged thumbnail is not the document's failure.
                }
                if (!fThumbnailLoaded) fParams.EXIF_Bitmap.reset();
            }
            break;
        case kPSDResEXIF:
            // A TIFF structure without the "Exif" prefix. The document's own thumbnail and
            // resolution (resources 1036 and 1005) stay in front of the EXIF block's.
            if (fProgress.TakeMetadata(Data.Size())) {
                const auto B = Bytes();
                TIEBitmapHolder Thumb = std::move(fParams.EXIF_Bitmap);
                const int DpiX = fParams.DpiX(), DpiY = fParams.DpiY();
                ParseEXIFBlock(B, fParams, false);
                if (fThumbnailLoaded) fParams.EXIF_Bitmap = std::move(Thumb);
                if (fHasResolution) {
                    fParams.SetDpiX(DpiX);
                    fParams.SetDpiY(DpiY);
                }
            }
            break;
        case kPSDResICC:
            if (fProgress.TakeMetadata(Data.Size())) {
                const auto B = Bytes();
                fParams.InputICC.LoadFromBuffer(B.data(), B.size());
                fHasICC = true;
            }
            break;
        case kPSDResTransparencyIndex:
            if (Data.Size() >= 2) fTransparencyIndex = Data.U16BE();
            break;
        case kPSDResVersionInfo:
            if (Data.Size() >= 5) {
                Data.Skip(4);
                fParams.PSD_HasMergedImage = Data.U8() != 0;
            }
            break;
        case kPSDResXMP:
            if (fProgress.TakeMetadata(Data.Size())) {
                const auto B = Bytes();
                fParams.XMP_Info.assign(B.begin(), B.end());
            }
            break;
        default:
            break;
    }
}

bool TPSDReaderContext::CheckLayerSize(int64_t W, int64_t H, int64_t Available) const {
    const TIELoadLimits& L = fProgress.Limits;
    if (W <= 0 || H <= 0 || W > L.MaxWidth || H > L.MaxHeight) return false;
    const auto Pixels = IESafeMul(W, H);
    if (!Pixels || *Pixels > L.MaxPixels) return false;
    const auto Row = IERowBytes(W, fHeader.Depth);
    const auto Declared = Row ? IESafeMul(*Row, H) : std::nullopt;
    return Declared && *Declared <= std::max<int64_t>(Available, 1) * kZipMaxRatio;
}

bool TPSDReaderContext::ReadLayerRecord(TIEByteReader& R, TLayerRecord& Rec) {
    Rec.Top = R.I32BE();
    Rec.Left = R.I32BE();
    Rec.Bottom = R.I32BE();
    Rec.Right = R.I32BE();
    const int Channels = R.U16BE();
    if (!R.Ok()) return false;
    if (!R.Need(int64_t(Channels) * (fHeader.IsPSB() ? 10 : 6))) return false;
    Rec.Channels.resize(size_t(Channels));
    for (TChannelInfo& C : Rec.Channels) {
        C.Id = R.I16BE();
        const uint64_t Len = fHeader.IsPSB() ? R.U64BE() : R.U32BE();
        C.Length = Len > uint64_t(INT64_MAX / 2) ? INT64_MAX / 2 : int64_t(Len);
    }
    R.Skip(4);  // blend signature
    char Key[4] = {};
    R.Read(Key, 4);
    Rec.Key.assign(Key, 4);
    Rec.Opacity = R.U8();
    Rec.Clipping = R.U8();
    Rec.Flags = R.U8();
    R.Skip(1);
    const uint32_t ExtraLength = R.U32BE();
    if (!R.Ok() || !R.Need(ExtraLength)) return false;
    TIEByteReader Extra = R.Sub(ExtraLength);
    const uint32_t MaskLength = Extra.U32BE();
    if (MaskLength > 0) {
        TIEByteReader Mask = Extra.Sub(MaskLength);
        if (MaskLength >= 18) {
            Rec.HasMask = true;
            Rec.MaskTop = Mask.I32BE();
            Rec.MaskLeft = Mask.I32BE();
            Rec.MaskBottom = Mask.I32BE();
            Rec.MaskRight = Mask.I32BE();
            Rec.MaskDefault = Mask.U8();
            Rec.MaskFlags = Mask.U8();
        }
    }
    const uint32_t RangesLength = Extra.U32BE();
    Extra.Skip(RangesLength);
    const uint8_t NameLength = Extra.U8();
    std::string Name(NameLength, '\0');
    Extra.Read(Name.data(), NameLength);
    Rec.Name = Latin1ToUtf8(Name.substr(0, 1023));
    while (Extra.Ok() && Extra.Remaining() % 4 != 0 && Extra.Remaining() > 0) Extra.Skip(1);
    // Additional layer information: the Unicode name replaces the one above.
    while (Extra.Ok() && Extra.Remaining() >= 12) {
        uint8_t Sig[4], InfoKey[4];
        Extra.Read(Sig, 4);
        Extra.Read(InfoKey, 4);
        const uint32_t Len = Extra.U32BE();
        if (!Extra.Ok() || Len > Extra.Remaining()) break;
        TIEByteReader Info = Extra.Sub(Len);
        if (std::memcmp(InfoKey, "luni", 4) == 0) {
            const uint32_t Units = Info.U32BE();
            if (Info.Ok() && Units <= Info.Remaining() / 2) {
                std::string U = Utf16BEToUtf8(Info, Units);
                if (Info.Ok()) Rec.Name = U;
            }
        }
    }
    return R.Ok();
}

bool TPSDReaderContext::ReadLayers(TIEByteReader& Section) {
    const uint64_t InfoLength = fHeader.IsPSB() ? Section.U64BE() : Section.U32BE();
    if (!Section.Ok()) return Fail("layer info length");
    if (InfoLength > uint64_t(Section.Remaining())) {
        // Layers that cannot all be there are ignored; the merged image still counts.
        return true;
    }
    if (InfoLength > 0) {
        TIEByteReader Info = Section.Sub(int64_t(InfoLength));
        return ReadLayerInfo(Info);
    }
    // Documents of 16 bits per channel keep their layers in a tagged block ("Lr16") after the
    // global layer mask info, with the layout of the layer info.
    const uint32_t GlobalMaskLength = Section.U32BE();
    if (!Section.Ok() || !Section.Skip(GlobalMaskLength)) return true;
    while (Section.Remaining() >= 12) {
        uint8_t Sig[4], Key[4];
        Section.Read(Sig, 4);
        Section.Read(Key, 4);
        if (std::memcmp(Sig, "8BIM", 4) != 0 && std::memcmp(Sig, "8B64", 4) != 0) break;
        const bool Long = fHeader.IsPSB() &&
                          (std::memcmp(Key, "Lr16", 4) == 0 || std::memcmp(Key, "Lr32", 4) == 0 ||
                           std::memcmp(Key, "Layr", 4) == 0 || std::memcmp(Key, "LMsk", 4) == 0);
        const uint64_t Length = Long ? Section.U64BE() : Section.U32BE();
        if (!Section.Ok() || Length > uint64_t(Section.Remaining())) break;
        TIEByteReader Block = Section.Sub(int64_t(Length));
        if (std::memcmp(Key, "Lr16", 4) == 0 || std::memcmp(Key, "Layr", 4) == 0)
            return ReadLayerInfo(Block);
        Section.Skip(std::min<int64_t>((4 - int64_t(Length) % 4) % 4, Section.Remaining()));
    }
    return true;
}

bool TPSDReaderContext::ReadLayerInfo(TIEByteReader& Info) {
    int Count = Info.I16BE();
    if (!Info.Ok()) return true;
    fParams.PSD_HasPremultipliedAlpha = Count < 0;
    Count = std::abs(Count);
    if ((Count > 1 && !fLoadLayers) || !fWantLayers || Count == 0) return true;

    std::vector<TLayerRecord> Records(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        if (!ReadLayerRecord(Info, Records[size_t(i)])) {
            Records.resize(size_t(i));  // the records before it are kept; no channel data then
            return true;
        }
    }
    CheckLayerRectangles(Records, Info.Remaining());
    // A single layer is read only for the transparency it may lend the merged image. Without an
    // alpha channel it has none, so its pixels (as large as the picture) are not decoded and
    // the merged image is the picture, as it would be after decoding them; a layer with a
    // mask is still read, since a damaged mask fails the load.
    if (Count == 1 && !fLoadLayers && !LendsTransparency(Records[0])) return true;

    int64_t TotalRows = 0;
    for (const TLayerRecord& Rec : Records)
        if (Rec.Usable) TotalRows += int64_t(Rec.Channels.size()) * (int64_t(Rec.Bottom) - Rec.Top);
    fProgress.Begin(TotalRows);
    for (const TLayerRecord& Rec : Records)
        if (!ReadLayer(Info, Rec)) return false;
    DropEmptyLayers();
    return true;
}

bool TPSDReaderContext::LendsTransparency(const TLayerRecord& Rec) const {
    for (const TChannelInfo& C : Rec.Channels)
        if (C.Id == -2 || RoleOf(fFormat, C.Id) == TRole::Alpha) return true;
    return false;
}

// Rectangles checked before anything is allocated: reversed or oversized layers are skipped
// (their channel data is passed over), each with a warning. The channel lengths a record
// claims count only as far as the DataBytes left for all channel data go, so a record cannot
// claim gigabytes that the file does not hold. All layers are held at once, so their bytes
// together stay within the load budget: a small file cannot declare a thousand layers that
// each pass alone.
void TPSDReaderContext::CheckLayerRectangles(std::vector<TLayerRecord>& Records,
                                             int64_t DataBytes) {
    int64_t ByteBudget = fProgress.Limits.MaxImageBytes;
    const int64_t PixelBits = IEPictureBits(fFormat == ienull ? ie8g : fFormat, true);
    // Bytes of a W x H layer (or mask of MaskBits), or the whole budget and more when that
    // cannot be counted.
    auto BytesOf = [&](int64_t W, int64_t H, int64_t Bits) {
        return IELoadNeedBytes({W, H, Bits}).value_or(INT64_MAX);
    };
    for (size_t i = 0; i < Records.size(); ++i) {
        TLayerRecord& Rec = Records[i];
        int64_t Claimed = 0;
        for (const TChannelInfo& C : Rec.Channels)
            Claimed = std::min(Claimed + std::min<int64_t>(C.Length, DataBytes), DataBytes);
        const int64_t Available = Claimed;
        const int64_t W = int64_t(Rec.Right) - Rec.Left, H = int64_t(Rec.Bottom) - Rec.Top;
        const bool Sized = CheckLayerSize(W, H, Available);
        Rec.Usable = Sized && BytesOf(W, H, PixelBits) <= ByteBudget;
        if (Rec.Usable) ByteBudget -= BytesOf(W, H, PixelBits);
        if (!Sized && W > 0 && H > 0)
            IEWarn(fProgress, "PSD: layer ", i + 1, " of ", W, " x ", H,
                   " left out: its channel data (", Available,
                   " bytes in the file) cannot hold so many pixels");
        else if (Sized && !Rec.Usable)
            IEWarn(fProgress, "PSD: layer ", i + 1, " of ", W, " x ", H,
                   " left out: the layers together need more than the limit of ",
                   fProgress.Limits.MaxImageBytes,
                   " bytes (", kRaiseMaxImageBytes, ")");
        const int64_t MW = int64_t(Rec.MaskRight) - Rec.MaskLeft,
                      MH = int64_t(Rec.MaskBottom) - Rec.MaskTop;
        Rec.MaskUsable = Rec.HasMask && (Rec.MaskFlags & 2) == 0 &&
                         CheckLayerSize(MW, MH, Available) && BytesOf(MW, MH, 8) <= ByteBudget;
        if (Rec.MaskUsable) ByteBudget -= BytesOf(MW, MH, 8);
    }
}

// One layer of fLayers from its record and channel data (and its mask after it); a layer
// that is not decoded still passes over its channels.
bool TPSDReaderContext::ReadLayer(TIEByteReader& Info, const TLayerRecord& Rec) {
    const TIEPixelFormat F = fFormat;
    const bool Selected = fParams.PSD_SelectLayer.empty() || fParams.PSD_SelectLayer == Rec.Name;
    TIELayer& L = fLayers.Add();
    L.PosX = Rec.Left;
    L.PosY = Rec.Top;
    L.Operation = PSDBlendOperation(Rec.Key);
    L.Opacity = Rec.Opacity / 255.0;
    L.Name = Rec.Name;
    L.Visible = (Rec.Flags & 2) == 0;
    L.Cropped = Rec.Clipping == 0;
    fAlphaDecoded.push_back(false);
    const size_t LayerIndex = size_t(fLayers.Count() - 1);
    bool AnyDecoded = false;
    const bool Decode = Rec.Usable && Selected && F != ienull;
    if (Decode) {
        if (!L.Bitmap().Allocate(Rec.Right - Rec.Left, Rec.Bottom - Rec.Top, F))
            return IEFail(fProgress, "PSD: cannot allocate layer of ", Rec.Right - Rec.Left, " x ",
                          Rec.Bottom - Rec.Top);
        L.Bitmap().Fill(0);
        if (F == ie8p && !fPalette.empty())
            for (int i = 0; i < 256; ++i) L.Bitmap().SetPalette(i, fPalette[size_t(i)]);
    }
    for (const TChannelInfo& C : Rec.Channels) {
        // Each channel ends where its record says, whatever its decoding did.
        if (C.Length > Info.Remaining()) {
            Info.Skip(Info.Remaining());
            break;
        }
        TIEByteReader Data = Info.Sub(C.Length);
        if (!Decode) continue;
        if (C.Id == -2) {
            if (Rec.MaskUsable && !ReadLayerMask(Data, Rec)) return false;
            continue;
        }
        if (RoleOf(F, C.Id) == TRole::None) continue;
        const bool Done = DecodeLayerChannel(Data, L.Bitmap(), C.Id, fHeader.Depth);
        AnyDecoded = AnyDecoded || Done;
        if (Done && RoleOf(F, C.Id) == TRole::Alpha) fAlphaDecoded[LayerIndex] = true;
        if (fProgress.Aborting) return false;
    }
    if (Decode && !fAlphaDecoded[LayerIndex]) {
        // No usable alpha: the layer is opaque.
        L.Bitmap().RemoveAlphaChannel(false);
    }
    if (Decode && F == ie8p && fTransparencyIndex >= 0 && AnyDecoded) {
        TIEBitmap* A = L.Bitmap().GetAlphaChannel();
        for (int y = 0; y < L.Height(); ++y) {
            const uint8_t* Idx = L.Bitmap().GetScanLine(y);
            uint8_t* Row = A->GetScanLine(y);
            for (int x = 0; x < L.Width(); ++x) Row[x] = Idx[x] == fTransparencyIndex ? 0 : 255;
        }
    }
    if (!AnyDecoded) {
        // Nothing of this layer could be had: it goes, with its mask.
        L.Bitmap().Clear();
    }
    return true;
}

// The user mask of a layer, as a mask layer after it.
bool TPSDReaderContext::ReadLayerMask(TIEByteReader& Data, const TLayerRecord& Rec) {
    TIELayer* Mask = &fLayers.Add();
    fAlphaDecoded.push_back(false);
    Mask->IsMask = true;
    Mask->Visible = false;
    Mask->PosX = Rec.MaskLeft;
    Mask->PosY = Rec.MaskTop;
    Mask->MaskBackground = Rec.MaskDefault;
    if (!Mask->Bitmap().Allocate(Rec.MaskRight - Rec.MaskLeft, Rec.MaskBottom - Rec.MaskTop, ie8g))
        return IEFail(fProgress, "PSD: cannot allocate a layer mask");
    Mask->Bitmap().Fill(Rec.MaskDefault);
    DecodeLayerChannel(Data, Mask->Bitmap(), 0, fHeader.Depth);
    return true;
}

// Layers without pixels are removed, each with the mask that belongs to it.
void TPSDReaderContext::DropEmptyLayers() {
    fLayersRead = fLayers.CountNonMask();
    for (int i = fLayers.Count() - 1; i >= 0; --i) {
        if (fLayers[i].IsMask || !fLayers[i].Bitmap().IsEmpty()) continue;
        const bool HasMask = fLayers.MaskOf(i) != nullptr;
        if (HasMask) {
            fLayers.Delete(i + 1);
            fAlphaDecoded.erase(fAlphaDecoded.begin() + i + 1);
        }
        fLayers.Delete(i);
        fAlphaDecoded.erase(fAlphaDecoded.begin() + i);
    }
    fLayersRead = fLayers.CountNonMask();
}

bool TPSDReaderContext::DecodeLayerChannel(TIEByteReader R, TIEBitmap& Pic, int Id, int Depth) {
    const int W = Pic.Width(), H = Pic.Height();
    const auto RowBytesOpt = IERowBytes(W, Depth);
    if (!RowBytesOpt) return false;
    const int64_t RowBytes = *RowBytesOpt;
    const int Compression = R.U16BE();
    if (!R.Ok()) return false;
    std::vector<uint8_t> Row(static_cast<size_t>(RowBytes));
    switch (Compression) {
        case 0:
            if (!R.Need(RowBytes * H)) return false;
            for (int y = 0; y < H && !fProgress.Aborting; ++y) {
                R.Read(Row.data(), RowBytes);
                StoreRow(Pic, Depth, Id, y, Row.data());
                fProgress.Step();
            }
            return true;
        case 1: {
            const int CountSize = fHeader.IsPSB() ? 4 : 2;
            if (!R.Need(int64_t(H) * CountSize)) return false;
            std::vector<uint32_t> Counts(static_cast<size_t>(H));
            for (uint32_t& C : Counts) C = CountSize == 4 ? R.U32BE() : R.U16BE();
            // Rows that so few bytes cannot hold: the channel is skipped.
            const auto Declared = IESafeMul(RowBytes, H);
            if (!Declared || *Declared > (R.Remaining() + 1) * kPackBitsMaxRatio) return false;
            std::vector<uint8_t> Packed;
            for (int y = 0; y < H && !fProgress.Aborting; ++y) {
                const int64_t N = std::min<int64_t>(Counts[size_t(y)], R.Remaining());
                Packed.resize(size_t(N));
                R.Read(Packed.data(), N);
                std::fill(Row.begin(), Row.end(), 0);
                PackBitsDecode(Packed, Row);
                StoreRow(Pic, Depth, Id, y, Row.data());
                fProgress.Step();
            }
            return true;
        }
        case 2:
        case 3: {
            const auto Total = IESafeMul(RowBytes, H);
            if (!Total || *Total > R.Remaining() * kZipMaxRatio) return false;
            std::vector<uint8_t> Packed(static_cast<size_t>(R.Remaining()));
            R.Read(Packed.data(), int64_t(Packed.size()));
            std::vector<uint8_t> Plain(static_cast<size_t>(*Total));
            if (!Inflate(Packed, Plain)) return false;
            for (int y = 0; y < H && !fProgress.Aborting; ++y) {
                uint8_t* P = Plain.data() + size_t(y) * size_t(RowBytes);
                if (Compression == 3) UnpredictRow(P, RowBytes, Depth);
                StoreRow(Pic, Depth, Id, y, P);
                fProgress.Step();
            }
            return true;
        }
        default:
            return false;
    }
}

bool TPSDReaderContext::DecodeMerged(TIEByteReader& R, TIEBitmap& Pic) {
    const TIEPixelFormat F = fFormat;
    if (F == ienull) return true;  // not decoded; the caller decides whether that is a failure
    const int W = int(fHeader.Width), H = int(fHeader.Height);
    const int Channels = fHeader.Channels;
    const int64_t RowBytes = *IERowBytes(W, fHeader.Depth);
    const int Compression = R.U16BE();
    if (!R.Ok()) return Fail("merged image compression");
    const int64_t Rows = int64_t(Channels) * H;
    // The channels that are decoded: colour and alpha; the rest is left unread.
    int Decoded = 0;
    while (Decoded < Channels && RoleOf(F, Decoded) != TRole::None) ++Decoded;
    // The further channels of a multichannel document are spot channels, not transparency.
    if (fHeader.Mode == psdMultichannel) Decoded = std::min(Decoded, 1);
    const auto Declared = IESafeMul(RowBytes, H, Decoded);
    // Raw and RLE rows can be read in any order, so they may stream when they make the
    // picture without alpha (no alpha channel decoded, no transparent index).
    bool Alpha = F == ie8p && fTransparencyIndex >= 0;
    for (int Ch = 0; Ch < Decoded; ++Ch) Alpha |= RoleOf(F, Ch) == TRole::Alpha;
    const bool MayStream = fBudgetDeferred && (Compression == 0 || Compression == 1) && !Alpha &&
                           MergedIsThePicture();
    if (fBudgetDeferred && !MayStream && !CheckWholeBudget()) return false;

    std::vector<uint32_t> Counts;
    std::vector<uint8_t> Plain;  // ZIP: every row of every channel
    if (Compression == 1) {
        const int CountSize = fHeader.IsPSB() ? 4 : 2;
        if (!R.Need(Rows * CountSize)) return Fail("row byte counts of the merged image");
        Counts.resize(size_t(Rows));
        for (uint32_t& C : Counts) C = CountSize == 4 ? R.U32BE() : R.U16BE();
        if (!Declared || !IECheckDataRatio(fProgress, *Declared, R.Remaining(), kPackBitsMaxRatio))
            return false;
    } else if (Compression == 0) {
        if (!Declared || !R.Need(*Declared)) return Fail("merged image data");
    } else if (Compression == 2 || Compression == 3) {
        const auto Total = IESafeMul(RowBytes, Rows);
        if (!Total || !IECheckDataRatio(fProgress, *Total, R.Remaining(), kZipMaxRatio))
            return false;
        std::vector<uint8_t> Packed(static_cast<size_t>(R.Remaining()));
        R.Read(Packed.data(), int64_t(Packed.size()));
        Plain.resize(size_t(*Total));
        if (!Inflate(Packed, Plain))
            return IEFail(fProgress, "PSD: the ZIP data of the merged image is damaged");
    } else {
        return IEFail(fProgress, "PSD: unknown compression ", Compression, " of the merged image");
    }

    if (MayStream) {
        // Where each channel's rows start; RLE rows that the file cannot hold fail here as they
        // would when read channel after channel, before any row is given.
        std::vector<int64_t> Pos(static_cast<size_t>(Decoded));
        int64_t At = R.Position();
        for (int64_t Index = 0; Index < int64_t(Decoded) * H; ++Index) {
            const int Ch = int(Index / H), y = int(Index % H);
            if (y == 0) Pos[size_t(Ch)] = At;
            const int64_t N = Compression == 1 ? int64_t(Counts[size_t(Index)]) : RowBytes;
            if (N > R.Size() - At)
                return IEFail(fProgress, "PSD: merged image row ", y, " of channel ", Ch, " (", N,
                              " bytes) at offset ", R.Base() + At, " exceeds the file's ",
                              R.Base() + R.Size(), " bytes");
            At += N;
        }
        // The byte counts, a band in the document's format and in 24-bit colour, a row
        // decoded and its coded bytes.
        const int64_t Band = int64_t(MergedBandRows(W, F)) * W * (IEPictureBits(F) + 24) / 8;
        const int64_t Work = int64_t(Counts.size()) * 4 + Band + 2 * RowBytes + 2 * W;
        if (!IECheckLoadBudget(fProgress, {W, H, 0, Work})) return false;
        if (fSink->Begin(W, H, ie24RGB, fParams)) {
            fStreamed = true;
            return StreamMerged(R, Decoded, Counts, std::move(Pos));
        }
        if (!CheckWholeBudget()) return false;
    }

    if (!Pic.Allocate(W, H, F)) return IEFail(fProgress, "PSD: cannot allocate ", W, " x ", H);
    Pic.Fill(0);
    if (F == ie8p && !fPalette.empty())
        for (int i = 0; i < 256; ++i) Pic.SetPalette(i, fPalette[size_t(i)]);

    fProgress.Begin(int64_t(Decoded) * H);
    std::vector<uint8_t> Row(static_cast<size_t>(RowBytes)), Packed;
    int64_t RowIndex = 0;  // one running counter over the byte counts of all channels
    for (int Ch = 0; Ch < Decoded; ++Ch) {
        for (int y = 0; y < H; ++y, ++RowIndex) {
            if (fProgress.Aborting) return false;
            const uint8_t* Src = Row.data();
            if (Compression == 0) {
                if (!R.Read(Row.data(), RowBytes)) return Fail("merged image row");
            } else if (Compression == 1) {
                const int64_t N = Counts[size_t(RowIndex)];
                if (N > R.Remaining()) {
                    // Rows of a truncated file read as far as they go, then stop cleanly.
                    return IEFail(fProgress, "PSD: merged image row ", y, " of channel ", Ch, " (",
                                  N, " bytes) at offset ", R.Base() + R.Position(),
                                  " exceeds the file's ", R.Base() + R.Size(), " bytes");
                }
                Packed.resize(size_t(N));
                R.Read(Packed.data(), N);
                std::fill(Row.begin(), Row.end(), 0);
                PackBitsDecode(Packed, Row);
            } else {
                uint8_t* P = Plain.data() + size_t(RowIndex) * size_t(RowBytes);
                if (Compression == 3) UnpredictRow(P, RowBytes, fHeader.Depth);
                Src = P;
            }
            StoreRow(Pic, fHeader.Depth, Ch, y, Src);
            fProgress.Step();
        }
    }
    if (F == ie8p && fTransparencyIndex >= 0) {
        TIEBitmap* A = Pic.GetAlphaChannel();
        for (int y = 0; y < H; ++y) {
            const uint8_t* Idx = Pic.GetScanLine(y);
            uint8_t* Row2 = A->GetScanLine(y);
            for (int x = 0; x < W; ++x) Row2[x] = Idx[x] == fTransparencyIndex ? 0 : 255;
        }
    }
    return true;
}

bool TPSDReaderContext::StreamMerged(TIEByteReader& R, int Decoded,
                                     const std::vector<uint32_t>& Counts,
                                     std::vector<int64_t> Pos) {
    const TIEPixelFormat F = fFormat;
    const int W = int(fHeader.Width), H = int(fHeader.Height);
    const int64_t RowBytes = *IERowBytes(W, fHeader.Depth);
    const int BandRows = MergedBandRows(W, F);
    fProgress.Begin(int64_t(Decoded) * H);
    std::vector<uint8_t> Row(static_cast<size_t>(RowBytes)), Packed;
    TIEBitmap Band;
    for (int Y0 = 0; Y0 < H; Y0 += BandRows) {
        const int Rows = std::min(BandRows, H - Y0);
        // The band as the whole picture's rows are made: cleared, each channel stored, then
        // converted (FinishPicture turns it into ie24RGB).
        if (!Band.Allocate(W, BandRows, F))
            return IEFail(fProgress, "PSD: cannot allocate a band of ", W, " x ", BandRows);
        Band.Fill(0);
        if (F == ie8p && !fPalette.empty())
            for (int i = 0; i < 256; ++i) Band.SetPalette(i, fPalette[size_t(i)]);
        for (int Ch = 0; Ch < Decoded; ++Ch) {
            R.Seek(Pos[size_t(Ch)]);
            for (int y = Y0; y < Y0 + Rows; ++y) {
                if (fProgress.Aborting) return false;
                if (Counts.empty()) {
                    R.Read(Row.data(), RowBytes);
                } else {
                    Packed.resize(Counts[size_t(int64_t(Ch) * H + y)]);
                    R.Read(Packed.data(), int64_t(Packed.size()));
                    std::fill(Row.begin(), Row.end(), 0);
                    PackBitsDecode(Packed, Row);
                }
                StoreRow(Band, fHeader.Depth, Ch, y - Y0, Row.data());
                fProgress.Step();
            }
            if (!R.Ok()) return Fail("merged image row");
            Pos[size_t(Ch)] = R.Position();
        }
        FinishPicture(Band, false);
        for (int i = 0; i < Rows; ++i) {
            int Room = 0;
            size_t Stride = 0;
            std::memcpy(fSink->Rows(Y0 + i, Room, Stride), Band.GetScanLine(i), size_t(W) * 3);
            fSink->Written(Y0 + i + 1);
        }
    }
    if (!fSink->Finish(*fBitmap))
        return IEFail(fProgress, "PSD: cannot make the picture of ", W, " x ", H, " rows");
    return true;
}

void TPSDReaderContext::FinishPicture(TIEBitmap& Pic, bool IsMask) {
    if (Pic.IsEmpty() || IsMask) return;
    if (fParams.NativePixelFormat) {
        if (!fParams.InputICC.IsEmpty()) Pic.ColorProfile().Assign(fParams.InputICC);
        return;
    }
    const TIEPixelFormat F = Pic.PixelFormat();
    if (F == ie1g) return;
    // With colour management on, the file's profile takes the colours to the output profile.
    TIECMSColorSpace Space = iecmsBGR;
    bool Managed = IEGlobalSettings().EnableCMS && fHasICC && fParams.InputICC.IsValid() &&
                   !fParams.InputICC.fApplied;
    switch (F) {
        case ie24RGB:
            Space = iecmsBGR;
            break;
        case ieCMYK:
            Space = iecmsCMYK;
            break;
        case ieCIELab:
            Space = iecmsCIELab;
            break;
        case ie8g:
            Space = iecmsGray8;
            break;
        case ie16g:
            Space = iecmsGray16;
            break;
        case ie48RGB:
            Space = iecmsRGB48;
            break;
        default:
            Managed = false;
            break;
    }
    if (!Managed) {
        if (F != ie24RGB) Pic.SetPixelFormat(ie24RGB);
        return;
    }
    TIEBitmap Out;
    if (!Out.Allocate(Pic.Width(), Pic.Height(), ie24RGB)) {
        Pic.SetPixelFormat(ie24RGB);
        return;
    }
    TIECMSProfiles Profiles = fParams.CMSProfiles();
    const TIEConvertColorFunction Convert = IEGlobalSettings().ConvertColorFunction;
    std::vector<uint8_t> Row(static_cast<size_t>(Pic.RowLen()));
    for (int y = 0; y < Pic.Height(); ++y) {
        std::memcpy(Row.data(), Pic.GetScanLine(y), Row.size());
        Convert(Row.data(), Space, Out.GetScanLine(y), iecmsBGR, Pic.Width(), &Profiles);
    }
    if (Pic.HasAlphaChannel()) Out.ReplaceAlphaChannel(Pic.DetachAlphaChannel(false));
    Out.SwitchTo(Pic);
}

}  // namespace

bool IEReadPSD(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra) {
    Bitmap.RemoveAlphaChannel(false);
    TPSDReaderContext Context(Stream, Params, Progress, Extra.Preview ? nullptr : Extra.RowSink);
    return Context.Run(Bitmap, Extra.Preview);
}

}  // namespace tessaly
