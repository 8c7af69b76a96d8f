// JPEG-compressed TIFF data: a strip or tile of compression 7 (with the JPEGTables of its
// directory), and the old-style JPEG stream of compression 6 put together from the
// interchange-format block and the strips.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaly {

// How the samples of a JPEG block are to be delivered.
struct TTIFFJpegBlock {
    // The page's photometric interpretation: YCbCr (6) with three components is converted
    // to R, G, B; every other kind comes out as the samples were coded.
    int Photometric = 2;
    // Components the block must hold (samples per pixel, or 1 for a plane of planar data).
    int Components = 3;
    // The block's size: rows and columns beyond what the JPEG holds stay 0, JPEG rows and
    // columns beyond it are dropped.
    int Width = 0, Height = 0;
    // Chroma upsampled by the library's smooth filter; off, each chroma sample covers its
    // pixels as a block (as old-style JPEG pages are drawn).
    bool FancyUpsampling = true;
    // Stops a hostile stream from making the library take more than this for its buffers.
    long MaxMemory = 256L << 20;
};

// Decodes Data (optionally after the abbreviated table stream Tables) into Out, sized
// Height x Width x Components bytes, interleaved. False with Why on a stream the JPEG library
// refuses or whose component count or precision does not match. Data that ends early gives
// the rows it holds and the library's filler after them, as in libtiff: strips written
// without their end-of-image marker are common and read whole this way. Damaged coded data
// (a bad Huffman code, a marker inside the data) decode on; Damage then gets the library's
// words for it (empty otherwise).
bool TIFFDecodeJpegBlock(std::span<const uint8_t> Tables, std::span<const uint8_t> Data,
                         const TTIFFJpegBlock& Block, std::vector<uint8_t>& Out, std::string& Why,
                         std::string* Damage = nullptr);

// Width, height and component count from the frame header of a JPEG stream that starts with
// SOI; false when none comes before the first scan.
bool TIFFJpegFrameSize(std::span<const uint8_t> Stream, int& Width, int& Height, int& Components);

// Builds a complete JPEG stream of an old-style JPEG page from its interchange-format block
// (tag 513, which holds either a whole stream or the tables and frame header) and its
// strips: when the block has no scan of its own, the strips follow it as one scan whose
// restart markers separate the strips of RowsPerStrip rows (each strip of such a file is
// coded on its own). An empty result means the page cannot be put together; Why says why.
std::vector<uint8_t> TIFFBuildOldJpegStream(std::span<const uint8_t> Interchange,
                                            const std::vector<std::vector<uint8_t>>& Strips,
                                            int64_t RowsPerStrip, std::string& Why);

}  // namespace tessaly
