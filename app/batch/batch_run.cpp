#include "app/batch/batch_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/batch/batch_stream.h"
#include "app/batch/output_file.h"
#include "app/batch/output_formats.h"
#include "image/bitmap.h"
#include "image/layers.h"
#include "io/params.h"
#include "io/picture_io.h"
#include "io/registry.h"
#include "proc/picture_proc.h"
#include "proc/resample.h"

namespace tessaly {

namespace {

// What a worker hands on to the naming step: an outcome already decided, or a complete
// unnamed file waiting for its name.
struct TPrepared {
    FileOutcome Outcome;
    std::optional<TOutputFile> File;
};

enum class TEntryKind { None, Folder, Other };

TEntryKind EntryAt(const std::filesystem::path& Name) {
    struct stat st;
    if (::lstat(Name.c_str(), &st) != 0) return TEntryKind::None;
    return S_ISDIR(st.st_mode) ? TEntryKind::Folder : TEntryKind::Other;
}

FileOutcome MakeOutcome(TFileStatus Status, const std::string& FileName,
                        const std::filesystem::path& Output) {
    FileOutcome o;
    o.Status = Status;
    o.FileName = FileName;
    o.StatusText = StatusText(Status, FileName);
    o.OutputPath = Output;
    return o;
}

// Gives an outcome decided after the file was looked at the facts a report shows.
FileOutcome& Describe(FileOutcome& Outcome, const FileOutcome& Facts) {
    Outcome.SourceWidth = Facts.SourceWidth;
    Outcome.SourceHeight = Facts.SourceHeight;
    Outcome.SourceBytes = Facts.SourceBytes;
    Outcome.OutputWidth = Facts.OutputWidth;
    Outcome.OutputHeight = Facts.OutputHeight;
    Outcome.Error = Facts.Error;
    Outcome.Warnings = Facts.Warnings;
    Outcome.Streamed = Facts.Streamed;
    return Outcome;
}

int64_t FileBytes(const std::filesystem::path& Name) {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(Name, ec);
    return ec ? -1 : int64_t(n);
}

// One worker's picture, I/O object and parameters.
class TWorker {
  public:
    // The picture is shown as the one layer of the processing view.
    TWorker() : fIO(fPicture), fProc(&fPicture) {
        fLayers.AddBound(fPicture);
        fIO.AttachLayers(&fLayers);
    }

    // Loads, processes and saves file Index into an unnamed file. Errors raised while
    // resizing, applying an effect or saving pass to the caller: they end the run.
    TPrepared Prepare(const BatchSettings& Settings, size_t Index, const BatchCallbacks& Callbacks,
                      std::mutex& CallbackMutex) {
        const auto started = std::chrono::steady_clock::now();
        TPrepared out = PrepareFile(Settings, Index, Callbacks, CallbackMutex);
        out.Outcome.Milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        return out;
    }

