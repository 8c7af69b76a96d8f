// The window's side of the batch run: the output options of the save-options dialog in the
// window's own terms, on the batch library that the command line shares.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "app/batch/batch_run.h"

namespace tessaly {

// One output option "FIELD=VALUE", field and enumeration names as the I/O parameters spell
// them.
using TOptionSetting = std::pair<QString, QString>;

// The options as the batch takes them.
std::vector<TFieldSetting> ToFieldSettings(const std::vector<TOptionSetting>& Options);

// One option of the save-options dialog, described by the I/O parameters' field table.
struct TOptionField {
    enum TKind { okBool, okInt, okDouble, okChoice };
    QString Field;    // "JPEG_Quality"
    QString Caption;  // shown in the dialog
    TKind Kind = okInt;
    double Minimum = 0;    // okInt, okDouble
    double Maximum = 100;  // okInt, okDouble
    QStringList Choices;   // okChoice: the enumeration values by name
    QStringList ChoiceCaptions;  // okChoice: what the dialog shows for each of Choices
    QString Default;       // the start value as text
    QString ToolTip;       // what the values mean, where the caption cannot say it
    // When set: the option matters only while the choice EnabledBy (another field of the
    // same format) holds one of EnabledFor, and the dialog disables it otherwise.
    QString EnabledBy;
    QStringList EnabledFor;
};

// The options the save-options dialog offers for an output format index.
std::vector<TOptionField> SaveOptionFields(int FormatIndex);

// A colour depth the format can be written in, as samples per pixel and bits per sample.
struct TDepthChoice {
    QString Caption;
    int SamplesPerPixel;
    int BitsPerSample;
};
// The depths a format offers; empty when it writes only one.
std::vector<TDepthChoice> DepthChoices(int FormatIndex);

// Whether the save-options dialog has anything to offer for the index.
bool HasSaveOptions(int FormatIndex);

}  // namespace tessaly
