// PostScript writer (file type 17): pictures as pages of a PostScript Level 2 document with
// DSC comments, drawn by the image or colorimage operator from ASCII85 text. All output is
// 7-bit text with carriage return and line feed after every line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "image/bitmap.h"
#include "io/format_descriptor.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// Writes the picture as a one-page document with the options of Params (the codec-table
// entry). A picture that is neither ie1g, ie8g nor ie24RGB is converted to ie24RGB in place. Fails
// through IEFail before writing anything when the picture is empty or its coding is not
// available; stream errors propagate.
bool IEWritePS(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Multi-page entry (the descriptor's WritePages): the header with the first page's options,
// then each picture a page as IEWritePS makes it, the trailer at Finish.
std::unique_ptr<TIEPageWriter> IEWritePSPages(TIEStream& Stream, int PageCount);

// A document of several pages: Create writes the header, each AddPicture the next page
// (rewriting the "%%Pages:" count), Close the trailer.
class TIEPSDocument {
  public:
    // Writes the header at the stream's position; the stream must outlive the document.
    void Create(TIEStream& Stream, const TIOParams& Params);
    // Adds the picture (converted to ie24RGB in place unless ie1g, ie8g or ie24RGB) as the
    // next page; false after IEFail, with nothing written for that page.
    bool AddPicture(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);
    // Writes the trailer.
    void Close();
    int PageCount() const { return fPages; }

  private:
    friend bool IEWritePS(TIEStream&, TIEBitmap&, TIOParams&, TProgressRec&);
    friend class TPSPages;
    // Writes a made page at the end and counts it in the "%%Pages:" line.
    void AppendPage(const std::string& Page);
    TIEStream* fStream = nullptr;
    int64_t fPagesLine = 0;  // position of the "%%Pages:" line
    int64_t fEnd = 0;        // end of what has been written
    int fPages = 0;
};

// The same as a file: CreatePSFile, SaveToPS per page, ClosePSFile.
class TIEPSFile {
  public:
    // Creates (or truncates) the file and writes the header; throws when it cannot.
    void CreatePSFile(const std::filesystem::path& FileName, const TIOParams& Params);
    bool SaveToPS(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);
    // Writes the trailer and closes the file.
    void ClosePSFile();

  private:
    std::unique_ptr<TIEFileStream> fFile;
    TIEPSDocument fDocument;
};

}  // namespace tessaly