  private:
    TPrepared PrepareFile(const BatchSettings& Settings, size_t Index,
                          const BatchCallbacks& Callbacks, std::mutex& CallbackMutex) {
        const std::filesystem::path& source = Settings.Files[Index];
        const std::string name = source.filename().string();
        TPrepared out;
        FileOutcome facts;
        facts.SourceBytes = FileBytes(source);

        // Every file starts from the same output options, so nothing read from an earlier
        // file (colour space, depth, compression, progressive flag) reaches this one.
        fPicture.Clear();
        TIOParams& params = fIO.Params();
        SetLoadParams(params, Settings);
        // Readers that stream their rows hand them to the resampler as they decode. Not for
        // pictures turned upright on load: the size rules apply to the turned picture.
        fSink.Prepare(Settings);
        fIO.RowSink =
            (Settings.StreamRows || Settings.Fast) && !Settings.AutoOrient ? &fSink : nullptr;

        bool loaded = false;
        try {
            loaded = fIO.LoadFromFile(source, true) && !fIO.Aborting();
            if (!loaded) facts.Error = fIO.AbortReason();
        } catch (const std::exception& e) {
            loaded = false;
            facts.Error = e.what();
        } catch (...) {
            loaded = false;
        }
        if (!loaded || fPicture.IsEmpty()) {
            std::error_code dirError;
            if (facts.Error.empty())
                facts.Error = std::filesystem::is_directory(source, dirError)
                                  ? "is a folder"
                                  : "not a readable picture";
            out.Outcome = MakeOutcome(TFileStatus::LoadFailed, name, {});
            Describe(out.Outcome, facts);
            return out;
        }
        // Loaded through the sink: already resized. Decoded whole at a reduced JPEG scale
        // (fast mode): brought to the size chosen from the file's own size.
        const bool streamed = fSink.Used();
        facts.Streamed = streamed;
        const bool scaled =
            !streamed && fSink.Planned() && params.FileType == ioJPEG && params.JPEG_Scale_Used > 1;
        facts.SourceWidth = streamed || scaled ? fSink.FileWidth() : fPicture.Width();
        facts.SourceHeight = streamed || scaled ? fSink.FileHeight() : fPicture.Height();
        ApplyFieldSettings(params, Settings.SaveOptions);
        ApplyMetadataChoice(params, Settings.Metadata);

        if (scaled)
            ResampleReduced(params);
        else if (!streamed)
            ApplySizeRules(fProc, fPicture, Settings);
        ApplyEffects(fProc, Settings);
        if (Settings.Sepia && params.SamplesPerPixel == 1) {
            // Sepia colours a grey picture; the grey layout read from its file no longer
            // describes it, and saving by it would drop the effect again.
            params.SamplesPerPixel = 3;
            params.BitsPerSample = 8;
            if (params.JPEG_ColorSpace == ioJPEG_GRAYLEV) params.JPEG_ColorSpace = ioJPEG_YCbCr;
            ApplyFieldSettings(params, Settings.SaveOptions);
        }
        if (Settings.SaveOptionSamplesPerPixel > 0 && Settings.SaveOptionBitsPerSample > 0) {
            params.SamplesPerPixel = Settings.SaveOptionSamplesPerPixel;
            params.BitsPerSample = Settings.SaveOptionBitsPerSample;
        }
        if (Callbacks.OnProcessed) {
            std::lock_guard lock(CallbackMutex);
            Callbacks.OnProcessed(Index, fPicture);
        }

        facts.OutputWidth = fPicture.Width();
        facts.OutputHeight = fPicture.Height();

        const std::filesystem::path& folder = Settings.FileOutputFolders.empty()
                                                  ? Settings.OutputFolder
                                                  : Settings.FileOutputFolders[Index];
        const std::filesystem::path output = OutputName(
            folder, source, Settings.OutputFormatIndex,
            params.BMP_Compression != ioBMP_UNCOMPRESSED,
            Settings.FileNameSuffixes.empty() ? std::string() : Settings.FileNameSuffixes[Index]);
        auto decided = [&](TFileStatus Status, std::string Error) {
            out.Outcome = MakeOutcome(Status, name, output);
            facts.Error = std::move(Error);
            Describe(out.Outcome, facts);
        };
        switch (EntryAt(output)) {
            case TEntryKind::Other:
                decided(TFileStatus::SkippedExists, {});
                return out;
            case TEntryKind::Folder:
                decided(TFileStatus::SaveFailed, "a folder has the output's name");
                return out;
            case TEntryKind::None:
                break;
        }
        const int fileType = SaveFileTypeOf(output);
        if (fileType <= 0) {  // no writer serves this extension: nothing is created
            decided(TFileStatus::SaveFailed, "no writer for this output format");
            return out;
        }
        if (&folder != &Settings.OutputFolder) {
            // A mirrored sub-folder: made on first use; a file in its place fails the save.
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (!std::filesystem::is_directory(folder, ec)) {
                decided(TFileStatus::SaveFailed, "cannot create the folder " + folder.string() +
                                                     (ec ? ": " + ec.message() : std::string()));
                return out;
            }
        }
        TOutputFile file(folder);
        if (!SaveToOutputFile(fIO, file, fileType)) {  // the unnamed file goes with `file`
            decided(TFileStatus::SaveFailed,
                    fIO.AbortReason().empty() ? "the writer failed" : fIO.AbortReason());
            return out;
        }
        facts.Warnings = fIO.Warnings();
        decided(TFileStatus::Saved, {});
        out.File.emplace(std::move(file));
        return out;
    }

    // A picture decoded whole at a reduced JPEG scale, brought to the planned size in
    // register with the full picture. A size that cannot be allocated leaves the picture.
    void ResampleReduced(const TIOParams& Params) {
        TIEBitmap result;
        if (!ResampleBitmap(fPicture, result, fSink.PlannedWidth(), fSink.PlannedHeight(),
                            rfLanczos3, fSink.ReducedOptions(Params)))
            return;
        result.SwitchTo(fPicture);
        fPicture.Changed();
    }

    TIEBitmap fPicture;
    TIELayerList fLayers;
    TPictureIO fIO;
    TPictureProc fProc;
    TBatchRowSink fSink;
};

// Hands out files in list order and lets finished files take their names in list order.
class TScheduler {
  public:
    TScheduler(const BatchSettings& Settings, const BatchCallbacks& Callbacks)
        : fSettings(Settings), fCallbacks(Callbacks), fStopAt(Settings.Files.size()) {}

