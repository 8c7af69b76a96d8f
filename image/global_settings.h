// The process-wide settings that the picture container, the processing steps and the
// codecs consult. Created once, on first use; this system never changes it after start,
// but tests and tools may (for example MaxImagePixels or DefMinFileSize).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/color_convert.h"

namespace tessaly {

enum TIEInteroperabilityIndexUsage : uint8_t { ieiiNone, ieiiApplyOnly, ieiiApplyAndReset };
enum TIEMakerNotesHandling : uint8_t {
    iemhDiscard,
    iemhDecodeOrDiscardRaw,
    iemhDecodeOrMaintainRaw,
    iemhDecodeAndSaveRaw
};

// LZW coders of GIF and TIFF (also PDF's LZWDecode streams); a null pointer means the codec
// family's built-in coder. Decoders stop after MaxOutput bytes and return false on corrupt
// data.
using TIETIFFLZWDecompFunc = bool (*)(std::span<const uint8_t> Input, std::vector<uint8_t>& Output,
                                      size_t MaxOutput);
using TIETIFFLZWCompFunc = void (*)(std::span<const uint8_t> Input, std::vector<uint8_t>& Output);
using TIEGIFLZWDecompFunc = bool (*)(std::span<const uint8_t> Input, int InitCodeSize,
                                     std::vector<uint8_t>& Output, size_t MaxOutput);
using TIEGIFLZWCompFunc = void (*)(std::span<const uint8_t> Input, int InitCodeSize,
                                   std::vector<uint8_t>& Output);

struct TIEGlobalSettings {
    int DefaultDPIX = 300;
    int DefaultDPIY = 300;
    int RedToGrayCoef = 21;
    int GreenToGrayCoef = 71;
    int BlueToGrayCoef = 8;

    // Picture storage.
    int64_t DefMinFileSize = -1;  // negative: physical memory / 1.1
    bool AutoLocateOnDisk = true;
    bool AutoFragmentBitmap = true;
    std::string DefTempPath;  // empty: $TMPDIR, else /tmp

    // Colour.
    bool UseCMYKProfile = true;
    bool EnableCMS = false;
    TIEConvertColorFunction ConvertColorFunction = IEDefaultConvertColorFunction;

    // Resampler (DefaultResampleFilter holds a TResampleFilter value; 9 = rfFastLinear).
    int ImageProcMaxThreads = 4;
    int64_t ImageProcThreadsMinSize = 65536;
    uint8_t DefaultResampleFilter = 9;

    // Palette reduction: -1 automatic, 0 neural network, 1 box split.
    int ColorReductionAlgorithm = -1;
    int ColorReductionQuality = -1;

    // The LZW coders copied into each new parameter record (TIOParams::GIF_LZWCompFunc and the
    // others); null: the built-in coders, which live with their codecs, above this layer.
    TIEGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC = nullptr;
    TIEGIFLZWCompFunc DefGIF_LZWCOMPFUNC = nullptr;
    TIETIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC = nullptr;
    TIETIFFLZWCompFunc DefTIFF_LZWCOMPFUNC = nullptr;

    int ObjectsTIFFTag = 40101;
    TIEInteroperabilityIndexUsage EXIFInteroperabilityIndexUsage = ieiiApplyAndReset;
    TIEMakerNotesHandling EXIFMakerNotesHandling = iemhDecodeOrDiscardRaw;
    int64_t JPEG2000SliceMemoryThreshold = 300000000;
    bool UseRelativeStreams = false;
    bool UseDefaultFileExists = false;
    std::string WICFileTypes;

    // Hostile input: the largest picture (width x height) a reader may allocate from a header.
    int64_t MaxImagePixels = int64_t(1) << 30;
    // Hostile input: the bytes one load may hold at once (picture and decoding buffers); 0 or
    // less: the load limits' default (2 GiB). The command line's --max-memory sets it.
    int64_t MaxImageBytes = 0;
};

// The one settings object of the process.
TIEGlobalSettings& IEGlobalSettings();

// Physical processor cores (from the kernel's CPU topology), at least 1; cached.
int IEPhysicalCoreCount();

// Total physical memory in bytes, or 0 when it cannot be obtained.
int64_t IEPhysicalMemory();

}  // namespace tessaly
