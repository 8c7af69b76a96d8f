#include "codecs/pnm/pnm_codec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "image/global_settings.h"
#include "image/pixel_convert.h"
#include "io/byte_reader.h"
#include "io/byte_writer.h"

namespace tessaly {
namespace {

bool IsAlnum(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The next byte, or -1 at the end of the window (which does not count as a failed read).
int GetByte(TIEByteReader& R) { return R.Remaining() > 0 ? R.U8() : -1; }

// A decimal token as a number; -1 when it is not one or exceeds the 32-bit range.
int64_t TokenValue(const std::string& Token) {
    if (Token.empty()) return -1;
    int64_t v = 0;
    for (char c : Token) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
        if (v > std::numeric_limits<int32_t>::max()) return -1;
    }
    return v;
}

std::string Trim(const std::string& s) {
    const char* blanks = " \t\v\f";
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

// Scales a sample to 0..Top; samples above the maximum count as the maximum.
inline uint32_t Scale(uint32_t v, uint32_t MaxVal, uint32_t Top) {
    if (v >= MaxVal) return Top;
    return uint32_t(uint64_t(v) * Top / MaxVal);
}

}  // namespace

std::string ReadPXMToken(TIEByteReader& R) {
    for (;;) {
        int c = GetByte(R);
        if (c < 0) return {};
        if (c == '#') {
            std::string text;
            while ((c = GetByte(R)) >= 0 && c != '\n' && c != '\r') text.push_back(char(c));
            std::string token(1, '#');
            token.append(Trim(text));
            return token;
        }
        if (!IsAlnum(c)) continue;
        std::string token(1, char(c));
        while ((c = GetByte(R)) >= 0 && IsAlnum(c)) token.push_back(char(c));
        return token;
    }
}

namespace {

// One portable anymap being read: the header as its tokens gave it, the variant it names and
// the layout of its rows. Each step fails through IEFail and returns false.
class TPXMReader {
  public:
    TPXMReader(TIEByteReader& R, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIERowSink* Sink)
        : R(R), fBitmap(Bitmap), fParams(Params), fProgress(Progress), fSink(Sink) {}

    bool ReadHeader();
    bool DescribePicture();
    bool CheckData();
    bool AllocatePicture();
    bool ReadRows();

  private:
    bool ReadHeaderTokens();
    void ReadPlainBitRow(uint8_t* Dst);
    void ReadPlainRow(uint8_t* Dst);
    void ConvertRow(const uint8_t* Row, uint8_t* Dst) const;
    void ConvertWideRow(const uint8_t* Row, uint8_t* Dst) const;

    TIEByteReader& R;
    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    TIERowSink* fSink;
    bool fStreamed = false;  // the rows go to fSink

    std::string fMagic;
    int64_t fWidth = -1, fHeight = -1, fMaxVal = -1;
    int fFields = 0;  // header values read, the magic included
    bool fMaxValSet = false;

