// Reading HEIF and AVIF files: libheif parses the container from memory and decodes the
// picture asked for (HEVC through libde265, AV1 through dav1d or aom) into interleaved RGB,
// which is copied into the picture's rows.
#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/heif/heif_codec.h"
#include "codecs/heif/heif_colour.h"
#include "codecs/heif/heif_format.h"
#include "codecs/tiff/exif_block.h"

namespace tessaly {

namespace {

// The top-level pictures with the primary first, then the others in file order.
std::vector<heif_item_id> PictureOrder(heif_context* Context) {
    const int Count = heif_context_get_number_of_top_level_images(Context);
    std::vector<heif_item_id> Ids(size_t(std::max(Count, 0)));
    if (Count > 0) heif_context_get_list_of_top_level_image_IDs(Context, Ids.data(), Count);
    heif_item_id Primary = 0;
    if (heif_context_get_primary_image_ID(Context, &Primary).code == heif_error_Ok) {
        auto It = std::find(Ids.begin(), Ids.end(), Primary);
        if (It != Ids.end()) std::rotate(Ids.begin(), It, It + 1);
    }
    return Ids;
}

// The ICC profile, or one made from the colour box's code points (heif_colour.h).
void TakeProfile(heif_image_handle* Handle, TIOParams& Params, TProgressRec& Progress) {
    const heif_color_profile_type Type = heif_image_handle_get_color_profile_type(Handle);
    std::vector<uint8_t> Profile;
    if (Type == heif_color_profile_type_prof || Type == heif_color_profile_type_rICC) {
        const size_t Size = heif_image_handle_get_raw_color_profile_size(Handle);
        if (Size == 0 || !Progress.TakeMetadata(int64_t(Size))) return;
        Profile.resize(Size);
        if (heif_image_handle_get_raw_color_profile(Handle, Profile.data()).code != heif_error_Ok)
            return;
    } else if (Type == heif_color_profile_type_nclx) {
        // libheif may hand out the colour box and still report an error (code points it
        // does not know), so what it gave is freed either way.
        heif_color_profile_nclx* Nclx = nullptr;
        const bool Ok = heif_image_handle_get_nclx_color_profile(Handle, &Nclx).code == heif_error_Ok;
        std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> Owned(
            Nclx, heif_nclx_color_profile_free);
        if (!Ok || !Nclx) return;
        Profile = ProfileOfNclx(*Nclx);
        if (Profile.empty() || !Progress.TakeMetadata(int64_t(Profile.size()))) return;
    }
    if (!Profile.empty()) Params.InputICC.LoadFromBuffer(Profile.data(), Profile.size());
}

// The first EXIF block into the EXIF fields. HEIF stores it after a 4-byte big-endian offset
// of the TIFF structure's start within the block (the "Exif", 0, 0 of JPEG, when there, lies
// in between).
void TakeEXIF(heif_image_handle* Handle, TIOParams& Params, TProgressRec& Progress) {
    heif_item_id Id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(Handle, "Exif", &Id, 1) < 1) return;
    const size_t Size = heif_image_handle_get_metadata_size(Handle, Id);
    if (Size < 4 || !Progress.TakeMetadata(int64_t(Size))) return;
    std::vector<uint8_t> Block(Size);
    if (heif_image_handle_get_metadata(Handle, Id, Block.data()).code != heif_error_Ok) return;
    const uint64_t Skip = 4 + (uint64_t(Block[0]) << 24 | uint64_t(Block[1]) << 16 |
                               uint64_t(Block[2]) << 8 | uint64_t(Block[3]));
    if (Skip >= Size) return;
    ParseEXIFChunk(std::span<const uint8_t>(Block).subspan(size_t(Skip)), Params);
    // The decoder turns and mirrors the picture by the container's own transformations,
    // which is how the file shows it upright; the EXIF orientation describes the coded
    // picture and must not turn it a second time.
    if (Params.EXIF_HasEXIFData) Params.SetEXIF_Orientation(1);
}

// The XMP packet: a "mime" metadata block of type application/rdf+xml.
void TakeXMP(heif_image_handle* Handle, TIOParams& Params, TProgressRec& Progress) {
    const int Count = heif_image_handle_get_number_of_metadata_blocks(Handle, "mime");
    if (Count <= 0) return;
    std::vector<heif_item_id> Ids(size_t(std::min(Count, 64)));
    const int Listed = heif_image_handle_get_list_of_metadata_block_IDs(Handle, "mime", Ids.data(),
                                                                        int(Ids.size()));
    for (int i = 0; i < Listed; ++i) {
        const char* Type = heif_image_handle_get_metadata_content_type(Handle, Ids[size_t(i)]);
        if (!Type || std::string_view(Type) != "application/rdf+xml") continue;
        const size_t Size = heif_image_handle_get_metadata_size(Handle, Ids[size_t(i)]);
        if (Size == 0 || !Progress.TakeMetadata(int64_t(Size))) return;
        std::string Packet(Size, '\0');
        if (heif_image_handle_get_metadata(Handle, Ids[size_t(i)], Packet.data()).code ==
            heif_error_Ok)
            Params.XMP_Info = std::move(Packet);
        return;
    }
}

// Decoded bytes per byte of file beyond which a large picture is taken for a bomb: AV1 and
// HEVC photos come to 10 to 100, flat screenshots to a few thousand; only pictures of one
// colour go far beyond.
constexpr int64_t kHeifMaxRatio = 4096;
// Up to this many decoded bytes (some 60 million pixels of RGBA) a picture may come from any
// file, however small.
constexpr int64_t kFreeDecodedBytes = int64_t(256) << 20;

// Items a file may declare. libheif 1.15 spends time quadratic in their number while it reads
// the container (0.17 s for 1000 items, 0.75 s for 2000, 4 s for 5000 on a desktop core);
// a phone's 48-megapixel photo has some 100 (its tiles, thumbnail, depth map and metadata).
constexpr int64_t kMaxItems = 1024;

// Opens the container with libheif's own limit set from the load limits, so that a picture
// declaring a larger side fails before anything is allocated for it.
bool OpenContainer(const std::vector<uint8_t>& Data, THeifContext& Context, const char* Name,
                   TProgressRec& Progress) {
    Context.reset(heif_context_alloc());
    if (!Context) return IEFail(Progress, Name, ": no memory");
    heif_context_set_maximum_image_size_limit(
        Context.get(), int(std::min<int64_t>({Progress.Limits.MaxWidth, Progress.Limits.MaxHeight,
                                              int64_t(1) << 30})));
    const heif_error Error = heif_context_read_from_memory_without_copy(Context.get(), Data.data(),
                                                                        Data.size(), nullptr);
    if (Error.code != heif_error_Ok)
        return HeifFailed(Progress, Name, "the container cannot be read", Error);
    return true;
}

// Pixels a tile of a grid picture has at the least on average. Each tile is decoded on its
// own, so a grid of thousands of small tiles costs as much as thousands of pictures; real
// files use tiles of 256 x 256 or 512 x 512 (and libheif puts every picture it writes in a
// grid of one tile). Up to kFreeTiles tiles (decoded in milliseconds) any picture may have.
constexpr int64_t kMinTilePixels = 128 * 128;
constexpr int64_t kFreeTiles = 256;

// The picture's size against the load limits, what decoding it takes against what the file
// can plausibly hold, and the tiles of grid pictures against the picture's size, before
// libheif allocates or decodes anything.
bool CheckSize(heif_image_handle* Handle, bool HasAlpha, const std::vector<uint8_t>& File,
               const char* Name, TProgressRec& Progress) {
    const int64_t Width = heif_image_handle_get_width(Handle);
    const int64_t Height = heif_image_handle_get_height(Handle);
    if (!IECheckImageSize(Progress, Width, Height)) return false;
    const int64_t Pixels = Width * Height;  // bounded by IECheckImageSize
    const int64_t Decoded = Pixels * (HasAlpha ? 4 : 3);
    const int64_t FileBytes = int64_t(File.size());
    if (Decoded > kFreeDecodedBytes &&
        !IECheckDataRatio(Progress, Decoded, FileBytes, kHeifMaxRatio))
        return false;
    const int64_t Tiles = HeifDerivedTiles(File);
    if (Tiles > Progress.Limits.MaxFrames ||
        (Tiles > kFreeTiles && Tiles > Pixels / kMinTilePixels))
        return IEFail(Progress, Name, ": ", Tiles, " tiles for a picture of ", Width, " x ",
                      Height);
    return true;
}

// Copies the decoded interleaved rows (8-bit RGB(A), or little-endian 16-bit words holding
// PlaneBits bits) into the picture (48-bit with Deep, else 24-bit) and its alpha channel.
void CopyRows(const uint8_t* Plane, int Stride, int PlaneBits, bool Deep, TIEBitmap& Bitmap,
              TIEBitmap* Alpha, TProgressRec& Progress) {
    const int Width = Bitmap.Width(), Height = Bitmap.Height();
    const int Channels = Alpha ? 4 : 3;
    // Samples of PlaneBits bits spread over 16 or 8, rounded: 1023 becomes 65535 or 255.
    const uint32_t MaxIn = (1u << std::clamp(PlaneBits, 1, 16)) - 1;
    const uint32_t MaxOut = Deep ? 65535u : 255u;
    auto Sample = [MaxIn](const uint8_t* s, uint32_t Max) {
        const uint32_t v = std::min<uint32_t>(s[0] | (s[1] << 8), MaxIn);
        return (v * Max + MaxIn / 2) / MaxIn;
    };
    Progress.Begin(Height);
    for (int y = 0; y < Height; ++y) {
        const uint8_t* s = Plane + size_t(y) * size_t(Stride);
        uint8_t* a = Alpha ? Alpha->GetScanLine(y) : nullptr;
        if (PlaneBits > 8) {
            uint8_t* Row = Bitmap.GetScanLine(y);
            for (int x = 0; x < Width; ++x, s += 2 * Channels) {
                if (Deep) {
                    auto* d = reinterpret_cast<uint16_t*>(Row) + 3 * x;
                    for (int c = 0; c < 3; ++c) d[c] = uint16_t(Sample(s + 2 * c, MaxOut));
                } else {
                    TRGB& d = reinterpret_cast<TRGB*>(Row)[x];
                    d = TRGB{uint8_t(Sample(s + 4, 255)), uint8_t(Sample(s + 2, 255)),
                             uint8_t(Sample(s, 255))};
                }
                if (a) a[x] = uint8_t(Sample(s + 6, 255));
            }
        } else {
            auto* d = reinterpret_cast<TRGB*>(Bitmap.GetScanLine(y));
            for (int x = 0; x < Width; ++x, s += Channels) {
                d[x] = TRGB{s[2], s[1], s[0]};
                if (a) a[x] = s[3];
            }
        }
        Progress.Step();
    }
}

}  // namespace

