// Writing HEIC and AVIF files: the picture's samples handed to libheif as interleaved RGB(A)
// of the chosen bit depth, coded by its HEVC (x265) or AV1 (aom) encoder with the options of
// heif_options.h, with the ICC profile, the EXIF block and the XMP packet beside it.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/heif/heif_codec.h"
#include "codecs/heif/heif_format.h"
#include "codecs/heif/heif_options.h"
#include "codecs/tiff/exif_block.h"
#include "image/global_settings.h"
#include "image/pixel_convert.h"

namespace tessaly {

namespace {

// The x265 presets from the slowest to the fastest: _Speed 0 to 9.
constexpr const char* kX265Presets[] = {"placebo",   "veryslow", "slower", "slow",
                                        "medium",    "fast",     "faster", "veryfast",
                                        "superfast", "ultrafast"};

struct TEncodingOptionsFree {
    void operator()(heif_encoding_options* O) const { heif_encoding_options_free(O); }
};
struct TNclxFree {
    void operator()(heif_color_profile_nclx* N) const { heif_nclx_color_profile_free(N); }
};

// Sample scaling from 8 or 16 bits to a maximum of Max, rounded.
inline uint16_t From8(uint32_t v, uint32_t Max) { return uint16_t((v * Max + 127) / 255); }
inline uint16_t From16(uint32_t v, uint32_t Max) { return uint16_t((v * Max + 32767) / 65535); }

// One row of the picture as samples of Bits bits: red, green, blue (and alpha) of each pixel.
// 48-bit pictures keep their depth; others go through 24-bit RGB (Src).
void RowSamples(const TIEBitmap& Src, const TIEBitmap* Alpha, int y, int Bits,
                std::vector<uint16_t>& Row) {
    const int Width = Src.Width();
    const int Channels = Alpha ? 4 : 3;
    const uint32_t Max = (1u << Bits) - 1;
    const uint8_t* s = Src.GetScanLine(y);
    const uint8_t* a = Alpha ? Alpha->GetScanLine(y) : nullptr;
    const bool Source16 = Src.PixelFormat() == ie48RGB;
    for (int x = 0; x < Width; ++x) {
        uint16_t* d = Row.data() + size_t(x) * size_t(Channels);
        if (Source16) {
            const auto* w = reinterpret_cast<const uint16_t*>(s) + 3 * x;
            for (int c = 0; c < 3; ++c) d[c] = From16(w[c], Max);
        } else {
            const TRGB p = reinterpret_cast<const TRGB*>(s)[x];
            d[0] = From8(p.r, Max);
            d[1] = From8(p.g, Max);
            d[2] = From8(p.b, Max);
        }
        if (a) d[3] = From8(a[x], Max);
    }
}

// Stores a sample of Bits bits: one byte, or a little-endian 16-bit word.
inline uint8_t* PutSample(uint8_t* d, uint16_t v, int Bits) {
    *d++ = uint8_t(v & 0xFF);
    if (Bits > 8) *d++ = uint8_t(v >> 8);
    return d;
}

// The picture as a libheif image of Bits bits a sample. Lossy coding gets interleaved
// RGB(A), which libheif turns into luma and colour differences; lossless coding gets the
// planes the encoder codes, green, blue and red as they are (the identity matrix), because
// libheif's own conversion to them is off by one level in places.
bool MakeImage(const TIEBitmap& Bitmap, int Bits, bool Lossless, THeifImage& Image,
               const char* Name, TProgressRec& Progress) {
    TIEBitmap Copy;
    const TIEBitmap* Src = &Bitmap;
    if (Bitmap.PixelFormat() != ie48RGB && Bitmap.PixelFormat() != ie24RGB) {
        if (!IECopyAsRGB24(Bitmap, Copy)) return IEFail(Progress, Name, ": no memory for a copy");
        Src = &Copy;
    }
    const TIEBitmap* Alpha = Bitmap.HasAlphaChannel() ? Bitmap.GetAlphaChannelOpt() : nullptr;
    const int Width = Bitmap.Width(), Height = Bitmap.Height();
    const int Channels = Alpha ? 4 : 3;
    heif_image* Raw = nullptr;
    heif_error Error;
    if (Lossless) {
        Error = heif_image_create(Width, Height, heif_colorspace_YCbCr, heif_chroma_444, &Raw);
    } else {
        const heif_chroma Chroma =
            Bits > 8
                ? (Alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                : (Alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        Error = heif_image_create(Width, Height, heif_colorspace_RGB, Chroma, &Raw);
    }
    if (Error.code != heif_error_Ok)
        return IEFail(Progress, Name, ": no memory for ", Width, " x ", Height, " pixels");
    Image.reset(Raw);
    // The planes and which sample of a pixel each holds: one interleaved plane, or Y = green,
    // Cb = blue, Cr = red and the alpha plane.
    struct TPlane {
        heif_channel Channel;
        int Sample;  // -1: all of them, interleaved
        uint8_t* Data = nullptr;
        int Stride = 0;
    };
    std::vector<TPlane> Planes;
    if (Lossless) {
        Planes = {{heif_channel_Y, 1}, {heif_channel_Cb, 2}, {heif_channel_Cr, 0}};
        if (Alpha) Planes.push_back({heif_channel_Alpha, 3});
    } else {
        Planes = {{heif_channel_interleaved, -1}};
    }
    for (TPlane& P : Planes) {
        if (heif_image_add_plane(Raw, P.Channel, Width, Height, Bits).code != heif_error_Ok ||
            !(P.Data = heif_image_get_plane(Raw, P.Channel, &P.Stride)))
            return IEFail(Progress, Name, ": no memory for ", Width, " x ", Height, " pixels");
    }
    std::vector<uint16_t> Row(size_t(Width) * size_t(Channels));
    for (int y = 0; y < Height; ++y) {
        RowSamples(*Src, Alpha, y, Bits, Row);
        for (const TPlane& P : Planes) {
            uint8_t* d = P.Data + size_t(y) * size_t(P.Stride);
            if (P.Sample < 0) {
                for (const uint16_t v : Row) d = PutSample(d, v, Bits);
            } else {
                for (int x = 0; x < Width; ++x)
                    d = PutSample(d, Row[size_t(x) * size_t(Channels) + size_t(P.Sample)], Bits);
            }
        }
    }
    return true;
}

int EncoderThreads() {
    return std::clamp(std::min(IEPhysicalCoreCount(), IEGlobalSettings().ImageProcMaxThreads), 1,
                      16);
}

// The encoder of the kind, set to the options.
bool MakeEncoder(heif_context* Context, THeifKind Kind, const THeifOptions& O,
                 THeifEncoder& Encoder, const char* Name, TProgressRec& Progress) {
    const bool Avif = Kind == THeifKind::AVIF;
    heif_encoder* Raw = nullptr;
    heif_error Error = heif_context_get_encoder_for_format(
        Context, Avif ? heif_compression_AV1 : heif_compression_HEVC, &Raw);
    if (Error.code != heif_error_Ok)
        return HeifFailed(Progress, Name, "no encoder in this system's libheif", Error);
    Encoder.reset(Raw);
    heif_encoder_set_logging_level(Raw, 0);
    if (O.Lossless)
        Error = heif_encoder_set_lossless(Raw, 1);
    else
        Error = heif_encoder_set_lossy_quality(Raw, O.Quality);
    if (Error.code == heif_error_Ok) Error = heif_encoder_set_parameter(Raw, "chroma", O.Chroma);
    if (Error.code == heif_error_Ok && Avif) {
        Error = heif_encoder_set_parameter_integer(Raw, "speed", O.Speed);
        if (Error.code == heif_error_Ok)
            Error = heif_encoder_set_parameter_integer(Raw, "threads", EncoderThreads());
        if (Error.code == heif_error_Ok && O.Lossless)
            Error = heif_encoder_set_parameter_boolean(Raw, "lossless-alpha", 1);
    } else if (Error.code == heif_error_Ok) {
        Error = heif_encoder_set_parameter_string(Raw, "preset", kX265Presets[O.Speed]);
    }
    if (Error.code != heif_error_Ok)
        return HeifFailed(Progress, Name, "the encoder does not take the options", Error);
    return true;
}

// Appends what libheif writes to a byte vector.
heif_error AppendBytes(heif_context*, const void* Data, size_t Size, void* Target) {
    auto& Out = *static_cast<std::vector<uint8_t>*>(Target);
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    Out.insert(Out.end(), Bytes, Bytes + Size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// The EXIF block and the XMP packet, beside the coded picture.
bool AddMetadata(heif_context* Context, heif_image_handle* Handle, TIOParams& Params,
                 const char* Name, TProgressRec& Progress) {
    if (Params.EXIF_HasEXIFData) {
        const std::vector<uint8_t> Exif = BuildEXIFBlock(Params, false);
        if (Exif.empty()) {
            IEWarn(Progress, "EXIF-Daten weggelassen: sie ließen sich nicht schreiben");
        } else {
            const heif_error Error =
                heif_context_add_exif_metadata(Context, Handle, Exif.data(), int(Exif.size()));
            if (Error.code != heif_error_Ok)
                return HeifFailed(Progress, Name, "the EXIF block cannot be added", Error);
        }
    }
    if (!Params.XMP_Info.empty()) {
        const heif_error Error = heif_context_add_XMP_metadata(
            Context, Handle, Params.XMP_Info.data(), int(Params.XMP_Info.size()));
        if (Error.code != heif_error_Ok)
            return HeifFailed(Progress, Name, "the XMP packet cannot be added", Error);
    }
    return true;
}

bool WriteKind(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               THeifKind Kind) {
    const char* Name = Kind == THeifKind::AVIF ? "AVIF" : "HEIC";
    if (Bitmap.Width() < 1 || Bitmap.Height() < 1) return IEFail(Progress, Name, ": empty picture");
    const THeifOptions Options = HeifOptionsOf(Params, Kind);
    Progress.Begin(1);
    THeifImage Image;
    if (!MakeImage(Bitmap, Options.BitDepth, Options.Lossless, Image, Name, Progress)) return false;

    const TIEICC& Icc = Params.InputICC;
    const bool WithIcc = !Icc.IsEmpty() && !Icc.fApplied && Icc.IsValid();
    if (WithIcc &&
        heif_image_set_raw_color_profile(Image.get(), "prof", Icc.Raw().data(), Icc.Raw().size())
                .code != heif_error_Ok)
        IEWarn(Progress, "ICC-Profil weggelassen: ", Name, " nimmt es nicht an");

    THeifContext Context(heif_context_alloc());
    if (!Context) return IEFail(Progress, Name, ": no memory");
    THeifEncoder Encoder;
    if (!MakeEncoder(Context.get(), Kind, Options, Encoder, Name, Progress)) return false;

    std::unique_ptr<heif_encoding_options, TEncodingOptionsFree> Encoding(
        heif_encoding_options_alloc());
    std::unique_ptr<heif_color_profile_nclx, TNclxFree> Nclx(heif_nclx_color_profile_alloc());
    if (!Encoding || !Nclx) return IEFail(Progress, Name, ": no memory");
    // sRGB primaries and curve in full range; lossless coding keeps the RGB samples as they
    // are (the identity matrix), lossy coding turns them into luma and colour differences.
    Nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
    Nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
    Nclx->matrix_coefficients = Options.Lossless ? heif_matrix_coefficients_RGB_GBR
                                                 : heif_matrix_coefficients_ITU_R_BT_601_6;
    Nclx->full_range_flag = 1;
    Encoding->output_nclx_profile = Nclx.get();
    // The planes of lossless coding are already the coded ones: the image says so itself.
    if (Options.Lossless &&
        heif_image_set_nclx_color_profile(Image.get(), Nclx.get()).code != heif_error_Ok)
        return IEFail(Progress, Name, ": the colour description cannot be set");
    // The matrix must be known beside a profile: both colour boxes then.
    Encoding->save_two_colr_boxes_when_ICC_and_nclx_available = WithIcc ? 1 : 0;
    // The picture as it is stored, turned by the container for display, as the EXIF
    // orientation (kept in the EXIF block too) says.
    const int Orientation = Params.EXIF_Orientation();
    if (Orientation >= 2 && Orientation <= 8)
        Encoding->image_orientation = heif_orientation(Orientation);

    heif_image_handle* RawHandle = nullptr;
    heif_error Error = heif_context_encode_image(Context.get(), Image.get(), Encoder.get(),
                                                 Encoding.get(), &RawHandle);
    if (Error.code != heif_error_Ok)
        return HeifFailed(Progress, Name, "the picture cannot be coded", Error);
    THeifHandle Handle(RawHandle);
    if (!AddMetadata(Context.get(), Handle.get(), Params, Name, Progress)) return false;

    std::vector<uint8_t> Out;
    heif_writer Writer{1, AppendBytes};
    Error = heif_context_write(Context.get(), &Writer, &Out);
    if (Error.code != heif_error_Ok) return HeifFailed(Progress, Name, "writing failed", Error);
    Stream.WriteBuffer(Out.data(), Out.size());
    Progress.Step();
    return true;
}

}  // namespace

bool IEWriteHEIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return WriteKind(Stream, Bitmap, Params, Progress, THeifKind::HEIC);
}

bool IEWriteAVIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return WriteKind(Stream, Bitmap, Params, Progress, THeifKind::AVIF);
}

bool IEHeifCanWriteHEIC() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

}  // namespace tessaly
