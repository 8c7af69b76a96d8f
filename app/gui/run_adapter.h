// The window's side of the batch run: what the run and the preview need, in the window's own
// terms, mapped onto the batch library that the command line shares.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tessaly {

class TIEBitmap;

// One output option "FIELD=VALUE", field and enumeration names as the I/O parameters spell
// them.
using TOptionSetting = std::pair<QString, QString>;

struct TRunSettings {
    QStringList Files;
    QString OutputFolder;
    int TargetWidth = 1024;
    int TargetHeight = 768;
    bool KeepAspect = true;
    bool EnlargeSmaller = false;
    bool ShrinkLarger = false;
    bool Grey = false;
    bool Sepia = false;
    bool Negative = false;
    int OutputFormatIndex = 0;
    int SamplesPerPixel = 0;
    int BitsPerSample = 0;
    std::vector<TOptionSetting> SaveOptions;
};

enum class TRunEnd { Completed, Cancelled, Failed };

// Called on the worker thread that runs the batch, one call at a time.
struct TRunCallbacks {
    std::function<void(int Index, int Count)> OnFileStarted;
    std::function<void(const QString& FileName, const QString& Status)> OnRow;
    std::function<bool()> IsCancelled;
    std::function<void(const TIEBitmap& Picture)> OnProcessed;
};

// The problem that keeps these settings from running (no such folder, bad option), if any.
std::optional<QString> ValidateRun(const TRunSettings& Settings);

// Runs the batch on the calling thread. Error receives the message of an error that ended
// the run (TRunEnd::Failed).
TRunEnd RunFiles(const TRunSettings& Settings, const TRunCallbacks& Callbacks, QString* Error);

// What the run does to a picture between loading and saving: the size rules, then the
// effects.
void ProcessLikeRun(TIEBitmap& Picture, const TRunSettings& Settings);

}  // namespace tessaly

namespace tessaly {

// One option of the save-options dialog, described by the I/O parameters' field table.
struct TOptionField {
    enum TKind { okBool, okInt, okDouble, okChoice };
    QString Field;    // "JPEG_Quality"
    QString Caption;  // shown in the dialog
    TKind Kind = okInt;
    double Minimum = 0;    // okInt, okDouble
    double Maximum = 100;  // okInt, okDouble
    QStringList Choices;   // okChoice: the enumeration values by name
    QString Default;       // the start value as text
};

// The options the save-options dialog offers for an output format index (1 to 8).
std::vector<TOptionField> SaveOptionFields(int FormatIndex);

// A colour depth the format can be written in, as samples per pixel and bits per sample.
struct TDepthChoice {
    QString Caption;
    int SamplesPerPixel;
    int BitsPerSample;
};
// The depths a format offers; empty when it writes only one.
std::vector<TDepthChoice> DepthChoices(int FormatIndex);

}  // namespace tessaly
