#include "app/gui/run_adapter.h"

#include <climits>

#include "app/batch/batch_run.h"
#include "app/batch/output_formats.h"
#include "io/params.h"

namespace tessaly {

std::vector<TFieldSetting> ToFieldSettings(const std::vector<TOptionSetting>& Options) {
    std::vector<TFieldSetting> out;
    for (const TOptionSetting& o : Options)
        out.push_back(TFieldSetting{o.first.toStdString(), o.second.toStdString()});
    return out;
}

std::vector<TOptionField> SaveOptionFields(int FormatIndex) {
    // Field and caption per output format; type, range and values come from the field table.
    struct TEntry {
        int Format;
        const char* Field;
        const char* Caption;
        const char* ToolTip = nullptr;
        // A choice field whose value decides whether this option applies, and those values
        // ("|" between them).
        const char* EnabledBy = nullptr;
        const char* EnabledFor = nullptr;
        // Enumeration values not offered ("|" between them).
        const char* Hidden = nullptr;
    };
    static const TEntry kEntries[] = {
        {ofJPEG, "JPEG_Quality", "Qualität"},
        {ofJPEG, "JPEG_Progressive", "Progressiv"},
        {ofJPEG, "JPEG_OptimalHuffman", "Optimierte Huffman-Tabellen"},
        {ofJPEG, "JPEG_CromaSubsampling", "Farbunterabtastung"},
        {ofBMP, "BMP_Compression", "Kompression"},
        {ofBMP, "BMP_Version", "Version"},
        {ofGIF, "GIF_Interlaced", "Zeilensprung"},
        {ofPCX, "PCX_Compression", "Kompression"},
        {ofPNG, "PNG_Compression", "Kompressionsstufe"},
        {ofPNG, "PNG_Interlaced", "Zeilensprung"},
        {ofPNG, "PNG_Filter", "Filter"},
        {ofTGA, "TGA_Compressed", "RLE-Kompression"},
        // ioTIFF_UNKNOWN is what the reader reports for a compression it does not know; the
        // writer stores it uncompressed, which the first entry already offers.
        {ofTIFF, "TIFF_Compression", "Kompression", nullptr, nullptr, nullptr, "ioTIFF_UNKNOWN"},
        {ofTIFF, "TIFF_JPEGQuality", "JPEG-Qualität", nullptr, "TIFF_Compression",
         "ioTIFF_JPEG|ioTIFF_OLDJPEG"},
        {ofTIFF, "TIFF_ZIPCompression", "Deflate-Stufe",
         "0 = am schnellsten, 1 = Standard, 2 = am kleinsten", "TIFF_Compression",
         "ioTIFF_ZIP|ioTIFF_DEFLATE"},
        {ofJPEG2000, "J2000_Rate", "Rate"},
        {ofPS, "PS_Compression", "Kompression"},
        {ofPS, "PS_PaperSize", "Papierformat"},
        {ofPDF, "PDF_Compression", "Kompression"},
        {ofPDF, "PDF_PaperSize", "Papierformat"},
        {ofPDF, "PDF_PageMargin", "Seitenrand"},
        {ofSVG, "SVG_ImageCompression", "Bildformat"},
    };
    // The values each file starts from in a run, so the dialog shows what a save would use.
    static const TIOParams kStart = [] {
        TIOParams p;
        SetStartParams(p);
        return p;
    }();
    std::vector<TOptionField> out;
    for (const TEntry& e : kEntries) {
        if (e.Format != FormatIndex) continue;
        const TIOParamField* field = IOParamsFindField(e.Field);
        if (!field || !field->Set) continue;
        TOptionField f;
        f.Field = QString::fromLatin1(e.Field);
        f.Caption = QString::fromUtf8(e.Caption);
        f.Default = QString::fromStdString(field->Get(kStart));
        if (e.ToolTip) f.ToolTip = QString::fromUtf8(e.ToolTip);
        if (e.EnabledBy) {
            f.EnabledBy = QString::fromLatin1(e.EnabledBy);
            f.EnabledFor = QString::fromLatin1(e.EnabledFor).split(QLatin1Char('|'));
        }
        const QStringList hidden =
            e.Hidden ? QString::fromLatin1(e.Hidden).split(QLatin1Char('|')) : QStringList();
        switch (field->Type) {
            case iptBoolean:
                f.Kind = TOptionField::okBool;
                break;
            case iptEnum:
                f.Kind = TOptionField::okChoice;
                for (std::string_view n : field->EnumNames) {
                    const QString name = QString::fromUtf8(n.data(), qsizetype(n.size()));
                    if (!n.empty() && !hidden.contains(name)) f.Choices << name;
                }
                break;
            case iptDouble:
                f.Kind = TOptionField::okDouble;
                f.Minimum = field->HasRange() ? field->Minimum : -1e9;
                f.Maximum = field->HasRange() ? field->Maximum : 1e9;
                break;
            default:
                f.Kind = TOptionField::okInt;
                f.Minimum = field->HasRange() ? field->Minimum : INT_MIN;
                f.Maximum = field->HasRange() ? field->Maximum : INT_MAX;
                break;
        }
        out.push_back(f);
    }
    return out;
}

std::vector<TDepthChoice> DepthChoices(int FormatIndex) {
    const TDepthChoice kTrue{QStringLiteral("Echtfarben (24 Bit)"), 3, 8};
    const TDepthChoice k256{QStringLiteral("256 Farben (8 Bit)"), 1, 8};
    const TDepthChoice k16{QStringLiteral("16 Farben (4 Bit)"), 1, 4};
    const TDepthChoice k2{QStringLiteral("Schwarzweiß (1 Bit)"), 1, 1};
    const TDepthChoice kAlpha{QStringLiteral("Echtfarben mit Transparenz (32 Bit)"), 4, 8};
    switch (FormatIndex) {
        case ofBMP:
        case ofPCX:
            return {kTrue, k256, k16, k2};
        case ofGIF:
            return {k256, k16, k2};
        case ofPNG:
        case ofTIFF:
            return {kTrue, kAlpha, k256, k16, k2};
        case ofTGA:
            return {kTrue, kAlpha, k256};
        default:
            return {};
    }
}

bool HasSaveOptions(int FormatIndex) {
    return !SaveOptionFields(FormatIndex).empty() || !DepthChoices(FormatIndex).empty();
}

}  // namespace tessaly
