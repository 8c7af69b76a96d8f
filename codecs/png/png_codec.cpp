#include "codecs/png/png_codec.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "codecs/exif/exif_read.h"
#include "codecs/tiff/exif_block.h"
#include "image/global_settings.h"
#include "image/pixel_convert.h"
#include "image/quantizer.h"
#include "io/byte_writer.h"

namespace tessaly {

namespace {

// Decoded bytes deflate can produce per byte of file (its limit is about 1032:1).
constexpr int64_t kPngMaxRatio = 1100;
constexpr char kExtraData[] = "Extra compressed data";

// What the library's callbacks share with the reader and the writer. Plain data only: the
// error callback leaves through longjmp.
struct PngContext {
    TIEStream* Stream = nullptr;
    std::exception_ptr StreamError;
    char Message[200] = {};
};

[[noreturn]] void OnError(png_structp Png, png_const_charp Msg) {
    auto* ctx = static_cast<PngContext*>(png_get_error_ptr(Png));
    std::snprintf(ctx->Message, sizeof ctx->Message, "%s", Msg ? Msg : "PNG error");
    png_longjmp(Png, 1);
}

// Warnings are ignored, except a chunk larger than the metadata budget: the library would
// only warn and then read (and allocate) the whole chunk, up to 2 GB for a 60-byte file.
void OnWarning(png_structp Png, png_const_charp Msg) {
    if (Msg && std::strstr(Msg, "chunk data is too large")) png_error(Png, Msg);
}

void OnRead(png_structp Png, png_bytep Data, size_t Len) {
    auto* ctx = static_cast<PngContext*>(png_get_io_ptr(Png));
    size_t n = 0;
    try {
        n = ctx->Stream->Read(Data, Len);
    } catch (...) {
        ctx->StreamError = std::current_exception();
    }
    if (n < Len) png_error(Png, "Read Error");  // outside the handler
}

void OnWrite(png_structp Png, png_bytep Data, size_t Len) {
    auto* ctx = static_cast<PngContext*>(png_get_io_ptr(Png));
    bool failed = false;
    try {
        ctx->Stream->WriteBuffer(Data, Len);
    } catch (...) {
        ctx->StreamError = std::current_exception();
        failed = true;
    }
    if (failed) png_error(Png, "Write Error");
}

void OnFlush(png_structp) {}

// Runs Fn; false when the library raised an error. Fn must not own objects with destructors.
template <class Fn>
bool PngCall(png_structp Png, Fn&& F) {
    if (setjmp(png_jmpbuf(Png))) return false;
    F();
    return true;
}

struct ReadGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};
struct WriteGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteGuard() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

uint8_t Scale8(unsigned V, int Depth) {
    if (Depth == 16) return uint8_t(V >> 8);
    if (Depth >= 8) return uint8_t(V);
    unsigned max = (1u << Depth) - 1;
    return uint8_t(std::min(V, max) * 255 / max);
}

// The eXIf chunk, found before or after the picture data, into the EXIF fields.
bool TakeEXIF(png_structp Png, png_infop Info, TIOParams& Params, TProgressRec& Progress) {
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (!png_get_eXIf_1(Png, Info, &size, &exif) || !exif || size == 0) return true;
    if (!Progress.TakeMetadata(int64_t(size))) return false;
    ParseEXIFChunk(std::span<const uint8_t>(exif, size), Params);
    return true;
}

// One PNG being read: the library's structures, the header as the library reports it and the
// layout chosen for the picture. Each step fails through IEFail and returns false; every
// library call goes through Call.
class TPngReader {
  public:
    TPngReader(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress)
        : fBitmap(Bitmap), fParams(Params), fProgress(Progress) {
        fCtx.Stream = &Stream;
        try {
            fAvailable = Stream.Size() - Stream.Position();
        } catch (const EIEStreamError&) {
        }
    }

    bool Open();
    bool ReadHeader();
    void ReadBackground();
    bool SetTransforms();
    void DescribePicture();
    bool ReadEXIF() { return TakeEXIF(g.png, g.info, fParams, fProgress); }
    bool CheckSize() const;
    bool AllocatePicture(TIERowSink* Sink);
    bool ReadRows(TIERowSink* Sink);
    void ApplyPaletteTransparency();

