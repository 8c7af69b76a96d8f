#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_lzw.h"
#include "image/global_settings.h"
#include "io/byte_reader.h"
#include "io/row_sink.h"
#include "io/utf8.h"

namespace tessaly {

namespace {

// Decoded pixels per byte of LZW data can never pass this: a 12-bit code stands for at most
// 4095 indices, so even a flat picture needs a byte per 2730 pixels. A small file declaring
// a huge frame fails before its index buffer and picture are allocated.
constexpr int64_t kMaxPixelsPerDataByte = 4096;

using TPalette = std::array<TRGB, 256>;

struct TFrame {
    int64_t DataPos = 0;  // absolute position of the LZW minimum code size byte
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Interlaced = false;
    bool HasLocalTable = false;
    int LocalBits = 0;  // table size bits + 1
    std::vector<TRGB> LocalTable;
    bool HasControl = false;
    uint8_t ControlPacked = 0;
    uint16_t Delay = 0;
    uint8_t TransparentIndex = 0;

    bool Transparent() const { return HasControl && (ControlPacked & 1) != 0; }
    int Disposal() const { return HasControl ? (ControlPacked >> 2) & 7 : 0; }
};

struct TFile {
    std::string Version;
    int ScreenWidth = 0, ScreenHeight = 0;
    uint8_t Packed = 0, BackgroundIndex = 0, Ratio = 0;
    bool HasGlobalTable = false;
    std::vector<TRGB> GlobalTable;
    std::vector<TFrame> Frames;  // the pictures up to the one asked for
    int64_t FrameCount = 0;
    bool CutShort = false;    // the stream ended inside a block
    bool CutInFrame = false;  // inside the data of the last picture counted
    int LoopCount = -1;       // the application extension's repeat count; -1 without one
    std::vector<std::string> Comments;
};

bool SkipSubBlocks(TIEByteReader& R) {
    for (;;) {
        const uint8_t len = R.U8();
        if (!R.Ok()) return false;
        if (len == 0) return true;
        if (!R.Skip(len)) return false;
    }
}

std::vector<TRGB> ReadColourTable(TIEByteReader& R, int Entries) {
    std::vector<TRGB> table(static_cast<size_t>(Entries));
    for (TRGB& c : table) {
        c.r = R.U8();
        c.g = R.U8();
        c.b = R.U8();
    }
    return table;
}

// An application extension: the looping one ("NETSCAPE2.0" or "ANIMEXTS1.0", a sub-block of
// 1 and the repeat count) gives LoopCount; others are skipped. False when the data end first.
bool ReadApplication(TIEByteReader& R, TFile& File) {
    const uint8_t len = R.U8();
    char id[11] = {};
    if (len == 11)
        R.Read(id, 11);
    else
        R.Skip(len);
    if (!R.Ok()) return false;
    const bool looping = len == 11 && (std::memcmp(id, "NETSCAPE2.0", 11) == 0 ||
                                       std::memcmp(id, "ANIMEXTS1.0", 11) == 0);
    for (;;) {
        const uint8_t n = R.U8();
        if (!R.Ok()) return false;
        if (n == 0) return true;
        const int64_t end = R.Position() + n;
        if (looping && n >= 3 && R.U8() == 1) File.LoopCount = R.U16LE();
        if (!R.Ok() || !R.Seek(end)) return false;
    }
}

// Walks the file's blocks once: header, global colour table, extensions and image
// descriptors, keeping the pictures 0 to KeepUpTo and counting all of them. The end of the
// stream counts as the trailer.
bool ParseFile(TIEStream& Stream, int64_t KeepUpTo, TFile& File, TProgressRec& Progress) {
    TIEByteReader R(Stream, Stream.Position());
    char sig[6] = {};
    R.Read(sig, 6);
    File.ScreenWidth = R.U16LE();
    File.ScreenHeight = R.U16LE();
    File.Packed = R.U8();
    File.BackgroundIndex = R.U8();
    File.Ratio = R.U8();
    if (!R.Ok()) return IEFailShort(Progress, "GIF", R, "screen descriptor");
    if (std::memcmp(sig, "GIF", 3) != 0) return IEFail(Progress, "GIF: signature is not \"GIF\"");
    File.Version.assign(sig, 6);
    if (File.Packed & 0x80) {
        const int n = 2 << (File.Packed & 7);
        File.HasGlobalTable = true;
        File.GlobalTable = ReadColourTable(R, n);
        if (!R.Ok())
            return IEFailShort(Progress, "GIF", R, "global colour table of ", n, " entries");
    }

    TFrame pending;  // carries a graphic control extension to the next image descriptor
    for (;;) {
        if (R.Remaining() <= 0) break;
        const uint8_t introducer = R.U8();
        if (introducer == 0x3B) break;
        if (introducer == 0x21) {
            const uint8_t label = R.U8();
            if (!R.Ok()) break;
            if (label == 0xF9) {
                const uint8_t len = R.U8();
                const int64_t blockEnd = R.Position() + len;
                if (len >= 4) {
                    pending.HasControl = true;
                    pending.ControlPacked = R.U8();
                    pending.Delay = R.U16LE();
                    pending.TransparentIndex = R.U8();
                }
                if (!R.Ok() || !R.Seek(blockEnd) || (len != 0 && !SkipSubBlocks(R))) {
                    File.CutShort = true;
                    break;
                }
            } else if (label == 0xFE) {
                bool ok = true;
                for (;;) {
                    const uint8_t len = R.U8();
                    if (!R.Ok()) {
                        ok = false;
                        break;
                    }
                    if (len == 0) break;
                    uint8_t text[255];
                    if (!R.Read(text, len)) {
                        ok = false;
                        break;
                    }
                    if (text[0] == 0) continue;
                    if (!Progress.TakeMetadata(len)) return false;
                    const size_t n = size_t(std::find(text, text + len, 0) - text);
                    File.Comments.push_back(gif::CommentToUTF8(text, n));
                }
                if (!ok) {
                    File.CutShort = true;
                    break;
                }
            } else if (label == 0xFF) {
                if (!ReadApplication(R, File)) {
                    File.CutShort = true;
                    break;
                }
            } else if (!SkipSubBlocks(R)) {
                File.CutShort = true;
                break;
            }
            continue;
        }
        if (introducer != 0x2C) continue;  // stray byte between blocks

        TFrame frame = std::move(pending);
        pending = TFrame();
        frame.Left = R.U16LE();
        frame.Top = R.U16LE();
        frame.Width = R.U16LE();
        frame.Height = R.U16LE();
        const uint8_t packed = R.U8();
        if (!R.Ok()) {
            File.CutShort = true;
            break;
        }
        frame.Interlaced = (packed & 0x40) != 0;
        if (packed & 0x80) {
            frame.HasLocalTable = true;
            frame.LocalBits = (packed & 7) + 1;
            frame.LocalTable = ReadColourTable(R, 1 << frame.LocalBits);
            if (!R.Ok()) {
                File.CutShort = true;
                break;
            }
        }
        frame.DataPos = R.Base() + R.Position();
        const bool dataComplete = R.Skip(1) && SkipSubBlocks(R);
        if (File.FrameCount <= KeepUpTo) File.Frames.push_back(std::move(frame));
        ++File.FrameCount;
        if (!dataComplete) {
            File.CutShort = File.CutInFrame = true;
            break;
        }
        if (File.FrameCount >= Progress.Limits.MaxFrames) break;
    }
    return true;
}

// The colour table a picture uses: its own, else the global one, else a grey ramp over the
// table size the screen descriptor names. Indices beyond the table read black.
int FramePalette(const TFile& File, const TFrame& Frame, TPalette& Lut, std::vector<TRGB>& Used) {
    Lut.fill(TRGB{0, 0, 0});
    int bits;
    if (Frame.HasLocalTable) {
        Used = Frame.LocalTable;
        bits = Frame.LocalBits;
    } else if (File.HasGlobalTable) {
        Used = File.GlobalTable;
        bits = (File.Packed & 7) + 1;
    } else {
        bits = (File.Packed & 7) + 1;
        const int n = 1 << bits;
        Used.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            const uint8_t v = uint8_t(i * 255 / (n - 1));
            Used[size_t(i)] = TRGB{v, v, v};
        }
    }
    std::copy(Used.begin(), Used.end(), Lut.begin());
    return bits;
}

// A picture's code stream: the minimum code size and the sub-blocks joined, read and checked
// against the picture's size before anything of the picture is allocated.
class TCodeStream {
  public:
    TCodeStream(TIEStream& Stream, const TFrame& Frame) : fFrame(Frame), R(Stream, Frame.DataPos) {}

