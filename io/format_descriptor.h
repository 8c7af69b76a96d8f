// The one record each format family exports per file type it serves: everything the rest of
// the system knows about a format. The registry, the content-detection order, the save
// extension table, the stream header tags, the batch's output list, the window's format list
// and save options, `tessaly-cli formats` and its shell completion, the fuzz targets and the
// codec-table tests are all derived from these records; nothing outside a family's folder
// names a format's facts.
//
// A family fills its records in its own folder (codecs/<family>/<family>_descriptor.cpp) and
// adds one line to the family list (codecs/codec_table.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <memory>

#include "image/bitmap.h"
#include "io/load_scratch.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/row_sink.h"
#include "io/stream.h"

namespace tessaly {

// What a reader keeps between the loads of a file's pages in order (the canvas of an
// animation drawn so far), so that loading page k + 1 does not repeat the work of pages 0 to
// k. A reader checks that the state is its own and fits the page asked for, else starts anew.
struct TIEReaderState {
    virtual ~TIEReaderState() = default;
};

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
    // Space the caller keeps from load to load for the reader's large temporary data
    // (io/load_scratch.h); null: the reader allocates its own.
    TIELoadScratch* Scratch = nullptr;
    // While the caller loads one file's pages in order: the state the reader may keep for
    // the next page (null otherwise).
    std::unique_ptr<TIEReaderState>* State = nullptr;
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
// A writer that stores several pictures in one file, a page or frame at a time (a multi-page
// TIFF, DCX, PDF or PostScript document, an animated GIF or WebP): Add for each page in order,
// then Finish once; the file is complete only after Finish. Pages may differ in size. Both
// fail through IEFail (the file is then not usable); stream errors raise.
class TIEPageWriter {
  public:
    virtual ~TIEPageWriter() = default;
    virtual bool Add(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) = 0;
    virtual bool Finish(TIOParams& Params, TProgressRec& Progress) = 0;
};
// Starts a file at the stream's position for PageCount pages, the count the source gave
// (fewer may come when a later page cannot be read).
using TIEOpenPagesFunction = std::unique_ptr<TIEPageWriter> (*)(TIEStream& Stream, int PageCount);
// Content test: true when the stream, from its current position, holds this format. Must
// leave the position where it found it (the caller also restores it) and must not throw
// for short or hostile data.
using TIETestFunction = bool (*)(TIEStream& Stream);

// The kinds of metadata a format's writer carries from a source to the saved file.
enum TIEMetadataKind : uint8_t {
    iemEXIF = 1,
    iemICC = 2,
    iemXMP = 4,
    iemIPTC = 8,
};

// One step of the content-detection order. Steps of every format run sorted by Rank: the
// stream must be longer than LongerThan bytes; then either its first HeaderLength bytes, read
// as text up to a zero byte, are Header (a stream header that TPictureIO's stream saves
// write), or, without a Header, the format's Test accepts it. Steps ranked kIEDetectLate or
// above run after the content tests of rows added at run time, and only while the setting
// WICFileTypes is not "-".
struct TIEDetectStep {
    int Rank = 0;
    int64_t LongerThan = 0;
    std::string_view Header = {};
    size_t HeaderLength = 0;
};
constexpr int kIEDetectLate = 1000;

// An option of a format that the window's save-options dialog offers: the TIOParams field,
// its caption and tool tip; EnabledBy names a choice field whose values in EnabledFor ("|"
// between them) make this option apply; Hidden lists enumeration values not offered.
struct TIESaveOption {
    std::string_view Field;
    std::string_view Caption;
    std::string_view ToolTip = {};
    std::string_view EnabledBy = {};
    std::string_view EnabledFor = {};
    std::string_view Hidden = {};
};

// A colour depth the window offers for a format (samples per pixel, bits per sample).
struct TIEDepthChoice {
    std::string_view Caption;
    int SamplesPerPixel = 0;
    int BitsPerSample = 0;
};
inline constexpr TIEDepthChoice kIEDepthTrueColour{"Echtfarben (24 Bit)", 3, 8};
inline constexpr TIEDepthChoice kIEDepthTrueColourAlpha{"Echtfarben mit Transparenz (32 Bit)", 4,
                                                        8};
inline constexpr TIEDepthChoice kIEDepth256{"256 Farben (8 Bit)", 1, 8};
inline constexpr TIEDepthChoice kIEDepth16{"16 Farben (4 Bit)", 1, 4};
inline constexpr TIEDepthChoice kIEDepth2{"Schwarzweiß (1 Bit)", 1, 1};

// How the batch offers a format as an output: its position in the output list (the window's
// list and `--format N`; 0 is "keep the format"), the list's caption (UTF-8, exactly as
// shown), the command line's word, the output name's extension, and for BMP the variant
// written with RLE compression (its word, which also asks for BMP_Compression = ioBMP_RLE,
// and the extension used while that is set).
struct TIEOutputChoice {
    int Position = 0;
    std::string_view Caption;
    std::string_view Word;
    std::string_view Extension;
    std::string_view RleWord = {};
    std::string_view RleExtension = {};
    std::span<const TIESaveOption> Options = {};
    std::span<const TIEDepthChoice> Depths = {};
};

struct TIEFormatDescriptor {
    int FileType = 0;
    // The entry points; any may be null: no Read means the type cannot be read, no Write that
    // it cannot be written, no Test that content detection never names it by its content.
    TIEReadFunction Read = nullptr;
    TIEWriteFunction Write = nullptr;
    TIETestFunction Test = nullptr;

    // The registry row: position (0: not in the registry), name, extensions (upper case, no
    // dots, ";" between them), default extension, save-options dialog pages.
    int RegistryRank = 0;
    std::string_view FullName = {};
    std::string_view Extensions = {};
    std::string_view SuitableExtension = {};
    uint16_t DialogPage = 0;
    std::string_view MimeType = {};

    // The save extension table: position (0: a save never picks this type by its name) and
    // patterns ("*.JPG;*.JPEG"). VideoOnly rows serve only callers that ask for video types.
    int SaveRank = 0;
    std::string_view SaveExtensions = {};
    bool VideoOnly = false;

    // Content detection.
    std::span<const TIEDetectStep> Detect = {};
    // The 4-character tag of the header that stream saves put before the data ("JFIF"), empty
    // when the format has none; with HeaderRequired a stream load fails without the header
    // while TPictureIO's StreamHeaders is on.
    std::string_view StreamHeaderTag = {};
    bool HeaderRequired = false;

    // The prefix of this format's TIOParams fields ("JPEG" for JPEG_Quality), empty for none.
    std::string_view OptionPrefix = {};
    // Option fields the family defines itself (IEFamilyField in io/params.h), named with
    // OptionPrefix; -o and -i, the window's save options and `info` reach them by name.
    std::span<const TIOParamField> Fields = {};
    // The batch's output entry, or null when the batch does not offer this format.
    const TIEOutputChoice* Output = nullptr;

    // Whether the reader can hand its rows to a row sink in order (io/row_sink.h).
    bool Streams = false;
    // Whether a file of this format can hold several pages or frames.
    bool MultiPage = false;
    // The writer of several pages into one file (null: the format's files hold one picture).
    TIEOpenPagesFunction WritePages = nullptr;
    // The metadata the writer carries (TIEMetadataKind bits).
    uint8_t Metadata = 0;
    // Whether the loader keeps a resolution below 2 as it is instead of taking the default.
    bool KeepsLowResolution = false;
    // Whether file loads go through a read buffer (readers that ask for many small reads).
    bool BufferedRead = false;
};

}  // namespace tessaly