  private:
    // Runs F; false when the library raised an error (its message in fCtx.Message). An error
    // of the stream itself is rethrown.
    template <class Fn>
    bool Call(Fn&& F) {
        const bool ok = PngCall(g.png, F);
        if (fCtx.StreamError) std::rethrow_exception(fCtx.StreamError);
        return ok;
    }
    bool ReadText();

    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    PngContext fCtx;
    int64_t fAvailable = -1;  // bytes from the stream's position to its end, when known
    ReadGuard g;

    png_uint_32 fWidth = 0, fHeight = 0;
    int fDepth = 0, fColourType = 0, fInterlace = 0;
    png_textp fText = nullptr;
    int fTextCount = 0;
    png_colorp fPalette = nullptr;
    int fPaletteCount = 0;
    png_bytep fTrans = nullptr;
    int fTransCount = 0;
    bool fHasTrns = false;

    bool fNative = false, fBilevel = false;
    int fPasses = 1, fChannels = 0;
    size_t fRowBytes = 0;
    TIEPixelFormat fFormat = ie24RGB;
    bool fStreamed = false;
};

// The library's read structures, with the load limits as its own limits.
bool TPngReader::Open() {
    g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &fCtx, OnError, OnWarning);
    if (!g.png) return IEFail(fProgress, "PNG library: cannot create the read structure");
    g.info = png_create_info_struct(g.png);
    if (!g.info) return IEFail(fProgress, "PNG library: cannot create the info structure");
    png_set_read_fn(g.png, &fCtx, OnRead);
    const TIELoadLimits& lim = fProgress.Limits;
    png_set_user_limits(g.png, png_uint_32(std::clamp<int64_t>(lim.MaxWidth, 1, 0x7FFFFFFF)),
                        png_uint_32(std::clamp<int64_t>(lim.MaxHeight, 1, 0x7FFFFFFF)));
    png_set_chunk_cache_max(g.png, 1000);
    png_set_chunk_malloc_max(g.png, png_alloc_size_t(std::clamp<int64_t>(
                                        lim.MaxMetadataBytes, 1 << 16, int64_t(1) << 30)));
    return true;
}

// The chunks before the picture data: the header and the text.
bool TPngReader::ReadHeader() {
    const bool ok = Call([&] {
        png_read_info(g.png, g.info);
        png_get_IHDR(g.png, g.info, &fWidth, &fHeight, &fDepth, &fColourType, &fInterlace, nullptr,
                     nullptr);
        png_get_text(g.png, g.info, &fText, &fTextCount);
    });
    if (!ok) return IEFail(fProgress, "PNG: ", fCtx.Message);
    return ReadText();
}

// The text chunks into PNG_TextKeys and PNG_TextValues, counted against the metadata budget.
bool TPngReader::ReadText() {
    fParams.PNG_TextKeys.clear();
    fParams.PNG_TextValues.clear();
    int64_t textBytes = 0;
    for (int i = 0; i < fTextCount; ++i) {
        const png_text& t = fText[i];
        const char* key = t.key ? t.key : "";
        const char* val = t.text ? t.text : "";
        size_t vlen = t.itxt_length ? t.itxt_length : t.text_length;
        textBytes += int64_t(std::strlen(key) + vlen);
        fParams.PNG_TextKeys.emplace_back(key);
        fParams.PNG_TextValues.emplace_back(val, vlen);
    }
    return fProgress.TakeMetadata(textBytes);
}