    // Fails on an empty or oversized picture, an unsupported code size or more pixels than
    // the data can code.
    bool Read(TProgressRec& Progress);
    size_t Pixels() const { return size_t(fFrame.Width) * size_t(fFrame.Height); }
    // What Got pixels decoded (all there were) make of the picture: false with the reason
    // for corrupt codes (CodesOk false) or data cut short before the last pixel, then with
    // KeptRows set (the rows decoded stay); a warning when the codes end early in complete
    // data, the rest being left at colour 0.
    bool Outcome(size_t Got, bool CodesOk, TProgressRec& Progress, bool& KeptRows) const;

    int CodeSize = 0;
    std::vector<uint8_t> Bytes;
    bool CutShort = false;  // the sub-blocks end before their terminator

  private:
    const TFrame& fFrame;
    TIEByteReader R;
};

bool TCodeStream::Read(TProgressRec& Progress) {
    const int w = fFrame.Width, h = fFrame.Height;
    if (w == 0 || h == 0) return IEFail(Progress, "GIF: picture size ", w, " x ", h, " is empty");
    if (!IECheckImageSize(Progress, w, h)) return false;
    CodeSize = R.U8();
    if (!R.Ok()) return IEFailShort(Progress, "GIF", R, "image data");
    if (CodeSize < 2 || CodeSize > 11)
        return IEFail(Progress, "GIF: LZW minimum code size ", CodeSize, " is not supported");
    for (;;) {
        const uint8_t len = R.U8();
        if (!R.Ok()) {
            CutShort = true;
            break;
        }
        if (len == 0) break;
        const size_t at = Bytes.size();
        Bytes.resize(at + len);
        if (!R.Read(Bytes.data() + at, len)) {
            Bytes.resize(at);
            CutShort = true;
            break;
        }
    }
    return IECheckDataRatio(Progress, int64_t(Pixels()), int64_t(Bytes.size()) + 1,
                            kMaxPixelsPerDataByte);
}

bool TCodeStream::Outcome(size_t Got, bool CodesOk, TProgressRec& Progress,
                          bool& KeptRows) const {
    const size_t pixels = Pixels();
    KeptRows = false;
    if (!CodesOk) {
        KeptRows = true;
        return IEFail(Progress, "GIF: LZW data corrupt after ", Got, " of ", pixels, " pixels");
    }
    if (CutShort && Got < pixels) {
        KeptRows = true;
        return IEFailShort(Progress, "GIF", R, "image data after ", Got, " of ", pixels, " pixels");
    }
    if (Got < pixels)
        IEWarn(Progress, "GIF: the image data at offset ", fFrame.DataPos, " end after ", Got,
               " of ", pixels, " pixels; the rest is left at colour 0");
    return true;
}

// The display row of the K-th row stored: in order, or for an interlaced picture in four
// passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
int StoredRow(int K, int Height, bool Interlaced) {
    if (!Interlaced) return K;
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const int rows = Height > kStart[pass] ? (Height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (K < rows) return kStart[pass] + K * kStep[pass];
        K -= rows;
    }
    return Height;  // not reached for K below Height
}

// Decodes the code stream into Indices (width x height, display row order, 0 where nothing
// was decoded); Got receives the pixels decoded. False for corrupt codes.
bool DecodeIndices(const TCodeStream& Code, const TFrame& Frame, const TIOParams& Params,
                   std::vector<uint8_t>& Indices, size_t& Got) {
    const size_t w = size_t(Frame.Width), pixels = Code.Pixels();
    Indices.assign(pixels, 0);
    Got = 0;
    if (Params.GIF_LZWDecompFunc) {
        // A decoder installed for the picture gives all the indices in stored row order.
        std::vector<uint8_t> decoded;
        decoded.reserve(pixels);
        const bool codesOk = Params.GIF_LZWDecompFunc(Code.Bytes, Code.CodeSize, decoded, pixels);
        const size_t got = std::min(decoded.size(), pixels);
        for (int k = 0; k < Frame.Height && Got < got; ++k) {
            const size_t n = std::min(w, got - Got);
            std::memcpy(Indices.data() + size_t(StoredRow(k, Frame.Height, Frame.Interlaced)) * w,
                        decoded.data() + Got, n);
            Got += n;
        }
        return codesOk;
    }
    TGIFLZWDecoder decoder(Code.Bytes, Code.CodeSize);
    for (int k = 0; k < Frame.Height; ++k) {
        const size_t y = size_t(StoredRow(k, Frame.Height, Frame.Interlaced));
        const size_t n = decoder.Read(Indices.data() + y * w, w);
        Got += n;
        if (n < w) break;
    }
    return !decoder.Bad();
}

// Reads the picture's code stream and decodes it into Indices (width x height, display row
// order). Sizes are checked before anything is allocated. On corrupt or cut-short data
// Indices still holds the pixels decoded before it and the result is false with the reason.
bool DecodeFrame(TIEStream& Stream, const TFrame& Frame, const TIOParams& Params,
                 TProgressRec& Progress, std::vector<uint8_t>& Indices, bool& KeptRows) {
    KeptRows = false;
    TCodeStream code(Stream, Frame);
    if (!code.Read(Progress)) return false;
    size_t got = 0;
    const bool codesOk = DecodeIndices(code, Frame, Params, Indices, got);
    return code.Outcome(got, codesOk, Progress, KeptRows);
}

bool IsBlackWhite(const std::vector<TRGB>& Table) {
    return Table.size() == 2 && Table[0] == TRGB{0, 0, 0} && Table[1] == TRGB{255, 255, 255};
}

// The pixel format a picture with the colour table Used is read into.
TIEPixelFormat PictureFormat(const std::vector<TRGB>& Used, bool Native) {
    return IsBlackWhite(Used) ? ie1g : Native ? ie8p : ie24RGB;
}

// Fills Bitmap (allocated here) from the indices, and Mask with the transparent pixels when
// the picture uses its transparent index (otherwise Mask stays null).
bool MakePicture(const TFrame& Frame, const TPalette& Lut, const std::vector<TRGB>& Used,
                 const std::vector<uint8_t>& Indices, bool Native, TIEBitmap& Bitmap,
                 std::unique_ptr<TIEMask>* Mask, TProgressRec& Progress) {
    const int w = Frame.Width, h = Frame.Height;
    const TIEPixelFormat format = PictureFormat(Used, Native);
    Bitmap.RemoveAlphaChannel(false);
    if (!Bitmap.Allocate(w, h, format))
        return IEFail(Progress, "GIF: cannot allocate a picture of ", w, " x ", h);
    if (format == ie8p)
        for (int i = 0; i < 256; ++i) Bitmap.SetPalette(i, Lut[size_t(i)]);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = Indices.data() + size_t(y) * size_t(w);
        uint8_t* dst = Bitmap.GetScanLine(y);
        if (format == ie1g) {
            std::memset(dst, 0, (size_t(w) + 7) / 8);
            for (int x = 0; x < w; ++x)
                if (src[x] == 1) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else if (format == ie8p) {
            std::memcpy(dst, src, size_t(w));
        } else {
            TRGB* px = reinterpret_cast<TRGB*>(dst);
            for (int x = 0; x < w; ++x) px[x] = Lut[src[x]];
        }
    }
    if (Mask && Frame.Transparent()) {
        auto m = std::make_unique<TIEMask>();
        if (!m->AllocateBits(w, h, 8))
            return IEFail(Progress, "GIF: cannot allocate an alpha mask of ", w, " x ", h);
        bool any = false;
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = Indices.data() + size_t(y) * size_t(w);
            uint8_t* dst = m->GetScanLine(y);
            for (int x = 0; x < w; ++x) {
                const bool clear = src[x] == Frame.TransparentIndex;
                dst[x] = clear ? 0 : 255;
                any |= clear;
            }
        }
        if (any) *Mask = std::move(m);
    }
    return true;
}

