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

bool ReadPXM(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             bool HeaderOnly) {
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

    // 1./2. Header tokens: magic, width, height and (except P1 and P4) maxval.
    Params.PXM_Comments.clear();
    std::string magic;
    int64_t width = -1, height = -1, maxval = -1;
    int fields = 0;
    bool maxvalSet = false;
    while (R.Remaining() > 0) {
        const std::string t = ReadPXMToken(R);
        if (t.empty()) break;
        if (t[0] == '#') {
            if (!Progress.TakeMetadata(int64_t(t.size()))) return false;
            Params.PXM_Comments.push_back(t.substr(1));
            continue;
        }
        if (fields == 0) {
            magic = t;
            if (magic == "P1" || magic == "P4") maxval = 1, maxvalSet = true;
        } else if (fields == 1) {
            width = TokenValue(t);
        } else if (fields == 2) {
            height = TokenValue(t);
            if (maxvalSet) {
                ++fields;
                break;
            }
        } else {
            maxval = TokenValue(t);
            ++fields;
            break;
        }
        ++fields;
    }

    const bool knownMagic =
        magic.size() == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6';
    // A header the file ends in: say which value is missing and where.
    const int headerFields = maxvalSet ? 3 : 4;
    if (knownMagic && fields < headerFields && R.Remaining() == 0) {
        const char* missing = fields == 1   ? "width"
                              : fields == 2 ? "height"
                                            : "maximum sample value";
        return IEFailShort(Progress, "PXM", R, "the ", missing, " in the header");
    }
    if (!knownMagic && (width < 1 || height < 1))
        return IEFail(Progress, "PXM: unknown magic \"", magic.substr(0, 8), "\"");

    // 3./4. Size and the parameters every variant sets.
    if (width < 1 || height < 1)
        return IEFail(Progress, "PXM: picture size ", width, " x ", height, " is not valid");
    Params.FreeColorMap();
    Params.Width = Params.OriginalWidth = int(width);
    Params.Height = Params.OriginalHeight = int(height);
    const TIEGlobalSettings& gs = IEGlobalSettings();
    Params.SetDpiX(gs.DefaultDPIX);
    Params.SetDpiY(gs.DefaultDPIY);
    Params.ImageCount = 1;

    // 5. Variant.
    if (!knownMagic) return IEFail(Progress, "PXM: unknown magic \"", magic.substr(0, 8), "\"");
    const int kind = magic[1] - '0';
    const bool text = kind <= 3;
    // A maximum of 0 has no meaning (and would divide by zero); binary samples hold at most
    // 16 bits.
    if (maxval < 1 || (!text && maxval > 65535))
        return IEFail(Progress, "PXM: maximum sample value ", maxval, " is not valid");
    const bool wide = !text && maxval > 255;
    const int samples = (kind == 3 || kind == 6) ? 3 : 1;
    if (kind == 1 || kind == 4)
        Params.BitsPerSample = 1, Params.SamplesPerPixel = 1;
    else
        Params.BitsPerSample = wide ? 16 : 8, Params.SamplesPerPixel = samples;
    if (HeaderOnly) return true;

    if (!IECheckImageSize(Progress, width, height)) return false;
    const int w = int(width), h = int(height);
    // The data must be able to hold the picture: binary rows in full, text at least one byte
    // per sample. Catches a short file declaring a huge picture before anything is allocated.
    const std::optional<int64_t> rowSize =
        IERowBytes(width, kind == 4 ? 1 : int64_t(samples) * (wide ? 16 : 8));
    const std::optional<int64_t> need = text      ? IESafeMul(width, height, samples)
                                        : rowSize ? IESafeMul(*rowSize, height)
                                                  : std::nullopt;
    if (!rowSize || !need)
        return IEFail(Progress, "PXM: picture ", width, " x ", height, " overflows 64 bits");
    const int64_t rowBytes = *rowSize;
    const int64_t have = R.Remaining();
    if (have < *need)
        return IEFail(Progress, "PXM: pixel data cut short: ", *need, " bytes needed, ", have,
                      " present");

    TIEPixelFormat format = ie24RGB;
    if (kind == 1 || kind == 4)
        format = ie1g;
    else if (wide && Params.NativePixelFormat)
        format = kind == 5 ? ie16g : ie48RGB;
    Bitmap.RemoveAlphaChannel(false);
    if (!Bitmap.Allocate(w, h, format))
        return IEFail(Progress, "PXM: cannot allocate a picture of ", w, " x ", h);
    for (int y = 0; y < h; ++y) std::memset(Bitmap.GetScanLine(y), 0, size_t(Bitmap.RowLen()));

    const uint32_t mv = uint32_t(maxval);
    Progress.Begin(h);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int y = 0; y < h; ++y) {
        uint8_t* dst = Bitmap.GetScanLine(y);
        if (kind == 1) {
            // Digits "0" (white) and "1" (black); every other byte is skipped.
            for (int x = 0; x < w;) {
                const int c = GetByte(R);
                if (c < 0) break;
                if (c == '0')
                    dst[x >> 3] |= uint8_t(0x80 >> (x & 7)), ++x;
                else if (c == '1')
                    ++x;
            }
        } else if (text) {
            TRGB* px = reinterpret_cast<TRGB*>(dst);
            for (int x = 0; x < w; ++x) {
                uint8_t v[3] = {};
                for (int s = 0; s < samples; ++s) {
                    const int64_t n = TokenValue(ReadPXMToken(R));
                    v[s] = uint8_t(Scale(n < 0 ? 0 : uint32_t(n), mv, 255));
                }
                px[x] = samples == 3 ? TRGB{v[2], v[1], v[0]} : TRGB{v[0], v[0], v[0]};
            }
        } else {
            // The size check above makes every row present.
            if (!R.Read(row.data(), rowBytes))
                return IEFailShort(Progress, "PXM", R, "row ", y, " of ", rowBytes, " bytes");
            if (kind == 4) {
                for (size_t i = 0; i < row.size(); ++i) dst[i] = uint8_t(~row[i]);
            } else if (!wide) {
                TRGB* px = reinterpret_cast<TRGB*>(dst);
                for (int x = 0; x < w; ++x) {
                    if (samples == 1) {
                        const uint8_t g = uint8_t(Scale(row[size_t(x)], mv, 255));
                        px[x] = TRGB{g, g, g};
                    } else {
                        const uint8_t* s = &row[size_t(x) * 3];
                        px[x] = TRGB{uint8_t(Scale(s[2], mv, 255)), uint8_t(Scale(s[1], mv, 255)),
                                     uint8_t(Scale(s[0], mv, 255))};
                    }
                }
            } else {
                auto word = [&](size_t i) { return uint32_t(row[2 * i] << 8 | row[2 * i + 1]); };
                // 8-bit output: P6 at 65535 keeps the high byte, everything else is scaled.
                auto to8 = [&](uint32_t v) {
                    return kind == 6 && mv == 65535 ? uint8_t(v >> 8) : uint8_t(Scale(v, mv, 255));
                };
                if (format == ie16g) {
                    uint16_t* px = reinterpret_cast<uint16_t*>(dst);
                    for (int x = 0; x < w; ++x) px[x] = uint16_t(Scale(word(size_t(x)), mv, 65535));
                } else if (format == ie48RGB) {
                    TRGB48* px = reinterpret_cast<TRGB48*>(dst);
                    for (int x = 0; x < w; ++x) {
                        const size_t i = size_t(x) * 3;
                        px[x] = TRGB48{uint16_t(Scale(word(i), mv, 65535)),
                                       uint16_t(Scale(word(i + 1), mv, 65535)),
                                       uint16_t(Scale(word(i + 2), mv, 65535))};
                    }
                } else {
                    TRGB* px = reinterpret_cast<TRGB*>(dst);
                    for (int x = 0; x < w; ++x) {
                        if (samples == 1) {
                            const uint8_t g = to8(word(size_t(x)));
                            px[x] = TRGB{g, g, g};
                        } else {
                            const size_t i = size_t(x) * 3;
                            px[x] = TRGB{to8(word(i + 2)), to8(word(i + 1)), to8(word(i))};
                        }
                    }
                }
            }
        }
        Progress.Step();
        if (Progress.Aborting) return IEFail(Progress, "PXM: aborted");
    }
    return true;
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
    return ReadPXM(Stream, Bitmap, Params, Progress, Extra.Preview) && !Progress.Aborting;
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