    void Work() {
        TWorker worker;
        for (;;) {
            size_t index;
            {
                std::unique_lock lock(fMutex);
                if (fNext >= fStopAt) return;
                bool cancel = false;
                if (fCallbacks.IsCancelled) {
                    std::lock_guard cbLock(fCallbackMutex);
                    cancel = fCallbacks.IsCancelled();
                }
                if (cancel) {
                    fCancelled = true;
                    fStopAt = fNext;
                    return;
                }
                index = fNext++;
            }
            if (fCallbacks.OnFileStarted) {
                std::lock_guard cbLock(fCallbackMutex);
                fCallbacks.OnFileStarted(index, fSettings.Files.size());
            }
            std::optional<TPrepared> prepared;
            std::string error;
            try {
                prepared = worker.Prepare(fSettings, index, fCallbacks, fCallbackMutex);
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "unknown error";
            }
            if (!prepared) {
                // The run ends at this file: later files are not started, and those already
                // being worked on are dropped when their turn comes.
                std::unique_lock lock(fMutex);
                if (index < fErrorIndex) {
                    fErrorIndex = index;
                    fError = error.empty() ? "unknown error" : error;
                }
                fStopAt = std::min(fStopAt, index);
            }
            Finish(index, std::move(prepared));
        }
    }

    BatchResult Result() {
        BatchResult r;
        r.Outcomes = std::move(fOutcomes);
        if (fErrorIndex != SIZE_MAX) {
            r.End = TBatchEnd::Failed;
            r.ErrorMessage = fError;
            r.ErrorFile = fSettings.Files[fErrorIndex].filename().string();
        } else if (fCancelled) {
            r.End = TBatchEnd::Cancelled;
        }
        return r;
    }

  private:
    // Waits for the file's turn, names its output, reports its row.
    void Finish(size_t Index, std::optional<TPrepared> Prepared) {
        std::unique_lock lock(fMutex);
        fTurn.wait(lock, [&] { return fNamed == Index; });
        if (Prepared && Index < fStopAt) {
            FileOutcome& outcome = Prepared->Outcome;
            bool ok = true;
            if (Prepared->File) {
                try {
                    if (Prepared->File->Commit(outcome.OutputPath) == TCommitResult::NameTaken) {
                        const FileOutcome facts = outcome;
                        outcome = MakeOutcome(TFileStatus::SkippedExists, outcome.FileName,
                                              outcome.OutputPath);
                        Describe(outcome, facts).Milliseconds = facts.Milliseconds;
                        outcome.Warnings.clear();  // about a file that was not kept
                    } else {
                        outcome.OutputBytes = FileBytes(outcome.OutputPath);
                    }
                } catch (const std::exception& e) {
                    ok = false;
                    fErrorIndex = Index;
                    fError = e.what();
                    fStopAt = std::min(fStopAt, Index);
                }
            }
            if (ok) {
                fOutcomes.push_back(outcome);
                if (fCallbacks.OnRow) {
                    std::lock_guard cbLock(fCallbackMutex);
                    fCallbacks.OnRow(Index, outcome);
                }
            }
        }
        Prepared.reset();  // an unnamed file not committed vanishes here
        ++fNamed;
        fTurn.notify_all();
    }