// The parameters of the file and of the picture asked for.
void SetParams(const TFile& File, const TFrame& Frame, TIOParams& Params) {
    const TIEGlobalSettings& gs = IEGlobalSettings();
    Params.GIF_Version = File.Version;
    Params.GIF_WinWidth = File.ScreenWidth;
    Params.GIF_WinHeight = File.ScreenHeight;
    Params.GIF_Ratio = File.Ratio;
    Params.SetDpiX(gs.DefaultDPIX);
    Params.SetDpiY(gs.DefaultDPIY);
    Params.SamplesPerPixel = 1;
    TPalette global;
    global.fill(TRGB{0, 0, 0});
    std::copy(File.GlobalTable.begin(), File.GlobalTable.end(), global.begin());
    Params.GIF_Background = global[File.BackgroundIndex];
    Params.GIF_Comments = File.Comments;
    Params.ImageCount = int(std::min<int64_t>(File.FrameCount, INT32_MAX));
    Params.GIF_ImageCount = Params.ImageCount;
    Params.GIF_LoopCount = File.LoopCount;

    TPalette lut;
    std::vector<TRGB> used;
    const int bits = FramePalette(File, Frame, lut, used);
    Params.GIF_TranspColor = lut[Frame.HasControl ? Frame.TransparentIndex : 0];
    Params.GIF_XPos = Frame.Left;
    Params.GIF_YPos = Frame.Top;
    Params.Width = Params.OriginalWidth = Frame.Width;
    Params.Height = Params.OriginalHeight = Frame.Height;
    Params.GIF_DelayTime = Frame.Delay;
    Params.GIF_FlagTranspColor = Frame.Transparent();
    Params.GIF_Interlaced = Frame.Interlaced;
    const int disposal = Frame.Disposal();
    Params.GIF_Action = disposal <= 3 ? TIEGIFAction(disposal) : ioGIF_None;
    Params.ColorMap = used;
    Params.BitsPerSample = bits;
    Params.ColorMapCount = 1 << bits;
}

