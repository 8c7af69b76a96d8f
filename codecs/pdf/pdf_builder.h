// TIEPDFBuilder: collects pages and pictures as PDF objects and writes them as one PDF 1.4
// document.
//
// Object numbers follow the order of creation: 1 the catalog, 2 the resource dictionary that
// all pages share, 3 the information dictionary, then per page its content stream and page
// dictionary, per picture its soft mask (when it has alpha) and its image, and last, made
// when the document is written, the page tree. A one-picture document without alpha is thus
// 1 catalog, 2 resources, 3 info, 4 content, 5 page, 6 image, 7 page tree.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/pdf/pdf_objects.h"
#include "image/bitmap.h"
#include "image/layers.h"
#include "io/format_descriptor.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

class TIEPDFBuilder {
  public:
    TIEPDFBuilder();
    TIEPDFBuilder(const TIEPDFBuilder&) = delete;
    TIEPDFBuilder& operator=(const TIEPDFBuilder&) = delete;

    // A new empty page of this size in points; returns its index (0-based). It becomes the
    // current page.
    int AddPage(double PaperWidth, double PaperHeight);

    // A new page holding the picture: the page is PDF_PaperWidth x PDF_PaperHeight, or,
    // when either is below 1, the picture's size plus twice PDF_PageMargin (one pixel = one
    // point). The picture is fitted into the page less twice the margin (enlarged or
    // reduced, aspect kept, sides truncated to whole points and at least 1) and placed at
    // the top-left corner of that area. Returns the page index, or -1 after IEFail.
    int AddPageWithImage(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

    // A new page of PDF_PaperWidth x PDF_PaperHeight (when either is below 1: the rectangle
    // holding the visible layers) on which every visible layer that is not a mask draws
    // itself in list order at its position (one pixel = one point), with its rotation and
    // opacity. Layer pictures other than ie1g, ie8g and ie24RGB are drawn from an ie24RGB
    // copy.
    // Returns the page index, or -1 after IEFail.
    int AddPageWithLayers(const TIELayerList& Layers, TIOParams& Params, TProgressRec& Progress);

    // Places the picture on the current page: X, Y is the top-left corner of the box from
    // the page's top-left, in points; Rotation in degrees (counter-clockwise about the box
    // centre), Opacity 0..1. The picture must be ie1g, ie8g or ie24RGB (other formats fail).
    // An alpha channel becomes a soft mask. Compression by PDF_Compression (see the .cpp):
    // under the default, bilevel pictures are group 4 coded and all others Flate coded; a
    // picture whose pixels are all grey is stored as grey. Sets BitsPerSample/SamplesPerPixel
    // in Params to 1/1, 8/1 (grey) or 8/3. Returns false after IEFail (nothing is added to
    // the page then).
    bool AddImage(double X, double Y, double Width, double Height, TIEBitmap& Bitmap,
                  double Rotation, double Opacity, TIOParams& Params, TProgressRec& Progress);

    // Writes the document at the stream's position (cross-reference offsets count from
    // there). Empty texts are left out of the information dictionary; CreationDateTime 0
    // means now. Stream errors propagate as exceptions. Call once.
    void SaveToStream(TIEStream& Stream, const std::string& Title, const std::string& Author,
                      const std::string& Subject, const std::string& Keywords,
                      const std::string& Creator, const std::string& Producer,
                      std::time_t CreationDateTime);
    void SaveToFile(const std::filesystem::path& FileName, const std::string& Title,
                    const std::string& Author, const std::string& Subject,
                    const std::string& Keywords, const std::string& Creator,
                    const std::string& Producer, std::time_t CreationDateTime);

    int GetPageCount() const { return int(pages.size()); }

  private:
    template <class T>
    T* Register(std::unique_ptr<T> Object);
    // The name of the fill-opacity graphics state for Opacity ("GSF255" for 1), made on first
    // use in the resources' /ExtGState.
    std::string FillTransparencyState(double Opacity);
    bool WriteImageData(TIEPDFStreamObject& Image, TIEBitmap& Bitmap, TIOParams& Params,
                        TProgressRec& Progress);

    struct TPageSize {
        double Width, Height;
    };

    // Every numbered object in number order (number = index + 1).
    std::vector<std::unique_ptr<TIEPDFObject>> indirectObjects;
    std::vector<TIEPDFDictionaryObject*> pages;
    std::vector<TIEPDFStreamObject*> images;
    std::vector<TIEPDFStreamObject*> contentStreams;
    TIEPDFDictionaryObject* catalog = nullptr;
    TIEPDFDictionaryObject* resources = nullptr;
    TIEPDFDictionaryObject* info = nullptr;
    TIEPDFDictionaryObject* pageTree = nullptr;
    TIEPDFDictionaryObject* xobjects = nullptr;    // /XObject of the resources
    TIEPDFDictionaryObject* extGStates = nullptr;  // /ExtGState of the resources
    bool usedFillTransps[256] = {};
    int fPageIndex = -1;
    std::vector<TPageSize> pagesSizes;
};

// Writes the picture as a one-page PDF document with the options of Params (the codec-table
// entry of file type 18). When Params has a layer list of more than one layer attached, the
// page shows the layers (AddPageWithLayers); otherwise a picture that is neither ie1g, ie8g nor
// ie24RGB is converted to ie24RGB in place and makes the page (AddPageWithImage). Fails through
// IEFail (nothing written) when the picture is empty or its compression cannot be made; stream
// errors propagate.
bool IEWritePDF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Multi-page entry (the descriptor's WritePages): each picture a page as IEWritePDF makes it,
// the document written at the stream's position by Finish.
std::unique_ptr<TIEPageWriter> IEWritePDFPages(TIEStream& Stream, int PageCount);

// Several pictures as the pages of one PDF file: Create, one AddPicture per page, Close.
// The file appears under its name only when Close succeeds.
class TIEPDFDocument {
  public:
    TIEPDFDocument() = default;
    // Starts a document that Close will write to FileName.
    void Create(const std::filesystem::path& FileName);
    // Adds the picture (converted to ie24RGB in place unless ie1g, ie8g or ie24RGB) as a new
    // page with the options of Params; false after IEFail.
    bool AddPicture(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);
    // Writes the file with the information texts of Params; throws on stream errors.
    void Close(const TIOParams& Params);
    int PageCount() const { return fBuilder ? fBuilder->GetPageCount() : 0; }

  private:
    std::filesystem::path fFileName;
    std::unique_ptr<TIEPDFBuilder> fBuilder;
};

}  // namespace tessaly
