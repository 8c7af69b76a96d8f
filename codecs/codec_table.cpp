// The codec table that the load/save dispatch reaches: every format descriptor of every
// family in the family list (codecs/CMakeLists.txt), one row per file type.
#include "codecs/codec_table.h"

#include <vector>

#include "codecs/family_list.h"
#include "io/codec_table.h"

namespace tessaly {

namespace {

const std::vector<TIEFormatDescriptor>& AllFormats() {
    static const std::vector<TIEFormatDescriptor> kAll = [] {
        std::vector<TIEFormatDescriptor> All;
        for (TIEFamilyFormats Family : kIEFamilies)
            for (const TIEFormatDescriptor& Format : Family()) All.push_back(Format);
        return All;
    }();
    return kAll;
}

}  // namespace

void RegisterCodecs() { IESetCodecTable(AllFormats()); }

std::span<const TIEFormatDescriptor> IEBuiltInFormats() { return AllFormats(); }

}  // namespace tessaly