// A file cut short may have held more pictures than were found: said, with the count of the
// pictures found whole (the format does not state how many there were).
void WarnCutShort(const TFile& File, TProgressRec& Progress) {
    if (!File.CutShort) return;
    IEWarn(Progress, "GIF-Datei abgeschnitten: ", File.FrameCount - (File.CutInFrame ? 1 : 0),
           " Bilder ganz gelesen, weitere fehlen womöglich");
}

// The picture Index of a parsed file chosen, its facts in Params; fails when the file holds
// no picture or not that one, and warns when the file was cut short. Shared by both loads.
bool PickPicture(TIEStream& Stream, const TFile& File, int Index, TIOParams& Params,
                 TProgressRec& Progress) {
    if (File.FrameCount == 0)
        return IEFail(Progress, "GIF: no picture in the file's ", Stream.Size(), " bytes");
    WarnCutShort(File, Progress);
    if (Index < 0 || Index >= File.FrameCount)
        return IEFail(Progress, "GIF: picture ", Index, " asked for, the file holds ",
                      File.FrameCount);
    SetParams(File, File.Frames[size_t(Index)], Params);
    return true;
}

// The start of the file and the parse up to the picture asked for.
bool OpenFile(TIEStream& Stream, TIOParams& Params, TProgressRec& Progress, TFile& File) {
    Progress.Report(0);
    if (Progress.Aborting) return false;
    const int index = Params.GIF_ImageIndex;
    if (!ParseFile(Stream, std::max(index, 0), File, Progress)) return false;
    return PickPicture(Stream, File, index, Params, Progress);
}

