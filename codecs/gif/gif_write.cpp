#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_lzw.h"
#include "image/quantizer.h"
#include "io/byte_writer.h"

namespace tessaly {

namespace {

constexpr size_t kPacketSize = 254;   // bytes of LZW data per sub-block
constexpr size_t kMaxSubBlock = 255;  // longest comment sub-block

int Grey(TRGB c) { return c.r * 21 + c.g * 71 + c.b * 8; }

// The first of Count entries nearest to Colour by the sum of the channel differences.
int NearestEntry(const TRGB* Palette, int Count, TRGB Colour) {
    int best = 1000, index = 0;
    for (int i = 0; i < Count; ++i) {
        const int d = std::abs(Palette[i].r - Colour.r) + std::abs(Palette[i].g - Colour.g) +
                      std::abs(Palette[i].b - Colour.b);
        if (d < best) best = d, index = i;
    }
    return index;
}

// Rows in the order the file stores them: interlaced pictures in four passes.
std::vector<int> FileRowOrder(int Height, bool Interlaced) {
    std::vector<int> rows;
    rows.reserve(size_t(Height));
    if (!Interlaced) {
        for (int y = 0; y < Height; ++y) rows.push_back(y);
        return rows;
    }
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < Height; y += kStep[pass]) rows.push_back(y);
    return rows;
}

// Comment extension: each line in sub-blocks of up to 255 bytes; an empty line has no
// sub-block (a zero length would end the extension).
void WriteCommentExtension(TIEByteWriter& Out, const std::vector<std::string>& Comments) {
    Out.U8(0x21);
    Out.U8(0xFE);
    for (const std::string& Line : Comments) {
        const std::string Text = gif::CommentFromUTF8(Line);
        for (size_t At = 0; At < Text.size(); At += kMaxSubBlock) {
            const size_t n = std::min(kMaxSubBlock, Text.size() - At);
            Out.U8(n);
            Out.Bytes(Text.data() + At, n);
        }
    }
    Out.U8(0);
}

// One GIF file being written: the picture turned into indices (black and white, kept palette
// indices or a reduced palette, with an entry of its own for transparent pixels), then the
// screen with its colour table, the control extension, the picture descriptor, the coded
// pixels and the comments. Each step fails through IEFail and returns false.
class TGIFWriter {
  public:
    // The colour reductions of an animation's frames, gathered so that the animation names
    // them once instead of a warning a frame.
    struct TReductions {
        int Frames = 0;            // frames whose colours did not all fit
        int64_t MostColours = 0;   // the most colours one of them had
        int Palette = 0;           // the largest palette they were reduced to
    };

    TGIFWriter(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress)
        : fBitmap(Bitmap), fParams(Params), fProgress(Progress), fOut(Stream) {}

    bool Write();

    // The steps of a frame of an animation (TGIFPages): the picture turned into indices,
    // then the screen (first frame), the frame's control extension and descriptor, with a
    // colour table of its own when LocalTable, and its coded pixels.
    bool Prepare();
    void WriteScreen();
    void WriteLoop(int Count);
    void WriteControlAndDescriptor(bool LocalTable = false);
    void WritePixelData();
    void WriteComments(const std::vector<std::string>& Comments);
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    TIEByteWriter& Out() { return fOut; }
    // Reductions are added to Gathered instead of each being a warning.
    void GatherReductions(TReductions& Gathered) { fReductions = &Gathered; }

  private:
    bool ChooseDepth();
    void IndexTwoLevel();
    void IndexColours();
    void WriteColourTable();

    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    TIEByteWriter fOut;

