/*
 * Turns the output formats' descriptors and the I/O parameter field table into Qt-side lists for
 * the save-options dialog. These are option fields with kind, range, choices and start defaults,
 * plus bit-depth choices. Each lookup returns an empty list when the format index is unknown or
 * the format has no choice descriptor. ToFieldSettings converts the dialog's name/value pairs back
 * into std::string pairs, keeping their order.
 */
#include "app/gui/run_adapter.h"

#include <climits>

#include "app/batch/batch_run.h"
#include "app/batch/output_formats.h"
#include "app/gui/descriptor_texts.h"
#include "io/params.h"

namespace tessaly {

std::vector<TFieldSetting> ToFieldSettings(const std::vector<TOptionSetting>& Options) {
    std::vector<TFieldSetting> out;
    for (const TOptionSetting& o : Options)
        out.push_back(TFieldSetting{o.first.toStdString(), o.second.toStdString()});
    return out;
}

std::vector<TOptionField> SaveOptionFields(int FormatIndex) {
    // Field and caption per output format come from its descriptor; type, range and values
    // from the field table.
    const TOutputFormat* format = FindOutputFormat(FormatIndex);
    if (!format || !format->Choice) return {};
    auto text = [](std::string_view S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); };
    // The values each file starts from in a run, so the dialog shows what a save would use.
    static const TIOParams kStart = [] {
        TIOParams p;
        SetStartParams(p);
        return p;
    }();
    std::vector<TOptionField> out;
    for (const TIESaveOption& e : format->Choice->Options) {
        const TIOParamField* field = IOParamsFindField(e.Field);
        // Options whose field is not in the table, or cannot be set, are dropped, so the dialog
        // offers only fields a save can apply.
        if (!field || !field->Set) continue;
        TOptionField f;
        f.Field = text(e.Field);
        f.Caption = DescriptorText(e.Caption);
        f.Default = QString::fromStdString(field->Get(kStart));
        f.ToolTip = e.ToolTip.empty() ? QString() : DescriptorText(e.ToolTip);
        if (!e.EnabledBy.empty()) {
            f.EnabledBy = text(e.EnabledBy);
            // EnabledFor is split at "|", so "a|b" gives two entries.
            f.EnabledFor = text(e.EnabledFor).split(QLatin1Char('|'));
        }
        const QStringList hidden =
            e.Hidden.empty() ? QStringList() : text(e.Hidden).split(QLatin1Char('|'));
        switch (field->Type) {
            case iptBoolean:
                f.Kind = TOptionField::okBool;
                break;
            case iptEnum:
                f.Kind = TOptionField::okChoice;
                for (std::string_view n : field->EnumNames) {
                    const QString name = QString::fromUtf8(n.data(), qsizetype(n.size()));
                    // Empty enumeration names and names listed in Hidden are skipped together,
                    // which keeps Choices and ChoiceCaptions the same length and in step.
                    if (n.empty() || hidden.contains(name)) continue;
                    f.Choices << name;
                    f.ChoiceCaptions << ValueCaption(n);
                }
                break;
            case iptDouble:
                f.Kind = TOptionField::okDouble;
                // A field without a range gets ±1e9 for doubles and the full int range otherwise.
                f.Minimum = field->HasRange() ? field->Minimum : -1e9;
                f.Maximum = field->HasRange() ? field->Maximum : 1e9;
                break;
            // Every type other than boolean, enumeration and double is offered as an integer.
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
    const TOutputFormat* format = FindOutputFormat(FormatIndex);
    if (!format || !format->Choice) return {};
    std::vector<TDepthChoice> out;
    for (const TIEDepthChoice& d : format->Choice->Depths)
        out.push_back({DescriptorText(d.Caption), d.SamplesPerPixel, d.BitsPerSample});
    return out;
}

bool HasSaveOptions(int FormatIndex) {
    // Both lists are built in full just to test whether either is non-empty.
    return !SaveOptionFields(FormatIndex).empty() || !DepthChoices(FormatIndex).empty();
}

}  // namespace tessaly