// The palette, the transparency chunk, and the background colour into PNG_Background.
void TPngReader::ReadBackground() {
    const int depth = fDepth, ctype = fColourType;
    if (ctype == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(g.png, g.info, &fPalette, &fPaletteCount);
    png_color_16p transColor = nullptr;
    fHasTrns = png_get_tRNS(g.png, g.info, &fTrans, &fTransCount, &transColor) != 0;

    png_color_16p bkgd = nullptr;
    if (!png_get_bKGD(g.png, g.info, &bkgd) || !bkgd) return;
    if (ctype == PNG_COLOR_TYPE_PALETTE) {
        if (bkgd->index < fPaletteCount) {
            const png_color& c = fPalette[bkgd->index];
            fParams.PNG_Background = CreateRGB(c.red, c.green, c.blue);
        }
    } else if (ctype & PNG_COLOR_MASK_COLOR) {
        fParams.PNG_Background = CreateRGB(Scale8(bkgd->red, depth), Scale8(bkgd->green, depth),
                                           Scale8(bkgd->blue, depth));
    } else {
        uint8_t v = Scale8(bkgd->gray, depth);
        fParams.PNG_Background = CreateRGB(v, v, v);
    }
}

// What the library hands over per row: the file's own samples in native mode, else BGR with
// the transparency as a fourth byte.
bool TPngReader::SetTransforms() {
    const int depth = fDepth, ctype = fColourType;
    // Native mode keeps 8/16-bit grey and palette files in their own format; grey files with
    // a transparent colour go the converting way so that the transparency is not lost.
    fNative = fParams.NativePixelFormat &&
              ((ctype == PNG_COLOR_TYPE_GRAY && (depth == 8 || depth == 16) && !fHasTrns) ||
               ctype == PNG_COLOR_TYPE_PALETTE);
    // A 1-bit grey file without transparency is read as it is, into an ie1g picture.
    fBilevel = ctype == PNG_COLOR_TYPE_GRAY && depth == 1 && !fHasTrns;
    const bool ok = Call([&] {
        if (fNative) {
            if (depth == 16) png_set_swap(g.png);
            if (depth < 8) png_set_packing(g.png);
        } else if (!fBilevel) {
            // Palette files of any depth expand to colour (a 1-bit palette may carry
            // transparency too); grey below 8 bits expands to 8.
            if (ctype == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(g.png);
            if (ctype == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(g.png);
            if (depth == 16) png_set_strip_16(g.png);
            if (!(ctype & PNG_COLOR_MASK_COLOR) && ctype != PNG_COLOR_TYPE_PALETTE)
                png_set_gray_to_rgb(g.png);
            png_set_bgr(g.png);
            if (fHasTrns) png_set_tRNS_to_alpha(g.png);
        }
        fPasses = png_set_interlace_handling(g.png);
        png_read_update_info(g.png, g.info);
    });
    if (!ok) return IEFail(fProgress, "PNG: ", fCtx.Message);
    fChannels = png_get_channels(g.png, g.info);
    fRowBytes = png_get_rowbytes(g.png, g.info);
    return true;
}

// Size, depth, resolution, palette and interlacing into the parameters.
void TPngReader::DescribePicture() {
    TIOParams& p = fParams;
    p.ImageCount = 1;
    p.Width = p.OriginalWidth = int(fWidth);
    p.Height = p.OriginalHeight = int(fHeight);
    p.BitsPerSample = fDepth;
    switch (fColourType) {
        case PNG_COLOR_TYPE_GRAY:
            p.SamplesPerPixel = 1;
            break;
        case PNG_COLOR_TYPE_RGB:
            p.SamplesPerPixel = 3;
            break;
        case PNG_COLOR_TYPE_PALETTE:
            p.SamplesPerPixel = 1;
            p.BitsPerSample = 8;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            p.SamplesPerPixel = 2;
            break;
        default:
            p.SamplesPerPixel = 4;
            break;
    }
    auto dpi = [](png_uint_32 ppm, int def) {
        int v = int(std::lround(ppm / 100.0 * 2.54));
        return v == 0 ? def : v;
    };
    p.SetDpiX(dpi(png_get_x_pixels_per_meter(g.png, g.info), IEGlobalSettings().DefaultDPIX));
    p.SetDpiY(dpi(png_get_y_pixels_per_meter(g.png, g.info), IEGlobalSettings().DefaultDPIY));
    p.FreeColorMap();
    if (fColourType == PNG_COLOR_TYPE_PALETTE && fPalette) {
        for (int i = 0; i < fPaletteCount; ++i)
            p.ColorMap.push_back(CreateRGB(fPalette[i].red, fPalette[i].green, fPalette[i].blue));
        p.ColorMapCount = fPaletteCount;
    }
    p.PNG_Interlaced = fInterlace != PNG_INTERLACE_NONE;
}

bool TPngReader::CheckSize() const {
    if (!IECheckImageSize(fProgress, fWidth, fHeight)) return false;
    return fAvailable < 0 || IECheckDataRatio(fProgress, int64_t(fHeight) * int64_t(fRowBytes),
                                              fAvailable, kPngMaxRatio);
}

// The picture in the format the transforms give, or the sink when the rows can go there.
bool TPngReader::AllocatePicture(TIERowSink* Sink) {
    const int w = int(fWidth), h = int(fHeight);
    fFormat = ie24RGB;
    if (fBilevel)
        fFormat = ie1g;
    else if (fNative && fColourType == PNG_COLOR_TYPE_PALETTE)
        fFormat = ie8p;
    else if (fNative)
        fFormat = fDepth == 16 ? ie16g : ie8g;
    // Rows that come once each, top to bottom, and fill the picture alone may go to the sink.
    if (Sink) Sink->Header(w, h, fParams);
    fStreamed = Sink && fPasses == 1 && !fNative && fChannels == 3 && fFormat == ie24RGB &&
                Sink->Begin(w, h, fFormat, fParams);
    if (!fStreamed && !fBitmap.Allocate(w, h, fFormat))
        return IEFail(fProgress, "cannot allocate a picture of ", fWidth, " x ", fHeight);
    if (fFormat == ie8p) {
        fBitmap.SetPaletteUsed(256);
        for (int i = 0; i < fPaletteCount && i < 256; ++i)
            fBitmap.SetPalette(i, fParams.ColorMap[size_t(i)]);
    }
    return true;
}

// Every row of every pass, then the chunks after the picture data. A file that ends in
// extra compressed data keeps its picture.
bool TPngReader::ReadRows(TIERowSink* Sink) {
    const png_uint_32 w = fWidth, h = fHeight;
    // Four channels: colour into the picture, the fourth byte into the alpha channel. The
    // passes of an interlaced file are combined in the picture and its alpha channel.
    TIEBitmap* alpha = nullptr;
    std::vector<uint8_t> rgba;
    if (!fNative && fChannels == 4) {
        alpha = fBitmap.GetAlphaChannel();
        alpha->SetFull(false);
        rgba.resize(size_t(w) * 4);
    }
    const bool interlaced = fPasses > 1;
    fProgress.Begin(int64_t(h) * fPasses);
    bool failed = false;
    for (int pass = 0; pass < fPasses && !failed && !fProgress.Aborting; ++pass) {
        for (png_uint_32 y = 0; y < h && !fProgress.Aborting; ++y) {
            uint8_t* line = nullptr;
            if (fStreamed) {
                int room = 0;
                size_t stride = 0;
                line = Sink->Rows(int(y), room, stride);
            } else {
                line = fBitmap.GetScanLine(int(y));
            }
            uint8_t* a = alpha ? alpha->GetScanLine(int(y)) : nullptr;
            if (alpha && interlaced && pass > 0)
                for (png_uint_32 x = 0; x < w; ++x) {
                    std::memcpy(&rgba[x * 4], line + x * 3, 3);
                    rgba[x * 4 + 3] = a[x];
                }
            png_bytep target = alpha ? rgba.data() : line;
            if (!Call([&] { png_read_row(g.png, target, nullptr); })) {
                failed = true;
                break;
            }
            if (alpha)
                for (png_uint_32 x = 0; x < w; ++x) {
                    std::memcpy(line + x * 3, &rgba[x * 4], 3);
                    a[x] = rgba[x * 4 + 3];
                }
            fProgress.Step();
            if (fStreamed) Sink->Written(int(y) + 1);
        }
    }
    // The end chunks go into the same info: an eXIf chunk may follow the picture data.
    if (!failed && !fProgress.Aborting) failed = !Call([&] { png_read_end(g.png, g.info); });
    if (failed && std::strcmp(fCtx.Message, kExtraData) != 0)
        return IEFail(fProgress, "PNG: ", fCtx.Message);
    if (fStreamed && !fProgress.Aborting && !Sink->Finish(fBitmap))
        return IEFail(fProgress, "PNG: cannot make the picture of ", w, " x ", h, " rows");
    return true;
}

// A native palette picture takes the transparency chunk's alphas as its alpha channel.
void TPngReader::ApplyPaletteTransparency() {
    if (fFormat != ie8p || !fHasTrns || fTransCount <= 0) return;
    TIEBitmap* al = fBitmap.GetAlphaChannel();
    al->SetFull(false);
    for (png_uint_32 y = 0; y < fHeight; ++y) {
        const uint8_t* idx = fBitmap.GetScanLine(int(y));
        uint8_t* a = al->GetScanLine(int(y));
        for (png_uint_32 x = 0; x < fWidth; ++x) a[x] = idx[x] < fTransCount ? fTrans[idx[x]] : 255;
    }
}

}  // namespace

bool IEReadPNG(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               bool HeaderOnly, TIERowSink* Sink) {
    TPngReader reader(Stream, Bitmap, Params, Progress);
    if (!reader.Open() || !reader.ReadHeader()) return false;
    reader.ReadBackground();
    if (!reader.SetTransforms()) return false;
    reader.DescribePicture();
    if (Params.GetMetaData && !reader.ReadEXIF()) return false;
    if (HeaderOnly) return true;

    if (!reader.CheckSize() || !reader.AllocatePicture(Sink) || !reader.ReadRows(Sink))
        return false;
    reader.ApplyPaletteTransparency();
    if (Progress.Aborting) return false;
    if (Params.GetMetaData && !Params.EXIF_HasEXIFData && !reader.ReadEXIF()) return false;
    if (Params.EnableAdjustOrientation() && Params.EXIF_HasEXIFData)
        return IEApplyLoadOrientation(Bitmap, Params, Params.EXIF_Orientation(), Progress);
    return true;
}

bool IEPNGReadEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                    TIEReadExtra& Extra) {
    return IEReadPNG(Stream, Bitmap, Params, Progress, Extra.Preview, Extra.RowSink);
}

bool IsPNG(TIEStream& Stream) {
    // More than 8 bytes, and the first four are the start of the signature.
    uint8_t sig[9];
    int64_t pos = Stream.Position();
    size_t n = Stream.Read(sig, sizeof sig);
    Stream.SetPosition(pos);
    return n == sizeof sig && png_sig_cmp(sig, 0, 4) == 0;
}

// --- writing ------------------------------------------------------------------------------

namespace {

// Dots per inch to the pHYs chunk's pixels per metre, held to the chunk's range (0 to 2^31 - 1)
// so that a huge DPI value neither overflows nor writes a chunk readers reject.
png_uint_32 PixelsPerMetre(int Dpi) {
    return png_uint_32(std::clamp(std::lround(std::max(Dpi, 0) * (100 / 2.54)), 0L, 2147483647L));
}

enum class PngOut { Grey1, Grey8, Grey16, Palette, RGB, RGBA };

// The lighter of two colours as white, the other as black; false when the picture has more
// than two colours.
bool TwoColoursToBilevel(TIEBitmap& Src, TIEBitmap& Dst) {
    TRGB c[2];
    int n = 0;
    for (int y = 0; y < Src.Height(); ++y) {
        const TRGB* p = reinterpret_cast<const TRGB*>(Src.GetScanLine(y));
        for (int x = 0; x < Src.Width(); ++x) {
            if ((n > 0 && p[x] == c[0]) || (n > 1 && p[x] == c[1])) continue;
            if (n == 2) return false;
            c[n++] = p[x];
        }
    }
    auto lum = [](TRGB v) { return int(v.r) * 21 + int(v.g) * 71 + int(v.b) * 8; };
    TRGB white = n == 2 && lum(c[1]) > lum(c[0]) ? c[1] : c[0];
    if (!Dst.Allocate(Src.Width(), Src.Height(), ie1g)) return false;
    for (int y = 0; y < Src.Height(); ++y) {
        const TRGB* p = reinterpret_cast<const TRGB*>(Src.GetScanLine(y));
        uint8_t* d = Dst.GetScanLine(y);
        std::memset(d, 0, size_t((Src.Width() + 7) / 8));
        for (int x = 0; x < Src.Width(); ++x)
            if (p[x] == white) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    return true;
}

int FilterFlags(TIOPNGFilter F) {
    switch (F) {
        case ioPNG_FILTER_SUB:
            return PNG_FILTER_SUB;
        case ioPNG_FILTER_PAETH:
            return PNG_FILTER_PAETH;
        case ioPNG_FILTER_UP:
            return PNG_FILTER_UP;
        case ioPNG_FILTER_AVG:
            return PNG_FILTER_AVG;
        case ioPNG_FILTER_ALL:
            return PNG_ALL_FILTERS;
        default:
            return PNG_FILTER_NONE;
    }
}

// A keyword the PNG format accepts: 1 to 79 Latin-1 printable characters.
bool ValidKeyword(const std::string& K) {
    if (K.empty() || K.size() > 79) return false;
    for (unsigned char c : K)
        if (!((c >= 32 && c <= 126) || c >= 161)) return false;
    return true;
}

}  // namespace

bool IEWritePNG(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    if (Bitmap.IsEmpty() || Bitmap.Width() <= 0 || Bitmap.Height() <= 0)
        return IEFail(Progress, "empty picture");
    PngContext ctx;
    ctx.Stream = &Stream;
    WriteGuard g;
    g.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, OnError, OnWarning);
    if (g.png) g.info = png_create_info_struct(g.png);
    if (!g.png || !g.info) throw EInvalidGraphic("Error on creating PNG");
    png_set_write_fn(g.png, &ctx, OnWrite, OnFlush);

    // Depths the format takes without packing samples.
    if (Params.BitsPerSample > 8) Params.BitsPerSample = 16;
    if (Params.SamplesPerPixel == 1 && Params.BitsPerSample != 1 && Params.BitsPerSample != 8 &&
        Params.BitsPerSample != 16)
        Params.BitsPerSample = 8;
    const int bps = Params.BitsPerSample;
    const bool single = Params.SamplesPerPixel == 1;

    // The alpha channel counts only when some pixel is not opaque.
    TIEBitmap* alpha = Bitmap.GetAlphaChannelOpt();
    if (alpha && (alpha->PixelFormat() != ie8g || alpha->Width() != Bitmap.Width() ||
                  alpha->Height() != Bitmap.Height()))
        alpha = nullptr;
    if (alpha) {
        bool opaque = true;
        for (int y = 0; y < alpha->Height() && opaque; ++y) {
            const uint8_t* a = alpha->GetScanLine(y);
            for (int x = 0; x < alpha->Width(); ++x)
                if (a[x] != 255) {
                    opaque = false;
                    break;
                }
        }
        if (opaque) alpha = nullptr;
    }

    // The source rows: ie1g for bilevel output, ie16g/ie8g kept for grey output, ie24RGB
    // for everything else (a copy when the picture has another format).
    TIEBitmap* src = &Bitmap;
    std::unique_ptr<TIEBitmap> copy;
    auto convertedCopy = [&](TIEPixelFormat F) {
        copy = std::make_unique<TIEBitmap>();
        copy->AssignImage(Bitmap);
        copy->SetPixelFormat(F);
        src = copy.get();
        return copy->PixelFormat() == F;
    };
    const TIEPixelFormat pf0 = Bitmap.PixelFormat();
    if (bps == 1) {
        if (pf0 != ie1g) {
            std::unique_ptr<TIEBitmap> rgb;
            TIEBitmap* colour = &Bitmap;
            if (pf0 != ie24RGB) {
                rgb = std::make_unique<TIEBitmap>();
                rgb->AssignImage(Bitmap);
                rgb->SetPixelFormat(ie24RGB);
                colour = rgb.get();
            }
            copy = std::make_unique<TIEBitmap>();
            if (colour->PixelFormat() != ie24RGB || !TwoColoursToBilevel(*colour, *copy)) {
                copy->AssignImage(*colour);
                copy->SetPixelFormat(ie1g);
            }
            src = copy.get();
            if (src->PixelFormat() != ie1g)
                return IEFail(Progress, "cannot convert to black and white");
        }
    } else if (!(single && (pf0 == ie8g || pf0 == ie16g) && !alpha) && pf0 != ie24RGB) {
        if (!convertedCopy(ie24RGB)) return IEFail(Progress, "cannot convert the picture");
    }
    const TIEPixelFormat spf = src->PixelFormat();
    const int w = src->Width(), h = src->Height();

    // Colour type, depth and palette.
    PngOut out = PngOut::RGB;
    TRGB qmap[256];
    std::unique_ptr<TIEQuantizer> quant;
    int paletteCount = 0;
    bool transparentEntry = false;
    if (single && spf == ie1g) {
        out = PngOut::Grey1;
    } else if (single) {
        if (spf == ie8g || spf == ie16g) {
            out = bps == 16 ? PngOut::Grey16 : PngOut::Grey8;
        } else if (alpha) {
            // Entry 0 is the transparent background, then up to 255 colours.
            quant = std::make_unique<TIEQuantizer>(*src, qmap, 255, 255);
            paletteCount = 256;
            transparentEntry = true;
            out = PngOut::Palette;
        } else {
            quant = std::make_unique<TIEQuantizer>(*src, qmap, 256, 255);
            if (quant->GrayScale() || bps == 16) {
                // A grey picture, or a 16-bit grey request: grey samples of the picture.
                out = bps == 16 ? PngOut::Grey16 : PngOut::Grey8;
            } else {
                paletteCount = 256;
                out = PngOut::Palette;
            }
        }
        if (out == PngOut::Palette) Params.BitsPerSample = 8;
    } else {
        out = alpha ? PngOut::RGBA : PngOut::RGB;
    }

    int colorType = PNG_COLOR_TYPE_RGB, depth = 8;
    switch (out) {
        case PngOut::Grey1:
            colorType = PNG_COLOR_TYPE_GRAY, depth = 1;
            break;
        case PngOut::Grey8:
            colorType = PNG_COLOR_TYPE_GRAY, depth = 8;
            break;
        case PngOut::Grey16:
            colorType = PNG_COLOR_TYPE_GRAY, depth = 16;
            break;
        case PngOut::Palette:
            colorType = PNG_COLOR_TYPE_PALETTE, depth = 8;
            break;
        case PngOut::RGB:
            break;
        case PngOut::RGBA:
            colorType = PNG_COLOR_TYPE_RGB_ALPHA;
            break;
    }

    png_color pal[256];
    if (out == PngOut::Palette) {
        int base = transparentEntry ? 1 : 0;
        if (transparentEntry)
            pal[0] = {Params.PNG_Background.r, Params.PNG_Background.g, Params.PNG_Background.b};
        for (int i = 0; i + base < paletteCount; ++i)
            pal[i + base] = {qmap[i].r, qmap[i].g, qmap[i].b};
    }
    png_byte trnsAlpha[1] = {0};

    // Text chunks: pairs with a keyword the format accepts.
    std::vector<png_text> texts;
    size_t npairs = std::min(Params.PNG_TextKeys.size(), Params.PNG_TextValues.size());
    for (size_t i = 0; i < npairs; ++i) {
        if (!ValidKeyword(Params.PNG_TextKeys[i])) continue;
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(Params.PNG_TextKeys[i].c_str());
        t.text = const_cast<char*>(Params.PNG_TextValues[i].c_str());
        t.text_length = Params.PNG_TextValues[i].size();
        texts.push_back(t);
    }

    const TRGB bg = Params.PNG_Background;
    const int dpiX = Params.DpiX(), dpiY = Params.DpiY();
    int passes = 1;
    bool ok = PngCall(g.png, [&] {
        png_set_IHDR(g.png, g.info, png_uint_32(w), png_uint_32(h), depth, colorType,
                     Params.PNG_Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (out == PngOut::Palette) {
            png_set_PLTE(g.png, g.info, pal, paletteCount);
            if (transparentEntry) png_set_tRNS(g.png, g.info, trnsAlpha, 1, nullptr);
        }
        png_set_pHYs(g.png, g.info, PixelsPerMetre(dpiX), PixelsPerMetre(dpiY),
                     PNG_RESOLUTION_METER);
        png_set_filter(g.png, 0, FilterFlags(Params.PNG_Filter));
        png_color_16 b{};
        if (out == PngOut::Palette) {
            b.index = png_byte(transparentEntry ? 0 : quant->GetRGBIndex(bg));
        } else if (colorType & PNG_COLOR_MASK_COLOR) {
            b.red = bg.r, b.green = bg.g, b.blue = bg.b;
        } else if (depth == 1) {
            b.gray = IEGreyTruncated(bg) >= 128 ? 1 : 0;
        } else {
            b.gray = png_uint_16(depth == 16 ? IEGreyTruncated(bg) * 257 : IEGreyTruncated(bg));
        }
        png_set_bKGD(g.png, g.info, &b);
        png_set_compression_level(g.png, std::clamp(Params.PNG_Compression, 0, 9));
        if (!texts.empty()) png_set_text(g.png, g.info, texts.data(), int(texts.size()));
        png_write_info(g.png, g.info);
        if (colorType & PNG_COLOR_MASK_COLOR) png_set_bgr(g.png);
        passes = png_set_interlace_handling(g.png);
    });
    if (ctx.StreamError) std::rethrow_exception(ctx.StreamError);
    if (!ok) return IEFail(Progress, "PNG: ", ctx.Message);

    std::vector<uint8_t> buf(size_t(w) * 4);
    Progress.Begin(int64_t(h) * passes);
    for (int pass = 0; pass < passes && !Progress.Aborting; ++pass) {
        for (int y = 0; y < h && !Progress.Aborting; ++y) {
            uint8_t* line = src->GetScanLine(y);
            png_bytep row = buf.data();
            const TRGB* rgb = reinterpret_cast<const TRGB*>(line);
            switch (out) {
                case PngOut::Grey1:
                    // The bits after the last pixel are whatever the picture's row holds;
                    // cleared, so the same pixels always give the same file.
                    if (w % 8) {
                        const size_t bytes = size_t(w + 7) / 8;
                        std::memcpy(buf.data(), line, bytes);
                        buf[bytes - 1] &= uint8_t(0xFF << (8 - w % 8));
                    } else {
                        row = line;
                    }
                    break;
                case PngOut::RGB:
                    row = line;
                    break;
                case PngOut::RGBA: {
                    const uint8_t* a = alpha->GetScanLine(y);
                    for (int x = 0; x < w; ++x) {
                        std::memcpy(&buf[size_t(x) * 4], line + x * 3, 3);
                        buf[size_t(x) * 4 + 3] = a[x];
                    }
                    break;
                }
                case PngOut::Grey8:
                    if (spf == ie8g)
                        row = line;
                    else if (spf == ie16g)
                        for (int x = 0; x < w; ++x) buf[size_t(x)] = line[x * 2 + 1];
                    else
                        for (int x = 0; x < w; ++x) buf[size_t(x)] = IEGreyTruncated(rgb[x]);
                    break;
                case PngOut::Grey16: {
                    TIEByteWriter samples{std::span(buf)};  // big-endian, as the format has them
                    for (int x = 0; x < w; ++x) {
                        unsigned v;
                        if (spf == ie16g)
                            v = unsigned(line[x * 2]) | unsigned(line[x * 2 + 1]) << 8;
                        else if (spf == ie8g)
                            v = line[x] * 257u;
                        else
                            v = IEGreyTruncated(rgb[x]) * 257u;
                        samples.U16BE(v);
                    }
                    break;
                }
                case PngOut::Palette:
                    if (transparentEntry) {
                        const uint8_t* a = alpha->GetScanLine(y);
                        for (int x = 0; x < w; ++x)
                            buf[size_t(x)] =
                                a[x] == 255 ? uint8_t(quant->GetRGBIndex(rgb[x]) + 1) : 0;
                    } else {
                        for (int x = 0; x < w; ++x)
                            buf[size_t(x)] = uint8_t(quant->GetRGBIndex(rgb[x]));
                    }
                    break;
            }
            ok = PngCall(g.png, [&] { png_write_row(g.png, row); });
            if (ctx.StreamError) std::rethrow_exception(ctx.StreamError);
            if (!ok) return IEFail(Progress, "PNG: ", ctx.Message);
            Progress.Step();
        }
    }
    if (Progress.Aborting) return false;
    ok = PngCall(g.png, [&] { png_write_end(g.png, nullptr); });
    if (ctx.StreamError) std::rethrow_exception(ctx.StreamError);
    if (!ok) return IEFail(Progress, "PNG: ", ctx.Message);
    return true;
}

bool IEPNGWriteEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                     TProgressRec& Progress) {
    return IEWritePNG(Stream, Bitmap, Params, Progress);
}

}  // namespace tessaly
