#include "codecs/png/png_codec.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "codecs/exif/exif_read.h"
#include "codecs/png/png_stored_feed.h"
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
    // The reader's bytes come through it when the picture data is inflated outside the library
    // (png_stored_feed.h).
    TPngStoredFeed* Feed = nullptr;
    bool FeedGaveUp = false;  // the last error was the feed giving up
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
        n = ctx->Feed ? ctx->Feed->Read(*ctx->Stream, Data, Len) : ctx->Stream->Read(Data, Len);
    } catch (...) {
        ctx->StreamError = std::current_exception();
    }
    if (n < Len && ctx->Feed && ctx->Feed->GaveUp()) {
        ctx->FeedGaveUp = true;
        png_longjmp(Png, 1);
    }
    if (n < Len) {  // outside the handler
        int64_t At = -1;
        try {
            At = ctx->Stream->Position();
        } catch (...) {
        }
        std::snprintf(ctx->Message, sizeof ctx->Message,
                      "the file is cut off at byte %lld (%zu more bytes expected)",
                      static_cast<long long>(At), Len - n);
        png_longjmp(Png, 1);
    }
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
        fStart = Stream.Position();
        try {
            fAvailable = Stream.Size() - Stream.Position();
        } catch (const EIEStreamError&) {
        }
    }

    // Inflates the picture data outside the library where the file allows it (at once, or
    // ahead on a second thread); reads the plain way otherwise.
    void PrepareFeed(TPngFeedWay Way, TIELoadScratch* Scratch);
    bool Open();
    bool RestartPlain(png_uint_32 Row);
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
    bool ReadProfileAndXMP();

    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    PngContext fCtx;
    int64_t fAvailable = -1;  // bytes from the stream's position to its end, when known
    int64_t fStart = 0;       // the stream position of the signature
    TPngStoredFeed fFeed;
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
    // Streamed interlaced rows: the even rows, complete after the sixth pass, wait here for
    // the seventh, which brings the odd rows between them; rows of a pass that the library
    // leaves alone are read into the scratch row.
    std::vector<uint8_t> fEvenRows, fScratch;
};

void TPngReader::PrepareFeed(TPngFeedWay Way, TIELoadScratch* Scratch) {
    if (fFeed.Prepare(*fCtx.Stream, fProgress.Limits, Way, Scratch)) fCtx.Feed = &fFeed;
}

// After the feed gave up in row Row: the library's structures made anew on the file read as
// it is, up to the same point, and the rows before Row read again without handing them out.
// The plain read goes on from there with the rows, warnings and errors it has of its own.
bool TPngReader::RestartPlain(png_uint_32 Row) {
    fFeed.Stop();
    fCtx.Feed = nullptr;
    fCtx.FeedGaveUp = false;
    png_destroy_read_struct(&g.png, &g.info, nullptr);
    g.png = nullptr, g.info = nullptr;
    fCtx.Stream->SetPosition(fStart);
    if (!Open()) return false;
    if (!Call([&] { png_read_info(g.png, g.info); })) return false;
    ReadBackground();  // the palette and transparency now live in the new structures
    if (!SetTransforms()) return false;
    std::vector<uint8_t> row(png_get_rowbytes(g.png, g.info));
    for (png_uint_32 y = 0; y < Row; ++y)
        if (!Call([&] { png_read_row(g.png, row.data(), nullptr); })) return false;
    return true;
}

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
    return ReadText() && ReadProfileAndXMP();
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

// The keyword of the iTXt chunk that holds an XMP packet.
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

