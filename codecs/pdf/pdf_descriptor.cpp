// PDF (written only).
#include <span>

#include "codecs/pdf/pdf_builder.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// Options offered for PDF output, each naming the parameter field it sets; the captions are
// German.
constexpr TIESaveOption kOptions[] = {
    {.Field = "PDF_Compression", .Caption = "Kompression"},
    {.Field = "PDF_PaperSize", .Caption = "Papierformat"},
    {.Field = "PDF_PageMargin", .Caption = "Seitenrand"},
};
// The output choice at position 12, saving with the .pdf extension and offering the three options
// above.
constexpr TIEOutputChoice kOutput{.Position = 12,
                                  .Caption = "PDF (PDF Dateien)",
                                  .Word = "pdf",
                                  .Extension = ".pdf",
                                  .Options = kOptions};

// The one PDF descriptor: it has no read function, writes several pages through IEWritePDFPages,
// and also matches the .PDFA and .EPDF save patterns.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioPDF,
        .Write = IEWritePDF,
        .RegistryRank = 190,
        .FullName = "Adobe PDF",
        .Extensions = "PDF",
        .SuitableExtension = "pdf",
        .MimeType = "application/pdf",
        .SaveRank = 160,
        .SaveExtensions = "*.PDF;*.PDFA;*.EPDF",
        .OptionPrefix = "PDF",
        .Output = &kOutput,
        .MultiPage = true,
        .WritePages = IEWritePDFPages,
    },
};

}  // namespace

// The span views a static table, so it stays valid for the whole run.
std::span<const TIEFormatDescriptor> PdfFormats() { return kFormats; }

}  // namespace tessaly
