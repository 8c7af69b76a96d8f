#include "app/gui/run_adapter.h"

#include <climits>

#include "app/batch/batch_run.h"
#include "app/batch/output_formats.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "proc/picture_proc.h"

namespace tessaly {

std::vector<TFieldSetting> ToFieldSettings(const std::vector<TOptionSetting>& Options) {
    std::vector<TFieldSetting> out;
    for (const TOptionSetting& o : Options)
        out.push_back(TFieldSetting{o.first.toStdString(), o.second.toStdString()});
    return out;
}

void ProcessLikeRun(TIEBitmap& Picture, const BatchSettings& Settings) {
    TPictureProc proc(&Picture);
    ApplySizeRules(proc, Picture, Settings);
    ApplyEffects(proc, Settings);
}

std::vector<TOptionField> SaveOptionFields(int FormatIndex) {
    // Field and caption per output format; type, range and values come from the field table.
    struct TEntry {
        int Format;
        const char* Field;
        const char* Caption;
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
        {ofTIFF, "TIFF_Compression", "Kompression"},
        {ofJPEG2000, "J2000_Rate", "Rate"},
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
        switch (field->Type) {
            case iptBoolean:
                f.Kind = TOptionField::okBool;
                break;
            case iptEnum:
                f.Kind = TOptionField::okChoice;
                for (std::string_view n : field->EnumNames)
                    if (!n.empty()) f.Choices << QString::fromUtf8(n.data(), qsizetype(n.size()));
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
