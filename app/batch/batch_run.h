// The batch run: settings in, one outcome per file out, no user interface.
//
// For each file, in list order, the steps of the per-file pipeline (file_pipeline.h): reset
// the output options to the start values, load, apply the explicit output options, resize by
// the size rule, apply the effects, apply the save-option depth; then build the output name,
// skip when it exists, else save. Files may be worked on by several workers at once (each
// with its own pipeline: picture, I/O object and parameters); outcomes are still reported in
// list order and every output is given its name in list order, so a run with several
// workers gives the same files and rows as one with a single worker.
//
// The program calls RegisterCodecs() (codecs/codec_table.h) once at start, before a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/colour_choice.h"
#include "app/batch/metadata_choice.h"
#include "app/batch/name_template.h"
#include "app/batch/output_sizes.h"
#include "proc/picture_proc.h"

namespace tessaly {

class TIEBitmap;
class TIOParams;
class TOutputFile;
class TPictureIO;

// One "FIELD=VALUE" option, with the field name and enumeration values as TIOParams
// spells them.
struct TFieldSetting {
    std::string Field;
    std::string Value;
};

// What an output gets as its modification time: the time of writing, its source's
// modification time, or the day its photo was taken (EXIF, else the source's time).
enum class TKeepDates { No, Modified, Exif };

// What becomes of an output that comes out larger than its source file: written all the
// same, the source copied unchanged in its place (where it has the output's format and was
// not changed), or nothing written.
enum class TIfLarger { Write, Copy, Skip };

// The sharpening amount asked for without a number (the command line's --sharpen, the
// window's box), and the largest amount taken.
inline constexpr double kDefaultSharpen = 0.6;
inline constexpr double kMaxSharpen = 5;

struct BatchSettings {
    std::vector<std::filesystem::path> Files;
    std::filesystem::path OutputFolder;
    int32_t TargetWidth = 1024;
    int32_t TargetHeight = 768;
    bool KeepAspect = true;
    bool EnlargeSmaller = false;
    bool ShrinkLarger = false;
    // Resample every picture to the target, whatever its size, instead of only those the
    // enlarge and shrink rules pick; the target then takes what TPictureProc::Resample takes
    // (0 keeps a side, -1 derives it in proportion). `convert --resize` works so.
    bool ResampleAlways = false;
    // The filter the size rule resamples with (size_rule.h).
    TResampleFilter ResampleFilter = rfLanczos3;
    bool Grey = false;
    bool Sepia = false;
    bool Negative = false;
    // -1..16: the entries of OutputFormats() (output_formats.h); 0 and -1 keep each
    // source's format.
    int OutputFormatIndex = 0;
    // Applied to every file when both are greater than 0.
    int32_t SaveOptionSamplesPerPixel = 0;
    int32_t SaveOptionBitsPerSample = 0;
    // Set before each load (after the reset to the start values).
    std::vector<TFieldSetting> LoadOptions;
    // The bytes one load may hold at once (TIOParams::MaxImageBytes, set after the load
    // options, memory_limit.h); 0: the load limits' default.
    int64_t MaxMemory = 0;
    // Set after each load, so they win over what the loaded file says.
    std::vector<TFieldSetting> SaveOptions;
    // Turn each picture upright on load by the orientation its file records (EXIF or TIFF);
    // the saved EXIF then says 1.
    bool AutoOrient = false;
    // Even out differing horizontal and vertical resolutions on load by resampling one side
    // (TPictureIO::AutoAdjustDPI); the size rule then sees the evened picture.
    bool AutoAdjustDPI = false;
    // What of the metadata read travels into the output.
    TMetadataChoice Metadata = TMetadataChoice::Keep;
    // Files worked on at once; values below 1 mean 1.
    int Jobs = 1;
    // With fewer jobs than cores and more files than cores: true, a second thread resamples
    // each file beside its decoder (the window, which works on one file at a time for its view
    // but has the machine to itself); false, each file keeps to one thread and the run leaves
    // the other cores alone (the command line's --jobs). A run with fewer files than cores
    // uses the second thread either way.
    bool SpareCores = false;
    // Per file, when not empty (one entry per file): the folder its output goes to instead
    // of OutputFolder, created when missing (a tree of inputs mirrored under the output).
    std::vector<std::filesystem::path> FileOutputFolders;
    // Per file, when not empty: text put between the output's base name and its extension
    // (" (2)" for the second of two inputs that would get the same name).
    std::vector<std::string> FileNameSuffixes;
    // Output names made from this template (name_template.h) instead of the naming rule;
    // empty: the naming rule.
    std::string NameTemplate;
    // Per file, when not empty: its number {n} in the name template, its position in the
    // whole run counted from 1, which a shard keeps; empty: its position in Files.
    std::vector<int> FileNumbers;
    // Shrink on load where the format can (JPEG: the smallest DCT scale that keeps both
    // sides at least twice the target), then the exact Lanczos3 on the rest, placed where it
    // falls on the full picture. Faster, and close to but not the same bytes as the default.
    bool Fast = false;
    // A source of several pages or frames gives every one of them to an output format that
    // can hold several; other formats get the first (or the one the load options name) and
    // the row a warning that counts the pages left out. False keeps to that one page for
    // every format, without a warning.
    bool AllPages = true;
    // Readers that deliver their rows in order hand them to the resampler as they decode
    // (same bytes, less memory); false loads every picture whole first, the reference the
    // streamed path is checked against.
    bool StreamRows = true;
    // The largest output file in bytes (0: no limit): each picture is saved at the highest
    // quality of its format whose file fits (byte_limit.h); one that does not fit even at the
    // lowest quality fails, with nothing written.
    int64_t MaxBytes = 0;
    TKeepDates KeepDates = TKeepDates::No;
    TIfLarger IfLarger = TIfLarger::Write;
    // Every file goes through the pipeline, its output coded into an unnamed file, but no
    // output is named or folder made: the rows say what a real run would do.
    bool DryRun = false;
    // After a reduction, an unsharp mask of this amount (0: none), its radius scaled to the
    // reduction (proc/sharpen.h), on the resampled picture before the effects.
    double Sharpen = 0;
    // Colours kept as loaded or converted to sRGB (colour_choice.h).
    TColourChoice Colour = TColourChoice::Keep;
    // Several sizes of each picture in one run, in place of TargetWidth x TargetHeight: each
    // source is loaded once and saved at every size (SizeVariants), one row per output.
    std::vector<TOutputSize> Sizes;
};

// The settings of each output of a file: one per entry of Settings.Sizes, the largest box
// first (equal areas in the order given), each with that size's target box and name
// template and without Sizes; Settings itself when it has no sizes.
std::vector<BatchSettings> SizeVariants(const BatchSettings& Settings);

enum class TFileStatus { Saved, SkippedExists, LoadFailed, SaveFailed, SkippedLarger };

// The outcome of one file and the texts of its row.
struct FileOutcome {
    TFileStatus Status = TFileStatus::Saved;
    std::string FileName;              // "Datei": the source's name, no folder
    std::string StatusText;            // "Status": "ok", "übersprungen, Datei vorhanden", ...
    std::filesystem::path OutputPath;  // the name built by the naming rule (empty on LoadFailed)
    // What a report tells beyond the row: sizes in pixels (0 when not known) and bytes
    // (-1 when not known), the time the file took, and why it failed.
    int SourceWidth = 0, SourceHeight = 0;
    int64_t SourceBytes = -1;
    int OutputWidth = 0, OutputHeight = 0;
    int64_t OutputBytes = -1;
    double Milliseconds = 0;
    std::string Error;
    // What the reader could not decode in a picture it kept (a damaged file) and what the
    // writer left out or changed in a saved file (e.g. metadata too large for the format),
    // one text each; shown beside "ok".
    std::vector<std::string> Warnings;
    // The source file was copied as the output, being smaller than the picture coded anew.
    bool Copied = false;
    // The quality the byte limit chose (for a failure the lowest tried); 0 when none was
    // searched.
    int Quality = 0;
    // The kinds of metadata (TIEMetadataKind bits) the source had that the output's format
    // cannot carry, left out of the saved file.
    uint8_t MetadataLeftOut = 0;
    // What the run says once, with the first row it concerns, rather than with every file:
    // that a format leaves out kinds of metadata its sources had.
    std::vector<std::string> RunNotices;
    // The rows went from the reader through the resampler in bands, without the whole
    // source picture (not shown in rows or reports).
    bool Streamed = false;
    // SaveFailed because the system refused to store the output (disk full, ...): its reason
    // in the row's words, also at the end of StatusText ("Fehler beim Speichern: a.jpg: kein
    // Platz auf dem Datenträger"). The run ends with this file.
    std::string SystemReason;
};

// The stable English keyword of a status for scripts: "saved", "skipped-exists",
// "load-failed", "save-failed", "skipped-larger".
const char* StatusKeyword(TFileStatus Status);

enum class TBatchEnd {
    Completed,  // every file has an outcome
    Cancelled,  // the cancel request was seen before a file started
    Failed,     // an error while resizing, applying an effect or saving ended the run
    Stopped     // the system refused an output (disk full): that file has its SaveFailed
                // row, and no later file was tried, as each would meet the same refusal
};

struct BatchResult {
    TBatchEnd End = TBatchEnd::Completed;
    std::vector<FileOutcome> Outcomes;  // list order; files not worked on have none
    std::string ErrorMessage;           // Failed, Stopped: the error's text
    std::string ErrorFile;              // Failed, Stopped: the name of the file it happened on
    std::string SystemReason;           // Stopped: the system's reason in the row's words
    size_t NotTried = 0;                // files the run ended before (they have no row)
    bool AnyFailed() const;  // a LoadFailed or SaveFailed outcome, or Failed or Stopped
};

// Callbacks are called from the run's threads (its workers and the one that names the
// outputs), one call at a time (the run serialises them).
struct BatchCallbacks {
    // A file starts: Index 0-based, Count the number of files (the label shows Index+1/Count).
    std::function<void(size_t Index, size_t Count)> OnFileStarted;
    // A file's row, in list order; a file saved at several sizes has one row per output.
    std::function<void(size_t Index, const FileOutcome&)> OnRow;
    // Asked before each file starts; true ends the run there.
    std::function<bool()> IsCancelled;
    // The processed picture of a file, just before its name is built and it is saved.
    std::function<void(size_t Index, const TIEBitmap&)> OnProcessed;
};

// Checks what can be checked before anything is read: the output folder exists and is a
// folder, the format index is -1..16, the sizes are positive, every option names a known
// field with a valid value, the name templates are usable and no two sizes name their
// outputs alike. Returns the message of the first problem.
std::optional<std::string> ValidateBatchSettings(const BatchSettings& Settings);

// Runs the batch. Throws nothing for a file's problems; they are outcomes.
BatchResult RunBatch(const BatchSettings& Settings, const BatchCallbacks& Callbacks = {});

// --- the steps of the per-file pipeline (file_pipeline.h) ---------------------------------

// The start values of the output options: every field at its default, JPEG_Quality 90.
void SetStartParams(TIOParams& Params);

// The parameters before a load: the start values, the load options, the orientation choice.
void SetLoadParams(TIOParams& Params, const BatchSettings& Settings);

// Sets each FIELD=VALUE through the parameters' field table. Throws std::invalid_argument
// naming the field for an unknown field or a bad value.
void ApplyFieldSettings(TIOParams& Params, const std::vector<TFieldSetting>& Settings);

// The effects in their order: grey, sepia (intensity 20), negative.
void ApplyEffects(TPictureProc& Proc, const BatchSettings& Settings);

// The extension of an output format index (".jpg" ...), empty for 0 and -1 (keep).
// The BMP entry gives ".rle" when BmpCompressed, else ".bmp".
std::string OutputExtension(int FormatIndex, bool BmpCompressed);

// The naming rule: Folder, "/", the source's name with its extension replaced by that of
// the format index (appended when the name has no "."); 0 and -1 keep the name.
std::filesystem::path OutputName(const std::filesystem::path& Folder,
                                 const std::filesystem::path& Source, int FormatIndex,
                                 bool BmpCompressed);
// The same with Suffix put before the new extension (or the kept one): "a (2).png".
std::filesystem::path OutputName(const std::filesystem::path& Folder,
                                 const std::filesystem::path& Source, int FormatIndex,
                                 bool BmpCompressed, const std::string& Suffix);

// The output name of file Index of the run: its folder (FileOutputFolders or OutputFolder),
// then the naming rule or the name template, with Suffix before the extension. Loaded gives
// what the template's {w}, {h} and {date} stand for once the picture is loaded; without it
// they stay open ("{w}"), as the plan before the run sees them.
std::filesystem::path RunOutputName(const BatchSettings& Settings, size_t Index,
                                    bool BmpCompressed, const std::string& Suffix,
                                    const TNameFields& Loaded = {});

// The file type a save under Name uses (0 when no writer serves its extension).
int SaveFileTypeOf(const std::filesystem::path& Name);

// Writes IO's picture into File as FileType. False when the writer failed (Aborting);
// stream errors raise.
bool SaveToOutputFile(TPictureIO& IO, TOutputFile& File, int FileType);

// The row texts.
std::string StatusText(TFileStatus Status, const std::string& FileName);

}  // namespace tessaly
