/*
 * Decodes one top-level HEIF or AVIF picture through libheif into a bitmap. IEReadHEIF buffers the
 * rest of the stream, hands it to a libheif context without copying, and picks the picture by
 * ImageIndex from PictureOrder. It then fills the size and sample fields and, when asked, pulls in
 * the ICC profile and the EXIF block. Unless a preview is requested, it decodes to interleaved
 * 8-bit or little-endian 16-bit RGB(A) and copies the rows into the bitmap, splitting alpha into
 * the alpha channel. The deleter structs release every libheif object on each return path.
 */
#include "codecs/heif/heif_codec.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "codecs/tiff/exif_block.h"

namespace tessaly {

namespace {

struct TContextFree {
    void operator()(heif_context* C) const { heif_context_free(C); }
};
struct THandleFree {
    void operator()(heif_image_handle* H) const { heif_image_handle_release(H); }
};
struct TImageFree {
    void operator()(heif_image* I) const { heif_image_release(I); }
};
struct TOptionsFree {
    void operator()(heif_decoding_options* O) const { heif_decoding_options_free(O); }
};

// Reports a libheif error with its message, or "error" when the library gives none, and yields
// whatever IEFail returns.
bool Failed(TProgressRec& Progress, const char* What, const heif_error& Error) {
    return IEFail(Progress, "HEIF: ", What, ": ", Error.message ? Error.message : "error");
}

// The top-level pictures with the primary first, then the others in file order.
std::vector<heif_item_id> PictureOrder(heif_context* Context) {
    // A negative count becomes an empty list, and the ids are fetched only when there is at least
    // one.
    const int Count = heif_context_get_number_of_top_level_images(Context);
    std::vector<heif_item_id> Ids(size_t(std::max(Count, 0)));
    if (Count > 0) heif_context_get_list_of_top_level_image_IDs(Context, Ids.data(), Count);
    heif_item_id Primary = 0;
    if (heif_context_get_primary_image_ID(Context, &Primary).code == heif_error_Ok) {
        auto It = std::find(Ids.begin(), Ids.end(), Primary);
        // Rotating the range from begin to just past the primary moves the primary to the front
        // and keeps the others in file order: ids 5, 7, 9 with primary 9 become 9, 5, 7.
        if (It != Ids.end()) std::rotate(Ids.begin(), It, It + 1);
    }
    return Ids;
}

void TakeProfile(heif_image_handle* Handle, TIOParams& Params, TProgressRec& Progress) {
    const heif_color_profile_type Type = heif_image_handle_get_color_profile_type(Handle);
    // Only embedded ICC profiles, of the prof and rICC kinds, are taken; an nclx colour box is not
    // converted here.
    if (Type != heif_color_profile_type_prof && Type != heif_color_profile_type_rICC) return;
    const size_t Size = heif_image_handle_get_raw_color_profile_size(Handle);
    // The size is charged to the metadata budget before any buffer is allocated; a refusal
    // silently drops the profile.
    if (Size == 0 || !Progress.TakeMetadata(int64_t(Size))) return;
    std::vector<uint8_t> Profile(Size);
    if (heif_image_handle_get_raw_color_profile(Handle, Profile.data()).code == heif_error_Ok)
        Params.InputICC.LoadFromBuffer(Profile.data(), Profile.size());
}

// The first EXIF block into the EXIF fields. HEIF stores it after a 4-byte big-endian offset
// of the TIFF structure's start within the block (the "Exif", 0, 0 of JPEG, when there, lies
// in between).
void TakeEXIF(heif_image_handle* Handle, TIOParams& Params, TProgressRec& Progress) {
    heif_item_id Id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(Handle, "Exif", &Id, 1) < 1) return;
    const size_t Size = heif_image_handle_get_metadata_size(Handle, Id);
    // The block must at least hold the 4-byte offset.
    if (Size < 4 || !Progress.TakeMetadata(int64_t(Size))) return;
    std::vector<uint8_t> Block(Size);
    if (heif_image_handle_get_metadata(Handle, Id, Block.data()).code != heif_error_Ok) return;
    // Worked case: a block starting 00 00 00 06 followed by "Exif", 0, 0 gives Skip = 4 + 6 = 10,
    // so parsing starts right after those six bytes; 64-bit arithmetic keeps a huge offset from
    // wrapping.
    const uint64_t Skip = 4 + (uint64_t(Block[0]) << 24 | uint64_t(Block[1]) << 16 |
                               uint64_t(Block[2]) << 8 | uint64_t(Block[3]));
    // An offset that reaches the block's end leaves the EXIF fields untouched.
    if (Skip >= Size) return;
    ParseEXIFChunk(std::span<const uint8_t>(Block).subspan(size_t(Skip)), Params);
    // The decoder turns and mirrors the picture by the container's own transformations,
    // which is how the file shows it upright; the EXIF orientation describes the coded
    // picture and must not turn it a second time.
    if (Params.EXIF_HasEXIFData) Params.SetEXIF_Orientation(1);
}

}  // namespace

