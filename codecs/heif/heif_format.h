// What the HEIF family's reader, writer and content tests share: the brands of the "ftyp" box
// that tell HEIC from AVIF, the owners of libheif's objects, and its errors as reasons.
#pragma once

#include <libheif/heif.h>

#include <cstdint>
#include <memory>
#include <span>

#include "io/progress.h"

namespace tessaly {

// The coding of a HEIF file's pictures, as its "ftyp" brands say.
enum class THeifKind {
    None,  // no ftyp box first, or no brand of either
    HEIC,  // HEVC-coded pictures (and the other HEIF brands: AVC, JPEG, generic mif1)
    AVIF,  // AV1-coded pictures
};

// The kind of the file whose first bytes are Head: an "ftyp" box whose major brand is one of
// AVIF's (avif, avis) or HEIF's (heic, heix, hevc, hevx, heim, heis, hevm, hevs, mif1, msf1,
// avci); a generic major brand (mif1, msf1, miaf) with avif or avis among the compatible
// brands is AVIF, as libheif decodes it.
THeifKind HeifKindOf(std::span<const uint8_t> Head);

// The pictures that grid and overlay pictures of the file are made of: the references of type
// "dimg" in the item reference box of the top-level "meta" box, counted without decoding
// anything (libheif 1.15 does not say how many tiles a picture has). 0 when there are none
// or the boxes cannot be read (libheif then says what is wrong).
int64_t HeifDerivedTiles(std::span<const uint8_t> File);

// Items (pictures, tiles, metadata blocks) the top-level "meta" box declares: the larger of
// the counts of its item information and item location boxes; 0 when there are none or the
// boxes cannot be read.
int64_t HeifItemCount(std::span<const uint8_t> File);

// The name a reason starts with for a file of that kind ("AVIF" or "HEIF").
const char* HeifKindName(THeifKind Kind);

struct THeifContextFree {
    void operator()(heif_context* C) const { heif_context_free(C); }
};
struct THeifHandleFree {
    void operator()(heif_image_handle* H) const { heif_image_handle_release(H); }
};
struct THeifImageFree {
    void operator()(heif_image* I) const { heif_image_release(I); }
};
struct THeifEncoderFree {
    void operator()(heif_encoder* E) const { heif_encoder_release(E); }
};
using THeifContext = std::unique_ptr<heif_context, THeifContextFree>;
using THeifHandle = std::unique_ptr<heif_image_handle, THeifHandleFree>;
using THeifImage = std::unique_ptr<heif_image, THeifImageFree>;
using THeifEncoder = std::unique_ptr<heif_encoder, THeifEncoderFree>;

// Fails (IEFail) with "NAME: WHAT: libheif's message".
bool HeifFailed(TProgressRec& Progress, const char* Name, const char* What,
                const heif_error& Error);

}  // namespace tessaly
