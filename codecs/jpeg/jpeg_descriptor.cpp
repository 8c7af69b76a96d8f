// JPEG.
#include <span>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// The stream header of a JPEG stream save first; a start marker within the first bytes late.
constexpr TIEDetectStep kDetect[] = {{10, 12, "JFIF", 5}, {270, 0}};
// Save options offered for JPEG, each naming the TIOParams field it edits and the caption shown
// for it.
constexpr TIESaveOption kOptions[] = {
    {.Field = "JPEG_Quality", .Caption = "Qualität"},
    {.Field = "JPEG_Progressive", .Caption = "Progressiv"},
    {.Field = "JPEG_OptimalHuffman", .Caption = "Optimierte Huffman-Tabellen"},
    {.Field = "JPEG_CromaSubsampling", .Caption = "Farbunterabtastung"},
};
// The output choice at position 1 that saves with the .jpg extension and offers the options above.
constexpr TIEOutputChoice kOutput{.Position = 1,
                                  .Caption = "JPEG (JPG- oder JPEG-Dateien)",
                                  .Word = "jpg",
                                  .Extension = ".jpg",
                                  .Options = kOptions};

// The single descriptor that ties file type ioJPEG to its read and write entry points, the IsJPEG
// content test, the detection steps above, its extensions and MIME type, and the metadata kinds it
// carries.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioJPEG,
        .Read = IEJpegReadEntry,
        .Write = IEJpegWriteEntry,
        .Test = IsJPEG,
        .RegistryRank = 30,
        .FullName = "JPEG Image",
        .Extensions = "JPG;JPEG;JPE;JIF",
        .SuitableExtension = "jpeg",
        .DialogPage = IEDialogPage(ppJPEG),
        .MimeType = "image/jpeg",
        .SaveRank = 20,
        .SaveExtensions = "*.JPG;*.JPEG;*.JPE;*.JIF",
        .Detect = kDetect,
        .StreamHeaderTag = "JFIF",
        .OptionPrefix = "JPEG",
        .Output = &kOutput,
        .Streams = true,
        .Metadata = iemEXIF | iemICC | iemXMP | iemIPTC,
        .BufferedRead = true,
    },
};

}  // namespace

// The array has static storage, so the returned span stays valid for the life of the program.
std::span<const TIEFormatDescriptor> JpegFormats() { return kFormats; }

}  // namespace tessaly