bool IEReadHEIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                TIEReadExtra& Extra) {
    // Fewer than 12 bytes cannot hold an ftyp box's size, type and major brand.
    const int64_t Size = Stream.Remaining();
    if (Size < 12) return IEFail(Progress, "HEIF: file of ", Size, " bytes is too short");
    std::vector<uint8_t> Data(static_cast<size_t>(Size));
    if (!Stream.ReadExact(Data.data(), Data.size()))
        return IEFail(Progress, "HEIF: the file cannot be read");

    // Data is declared before Context, so the context, which reads that buffer without copying it,
    // is destroyed first.
    std::unique_ptr<heif_context, TContextFree> Context(heif_context_alloc());
    if (!Context) return IEFail(Progress, "HEIF: no memory");
    // libheif refuses pictures larger than this on a side before it allocates anything.
    heif_context_set_maximum_image_size_limit(
        Context.get(), int(std::min<int64_t>({Progress.Limits.MaxWidth, Progress.Limits.MaxHeight,
                                              int64_t(1) << 30})));
    heif_error Error = heif_context_read_from_memory_without_copy(Context.get(), Data.data(),
                                                                  Data.size(), nullptr);
    if (Error.code != heif_error_Ok) return Failed(Progress, "the container cannot be read", Error);

    const std::vector<heif_item_id> Ids = PictureOrder(Context.get());
    if (Ids.empty()) return IEFail(Progress, "HEIF: the file holds no picture");
    // ImageIndex counts in PictureOrder's order, so 0 is always the primary when the file names
    // one.
    const int Index = Params.ImageIndex();
    if (Index < 0 || Index >= int(Ids.size()))
        return IEFail(Progress, "HEIF: picture ", Index, " asked for, the file has ", Ids.size());
    heif_image_handle* RawHandle = nullptr;
    Error = heif_context_get_image_handle(Context.get(), Ids[size_t(Index)], &RawHandle);
    if (Error.code != heif_error_Ok) return Failed(Progress, "picture", Error);
    std::unique_ptr<heif_image_handle, THandleFree> Handle(RawHandle);

    const int Width = heif_image_handle_get_width(Handle.get());
    const int Height = heif_image_handle_get_height(Handle.get());
    // The size limits are checked from the handle alone, before any pixel data is decoded.
    if (!IECheckImageSize(Progress, Width, Height)) return false;
    const bool HasAlpha = heif_image_handle_has_alpha_channel(Handle.get()) != 0;
    // A depth below 8, including a negative value from the library, counts as 8; only deeper
    // pictures read with NativePixelFormat keep 16 bits per sample.
    const int Bits = std::max(8, heif_image_handle_get_luma_bits_per_pixel(Handle.get()));
    const bool Deep = Bits > 8 && Params.NativePixelFormat;

    Params.Width = Params.OriginalWidth = Width;
    Params.Height = Params.OriginalHeight = Height;
    // SamplesPerPixel stays 3 even with alpha, because alpha is stored in a separate channel.
    Params.BitsPerSample = Deep ? 16 : 8;
    Params.SamplesPerPixel = 3;
    Params.ImageCount = int(Ids.size());
    if (Params.GetMetaData) {
        TakeProfile(Handle.get(), Params, Progress);
        TakeEXIF(Handle.get(), Params, Progress);
    }
    if (Progress.Aborting) return false;
    // A preview needs only the fields filled above, so decoding is skipped.
    if (Extra.Preview) return true;

    std::unique_ptr<heif_decoding_options, TOptionsFree> Options(heif_decoding_options_alloc());
    // In 8-bit mode libheif reduces deeper samples itself; in deep mode it keeps them, and the
    // loop below scales them to 16 bits.
    Options->convert_hdr_to_8bit = Deep ? 0 : 1;
    const heif_chroma Chroma =
        Deep ? (HasAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (HasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* RawImage = nullptr;
    Error = heif_decode_image(Handle.get(), &RawImage, heif_colorspace_RGB, Chroma, Options.get());
    if (Error.code != heif_error_Ok)
        return Failed(Progress, "the picture cannot be decoded", Error);
    std::unique_ptr<heif_image, TImageFree> Image(RawImage);
    int Stride = 0;
    const uint8_t* Plane =
        heif_image_get_plane_readonly(Image.get(), heif_channel_interleaved, &Stride);
    // The plane must match the handle's size, because the loops read exactly Width by Height
    // pixels from it.
    if (!Plane || heif_image_get_width(Image.get(), heif_channel_interleaved) != Width ||
        heif_image_get_height(Image.get(), heif_channel_interleaved) != Height)
        return IEFail(Progress, "HEIF: the decoder gave no picture of ", Width, " x ", Height);
    // The real sample depth, for example 10, which sets the scale used below.
    const int PlaneBits =
        heif_image_get_bits_per_pixel_range(Image.get(), heif_channel_interleaved);

    if (!Bitmap.Allocate(Width, Height, Deep ? ie48RGB : ie24RGB))
        return IEFail(Progress, "HEIF: no memory for ", Width, " x ", Height, " pixels");
    TIEBitmap* Alpha = HasAlpha ? Bitmap.GetAlphaChannel() : nullptr;
    const int Channels = HasAlpha ? 4 : 3;
    // Samples of PlaneBits bits spread over 16: 1023 becomes 65535.
    const uint32_t MaxIn = (1u << std::clamp(PlaneBits, 1, 16)) - 1;
    Progress.Begin(Height);
    for (int y = 0; y < Height; ++y) {
        const uint8_t* s = Plane + size_t(y) * size_t(Stride);
        uint8_t* a = Alpha ? Alpha->GetScanLine(y) : nullptr;
        if (Deep) {
            auto* d = reinterpret_cast<uint16_t*>(Bitmap.GetScanLine(y));
            for (int x = 0; x < Width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // Samples are little-endian byte pairs; clamping to MaxIn keeps v * 65535 plus
                    // the rounding term within 32 bits.
                    const uint32_t v = std::min<uint32_t>(s[2 * c] | (s[2 * c + 1] << 8), MaxIn);
                    // The added MaxIn / 2 rounds to nearest: 512 at 10 bits gives (512 * 65535 +
                    // 511) / 1023 = 32800.
                    d[3 * x + c] = uint16_t((v * 65535u + MaxIn / 2) / MaxIn);
                }
                if (a) {
                    // The alpha sample sits at bytes 6 and 7 of each 8-byte pixel and is scaled to
                    // 8 bits the same way; 1023 gives 255.
                    const uint32_t v = std::min<uint32_t>(s[6] | (s[7] << 8), MaxIn);
                    a[x] = uint8_t((v * 255u + MaxIn / 2) / MaxIn);
                }
                // A deep pixel spans 8 bytes with alpha and 6 bytes without.
                s += 2 * Channels;
            }
        } else {
            auto* d = reinterpret_cast<TRGB*>(Bitmap.GetScanLine(y));
            for (int x = 0; x < Width; ++x, s += Channels) {
                // The source bytes are R, G, B, and blue goes into TRGB's first member.
                d[x] = TRGB{s[2], s[1], s[0]};
                if (a) a[x] = s[3];
            }
        }
        Progress.Step();
    }
    // A non-empty InputICC is also attached to the bitmap.
    if (!Params.InputICC.IsEmpty()) Bitmap.ColorProfile().Assign(Params.InputICC);
    return true;
}

}  // namespace tessaly