    const BatchSettings& fSettings;
    const BatchCallbacks& fCallbacks;
    std::mutex fMutex;
    std::mutex fCallbackMutex;
    std::condition_variable fTurn;
    size_t fNext = 0;
    size_t fNamed = 0;
    size_t fStopAt;
    bool fCancelled = false;
    size_t fErrorIndex = SIZE_MAX;
    std::string fError;
    std::vector<FileOutcome> fOutcomes;
};

}  // namespace

bool BatchResult::AnyFailed() const {
    if (End == TBatchEnd::Failed) return true;
    return std::any_of(Outcomes.begin(), Outcomes.end(), [](const FileOutcome& o) {
        return o.Status == TFileStatus::LoadFailed || o.Status == TFileStatus::SaveFailed;
    });
}

std::string StatusText(TFileStatus Status, const std::string& FileName) {
    switch (Status) {
        case TFileStatus::Saved:
            return "ok";
        case TFileStatus::SkippedExists:
            return "übersprungen, Datei vorhanden";
        case TFileStatus::LoadFailed:
            return "Fehler Dateizugriff: " + FileName;
        case TFileStatus::SaveFailed:
            return "Fehler beim Speichern: " + FileName;
    }
    return {};
}

const char* StatusKeyword(TFileStatus Status) {
    switch (Status) {
        case TFileStatus::Saved:
            return "saved";
        case TFileStatus::SkippedExists:
            return "skipped-exists";
        case TFileStatus::LoadFailed:
            return "load-failed";
        case TFileStatus::SaveFailed:
            return "save-failed";
    }
    return "";
}

std::string OutputExtension(int FormatIndex, bool BmpCompressed) {
    const TOutputFormat* format = FindOutputFormat(FormatIndex);
    if (!format) return {};
    if (BmpCompressed && !format->RleExtension.empty()) return std::string(format->RleExtension);
    return std::string(format->Extension);
}

std::filesystem::path OutputName(const std::filesystem::path& Folder,
                                 const std::filesystem::path& Source, int FormatIndex,
                                 bool BmpCompressed) {
    return OutputName(Folder, Source, FormatIndex, BmpCompressed, {});
}

std::filesystem::path OutputName(const std::filesystem::path& Folder,
                                 const std::filesystem::path& Source, int FormatIndex,
                                 bool BmpCompressed, const std::string& Suffix) {
    // The name after the last "/"; the extension is everything from its last "." on.
    std::string name = Source.filename().string();
    std::string ext = OutputExtension(FormatIndex, BmpCompressed);
    const size_t dot = name.rfind('.');
    if (!ext.empty()) {
        if (dot != std::string::npos) name.erase(dot);
    } else if (!Suffix.empty() && dot != std::string::npos) {
        ext = name.substr(dot);
        name.erase(dot);
    }
    return Folder / (name + Suffix + ext);
}

int SaveFileTypeOf(const std::filesystem::path& Name) {
    if (int type = IEFileFormatForSave(Name)) return type;
    // Extensions only the registry knows (XIF, PIX) are saved through its row.
    TIEFileFormatInfo info;
    if (IEFileFormatGetInfoByExt(IEExtractExtension(Name), info) && info.Writable)
        return info.FileType;
    return 0;
}

bool SaveToOutputFile(TPictureIO& IO, TOutputFile& File, int FileType) {
    TIEFileStream stream(File.WritePath(), fmOpenReadWrite);
    if (!IO.SaveToStream(stream, FileType) || IO.Aborting()) return false;
    stream.Close();
    return true;
}

void SetStartParams(TIOParams& Params) {
    Params.SetDefaultParams();
    Params.JPEG_Quality = 90;
}

void SetLoadParams(TIOParams& Params, const BatchSettings& Settings) {
    SetStartParams(Params);
    ApplyFieldSettings(Params, Settings.LoadOptions);
    if (Settings.AutoOrient) Params.SetEnableAdjustOrientation(true);
}

void ApplyFieldSettings(TIOParams& Params, const std::vector<TFieldSetting>& Settings) {
    for (const TFieldSetting& s : Settings) {
        std::string error;
        if (!Params.SetFieldText(s.Field, s.Value, error))
            throw std::invalid_argument(error.empty() ? "bad option " + s.Field + "=" + s.Value
                                                      : error);
    }
}

void ApplySizeRules(TPictureProc& Proc, const TIEBitmap& Picture, const BatchSettings& Settings) {
    const int w = Picture.Width();
    const int h = Picture.Height();
    const int nw = Settings.TargetWidth;
    const int nh = Settings.TargetHeight;
    const bool smaller = h < nh || w < nw;
    const bool larger = nh < h || nw < w;
    if ((Settings.EnlargeSmaller && smaller) || (Settings.ShrinkLarger && larger))
        Proc.Resample(nw, nh, rfLanczos3, Settings.KeepAspect);
}

void ApplyEffects(TPictureProc& Proc, const BatchSettings& Settings) {
    if (Settings.Grey) Proc.ConvertToGray();
    if (Settings.Sepia) Proc.ConvertToSepia(20);
    if (Settings.Negative) Proc.Negative();
}

std::optional<std::string> ValidateBatchSettings(const BatchSettings& Settings) {
    std::error_code ec;
    if (Settings.OutputFolder.empty()) return "no output folder given";
    if (!std::filesystem::is_directory(Settings.OutputFolder, ec))
        return "output folder does not exist: " + Settings.OutputFolder.string();
    if (Settings.OutputFormatIndex != -1 && !FindOutputFormat(Settings.OutputFormatIndex))
        return "output format index out of range: " + std::to_string(Settings.OutputFormatIndex);
    if (Settings.TargetWidth < 1 || Settings.TargetHeight < 1)
        return "width and height must be positive";
    TIOParams probe;
    try {
        ApplyFieldSettings(probe, Settings.LoadOptions);
        ApplyFieldSettings(probe, Settings.SaveOptions);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

BatchResult RunBatch(const BatchSettings& Settings, const BatchCallbacks& Callbacks) {
    TScheduler scheduler(Settings, Callbacks);
    const size_t jobs =
        std::min<size_t>(std::max(1, Settings.Jobs), std::max<size_t>(1, Settings.Files.size()));
    if (jobs == 1) {
        scheduler.Work();
    } else {
        std::vector<std::jthread> workers;
        for (size_t i = 0; i < jobs; ++i) workers.emplace_back([&] { scheduler.Work(); });
    }
    return scheduler.Result();
}

}  // namespace tessaly
