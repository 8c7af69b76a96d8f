/*
 * Filters image rows with the PNG predictors and deflates them. For each row, AddRow tries every
 * filter from None to Paeth into fTrial and swaps the cheapest into fFiltered. It then keeps the
 * unfiltered row in fPrior for the next row and hands the type byte and filtered bytes to deflate.
 */
#include "codecs/pdf/pdf_flate.h"

#include <cstdlib>

namespace tessaly {

namespace {

// Returns the neighbour nearest to Left+Above-UpperLeft, preferring Left, then Above. Example:
// Left 10, Above 20, UpperLeft 15 give p 15 and distances 5, 5, 0, so UpperLeft wins.
uint8_t Paeth(int Left, int Above, int UpperLeft) {
    const int p = Left + Above - UpperLeft;
    const int pa = std::abs(p - Left), pb = std::abs(p - Above), pc = std::abs(p - UpperLeft);
    if (pa <= pb && pa <= pc) return uint8_t(Left);
    return uint8_t(pb <= pc ? Above : UpperLeft);
}

// The sum of the bytes read as signed differences, the smaller the better for zlib.
uint64_t Cost(const uint8_t* Data, size_t Count) {
    uint64_t sum = 0;
    // Bytes 0..127 count as themselves and 128..255 as 256 minus the byte, so 255 (a difference of
    // -1) costs 1.
    for (size_t i = 0; i < Count; ++i) sum += Data[i] < 128 ? Data[i] : 256 - Data[i];
    return sum;
}

}  // namespace

void IEPngFilterRow(TIEPngFilter Filter, std::span<const uint8_t> Row,
                    std::span<const uint8_t> Prior, size_t BytesPerPixel, uint8_t* Out) {
    const size_t n = Row.size();
    for (size_t i = 0; i < n; ++i) {
        const int left = i >= BytesPerPixel ? Row[i - BytesPerPixel] : 0;
        const int above = Prior[i];
        const int upperLeft = i >= BytesPerPixel ? Prior[i - BytesPerPixel] : 0;
        int predicted = 0;
        switch (Filter) {
            case TIEPngFilter::None:
                break;
            case TIEPngFilter::Sub:
                predicted = left;
                break;
            case TIEPngFilter::Up:
                predicted = above;
                break;
            case TIEPngFilter::Average:
                predicted = (left + above) / 2;
                break;
            case TIEPngFilter::Paeth:
                predicted = Paeth(left, above, upperLeft);
                break;
        }
        Out[i] = uint8_t(Row[i] - predicted);
    }
}

TIEPDFFlateEncoder::TIEPDFFlateEncoder(size_t BytesPerPixel, size_t RowBytes,
                                       std::vector<uint8_t>& Out)
    : fBytesPerPixel(BytesPerPixel),
      fPrior(RowBytes, 0),
      fFiltered(RowBytes + 1),
      fTrial(RowBytes + 1),
      fDeflate(1, Out) {}

bool TIEPDFFlateEncoder::AddRow(std::span<const uint8_t> Row) {
    // A row of the wrong length is refused before fPrior changes, so the stream state is kept.
    if (Row.size() != fPrior.size()) return false;
    uint64_t best = UINT64_MAX;
    for (uint8_t type = 0; type <= uint8_t(TIEPngFilter::Paeth); ++type) {
        fTrial[0] = type;
        IEPngFilterRow(TIEPngFilter(type), Row, fPrior, fBytesPerPixel, fTrial.data() + 1);
        const uint64_t cost = Cost(fTrial.data() + 1, Row.size());
        if (cost < best) {
            best = cost;
            // The swap keeps the best output without copying; the strict less-than leaves ties to
            // the lower type.
            fFiltered.swap(fTrial);
        }
    }
    fPrior.assign(Row.begin(), Row.end());
    return fDeflate.Add(fFiltered);
}

}  // namespace tessaly
