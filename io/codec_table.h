// The codec table: the one place where the load/save dispatch meets the codecs.
//
// The libraries link codecs -> io -> image, so io cannot name a codec. Instead codecs/
// hands io one table of format descriptors (io/format_descriptor.h), one row per file type,
// built from the families' own records (codecs/codec_table.cpp), with IESetCodecTable();
// tessaly::RegisterCodecs() (codecs/codec_table.h) does exactly that. Every program and
// every test binary that loads or saves calls RegisterCodecs() once at start, before the
// first load or save. Without it no format is known: every load fails cleanly (false,
// Aborting set) with the reason "no codecs registered".
//
// Installing a table also rebuilds the registry's built-in rows (io/registry.h) from it, and
// content detection (io/detect.cpp) runs the rows' detection steps in their ranks' order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "image/bitmap.h"
#include "io/format_descriptor.h"

namespace tessaly {

// One row per file type: a family's format descriptor (io/format_descriptor.h).
using TIECodecEntry = TIEFormatDescriptor;

// Installs the table (the span must stay valid: pass a static array). Replaces any table
// installed before. Called by tessaly::RegisterCodecs(); tests may install their own.
void IESetCodecTable(std::span<const TIECodecEntry> Table);
// The installed table (empty before IESetCodecTable).
std::span<const TIECodecEntry> IECodecTable();
// Counts the tables installed so far, so that what is derived from the table (the registry's
// built-in rows) can tell when to rebuild.
uint64_t IECodecTableGeneration();
// The row of a file type, or null.
const TIECodecEntry* IEFindCodec(int FileType);

// The picture's pixel format restricted to the allowed ones (used by writers that take only
// some formats, e.g. JPEG 2000): when the current format is not allowed, the picture is
// converted to the first allowed format in the current format's preference list, else to
// the highest-numbered allowed format. Returns the format the picture has afterwards.
TIEPixelFormat IECheckFormat(TIEBitmap& Bitmap, std::span<const TIEPixelFormat> Allowed);

}  // namespace tessaly
