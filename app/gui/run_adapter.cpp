#include "app/gui/run_adapter.h"

#include "app/batch/batch_run.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "proc/picture_proc.h"

namespace tessaly {

namespace {

BatchSettings ToBatch(const TRunSettings& s) {
    BatchSettings b;
    for (const QString& f : s.Files) b.Files.emplace_back(f.toStdString());
    b.OutputFolder = s.OutputFolder.toStdString();
    b.TargetWidth = s.TargetWidth;
    b.TargetHeight = s.TargetHeight;
    b.KeepAspect = s.KeepAspect;
    b.EnlargeSmaller = s.EnlargeSmaller;
    b.ShrinkLarger = s.ShrinkLarger;
    b.Grey = s.Grey;
    b.Sepia = s.Sepia;
    b.Negative = s.Negative;
    b.OutputFormatIndex = s.OutputFormatIndex;
    b.SaveOptionSamplesPerPixel = s.SamplesPerPixel;
    b.SaveOptionBitsPerSample = s.BitsPerSample;
    for (const TOptionSetting& o : s.SaveOptions)
        b.SaveOptions.push_back(TFieldSetting{o.first.toStdString(), o.second.toStdString()});
    b.Jobs = 1;
    return b;
}

}  // namespace

std::optional<QString> ValidateRun(const TRunSettings& Settings) {
    if (auto problem = ValidateBatchSettings(ToBatch(Settings)))
        return QString::fromStdString(*problem);
    return std::nullopt;
}

TRunEnd RunFiles(const TRunSettings& Settings, const TRunCallbacks& Callbacks, QString* Error) {
    BatchCallbacks cb;
    if (Callbacks.OnFileStarted)
        cb.OnFileStarted = [&](size_t Index, size_t Count) {
            Callbacks.OnFileStarted(int(Index), int(Count));
        };
    if (Callbacks.OnRow)
        cb.OnRow = [&](size_t, const FileOutcome& Outcome) {
            Callbacks.OnRow(QString::fromStdString(Outcome.FileName),
                            QString::fromStdString(Outcome.StatusText));
        };
    if (Callbacks.IsCancelled) cb.IsCancelled = Callbacks.IsCancelled;
    if (Callbacks.OnProcessed)
        cb.OnProcessed = [&](size_t, const TIEBitmap& Picture) { Callbacks.OnProcessed(Picture); };
    const BatchResult r = RunBatch(ToBatch(Settings), cb);
    switch (r.End) {
        case TBatchEnd::Completed:
            return TRunEnd::Completed;
        case TBatchEnd::Cancelled:
            return TRunEnd::Cancelled;
        case TBatchEnd::Failed:
            break;
    }
    if (Error) {
        *Error = QString::fromStdString(r.ErrorMessage);
        if (!r.ErrorFile.empty())
            *Error = QString::fromStdString(r.ErrorFile) + QStringLiteral(": ") + *Error;
    }
    return TRunEnd::Failed;
}

void ProcessLikeRun(TIEBitmap& Picture, const TRunSettings& Settings) {
    const BatchSettings b = ToBatch(Settings);
    TPictureProc proc(&Picture);
    ApplySizeRules(proc, Picture, b);
    ApplyEffects(proc, b);
}

std::vector<TOptionField> SaveOptionFields(int FormatIndex) {
    // Field and caption per output format; type, range and values come from the field table.
    struct TEntry {
        int Format;
        const char* Field;
        const char* Caption;
    };
    static const TEntry kEntries[] = {
        {1, "JPEG_Quality", "Qualität"},
        {1, "JPEG_Progressive", "Progressiv"},
        {1, "JPEG_OptimalHuffman", "Optimierte Huffman-Tabellen"},
        {1, "JPEG_CromaSubsampling", "Farbunterabtastung"},
        {2, "BMP_Compression", "Kompression"},
        {2, "BMP_Version", "Version"},
        {3, "GIF_Interlaced", "Zeilensprung"},
        {4, "PCX_Compression", "Kompression"},
        {5, "PNG_Compression", "Kompressionsstufe"},
        {5, "PNG_Interlaced", "Zeilensprung"},
        {5, "PNG_Filter", "Filter"},
        {6, "TGA_Compressed", "RLE-Kompression"},
        {7, "TIFF_Compression", "Kompression"},
        {8, "J2000_Rate", "Rate"},
        {11, "PS_Compression", "Kompression"},
        {11, "PS_PaperSize", "Papierformat"},
        {12, "PDF_Compression", "Kompression"},
        {12, "PDF_PaperSize", "Papierformat"},
        {12, "PDF_PageMargin", "Seitenrand"},
        {13, "SVG_ImageCompression", "Bildformat"},
    };
    std::vector<TOptionField> out;
    for (const TEntry& e : kEntries) {
        if (e.Format != FormatIndex) continue;
        const TIOParamField* field = IOParamsFindField(e.Field);
        if (!field || !field->Set) continue;
        TOptionField f;
        f.Field = QString::fromLatin1(e.Field);
        f.Caption = QString::fromUtf8(e.Caption);
        f.Default = QString::fromStdString(field->DefaultText());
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
                f.Minimum = 0;
                f.Maximum = 1;
                break;
            default:
                f.Kind = TOptionField::okInt;
                f.Minimum = 0;
                f.Maximum = f.Field == QLatin1String("PNG_Compression") ? 9 : 100;
                if (f.Field == QLatin1String("JPEG_Quality")) f.Minimum = 1;
                break;
        }
        if (f.Field == QLatin1String("JPEG_Quality")) f.Default = QStringLiteral("90");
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
        case 2:  // BMP
        case 4:  // PCX
            return {kTrue, k256, k16, k2};
        case 3:  // GIF
            return {k256, k16, k2};
        case 5:  // PNG
        case 7:  // TIFF
            return {kTrue, kAlpha, k256, k16, k2};
        case 6:  // TGA
            return {kTrue, kAlpha, k256};
        default:
            return {};
    }
}

}  // namespace tessaly
