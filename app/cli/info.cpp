#include "app/cli/info.h"

#include <set>

#include "image/bitmap.h"
#include "io/params.h"
#include "io/registry.h"
#include "io/utf8.h"

namespace tessaly {

std::vector<std::pair<std::string, std::string>> InfoFields(const TIEBitmap& Picture,
                                                            const TIOParams& Params) {
    std::vector<std::pair<std::string, std::string>> rows{
        {"FileType", std::to_string(Params.FileType)},
        {"Width", std::to_string(Picture.Width())},
        {"Height", std::to_string(Picture.Height())},
        {"PixelFormat", PixelFormatName(Picture.PixelFormat())},
        {"HasAlphaChannel", Picture.HasAlphaChannel() ? "true" : "false"},
    };
    std::set<std::string> seen;
    for (const auto& r : rows) seen.insert(r.first);
    const std::string prefix(IOParamsPrefixOfFileType(Params.FileType));
    const bool exif = Params.EXIF_HasEXIFData;
    for (const TIOParamField& f : IOParamsFields()) {
        const std::string name(f.Name);
        if (seen.count(name)) continue;
        const std::string p(f.Prefix());
        std::string value = f.Get(Params);
        bool show = p.empty() || p == prefix;
        // EXIF fields only when the file had EXIF data, and only those it set.
        if (p == "EXIF") show = exif && (name == "EXIF_HasEXIFData" || value != f.DefaultText());
        if (!show) continue;
        // Text fields hold the file's bytes: tag text of older writers is Latin-1, not UTF-8.
        rows.emplace_back(name, IEUtf8OrLatin1(value));
        seen.insert(name);
    }
    return rows;
}

std::vector<std::string> FormatRows() {
    std::vector<std::string> rows;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        // The registry says what this build reads and writes: a built-in row through its
        // descriptor's reader and writer, a row added at run time through its own functions.
        // Types known only by their content (DICOM, metafiles, ...) are left out.
        if (!f.Readable && !f.Writable) continue;
        rows.push_back(std::to_string(f.FileType) + "\t" + f.FullName + "\t" + f.Extensions + "\t" +
                       (f.Readable ? "read" : "-") + "\t" + (f.Writable ? "write" : "-"));
    }
    return rows;
}

}  // namespace tessaly
