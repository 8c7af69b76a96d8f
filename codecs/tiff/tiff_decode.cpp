/*
 * Decodes the byte-level layers of TIFF strip data, all in caller-owned buffers. It inflates a
 * zlib stream into a buffer capped at a given size, and undoes the horizontal and floating-point
 * predictors in place, row by row. It also reverses the bit order of each byte for FillOrder 2.
 * The functions share no state. The predictor functions expect rows that are already decompressed
 * and laid out at a stride of RowBytes.
 */
#include "codecs/tiff/tiff_decode.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace tessaly {

TInflateResult TIFFInflate(std::span<const uint8_t> Input, std::vector<uint8_t>& Output,
                           size_t MaxOutput) {
    // Output is filled to MaxOutput zeros up front so zlib can write straight into it. It is cut
    // back to OutPos at the end, so a short stream leaves exactly the decoded bytes.
    Output.assign(MaxOutput, 0);
    z_stream Z{};
    if (inflateInit(&Z) != Z_OK) {
        Output.clear();
        return TInflateResult::Failed;
    }
    size_t InPos = 0, OutPos = 0;
    int Rc = Z_OK;
    while (OutPos < MaxOutput) {
        // avail_in and avail_out are 32-bit uInt fields, so spans longer than UINT_MAX are fed in
        // slices. Progress is counted from how much of each slice zlib left unused.
        const size_t InChunk = std::min<size_t>(Input.size() - InPos, UINT_MAX);
        const size_t OutChunk = std::min<size_t>(MaxOutput - OutPos, UINT_MAX);
        Z.next_in = const_cast<Bytef*>(Input.data() + InPos);
        Z.avail_in = uInt(InChunk);
        Z.next_out = Output.data() + OutPos;
        Z.avail_out = uInt(OutChunk);
        Rc = inflate(&Z, Z_NO_FLUSH);
        InPos += InChunk - Z.avail_in;
        OutPos += OutChunk - Z.avail_out;
        // Z_STREAM_END leaves the loop here as well as any error; only Z_OK carries on.
        if (Rc != Z_OK) break;
        // With all input consumed and output room left, inflate cannot progress, and the loop
        // would spin on empty input. Recording Z_BUF_ERROR makes the result Truncated, unless the
        // output happened to be full.
        if (Z.avail_in == 0 && InPos >= Input.size() && Z.avail_out != 0) {
            Rc = Z_BUF_ERROR;  // all input used, the stream not finished
            break;
        }
    }
    inflateEnd(&Z);
    Output.resize(OutPos);
    // A full buffer counts as Done even if the stream holds more. For example, with MaxOutput 1000
    // and a stream that would give 5000 bytes, the loop stops at 1000 and the rest is ignored.
    if (Rc == Z_STREAM_END || OutPos == MaxOutput) return TInflateResult::Done;
    return TInflateResult::Truncated;
}

namespace {

// Builds T from sizeof(T) bytes, taking byte i or its mirror according to the byte order. For
// example, bytes 12 34 read big-endian as uint16_t give 0x1234.
template <typename T>
T Load(const uint8_t* P, bool LE) {
    T V = 0;
    for (size_t i = 0; i < sizeof(T); ++i) V |= T(P[LE ? i : sizeof(T) - 1 - i]) << (8 * i);
    return V;
}
template <typename T>
void Store(uint8_t* P, T V, bool LE) {
    for (size_t i = 0; i < sizeof(T); ++i) P[LE ? i : sizeof(T) - 1 - i] = uint8_t(V >> (8 * i));
}

// Pixel 0 is stored as is. Each later sample adds the same sample of the previous pixel, which is
// already restored because x rises, wrapping modulo 2^bits.
template <typename T>
void UndoRow(uint8_t* Row, int Width, int Samples, bool LE) {
    const size_t Stride = size_t(Samples) * sizeof(T);
    for (int x = 1; x < Width; ++x) {
        uint8_t* P = Row + size_t(x) * Stride;
        for (int s = 0; s < Samples; ++s) {
            uint8_t* Cur = P + size_t(s) * sizeof(T);
            Store<T>(Cur, T(Load<T>(Cur, LE) + Load<T>(Cur - Stride, LE)), LE);
        }
    }
}

// 8-bit samples, S of them per pixel: each sample's running sum stays in a register, rather
// than being stored and loaded again for the next pixel.
template <size_t S>
void UndoRow8(uint8_t* Row, size_t Need) {
    // The sums start from pixel 0. The condition i + S <= Need stops at the last whole pixel,
    // leaving any padding bytes untouched.
    uint8_t Sum[S];
    for (size_t s = 0; s < S; ++s) Sum[s] = Row[s];
    for (size_t i = S; i + S <= Need; i += S)
        for (size_t s = 0; s < S; ++s) Row[i + s] = Sum[s] = uint8_t(Sum[s] + Row[i + s]);
}

}  // namespace

