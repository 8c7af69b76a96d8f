// The file format registry and content detection.
//
// The registry is the ordered list of picture formats: for each a file type identifier,
// display name, extensions, default extension, whether it can be read and written, and the
// save-options dialog pages that serve it. It is filled once, on first use, with the
// built-in rows; look-ups return the first matching row. A row can be readable or writable
// here while no codec serves it: the dispatch then fails cleanly (see picture_io.h).
//
// Content detection runs a fixed, ordered list of tests (strongest signatures first, weak
// ones late); formats whose codec provides a Test in the codec table use it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/codec_table.h"
#include "io/stream.h"

namespace tessaly {

// File type identifiers.
enum : int {
    ioUnknown = 0,
    ioTIFF = 1,
    ioGIF = 2,
    ioJPEG = 3,
    ioPCX = 4,
    ioBMP = 5,
    ioICO = 6,
    ioCUR = 7,
    ioPNG = 8,
    ioWMF = 9,
    ioEMF = 10,
    ioTGA = 11,
    ioPXM = 12,
    ioJP2 = 13,
    ioJ2K = 14,
    ioAVI = 15,
    ioWBMP = 16,
    ioPS = 17,
    ioPDF = 18,
    ioDCX = 19,
    ioRAW = 20,
    ioBMPRAW = 21,
    ioWMV = 22,
    ioMPEG = 23,
    ioPSD = 24,
    ioIEV = 25,
    ioLYR = 26,
    ioALL = 27,
    ioDICOM = 28,
    ioHDP = 29,
    ioSVG = 31,
    ioDDS = 32,
    ioHEIF = 33,
    ioWEBP = 34,
    ioJXL = 35,
    ioOtherWIC = 99,
    ioPDFPlugin = 8222,  // a PDF writer added at run time
};

// Pages of the save-options dialog (bit n of TIEFileFormatInfo::DialogPage = nth value).
enum TPreviewParamsItems : uint8_t {
    ppALL = 0,
    ppAUTO = 1,
    ppJPEG = 2,
    ppTIFF = 3,
    ppGIF = 4,
    ppBMP = 5,
    ppPCX = 6,
    ppPNG = 7,
    ppTGA = 8,
    ppJ2000 = 9,
};
constexpr uint16_t IEDialogPage(TPreviewParamsItems Item) { return uint16_t(1u << Item); }

// Read and write functions of rows added at run time (plug-ins); the Preview flag asks for
// the parameters only.
using TIEPluginReadFunction = bool (*)(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                                       TProgressRec& Progress, bool Preview);
using TIEPluginWriteFunction = bool (*)(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                                        TProgressRec& Progress);
using TIEPluginTryFunction = bool (*)(TIEStream& Stream, int FileType);

struct TIEFileFormatInfo {
    int FileType = 0;
    std::string FullName;
    std::string Extensions;         // upper case, no dots, ";"-separated
    std::string SuitableExtension;  // lower case, no dot
    bool InternalFormat = false;    // true for the built-in rows
    uint16_t DialogPage = 0;
    // Built-in rows: only markers of readability and writability (the dispatch reaches
    // the codec table). Rows added at run time: the functions called.
    bool Readable = false;
    bool Writable = false;
    TIEPluginReadFunction ReadFunction = nullptr;
    TIEPluginWriteFunction WriteFunction = nullptr;
    TIEPluginTryFunction TryFunction = nullptr;
};

// A copy of the registry, in order (row 99's Extensions refreshed).
std::vector<TIEFileFormatInfo> IEFileFormats();
// The first row of that type (row 99's Extensions refreshed first); false when none.
bool IEFileFormatGetInfo(int FileType, TIEFileFormatInfo& Info);
// The first row listing that extension (case-insensitive, a leading "." ignored).
bool IEFileFormatGetInfoByExt(std::string_view Extension, TIEFileFormatInfo& Info);
// Adds a row at the end; an empty SuitableExtension takes the first of its Extensions.
// The row is not internal (InternalFormat is forced to false).
void IEFileFormatAdd(TIEFileFormatInfo Info);
// Removes every row of that type.
void IEFileFormatRemove(int FileType);
// Back to the built-in rows (for tests).
void IEFileFormatsReset();

// The extension of a file name with its dot, lower-cased ("" when there is none).
std::string IEExtractExtension(const std::filesystem::path& FileName);
// Extension of a file name -> file type by the registry; ".mpe", ".mpg", ".mpeg" give 23,
// ".wmv" 22, anything unknown 0.
int IEExtToFileFormat(const std::filesystem::path& FileName);
// Output format of a save by the fixed save extension table (not the registry's lists);
// 0 when no row matches. IncludeVideo adds "*.AVI" -> 15.
int IEFileFormatForSave(const std::filesystem::path& FileName, bool IncludeVideo = false);
// Pattern test: does the file name's extension match a list such as "*.JPG;*.JPEG"?
bool IEFilenameInExtensions(const std::filesystem::path& FileName, std::string_view Patterns);

// Content detection from the stream's current position; the position is restored.
// Returns a file type or 0.
int IEFindStreamFormat(TIEStream& Stream);
// Content detection of a file. Mode 0: content only; 1: content verified by the extension;
// 2: content, falling back to the extension. 0 when the file is missing or unreadable.
int IEFindFileFormat(const std::filesystem::path& FileName, int Mode = 0);

}  // namespace tessaly