// Fills Rect (clipped to the canvas) with Colour and alpha 0.
void ClearRect(TIEBitmap& Canvas, const TFrame& Rect, TRGB Colour) {
    TIEBitmap* alpha = Canvas.GetAlphaChannel();
    const int x0 = std::min(Rect.Left, Canvas.Width()),
              x1 = std::min(Rect.Left + Rect.Width, Canvas.Width());
    const int y0 = std::min(Rect.Top, Canvas.Height()),
              y1 = std::min(Rect.Top + Rect.Height, Canvas.Height());
    for (int y = y0; y < y1; ++y) {
        TRGB* px = reinterpret_cast<TRGB*>(Canvas.GetScanLine(y));
        uint8_t* a = alpha->GetScanLine(y);
        for (int x = x0; x < x1; ++x) {
            px[x] = Colour;
            a[x] = 0;
        }
    }
}

// An animation drawn frame by frame on a canvas of the logical screen's size (grown for a
// larger frame) with the four disposal methods. Kept between the loads of the frames in order.
struct TComposer {
    // Draws frame Index, the frames before it being drawn. False when the frame fails
    // without rows to keep; DataOk false when its data failed after some rows (drawn).
    bool Draw(TIEStream& Stream, const TFile& File, int Index, const TIOParams& Params,
              TProgressRec& Progress, bool& DataOk);

    TIEBitmap Canvas, Saved;
    bool HaveSaved = false;
    int Previous = -1;  // the frame drawn last
    TIEPixelFormat LastFormat = ie24RGB;
};

bool TComposer::Draw(TIEStream& Stream, const TFile& File, int Index, const TIOParams& Params,
                     TProgressRec& Progress, bool& DataOk) {
    const TRGB background = Params.GIF_Background;
    const TFrame& frame = File.Frames[size_t(Index)];
    const int cw = std::max(File.ScreenWidth, frame.Width);
    const int ch = std::max(File.ScreenHeight, frame.Height);
    // The canvas in RGB with alpha, and the frame's indices.
    if (!IECheckLoadBudget(Progress, {cw, ch, IEPictureBits(ie24RGB, true) + 8})) return false;

    std::vector<uint8_t> indices;
    bool keptRows = false;
    // An empty picture inside an animation draws nothing.
    const bool empty = frame.Width == 0 || frame.Height == 0;
    DataOk = empty || DecodeFrame(Stream, frame, Params, Progress, indices, keptRows);
    if (!DataOk && !keptRows) return false;
    TPalette lut;
    std::vector<TRGB> used;
    FramePalette(File, frame, lut, used);
    LastFormat = PictureFormat(used, Params.NativePixelFormat);

    // The previous picture's disposal first, then a copy for this picture's own "restore
    // previous", so that two such pictures in a row each restore what was there before them.
    const TFrame* previous = Previous >= 0 ? &File.Frames[size_t(Previous)] : nullptr;
    if (previous && previous->Disposal() == ioGIF_RestorePrev && HaveSaved) {
        Canvas.Assign(Saved);
    } else if (previous && previous->Disposal() == ioGIF_DrawBackground) {
        ClearRect(Canvas, *previous, background);
    }
    if (Canvas.IsEmpty()) {
        if (!Canvas.Allocate(cw, ch, background, 0))
            return IEFail(Progress, "GIF: cannot allocate a canvas of ", cw, " x ", ch);
        Canvas.GetAlphaChannel()->Fill(0);
    } else if (Canvas.Width() < cw || Canvas.Height() < ch) {
        Canvas.Resize(std::max(cw, Canvas.Width()), std::max(ch, Canvas.Height()),
                      double(background.b << 16 | background.g << 8 | background.r), 0, iehLeft,
                      ievTop);
    }
    if (frame.Disposal() == ioGIF_RestorePrev) {
        Saved.Assign(Canvas);
        HaveSaved = true;
    }

    TIEBitmap* alpha = Canvas.GetAlphaChannel();
    const bool transparent = frame.Transparent();
    const int x1 = std::min(frame.Left + frame.Width, Canvas.Width());
    const int y1 = std::min(frame.Top + frame.Height, Canvas.Height());
    for (int y = frame.Top; y < y1; ++y) {
        const uint8_t* src = indices.data() + size_t(y - frame.Top) * size_t(frame.Width);
        TRGB* px = reinterpret_cast<TRGB*>(Canvas.GetScanLine(y));
        uint8_t* a = alpha->GetScanLine(y);
        for (int x = frame.Left; x < x1; ++x) {
            const uint8_t i = src[x - frame.Left];
            if (transparent && i == frame.TransparentIndex) continue;
            px[x] = lut[i];
            a[x] = 255;
        }
    }
    Previous = Index;
    return true;
}

