#include "codecs/webp/webp_codec.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/exif/exif_read.h"
#include "codecs/tiff/exif_block.h"
#include "image/pixel_convert.h"
#include "io/byte_reader.h"
#include "io/row_sink.h"

namespace tessaly {

namespace {

// The whole RIFF container: its declared size bounded by the bytes the stream has. libwebp
// decodes from memory; a WebP file is compressed, so holding it is cheap.
bool ReadContainer(TIEStream& Stream, TProgressRec& Progress, std::vector<uint8_t>& Data) {
    TIEByteReader R(Stream, Stream.Position());
    const uint32_t Riff = R.U32BE();
    const uint32_t Size = R.U32LE();
    const uint32_t Form = R.U32BE();
    if (!R.Ok()) return IEFailShort(Progress, "WebP", R, "file header");
    if (Riff != 0x52494646u || Form != 0x57454250u)
        return IEFail(Progress, "WebP: not a RIFF WEBP file");
    const int64_t Total = int64_t(Size) + 8;
    if (Total > R.Size())
        return IEFail(Progress, "WebP: container of ", Total, " bytes exceeds the file's ",
                      R.Base() + R.Size(), " bytes");
    Data.resize(size_t(Total));
    R.Seek(0);
    if (!R.Read(Data.data(), Total)) return IEFailShort(Progress, "WebP", R, "container");
    Stream.Seek(R.Base() + Total, soBeginning);
    return true;
}

struct TDemuxDeleter {
    void operator()(WebPDemuxer* D) const { WebPDemuxDelete(D); }
};
struct TAnimDeleter {
    void operator()(WebPAnimDecoder* D) const { WebPAnimDecoderDelete(D); }
};
struct TIDecoderDeleter {
    void operator()(WebPIDecoder* D) const { WebPIDelete(D); }
};

// Copies BGRA rows (straight alpha) into the picture and, when the picture has real
// transparency, into its alpha channel.
void StoreBGRA(const uint8_t* Src, int Width, int Height, size_t Stride, TIEBitmap& Bitmap,
               bool WithAlpha) {
    TIEBitmap* Alpha = WithAlpha ? Bitmap.GetAlphaChannel() : nullptr;
    for (int y = 0; y < Height; ++y) {
        const uint8_t* s = Src + size_t(y) * Stride;
        auto* d = reinterpret_cast<TRGB*>(Bitmap.GetScanLine(y));
        uint8_t* a = Alpha ? Alpha->GetScanLine(y) : nullptr;
        for (int x = 0; x < Width; ++x, s += 4) {
            d[x] = TRGB{s[0], s[1], s[2]};
            if (a) a[x] = s[3];
        }
    }
}

enum class TStreamed { No, Yes, Failed };

// A still picture without alpha through libwebp's incremental decoder, its rows handed to Sink
// as they are decoded: the container's bytes are offered a piece at a time, and after each
// piece the rows decoded so far go on, so the resampler works while libwebp decodes. libwebp
// writes into a BGRA buffer of the whole picture (its interface has no other output), which
// is then the only copy of the picture held. No: Sink declined, nothing decoded.
TStreamed StreamStill(const std::vector<uint8_t>& Data, int Width, int Height, TIOParams& Params,
                      TProgressRec& Progress, TIERowSink& Sink, TIEBitmap& Bitmap) {
    if (!Sink.Begin(Width, Height, ie24RGB, Params)) return TStreamed::No;
    const size_t Stride = size_t(Width) * 4;
    std::vector<uint8_t> Pixels(Stride * size_t(Height));
    std::unique_ptr<WebPIDecoder, TIDecoderDeleter> Decoder(
        WebPINewRGB(MODE_BGRA, Pixels.data(), Pixels.size(), int(Stride)));
    if (!Decoder) {
        IEFail(Progress, "WebP: libwebp cannot start a decoder");
        return TStreamed::Failed;
    }
    constexpr size_t kPiece = size_t(64) << 10;
    size_t Offered = 0;
    int Given = 0;  // rows handed to the sink
    VP8StatusCode Status = VP8_STATUS_SUSPENDED;
    while (Status == VP8_STATUS_SUSPENDED && Offered < Data.size()) {
        Offered = std::min(Data.size(), Offered + kPiece);
        Status = WebPIUpdate(Decoder.get(), Data.data(), Offered);
        int Decoded = 0;
        if ((Status != VP8_STATUS_OK && Status != VP8_STATUS_SUSPENDED) ||
            !WebPIDecGetRGB(Decoder.get(), &Decoded, nullptr, nullptr, nullptr))
            continue;
        for (; Given < std::min(Decoded, Height); ++Given) {
            int Room = 0;
            size_t RowStride = 0;
            auto* d = reinterpret_cast<TRGB*>(Sink.Rows(Given, Room, RowStride));
            const uint8_t* src = Pixels.data() + size_t(Given) * Stride;
            for (int x = 0; x < Width; ++x, src += 4) d[x] = TRGB{src[0], src[1], src[2]};
            Sink.Written(Given + 1);
        }
    }
    if (Status != VP8_STATUS_OK || Given != Height) {
        IEFail(Progress, "WebP: the picture data cannot be decoded");
        return TStreamed::Failed;
    }
    Decoder.reset();
    Pixels = std::vector<uint8_t>();
    if (!Sink.Finish(Bitmap)) {
        IEFail(Progress, "WebP: cannot make the picture of ", Width, " x ", Height, " rows");
        return TStreamed::Failed;
    }
    return TStreamed::Yes;
}

void TakeMetadata(WebPDemuxer* Demux, TIOParams& Params, TProgressRec& Progress) {
    WebPChunkIterator Chunk;
    if (WebPDemuxGetChunk(Demux, "ICCP", 1, &Chunk)) {
        if (Progress.TakeMetadata(int64_t(Chunk.chunk.size)))
            Params.InputICC.LoadFromBuffer(Chunk.chunk.bytes, Chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&Chunk);
    }
    if (WebPDemuxGetChunk(Demux, "EXIF", 1, &Chunk)) {
        if (Progress.TakeMetadata(int64_t(Chunk.chunk.size)))
            ParseEXIFChunk(std::span<const uint8_t>(Chunk.chunk.bytes, Chunk.chunk.size), Params);
        WebPDemuxReleaseChunkIterator(&Chunk);
    }
    if (WebPDemuxGetChunk(Demux, "XMP ", 1, &Chunk)) {
        if (Progress.TakeMetadata(int64_t(Chunk.chunk.size)))
            Params.XMP_Info.assign(reinterpret_cast<const char*>(Chunk.chunk.bytes),
                                   Chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&Chunk);
    }
}

}  // namespace

bool IEReadWEBP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                TIEReadExtra& Extra) {
    std::vector<uint8_t> Data;
    if (!ReadContainer(Stream, Progress, Data)) return false;
    WebPData Whole{Data.data(), Data.size()};
    std::unique_ptr<WebPDemuxer, TDemuxDeleter> Demux(WebPDemux(&Whole));
    if (!Demux) return IEFail(Progress, "WebP: the container cannot be parsed");
    const int Width = int(WebPDemuxGetI(Demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int Height = int(WebPDemuxGetI(Demux.get(), WEBP_FF_CANVAS_HEIGHT));
    const uint32_t Flags = WebPDemuxGetI(Demux.get(), WEBP_FF_FORMAT_FLAGS);
    const int Frames = int(WebPDemuxGetI(Demux.get(), WEBP_FF_FRAME_COUNT));
    const bool HasAlpha = (Flags & ALPHA_FLAG) != 0;
    // A still picture without alpha may go to the row sink.
    const bool MayStream =
        Extra.RowSink && !Extra.Preview && (Flags & ANIMATION_FLAG) == 0 && !HasAlpha;
    // The picture with its alpha channel (none when the rows stream), the BGRA rows libwebp
    // decodes into, and as much again for libwebp's own ARGB plane (lossless data) or the
    // previous canvas (animations).
    const int64_t Work = IESafeMul(Width, Height, 8).value_or(INT64_MAX / 2);
    const TIELoadNeed Need{Width, Height, MayStream ? 0 : IEPictureBits(ie24RGB, true), Work};
    if (!IECheckLoadBudget(Progress, Need)) return false;
    if (Frames < 1) return IEFail(Progress, "WebP: no frame");

    Params.Width = Params.OriginalWidth = Width;
    Params.Height = Params.OriginalHeight = Height;
    Params.BitsPerSample = 8;
    Params.SamplesPerPixel = 3;
    Params.ImageCount = Frames;
    if (Params.GetMetaData) TakeMetadata(Demux.get(), Params, Progress);
    if (Progress.Aborting) return false;
    const int Index = Params.ImageIndex();
    if (Index < 0 || Index >= Frames)
        return IEFail(Progress, "WebP: frame ", Index, " asked for, the file has ", Frames);
    if (Extra.Preview) return true;

    if (MayStream) {
        switch (StreamStill(Data, Width, Height, Params, Progress, *Extra.RowSink, Bitmap)) {
            case TStreamed::Yes:
                if (!Params.InputICC.IsEmpty()) Bitmap.ColorProfile().Assign(Params.InputICC);
                return true;
            case TStreamed::Failed:
                return false;
            case TStreamed::No:
                if (!IECheckLoadBudget(Progress, {Width, Height, IEPictureBits(ie24RGB, true), Work}))
                    return false;
                break;
        }
    }
    if (!Bitmap.Allocate(Width, Height, ie24RGB))
        return IEFail(Progress, "WebP: no memory for ", Width, " x ", Height, " pixels");
    Progress.Begin(1);

    if ((Flags & ANIMATION_FLAG) == 0) {
        // A still picture: decoded straight to BGRA rows.
        const size_t Stride = size_t(Width) * 4;
        std::vector<uint8_t> Pixels(Stride * size_t(Height));
        if (!WebPDecodeBGRAInto(Data.data(), Data.size(), Pixels.data(), Pixels.size(),
                                int(Stride)))
            return IEFail(Progress, "WebP: the picture data cannot be decoded");
        StoreBGRA(Pixels.data(), Width, Height, Stride, Bitmap, HasAlpha);
    } else {
        // Frames are composed on the canvas in turn (blending and disposal as a viewer
        // shows them), up to the one asked for.
        WebPAnimDecoderOptions Options;
        if (!WebPAnimDecoderOptionsInit(&Options)) return IEFail(Progress, "WebP: libwebp");
        Options.color_mode = MODE_BGRA;
        Options.use_threads = 0;
        std::unique_ptr<WebPAnimDecoder, TAnimDeleter> Anim(WebPAnimDecoderNew(&Whole, &Options));
        if (!Anim) return IEFail(Progress, "WebP: the animation cannot be decoded");
        uint8_t* Canvas = nullptr;
        int Timestamp = 0;
        for (int f = 0; f <= Index; ++f) {
            if (!WebPAnimDecoderGetNext(Anim.get(), &Canvas, &Timestamp))
                return IEFail(Progress, "WebP: frame ", f, " cannot be decoded");
        }
        StoreBGRA(Canvas, Width, Height, size_t(Width) * 4, Bitmap, HasAlpha);
    }
    if (!Params.InputICC.IsEmpty()) Bitmap.ColorProfile().Assign(Params.InputICC);
    Progress.Step();
    if (Params.EnableAdjustOrientation() && Params.EXIF_HasEXIFData)
        return IEApplyLoadOrientation(Bitmap, Params, Params.EXIF_Orientation(), Progress);
    return true;
}

namespace {

struct TPictureFree {
    WebPPicture* P;
    ~TPictureFree() { WebPPictureFree(P); }
};

// A picture libwebp can hold: at least 1 and at most 16383 pixels a side.
bool CheckSize(int Width, int Height, TProgressRec& Progress) {
    if (Width < 1 || Height < 1) return IEFail(Progress, "WebP: empty picture");
    if (Width > WEBP_MAX_DIMENSION || Height > WEBP_MAX_DIMENSION)
        return IEFail(Progress, "WebP: ", Width, " x ", Height, " exceeds the format's limit of ",
                      WEBP_MAX_DIMENSION, " pixels a side");
    return true;
}

// The encoder options of the parameters (WEBP_Quality, WEBP_Lossless).
bool MakeConfig(const TIOParams& Params, WebPConfig& Config, TProgressRec& Progress) {
    if (!WebPConfigInit(&Config)) return IEFail(Progress, "WebP: libwebp version mismatch");
    Config.lossless = Params.WEBP_Lossless ? 1 : 0;
    Config.quality = float(std::clamp(Params.WEBP_Quality, 0, 100));
    if (Config.lossless) Config.exact = 1;  // keep the colours under transparent pixels
    if (!WebPValidateConfig(&Config)) return IEFail(Progress, "WebP: invalid options");
    return true;
}

// The picture as BGR(A) rows, converted from whatever pixel format it has, into Picture
// (initialised, freed by the caller).
bool ImportPicture(const TIEBitmap& Bitmap, bool Argb, WebPPicture& Picture,
                   TProgressRec& Progress) {
    const int Width = Bitmap.Width(), Height = Bitmap.Height();
    Picture.use_argb = Argb;
    Picture.width = Width;
    Picture.height = Height;
    TIEBitmap Copy;
    const TIEBitmap* Src = &Bitmap;
    if (Bitmap.PixelFormat() != ie24RGB) {
        if (!IECopyAsRGB24(Bitmap, Copy)) return IEFail(Progress, "WebP: no memory for a copy");
        Src = &Copy;
    }
    const TIEBitmap* Alpha = Bitmap.HasAlphaChannel() ? Bitmap.GetAlphaChannelOpt() : nullptr;
    const size_t Stride = size_t(Width) * (Alpha ? 4 : 3);
    std::vector<uint8_t> Rows(Stride * size_t(Height));
    for (int y = 0; y < Height; ++y) {
        const auto* s = reinterpret_cast<const TRGB*>(Src->GetScanLine(y));
        const uint8_t* a = Alpha ? Alpha->GetScanLine(y) : nullptr;
        uint8_t* d = Rows.data() + size_t(y) * Stride;
        for (int x = 0; x < Width; ++x) {
            *d++ = s[x].b;
            *d++ = s[x].g;
            *d++ = s[x].r;
            if (a) *d++ = a[x];
        }
    }
    const int Imported = Alpha ? WebPPictureImportBGRA(&Picture, Rows.data(), int(Stride))
                               : WebPPictureImportBGR(&Picture, Rows.data(), int(Stride));
    return Imported || IEFail(Progress, "WebP: no memory for the picture");
}

struct TMuxDeleter {
    void operator()(WebPMux* M) const { WebPMuxDelete(M); }
};

// The picture's profile, EXIF and XMP as chunks of the container, as the JPEG and PNG writers
// carry them; the container library adds the extended header. False (after IEFail) when
// they cannot be attached.
bool SetMetadataChunks(WebPMux* Mux, TIOParams& Params, TProgressRec& Progress) {
    std::vector<uint8_t> Exif;
    if (Params.EXIF_HasEXIFData) {
        Exif = BuildEXIFBlock(Params, false);
        if (Exif.empty())
            IEWarn(Progress, "EXIF-Daten weggelassen: sie ließen sich nicht schreiben");
    }
    const bool Icc = !Params.InputICC.IsEmpty() && !Params.InputICC.fApplied;
    auto Set = [&](const char* Fourcc, const uint8_t* Data, size_t Count) {
        const WebPData Chunk{Data, Count};
        return Count == 0 || WebPMuxSetChunk(Mux, Fourcc, &Chunk, 1) == WEBP_MUX_OK;
    };
    const std::vector<uint8_t>& Profile = Params.InputICC.Raw();
    const std::string& Xmp = Params.XMP_Info;
    return (Set("ICCP", Icc ? Profile.data() : nullptr, Icc ? Profile.size() : 0) &&
            Set("EXIF", Exif.data(), Exif.size()) &&
            Set("XMP ", reinterpret_cast<const uint8_t*>(Xmp.data()), Xmp.size())) ||
           IEFail(Progress, "WebP: the metadata cannot be attached");
}

// Whether the parameters hold metadata the file carries.
bool HasMetadata(const TIOParams& Params) {
    return Params.EXIF_HasEXIFData || (!Params.InputICC.IsEmpty() && !Params.InputICC.fApplied) ||
           !Params.XMP_Info.empty();
}

// Assembles the container and writes it at the stream's position.
bool WriteMux(TIEStream& Stream, WebPMux* Mux, TProgressRec& Progress) {
    WebPData Out{};
    if (WebPMuxAssemble(Mux, &Out) != WEBP_MUX_OK)
        return IEFail(Progress, "WebP: the container cannot be assembled");
    Stream.WriteBuffer(Out.bytes, Out.size);
    WebPDataClear(&Out);
    return true;
}

// Writes a coded still picture with the picture's metadata.
bool WriteWithMetadata(TIEStream& Stream, const uint8_t* Bytes, size_t Size, TIOParams& Params,
                       TProgressRec& Progress) {
    if (!HasMetadata(Params)) {
        Stream.WriteBuffer(Bytes, Size);
        return true;
    }
    const WebPData Image{Bytes, Size};
    std::unique_ptr<WebPMux, TMuxDeleter> Mux(WebPMuxCreate(&Image, 1));
    if (!Mux) return IEFail(Progress, "WebP: the metadata cannot be attached");
    return SetMetadataChunks(Mux.get(), Params, Progress) && WriteMux(Stream, Mux.get(), Progress);
}

// Codes a picture as a still WebP into Writer (initialised, cleared by the caller).
bool EncodePicture(const TIEBitmap& Bitmap, const WebPConfig& Config, WebPMemoryWriter& Writer,
                   TProgressRec& Progress) {
    WebPPicture Picture;
    if (!WebPPictureInit(&Picture)) return IEFail(Progress, "WebP: libwebp version mismatch");
    TPictureFree FreePicture{&Picture};
    if (!ImportPicture(Bitmap, Config.lossless, Picture, Progress)) return false;
    Picture.writer = WebPMemoryWrite;
    Picture.custom_ptr = &Writer;
    return WebPEncode(&Config, &Picture) ||
           IEFail(Progress, "WebP: encoding failed (libwebp error ", int(Picture.error_code), ")");
}

struct TWriterFree {
    WebPMemoryWriter* W;
    ~TWriterFree() { WebPMemoryWriterClear(W); }
};

// An animation, a frame per page, on a canvas of the first frame's size: every frame whole,
// replacing the canvas (no blending, cleared after it), shown for GIF_DelayTime hundredths of
// a second; the animation repeats GIF_LoopCount times (0: for ever; without a count it plays
// once) and carries the first frame's metadata. A frame of another size is placed at the
// top-left corner, transparent around it, cut at the canvas's edge (said as a warning).
class TWebPPages final : public TIEPageWriter {
  public:
    explicit TWebPPages(TIEStream& Stream) : fStream(Stream) {}

    bool Add(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) override {
        if (!fMux) {
            if (!CheckSize(Bitmap.Width(), Bitmap.Height(), Progress) ||
                !MakeConfig(Params, fConfig, Progress))
                return false;
            fMux.reset(WebPMuxNew());
            if (!fMux) return IEFail(Progress, "WebP: no memory for the container");
            fWidth = Bitmap.Width();
            fHeight = Bitmap.Height();
            fFirst = Params;
        }
        const TIEBitmap* Frame = &Bitmap;
        TIEBitmap Placed;
        if (Bitmap.Width() != fWidth || Bitmap.Height() != fHeight) {
            Placed.Assign(Bitmap);
            if (Placed.PixelFormat() != ie24RGB) Placed.SetPixelFormat(ie24RGB);
            Placed.GetAlphaChannel();
            Placed.Resize(fWidth, fHeight, 0, 0, iehLeft, ievTop);
            if (Bitmap.Width() > fWidth || Bitmap.Height() > fHeight)
                IEWarn(Progress, "Bild ", fFrames + 1, " (", Bitmap.Width(), " x ", Bitmap.Height(),
                       ") auf ", fWidth, " x ", fHeight, " beschnitten");
            Frame = &Placed;
        }
        WebPMemoryWriter Writer;
        WebPMemoryWriterInit(&Writer);
        TWriterFree FreeWriter{&Writer};
        if (!EncodePicture(*Frame, fConfig, Writer, Progress)) return false;
        WebPMuxFrameInfo Info{};
        Info.bitstream = WebPData{Writer.mem, Writer.size};
        Info.id = WEBP_CHUNK_ANMF;
        Info.duration = std::clamp(Params.GIF_DelayTime, 0, 0xFFFF) * 10;
        Info.dispose_method = WEBP_MUX_DISPOSE_BACKGROUND;
        Info.blend_method = WEBP_MUX_NO_BLEND;
        if (WebPMuxPushFrame(fMux.get(), &Info, 1) != WEBP_MUX_OK)
            return IEFail(Progress, "WebP: frame ", fFrames + 1, " cannot be added");
        ++fFrames;
        return true;
    }

    bool Finish(TIOParams&, TProgressRec& Progress) override {
        if (!fMux) return IEFail(Progress, "WebP: no frame was added");
        WebPMuxAnimParams Anim{};
        Anim.bgcolor = 0;  // transparent
        Anim.loop_count = fFirst.GIF_LoopCount < 0 ? 1 : std::min(fFirst.GIF_LoopCount, 0xFFFF);
        if (WebPMuxSetAnimationParams(fMux.get(), &Anim) != WEBP_MUX_OK ||
            WebPMuxSetCanvasSize(fMux.get(), fWidth, fHeight) != WEBP_MUX_OK)
            return IEFail(Progress, "WebP: the animation cannot be set up");
        return SetMetadataChunks(fMux.get(), fFirst, Progress) &&
               WriteMux(fStream, fMux.get(), Progress);
    }

  private:
    TIEStream& fStream;
    std::unique_ptr<WebPMux, TMuxDeleter> fMux;
    WebPConfig fConfig{};
    TIOParams fFirst;
    int fWidth = 0, fHeight = 0;
    int fFrames = 0;
};

}  // namespace

std::unique_ptr<TIEPageWriter> IEWriteWEBPPages(TIEStream& Stream, int) {
    return std::make_unique<TWebPPages>(Stream);
}

bool IEWriteWEBP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    if (!CheckSize(Bitmap.Width(), Bitmap.Height(), Progress)) return false;
    WebPConfig Config;
    if (!MakeConfig(Params, Config, Progress)) return false;
    WebPMemoryWriter Writer;
    WebPMemoryWriterInit(&Writer);
    TWriterFree FreeWriter{&Writer};
    if (!EncodePicture(Bitmap, Config, Writer, Progress)) return false;
    return WriteWithMetadata(Stream, Writer.mem, Writer.size, Params, Progress);
}

}  // namespace tessaly
