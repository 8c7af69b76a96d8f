#include "app/batch/output_formats.h"

#include <iterator>

namespace tessaly {

namespace {

// One entry per line, in the order of TOutputFormatIndex.
// clang-format off
constexpr TOutputFormat kOutputFormats[] = {
    // Caption                                       Word    Extension  RLE word, extension
    {"Format der Originaldatei (keine Änderung)",   "",     "",        "",    ""},
    {"JPEG (JPG- oder JPEG-Dateien)",               "jpg",  ".jpg",    "",    ""},
    {"BMP/RLE (Bitmap Dateien)",                    "bmp",  ".bmp",    "rle", ".rle"},
    {"GIF (Graphics Interchange Format)",           "gif",  ".gif",    "",    ""},
    {"PCX (Picture exchange)",                      "pcx",  ".pcx",    "",    ""},
    {"PNG (Portable Network Graphics)",             "png",  ".png",    "",    ""},
    {"TGA (Targa Image File)",                      "tga",  ".tga",    "",    ""},
    {"TIFF (Tagged Image File Format)",             "tif",  ".tif",    "",    ""},
    {"JPEG2000 ",                                   "jp2",  ".jp2",    "",    ""},
    {"ICO (Icon-Dateien)",                          "ico",  ".ico",    "",    ""},
    {"WBM (Wireless Bitmap)",                       "wbmp", ".wbmp",   "",    ""},
    {"PS (PostScript Format)",                      "ps",   ".ps",     "",    ""},
    {"PDF (PDF Dateien)",                           "pdf",  ".pdf",    "",    ""},
    {"SVG (Scalable Vector Graphics)",              "svg",  ".svg",    "",    ""},
    {"PSD (Photoshop Format)",                      "psd",  ".psd",    "",    ""},
    {"HDP (HD Photo File, Microsoft)",              "hdp",  ".hdp",    "",    ""},
    {"WebP",                                        "webp", ".webp",   "",    ""},
};
// clang-format on

static_assert(std::size(kOutputFormats) == ofWebP + 1, "one entry per TOutputFormatIndex");

}  // namespace

std::span<const TOutputFormat> OutputFormats() { return kOutputFormats; }

std::span<const TOutputFormat> WindowOutputFormats() {
    return std::span<const TOutputFormat>(kOutputFormats).first(kWindowOutputFormats);
}

const TOutputFormat* FindOutputFormat(int Index) {
    if (Index < 0 || Index >= int(std::size(kOutputFormats))) return nullptr;
    return &kOutputFormats[Index];
}

}  // namespace tessaly