// The picture the canvas shows, into Picture (which must be a copy of the canvas or the
// canvas itself): without alpha when fully opaque, black and white when the frame was and the
// canvas holds only black and white, a palette picture when one was asked for.
void FinishPicture(TIEBitmap& Picture, TIEPixelFormat LastFormat) {
    // A canvas that ends fully opaque needs no alpha channel.
    TIEBitmap* alpha = Picture.GetAlphaChannel();
    bool opaque = true;
    for (int y = 0; y < Picture.Height() && opaque; ++y) {
        const uint8_t* a = alpha->GetScanLine(y);
        opaque = std::all_of(a, a + Picture.Width(), [](uint8_t v) { return v == 255; });
    }
    if (opaque) Picture.RemoveAlphaChannel(false);
    // A black-and-white animation stays ie1g when the canvas holds only black and white
    // (the background may be another colour).
    if (LastFormat == ie1g) {
        TIEBitmap bw;
        bool pure = bw.Allocate(Picture.Width(), Picture.Height(), ie1g);
        for (int y = 0; y < Picture.Height() && pure; ++y) {
            const TRGB* px = reinterpret_cast<const TRGB*>(Picture.GetScanLine(y));
            uint8_t* dst = bw.GetScanLine(y);
            std::memset(dst, 0, size_t(bw.RowLen()));
            for (int x = 0; x < Picture.Width() && pure; ++x) {
                if (px[x] == TRGB{255, 255, 255})
                    dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
                else
                    pure = px[x] == TRGB{0, 0, 0};
            }
        }
        if (pure) {
            if (Picture.HasAlphaChannel())
                bw.ReplaceAlphaChannel(Picture.DetachAlphaChannel(false));
            bw.SwitchTo(Picture);
        }
    } else if (LastFormat == ie8p) {
        Picture.SetPixelFormat(ie8p);
    }
}

// What the reader keeps while an animation's frames are loaded in order: the parsed file and
// the canvas with the frames drawn so far.
struct TSequence final : TIEReaderState {
    int64_t StreamSize = -1;
    TFile File;
    TComposer Composer;
};

// Composes pictures 0 to GIF_ImageIndex of an animated file on one canvas, or, with a
// sequence kept from the load of the pictures before, only those not drawn yet.
bool ComposeFrames(TIEStream& Stream, const TFile& File, TComposer& Composer, bool Keep,
                   TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    const int index = Params.GIF_ImageIndex;
    const int first = Composer.Previous + 1;
    bool ok = true;
    for (int f = first; f <= index && ok; ++f) {
        if (!Composer.Draw(Stream, File, f, Params, Progress, ok)) return false;
        if (index > 0) Progress.Report(int(100.0 / (index + 1) * (f + 1)));
        if (ok && Progress.Aborting) return false;
    }
    if (Keep) {
        Bitmap.Assign(Composer.Canvas);
    } else {
        Composer.Canvas.SwitchTo(Bitmap);
    }
    FinishPicture(Bitmap, Composer.LastFormat);
    Params.GIF_Action = ioGIF_DrawBackground;
    Params.GIF_XPos = Params.GIF_YPos = 0;
    Params.Width = Bitmap.Width();
    Params.Height = Bitmap.Height();
    return ok;
}

// Decodes one picture into Bitmap at its own size. Corrupt data keeps the rows decoded
// before it and returns false.
bool ReadPicture(TIEStream& Stream, const TFile& File, const TFrame& Frame, TIEBitmap& Bitmap,
                 TIOParams& Params, TProgressRec& Progress, std::unique_ptr<TIEMask>* AlphaMask) {
    Progress.Report(30);
    TCodeStream code(Stream, Frame);
    if (!code.Read(Progress)) return false;
    TPalette lut;
    std::vector<TRGB> used;
    FramePalette(File, Frame, lut, used);
    // The picture with its mask, the indices, the code stream, and the indices a decoder
    // installed for the picture gives in stored order.
    const int64_t pictureBits = IEPictureBits(PictureFormat(used, Params.NativePixelFormat)) + 8 +
                                (AlphaMask && Frame.Transparent() ? 8 : 0);
    const int64_t work = int64_t(code.Bytes.size()) +
                         (Params.GIF_LZWDecompFunc ? int64_t(code.Pixels()) : 0);
    if (!IECheckLoadBudget(Progress, {Frame.Width, Frame.Height, pictureBits, work})) return false;
    std::vector<uint8_t> indices;
    size_t got = 0;
    bool keptRows = false;
    const bool codesOk = DecodeIndices(code, Frame, Params, indices, got);
    const bool decoded = code.Outcome(got, codesOk, Progress, keptRows);
    if (!decoded && !keptRows) return false;
    Progress.Report(70);
    if (!MakePicture(Frame, lut, used, indices, Params.NativePixelFormat, Bitmap, AlphaMask,
                     Progress))
        return false;
    if (decoded) Progress.Report(100);
    return decoded;
}

