/*
 * Reads and writes type 0 WBMP pictures. The header is four variable-length integers (type, fixed
 * header, width, height), followed by rows of 1-bit pixels padded to whole bytes. ReadWBMPHeader
 * parses and checks the header for ReadWBMP, which fills Params and, unless only the header is
 * wanted, loads the rows into an ie1g bitmap. WriteWBMP reduces other formats to black and white
 * on a copy, writes the header through PutMultiByte, then writes rows with their padding bits
 * cleared. IEReadWBMP and IEWriteWBMP fit these to the codec table's signatures.
 */
#include "codecs/wbmp/wbmp_codec.h"

#include <cstring>
#include <vector>

#include "image/global_settings.h"
#include "image/quantizer.h"

namespace tessaly {
namespace {

// A multi-byte integer of at most 4 bytes (28 bits); nullopt when it runs longer or the data
// ends.
std::optional<uint32_t> ReadMultiByte(TIEByteReader& R) {
    // Each byte adds its low 7 bits, and a set high bit means another byte follows: 0x81 0x00
    // gives (1 << 7) | 0 = 128. A fourth byte that still has its high bit set yields nullopt,
    // which caps values at 28 bits.
    uint32_t Value = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = R.U8();
        if (!R.Ok()) return std::nullopt;
        Value = (Value << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) return Value;
    }
    return std::nullopt;
}

// Groups are collected least significant first and emitted most significant first, with the high
// bit set on all but the last. For 300, the groups are 0x2C and 0x02, and the output is 0x82 0x2C.
// A 32-bit value needs at most 5 groups.
void PutMultiByte(std::vector<uint8_t>& Out, uint32_t Value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(Value & 0x7F);
        Value >>= 7;
    } while (Value != 0);
    while (n > 0) {
        --n;
        Out.push_back(uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
    }
}

// The largest side a header states in the 4-byte integers the reader accepts.
constexpr int64_t kMaxSide = (int64_t(1) << 28) - 1;

}  // namespace

std::optional<TWBMPHeader> ReadWBMPHeader(TIEByteReader& R, TProgressRec* Progress) {
    auto fail = [&](auto&&... Parts) -> std::optional<TWBMPHeader> {
        if (Progress) IEFail(*Progress, "WBMP: ", Parts...);
        return std::nullopt;
    };
    // Kept so that h.Size becomes the header's length in bytes.
    const int64_t start = R.Position();
    TWBMPHeader h;
    const char* const names[4] = {"type", "fixed header", "width", "height"};
    uint32_t* const fields[4] = {&h.Type, &h.FixedHeader, &h.Width, &h.Height};
    for (int i = 0; i < 4; ++i) {
        const int64_t at = R.Position();
        const auto v = ReadMultiByte(R);
        if (!v) {
            // A reader that is no longer Ok means the data ended mid-field. Otherwise the field
            // had a fifth byte.
            if (!R.Ok()) {
                if (Progress) IEFailShort(*Progress, "WBMP", R, "header field ", names[i]);
                return std::nullopt;
            }
            return fail(names[i], " at offset ", R.Base() + at, " runs over 4 bytes");
        }
        *fields[i] = *v;
    }
    if (h.Type != 0) return fail("type ", h.Type, " is not supported (only type 0)");
    if (h.FixedHeader != 0)
        return fail("fixed header ", h.FixedHeader, " announces extension headers");
    if (h.Width == 0 || h.Height == 0)
        return fail("picture size ", h.Width, " x ", h.Height, " is not valid");
    h.Size = R.Position() - start;
    return h;
}

