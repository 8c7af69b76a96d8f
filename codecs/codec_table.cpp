// The table of codec entry points that the load/save dispatch reaches, filled in here:
// one row per file type, {FileType, Read, Write, Test}. A new format = one folder under
// codecs/ + one tessaly_add_codec line + one row below.
#include "codecs/codec_table.h"

#include "codecs/bmp/bmp_codec.h"
#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/hdphoto/hdphoto_container.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/pdf/pdf_builder.h"
#include "codecs/png/png_codec.h"
#include "codecs/pnm/pnm_codec.h"
#include "codecs/postscript/ps_codec.h"
#include "io/codec_table.h"
#include "io/registry.h"

namespace tessaly {

namespace {

const TIECodecEntry kCodecs[] = {
    // {FileType, Read, Write, Test}
    {3, IEJpegReadEntry, IEJpegWriteEntry, nullptr},  // JPEG: io's start-marker scan
    {ioBMP, IEReadBMP, IEWriteBMP, IsBMP},
    {8, IEPNGReadEntry, IEPNGWriteEntry, IsPNG},
    {ioPXM, IEReadPXM, IEWritePXM, IsPXM},
    {ioJP2, IEReadJ2000Entry, IEWriteJP2Entry, IsJP2},
    {ioJ2K, IEReadJ2000Entry, IEWriteJ2KEntry, IsJ2K},
    {ioHDP, IEReadHDPEntry, IEWriteHDP, IsHDP},
    {ioPDF, nullptr, IEWritePDF, nullptr},
    {ioPS, nullptr, IEWritePS, nullptr},
};

}  // namespace

void RegisterCodecs() { IESetCodecTable(kCodecs); }

}  // namespace tessaly
