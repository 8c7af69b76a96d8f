// Writing PSD and PSB documents: the merged image, image resources, and the layers bound to
// the I/O object. All channel data is PackBits-coded.
#include <algorithm>
#include <cmath>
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
#include "image/layers.h"
#include "io/byte_writer.h"

namespace tessaly {

namespace {

// Joined to the writer name in the version-info resource, once alone and once with a suffix.
constexpr const char* kProgramVersion = "1.1";

// Maps the pixel format to the header's colour-mode word. Grey depths share one mode because the
// depth word tells them apart. Every format not listed falls to RGB.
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

// A Unicode string: its length in UTF-16 units, then the units (ASCII text here).
void PutUnicode(TIEByteWriter& W, const std::string& Ascii) {
    // Each byte becomes one unit unchanged. For example, "ab" gives 00000002 0061 0062, so only
    // ASCII text comes out right.
    W.U32BE(int64_t(Ascii.size()));
    for (unsigned char C : Ascii) W.U16BE(C);
}

// UTF-8 text as single bytes (Latin-1; other characters become '?'), at most 255 of them.
std::string ToLatin1(const std::string& S) {
    std::string Out;
    // The loop stops at 255 output bytes, because the result goes into a name whose length is a
    // single byte.
    for (size_t i = 0; i < S.size() && Out.size() < 255;) {
        const unsigned char C = static_cast<unsigned char>(S[i]);
        uint32_t Cp = C;
        size_t Len = 1;
        // Three- and four-byte sequences are never decoded. Their code points are at least 0x800,
        // so a fixed value outside Latin-1 gives '?' while the whole sequence is skipped.
        if (C >= 0xF0 && i + 3 < S.size()) {
            Cp = 0x10000;  // outside Latin-1 whatever it is
            Len = 4;
        } else if (C >= 0xE0 && i + 2 < S.size()) {
            Cp = 0x800;
            Len = 3;
        } else if (C >= 0xC0 && i + 1 < S.size()) {
            // For example, "é" (C3 A9) gives (0x03 << 6) | 0x29 = 0xE9. Two-byte characters from
            // 0x100 up give '?'.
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
        // Len 0 marks a continuation byte found at a start position, which then fails Ok.
        const int Len = C < 0x80 ? 1 : C >= 0xF0 ? 4 : C >= 0xE0 ? 3 : C >= 0xC0 ? 2 : 0;
        uint32_t Cp = Len == 1 ? C : Len == 2 ? C & 0x1F : Len == 3 ? C & 0x0F : C & 0x07;
        bool Ok = Len > 0 && i + size_t(Len) <= S.size();
        for (int k = 1; Ok && k < Len; ++k) {
            const unsigned char Cc = static_cast<unsigned char>(S[i + size_t(k)]);
            Ok = (Cc & 0xC0) == 0x80;
            Cp = Cp << 6 | (Cc & 0x3F);
        }
        // Only the lead byte of a bad sequence is used up, so the bytes after it are tried again
        // as new starts.
        if (!Ok || Cp > 0x10FFFF) {
            Out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // For example, U+1F600 minus 0x10000 is 0xF600. Its high ten bits 0x3D give 0xD83D and its
        // low ten bits 0x200 give 0xDE00.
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
        : fOut(Stream), fParams(Params), fProgress(Progress) {}

    // Writes the document; false (with the reason) when it cannot.
    bool Run(TIEBitmap& Bitmap) {
        // A stream failure overrides Write's own result, so a run that reached the end is still
        // reported failed if any write failed.
        const bool Written = Write(Bitmap);
        if (!fOut.Ok()) return IEFailWrite(fProgress, "PSD", fOut);
        return Written;
    }

  private:
    bool Write(TIEBitmap& Bitmap);
    // A length slot: 4 bytes, or 8 where PSB widens the length (Wide).
    TIESlot ReserveLength(bool Wide) { return fOut.Reserve(Wide ? 8 : 4, TIEByteOrder::Big); }
    void WriteResources(const TIEBitmap& Merged);
    void WriteResource(int Id, const std::vector<uint8_t>& Data);
    bool WriteLayers(const TIELayerList& Layers);
    // One channel's rows (file samples) of Pic into Rows.
    void ChannelRow(const TIEBitmap& Pic, int Channel, int Y, std::vector<uint8_t>& Row) const;
    // The packed rows of one channel; Counts gets each row's byte count.
    void PackChannel(const TIEBitmap& Pic, int Channel, std::vector<uint32_t>& Counts,
                     std::vector<uint8_t>& Data);
    void WriteCounts(const std::vector<uint32_t>& Counts);

    TIEByteWriter fOut;  // positions count from the document's start
    TIOParams& fParams;
    TProgressRec& fProgress;
    // Set in Write from PSD_LargeDocumentFormat. It widens the section and channel lengths and the
    // row counts.
    bool fPSB = false;
    // The merged picture's format. Every layer is converted to it before its rows are taken.
    TIEPixelFormat fFormat = ienull;
    // Bits per sample, worked out in Write. At 16, alpha and mask rows get two bytes per sample.
    int fDepth = 8;
};

// Channel < 0: -1 the alpha channel, -2 the picture itself as a mask (8-bit rows).
void TPSDWriter::ChannelRow(const TIEBitmap& Pic, int Channel, int Y,
                            std::vector<uint8_t>& Row) const {
    const int W = Pic.Width();
    const bool Wide = fDepth == 16;
    // The row is rebuilt from empty on every call, and R appends to it.
    Row.clear();
    TIEByteWriter R(Row);
    if (Channel < 0) {
        const TIEBitmap* Src = Channel == -1 ? Pic.GetAlphaChannelOpt() : &Pic;
        const uint8_t* S = Src ? Src->GetScanLine(Y) : nullptr;
        for (int x = 0; x < W; ++x) {
            // Without an alpha channel, every pixel is written as 255, fully opaque.
            const uint8_t V = S ? S[x] : 255;
            if (Wide) {
                // Multiplying by 257 spreads 0–255 over 0–65535. For example, 128 becomes 32896.
                R.U16BE(V * 257);
            } else {
                R.U8(V);
            }
        }
        return;
    }
    const uint8_t* S = Pic.GetScanLine(Y);
    switch (Pic.PixelFormat()) {
        case ie1g: {
            // Rows are whole bytes of eight pixels. For example, width 10 gives (10 + 7) / 8 = 2
            // bytes.
            const size_t N = size_t((int64_t(W) + 7) / 8);
            for (size_t i = 0; i < N; ++i) Row.push_back(uint8_t(~S[i]));  // 1 is black in the file
            break;
        }
        case ie8g:
        case ie8p:
            Row.assign(S, S + W);
            break;
        case ie16g:
            // The two scan-line bytes are read low byte first and written high byte first.
            for (int x = 0; x < W; ++x) R.U16BE(S[2 * x] | S[2 * x + 1] << 8);
            break;
        case ie24RGB:
            // Byte 2 - Channel is taken, so channel 0 reads each pixel's third byte and channel 2
            // its first.
            for (int x = 0; x < W; ++x) Row.push_back(S[size_t(x) * 3 + size_t(2 - Channel)]);
            break;
        // Channel 3 is read from byte 3 as is. Channels 0–2 use the same reversed order as
        // ie24RGB.
        case ie32RGB:
            for (int x = 0; x < W; ++x)
                Row.push_back(S[size_t(x) * 4 + size_t(Channel == 3 ? 3 : 2 - Channel)]);
            break;
        case ie48RGB: {
            const auto* D = reinterpret_cast<const uint16_t*>(S);
            // The 16-bit samples are taken in channel order without reversal and written high byte
            // first.
            for (int x = 0; x < W; ++x) R.U16BE(D[size_t(x) * 3 + size_t(Channel)]);
            break;
        }
        case ieCMYK:
            for (int x = 0; x < W; ++x) Row.push_back(S[size_t(x) * 4 + size_t(Channel)]);
            break;
        case ieCIELab:
            for (int x = 0; x < W; ++x) {
                const uint8_t V = S[size_t(x) * 3 + size_t(Channel)];
                // Channels 1 and 2 get 128 added modulo 256. For example, 0 becomes 128 and 200
                // becomes 72.
                Row.push_back(Channel == 0 ? V : uint8_t(V + 128));
            }
            break;
        // Formats not handled here leave the row empty.
        default:
            break;
    }
}

// Counts and Data are appended to, never cleared. The merged image packs all its channels into one
// pair, while layers clear the pair per channel. Each row is packed on its own and advances
// progress by one.
void TPSDWriter::PackChannel(const TIEBitmap& Pic, int Channel, std::vector<uint32_t>& Counts,
                             std::vector<uint8_t>& Data) {
    std::vector<uint8_t> Row;
    for (int y = 0; y < Pic.Height(); ++y) {
        ChannelRow(Pic, Channel, y, Row);
        Counts.push_back(uint32_t(PackBitsEncodeRow(Row, Data)));
        fProgress.Step();
    }
}

// The packed byte count of each row: 16-bit, 32-bit in PSB.
void TPSDWriter::WriteCounts(const std::vector<uint32_t>& Counts) {
    std::vector<uint8_t> B;
    B.reserve(Counts.size() * 4);
    TIEByteWriter W(B);
    for (uint32_t C : Counts) {
        if (fPSB) {
            W.U32BE(C);
        } else {
            W.U16BE(C);
        }
    }
    // A failure while building the counts is passed on to fOut before the bytes are copied.
    if (!W.Ok()) fOut.Fail(W.Failure());
    fOut.Bytes(B);
}

void TPSDWriter::WriteResource(int Id, const std::vector<uint8_t>& Data) {
    // Each block starts at an even offset. This pads the previous block's odd-length data.
    fOut.Align(2);
    fOut.Text("8BIM");
    fOut.U16BE(Id);
    // A zero-length name and its pad byte, together one 16-bit zero.
    fOut.U16BE(0);  // empty name, padded
    // The length counts Data only, not the pad byte the next Align may add.
    fOut.U32BE(int64_t(Data.size()));
    fOut.Bytes(Data);
}

void TPSDWriter::WriteResources(const TIEBitmap& Merged) {
    // The resources section length is 4 bytes even in PSB.
    const TIESlot Length = ReserveLength(false);

    std::vector<uint8_t> B;
    TIEByteWriter W(B);
    // 16.16 fixed point; the resolution is held to the integer part's 16 bits.
    W.U32BE(int64_t(std::clamp(fParams.DpiX(), 0, 65535)) << 16);
    // Each resolution value is followed by two unit words of 1. For example, 300 dpi is written as
    // 300 << 16 = 0x012C0000.
    W.U16BE(1);
    W.U16BE(1);
    W.U32BE(int64_t(std::clamp(fParams.DpiY(), 0, 65535)) << 16);
    W.U16BE(1);
    W.U16BE(1);
    WriteResource(kPSDResResolution, B);

    // Only indexed pictures with alpha get a transparency-index resource.
    if (Merged.PixelFormat() == ie8p && Merged.HasAlphaChannel()) {
        // The palette index that the transparent pixels use, when they all use one that no
        // visible pixel uses.
        int Index = -1;
        // For example, if every pixel under alpha 128 uses index 5 and no visible pixel does, 5 is
        // written. A second transparent index ends the scan with no resource.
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
        // Visible covers only the rows scanned, but those are all rows whenever One is still true.
        if (One && Index >= 0 && !Visible[size_t(Index)]) {
            std::vector<uint8_t> I;
            TIEByteWriter(I).U16BE(Index);
            WriteResource(kPSDResTransparencyIndex, I);
        }
    }
    if (!IPTCIsEmpty(fParams.IPTC_Info.Items))
        WriteResource(kPSDResIPTC, BuildIPTCBlock(fParams.IPTC_Info.Items, false));
    if (!fParams.InputICC.IsEmpty()) WriteResource(kPSDResICC, fParams.InputICC.Raw());
    if (fParams.EXIF_Bitmap && !fParams.EXIF_Bitmap->IsEmpty()) {
        TIEBitmap Thumb;
        Thumb.Assign(*fParams.EXIF_Bitmap);
        // The thumbnail header below declares 24 bits per pixel, so the copy is converted to
        // ie24RGB first.
        if (Thumb.PixelFormat() != ie24RGB) Thumb.SetPixelFormat(ie24RGB);
        TIEMemoryStream Jpeg;
        TIOParams JP;
        bool Abort = false;
        // The JPEG encode gets its own parameters and progress record, so its settings and abort
        // state stay apart from the document's.
        TProgressRec JProgress(Abort);
        // A failed or aborted encode leaves out the thumbnail without failing the document.
        if (IEJpegWriteEntry(Jpeg, Thumb, JP, JProgress) && !Abort) {
            const int64_t TW = Thumb.Width(), TH = Thumb.Height();
            std::vector<uint8_t> T;
            TIEByteWriter TB(T);
            TB.U32BE(1);  // JFIF
            TB.U32BE(TW);
            TB.U32BE(TH);
            TB.U32BE(TW * 3);  // bytes per row, unpadded
            TB.U32BE(TW * TH * 3);
            TB.U32BE(Jpeg.Size());
            TB.U16BE(24);  // bits per pixel
            TB.U16BE(1);   // planes
            TB.Bytes(Jpeg.Bytes());
            if (TB.Ok()) WriteResource(kPSDResThumbnail, T);
        }
    }
    // Version info: a version of 1, the merged-data flag, the writer and reader names, and a file
    // version of 1.
    std::vector<uint8_t> V;
    TIEByteWriter VB(V);
    VB.U32BE(1);
    // Reflects the flag as Write left it, which is always true when there are no layers.
    VB.U8(fParams.PSD_HasMergedImage ? 1 : 0);
    const std::string Writer = std::string("Tessaly ") + kProgramVersion;
    PutUnicode(VB, Writer);
    PutUnicode(VB, Writer + " 2019");
    VB.U32BE(1);
    WriteResource(kPSDResVersionInfo, V);
    if (!fParams.XMP_Info.empty())
        WriteResource(kPSDResXMP,
                      std::vector<uint8_t>(fParams.XMP_Info.begin(), fParams.XMP_Info.end()));
    // The EXIF fields as a TIFF structure without the "Exif" prefix, as readers expect it.
    if (fParams.EXIF_HasEXIFData) {
        const std::vector<uint8_t> Exif = BuildEXIFBlock(fParams, false);
        if (!Exif.empty()) WriteResource(kPSDResEXIF, Exif);
    }
    // Pads the last block, so the patched section length is even.
    fOut.Align(2);
    fOut.PatchLength(Length);
}

bool TPSDWriter::WriteLayers(const TIELayerList& Layers) {
    // Patched at the end. It is 8 bytes in PSB.
    const TIESlot Section = ReserveLength(fPSB);
    // With no layers, nothing after this reserved length is written.
    if (Layers.IsEmpty()) return true;
    const TIESlot Info = ReserveLength(fPSB);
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
            std::vector<TIESlot> Lengths;  // each channel's data length
        };
        std::vector<TOut> Out;
        int64_t TotalRows = 0;
        for (int i = 0; i < Layers.Count(); ++i) {
            const TIELayer& L = Layers[i];
            if (L.IsMask) continue;
            // Mask layers are skipped above. They are written only as the -2 channel of the layer
            // whose MaskOf returns them.
            TOut O{&L, &L.Bitmap(), nullptr, Layers.MaskOf(i), {}, {}};
            // An empty layer, or one in another format, is replaced by a copy that Converted owns.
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
            // Only an ie8g mask is kept, because ChannelRow copies mask bytes one per pixel.
            if (O.Mask && O.Mask->Bitmap().PixelFormat() != ie8g) O.Mask = nullptr;
            // Channel order: alpha (-1) first, then the colour channels, then the mask (-2).
            if (O.Pic->HasAlphaChannel()) O.Channels.push_back(-1);
            for (int c = 0; c < O.Pic->ChannelCount(); ++c) O.Channels.push_back(c);
            if (O.Mask) O.Channels.push_back(-2);
            TotalRows += int64_t(O.Pic->ChannelCount() + 1) * O.Pic->Height();
            // Moving O keeps Pic valid, since it points at the heap object Converted owns, which
            // the move does not relocate.
            Out.push_back(std::move(O));
        }
        fProgress.Begin(TotalRows);
        // All layer records come first and all channel data after them, so each record's channel
        // lengths are slots patched later.
        fOut.U16BE(int64_t(Out.size()));
        for (TOut& O : Out) {
            const TIELayer& L = *O.Layer;
            // The bounds are signed: a layer may start left of or above the document.
            fOut.I32BE(L.PosY);
            fOut.I32BE(L.PosX);
            // Bottom and right are summed in 64 bits. For example, PosY 10 and height 20 give 30.
            fOut.I32BE(int64_t(L.PosY) + O.Pic->Height());
            fOut.I32BE(int64_t(L.PosX) + O.Pic->Width());
            fOut.U16BE(int64_t(O.Channels.size()));
            for (int C : O.Channels) {
                fOut.I16BE(C);  // -1 alpha, -2 the layer mask
                O.Lengths.push_back(ReserveLength(fPSB));
            }
            fOut.Text("8BIM");
            fOut.Bytes(PSDBlendKey(L.Operation).data(), 4);
            // For example, opacity 0.5 gives trunc(127.5) = 127. Values outside 0–1 are clamped to
            // 0 or 255.
            fOut.U8(int64_t(std::clamp(std::trunc(L.Opacity * 255.0), 0.0, 255.0)));
            fOut.U8(0);                  // clipping
            // 2 marks a hidden layer.
            fOut.U8(L.Visible ? 0 : 2);  // flags
            fOut.U8(0);                  // filler
            std::vector<uint8_t> Extra;
            TIEByteWriter E(Extra);
            // 20 bytes of mask data: bounds, default colour, flags and two pad bytes. A length of
            // 0 means no mask.
            if (O.Mask) {
                const TIELayer& M = *O.Mask;
                E.U32BE(20);
                E.I32BE(M.PosY);
                E.I32BE(M.PosX);
                E.I32BE(int64_t(M.PosY) + M.Height());
                E.I32BE(int64_t(M.PosX) + M.Width());
                E.U8(0);  // default colour
                E.U8(0);  // flags
                E.U16BE(0);
            } else {
                E.U32BE(0);
            }
            E.U32BE(0);  // blending ranges
            const std::string Name = ToLatin1(L.Name);
            E.U8(int64_t(Name.size()));
            E.Text(Name);
            E.Align(4, 1);
            // A name beyond plain ASCII goes in full as UTF-16 too, since readers take the byte
            // name in different code pages.
            if (std::any_of(L.Name.begin(), L.Name.end(), [](char C) { return C & 0x80; })) {
                const std::vector<uint16_t> Units = ToUtf16(L.Name);
                E.Text("8BIMluni");
                // The length covers the count and the units, plus two pad bytes when the count is
                // odd. For example, 3 units give 4 + 6 + 2 = 12.
                E.U32BE(int64_t(4 + 2 * Units.size() + (Units.size() % 2) * 2));
                E.U32BE(int64_t(Units.size()));
                for (uint16_t U : Units) E.U16BE(U);
                if (Units.size() % 2) E.U16BE(0);
            }
            if (!E.Ok()) fOut.Fail(E.Failure());
            fOut.U32BE(int64_t(Extra.size()));
            fOut.Bytes(Extra);
        }
        std::vector<uint32_t> Counts;
        std::vector<uint8_t> Data;
        for (TOut& O : Out) {
            for (size_t k = 0; k < O.Channels.size(); ++k) {
                const int C = O.Channels[k];
                // The mask channel's rows come from the mask layer's bitmap, all others from the
                // layer picture.
                const TIEBitmap& Src = C == -2 ? O.Mask->Bitmap() : *O.Pic;
                Counts.clear();
                Data.clear();
                PackChannel(Src, C, Counts, Data);
                // The channel length patched below includes the 2-byte compression word written
                // from Start.
                const int64_t Start = fOut.Position();
                fOut.U16BE(1);  // PackBits
                WriteCounts(Counts);
                fOut.Bytes(Data);
                fOut.Patch(O.Lengths[k], uint64_t(fOut.Position() - Start));
                // An abort or write failure stops at once and returns false, leaving the lengths
                // unpatched.
                if (fProgress.Aborting || !fOut.Ok()) return false;
            }
        }
        // The layer info is padded to an even length.
        if ((fOut.Position() - Info.End()) % 2 != 0) fOut.U8(0);
        fOut.PatchLength(Info);
    }
    // Written for every document, whether it has layers or not.
    fOut.U32BE(0);  // global layer mask info
    fOut.PatchLength(Section);
    return true;
}

bool TPSDWriter::Write(TIEBitmap& Bitmap) {
    TIELayerList* View = fParams.AttachedLayers();
    // Layers count only when the first one has a bitmap. Otherwise the document comes from Bitmap
    // alone.
    const bool HasLayers = View && !View->IsEmpty() && !(*View)[0].Bitmap().IsEmpty();
    TIEBitmap MergedStore;
    const TIEBitmap* MergedPic = &Bitmap;
    if (HasLayers) {
        if (!View->Merge(MergedStore)) return IEFail(fProgress, "PSD: cannot merge the layers");
        MergedPic = &MergedStore;
    } else {
        // Without layers, Bitmap itself is the merged image, so the document always declares one.
        fParams.PSD_HasMergedImage = true;
    }
    const TIEBitmap& Merged = *MergedPic;
    fFormat = Merged.PixelFormat();
    // Empty pictures and the ie32f and ienull formats are refused before any byte is written.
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
    // For example, ie48RGB with 3 channels gives 48 / 3 = 16, and ie1g gives 1.
    fDepth = Merged.BitCount() / Channels;

    // Header.
    fOut.Text("8BPS");
    fOut.U16BE(fPSB ? 2 : 1);
    fOut.Zeros(6);
    fOut.U16BE(Channels);
    fOut.U32BE(Merged.Height());
    fOut.U32BE(Merged.Width());
    fOut.U16BE(fDepth);
    fOut.U16BE(ModeOf(fFormat));

    // Colour mode data.
    if (fFormat == ie8p) {
        // The palette is planar, all 256 reds, then greens, then blues, written in full whatever
        // the number of used entries.
        fOut.U32BE(768);
        uint8_t Pal[768];
        for (int i = 0; i < 256; ++i) {
            const TRGB C = Merged.GetPalette(i);
            Pal[i] = C.r;
            Pal[256 + i] = C.g;
            Pal[512 + i] = C.b;
        }
        fOut.Bytes(Pal, 768);
    } else {
        fOut.U32BE(0);
    }

    WriteResources(Merged);
    static const TIELayerList kNoLayers;
    // kNoLayers makes WriteLayers emit an empty section when the document has no layers.
    if (!WriteLayers(HasLayers ? *View : kNoLayers)) return false;

    // Merged image: white when the document says it has none.
    TIEBitmap White;
    const TIEBitmap* Data = &Merged;
    // Happens only with layers and PSD_HasMergedImage false. The merged image becomes a plain fill
    // of the same size.
    if (!fParams.PSD_HasMergedImage) {
        if (!White.Allocate(Merged.Width(), Merged.Height(), fFormat))
            return IEFail(fProgress, "PSD: cannot allocate ", Merged.Width(), " x ",
                          Merged.Height());
        if (fFormat == ie8p) Merged.CopyPaletteTo(White);
        White.Fill(fFormat == ie1g    ? 1
                   : fFormat == ie16g ? 65535
                   : fFormat == ie8g  ? 255
                                      : 0xFFFFFF);
        // Each ie48RGB sample is set to 65535 directly after Fill.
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
    // Counts and Packed build up across channels: every row count, then all the data, under one
    // compression word.
    for (int c = 0; c < Channels; ++c) PackChannel(*Data, c, Counts, Packed);
    // Abort is checked only after packing, before any of the image section is written.
    if (fProgress.Aborting) return false;
    fOut.U16BE(1);  // PackBits
    WriteCounts(Counts);
    fOut.Bytes(Packed);
    return true;
}

}  // namespace

bool IEWritePSD(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    TPSDWriter Writer(Stream, Params, Progress);
    return Writer.Run(Bitmap);
}

}  // namespace tessaly