bool ReadWBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
              bool HeaderOnly) {
    TIEByteReader R(Stream, Stream.Position());
    const auto header = ReadWBMPHeader(R, &Progress);
    if (!header) return false;
    const int64_t width = header->Width, height = header->Height;
    // The budget check runs on the 64-bit sizes. Sides are below 2^28, so the int conversions
    // after it cannot overflow.
    if (!IECheckLoadBudget(Progress, {width, height, 1})) return false;
    const int w = int(width), h = int(height);

    const TIEGlobalSettings& gs = IEGlobalSettings();
    Params.BitsPerSample = 1;
    Params.SamplesPerPixel = 1;
    Params.Width = Params.OriginalWidth = w;
    Params.Height = Params.OriginalHeight = h;
    Params.SetDpiX(gs.DefaultDPIX);
    Params.SetDpiY(gs.DefaultDPIY);
    Params.ImageCount = 1;
    Params.FreeColorMap();
    if (HeaderOnly) return true;

    const int64_t rowBytes = *IERowBytes(width, 1);
    // The needed pixel bytes are checked against the data left in the stream before any memory is
    // allocated.
    if (!IECheckDataRatio(Progress, rowBytes * height, R.Remaining())) return false;
    Bitmap.RemoveAlphaChannel(false);
    if (!Bitmap.Allocate(w, h, ie1g))
        return IEFail(Progress, "WBMP: cannot allocate a picture of ", w, " x ", h);

    Progress.Begin(h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = Bitmap.GetScanLine(y);
        // On a short row, the bytes still available are copied into that row before failing.
        if (!R.Read(row, rowBytes)) {
            // Keep what was read; the rest of the picture stays as allocated.
            const int64_t have = R.Remaining();
            R.Read(row, have);
            return IEFail(Progress, "WBMP: pixel data cut short at row ", y, " of ", h, " (",
                          rowBytes * height, " bytes needed)");
        }
        Progress.Step();
        if (Progress.Aborting) return IEFail(Progress, "WBMP: aborted");
    }
    return true;
}

bool WriteWBMP(TIEStream& Stream, TIEBitmap& Bitmap, TProgressRec& Progress) {
    if (Bitmap.IsEmpty() || Bitmap.PixelFormat() == ienull)
        return IEFail(Progress, "WBMP: no picture to write");
    if (Bitmap.Width() > kMaxSide || Bitmap.Height() > kMaxSide)
        return IEFail(Progress, "WBMP: picture size ", Bitmap.Width(), " x ", Bitmap.Height(),
                      " exceeds ", kMaxSide, " pixels a side");

    // Black and white on a copy: other formats go through ie24RGB as the save would convert
    // them, so the caller's picture never changes.
    TIEBitmap copy;
    const TIEBitmap* src = &Bitmap;
    // An ie1g bitmap is written directly, without copying.
    if (Bitmap.PixelFormat() != ie1g) {
        copy.Assign(Bitmap);
        copy.RemoveAlphaChannel(false);
        if (copy.PixelFormat() != ie24RGB) copy.SetPixelFormat(ie24RGB);
        // Counts the colours of the 24-bit copy so that a warning can report the reduction to 2
        // colours.
        IEWarnColoursReduced(Progress, "WBMP", IECountColors(copy), 2);
        copy.SetPixelFormat(ie1g);
        if (copy.PixelFormat() != ie1g)
            return IEFail(Progress, "WBMP: cannot convert the picture to black and white");
        src = &copy;
    }

    const int w = src->Width(), h = src->Height();
    std::vector<uint8_t> out;
    out.push_back(0);  // type 0
    out.push_back(0);  // fixed header
    PutMultiByte(out, uint32_t(w));
    PutMultiByte(out, uint32_t(h));
    if (Stream.Write(out.data(), out.size()) != out.size())
        return IEFail(Progress, "WBMP: write failed");

    const size_t rowBytes = (size_t(w) + 7) / 8;
    // Bits beyond the width in the last byte are cleared.
    const uint8_t lastMask = uint8_t(0xFF << ((8 - w % 8) % 8));
    std::vector<uint8_t> row(rowBytes);
    // per1 is the percentage each row adds to the progress report.
    Progress.per1 = 100.0 / h;
    for (int y = 0; y < h; ++y) {
        std::memcpy(row.data(), src->GetScanLine(y), rowBytes);
        row[rowBytes - 1] &= lastMask;
        if (Stream.Write(row.data(), rowBytes) != rowBytes)
            return IEFail(Progress, "WBMP: write failed at row ", y);
        Progress.Report(int(Progress.per1 * y));
        if (Progress.Aborting) return IEFail(Progress, "WBMP: aborted");
    }
    return true;
}

bool IEReadWBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                TIEReadExtra& Extra) {
    // Extra.Preview selects header-only reading. The result is also false if the progress was
    // aborted.
    return ReadWBMP(Stream, Bitmap, Params, Progress, Extra.Preview) && !Progress.Aborting;
}

bool IEWriteWBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& /*Params*/,
                 TProgressRec& Progress) {
    return WriteWBMP(Stream, Bitmap, Progress);
}

}  // namespace tessaly