enum class TStreamed { No, Yes, Failed };

// The rows of picture Frame to Sink, when they are the picture a load at its own size makes:
// read into 24-bit colour (not a black-and-white table, no palette asked for), without a
// transparent index, with the built-in decoder. Rows stored in order come from the decoder
// one at a time; an interlaced picture is held at one index byte per pixel until its last
// pass is decoded. No: nothing given to the sink, the picture takes the whole path.
TStreamed StreamPicture(TIEStream& Stream, const TFile& File, const TFrame& Frame,
                        TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                        TIERowSink* Sink) {
    if (!Sink || Params.GIF_LZWDecompFunc || Frame.Transparent()) return TStreamed::No;
    TPalette lut;
    std::vector<TRGB> used;
    FramePalette(File, Frame, lut, used);
    if (PictureFormat(used, Params.NativePixelFormat) != ie24RGB) return TStreamed::No;
    Progress.Report(30);
    TCodeStream code(Stream, Frame);
    if (!code.Read(Progress)) return TStreamed::Failed;
    const int w = Frame.Width, h = Frame.Height;
    // The code stream, and one row of indices or the interlaced picture's.
    const int64_t held = Frame.Interlaced ? int64_t(code.Pixels()) : int64_t(w);
    if (!IECheckLoadBudget(Progress, {w, h, 0, int64_t(code.Bytes.size()) + held}))
        return TStreamed::Failed;
    if (!Sink->Begin(w, h, ie24RGB, Params)) return TStreamed::No;

    auto putRow = [&](int Y, const uint8_t* Indices) {
        int room = 0;
        size_t stride = 0;
        TRGB* px = reinterpret_cast<TRGB*>(Sink->Rows(Y, room, stride));
        for (int x = 0; x < w; ++x) px[x] = lut[Indices[x]];
        Sink->Written(Y + 1);
    };
    bool keptRows = false;
    if (Frame.Interlaced) {
        std::vector<uint8_t> indices;
        size_t got = 0;
        const bool codesOk = DecodeIndices(code, Frame, Params, indices, got);
        if (!code.Outcome(got, codesOk, Progress, keptRows)) return TStreamed::Failed;
        Progress.Report(70);
        for (int y = 0; y < h; ++y) putRow(y, indices.data() + size_t(y) * size_t(w));
    } else {
        TGIFLZWDecoder decoder(code.Bytes, code.CodeSize);
        std::vector<uint8_t> row(static_cast<size_t>(w));
        size_t got = 0;
        bool more = true;
        for (int y = 0; y < h; ++y) {
            const size_t n = more ? decoder.Read(row.data(), size_t(w)) : 0;
            got += n;
            if (more && n < size_t(w)) {
                // The codes are done: a picture cut short or corrupt fails here, one whose
                // codes merely end early goes on in colour 0.
                more = false;
                if (!code.Outcome(got, !decoder.Bad(), Progress, keptRows))
                    return TStreamed::Failed;
            }
            std::memset(row.data() + n, 0, size_t(w) - n);
            putRow(y, row.data());
        }
    }
    if (!Sink->Finish(Bitmap)) {
        IEFail(Progress, "GIF: cannot make the picture of ", w, " x ", h, " rows");
        return TStreamed::Failed;
    }
    Progress.Report(100);
    return TStreamed::Yes;
}

// One picture of the file at its own size: its rows to the sink when they can go there, else
// decoded whole.
bool ReadOwnSize(TIEStream& Stream, const TFile& File, const TFrame& Frame, TIEBitmap& Bitmap,
                 TIOParams& Params, TProgressRec& Progress, TIEReadExtra& Extra) {
    switch (StreamPicture(Stream, File, Frame, Bitmap, Params, Progress, Extra.RowSink)) {
        case TStreamed::Yes:
            return true;
        case TStreamed::Failed:
            return false;
        case TStreamed::No:
            break;
    }
    return ReadPicture(Stream, File, Frame, Bitmap, Params, Progress, &Extra.AlphaMask);
}

