// Content detection: the detection steps of the codec table's rows, run in rank order,
// strongest signature first and weak ones (Targa, a JPEG start marker somewhere in the first
// bytes) late. The tests belong to the codec families (IsBMP, IsTIFF, ...); a step may
// instead name the stream header that TPictureIO's stream saves write for its format.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "image/global_settings.h"
#include "io/byte_reader.h"
#include "io/codec_table.h"
#include "io/registry.h"

namespace tessaly {

namespace {

// A detection step of one row of the codec table.
struct TRankedStep {
    const TIEDetectStep* Step;
    const TIEFormatDescriptor* Format;
};

// Every row's detection steps, in rank order (a rank shared by two steps keeps table order).
std::vector<TRankedStep> DetectionOrder() {
    std::vector<TRankedStep> Order;
    for (const TIEFormatDescriptor& D : IECodecTable())
        for (const TIEDetectStep& S : D.Detect) Order.push_back({&S, &D});
    std::stable_sort(Order.begin(), Order.end(), [](const TRankedStep& A, const TRankedStep& B) {
        return A.Step->Rank < B.Step->Rank;
    });
    return Order;
}

bool HeaderIs(TIEStream& Stream, int64_t Start, const TIEDetectStep& Step) {
    TIEByteReader R(Stream, Start, int64_t(Step.HeaderLength));
    char Text[8] = {};
    if (Step.HeaderLength > sizeof Text || !R.Read(Text, int64_t(Step.HeaderLength))) return false;
    return std::string(Text, Step.HeaderLength).c_str() == Step.Header;
}

bool Matches(TIEStream& Stream, int64_t Start, int64_t Length, const TRankedStep& Ranked) {
    const TIEDetectStep& Step = *Ranked.Step;
    if (Length <= Step.LongerThan) return false;
    if (!Step.Header.empty()) return HeaderIs(Stream, Start, Step);
    if (!Ranked.Format->Test) return false;
    Stream.Seek(Start, soBeginning);
    return Ranked.Format->Test(Stream);
}

int Detect(TIEStream& Stream, int64_t Start) {
    const int64_t Size = Stream.Size();
    const int64_t Length = Size > Start ? Size - Start : 0;
    const std::vector<TRankedStep> Order = DetectionOrder();
    auto Late = std::find_if(Order.begin(), Order.end(),
                             [](const TRankedStep& S) { return S.Step->Rank >= kIEDetectLate; });
    for (auto It = Order.begin(); It != Late; ++It)
        if (Matches(Stream, Start, Length, *It)) return It->Format->FileType;
    for (const TIEFileFormatInfo& I : IEFileFormats()) {
        if (!I.TryFunction) continue;
        Stream.Seek(Start, soBeginning);
        if (I.TryFunction(Stream, I.FileType)) return I.FileType;
    }
    if (IEGlobalSettings().WICFileTypes != "-")
        for (auto It = Late; It != Order.end(); ++It)
            if (Matches(Stream, Start, Length, *It)) return It->Format->FileType;
    return 0;
}

}  // namespace
int IEFindStreamFormat(TIEStream& Stream) {
    int64_t Start;
    try {
        Start = Stream.Position();
    } catch (...) {
        return 0;
    }
    int Result = 0;
    try {
        Result = Detect(Stream, Start);
    } catch (...) {
        Result = 0;  // a test that raised ends detection without a result
    }
    try {
        Stream.Seek(Start, soBeginning);
    } catch (...) {
    }
    return Result;
}

int IEFindFileFormat(const std::filesystem::path& FileName, int Mode) {
    std::error_code Ec;
    if (FileName.empty() || !std::filesystem::is_regular_file(FileName, Ec)) return 0;
    int Content = 0;
    try {
        TIEFileStream Stream(FileName, fmOpenRead);
        Content = IEFindStreamFormat(Stream);
    } catch (...) {
        return 0;
    }
    TIEFileFormatInfo Entry;
    const bool HasEntry = IEFileFormatGetInfoByExt(IEExtractExtension(FileName), Entry);
    if (HasEntry && Entry.FileType == ioRAW &&
        (Content == ioTIFF || (Content == ioOtherWIC && Mode != 0)))
        return ioRAW;
    if (HasEntry && !Entry.InternalFormat) return Entry.FileType;
    if (Mode == 1 && Content != 0) {
        if (HasEntry) {
            if (Content == ioICO || Content == ioCUR) return Entry.FileType;
            return Content == Entry.FileType ? Content : 0;
        }
        return Content == ioAVI && IEExtractExtension(FileName) == ".avi" ? Content : 0;
    }
    if (Mode == 2 && Content == 0 && HasEntry) return Entry.FileType;
    return Content;
}

}  // namespace tessaly
