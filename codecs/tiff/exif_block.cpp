/*
 * Turns EXIF blocks into TIOParams fields and back by treating each block as a small TIFF
 * structure on an in-memory stream. ParseEXIFBlock runs the TIFF reader once for metadata into a
 * fresh parameter set, copies the fields over, then rewinds and reads the second directory as the
 * thumbnail when the first pass reported more than one page. BuildEXIFBlock encodes the fields as
 * one page, then tries to add the thumbnail as a second page, restoring the one-page bytes when
 * that fails. ParseEXIFChunk only decides whether the prefix is there.
 */
#include "codecs/tiff/exif_block.h"

#include <cstring>

#include "codecs/exif/exif_read.h"
#include "codecs/tiff/tiff_read.h"
#include "codecs/tiff/tiff_write.h"

namespace tessaly {

bool ParseEXIFBlock(std::span<const uint8_t> Block, TIOParams& Params, bool Prefix) {
    if (Prefix) {
        // Only the four letters are compared, yet six bytes are skipped, so the two bytes after
        // "Exif" are not checked.
        if (Block.size() < 6 || std::memcmp(Block.data(), "Exif", 4) != 0) return false;
        Block = Block.subspan(6);
    }
    TIEMemoryStream Stream(Block);
    // Fields are gathered in Fresh, so Params is only touched after the read succeeds.
    TIOParams Fresh;
    Fresh.GetMetaData = true;
    bool Aborting = false;
    TProgressRec Progress(Aborting);
    TTIFFReaderContext Context;
    TTIFFReadOptions Options;
    Options.Preview = true;
    Options.TranslateBase = true;
    Options.IgnoreAlpha = true;
    Options.IsEXIFData = true;
    TIEBitmap Unused;
    int Pages = 0;
    if (!Context.ReadStream(Unused, Stream, Pages, Fresh, Progress, nullptr, Options)) return false;
    // Any thumbnail produced by this metadata pass is dropped; the separate pass below reads it.
    Fresh.EXIF_Bitmap.reset();
    CopyEXIFFields(Fresh, Params);
    Params.EXIF_HasEXIFData = true;

    // The thumbnail: the second directory, at most 400 x 400 pixels.
    Params.EXIF_Bitmap.reset();
    // Pages as set by the first pass; with one page EXIF_Bitmap stays reset.
    if (Pages > 1) {
        TIOParams ThumbParams;
        ThumbParams.TIFF_ImageIndex = 1;
        ThumbParams.GetMetaData = false;
        bool ThumbAborting = false;
        TProgressRec ThumbProgress(ThumbAborting);
        TTIFFReaderContext ThumbContext;
        TTIFFReadOptions ThumbOptions;
        ThumbOptions.TranslateBase = true;
        ThumbOptions.IgnoreAlpha = true;
        ThumbOptions.IsExifThumb = true;
        // The first pass left the position wherever it stopped, so the stream is rewound before
        // reading again.
        Stream.SetPosition(0);
        TIEBitmap& Thumb = Params.EXIF_Bitmap.Create();
        // A failed or aborted thumbnail read empties EXIF_Bitmap but the function still returns
        // true, since the metadata were parsed.
        if (!ThumbContext.ReadStream(Thumb, Stream, Pages, ThumbParams, ThumbProgress, nullptr,
                                     ThumbOptions) ||
            ThumbAborting)
            Params.EXIF_Bitmap.reset();
    }
    return true;
}

bool ParseEXIFChunk(std::span<const uint8_t> Block, TIOParams& Params) {
    // Unlike ParseEXIFBlock's own test, all six prefix bytes must match here, the two zeros
    // included.
    const bool Prefixed = Block.size() >= 6 && std::memcmp(Block.data(), "Exif\0\0", 6) == 0;
    return ParseEXIFBlock(Block, Params, Prefixed);
}

std::vector<uint8_t> BuildEXIFBlock(TIOParams& Params, bool Prefix) {
    TIEMemoryStream Stream;
    bool Aborting = false;
    TProgressRec Progress(Aborting);
    // The flag is forced on only for this encode and restored afterwards, so the caller's value is
    // unchanged.
    const bool HadEXIF = Params.EXIF_HasEXIFData;
    Params.EXIF_HasEXIFData = true;
    const int Pages = TIFFEncodePage(Stream, false, nullptr, Params, Progress);
    Params.EXIF_HasEXIFData = HadEXIF;
    if (Pages == 0) return {};
    if (Params.EXIF_Bitmap && !Params.EXIF_Bitmap->IsEmpty()) {
        // The thumbnail as the second directory, an old-style JPEG. When it cannot be coded
        // the block goes without it.
        std::vector<uint8_t> Saved = Stream.Data();
        TIOParams ThumbParams;
        ThumbParams.TIFF_ImageIndex = 1;
        ThumbParams.TIFF_Compression = ioTIFF_OLDJPEG;
        bool ThumbAborting = false;
        TProgressRec ThumbProgress(ThumbAborting);
        Stream.SetPosition(0);
        TIEBitmap Thumb;
        // The encoder works on a copy, so EXIF_Bitmap itself is left untouched.
        Thumb.Assign(*Params.EXIF_Bitmap);
        // On failure or abort the saved one-page bytes replace whatever the attempt wrote.
        if (TIFFEncodePage(Stream, true, &Thumb, ThumbParams, ThumbProgress) == 0 || ThumbAborting)
            Stream.Data() = std::move(Saved);
    }
    std::vector<uint8_t> Block;
    if (Prefix) Block = {'E', 'x', 'i', 'f', 0, 0};
    const std::span<const uint8_t> Bytes = Stream.Bytes();
    Block.insert(Block.end(), Bytes.begin(), Bytes.end());
    return Block;
}

}  // namespace tessaly
