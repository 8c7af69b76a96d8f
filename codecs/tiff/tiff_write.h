// The TIFF writer: one page (image directory) per call, little-endian, in strips, with the
// compression the parameters ask for; or, without a picture, a directory of tags only (the
// EXIF block). New pages can be inserted into an existing little-endian classic file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "image/bitmap.h"
#include "io/format_descriptor.h"
#include "io/params.h"
#include "io/picture_io.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// Writes one page at the stream's position. Offsets in the file are relative to that position
// (where the TIFF header is, or would be when inserting). Bitmap null: tags-only mode, the
// directory holds the parameters' tags (the EXIF block) and no pixels. Insert: the stream
// already holds a little-endian classic TIFF from its position; the new page is appended at
// the end and linked in as page Params.TIFF_ImageIndex (the last page when the index is at or
// beyond the page count). Normalises the TIFF settings of Params to what was written.
// Returns the number of pages in the file afterwards, 0 on failure (Aborting set, reason
// recorded).
int TIFFEncodePage(TIEStream& Stream, bool Insert, TIEBitmap* Bitmap, TIOParams& Params,
                   TProgressRec& Progress);

// Pages appended one after another: where the last page's directory is (a stream position)
// and how many pages the file holds, so that the next page is linked in without walking the
// chain again.
struct TTIFFAppend {
    int64_t LastIFD = 0;
    int Pages = 0;
};
// Writes a new file's first page (Append.Pages 0) or appends a page behind Append.LastIFD,
// and updates Append. Returns as TIFFEncodePage.
int TIFFAppendPage(TIEStream& Stream, TTIFFAppend& Append, TIEBitmap& Bitmap, TIOParams& Params,
                   TProgressRec& Progress);

// Codec-table entry point (file type 1): a new one-page file at the stream's position.
bool IEWriteTIFF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Multi-page entry (the descriptor's WritePages): the first page starts a new file at the
// stream's position, each later one is appended and linked in as the last page.
std::unique_ptr<TIEPageWriter> IEWriteTIFFPages(TIEStream& Stream, int PageCount);

// Inserts the picture of IO as page IO.Params().TIFF_ImageIndex of the TIFF file or stream.
// The file must exist; it is changed in place (a failure may leave data appended after the
// last page, never a broken chain: the link is written last). Why a failed call failed goes
// to Reason when given.
bool InsertToFileTIFF(TPictureIO& IO, const std::filesystem::path& FileName,
                      std::string* Reason = nullptr);
bool InsertToStreamTIFF(TPictureIO& IO, TIEStream& Stream, std::string* Reason = nullptr);

}  // namespace tessaly