    int fWidth = 0, fHeight = 0;
    int fBits = 8;
    bool fTwoLevel = false;  // black and white, asked for as one bit a pixel
    int fColours = 256;      // entries for pixels; one more is the transparent one
    TIEBitmap* fAlpha = nullptr;
    std::array<TRGB, 256> fPalette{};  // entries not filled stay black
    std::vector<uint8_t> fIndices;     // one index a pixel, rows from the top
    int fBackgroundIndex = 0, fTransparentIndex = 0;
    TReductions* fReductions = nullptr;
};

bool TGIFWriter::ChooseDepth() {
    fWidth = fBitmap.Width(), fHeight = fBitmap.Height();
    if (fBitmap.IsEmpty() || fWidth <= 0 || fHeight <= 0)
        return IEFail(fProgress, "GIF: the picture is empty");
    if (fWidth > 65535 || fHeight > 65535)
        return IEFail(fProgress, "GIF: picture ", fWidth, " x ", fHeight,
                      " exceeds 65535 pixels on a side");
    if (fParams.BitsPerSample > 8) fParams.BitsPerSample = 8;
    fBits = fParams.BitsPerSample >= 1 ? fParams.BitsPerSample : 8;
    fAlpha = fBitmap.GetAlphaChannelOpt();
    // One bit has no room for a transparent entry beside black and white: such a picture is
    // written with a 4-entry table, the last entry transparent.
    fTwoLevel = fBits == 1;
    if (fTwoLevel && fAlpha) fBits = 2;
    fColours = 1 << fBits;
    if (fAlpha) {
        --fColours;
        fParams.GIF_FlagTranspColor = true;
    }
    fIndices.resize(size_t(fWidth) * size_t(fHeight));
    return true;
}

// Black and white, the darker colour black: two colours map directly, any other picture
// goes through the container's black-and-white conversion.
void TGIFWriter::IndexTwoLevel() {
    const TIEPixelFormat pf = fBitmap.PixelFormat();
    TIEBitmap Converted;
    TIEBitmap* Source = &fBitmap;
    std::array<TRGB, 2> Found{};
    int Count = 0;
    if (pf != ie1g) {
        for (int y = 0; y < fHeight && Count <= 2; ++y)
            for (int x = 0; x < fWidth; ++x) {
                const TRGB c = fBitmap.GetPixels(x, y);
                if ((Count >= 1 && c == Found[0]) || (Count >= 2 && c == Found[1])) continue;
                if (Count == 2) {
                    Count = 3;
                    break;
                }
                Found[size_t(Count++)] = c;
            }
        if (Count != 2) {
            Converted.Assign(fBitmap);
            Converted.SetPixelFormat(ie1g);
            Source = &Converted;
        }
    }
    const bool Direct = pf != ie1g && Count == 2;
    const TRGB Lighter = Grey(Found[1]) >= Grey(Found[0]) ? Found[1] : Found[0];
    for (int y = 0; y < fHeight; ++y) {
        uint8_t* Dst = fIndices.data() + size_t(y) * size_t(fWidth);
        const uint8_t* Row = Source->GetScanLine(y);
        const uint8_t* A = fAlpha ? fAlpha->GetScanLine(y) : nullptr;
        for (int x = 0; x < fWidth; ++x) {
            if (A && A[x] != 255)
                Dst[x] = uint8_t(fColours);
            else if (Direct)
                Dst[x] = fBitmap.GetPixels(x, y) == Lighter ? 1 : 0;
            else
                Dst[x] = (Row[x >> 3] >> (7 - (x & 7))) & 1;
        }
    }
    fPalette[1] = TRGB{255, 255, 255};
    fBackgroundIndex = NearestEntry(fPalette.data(), 2, fParams.GIF_Background);
    fTransparentIndex =
        fAlpha ? fColours : NearestEntry(fPalette.data(), 2, fParams.GIF_TranspColor);
}

// A palette picture keeps its indices when they all fit below the colour count (and so below
// a reserved transparent entry); otherwise it is reduced like a colour one.
void TGIFWriter::IndexColours() {
    const TIEPixelFormat pf = fBitmap.PixelFormat();
    TIEBitmap Converted;
    TIEBitmap* Source = &fBitmap;
    bool KeepIndices = pf == ie8p;
    for (int y = 0; y < fHeight && KeepIndices; ++y) {
        const uint8_t* Row = fBitmap.GetScanLine(y);
        KeepIndices = std::all_of(Row, Row + fWidth, [&](uint8_t i) { return i < fColours; });
    }
    if (!KeepIndices && pf != ie24RGB) {
        Converted.Assign(fBitmap);
        Converted.RemoveAlphaChannel(false);
        Converted.SetPixelFormat(ie24RGB);
        Source = &Converted;
    }
    TIEQuantizer Quantizer(*Source, fPalette.data(), fColours, 255);
    if (!KeepIndices && fReductions) {
        if (Quantizer.SourceColors() > Quantizer.PaletteSize()) {
            ++fReductions->Frames;
            fReductions->MostColours = std::max(fReductions->MostColours, Quantizer.SourceColors());
            fReductions->Palette = std::max(fReductions->Palette, Quantizer.PaletteSize());
        }
    } else if (!KeepIndices) {
        IEWarnColoursReduced(fProgress, "GIF", Quantizer.SourceColors(), Quantizer.PaletteSize());
    }
    for (int y = 0; y < fHeight; ++y) {
        uint8_t* Dst = fIndices.data() + size_t(y) * size_t(fWidth);
        const uint8_t* Row = Source->GetScanLine(y);
        const uint8_t* A = fAlpha ? fAlpha->GetScanLine(y) : nullptr;
        const TRGB* Px = reinterpret_cast<const TRGB*>(Row);
        for (int x = 0; x < fWidth; ++x) {
            if (A && A[x] != 255)
                Dst[x] = uint8_t(fColours);
            else if (KeepIndices)
                Dst[x] = Row[x];
            else
                Dst[x] = uint8_t(Quantizer.GetRGBIndex(Px[x]));
        }
    }
    if (KeepIndices) {
        fBackgroundIndex = NearestEntry(fPalette.data(), fColours, fParams.GIF_Background);
        fTransparentIndex = NearestEntry(fPalette.data(), fColours, fParams.GIF_TranspColor);
    } else {
        fBackgroundIndex = Quantizer.GetRGBIndex(fParams.GIF_Background);
        fTransparentIndex = Quantizer.GetRGBIndex(fParams.GIF_TranspColor);
    }
    if (fAlpha) fTransparentIndex = fColours;
}

// Header (the version padded from "GIF89a" when shorter than 6 characters), the logical
// screen and the global colour table.
void TGIFWriter::WriteScreen() {
    std::string Version = fParams.GIF_Version.substr(0, 6);
    if (Version.size() < 6) Version += std::string("GIF89a").substr(Version.size());
    fOut.Bytes(Version.data(), 6);
    fOut.U16LE(fWidth);
    fOut.U16LE(fHeight);
    const int b = fBits - 1;
    fOut.U8(0x80 + b * 16 + b);
    fOut.U8(fBackgroundIndex);
    fOut.U8(0);
    WriteColourTable();
}

void TGIFWriter::WriteColourTable() {
    const int TableEntries = 1 << fBits;
    for (int i = 0; i < TableEntries; ++i) {
        const TRGB c = fPalette[size_t(i)];
        const uint8_t Rgb[3] = {c.r, c.g, c.b};
        fOut.Bytes(Rgb, 3);
    }
}

// The application extension that makes an animation repeat Count times (0: for ever).
void TGIFWriter::WriteLoop(int Count) {
    fOut.U8(0x21);
    fOut.U8(0xFF);
    fOut.U8(11);
    fOut.Text("NETSCAPE2.0");
    fOut.U8(3);
    fOut.U8(1);
    fOut.U16LE(std::clamp(Count, 0, 0xFFFF));
    fOut.U8(0);
}

void TGIFWriter::WriteControlAndDescriptor(bool LocalTable) {
    const uint8_t Control[4] = {
        0x21, 0xF9, 4,
        uint8_t((fParams.GIF_FlagTranspColor ? 1 : 0) | ((int(fParams.GIF_Action) & 7) << 2))};
    fOut.Bytes(Control, 4);
    fOut.U16LE(fParams.GIF_DelayTime & 0xFFFF);  // hundredths of a second: the low 16 bits kept
    fOut.U8(fTransparentIndex);
    fOut.U8(0);

    fOut.U8(0x2C);
    fOut.U16LE(fParams.GIF_XPos);
    fOut.U16LE(fParams.GIF_YPos);
    fOut.U16LE(fWidth);
    fOut.U16LE(fHeight);
    const int b = fBits - 1;
    fOut.U8((fParams.GIF_Interlaced ? 0x40 : 0) | (LocalTable ? 0x80 + b : 0));
    if (LocalTable) WriteColourTable();
}

// Pixel data in file row order, coded, then cut into sub-blocks.
void TGIFWriter::WritePixelData() {
    const int CodeSize = std::max(fBits, 2);
    std::vector<uint8_t> Ordered;
    const std::vector<uint8_t>* Pixels = &fIndices;
    if (fParams.GIF_Interlaced) {
        Ordered.resize(fIndices.size());
        size_t At = 0;
        for (int y : FileRowOrder(fHeight, true)) {
            std::memcpy(Ordered.data() + At, fIndices.data() + size_t(y) * size_t(fWidth),
                        size_t(fWidth));
            At += size_t(fWidth);
        }
        Pixels = &Ordered;
    }
    std::vector<uint8_t> Codes;
    const TIEGIFLZWCompFunc Compress =
        fParams.GIF_LZWCompFunc ? fParams.GIF_LZWCompFunc : GIFLZWCompress;
    Compress(*Pixels, CodeSize, Codes);
    Ordered = {};
    fIndices = {};
    fOut.U8(CodeSize);
    for (size_t At = 0; At < Codes.size(); At += kPacketSize) {
        const size_t n = std::min(kPacketSize, Codes.size() - At);
        fOut.U8(n);
        fOut.Bytes(Codes.data() + At, n);
    }
    fOut.U8(0);
}

// Comment extension: each line in sub-blocks of up to 255 bytes; an empty line has no
// sub-block (a zero length would end the extension).
void TGIFWriter::WriteComments(const std::vector<std::string>& Comments) {
    WriteCommentExtension(fOut, Comments);
}

bool TGIFWriter::Prepare() {
    fProgress.Report(0);
    if (fProgress.Aborting) return false;
    if (!ChooseDepth()) return false;
    if (fTwoLevel)
        IndexTwoLevel();
    else
        IndexColours();
    fProgress.Report(30);
    return !fProgress.Aborting;
}

bool TGIFWriter::Write() {
    if (!Prepare()) return false;
    WriteScreen();
    WriteControlAndDescriptor();
    fProgress.Report(70);
    if (fProgress.Aborting) return false;
    WritePixelData();
    WriteComments(fParams.GIF_Comments);
    fOut.U8(0x3B);
    if (!fOut.Ok()) return IEFailWrite(fProgress, "GIF", fOut);
    fProgress.Report(100);
    return true;
}

// An animation, a frame per page: the first frame's palette is the global colour table, each
// later frame has a table of its own. Each frame is written whole at the top-left corner of
// the screen and cleared to the background after its delay, so that a frame with transparent
// pixels does not show the one before it; the screen takes the size of the largest frame.
class TGIFPages final : public TIEPageWriter {
  public:
    explicit TGIFPages(TIEStream& Stream) : fStream(Stream), fStart(Stream.Position()) {}

