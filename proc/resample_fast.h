// Fast loops of the 24-bit general filtered path, with results identical to the plain loops.
// Each contributor list becomes a dense run of 16-bit weights over consecutive source
// positions (weights of a position that the edge mirroring reached twice are added, which
// leaves every integer sum unchanged), and the vector loops divide exactly (see
// resample_avx2.cpp). Positions whose numbers do not fit those bounds take the scalar loop.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "proc/resample.h"

namespace tessaly {

struct TResampleDenseTable {
    // Per destination position: first source position, number of dense taps, taps padded to
    // the vector group, offset into Weights, weight sum, and whether the vector loop may take
    // the position.
    std::vector<int32_t> First, Count, Taps, Offset, WeightSum;
    std::vector<uint8_t> Vector;
    std::vector<int32_t> Weights;
    // Horizontal pass with AVX2: per position and group of 4 taps, 16 weights in the vector
    // loop's lane order; per position the reciprocal of the weight sum that the vector loops
    // multiply by (see resample_avx2.cpp).
    std::vector<int16_t> Lanes;
    std::vector<float> Reciprocal;
    // Positions whose weights fit the byte loops (see resample_avx2.cpp): every weight within
    // -127..127 and each pair of taps 2k, 2k + 1 at most 128 in absolute sum, so that a pair of
    // 8-bit products never leaves the 16-bit range. Reductions by about 4 or more qualify.
    // Horizontal pass: per group of 8 taps 32 weight bytes in its loop's order, from
    // ByteOffset[i] * 32 in ByteLanes.
    std::vector<uint8_t> Narrow;
    std::vector<int32_t> ByteOffset;
    std::vector<int8_t> ByteLanes;
    int Positions = 0;
    bool UseAVX2 = false;
    // The level whose byte loops run the pass (with UseAVX2): rvAVX2 or one of the VNNI
    // levels, the highest the request allows and the processor has.
    TResampleVector Level = rvScalar;
};

// Bytes that the horizontal vector loops may read beyond either end of a row (at most 4
// before it and 25 after it), where the rows lie in a buffer that leaves that much room.
inline constexpr int kResampleRowSlack = 32;

// Dense table for a pass from SrcSize positions; Group is the padding granule (4 for the
// horizontal pass, 2 for the vertical one). Horizontal: the vector loops read whole vectors at
// each group of pixels, which must stay inside a row of SrcSize pixels unless RowSlack says
// that every row may be read kResampleRowSlack bytes beyond both its ends; the bytes read
// there meet zero weights.
TResampleDenseTable BuildDenseTable(const TResampleContributors& List, int SrcSize, int Group,
                                    bool Horizontal, TResampleVector Vector, bool RowSlack = false);

// Horizontal pass over RowCount rows: In rows hold the source pixels (3 bytes each), Out rows
// receive Table.Positions pixels.
void HorizontalPass24Fast(const uint8_t* const* In, uint8_t* const* Out, int RowCount,
                          const TResampleDenseTable& Table);

// Destination row R of the vertical pass: Rows are the intermediate picture's rows of Width
// pixels (3 bytes each).
void VerticalPass24Fast(const uint8_t* const* Rows, uint8_t* Out, int Width, int R,
                        const TResampleDenseTable& Table);

// The whole vertical pass into D (ie24RGB, Table.Positions rows of D's width), split into
// consecutive bands of destination rows over Workers threads; each thread writes its own rows
// of D. Progress (when set) is reported by the first band, as a percentage of its rows.
void VerticalPass24Threads(const uint8_t* const* Rows, TIEBitmap& D,
                           const TResampleDenseTable& Table, int Workers,
                           const std::function<void(int)>& Progress);

// What the horizontal vector loops multiply by in place of dividing by WeightSum (not 0): the
// smallest float at or above 1 / |WeightSum|, with WeightSum's sign. For every integer X with
// |X| < 2^21 the product X times it, truncated, is X / WeightSum truncated (see
// resample_avx2.cpp).
float ResampleReciprocal(int32_t WeightSum);

// One destination pixel I of a horizontal row by the scalar loop.
void HorizontalPixelScalar(const uint8_t* In, uint8_t* Out, const TResampleDenseTable& Table,
                           int I);

// Vector loops (resample_avx2.cpp); used only when the processor has AVX2.
bool ResampleHaveAVX2();
// Fills Table.Lanes and Table.Reciprocal and, for the Narrow positions, Table.ByteLanes and
// Table.ByteOffset.
void HorizontalLanesAVX2(TResampleDenseTable& Table);
void HorizontalRowAVX2(const uint8_t* In, uint8_t* Out, const TResampleDenseTable& Table);
// Four rows: In[0..3] into Out[0..3].
void HorizontalRows4AVX2(const uint8_t* const* In, uint8_t* const* Out,
                         const TResampleDenseTable& Table);
void VerticalRowAVX2(const uint8_t* const* Rows, uint8_t* Out, int Width, int R,
                     const TResampleDenseTable& Table);
// The same from byte X of the row on, without the byte loop: the rest of a row whose start
// the byte loop of another level has written.
void VerticalRowFromAVX2(const uint8_t* const* Rows, uint8_t* Out, int Width, int R,
                         const TResampleDenseTable& Table, size_t X);

// HorizontalRows4AVX2 and VerticalRowAVX2 with AVX-VNNI (resample_vnni.cpp); used only when
// the processor has it.
bool ResampleHaveAVXVNNI();
void HorizontalRows4VNNI(const uint8_t* const* In, uint8_t* const* Out,
                         const TResampleDenseTable& Table);
void VerticalRowVNNI(const uint8_t* const* Rows, uint8_t* Out, int Width, int R,
                     const TResampleDenseTable& Table);
// The same with AVX512-VNNI and AVX512-VL (resample_avx512vnni.cpp); used only when the
// processor has both.
bool ResampleHaveAVX512VNNI();
void HorizontalRows4VNNI512(const uint8_t* const* In, uint8_t* const* Out,
                            const TResampleDenseTable& Table);
void VerticalRowVNNI512(const uint8_t* const* Rows, uint8_t* Out, int Width, int R,
                        const TResampleDenseTable& Table);

}  // namespace tessaly