// The first picture of an animation composed alone on the canvas is that picture's rows when
// it covers the whole canvas (the canvas then has its size) without transparent pixels; those
// rows may go to the sink.
TStreamed StreamFirstOfAnimation(TIEStream& Stream, const TFile& File, TIEBitmap& Bitmap,
                                 TIOParams& Params, TProgressRec& Progress, TIERowSink* Sink) {
    const TFrame& frame = File.Frames[0];
    if (Params.GIF_ImageIndex != 0 || frame.Left != 0 || frame.Top != 0 || frame.Width <= 0 ||
        frame.Height <= 0 || frame.Width < File.ScreenWidth || frame.Height < File.ScreenHeight)
        return TStreamed::No;
    const TStreamed streamed = StreamPicture(Stream, File, frame, Bitmap, Params, Progress, Sink);
    if (streamed == TStreamed::Yes) {
        // As the composed picture's parameters.
        Params.GIF_Action = ioGIF_DrawBackground;
        Params.GIF_XPos = Params.GIF_YPos = 0;
    }
    return streamed;
}

}  // namespace

namespace gif {

namespace {
// Code page 1252 at 0x80 to 0x9F; the five unassigned bytes keep their own value.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

std::string CommentToUTF8(const uint8_t* Bytes, size_t Count) {
    std::string out;
    out.reserve(Count);
    for (size_t i = 0; i < Count; ++i) {
        const uint8_t b = Bytes[i];
        IEAppendUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
    }
    return out;
}

std::string CommentFromUTF8(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size();) {
        const TUtf8Char c = IEDecodeUtf8(Text, i);
        i += c.Length;
        const uint32_t cp = c.CodePoint;
        if (!c.Valid) {
            out += '?';
        } else if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += char(cp);
        } else {
            const uint16_t* hit = std::find(std::begin(kCp1252High), std::end(kCp1252High), cp);
            out += hit != std::end(kCp1252High) ? char(0x80 + (hit - kCp1252High)) : '?';
        }
    }
    return out;
}

}  // namespace gif

bool ReadGIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask) {
    TFile file;
    if (!OpenFile(Stream, Params, Progress, file)) return false;
    if (HeaderOnly) return true;
    return ReadPicture(Stream, file, file.Frames[size_t(Params.GIF_ImageIndex)], Bitmap, Params,
                       Progress, AlphaMask);
}

namespace {

// A picture of a file whose pictures are loaded in order: the file is parsed once and the
// canvas goes on from the picture before, so each picture is decoded once.
bool ReadInSequence(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                    TIEReadExtra& Extra) {
    auto* sequence = dynamic_cast<TSequence*>(Extra.State->get());
    const int index = Params.GIF_ImageIndex;
    if (!sequence || sequence->StreamSize != Stream.Size() ||
        index <= sequence->Composer.Previous) {
        auto fresh = std::make_unique<TSequence>();
        Progress.Report(0);
        if (Progress.Aborting) return false;
        if (!ParseFile(Stream, INT64_MAX, fresh->File, Progress)) return false;
        fresh->StreamSize = Stream.Size();
        sequence = fresh.get();
        *Extra.State = std::move(fresh);
    }
    const TFile& file = sequence->File;
    if (!PickPicture(Stream, file, index, Params, Progress)) return false;
    if (file.FrameCount == 1)
        return ReadOwnSize(Stream, file, file.Frames[0], Bitmap, Params, Progress, Extra);
    return ComposeFrames(Stream, file, sequence->Composer, true, Bitmap, Params, Progress);
}

}  // namespace

bool IEReadGIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra) {
    Bitmap.RemoveAlphaChannel(false);
    if (Extra.Preview)
        return ReadGIF(Stream, Bitmap, Params, Progress, Extra.Preview, &Extra.AlphaMask);
    if (Extra.State && !Params.GIF_RAWLoad)
        return ReadInSequence(Stream, Bitmap, Params, Progress, Extra);
    TFile file;
    if (!OpenFile(Stream, Params, Progress, file)) return false;
    // A single picture, or any picture asked for alone, is returned at its own size, without
    // a canvas around it.
    if (Params.GIF_RAWLoad)
        return ReadOwnSize(Stream, file, file.Frames[size_t(Params.GIF_ImageIndex)], Bitmap,
                           Params, Progress, Extra);
    if (file.FrameCount == 1)
        return ReadOwnSize(Stream, file, file.Frames[0], Bitmap, Params, Progress, Extra);
    switch (StreamFirstOfAnimation(Stream, file, Bitmap, Params, Progress, Extra.RowSink)) {
        case TStreamed::Yes:
            return true;
        case TStreamed::Failed:
            return false;
        case TStreamed::No:
            break;
    }
    TComposer composer;
    return ComposeFrames(Stream, file, composer, false, Bitmap, Params, Progress);
}

bool IsGIF(TIEStream& Stream) {
    // Through IEProbeStream: the cursor's reads move the stream, which must stay put.
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        char sig[3] = {};
        R.Read(sig, 3);
        R.Skip(10);  // the rest of the signature and the logical screen descriptor
        return R.Ok() && std::memcmp(sig, "GIF", 3) == 0 && R.Remaining() > 0;
    });
}

}  // namespace tessaly
