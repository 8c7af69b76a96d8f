/*
 * Keeps the format registry as a mutex-guarded list of rows built from the codec table's ranked
 * descriptors, followed by rows added at run time, and answers look-ups by file type or extension
 * from it. Rows() rebuilds the built-in part whenever the codec table's generation changes and
 * must run with gMutex held, as every public function here does. Row 99's extensions are refilled
 * from the WICFileTypes setting on each look-up, so a change of that setting shows without a
 * rebuild. Choosing a save format instead walks the descriptors by SaveRank and their own save
 * extensions.
 */
#include "io/registry.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "image/global_settings.h"

namespace tessaly {

namespace {

std::string Lower(std::string_view S) {
    std::string R(S);
    // The cast to unsigned char keeps bytes above 127 valid input for std::tolower.
    for (char& C : R) C = char(std::tolower(static_cast<unsigned char>(C)));
    return R;
}

// The built-in rows, in registration order: one per descriptor of the codec table that has
// a registry rank. A row is readable and writable exactly when its codec has a reader and a
// writer.
std::vector<TIEFileFormatInfo> BuiltInRows() {
    std::vector<const TIEFormatDescriptor*> Ranked;
    for (const TIEFormatDescriptor& D : IECodecTable())
        if (D.RegistryRank > 0) Ranked.push_back(&D);
    // stable_sort keeps table order among descriptors of equal rank, so the row order does not
    // change between rebuilds.
    std::stable_sort(Ranked.begin(), Ranked.end(), [](const auto* A, const auto* B) {
        return A->RegistryRank < B->RegistryRank;
    });
    std::vector<TIEFileFormatInfo> Rows;
    for (const TIEFormatDescriptor* D : Ranked) {
        TIEFileFormatInfo I;
        I.FileType = D->FileType;
        I.FullName = D->FullName;
        I.Extensions = D->Extensions;
        I.SuitableExtension = D->SuitableExtension;
        I.InternalFormat = true;
        I.DialogPage = D->DialogPage;
        I.Readable = D->Read != nullptr;
        I.Writable = D->Write != nullptr;
        Rows.push_back(std::move(I));
    }
    return Rows;
}

std::mutex gMutex;
// The rows, rebuilt from the codec table whenever another table was installed since; rows
// added at run time stay after the built-in ones.
std::vector<TIEFileFormatInfo>& Rows() {
    static std::vector<TIEFileFormatInfo> R;
    // Starting at ~0 makes the first call build the rows for any generation other than that value.
    static uint64_t BuiltFrom = ~uint64_t(0);
    if (BuiltFrom != IECodecTableGeneration()) {
        BuiltFrom = IECodecTableGeneration();
        std::vector<TIEFileFormatInfo> Fresh = BuiltInRows();
        // Only rows added at run time are carried over; the old built-in rows are dropped and
        // replaced by Fresh.
        for (TIEFileFormatInfo& I : R)
            if (!I.InternalFormat) Fresh.push_back(std::move(I));
        R = std::move(Fresh);
    }
    return R;
}

// Row 99 takes its extensions from the WICFileTypes setting ("*.ext;*.ext"): every
// character except "*" and "." kept, upper-cased.
void RefreshWic(TIEFileFormatInfo& I) {
    // The row is changed in place, so the stored copy also holds the latest extensions.
    if (I.FileType != 99) return;
    std::string E;
    for (char C : IEGlobalSettings().WICFileTypes)
        if (C != '*' && C != '.') E += char(std::toupper(static_cast<unsigned char>(C)));
    I.Extensions = E;
}

bool ExtInList(std::string_view LowerExt, std::string_view Extensions) {
    size_t Start = 0;
    // Using <= instead of < also tests the empty piece after a trailing ";" and handles an empty
    // list; an empty LowerExt never matches.
    while (Start <= Extensions.size()) {
        size_t P = Extensions.find(';', Start);
        if (P == std::string_view::npos) P = Extensions.size();
        // Pieces are lower-cased before comparing: "JPG;JPEG" with "jpeg" matches on its second
        // piece.
        if (Lower(Extensions.substr(Start, P - Start)) == LowerExt && !LowerExt.empty())
            return true;
        Start = P + 1;
    }
    return false;
}

}  // namespace

std::vector<TIEFileFormatInfo> IEFileFormats() {
    std::lock_guard Lock(gMutex);
    // The copy is refreshed rather than the stored rows, so the caller's list carries row 99's
    // current extensions.
    std::vector<TIEFileFormatInfo> R = Rows();
    for (auto& I : R) RefreshWic(I);
    return R;
}

bool IEFileFormatGetInfo(int FileType, TIEFileFormatInfo& Info) {
    std::lock_guard Lock(gMutex);
    for (auto& I : Rows())
        if (I.FileType == FileType) {
            RefreshWic(I);
            Info = I;
            return true;
        }
    return false;
}

bool IEFileFormatGetInfoByExt(std::string_view Extension, TIEFileFormatInfo& Info) {
    std::string E = Lower(Extension);
    // One leading dot is dropped, so ".tif" and "tif" find the same row.
    if (!E.empty() && E[0] == '.') E.erase(0, 1);
    if (E.empty()) return false;
    std::lock_guard Lock(gMutex);
    for (auto& I : Rows()) {
        RefreshWic(I);
        if (ExtInList(E, I.Extensions)) {
            Info = I;
            return true;
        }
    }
    return false;
}

void IEFileFormatAdd(TIEFileFormatInfo Info) {
    Info.InternalFormat = false;
    if (Info.SuitableExtension.empty())
        Info.SuitableExtension = Lower(Info.Extensions.substr(0, Info.Extensions.find(';')));
    Info.Readable = Info.ReadFunction != nullptr;
    Info.Writable = Info.WriteFunction != nullptr;
    std::lock_guard Lock(gMutex);
    // The row goes after every existing one, so an added row with an extension already listed is
    // never found by extension.
    Rows().push_back(std::move(Info));
}

void IEFileFormatRemove(int FileType) {
    std::lock_guard Lock(gMutex);
    auto& R = Rows();
    R.erase(std::remove_if(R.begin(), R.end(),
                           [&](const TIEFileFormatInfo& I) { return I.FileType == FileType; }),
            R.end());
}

void IEFileFormatsReset() {
    std::lock_guard Lock(gMutex);
    // Calling Rows() first may rebuild for a new generation; the assignment then drops every added
    // row.
    Rows() = BuiltInRows();
}

std::string IEExtractExtension(const std::filesystem::path& FileName) {
    return Lower(FileName.extension().string());
}

int IEExtToFileFormat(const std::filesystem::path& FileName) {
    const std::string E = IEExtractExtension(FileName);
    TIEFileFormatInfo I;
    if (IEFileFormatGetInfoByExt(E, I)) return I.FileType;
    // These extensions have no registry row but still map to video types.
    if (E == ".mpe" || E == ".mpg" || E == ".mpeg") return ioMPEG;
    if (E == ".wmv") return ioWMV;
    return 0;
}

bool IEFilenameInExtensions(const std::filesystem::path& FileName, std::string_view Patterns) {
    const std::string L = Lower(Patterns);
    // "*.*" matches any name, with or without an extension.
    if (L == "*.*" || L == "*.*;") return true;
    std::string E = IEExtractExtension(FileName);
    if (!E.empty() && E[0] != '.') E = "." + E;
    // A name without an extension, or ending in a bare dot, matches no pattern.
    if (E.size() < 2) return false;
    // A ";" is appended to both sides so ".jpg" matches "*.jpg;*.jpeg" as ".jpg;" inside
    // "*.jpg;*.jpeg;".
    return (L + ";").find(E + ";") != std::string::npos;
}

int IEFileFormatForSave(const std::filesystem::path& FileName, bool IncludeVideo) {
    auto In = [&](std::string_view P) { return IEFilenameInExtensions(FileName, P); };
    const std::string Wic = IEGlobalSettings().WICFileTypes;
    // An empty setting or "-" skips this test; otherwise its patterns are matched before any
    // descriptor.
    if (!Wic.empty() && Wic != "-" && In(Wic)) return ioOtherWIC;
    std::vector<const TIEFormatDescriptor*> Ranked;
    for (const TIEFormatDescriptor& D : IECodecTable())
        if (D.SaveRank > 0 && (IncludeVideo || !D.VideoOnly)) Ranked.push_back(&D);
    std::stable_sort(Ranked.begin(), Ranked.end(),
                     [](const auto* A, const auto* B) { return A->SaveRank < B->SaveRank; });
    for (const TIEFormatDescriptor* D : Ranked) {
        if (!In(D->SaveExtensions)) continue;
        if (D->FileType == ioPDF) {
            // A PDF writer added at run time serves the name when no built-in one is there.
            TIEFileFormatInfo I;
            if (IEFileFormatGetInfo(ioPDF, I)) return ioPDF;
            if (IEFileFormatGetInfo(ioPDFPlugin, I) && I.WriteFunction) return ioPDFPlugin;
            // A PDF name with neither writer returns 0 without trying descriptors of a lower rank.
            return 0;
        }
        return D->FileType;
    }
    return 0;
}

}  // namespace tessaly