bool TIFFUndoHorizontalPredictor(uint8_t* Data, size_t RowBytes, size_t Rows, int Width,
                                 int Samples, int BitsPerSample, bool LittleEndian) {
    // A row without pixels or samples has nothing to undo and counts as success.
    if (Width <= 0 || Samples <= 0) return true;
    // Need covers only the pixels; rows may be padded up to RowBytes. A width such as 4 bits gives
    // a Need of 0 here but is refused by the next check.
    const size_t Need = size_t(Width) * size_t(Samples) * size_t(BitsPerSample / 8);
    if (BitsPerSample % 8 != 0 || Need > RowBytes) return false;
    for (size_t y = 0; y < Rows; ++y) {
        uint8_t* Row = Data + y * RowBytes;
        switch (BitsPerSample) {
            case 8:
                if (Samples == 3) {
                    UndoRow8<3>(Row, Need);
                } else if (Samples == 4) {
                    UndoRow8<4>(Row, Need);
                } else if (Samples == 1) {
                    UndoRow8<1>(Row, Need);
                } else {
                    // For other sample counts, each byte adds the byte Samples places before it.
                    // For example, with Samples 2, the bytes 10 5 3 1 become 10 5 13 6.
                    for (size_t i = size_t(Samples); i < Need; ++i)
                        Row[i] = uint8_t(Row[i] + Row[i - size_t(Samples)]);
                }
                break;
            case 16:
                UndoRow<uint16_t>(Row, Width, Samples, LittleEndian);
                break;
            case 32:
                UndoRow<uint32_t>(Row, Width, Samples, LittleEndian);
                break;
            case 64:
                UndoRow<uint64_t>(Row, Width, Samples, LittleEndian);
                break;
            // A multiple of 8 such as 24 passes the first check but fails here on the first row,
            // before any row is changed.
            default:
                return false;
        }
    }
    return true;
}

// Predictor 3 rows hold each value's bytes split into planes by significance, and those planes are
// then differenced byte by byte with a stride of Samples.
bool TIFFUndoFloatPredictor(uint8_t* Data, size_t RowBytes, size_t Rows, int Width, int Samples,
                            int BitsPerSample, bool LittleEndian) {
    if (BitsPerSample != 16 && BitsPerSample != 32 && BitsPerSample != 64) return false;
    const size_t Bps = size_t(BitsPerSample / 8);
    const size_t Count = size_t(Width) * size_t(Samples);
    const size_t Need = Count * Bps;
    if (Need > RowBytes) return false;
    // One scratch row is reused for every row.
    std::vector<uint8_t> Tmp(Need);
    for (size_t y = 0; y < Rows; ++y) {
        uint8_t* Row = Data + y * RowBytes;
        // Byte-wise horizontal differences over the whole row, then the bytes of each value
        // are gathered from the planes (most significant plane first) in the file's order.
        for (size_t i = size_t(Samples); i < Need; ++i)
            Row[i] = uint8_t(Row[i] + Row[i - size_t(Samples)]);
        // The planes are copied out because Row is overwritten while they are still being read.
        std::memcpy(Tmp.data(), Row, Need);
        for (size_t i = 0; i < Count; ++i)
            for (size_t b = 0; b < Bps; ++b) {
                // Plane b holds the b-th most significant byte of every value. For example, with
                // 32-bit little-endian values, plane 0 (the high bytes) goes to byte 3 of each
                // value and plane 3 to byte 0.
                const size_t Dst = LittleEndian ? Bps - 1 - b : b;
                Row[i * Bps + Dst] = Tmp[b * Count + i];
            }
    }
    return true;
}

void TIFFReverseBits(std::span<uint8_t> Data) {
    // The table is built once, on first use, as a function-local static. For example, 0x01 maps to
    // 0x80 and 0x06 to 0x60.
    static const std::array<uint8_t, 256> kReversed = [] {
        std::array<uint8_t, 256> T{};
        for (int i = 0; i < 256; ++i) {
            int R = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b)) R |= 0x80 >> b;
            T[size_t(i)] = uint8_t(R);
        }
        return T;
    }();
    for (uint8_t& B : Data) B = kReversed[B];
}

}  // namespace tessaly
