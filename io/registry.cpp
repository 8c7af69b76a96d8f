#include "io/registry.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "image/global_settings.h"

namespace tessaly {

namespace {

std::string Lower(std::string_view S) {
    std::string R(S);
    for (char& C : R) C = char(std::tolower(static_cast<unsigned char>(C)));
    return R;
}

constexpr const char* kRawExtensions =
    "CRW;CR2;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;"
    "DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";

TIEFileFormatInfo Row(int Type, const char* Name, const char* Ext, const char* Suitable, bool R,
                      bool W, uint16_t Page) {
    TIEFileFormatInfo I;
    I.FileType = Type;
    I.FullName = Name;
    I.Extensions = Ext;
    I.SuitableExtension = Suitable;
    I.InternalFormat = true;
    I.DialogPage = Page;
    I.Readable = R;
    I.Writable = W;
    return I;
}

// The built-in rows, in registration order. The rows of the platform imaging component
// (29, 32, 33, 34, 99) are kept: their formats have codecs here or fail cleanly.
std::vector<TIEFileFormatInfo> BuiltInRows() {
    const uint16_t T = IEDialogPage(ppTIFF), G = IEDialogPage(ppGIF), J = IEDialogPage(ppJPEG),
                   P = IEDialogPage(ppPCX), B = IEDialogPage(ppBMP), N = IEDialogPage(ppPNG),
                   A = IEDialogPage(ppTGA), K = IEDialogPage(ppJ2000);
    return {
        Row(1, "TIFF Image", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", true, true, T),
        Row(2, "GIF Image", "GIF", "gif", true, true, G),
        Row(3, "JPEG Image", "JPG;JPEG;JPE;JIF", "jpeg", true, true, J),
        Row(4, "PaintBrush", "PCX", "pcx", true, true, P),
        Row(5, "Windows Bitmap", "BMP;DIB;RLE", "bmp", true, true, B),
        Row(21, "Raw Bitmap", "", "", true, true, 0),
        Row(6, "Windows Icon", "ICO", "ico", true, true, 0),
        Row(7, "Windows Cursor", "CUR", "cur", true, false, 0),
        Row(8, "Portable Network Graphics", "PNG", "png", true, true, N),
        Row(28, "DICOM Medical Image", "DCM;DIC;DICOM;V2", "dicom", true, true, 0),
        Row(9, "Windows Metafile", "WMF", "wmf", true, false, 0),
        Row(10, "Enhanced Windows Metafile", "EMF", "emf", true, false, 0),
        Row(11, "Targa Image", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", true, true, A),
        Row(12, "Portable Pixmap, Graymap, Bitmap", "PXM;PPM;PGM;PBM", "pxm", true, true, 0),
        Row(16, "Wireless Bitmap", "WBMP", "wbmp", true, true, 0),
        Row(13, "JPEG2000", "JP2", "jp2", true, true, K),
        Row(14, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", true, true, K),
        Row(17, "PostScript", "PS;EPS", "eps", false, true, 0),
        Row(18, "Adobe PDF", "PDF", "pdf", false, true, 0),
        Row(19, "Multipage PCX", "DCX", "dcx", true, true, 0),
        Row(20, "Camera Raw Image", kRawExtensions, "raw", true, false, 0),
        Row(24, "Photoshop PSD", "PSD;PSB", "psd", true, true, 0),
        Row(25, "Vectorial Objects", "IEV", "iev", true, true, 0),
        Row(27, "Layers and Objects", "ALL", "all", true, true, 0),
        Row(26, "Picture Layers", "IEN;LYR", "ien", true, true, 0),
        Row(29, "Microsoft HD Photo", "WDP;HDP;JXR", "wdp", true, true, 0),
        Row(31, "Scalable Vector Graphics", "SVG", "svg", false, true, 0),
        Row(32, "DirectDraw Surface", "DDS", "dds", true, true, 0),
        Row(33, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS", "heif", true, false, 0),
        Row(34, "WebP", "WEBP", "webp", true, true, 0),
        Row(99, "Other Windows Images", "", "wic", true, false, 0),
    };
}

std::mutex gMutex;
std::vector<TIEFileFormatInfo>& Rows() {
    static std::vector<TIEFileFormatInfo> R = BuiltInRows();
    return R;
}

// Row 99 takes its extensions from the WICFileTypes setting ("*.ext;*.ext"): every
// character except "*" and "." kept, upper-cased.
void RefreshWic(TIEFileFormatInfo& I) {
    if (I.FileType != 99) return;
    std::string E;
    for (char C : IEGlobalSettings().WICFileTypes)
        if (C != '*' && C != '.') E += char(std::toupper(static_cast<unsigned char>(C)));
    I.Extensions = E;
}

bool ExtInList(std::string_view LowerExt, std::string_view Extensions) {
    size_t Start = 0;
    while (Start <= Extensions.size()) {
        size_t P = Extensions.find(';', Start);
        if (P == std::string_view::npos) P = Extensions.size();
        if (Lower(Extensions.substr(Start, P - Start)) == LowerExt && !LowerExt.empty())
            return true;
        Start = P + 1;
    }
    return false;
}

}  // namespace

std::vector<TIEFileFormatInfo> IEFileFormats() {
    std::lock_guard Lock(gMutex);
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
    Rows() = BuiltInRows();
}

std::string IEExtractExtension(const std::filesystem::path& FileName) {
    return Lower(FileName.extension().string());
}

int IEExtToFileFormat(const std::filesystem::path& FileName) {
    const std::string E = IEExtractExtension(FileName);
    TIEFileFormatInfo I;
    if (IEFileFormatGetInfoByExt(E, I)) return I.FileType;
    if (E == ".mpe" || E == ".mpg" || E == ".mpeg") return ioMPEG;
    if (E == ".wmv") return ioWMV;
    return 0;
}

bool IEFilenameInExtensions(const std::filesystem::path& FileName, std::string_view Patterns) {
    const std::string L = Lower(Patterns);
    if (L == "*.*" || L == "*.*;") return true;
    std::string E = IEExtractExtension(FileName);
    if (!E.empty() && E[0] != '.') E = "." + E;
    if (E.size() < 2) return false;
    return (L + ";").find(E + ";") != std::string::npos;
}

int IEFileFormatForSave(const std::filesystem::path& FileName, bool IncludeVideo) {
    auto In = [&](std::string_view P) { return IEFilenameInExtensions(FileName, P); };
    const std::string Wic = IEGlobalSettings().WICFileTypes;
    if (!Wic.empty() && Wic != "-" && In(Wic)) return ioOtherWIC;
    static constexpr struct {
        const char* Patterns;
        int Type;
    } kSaveTable[] = {
        {"*.JPG;*.JPEG;*.JPE;*.JIF", 3},
        {"*.JP2", 13},
        {"*.J2K;*.JPC;*.J2C", 14},
        {"*.PCX", 4},
        {"*.DCX", 19},
        {"*.GIF", 2},
        {"*.TIF;*.TIFF;*.FAX;*.G3F;*.G3N", 1},
        {"*.PNG", 8},
        {"*.BMP;*.DIB;*.RLE", 5},
        {"*.TGA;*.TARGA;*.VDA;*.ICB;*.VST;*.WIN", 11},
        {"*.PXM;*.PBM;*.PGM;*.PPM", 12},
        {"*.ICO", 6},
        {"*.WBMP", 16},
        {"*.PS;*.EPS", 17},
        {"*.PDF;*.PDFA;*.EPDF", 18},
        {"*.PSD;*.PSB", 24},
        {"*.WDP;*.JXR;*.HDP", 29},
        {"*.DDS", 32},
        {"*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS", 33},
        {"*.WEBP", 34},
        {"*.DCM;*.DIC;*.DICOM;*.V2", 28},
        {"*.ALL", 27},
        {"*.IEN;*.LYR", 26},
        {"*.CUR", 7},
        {"*.EMF", 10},
        {"*.WMF", 9},
        {"*.IEV", 25},
        {"*.SVG", 31},
    };
    for (const auto& R : kSaveTable) {
        if (!In(R.Patterns)) continue;
        if (R.Type == ioPDF) {
            TIEFileFormatInfo I;
            if (IEFileFormatGetInfo(ioPDF, I)) return ioPDF;
            if (IEFileFormatGetInfo(ioPDFPlugin, I) && I.WriteFunction) return ioPDFPlugin;
            return 0;
        }
        return R.Type;
    }
    std::string RawList;
    for (std::string_view S = kRawExtensions; !S.empty();) {
        const size_t P = S.find(';');
        RawList += "*." + std::string(S.substr(0, P)) + ";";
        S = P == std::string_view::npos ? std::string_view() : S.substr(P + 1);
    }
    if (In(RawList)) return ioRAW;
    if (IncludeVideo && In("*.AVI")) return ioAVI;
    return 0;
}

}  // namespace tessaly