// The iCCP chunk into the input profile, and the XMP packet of the text chunks into the XMP
// field (the text chunk stays among the texts as it is).
bool TPngReader::ReadProfileAndXMP() {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(g.png, g.info, &name, &compression, &profile, &length) && profile && length) {
        if (!fProgress.TakeMetadata(int64_t(length))) return false;
        fParams.InputICC.LoadFromBuffer(profile, length);
    }
    if (!fParams.GetMetaData) return true;
    for (size_t i = 0; i < fParams.PNG_TextKeys.size(); ++i)
        if (fParams.PNG_TextKeys[i] == kXmpKeyword) {
            fParams.XMP_Info = fParams.PNG_TextValues[i];
            break;
        }
    return true;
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
        // The stored stream a feed serves carries the checksum of the real one, which the
        // feed has checked already; the library's inflate need not sum the raw data again.
        // Read with the picture data only (the library takes the option when it starts).
        if (fCtx.Feed) png_set_option(g.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        png_read_update_info(g.png, g.info);
        if (fCtx.Feed) png_set_option(g.png, PNG_IGNORE_ADLER32, PNG_OPTION_OFF);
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
    // Rows that fill the picture alone may go to the sink: in order as they come, or for
    // interlaced data the even rows held until the last pass brings the odd ones.
    if (Sink) Sink->Header(w, h, fParams);
    const bool streamable = Sink && !fNative && fChannels == 3 && fFormat == ie24RGB;
    const auto EvenRows = IESafeMul(int64_t(fHeight / 2 + fHeight % 2), int64_t(fRowBytes));
    if (streamable && fPasses > 1 &&
        !IECheckLoadBudget(fProgress, {w, h, 0, EvenRows.value_or(INT64_MAX / 2)}))
        return false;
    fStreamed = streamable && Sink->Begin(w, h, fFormat, fParams);
    if (fStreamed && fPasses > 1) {
        fEvenRows.resize(size_t(*EvenRows));
        fScratch.resize(fRowBytes);
    }
    // A picture held whole: with its alpha channel, and for interlaced data the rows of every
    // pass as libpng delivers them.
    if (!fStreamed) {
        const bool Alpha = fChannels == 2 || fChannels == 4;
        const auto PassRows = IESafeMul(int64_t(fHeight), int64_t(fRowBytes));
        const TIELoadNeed Need{w, h, IEPictureBits(fFormat, Alpha),
                               fPasses > 1 ? PassRows.value_or(INT64_MAX / 2) : 0};
        if (!IECheckLoadBudget(fProgress, Need)) return false;
    }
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
    // The feed checked the checksum of every IDAT chunk of the file; the one chunk it serves
    // in their place needs none (the chunks after it are checked again).
    if (fCtx.Feed) png_set_crc_action(g.png, PNG_CRC_QUIET_USE, PNG_CRC_NO_CHANGE);
    fProgress.Begin(int64_t(h) * fPasses);
    bool failed = false;
    png_uint_32 failedRow = 0;
    int failedPass = 0;
    for (int pass = 0; pass < fPasses && !failed && !fProgress.Aborting; ++pass) {
        for (png_uint_32 y = 0; y < h && !fProgress.Aborting; ++y) {
            uint8_t* line = nullptr;
            // Rows go to the sink in the last pass only (the only one when not interlaced).
            const bool toSink = fStreamed && pass == fPasses - 1;
            int room = 0;
            size_t stride = 0;
            if (fStreamed && interlaced && y % 2 == 0) {
                line = fEvenRows.data() + size_t(y / 2) * fRowBytes;
                // Complete: the last pass leaves it alone.
                if (toSink) std::memcpy(Sink->Rows(int(y), room, stride), line, fRowBytes);
            } else if (fStreamed) {
                line = toSink ? Sink->Rows(int(y), room, stride) : fScratch.data();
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
            bool ok = Call([&] { png_read_row(g.png, target, nullptr); });
            if (!ok && fCtx.FeedGaveUp)  // the row again, read the plain way
                ok = RestartPlain(y) && Call([&] { png_read_row(g.png, target, nullptr); });
            if (!ok) {
                failed = true;
                failedRow = y;
                failedPass = pass;
                break;
            }
            if (alpha)
                for (png_uint_32 x = 0; x < w; ++x) {
                    std::memcpy(line + x * 3, &rgba[x * 4], 3);
                    a[x] = rgba[x * 4 + 3];
                }
            fProgress.Step();
            if (toSink) Sink->Written(int(y) + 1);
        }
    }
    if (failed && std::strcmp(fCtx.Message, kExtraData) != 0)  // the rows break off: say where
        return IEFail(fProgress, "PNG: ", fCtx.Message, " (row ", failedRow + 1, " of ", h,
                      interlaced ? ", pass " : "", interlaced ? std::to_string(failedPass + 1) : "",
                      ")");
    if (fCtx.Feed) png_set_crc_action(g.png, PNG_CRC_DEFAULT, PNG_CRC_NO_CHANGE);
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
               bool HeaderOnly, TIERowSink* Sink, TPngInflate Inflate, TIELoadScratch* Scratch) {
    TPngReader reader(Stream, Bitmap, Params, Progress);
    if (!HeaderOnly && Inflate != TPngInflate::Plain)
        reader.PrepareFeed(Inflate == TPngInflate::AtOnce  ? TPngFeedWay::AtOnce
                           : Inflate == TPngInflate::Ahead ? TPngFeedWay::Ahead
                                                           : TPngFeedWay::Either,
                           Scratch);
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
    return IEReadPNG(Stream, Bitmap, Params, Progress, Extra.Preview, Extra.RowSink,
                     TPngInflate::Fast, Extra.Scratch);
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

// One PNG being written: the depth from the parameters, the source brought to the layout
// written (black and white, grey, a palette, colour with or without alpha), the header chunks,
// then the rows, once per interlace pass. Each step fails through IEFail and returns false;
// stream errors propagate.
class TPNGWriter {
  public:
    TPNGWriter(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress)
        : fBitmap(Bitmap), fParams(Params), fProgress(Progress) {
        fCtx.Stream = &Stream;
    }

    bool Write();

  private:
    void CreateWriter();
    void ChooseDepth();
    void FindAlpha();
    bool PrepareSource();
    void ChooseLayout();
    void BuildPalette();
    void CollectTexts();
    void CollectMetadata();
    bool WriteHeaderChunks();
    png_color_16 Background() const;
    png_bytep EncodeRow(int Y);
    bool WriteRows();
    bool Done(bool Ok);

    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    PngContext fCtx;
    WriteGuard fG;

    int fBps = 8;
    bool fSingle = false;  // one sample a pixel asked for
    // The alpha channel, when some pixel is not opaque.
    TIEBitmap* fAlpha = nullptr;
    // The source rows: ie1g for bilevel output, ie16g/ie8g kept for grey output, ie24RGB for
    // everything else (a copy when the picture has another format).
    TIEBitmap* fSrc = nullptr;
    std::unique_ptr<TIEBitmap> fCopy;
    TIEPixelFormat fSrcFormat = ienull;
    int fW = 0, fH = 0;

    PngOut fOut = PngOut::RGB;
    int fColorType = PNG_COLOR_TYPE_RGB, fDepth = 8;
    TRGB fQMap[256];
    std::unique_ptr<TIEQuantizer> fQuant;
    int fPaletteCount = 0;
    bool fTransparentEntry = false;
    png_color fPal[256];
    png_byte fTrnsAlpha[1] = {0};
    std::vector<png_text> fTexts;
    std::vector<uint8_t> fExif;  // the eXIf chunk's data, empty for none
    bool fProfile = false;       // InputICC goes into an iCCP chunk
    int fPasses = 1;
    std::vector<uint8_t> fBuf;
};

void TPNGWriter::CreateWriter() {
    fG.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &fCtx, OnError, OnWarning);
    if (fG.png) fG.info = png_create_info_struct(fG.png);
    if (!fG.png || !fG.info) throw EInvalidGraphic("Error on creating PNG");
    png_set_write_fn(fG.png, &fCtx, OnWrite, OnFlush);
}

// Depths the format takes without packing samples.
void TPNGWriter::ChooseDepth() {
    if (fParams.BitsPerSample > 8) fParams.BitsPerSample = 16;
    if (fParams.SamplesPerPixel == 1 && fParams.BitsPerSample != 1 && fParams.BitsPerSample != 8 &&
        fParams.BitsPerSample != 16)
        fParams.BitsPerSample = 8;
    fBps = fParams.BitsPerSample;
    fSingle = fParams.SamplesPerPixel == 1;
}

// The alpha channel counts only when some pixel is not opaque.
void TPNGWriter::FindAlpha() {
    TIEBitmap* A = fBitmap.GetAlphaChannelOpt();
    if (A && (A->PixelFormat() != ie8g || A->Width() != fBitmap.Width() ||
              A->Height() != fBitmap.Height()))
        A = nullptr;
    if (A) {
        bool Opaque = true;
        for (int y = 0; y < A->Height() && Opaque; ++y) {
            const uint8_t* a = A->GetScanLine(y);
            for (int x = 0; x < A->Width(); ++x)
                if (a[x] != 255) {
                    Opaque = false;
                    break;
                }
        }
        if (Opaque) A = nullptr;
    }
    fAlpha = A;
}

// Bilevel output is grey of one sample: one bit asked for with several samples (as a 1-bit
// file with alpha leaves the parameters) writes colour, from 24-bit rows like any other.
bool TPNGWriter::PrepareSource() {
    fSrc = &fBitmap;
    const TIEPixelFormat pf0 = fBitmap.PixelFormat();
    if (fBps == 1 && fSingle) {
        if (pf0 != ie1g) {
            std::unique_ptr<TIEBitmap> Rgb;
            TIEBitmap* Colour = &fBitmap;
            if (pf0 != ie24RGB) {
                Rgb = std::make_unique<TIEBitmap>();
                Rgb->AssignImage(fBitmap);
                Rgb->SetPixelFormat(ie24RGB);
                Colour = Rgb.get();
            }
            fCopy = std::make_unique<TIEBitmap>();
            if (Colour->PixelFormat() != ie24RGB || !TwoColoursToBilevel(*Colour, *fCopy)) {
                IEWarnColoursReduced(fProgress, "PNG", IECountColors(*Colour), 2);
                fCopy->AssignImage(*Colour);
                fCopy->SetPixelFormat(ie1g);
            }
            fSrc = fCopy.get();
            if (fSrc->PixelFormat() != ie1g)
                return IEFail(fProgress, "cannot convert to black and white");
        }
    } else if (!(fSingle && (pf0 == ie8g || pf0 == ie16g) && !fAlpha) && pf0 != ie24RGB) {
        fCopy = std::make_unique<TIEBitmap>();
        fCopy->AssignImage(fBitmap);
        fCopy->SetPixelFormat(ie24RGB);
        fSrc = fCopy.get();
        if (fCopy->PixelFormat() != ie24RGB) return IEFail(fProgress, "cannot convert the picture");
    }
    fSrcFormat = fSrc->PixelFormat();
    fW = fSrc->Width(), fH = fSrc->Height();
    return true;
}

// Colour type, depth and, for a palette, the quantizer that makes it.
void TPNGWriter::ChooseLayout() {
    if (fSingle && fSrcFormat == ie1g) {
        fOut = PngOut::Grey1;
    } else if (fSingle) {
        if (fSrcFormat == ie8g || fSrcFormat == ie16g) {
            fOut = fBps == 16 ? PngOut::Grey16 : PngOut::Grey8;
        } else if (fAlpha) {
            // Entry 0 is the transparent background, then up to 255 colours.
            fQuant = std::make_unique<TIEQuantizer>(*fSrc, fQMap, 255, 255);
            fPaletteCount = 256;
            fTransparentEntry = true;
            fOut = PngOut::Palette;
        } else {
            fQuant = std::make_unique<TIEQuantizer>(*fSrc, fQMap, 256, 255);
            if (fQuant->GrayScale() || fBps == 16) {
                // A grey picture, or a 16-bit grey request: grey samples of the picture.
                fOut = fBps == 16 ? PngOut::Grey16 : PngOut::Grey8;
            } else {
                fPaletteCount = 256;
                fOut = PngOut::Palette;
            }
        }
        if (fOut == PngOut::Palette) {
            fParams.BitsPerSample = 8;
            IEWarnColoursReduced(fProgress, "PNG", fQuant->SourceColors(), fQuant->PaletteSize());
        }
    } else {
        fOut = fAlpha ? PngOut::RGBA : PngOut::RGB;
    }

    switch (fOut) {
        case PngOut::Grey1:
            fColorType = PNG_COLOR_TYPE_GRAY, fDepth = 1;
            break;
        case PngOut::Grey8:
            fColorType = PNG_COLOR_TYPE_GRAY, fDepth = 8;
            break;
        case PngOut::Grey16:
            fColorType = PNG_COLOR_TYPE_GRAY, fDepth = 16;
            break;
        case PngOut::Palette:
            fColorType = PNG_COLOR_TYPE_PALETTE, fDepth = 8;
            break;
        case PngOut::RGB:
            break;
        case PngOut::RGBA:
            fColorType = PNG_COLOR_TYPE_RGB_ALPHA;
            break;
    }
}

void TPNGWriter::BuildPalette() {
    if (fOut != PngOut::Palette) return;
    const int Base = fTransparentEntry ? 1 : 0;
    if (fTransparentEntry)
        fPal[0] = {fParams.PNG_Background.r, fParams.PNG_Background.g, fParams.PNG_Background.b};
    for (int i = 0; i + Base < fPaletteCount; ++i)
        fPal[i + Base] = {fQMap[i].r, fQMap[i].g, fQMap[i].b};
}

// Text chunks: pairs with a keyword the format accepts. The XMP packet goes into one iTXt
// chunk of its own, from the XMP field, in place of one read with the file.
void TPNGWriter::CollectTexts() {
    const size_t Pairs = std::min(fParams.PNG_TextKeys.size(), fParams.PNG_TextValues.size());
    const std::string& Xmp = fParams.XMP_Info;
    for (size_t i = 0; i < Pairs; ++i) {
        if (!ValidKeyword(fParams.PNG_TextKeys[i])) continue;
        if (!Xmp.empty() && fParams.PNG_TextKeys[i] == kXmpKeyword) continue;
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(fParams.PNG_TextKeys[i].c_str());
        t.text = const_cast<char*>(fParams.PNG_TextValues[i].c_str());
        t.text_length = fParams.PNG_TextValues[i].size();
        fTexts.push_back(t);
    }
    if (!Xmp.empty()) {
        png_text t{};
        t.compression = PNG_ITXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(kXmpKeyword);
        t.text = const_cast<char*>(Xmp.c_str());
        t.itxt_length = Xmp.size();
        t.lang = const_cast<char*>("");
        t.lang_key = const_cast<char*>("");
        fTexts.push_back(t);
    }
}

// The EXIF block of the eXIf chunk (a TIFF structure) built from the EXIF fields, and whether
// the profile goes in: one the pixels do not carry yet, valid, and of the colour space of the
// samples written (RGB for colour and palette files, grey for grey ones), as the format asks.
// What is left out says so in a warning.
void TPNGWriter::CollectMetadata() {
    if (fParams.EXIF_HasEXIFData) {
        fExif = BuildEXIFBlock(fParams, false);
        if (fExif.empty())
            IEWarn(fProgress, "EXIF-Daten weggelassen: sie ließen sich nicht schreiben");
        // A chunk's length is at most 2^31 - 1 bytes.
        if (fExif.size() > 0x7FFFFFFF) {
            IEWarn(fProgress, "EXIF-Daten weggelassen: ", fExif.size(), " Bytes sind zu viel");
            fExif.clear();
        }
    }
    const TIEICC& Icc = fParams.InputICC;
    if (Icc.IsEmpty() || Icc.fApplied) return;
    const bool Colour = fColorType & PNG_COLOR_MASK_COLOR;
    if (Icc.IsValid() && Icc.Raw().size() >= 20) {
        const std::string Space(Icc.Raw().begin() + 16, Icc.Raw().begin() + 20);
        fProfile = Colour ? Space == "RGB " : Space == "GRAY";
    }
    if (!fProfile)
        IEWarn(fProgress, "ICC-Profil weggelassen: es passt nicht zu einem ",
               Colour ? "farbigen" : "grauen", " PNG");
}

// The background colour in the layout written: a palette index, a colour or a grey level.
png_color_16 TPNGWriter::Background() const {
    const TRGB Bg = fParams.PNG_Background;
    png_color_16 b{};
    if (fOut == PngOut::Palette) {
        b.index = png_byte(fTransparentEntry ? 0 : fQuant->GetRGBIndex(Bg));
    } else if (fColorType & PNG_COLOR_MASK_COLOR) {
        b.red = Bg.r, b.green = Bg.g, b.blue = Bg.b;
    } else if (fDepth == 1) {
        b.gray = IEGreyTruncated(Bg) >= 128 ? 1 : 0;
    } else {
        b.gray = png_uint_16(fDepth == 16 ? IEGreyTruncated(Bg) * 257 : IEGreyTruncated(Bg));
    }
    return b;
}

// Header, palette, resolution, background, text and metadata chunks; the row filter, compression
// and interlacing set up.
bool TPNGWriter::WriteHeaderChunks() {
    png_color_16 Bg = Background();
    const int DpiX = fParams.DpiX(), DpiY = fParams.DpiY();
    const bool Ok = PngCall(fG.png, [&] {
        png_set_IHDR(fG.png, fG.info, png_uint_32(fW), png_uint_32(fH), fDepth, fColorType,
                     fParams.PNG_Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (fOut == PngOut::Palette) {
            png_set_PLTE(fG.png, fG.info, fPal, fPaletteCount);
            if (fTransparentEntry) png_set_tRNS(fG.png, fG.info, fTrnsAlpha, 1, nullptr);
        }
        png_set_pHYs(fG.png, fG.info, PixelsPerMetre(DpiX), PixelsPerMetre(DpiY),
                     PNG_RESOLUTION_METER);
        png_set_filter(fG.png, 0, FilterFlags(fParams.PNG_Filter));
        png_set_bKGD(fG.png, fG.info, &Bg);
        png_set_compression_level(fG.png, std::clamp(fParams.PNG_Compression, 0, 9));
        if (!fTexts.empty()) png_set_text(fG.png, fG.info, fTexts.data(), int(fTexts.size()));
        if (fProfile) {
            // A profile libpng finds fault with is left out with its warning instead of
            // failing the save.
            png_set_benign_errors(fG.png, 1);
            const std::vector<uint8_t>& Icc = fParams.InputICC.Raw();
            png_set_iCCP(fG.png, fG.info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, Icc.data(),
                         png_uint_32(Icc.size()));
        }
        if (!fExif.empty())
            png_set_eXIf_1(fG.png, fG.info, png_uint_32(fExif.size()), fExif.data());
        png_write_info(fG.png, fG.info);
        if (fColorType & PNG_COLOR_MASK_COLOR) png_set_bgr(fG.png);
        fPasses = png_set_interlace_handling(fG.png);
    });
    return Done(Ok);
}

// Row Y in the layout written: the picture's own row where it is that already, else made
// in fBuf.
png_bytep TPNGWriter::EncodeRow(int Y) {
    uint8_t* Line = fSrc->GetScanLine(Y);
    png_bytep Row = fBuf.data();
    const TRGB* Rgb = reinterpret_cast<const TRGB*>(Line);
    const int w = fW;
    switch (fOut) {
        case PngOut::Grey1:
            // The bits after the last pixel are whatever the picture's row holds; cleared,
            // so the same pixels always give the same file.
            if (w % 8) {
                const size_t Bytes = size_t(w + 7) / 8;
                std::memcpy(fBuf.data(), Line, Bytes);
                fBuf[Bytes - 1] &= uint8_t(0xFF << (8 - w % 8));
            } else {
                Row = Line;
            }
            break;
        case PngOut::RGB:
            Row = Line;
            break;
        case PngOut::RGBA: {
            const uint8_t* a = fAlpha->GetScanLine(Y);
            for (int x = 0; x < w; ++x) {
                std::memcpy(&fBuf[size_t(x) * 4], Line + x * 3, 3);
                fBuf[size_t(x) * 4 + 3] = a[x];
            }
            break;
        }
        case PngOut::Grey8:
            if (fSrcFormat == ie8g)
                Row = Line;
            else if (fSrcFormat == ie16g)
                for (int x = 0; x < w; ++x) fBuf[size_t(x)] = Line[x * 2 + 1];
            else
                for (int x = 0; x < w; ++x) fBuf[size_t(x)] = IEGreyTruncated(Rgb[x]);
            break;
        case PngOut::Grey16: {
            TIEByteWriter Samples{std::span(fBuf)};  // big-endian, as the format has them
            for (int x = 0; x < w; ++x) {
                unsigned v;
                if (fSrcFormat == ie16g)
                    v = unsigned(Line[x * 2]) | unsigned(Line[x * 2 + 1]) << 8;
                else if (fSrcFormat == ie8g)
                    v = Line[x] * 257u;
                else
                    v = IEGreyTruncated(Rgb[x]) * 257u;
                Samples.U16BE(v);
            }
            break;
        }
        case PngOut::Palette:
            if (fTransparentEntry) {
                const uint8_t* a = fAlpha->GetScanLine(Y);
                for (int x = 0; x < w; ++x)
                    fBuf[size_t(x)] = a[x] == 255 ? uint8_t(fQuant->GetRGBIndex(Rgb[x]) + 1) : 0;
            } else {
                for (int x = 0; x < w; ++x) fBuf[size_t(x)] = uint8_t(fQuant->GetRGBIndex(Rgb[x]));
            }
            break;
    }
    return Row;
}

bool TPNGWriter::WriteRows() {
    fBuf.assign(size_t(fW) * 4, 0);
    fProgress.Begin(int64_t(fH) * fPasses);
    for (int Pass = 0; Pass < fPasses && !fProgress.Aborting; ++Pass) {
        for (int y = 0; y < fH && !fProgress.Aborting; ++y) {
            png_bytep Row = EncodeRow(y);
            if (!Done(PngCall(fG.png, [&] { png_write_row(fG.png, Row); }))) return false;
            fProgress.Step();
        }
    }
    return !fProgress.Aborting;
}

// After a library call: a stream error propagates, a library error fails the save.
bool TPNGWriter::Done(bool Ok) {
    if (fCtx.StreamError) std::rethrow_exception(fCtx.StreamError);
    return Ok || IEFail(fProgress, "PNG: ", fCtx.Message);
}

bool TPNGWriter::Write() {
    if (fBitmap.IsEmpty() || fBitmap.Width() <= 0 || fBitmap.Height() <= 0)
        return IEFail(fProgress, "empty picture");
    CreateWriter();
    ChooseDepth();
    FindAlpha();
    if (!PrepareSource()) return false;
    ChooseLayout();
    BuildPalette();
    CollectTexts();
    CollectMetadata();
    if (!WriteHeaderChunks() || !WriteRows()) return false;
    return Done(PngCall(fG.png, [&] { png_write_end(fG.png, nullptr); }));
}

}  // namespace

bool IEWritePNG(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return TPNGWriter(Stream, Bitmap, Params, Progress).Write();
}

bool IEPNGWriteEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                     TProgressRec& Progress) {
    return IEWritePNG(Stream, Bitmap, Params, Progress);
}

}  // namespace tessaly
