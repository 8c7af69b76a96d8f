// Reader and writer of PCX pictures and of multi-page PCX (DCX) files.
//
// Read: one plane of 1, 2, 4 or 8 bits per pixel, two to four planes of 1 bit (an index into
// the 16-entry header palette), three planes of 8 bits (red, green, blue) and four planes of
// 8 bits (red, green, blue, alpha), uncompressed or run-length coded. Written: 1 bit, 4 bits
// and 8 bits with one plane, and 24 bits as three planes; a DCX is written with one page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "image/bitmap.h"
#include "io/byte_reader.h"
#include "io/codec_table.h"
#include "io/format_descriptor.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/row_sink.h"
#include "io/stream.h"

namespace tessaly {

constexpr int kPCXHeaderSize = 128;
constexpr uint8_t kPCXManufacturer = 10;
constexpr uint32_t kDCXSignature = 0x3ADE68B1;  // 987654321
constexpr int kDCXMaxPages = 1024;

// The 128-byte header as stored.
struct TPCXHeader {
    uint8_t Manufacturer = 0;
    uint8_t Version = 0;
    uint8_t Encoding = 0;
    uint8_t BitsPerPixel = 0;  // per plane
    uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    uint16_t HorizontalDpi = 0, VerticalDpi = 0;
    std::array<uint8_t, 48> Palette{};  // 16 entries of red, green, blue
    uint8_t Planes = 0;
    uint16_t BytesPerLine = 0;  // of one plane row
    uint16_t PaletteInfo = 0;
};

// Reads the 128 header bytes at the reader's position; false (reader failed) when they are
// not all there. Nothing is checked.
bool ReadPCXHeader(TIEByteReader& R, TPCXHeader& Header);

// Run-length codes one plane row of data bytes and appends the code to Out: runs of 2 to 63
// equal bytes, and single bytes of 192 or more, as a count byte (192 + run) and the value;
// other bytes as they are. An odd count of data bytes gets a literal 0 byte after them, so the
// row decodes to an even length.
void EncodePCXRow(std::span<const uint8_t> Data, std::vector<uint8_t>& Out);

// Reads one picture whose header is at the stream's position and whose data take DataSize
// bytes from there (the rest of the stream when negative). 1-bit one-plane files load as
// ie1g (bit 1 white), every other layout as ie24RGB; four planes of 8 bits return their fourth
// plane in AlphaMask when it holds real transparency. HeaderOnly fills the parameters only.
// Fails (false, Aborting set, reason recorded) on a bad header, a layout it cannot decode, a
// row length too short for the width, or a size over the load limits; when the data end
// before the picture does, the rows decoded are kept and the load fails. Colour rows
// without a fourth plane kept as alpha may go to Sink instead (io/row_sink.h).
bool ReadPCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, int64_t DataSize,
             TProgressRec& Progress, bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask,
             TIERowSink* Sink = nullptr);

// Writes one complete PCX file at the stream's position in the layout of BitsPerSample x
// SamplesPerPixel (SamplesPerPixel above 3 is lowered to 3 in Params): BitsPerSample 1 gives
// 1 bit, a total of 4 gives 4 bits with the 16 colours in the header, 8 gives 8 bits with a
// 256-colour palette after the rows, anything else 24 bits in three planes. PCX_Compression
// chooses run-length coding. The picture is left as it is. Fails on a picture wider or higher
// than 65536, a short write or an abort.
bool WritePCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// The page offsets of a DCX file at the reader's position: the signature, then up to 1024
// offsets ended by a 0, each below the window's size. Empty when it is not such a file.
std::vector<uint32_t> ReadDCXPages(TIEByteReader& R);

// Reads page DCX_ImageIndex (kept within the pages there are) of the DCX file at the
// stream's position; ImageCount is the page count. Fails like ReadPCX, and on a page table
// that is not valid.
bool ReadDCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask);

// Writes a DCX file of one page: the signature, the page's offset, a 0, and the PCX page as
// WritePCX writes it.
bool WriteDCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Multi-page entry (the descriptor's WritePages): a page table for PageCount pages (at most
// 1023, the table's room), then each picture a PCX page as WritePCX writes it, its offset
// entered in the table. A DCX of one page is the file WriteDCX writes.
std::unique_ptr<TIEPageWriter> IEWriteDCXPages(TIEStream& Stream, int PageCount);

// Codec table entry points.
bool IEReadPCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra);
bool IEWritePCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);
bool IEReadDCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra);
bool IEWriteDCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

}  // namespace tessaly
