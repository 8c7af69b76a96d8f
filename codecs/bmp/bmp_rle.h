// Run-length coding of palette indices in 8-bit (RLE8) and 4-bit (RLE4) bitmap files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tessaly::bmp {

// Appends the codes of one row of palette indices (one byte per pixel, below 256 for RLE8 and
// below 16 for RLE4) to Out, end-of-line included, and returns the number of bytes appended.
// Runs are 2 to 255 pixels; one or two left-over pixels become one-pixel runs (RLE8) or one
// coded pair (RLE4); longer stretches become absolute groups of 3 to 255 pixels.
size_t EncodeRLE8Row(std::span<const uint8_t> Row, std::vector<uint8_t>& Out);
size_t EncodeRLE4Row(std::span<const uint8_t> Row, std::vector<uint8_t>& Out);

// Called once for every row of the picture, in file order (0 = first stored row), with Width
// palette indices; pixels the codes never reach are index 0.
using TRLERowFunc = std::function<void(int FileRow, const uint8_t* Indices)>;
// Called at every end-of-line code with the number of rows finished; false stops decoding.
using TRLELineFunc = std::function<bool(int RowsDone)>;

enum class TRLEResult {
    Done,     // end-of-bitmap or last row finished
    RanOut,   // the block ends before either: the rows not reached are delivered all 0
    Aborted,  // OnLine asked to stop
    Corrupt,  // an absolute group or a delta leaves the picture, or a group is cut short
};

// Decodes a whole compressed pixel block of a Width x Height picture. Decoding ends at the
// end-of-bitmap code, after the last row, or where the block runs out (RanOut); rows not
// reached are still delivered (all index 0). Runs beyond the end of a row are clipped: RLE4 drops
// the extra pixels; RLE8 writes them into the row's last pixel, so the last value given for the row
// wins. Absolute groups that do not fit the row, deltas that move beyond the last column or row,
// and absolute groups cut off by the end of the block make the data corrupt: decoding stops there
// and the remaining rows are not delivered.
TRLEResult DecodeRLE8(std::span<const uint8_t> Block, int Width, int Height,
                      const TRLERowFunc& OnRow, const TRLELineFunc& OnLine);
TRLEResult DecodeRLE4(std::span<const uint8_t> Block, int Width, int Height,
                      const TRLERowFunc& OnRow, const TRLELineFunc& OnLine);

}  // namespace tessaly::bmp
