// The codec table: the one place where the load/save dispatch meets the codecs.
//
// The libraries link codecs -> io -> image, so io cannot name a codec. Instead codecs/
// fills one table of entry points (codecs/codec_table.cpp) and hands it to io with
// IESetCodecTable(); tessaly::RegisterCodecs() (codecs/codec_table.h) does exactly that.
// Every program and every test binary that loads or saves calls RegisterCodecs() once at
// start, before the first load or save. Without it no format has a codec: every load
// fails cleanly (false, Aborting set) with the reason "no codecs registered".
//
// The table holds at most one row per file type. A row may leave any entry null: no Read
// means the type cannot be read, no Write that it cannot be written, no Test that content
// detection never names that type. Content detection (io/detect.cpp) holds only the order
// of the tests; every format's test is its family's IsXxx, reached through its row here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/row_sink.h"
#include "io/stream.h"

namespace tessaly {

// What the dispatch and a reader exchange beyond the four common arguments.
struct TIEReadExtra {
    // Read only the parameters (size, depth, metadata), not the pixels.
    bool Preview = false;
    // Background colour for readers that compose transparent pixels (PNG).
    TRGB Background{0, 0, 0};
    // Bytes that belong to the picture from the stream's position, when a stream header
    // gave them; -1 otherwise (the picture may run to the end of the stream). Readers that
    // look at the end of their data (the PCX palette) stop there.
    int64_t DataSize = -1;
    // Readers of formats with a transparency mask (GIF, TIFF, TGA, BMP, ICO, CUR) may
    // return an 8-bit mask here; the dispatch copies it into the picture's alpha channel.
    std::unique_ptr<TIEMask> AlphaMask;
    // Where the rows may go instead of Bitmap (io/row_sink.h); null for a plain load.
    TIERowSink* RowSink = nullptr;
};

// Reads one picture from the stream's current position into Bitmap and the parameters.
// Returns false on failure, after setting Progress.Aborting (use IEFail). May throw only
// the codec's fixed EIEException messages and the stream's exceptions.
using TIEReadFunction = bool (*)(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                                 TProgressRec& Progress, TIEReadExtra& Extra);
// Writes Bitmap at the stream's current position, with the options in Params. May convert
// Bitmap first where the format asks for it. Returns false on failure (Aborting set).
using TIEWriteFunction = bool (*)(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                                  TProgressRec& Progress);
// Content test: true when the stream, from its current position, holds this format. Must
// leave the position where it found it (the caller also restores it) and must not throw
// for short or hostile data.
using TIETestFunction = bool (*)(TIEStream& Stream);

struct TIECodecEntry {
    int FileType = 0;
    TIEReadFunction Read = nullptr;
    TIEWriteFunction Write = nullptr;
    TIETestFunction Test = nullptr;
};

// Installs the table (the span must stay valid: pass a static array). Replaces any table
// installed before. Called by tessaly::RegisterCodecs(); tests may install their own.
void IESetCodecTable(std::span<const TIECodecEntry> Table);
// The installed table (empty before IESetCodecTable).
std::span<const TIECodecEntry> IECodecTable();
// The row of a file type, or null.
const TIECodecEntry* IEFindCodec(int FileType);

// The picture's pixel format restricted to the allowed ones (used by writers that take only
// some formats, e.g. JPEG 2000): when the current format is not allowed, the picture is
// converted to the first allowed format in the current format's preference list, else to
// the highest-numbered allowed format. Returns the format the picture has afterwards.
TIEPixelFormat IECheckFormat(TIEBitmap& Bitmap, std::span<const TIEPixelFormat> Allowed);

}  // namespace tessaly
