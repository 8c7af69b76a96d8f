// Writing PSD and PSB documents: the merged image, image resources, and the layers bound to
// the I/O object. All channel data is PackBits-coded.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_meta.h"
#include "codecs/psd/psd_codec.h"
#include "codecs/psd/psd_format.h"
#include "codecs/tiff/exif_block.h"
#include "codecs/tiff/packbits.h"
#include "image/layers.h"

namespace tessaly {

namespace {

constexpr const char* kProgramVersion = "1.1";

int ModeOf(TIEPixelFormat F) {
    switch (F) {
        case ie1g:
            return psdBitmap;
        case ie8p:
            return psdIndexed;
        case ie8g:
        case ie16g:
            return psdGrayscale;
        case ieCMYK:
            return psdCMYK;
        case ieCIELab:
            return psdLab;
        default:
            return psdRGB;  // ie24RGB, ie48RGB, ie32RGB
    }
}

// Big-endian values into a byte vector.
void Put16(std::vector<uint8_t>& B, uint32_t V) {
    B.push_back(uint8_t(V >> 8));
    B.push_back(uint8_t(V));
}
void Put32(std::vector<uint8_t>& B, uint32_t V) {
    Put16(B, V >> 16);
    Put16(B, V & 0xFFFF);
}
void PutUnicode(std::vector<uint8_t>& B, const std::string& Ascii) {
    Put32(B, uint32_t(Ascii.size()));
    for (unsigned char C : Ascii) Put16(B, C);
}

// UTF-8 text as single bytes (Latin-1; other characters become '?'), at most 255 of them.
std::string ToLatin1(const std::string& S) {
    std::string Out;
    for (size_t i = 0; i < S.size() && Out.size() < 255;) {
        const unsigned char C = static_cast<unsigned char>(S[i]);
        uint32_t Cp = C;
        size_t Len = 1;
        if (C >= 0xF0 && i + 3 < S.size()) {
            Cp = 0x10000;  // outside Latin-1 whatever it is
            Len = 4;
        } else if (C >= 0xE0 && i + 2 < S.size()) {
            Cp = 0x800;
            Len = 3;
        } else if (C >= 0xC0 && i + 1 < S.size()) {
            Cp = (uint32_t(C & 0x1F) << 6) | (static_cast<unsigned char>(S[i + 1]) & 0x3F);
            Len = 2;
        } else if (C >= 0x80) {
            Cp = '?';
        }
        Out += Cp < 256 ? char(Cp) : '?';
        i += Len;
    }
    return Out;
}

// UTF-8 text as UTF-16 code units (bytes that do not decode become U+FFFD).
std::vector<uint16_t> ToUtf16(const std::string& S) {
    std::vector<uint16_t> Out;
    for (size_t i = 0; i < S.size();) {
        const unsigned char C = static_cast<unsigned char>(S[i]);
        const int Len = C < 0x80 ? 1 : C >= 0xF0 ? 4 : C >= 0xE0 ? 3 : C >= 0xC0 ? 2 : 0;
        uint32_t Cp = Len == 1 ? C : Len == 2 ? C & 0x1F : Len == 3 ? C & 0x0F : C & 0x07;
        bool Ok = Len > 0 && i + size_t(Len) <= S.size();
        for (int k = 1; Ok && k < Len; ++k) {
            const unsigned char Cc = static_cast<unsigned char>(S[i + size_t(k)]);
            Ok = (Cc & 0xC0) == 0x80;
            Cp = Cp << 6 | (Cc & 0x3F);
        }
        if (!Ok || Cp > 0x10FFFF) {
            Out.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (Cp >= 0x10000) {
            Out.push_back(uint16_t(0xD800 + ((Cp - 0x10000) >> 10)));
            Out.push_back(uint16_t(0xDC00 + ((Cp - 0x10000) & 0x3FF)));
        } else {
            Out.push_back(uint16_t(Cp));
        }
        i += size_t(Len);
    }
    return Out;
}

class TPSDWriter {
  public:
    TPSDWriter(TIEStream& Stream, TIOParams& Params, TProgressRec& Progress)
        : fStream(Stream), fParams(Params), fProgress(Progress) {}

    bool Run(TIEBitmap& Bitmap);

  private:
    // The lengths that PSB widens.
    void PutLength(uint64_t V) {
        if (fPSB) {
            fStream.WriteDWordBE(uint32_t(V >> 32));
        }
        fStream.WriteDWordBE(uint32_t(V));
    }
    // Writes V at Pos (4 or 8 bytes as PutLength) and returns to the end.
    void PatchLength(int64_t Pos, uint64_t V, bool Wide) {
        const int64_t End = fStream.Position();
        fStream.Seek(Pos, soBeginning);
        if (Wide) fStream.WriteDWordBE(uint32_t(V >> 32));
        fStream.WriteDWordBE(uint32_t(V));
        fStream.Seek(End, soBeginning);
    }
    int64_t Pos() { return fStream.Position() - fStart; }
    void WriteResources(const TIEBitmap& Merged);
    void WriteResource(int Id, const std::vector<uint8_t>& Data);
    bool WriteLayers(const TIELayerList& Layers);
    // One channel's rows (file samples) of Pic into Rows.
    void ChannelRow(const TIEBitmap& Pic, int Channel, int Y, std::vector<uint8_t>& Row) const;
    // The packed rows of one channel; Counts gets each row's byte count.
    void PackChannel(const TIEBitmap& Pic, int Channel, std::vector<uint32_t>& Counts,
                     std::vector<uint8_t>& Data);
    void WriteCounts(const std::vector<uint32_t>& Counts);

    TIEStream& fStream;
    TIOParams& fParams;
    TProgressRec& fProgress;
    int64_t fStart = 0;
    bool fPSB = false;
    TIEPixelFormat fFormat = ienull;
    int fDepth = 8;
};

// Channel < 0: -1 the alpha channel, -2 the picture itself as a mask (8-bit rows).
void TPSDWriter::ChannelRow(const TIEBitmap& Pic, int Channel, int Y,
                            std::vector<uint8_t>& Row) const {
    const int W = Pic.Width();
    const bool Wide = fDepth == 16;
    Row.clear();
    if (Channel < 0) {
        const TIEBitmap* Src = Channel == -1 ? Pic.GetAlphaChannelOpt() : &Pic;
        const uint8_t* S = Src ? Src->GetScanLine(Y) : nullptr;
        for (int x = 0; x < W; ++x) {
            const uint8_t V = S ? S[x] : 255;
            if (Wide) {
                Put16(Row, uint32_t(V) * 257);
            } else {
                Row.push_back(V);
            }
        }
        return;
    }
    const uint8_t* S = Pic.GetScanLine(Y);
    switch (Pic.PixelFormat()) {
        case ie1g: {
            const size_t N = size_t((int64_t(W) + 7) / 8);
            for (size_t i = 0; i < N; ++i) Row.push_back(uint8_t(~S[i]));  // 1 is black in the file
            break;
        }
        case ie8g:
        case ie8p:
            Row.assign(S, S + W);
            break;
        case ie16g:
            for (int x = 0; x < W; ++x) Put16(Row, uint32_t(S[2 * x] | S[2 * x + 1] << 8));
            break;
        case ie24RGB:
            for (int x = 0; x < W; ++x) Row.push_back(S[size_t(x) * 3 + size_t(2 - Channel)]);
            break;
        case ie32RGB:
            for (int x = 0; x < W; ++x)
                Row.push_back(S[size_t(x) * 4 + size_t(Channel == 3 ? 3 : 2 - Channel)]);
            break;
        case ie48RGB: {
            const auto* D = reinterpret_cast<const uint16_t*>(S);
            for (int x = 0; x < W; ++x) Put16(Row, D[size_t(x) * 3 + size_t(Channel)]);
            break;
        }
        case ieCMYK:
            for (int x = 0; x < W; ++x) Row.push_back(S[size_t(x) * 4 + size_t(Channel)]);
            break;
        case ieCIELab:
            for (int x = 0; x < W; ++x) {
                const uint8_t V = S[size_t(x) * 3 + size_t(Channel)];
                Row.push_back(Channel == 0 ? V : uint8_t(V + 128));
            }
            break;
        default:
            break;
    }
}

void TPSDWriter::PackChannel(const TIEBitmap& Pic, int Channel, std::vector<uint32_t>& Counts,
                             std::vector<uint8_t>& Data) {
    std::vector<uint8_t> Row;
    for (int y = 0; y < Pic.Height(); ++y) {
        ChannelRow(Pic, Channel, y, Row);
        Counts.push_back(uint32_t(PackBitsEncodeRow(Row, Data)));
        fProgress.Step();
    }
}

void TPSDWriter::WriteCounts(const std::vector<uint32_t>& Counts) {
    std::vector<uint8_t> B;
    B.reserve(Counts.size() * 4);
    for (uint32_t C : Counts) {
        if (fPSB) {
            Put32(B, C);
        } else {
            Put16(B, C);
        }
    }
    fStream.WriteBuffer(B);
}

void TPSDWriter::WriteResource(int Id, const std::vector<uint8_t>& Data) {
    if (Pos() % 2 != 0) fStream.WriteByte(0);
    fStream.WriteBuffer("8BIM", 4);
    fStream.WriteWordBE(uint16_t(Id));
    fStream.WriteWordBE(0);  // empty name, padded
    fStream.WriteDWordBE(uint32_t(Data.size()));
    fStream.WriteBuffer(Data);
}

void TPSDWriter::WriteResources(const TIEBitmap& Merged) {
    const int64_t LengthPos = fStream.Position();
    fStream.WriteDWordBE(0);
    const int64_t SectionStart = fStream.Position();

    std::vector<uint8_t> B;
    Put32(B, uint32_t(fParams.DpiX()) << 16);
    Put16(B, 1);
    Put16(B, 1);
    Put32(B, uint32_t(fParams.DpiY()) << 16);
    Put16(B, 1);
    Put16(B, 1);
    WriteResource(kPSDResResolution, B);

    if (Merged.PixelFormat() == ie8p && Merged.HasAlphaChannel()) {
        // The palette index that the transparent pixels use, when they all use one that no
        // visible pixel uses.
        int Index = -1;
        bool One = true;
        std::vector<bool> Visible(256);
        const TIEBitmap* A = Merged.GetAlphaChannelOpt();
        for (int y = 0; y < Merged.Height() && One; ++y) {
            const uint8_t* P = Merged.GetScanLine(y);
            const uint8_t* Al = A->GetScanLine(y);
            for (int x = 0; x < Merged.Width(); ++x) {
                if (Al[x] >= 128) {
                    Visible[P[x]] = true;
                } else if (Index < 0) {
                    Index = P[x];
                } else if (Index != P[x]) {
                    One = false;
                    break;
                }
            }
        }
        if (One && Index >= 0 && !Visible[size_t(Index)]) {
            B.clear();
            Put16(B, uint32_t(Index));
            WriteResource(kPSDResTransparencyIndex, B);
        }
    }
    if (!IPTCIsEmpty(fParams.IPTC_Info.Items))
        WriteResource(kPSDResIPTC, BuildIPTCBlock(fParams.IPTC_Info.Items, false));
    if (!fParams.InputICC.IsEmpty()) WriteResource(kPSDResICC, fParams.InputICC.Raw());
    if (fParams.EXIF_Bitmap && !fParams.EXIF_Bitmap->IsEmpty()) {
        TIEBitmap Thumb;
        Thumb.Assign(*fParams.EXIF_Bitmap);
        if (Thumb.PixelFormat() != ie24RGB) Thumb.SetPixelFormat(ie24RGB);
        TIEMemoryStream Jpeg;
        TIOParams JP;
        bool Abort = false;
        TProgressRec JProgress(Abort);
        if (IEJpegWriteEntry(Jpeg, Thumb, JP, JProgress) && !Abort) {
            const uint32_t W = uint32_t(Thumb.Width()), H = uint32_t(Thumb.Height());
            B.clear();
            Put32(B, 1);
            Put32(B, W);
            Put32(B, H);
            Put32(B, W * 3);
            Put32(B, W * H * 3);
            Put32(B, uint32_t(Jpeg.Size()));
            Put16(B, 24);
            Put16(B, 1);
            const auto J = Jpeg.Bytes();
            B.insert(B.end(), J.begin(), J.end());
            WriteResource(kPSDResThumbnail, B);
        }
    }
    B.clear();
    Put32(B, 1);
    B.push_back(fParams.PSD_HasMergedImage ? 1 : 0);
    const std::string Writer = std::string("Tessaly ") + kProgramVersion;
    PutUnicode(B, Writer);
    PutUnicode(B, Writer + " 2019");
    Put32(B, 1);
    WriteResource(kPSDResVersionInfo, B);
    if (!fParams.XMP_Info.empty())
        WriteResource(kPSDResXMP,
                      std::vector<uint8_t>(fParams.XMP_Info.begin(), fParams.XMP_Info.end()));
    // The EXIF fields as a TIFF structure without the "Exif" prefix, as readers expect it.
    if (fParams.EXIF_HasEXIFData) {
        const std::vector<uint8_t> Exif = BuildEXIFBlock(fParams, false);
        if (!Exif.empty()) WriteResource(kPSDResEXIF, Exif);
    }
    if (Pos() % 2 != 0) fStream.WriteByte(0);
    PatchLength(LengthPos, uint64_t(fStream.Position() - SectionStart), false);
}

bool TPSDWriter::WriteLayers(const TIELayerList& Layers) {
    const int64_t SectionPos = fStream.Position();
    PutLength(0);
    if (Layers.IsEmpty()) return true;
    const int64_t SectionStart = fStream.Position();
    const int64_t InfoPos = fStream.Position();
    PutLength(0);
    const int64_t InfoStart = fStream.Position();
    // Bitmap and indexed documents carry no layers (the layer info is its length alone): the
    // format has layers in neither mode, and readers refuse indexed layers.
    if (fFormat != ie1g && fFormat != ie8p) {
        // Each layer in the document's format.
        struct TOut {
            const TIELayer* Layer;
            const TIEBitmap* Pic;
            std::unique_ptr<TIEBitmap> Converted;
            const TIELayer* Mask;
            std::vector<int> Channels;
            std::vector<int64_t> EntryPos;
        };
        std::vector<TOut> Out;
        int64_t TotalRows = 0;
        for (int i = 0; i < Layers.Count(); ++i) {
            const TIELayer& L = Layers[i];
            if (L.IsMask) continue;
            TOut O{&L, &L.Bitmap(), nullptr, Layers.MaskOf(i), {}, {}};
            if (L.Bitmap().IsEmpty() || L.Bitmap().PixelFormat() != fFormat) {
                O.Converted = std::make_unique<TIEBitmap>();
                if (L.Bitmap().IsEmpty()) {
                    O.Converted->Allocate(1, 1, fFormat);  // an empty layer as one blank pixel
                    O.Converted->Fill(0);
                    O.Converted->GetAlphaChannel()->Fill(0);
                } else {
                    O.Converted->Assign(L.Bitmap());
                    O.Converted->SetPixelFormat(fFormat);
                }
                O.Pic = O.Converted.get();
            }
            if (O.Mask && O.Mask->Bitmap().PixelFormat() != ie8g) O.Mask = nullptr;
            if (O.Pic->HasAlphaChannel()) O.Channels.push_back(-1);
            for (int c = 0; c < O.Pic->ChannelCount(); ++c) O.Channels.push_back(c);
            if (O.Mask) O.Channels.push_back(-2);
            TotalRows += int64_t(O.Pic->ChannelCount() + 1) * O.Pic->Height();
            Out.push_back(std::move(O));
        }
        fProgress.Begin(TotalRows);
        fStream.WriteWordBE(uint16_t(Out.size()));
        for (TOut& O : Out) {
            const TIELayer& L = *O.Layer;
            fStream.WriteDWordBE(uint32_t(L.PosY));
            fStream.WriteDWordBE(uint32_t(L.PosX));
            fStream.WriteDWordBE(uint32_t(L.PosY + O.Pic->Height()));
            fStream.WriteDWordBE(uint32_t(L.PosX + O.Pic->Width()));
            fStream.WriteWordBE(uint16_t(O.Channels.size()));
            for (int C : O.Channels) {
                fStream.WriteWordBE(uint16_t(int16_t(C)));
                O.EntryPos.push_back(fStream.Position());
                PutLength(0);
            }
            fStream.WriteBuffer("8BIM", 4);
            fStream.WriteBuffer(PSDBlendKey(L.Operation).data(), 4);
            fStream.WriteByte(uint8_t(std::clamp(std::trunc(L.Opacity * 255.0), 0.0, 255.0)));
            fStream.WriteByte(0);                  // clipping
            fStream.WriteByte(L.Visible ? 0 : 2);  // flags
            fStream.WriteByte(0);                  // filler
            std::vector<uint8_t> Extra;
            if (O.Mask) {
                const TIELayer& M = *O.Mask;
                Put32(Extra, 20);
                Put32(Extra, uint32_t(M.PosY));
                Put32(Extra, uint32_t(M.PosX));
                Put32(Extra, uint32_t(M.PosY + M.Height()));
                Put32(Extra, uint32_t(M.PosX + M.Width()));
                Extra.push_back(0);  // default colour
                Extra.push_back(0);  // flags
                Put16(Extra, 0);
            } else {
                Put32(Extra, 0);
            }
            Put32(Extra, 0);  // blending ranges
            const std::string Name = ToLatin1(L.Name);
            Extra.push_back(uint8_t(Name.size()));
            Extra.insert(Extra.end(), Name.begin(), Name.end());
            while (Extra.size() % 4 != 0) Extra.push_back(1);
            // A name beyond plain ASCII goes in full as UTF-16 too, since readers take the byte
            // name in different code pages.
            if (std::any_of(L.Name.begin(), L.Name.end(), [](char C) { return C & 0x80; })) {
                const std::vector<uint16_t> Units = ToUtf16(L.Name);
                const size_t Length = 4 + 2 * Units.size() + (Units.size() % 2) * 2;
                Extra.insert(Extra.end(), {'8', 'B', 'I', 'M', 'l', 'u', 'n', 'i'});
                Put32(Extra, uint32_t(Length));
                Put32(Extra, uint32_t(Units.size()));
                for (uint16_t U : Units) Put16(Extra, U);
                if (Units.size() % 2) Put16(Extra, 0);
            }
            fStream.WriteDWordBE(uint32_t(Extra.size()));
            fStream.WriteBuffer(Extra);
        }
        std::vector<uint32_t> Counts;
        std::vector<uint8_t> Data;
        for (TOut& O : Out) {
            for (size_t k = 0; k < O.Channels.size(); ++k) {
                const int C = O.Channels[k];
                const TIEBitmap& Src = C == -2 ? O.Mask->Bitmap() : *O.Pic;
                Counts.clear();
                Data.clear();
                PackChannel(Src, C, Counts, Data);
                const int64_t Start = fStream.Position();
                fStream.WriteWordBE(1);
                WriteCounts(Counts);
                fStream.WriteBuffer(Data);
                PatchLength(O.EntryPos[k], uint64_t(fStream.Position() - Start), fPSB);
                if (fProgress.Aborting) return false;
            }
        }
        // The layer info is padded to an even length.
        if ((fStream.Position() - InfoStart) % 2 != 0) fStream.WriteByte(0);
        PatchLength(InfoPos, uint64_t(fStream.Position() - InfoStart), fPSB);
    }
    fStream.WriteDWordBE(0);  // global layer mask info
    PatchLength(SectionPos, uint64_t(fStream.Position() - SectionStart), fPSB);
    return true;
}

bool TPSDWriter::Run(TIEBitmap& Bitmap) {
    TIELayerList* View = fParams.AttachedLayers();
    const bool HasLayers = View && !View->IsEmpty() && !(*View)[0].Bitmap().IsEmpty();
    TIEBitmap MergedStore;
    const TIEBitmap* MergedPic = &Bitmap;
    if (HasLayers) {
        if (!View->Merge(MergedStore)) return IEFail(fProgress, "PSD: cannot merge the layers");
        MergedPic = &MergedStore;
    } else {
        fParams.PSD_HasMergedImage = true;
    }
    const TIEBitmap& Merged = *MergedPic;
    fFormat = Merged.PixelFormat();
    if (Merged.IsEmpty() || fFormat == ie32f || fFormat == ienull)
        return IEFail(fProgress, "PSD: cannot write a picture of format ", PixelFormatName(fFormat),
                      " (", Merged.Width(), " x ", Merged.Height(), ")");
    fPSB = fParams.PSD_LargeDocumentFormat;
    const int64_t MaxSide = fPSB ? kPSBMaxSide : kPSDMaxSide;
    if (Merged.Width() > MaxSide || Merged.Height() > MaxSide)
        return IEFail(fProgress, "PSD: picture ", Merged.Width(), " x ", Merged.Height(),
                      " exceeds the ", MaxSide, " pixels per side of version ", fPSB ? 2 : 1,
                      fPSB ? "" : " (PSD_LargeDocumentFormat writes version 2)");
    const int Channels = Merged.ChannelCount();
    fDepth = Merged.BitCount() / Channels;
    fStart = fStream.Position();

    // Header.
    fStream.WriteBuffer("8BPS", 4);
    fStream.WriteWordBE(fPSB ? 2 : 1);
    fStream.WriteBuffer("\0\0\0\0\0\0", 6);
    fStream.WriteWordBE(uint16_t(Channels));
    fStream.WriteDWordBE(uint32_t(Merged.Height()));
    fStream.WriteDWordBE(uint32_t(Merged.Width()));
    fStream.WriteWordBE(uint16_t(fDepth));
    fStream.WriteWordBE(uint16_t(ModeOf(fFormat)));

    // Colour mode data.
    if (fFormat == ie8p) {
        fStream.WriteDWordBE(768);
        uint8_t Pal[768];
        for (int i = 0; i < 256; ++i) {
            const TRGB C = Merged.GetPalette(i);
            Pal[i] = C.r;
            Pal[256 + i] = C.g;
            Pal[512 + i] = C.b;
        }
        fStream.WriteBuffer(Pal, 768);
    } else {
        fStream.WriteDWordBE(0);
    }

    WriteResources(Merged);
    static const TIELayerList kNoLayers;
    if (!WriteLayers(HasLayers ? *View : kNoLayers)) return false;

    // Merged image: white when the document says it has none.
    TIEBitmap White;
    const TIEBitmap* Data = &Merged;
    if (!fParams.PSD_HasMergedImage) {
        if (!White.Allocate(Merged.Width(), Merged.Height(), fFormat))
            return IEFail(fProgress, "PSD: cannot allocate ", Merged.Width(), " x ",
                          Merged.Height());
        if (fFormat == ie8p) Merged.CopyPaletteTo(White);
        White.Fill(fFormat == ie1g    ? 1
                   : fFormat == ie16g ? 65535
                   : fFormat == ie8g  ? 255
                                      : 0xFFFFFF);
        if (fFormat == ie48RGB)
            for (int y = 0; y < White.Height(); ++y) {
                auto* P = reinterpret_cast<uint16_t*>(White.GetScanLine(y));
                std::fill(P, P + size_t(White.Width()) * 3, uint16_t(65535));
            }
        Data = &White;
    }
    fProgress.Begin(int64_t(Channels) * Data->Height());
    std::vector<uint32_t> Counts;
    std::vector<uint8_t> Packed;
    for (int c = 0; c < Channels; ++c) PackChannel(*Data, c, Counts, Packed);
    if (fProgress.Aborting) return false;
    fStream.WriteWordBE(1);
    WriteCounts(Counts);
    fStream.WriteBuffer(Packed);
    return true;
}

}  // namespace

bool IEWritePSD(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    TPSDWriter Writer(Stream, Params, Progress);
    return Writer.Run(Bitmap);
}

}  // namespace tessaly