bool IEReadHEIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                TIEReadExtra& Extra) {
    const int64_t Size =
        Extra.DataSize >= 0 ? std::min(Extra.DataSize, Stream.Remaining()) : Stream.Remaining();
    if (Size < 12) return IEFail(Progress, "HEIF: file of ", Size, " bytes is too short");
    std::vector<uint8_t> Data(static_cast<size_t>(Size));
    if (!Stream.ReadExact(Data.data(), Data.size()))
        return IEFail(Progress, "HEIF: the file cannot be read");
    const char* Name = HeifKindName(HeifKindOf(Data));

    const int64_t Items = HeifItemCount(Data);
    if (Items > kMaxItems)
        return IEFail(Progress, Name, ": ", Items, " items in the file, more than the limit of ",
                      kMaxItems);
    THeifContext Context;
    if (!OpenContainer(Data, Context, Name, Progress)) return false;
    const std::vector<heif_item_id> Ids = PictureOrder(Context.get());
    if (Ids.empty()) return IEFail(Progress, Name, ": the file holds no picture");
    if (int64_t(Ids.size()) > Progress.Limits.MaxFrames)
        return IEFail(Progress, Name, ": ", Ids.size(), " pictures, more than the limit of ",
                      Progress.Limits.MaxFrames);
    const int Index = Params.ImageIndex();
    if (Index < 0 || Index >= int(Ids.size()))
        return IEFail(Progress, Name, ": picture ", Index, " asked for, the file has ", Ids.size());
    heif_image_handle* RawHandle = nullptr;
    heif_error Error = heif_context_get_image_handle(Context.get(), Ids[size_t(Index)], &RawHandle);
    if (Error.code != heif_error_Ok) return HeifFailed(Progress, Name, "picture", Error);
    THeifHandle Handle(RawHandle);

    const int Width = heif_image_handle_get_width(Handle.get());
    const int Height = heif_image_handle_get_height(Handle.get());
    const bool HasAlpha = heif_image_handle_has_alpha_channel(Handle.get()) != 0;
    if (!CheckSize(Handle.get(), HasAlpha, Data, Name, Progress)) return false;
    const int Bits = std::max(8, heif_image_handle_get_luma_bits_per_pixel(Handle.get()));
    const bool Deep = Bits > 8 && Params.NativePixelFormat;

    Params.Width = Params.OriginalWidth = Width;
    Params.Height = Params.OriginalHeight = Height;
    Params.BitsPerSample = Deep ? 16 : 8;
    Params.SamplesPerPixel = 3;
    Params.ImageCount = int(Ids.size());
    if (Params.GetMetaData) {
        TakeProfile(Handle.get(), Params, Progress);
        TakeEXIF(Handle.get(), Params, Progress);
        TakeXMP(Handle.get(), Params, Progress);
    }
    if (Progress.Aborting) return false;
    if (Extra.Preview) return true;

    std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> Options(
        heif_decoding_options_alloc(), heif_decoding_options_free);
    if (!Options) return IEFail(Progress, Name, ": no memory");
    // Deeper samples come as they are and are rounded to 8 bits here (libheif would cut them).
    const bool DeepPlane = Bits > 8;
    Options->convert_hdr_to_8bit = 0;
    const heif_chroma Chroma =
        DeepPlane
            ? (HasAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
            : (HasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* RawImage = nullptr;
    Error = heif_decode_image(Handle.get(), &RawImage, heif_colorspace_RGB, Chroma, Options.get());
    if (Error.code != heif_error_Ok)
        return HeifFailed(Progress, Name, "the picture cannot be decoded", Error);
    THeifImage Image(RawImage);
    int Stride = 0;
    const uint8_t* Plane =
        heif_image_get_plane_readonly(Image.get(), heif_channel_interleaved, &Stride);
    if (!Plane || heif_image_get_width(Image.get(), heif_channel_interleaved) != Width ||
        heif_image_get_height(Image.get(), heif_channel_interleaved) != Height)
        return IEFail(Progress, Name, ": the decoder gave no picture of ", Width, " x ", Height);
    const int PlaneBits =
        heif_image_get_bits_per_pixel_range(Image.get(), heif_channel_interleaved);
    if ((PlaneBits > 8) != DeepPlane || PlaneBits > 16)
        return IEFail(Progress, Name, ": the decoder gave samples of ", PlaneBits, " bits");

    if (!Bitmap.Allocate(Width, Height, Deep ? ie48RGB : ie24RGB))
        return IEFail(Progress, Name, ": no memory for ", Width, " x ", Height, " pixels");
    TIEBitmap* Alpha = HasAlpha ? Bitmap.GetAlphaChannel() : nullptr;
    if (HasAlpha && !Alpha) return IEFail(Progress, Name, ": no memory for the alpha channel");
    CopyRows(Plane, Stride, PlaneBits, Deep, Bitmap, Alpha, Progress);
    if (!Params.InputICC.IsEmpty()) Bitmap.ColorProfile().Assign(Params.InputICC);
    return true;
}

}  // namespace tessaly