    int fKind = 0;       // the digit of the magic
    bool fText = false;  // P1 to P3: samples as decimal text
    bool fWide = false;  // binary samples of two bytes
    int fSamples = 1;    // per pixel
    int64_t fRowBytes = 0;
    TIEPixelFormat fFormat = ie24RGB;
};

// The header tokens: magic, width, height and (except P1 and P4) maxval; comments between them
// into PXM_Comments.
bool TPXMReader::ReadHeaderTokens() {
    fParams.PXM_Comments.clear();
    while (R.Remaining() > 0) {
        const std::string t = ReadPXMToken(R);
        if (t.empty()) break;
        if (t[0] == '#') {
            if (!fProgress.TakeMetadata(int64_t(t.size()))) return false;
            fParams.PXM_Comments.push_back(t.substr(1));
            continue;
        }
        if (fFields == 0) {
            fMagic = t;
            if (fMagic == "P1" || fMagic == "P4") fMaxVal = 1, fMaxValSet = true;
        } else if (fFields == 1) {
            fWidth = TokenValue(t);
        } else if (fFields == 2) {
            fHeight = TokenValue(t);
            if (fMaxValSet) {
                ++fFields;
                break;
            }
        } else {
            fMaxVal = TokenValue(t);
            ++fFields;
            break;
        }
        ++fFields;
    }
    return true;
}

bool TPXMReader::ReadHeader() {
    if (!ReadHeaderTokens()) return false;
    const bool knownMagic =
        fMagic.size() == 2 && fMagic[0] == 'P' && fMagic[1] >= '1' && fMagic[1] <= '6';
    // A header the file ends in: say which value is missing and where.
    const int headerFields = fMaxValSet ? 3 : 4;
    if (knownMagic && fFields < headerFields && R.Remaining() == 0) {
        const char* missing = fFields == 1   ? "width"
                              : fFields == 2 ? "height"
                                             : "maximum sample value";
        return IEFailShort(fProgress, "PXM", R, "the ", missing, " in the header");
    }
    if (!knownMagic && (fWidth < 1 || fHeight < 1))
        return IEFail(fProgress, "PXM: unknown magic \"", fMagic.substr(0, 8), "\"");
    return true;
}

// Size and the parameters every variant sets, then the variant's depth.
bool TPXMReader::DescribePicture() {
    if (fWidth < 1 || fHeight < 1)
        return IEFail(fProgress, "PXM: picture size ", fWidth, " x ", fHeight, " is not valid");
    fParams.FreeColorMap();
    fParams.Width = fParams.OriginalWidth = int(fWidth);
    fParams.Height = fParams.OriginalHeight = int(fHeight);
    const TIEGlobalSettings& gs = IEGlobalSettings();
    fParams.SetDpiX(gs.DefaultDPIX);
    fParams.SetDpiY(gs.DefaultDPIY);
    fParams.ImageCount = 1;

    const bool knownMagic =
        fMagic.size() == 2 && fMagic[0] == 'P' && fMagic[1] >= '1' && fMagic[1] <= '6';
    if (!knownMagic) return IEFail(fProgress, "PXM: unknown magic \"", fMagic.substr(0, 8), "\"");
    fKind = fMagic[1] - '0';
    fText = fKind <= 3;
    // A maximum of 0 has no meaning (and would divide by zero); binary samples hold at most
    // 16 bits.
    if (fMaxVal < 1 || (!fText && fMaxVal > 65535))
        return IEFail(fProgress, "PXM: maximum sample value ", fMaxVal, " is not valid");
    fWide = !fText && fMaxVal > 255;
    fSamples = (fKind == 3 || fKind == 6) ? 3 : 1;
    if (fKind == 1 || fKind == 4)
        fParams.BitsPerSample = 1, fParams.SamplesPerPixel = 1;
    else
        fParams.BitsPerSample = fWide ? 16 : 8, fParams.SamplesPerPixel = fSamples;
    return true;
}

// The data must be able to hold the picture: binary rows in full, text at least one byte
// per sample. Catches a short file declaring a huge picture before anything is allocated.
bool TPXMReader::CheckData() {
    const int64_t width = fWidth, height = fHeight;
    fFormat = ie24RGB;
    if (fKind == 1 || fKind == 4)
        fFormat = ie1g;
    else if (fWide && fParams.NativePixelFormat)
        fFormat = fKind == 5 ? ie16g : ie48RGB;
    // The picture as held: bilevel, or the samples at 8 or 16 bits (alpha among them); nothing
    // of it when 24-bit rows may go to a sink (AllocatePicture checks again if it refuses).
    const int64_t heldBits = fKind == 4 ? 1 : int64_t(fSamples) * (fWide ? 16 : 8);
    const bool streamable = fSink && fFormat == ie24RGB;
    if (!IECheckLoadBudget(fProgress, {width, height, streamable ? 0 : heldBits})) return false;
    const std::optional<int64_t> rowSize =
        IERowBytes(width, fKind == 4 ? 1 : int64_t(fSamples) * (fWide ? 16 : 8));
    const std::optional<int64_t> need = fText     ? IESafeMul(width, height, fSamples)
                                        : rowSize ? IESafeMul(*rowSize, height)
                                                  : std::nullopt;
    if (!rowSize || !need)
        return IEFail(fProgress, "PXM: picture ", width, " x ", height, " overflows 64 bits");
    fRowBytes = *rowSize;
    const int64_t have = R.Remaining();
    if (have < *need)
        return IEFail(fProgress, "PXM: pixel data cut short: ", *need, " bytes needed, ", have,
                      " present");
    return true;
}

// The picture, or the sink when it takes the rows: every pixel of a 24-bit row is written.
bool TPXMReader::AllocatePicture() {
    const int w = int(fWidth), h = int(fHeight);
    if (fSink && fFormat == ie24RGB) {
        fStreamed = fSink->Begin(w, h, fFormat, fParams);
        if (fStreamed) return true;
        const int64_t heldBits = fKind == 4 ? 1 : int64_t(fSamples) * (fWide ? 16 : 8);
        if (!IECheckLoadBudget(fProgress, {fWidth, fHeight, heldBits})) return false;
    }
    fBitmap.RemoveAlphaChannel(false);
    if (!fBitmap.Allocate(w, h, fFormat))
        return IEFail(fProgress, "PXM: cannot allocate a picture of ", w, " x ", h);
    for (int y = 0; y < h; ++y) std::memset(fBitmap.GetScanLine(y), 0, size_t(fBitmap.RowLen()));
    return true;
}

// P1: digits "0" (white) and "1" (black); every other byte is skipped.
void TPXMReader::ReadPlainBitRow(uint8_t* Dst) {
    for (int x = 0; x < int(fWidth);) {
        const int c = GetByte(R);
        if (c < 0) break;
        if (c == '0')
            Dst[x >> 3] |= uint8_t(0x80 >> (x & 7)), ++x;
        else if (c == '1')
            ++x;
    }
}

// P2 and P3: one decimal token per sample; what is not a number counts as 0.
void TPXMReader::ReadPlainRow(uint8_t* Dst) {
    const uint32_t mv = uint32_t(fMaxVal);
    TRGB* px = reinterpret_cast<TRGB*>(Dst);
    for (int x = 0; x < int(fWidth); ++x) {
        uint8_t v[3] = {};
        for (int s = 0; s < fSamples; ++s) {
            const int64_t n = TokenValue(ReadPXMToken(R));
            v[s] = uint8_t(Scale(n < 0 ? 0 : uint32_t(n), mv, 255));
        }
        px[x] = fSamples == 3 ? TRGB{v[2], v[1], v[0]} : TRGB{v[0], v[0], v[0]};
    }
}

// A binary row of P4, or of P5 and P6 with one byte per sample.
void TPXMReader::ConvertRow(const uint8_t* Row, uint8_t* Dst) const {
    if (fKind == 4) {
        for (int64_t i = 0; i < fRowBytes; ++i) Dst[i] = uint8_t(~Row[i]);
        return;
    }
    const uint32_t mv = uint32_t(fMaxVal);
    TRGB* px = reinterpret_cast<TRGB*>(Dst);
    for (int x = 0; x < int(fWidth); ++x) {
        if (fSamples == 1) {
            const uint8_t g = uint8_t(Scale(Row[size_t(x)], mv, 255));
            px[x] = TRGB{g, g, g};
        } else {
            const uint8_t* s = &Row[size_t(x) * 3];
            px[x] = TRGB{uint8_t(Scale(s[2], mv, 255)), uint8_t(Scale(s[1], mv, 255)),
                         uint8_t(Scale(s[0], mv, 255))};
        }
    }
}

// A binary row of P5 or P6 with two bytes per sample, into 16 or 8 bits.
void TPXMReader::ConvertWideRow(const uint8_t* Row, uint8_t* Dst) const {
    const uint32_t mv = uint32_t(fMaxVal);
    const int w = int(fWidth);
    auto word = [&](size_t i) { return uint32_t(Row[2 * i] << 8 | Row[2 * i + 1]); };
    // 8-bit output: P6 at 65535 keeps the high byte, everything else is scaled.
    auto to8 = [&](uint32_t v) {
        return fKind == 6 && mv == 65535 ? uint8_t(v >> 8) : uint8_t(Scale(v, mv, 255));
    };
    if (fFormat == ie16g) {
        uint16_t* px = reinterpret_cast<uint16_t*>(Dst);
        for (int x = 0; x < w; ++x) px[x] = uint16_t(Scale(word(size_t(x)), mv, 65535));
    } else if (fFormat == ie48RGB) {
        TRGB48* px = reinterpret_cast<TRGB48*>(Dst);
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(x) * 3;
            px[x] =
                TRGB48{uint16_t(Scale(word(i), mv, 65535)), uint16_t(Scale(word(i + 1), mv, 65535)),
                       uint16_t(Scale(word(i + 2), mv, 65535))};
        }
    } else {
        TRGB* px = reinterpret_cast<TRGB*>(Dst);
        for (int x = 0; x < w; ++x) {
            if (fSamples == 1) {
                const uint8_t g = to8(word(size_t(x)));
                px[x] = TRGB{g, g, g};
            } else {
                const size_t i = size_t(x) * 3;
                px[x] = TRGB{to8(word(i + 2)), to8(word(i + 1)), to8(word(i))};
            }
        }
    }
}

bool TPXMReader::ReadRows() {
    const int h = int(fHeight);
    fProgress.Begin(h);
    std::vector<uint8_t> row(static_cast<size_t>(fRowBytes));
    for (int y = 0; y < h; ++y) {
        int room = 0;
        size_t stride = 0;
        uint8_t* dst = fStreamed ? fSink->Rows(y, room, stride) : fBitmap.GetScanLine(y);
        if (fKind == 1) {
            ReadPlainBitRow(dst);
        } else if (fText) {
            ReadPlainRow(dst);
        } else {
            // The size check makes every row present.
            if (!R.Read(row.data(), fRowBytes))
                return IEFailShort(fProgress, "PXM", R, "row ", y, " of ", fRowBytes, " bytes");
            if (fWide)
                ConvertWideRow(row.data(), dst);
            else
                ConvertRow(row.data(), dst);
        }
        if (fStreamed) fSink->Written(y + 1);
        fProgress.Step();
        if (fProgress.Aborting) return IEFail(fProgress, "PXM: aborted");
    }
    if (fStreamed && !fSink->Finish(fBitmap))
        return IEFail(fProgress, "PXM: cannot make the picture of ", fWidth, " x ", fHeight,
                      " rows");
    return true;
}

}  // namespace

bool ReadPXM(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             bool HeaderOnly, TIERowSink* Sink) {
    TIEBufferedReadStream in(Stream);
    // Leaves the underlying stream just after what was read, on every way out.
    TIEByteReader R(in, in.Position());
    struct TSync {
        TIEBufferedReadStream& S;
        TIEByteReader& R;
        ~TSync() {
            try {
                S.Seek(R.Base() + R.Position(), soBeginning);
                S.Sync();
            } catch (const EIEStreamError&) {
            }
        }
    } sync{in, R};

    TPXMReader reader(R, Bitmap, Params, Progress, HeaderOnly ? nullptr : Sink);
    if (!reader.ReadHeader() || !reader.DescribePicture()) return false;
    if (HeaderOnly) return true;
    return reader.CheckData() && reader.AllocatePicture() && reader.ReadRows();
}

namespace {

bool PutBytes(TIEStream& Stream, TProgressRec& Progress, const void* Data, size_t Count) {
    if (Stream.Write(Data, Count) != Count) return IEFail(Progress, "PXM: write failed");
    return true;
}

}  // namespace

bool WritePXM(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    if (w <= 0 || h <= 0 || Bitmap.PixelFormat() == ienull)
        return IEFail(Progress, "PXM: no picture to write");

    // The comment block: each entry on its own line (line breaks inside an entry would end
    // the comment early and corrupt the header, so they become blanks).
    std::string comments;
    for (std::string c : Params.PXM_Comments) {
        std::replace(c.begin(), c.end(), '\n', ' ');
        std::replace(c.begin(), c.end(), '\r', ' ');
        comments.append("\n# ").append(c).append("\n");
    }
    const TIEPixelFormat pf = Bitmap.PixelFormat();
    const std::string size = std::to_string(w) + " " + std::to_string(h);
    int rule;
    std::string header;
    if ((Params.BitsPerSample == 1 && Params.SamplesPerPixel == 1) || pf == ie1g) {
        rule = 1, header = "P4 " + comments + size + "\n";
    } else if (Params.BitsPerSample == 8 && Params.SamplesPerPixel == 1) {
        rule = 2, header = "P5 " + comments + size + " 255\n";
    } else if ((Params.BitsPerSample == 16 && Params.SamplesPerPixel == 3 && pf == ie24RGB) ||
               pf == ie48RGB) {
        rule = 3, header = "P6 " + comments + size + " 65535\n";
    } else {
        rule = 5, header = "P6 " + comments + size + " 255\n";
    }
    if (!PutBytes(Stream, Progress, header.data(), header.size())) return false;

    // A picture that is not black and white goes through the container's conversion first.
    TIEBitmap bw;
    TIEBitmap* src = &Bitmap;
    if (rule == 1 && pf != ie1g) {
        bw.Assign(Bitmap);
        bw.SetPixelFormat(ie1g);
        src = &bw;
    }
    auto colourAt = [&](const uint8_t* row, int x, int y) {
        return pf == ie24RGB ? reinterpret_cast<const TRGB*>(row)[x] : Bitmap.GetPixels(x, y);
    };

    std::vector<uint8_t> out;
    Progress.Begin(h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src->GetScanLine(y);
        out.clear();
        switch (rule) {
            case 1:
                for (int i = 0; i < (w + 7) / 8; ++i) out.push_back(uint8_t(~row[i]));
                break;
            case 2:
                for (int x = 0; x < w; ++x) out.push_back(IEGreyTruncated(colourAt(row, x, y)));
                break;
            case 3: {
                TIEByteWriter samples(out);  // 16-bit samples, big-endian
                for (int x = 0; x < w; ++x) {
                    uint16_t s[3];
                    if (pf == ie48RGB) {
                        const TRGB48 p = reinterpret_cast<const TRGB48*>(row)[x];
                        s[0] = p.r, s[1] = p.g, s[2] = p.b;
                    } else {
                        const TRGB c = reinterpret_cast<const TRGB*>(row)[x];
                        s[0] = uint16_t(c.r * 257), s[1] = uint16_t(c.g * 257),
                        s[2] = uint16_t(c.b * 257);
                    }
                    for (uint16_t v : s) samples.U16BE(v);
                }
                break;
            }
            default:
                for (int x = 0; x < w; ++x) {
                    const TRGB c = colourAt(row, x, y);
                    out.insert(out.end(), {c.r, c.g, c.b});
                }
                break;
        }
        if (!PutBytes(Stream, Progress, out.data(), out.size())) return false;
        Progress.Step();
        if (Progress.Aborting) return IEFail(Progress, "PXM: aborted");
    }
    return true;
}

bool IEReadPXM(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra) {
    return ReadPXM(Stream, Bitmap, Params, Progress, Extra.Preview, Extra.RowSink) &&
           !Progress.Aborting;
}

bool IEWritePXM(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return WritePXM(Stream, Bitmap, Params, Progress);
}

bool IsPXM(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        // The magic and the size stand in the first 1024 bytes.
        TIEByteReader m = R.Sub(std::min<int64_t>(R.Size(), 1024));
        // The magic opens the stream: "P", a digit 1 to 6 and a separator.
        if (m.Size() < 3 || m.U8() != 'P' || !m.Seek(0)) return false;
        std::string t = ReadPXMToken(m);
        if (t.size() != 2 || t[1] < '1' || t[1] > '6') return false;
        int found = 0;
        while (found < 2) {
            t = ReadPXMToken(m);
            if (t.empty()) return false;
            if (t[0] == '#') continue;
            if (TokenValue(t) < 1) return false;
            ++found;
        }
        return true;
    });
}

}  // namespace tessaly
