// Flate coding of image rows for PDF's FlateDecode filter with the PNG predictors
// (/DecodeParms << /Predictor 15 >>): each row is written with the PNG filter that suits it
// best, then the rows go through zlib as one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/tiff/tiff_deflate_encode.h"

namespace tessaly {

// The PNG filter types, in the order of their type byte.
enum class TIEPngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Writes Row filtered with Filter into Out (Row.size() bytes, without the type byte). Prior
// is the row above (all zero for the first row); BytesPerPixel is the distance to the byte
// on the left (bytes before the first pixel count as zero). Prior must be as long as Row.
void IEPngFilterRow(TIEPngFilter Filter, std::span<const uint8_t> Row,
                    std::span<const uint8_t> Prior, size_t BytesPerPixel, uint8_t* Out);

// Feeds rows of RowBytes bytes (BytesPerPixel bytes per pixel) into one zlib stream, each row
// preceded by its filter type byte, and appends the compressed bytes to Out as zlib gives
// them; the caller may take the bytes out of Out (and clear it) between calls. The filter of
// a row is the one whose output has the smallest sum of absolute values (each byte read as
// a signed difference), the heuristic PNG encoders use; ties go to the lower type. Finish
// ends the stream after the last row. AddRow and Finish return false when zlib fails.
class TIEPDFFlateEncoder {
  public:
    TIEPDFFlateEncoder(size_t BytesPerPixel, size_t RowBytes, std::vector<uint8_t>& Out);
    bool AddRow(std::span<const uint8_t> Row);
    bool Finish() { return fDeflate.Finish(); }

  private:
    size_t fBytesPerPixel;
    std::vector<uint8_t> fPrior;     // the row above, unfiltered
    std::vector<uint8_t> fFiltered;  // type byte and filtered row of the best filter so far
    std::vector<uint8_t> fTrial;     // the filter being tried
    TTIFFDeflateEncoder fDeflate;
};

}  // namespace tessaly
