// The table of codec entry points that the load/save dispatch reaches, filled in here:
// one row per file type, {FileType, Read, Write, Test}. A new format = one folder under
// codecs/ + one tessaly_add_codec line + one row below.
#include "codecs/codec_table.h"

#include "codecs/bmp/bmp_codec.h"
#include "codecs/gif/gif_codec.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/pdf/pdf_builder.h"
#include "codecs/png/png_codec.h"
#include "codecs/pnm/pnm_codec.h"
#include "codecs/postscript/ps_codec.h"
#include "codecs/svg/svg_codec.h"
#include "codecs/psd/psd_codec.h"
#include "codecs/tiff/tiff_read.h"
#include "io/codec_table.h"
#include "io/registry.h"

namespace tessaly {

namespace {

const TIECodecEntry kCodecs[] = {
    // {FileType, Read, Write, Test}
    {ioGIF, IEReadGIF, IEWriteGIF, IsGIF},
    {3, IEJpegReadEntry, IEJpegWriteEntry, nullptr},  // JPEG: io's start-marker scan
    {ioBMP, IEReadBMP, IEWriteBMP, IsBMP},
    {8, IEPNGReadEntry, IEPNGWriteEntry, IsPNG},
    {ioPXM, IEReadPXM, IEWritePXM, IsPXM},
    {ioPDF, nullptr, IEWritePDF, nullptr},
    {ioPS, nullptr, IEWritePS, nullptr},
    {ioSVG, nullptr, IEWriteSVG, nullptr},
    {ioPSD, IEReadPSD, nullptr, nullptr},  // io's signature test
    {ioTIFF, IEReadTIFF, nullptr, nullptr},  // TIFF: io's signature test
};

}  // namespace

void RegisterCodecs() { IESetCodecTable(kCodecs); }

}  // namespace tessaly