    bool Add(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) override {
        const TIEGIFAction action = Params.GIF_Action;
        const int x = Params.GIF_XPos, y = Params.GIF_YPos;
        Params.GIF_Action = ioGIF_DrawBackground;
        Params.GIF_XPos = Params.GIF_YPos = 0;
        TGIFWriter writer(fStream, Bitmap, Params, Progress);
        writer.GatherReductions(fReductions);
        bool ok = writer.Prepare();
        if (ok) {
            if (fFrames == 0) {
                // Extensions belong to the 89a version.
                Params.GIF_Version = "GIF89a";
                writer.WriteScreen();
                if (Params.GIF_LoopCount >= 0) writer.WriteLoop(Params.GIF_LoopCount);
                fComments = Params.GIF_Comments;
            }
            writer.WriteControlAndDescriptor(fFrames > 0);
            writer.WritePixelData();
            ok = writer.Out().Ok() || IEFailWrite(Progress, "GIF", writer.Out());
        }
        Params.GIF_Action = action;
        Params.GIF_XPos = x;
        Params.GIF_YPos = y;
        if (!ok) return false;
        fWidth = std::max(fWidth, writer.Width());
        fHeight = std::max(fHeight, writer.Height());
        ++fFrames;
        return true;
    }

    bool Finish(TIOParams&, TProgressRec& Progress) override {
        if (fFrames == 0) return IEFail(Progress, "GIF: no frame was written");
        if (fFrames == 1)
            IEWarnColoursReduced(Progress, "GIF", fReductions.MostColours, fReductions.Palette);
        else if (fReductions.Frames > 0)
            IEWarn(Progress, "GIF: the colours of ", fReductions.Frames, " of ", fFrames,
                   " frames reduced to palettes of ", fReductions.Palette, " (up to ",
                   fReductions.MostColours, " colours in a frame)");
        {
            TIEByteWriter out(fStream);
            WriteCommentExtension(out, fComments);
            out.U8(0x3B);
            if (!out.Ok()) return IEFailWrite(Progress, "GIF", out);
        }
        const int64_t end = fStream.Position();
        fStream.SetPosition(fStart + 6);
        const uint8_t screen[4] = {uint8_t(fWidth), uint8_t(fWidth >> 8), uint8_t(fHeight),
                                   uint8_t(fHeight >> 8)};
        fStream.WriteBuffer(screen, 4);
        fStream.SetPosition(end);
        return true;
    }

  private:
    TIEStream& fStream;
    const int64_t fStart;
    int fFrames = 0;
    int fWidth = 0, fHeight = 0;
    std::vector<std::string> fComments;
    TGIFWriter::TReductions fReductions;
};

}  // namespace

std::unique_ptr<TIEPageWriter> IEWriteGIFPages(TIEStream& Stream, int) {
    return std::make_unique<TGIFPages>(Stream);
}

bool WriteGIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return TGIFWriter(Stream, Bitmap, Params, Progress).Write();
}

bool IEWriteGIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return WriteGIF(Stream, Bitmap, Params, Progress);
}

}  // namespace tessaly
