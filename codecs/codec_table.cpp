// The table of codec entry points that the load/save dispatch reaches, filled in here:
// one row per file type, {FileType, Read, Write, Test}. A new format = one folder under
// codecs/ + one tessaly_add_codec line + one row below.
#include "codecs/codec_table.h"

#include "codecs/avi/avi_detect.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/dds/dds_detect.h"
#include "codecs/dicom/dicom_detect.h"
#include "codecs/gif/gif_codec.h"
#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/hdphoto/hdphoto_detect.h"
#include "codecs/heif/heif_codec.h"
#include "codecs/heif/heif_detect.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/ico/ico_detect.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_detect.h"
#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/jpeg2000/jpeg2000_detect.h"
#include "codecs/metafile/metafile_detect.h"
#include "codecs/pcx/pcx_codec.h"
#include "codecs/pcx/pcx_detect.h"
#include "codecs/pdf/pdf_builder.h"
#include "codecs/png/png_codec.h"
#include "codecs/pnm/pnm_codec.h"
#include "codecs/postscript/ps_codec.h"
#include "codecs/psd/psd_codec.h"
#include "codecs/psd/psd_detect.h"
#include "codecs/svg/svg_codec.h"
#include "codecs/tga/tga_codec.h"
#include "codecs/tga/tga_detect.h"
#include "codecs/tiff/tiff_detect.h"
#include "codecs/tiff/tiff_read.h"
#include "codecs/tiff/tiff_write.h"
#include "codecs/wbmp/wbmp_codec.h"
#include "codecs/webp/webp_codec.h"
#include "codecs/webp/webp_detect.h"
#include "io/codec_table.h"
#include "io/registry.h"

namespace tessaly {

namespace {

// clang-format off
const TIECodecEntry kCodecs[] = {
    // {FileType, Read, Write, Test}
    {ioJPEG,  IEJpegReadEntry, IEJpegWriteEntry, IsJPEG},
    {ioBMP,   IEReadBMP,       IEWriteBMP,       IsBMP},
    {ioPNG,   IEPNGReadEntry,  IEPNGWriteEntry,  IsPNG},
    {ioPXM,   IEReadPXM,       IEWritePXM,       IsPXM},
    {ioGIF,   IEReadGIF,       IEWriteGIF,       IsGIF},
    {ioPCX,   IEReadPCX,       IEWritePCX,       IsPCX},
    {ioDCX,   IEReadDCX,       IEWriteDCX,       IsDCX},
    {ioTGA,   IEReadTGA,       IEWriteTGA,       IsTGA},
    {ioWBMP,  IEReadWBMP,      IEWriteWBMP,      nullptr},  // no signature: known by its extension
    {ioICO,   IEReadICO,       IEWriteICO,       IsICO},
    {ioCUR,   IEReadCUR,       nullptr,          IsCUR},
    {ioTIFF,  IEReadTIFF,      IEWriteTIFF,      IsTIFF},
    {ioRAW,   nullptr,         nullptr,          IsCameraRaw},
    {ioPSD,   IEReadPSD,       IEWritePSD,       IsPSD},
    {ioJP2,   IEReadJ2000Entry, IEWriteJP2Entry, IsJP2},
    {ioJ2K,   IEReadJ2000Entry, IEWriteJ2KEntry, IsJ2K},
    {ioHDP,   IEReadHDPEntry,  IEWriteHDP,       IsHDP},
    {ioDICOM, nullptr,         nullptr,          IsDICOM},
    {ioWMF,   nullptr,         nullptr,          IsWMF},
    {ioEMF,   nullptr,         nullptr,          IsEMF},
    {ioAVI,   nullptr,         nullptr,          IsAVI},
    {ioDDS,   nullptr,         nullptr,          IsDDS},
    {ioHEIF,  IEReadHEIF,      nullptr,          IsHEIF},
    {ioWEBP,  IEReadWEBP,      IEWriteWEBP,      IsWEBP},
    {ioPDF,   nullptr,         IEWritePDF,       nullptr},
    {ioPS,    nullptr,         IEWritePS,        nullptr},
    {ioSVG,   nullptr,         IEWriteSVG,       nullptr},
};
// clang-format on

}  // namespace

void RegisterCodecs() { IESetCodecTable(kCodecs); }

}  // namespace tessaly
