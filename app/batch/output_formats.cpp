/*
 * Builds the output format list once from the built-in format descriptors and hands it out as a
 * span or by index.
 */
#include "app/batch/output_formats.h"

#include <algorithm>
#include <vector>

#include "codecs/codec_table.h"

namespace tessaly {

namespace {

std::vector<TOutputFormat> MakeOutputFormats() {
    // Entry 0 keeps each source's format; its word, extension and Choice stay empty.
    std::vector<TOutputFormat> Formats(1);
    Formats[0].Caption = "Format der Originaldatei (keine Änderung)";
    std::vector<const TIEFormatDescriptor*> Offered;
    for (const TIEFormatDescriptor& D : IEBuiltInFormats())
        if (D.Output && D.Write) Offered.push_back(&D);
    // Only descriptors with both an output choice and a writer are listed, and stable_sort keeps
    // table order among equal Positions.
    std::stable_sort(Offered.begin(), Offered.end(), [](const auto* A, const auto* B) {
        return A->Output->Position < B->Output->Position;
    });
    for (const TIEFormatDescriptor* D : Offered) {
        const TIEOutputChoice& C = *D->Output;
        Formats.push_back(
            {C.Caption, C.Word, C.Extension, C.RleWord, C.RleExtension, D->FileType, &C});
    }
    return Formats;
}

const std::vector<TOutputFormat>& Formats() {
    // Built on the first call; a function-local static is initialized once, even with concurrent
    // callers.
    static const std::vector<TOutputFormat> kFormats = MakeOutputFormats();
    return kFormats;
}

}  // namespace

std::span<const TOutputFormat> OutputFormats() { return Formats(); }

std::span<const TOutputFormat> WindowOutputFormats() { return Formats(); }

const TOutputFormat* FindOutputFormat(int Index) {
    if (Index < 0 || Index >= int(Formats().size())) return nullptr;
    return &Formats()[size_t(Index)];
}

}  // namespace tessaly
