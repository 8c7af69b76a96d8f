#include "app/batch/batch_run.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/batch/file_dates.h"
#include "app/batch/file_pipeline.h"
#include "app/batch/output_file.h"
#include "app/batch/output_formats.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/picture_io.h"
#include "io/registry.h"
#include "proc/picture_proc.h"

namespace tessaly {

namespace {

// What a worker hands on to the naming step: an outcome already decided, or a complete
// unnamed file waiting for its name.
struct TPrepared {
    FileOutcome Outcome;
    std::optional<TOutputFile> File;
};

// The row of a file whose output the system refused, and what ends the run with it.
void SystemRefused(FileOutcome& Outcome, const EOutputWriteError& Error) {
    Outcome.Status = TFileStatus::SaveFailed;
    Outcome.SystemReason = Error.Reason();
    Outcome.StatusText =
        StatusText(TFileStatus::SaveFailed, Outcome.FileName) + ": " + Outcome.SystemReason;
    Outcome.Error = Error.what();
    Outcome.OutputBytes = -1;
    Outcome.Warnings.clear();  // about a file that was not kept
    Outcome.RunNotices.clear();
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
    Outcome.Quality = Facts.Quality;
    Outcome.Copied = Facts.Copied;
    Outcome.OutputBytes = Facts.OutputBytes;
    Outcome.MetadataLeftOut = Facts.MetadataLeftOut;
    Outcome.Streamed = Facts.Streamed;
    return Outcome;
}

int64_t FileBytes(const std::filesystem::path& Name) {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(Name, ec);
    return ec ? -1 : int64_t(n);
}

// {date}: the day the photo was taken, else the day the source file was last changed.
std::string DayOf(const std::filesystem::path& Source, const std::optional<TFileTime>& Taken) {
    if (Taken) return DateText(*Taken);
    if (std::optional<TFileTime> changed = ModificationTime(Source)) return DateText(*changed);
    return "0000-00-00";
}

// One worker's pipeline: its picture, I/O object and parameters.
class TWorker {
  public:
    // Loads, processes and saves file Index into an unnamed file per output, one for each of
    // Variants (SizeVariants), in their order; a file that cannot be loaded gives one
    // outcome. Errors raised while resizing, applying an effect or saving pass to the
    // caller: they end the run.
    std::vector<TPrepared> Prepare(const std::vector<BatchSettings>& Variants, size_t Index,
                                   const BatchCallbacks& Callbacks, std::mutex& CallbackMutex) {
        // Several sizes from one load: the rows go through one resampler per size where the
        // reader streams them, else the picture is loaded whole once and each size made from
        // it; each the same bytes as a run of that size alone. What the load could not make
        // (fast mode's sizes that decode at different scales) is loaded for its size alone.
        std::span<const BatchSettings> sizes;
        if (Variants.size() > 1) sizes = Variants;
        std::vector<TPrepared> outs;
        for (size_t k = 0; k < Variants.size(); ++k) {
            const auto started = std::chrono::steady_clock::now();
            // The first size loads the file for them all.
            const bool again = k > 0 && !sizes.empty() && fPipeline.CanProcessAgain();
            TPrepared out = PrepareOutput(Variants[k], Index, Callbacks, CallbackMutex,
                                          k == 0 ? sizes : TSizes(), again, k);
            if (k == 0 && !sizes.empty() && out.Outcome.Status == TFileStatus::LoadFailed &&
                Variants.front().StreamRows) {
                // A picture too large to be held whole under the load budget may still
                // stream: each size is loaded on its own, as a run of that size alone does
                // (which also gives a file that cannot be loaded that run's row).
                sizes = {};
                out = PrepareOutput(Variants[k], Index, Callbacks, CallbackMutex, {}, false, k);
            }
            out.Outcome.Milliseconds = std::chrono::duration<double, std::milli>(
                                           std::chrono::steady_clock::now() - started)
                                           .count();
            // A file that cannot be loaded has one row; an output the system refused ends
            // the run.
            const bool last = out.Outcome.Status == TFileStatus::LoadFailed ||
                              !out.Outcome.SystemReason.empty();
            outs.push_back(std::move(out));
            if (last) break;
        }
        return outs;
    }

  private:
    using TSizes = std::span<const BatchSettings>;

    // One output of file Index with Settings: loaded for every one of Sizes (or for this size
    // alone when there are none), or, Again, made as size Size from the load of the first.
    TPrepared PrepareOutput(const BatchSettings& Settings, size_t Index,
                            const BatchCallbacks& Callbacks, std::mutex& CallbackMutex,
                            TSizes Sizes, bool Again, size_t Size) {
        const std::filesystem::path& source = Settings.Files[Index];
        const std::string name = source.filename().string();
        TPrepared out;
        FileOutcome facts;
        const bool processed = Again ? fPipeline.ProcessAgain(Size, facts)
                                     : fPipeline.Process(source, Settings, facts, Sizes);
        if (!processed) {
            out.Outcome = MakeOutcome(TFileStatus::LoadFailed, name, {});
            Describe(out.Outcome, facts);
            return out;
        }
        if (Callbacks.OnProcessed) {
            std::lock_guard lock(CallbackMutex);
            Callbacks.OnProcessed(Index, fPipeline.Picture());
        }
        const std::filesystem::path& folder = Settings.FileOutputFolders.empty()
                                                  ? Settings.OutputFolder
                                                  : Settings.FileOutputFolders[Index];
        TNameFields loaded;
        loaded.Width = facts.OutputWidth;
        loaded.Height = facts.OutputHeight;
        if (!Settings.NameTemplate.empty()) loaded.Date = DayOf(source, fPipeline.DateTaken());
        const std::filesystem::path output = RunOutputName(
            Settings, Index, fPipeline.IO().Params().BMP_Compression != ioBMP_UNCOMPRESSED,
            Settings.FileNameSuffixes.empty() ? std::string() : Settings.FileNameSuffixes[Index],
            loaded);
        // The format is the one the naming rule's extension names, whatever a name
        // template makes of the name.
        const int fileType = SaveFileTypeOf(OutputName(
            folder, source, Settings.OutputFormatIndex,
            fPipeline.IO().Params().BMP_Compression != ioBMP_UNCOMPRESSED));
        TFileStatus status = TFileStatus::SaveFailed;
        try {
            status = fPipeline.Save(output, &folder != &Settings.OutputFolder, facts, out.File,
                                    fileType);
        } catch (const EOutputWriteError& e) {
            out.File.reset();
            out.Outcome = MakeOutcome(status, name, output);
            SystemRefused(Describe(out.Outcome, facts), e);
            return out;
        }
        out.Outcome = MakeOutcome(status, name, output);
        Describe(out.Outcome, facts);
        return out;
    }

    TFilePipeline fPipeline;
};

// Hands out files in list order and gives finished files their names in list order.
//
// Naming a file waits for the disk: its data is flushed (fsync) before it gets its name, so
// that no name ever stands for a file a crash could leave incomplete, and that flush takes a
// good part of the time a photo's decoding takes. A naming thread of its own does it, so the
// workers go on with their next files meanwhile; they run at most a few files ahead of it.
class TScheduler {
  public:
    TScheduler(const BatchSettings& Settings, const BatchCallbacks& Callbacks, size_t Workers)
        : fSettings(Settings),
          fVariants(SizeVariants(Settings)),
          fCallbacks(Callbacks),
          fStopAt(Settings.Files.size()),
          fAhead(2 * Workers),
          fWorkersLeft(Workers),
          fRowed(Settings.Files.size(), false) {}

    // The naming thread's loop, until every worker has ended and every file it started is
    // named. Without a naming thread (NameInline), each worker names its own files.
    void Name() {
        std::unique_lock lock(fMutex);
        for (;;) {
            fHandedIn.wait(lock, [&] { return fReady.count(fNamed) || fWorkersLeft == 0; });
            const auto ready = fReady.find(fNamed);
            if (ready == fReady.end()) return;  // no worker left, and none owes a file
            std::optional<std::vector<TPrepared>> prepared = std::move(ready->second);
            fReady.erase(ready);
            lock.unlock();
            NameFile(fNamed, std::move(prepared));
            lock.lock();
            ++fNamed;
            fTurn.notify_all();
        }
    }

    void NameInline() { fInline = true; }

    // Count of the Workers given to the constructor that will not run.
    void WorkersMissing(size_t Count) {
        std::lock_guard lock(fMutex);
        fWorkersLeft -= Count;
        fHandedIn.notify_one();
    }

    void Work() {
        TWorker worker;
        for (;;) {
            size_t index;
            {
                std::unique_lock lock(fMutex);
                // Files prepared wait for their names with their unnamed files open: a worker
                // that runs too far ahead of the naming waits.
                fTurn.wait(lock, [&] { return fNext >= fStopAt || fNext < fNamed + fAhead; });
                if (fNext >= fStopAt) break;
                bool cancel = false;
                if (fCallbacks.IsCancelled) {
                    std::lock_guard cbLock(fCallbackMutex);
                    cancel = fCallbacks.IsCancelled();
                }
                if (cancel) {
                    fCancelled = true;
                    fStopAt = fNext;
                    break;
                }
                index = fNext++;
            }
            if (fCallbacks.OnFileStarted) {
                std::lock_guard cbLock(fCallbackMutex);
                fCallbacks.OnFileStarted(index, fSettings.Files.size());
            }
            std::optional<std::vector<TPrepared>> prepared;
            std::string error;
            try {
                prepared = worker.Prepare(fVariants, index, fCallbacks, fCallbackMutex);
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "unknown error";
            }
            if (!prepared) {
                // The run ends at this file: later files are not started, and those already
                // being worked on are dropped when their turn comes.
                std::unique_lock lock(fMutex);
                EndAt(index, error.empty() ? "unknown error" : error, {});
            } else if (!prepared->back().Outcome.SystemReason.empty()) {
                std::unique_lock lock(fMutex);
                EndAt(index, prepared->back().Outcome.Error, prepared->back().Outcome.SystemReason);
            }
            if (fInline) {
                Finish(index, std::move(prepared));
            } else {
                std::lock_guard lock(fMutex);
                fReady.emplace(index, std::move(prepared));
                fHandedIn.notify_one();
            }
        }
        std::lock_guard lock(fMutex);
        --fWorkersLeft;
        fHandedIn.notify_one();
    }

    BatchResult Result() {
        BatchResult r;
        r.Outcomes = std::move(fOutcomes);
        if (fErrorIndex != SIZE_MAX) {
            r.End = fErrorRowed ? TBatchEnd::Stopped : TBatchEnd::Failed;
            r.ErrorMessage = fError;
            r.ErrorFile = fSettings.Files[fErrorIndex].filename().string();
            if (fErrorRowed) r.SystemReason = fSystemReason;
        } else if (fCancelled) {
            r.End = TBatchEnd::Cancelled;
        }
        // Files without a row, but for the one a Failed run ended on, which was tried.
        for (size_t i = 0; i < fRowed.size(); ++i)
            if (!fRowed[i] && !(r.End == TBatchEnd::Failed && i == fErrorIndex)) ++r.NotTried;
        return r;
    }

  private:
    // The run ends at file Index: no later file starts, and those already being worked on
    // are dropped when their turn comes. With a SystemReason (the system refused the file's
    // output) the file itself still gets its row; otherwise it has none. The earliest such
    // file in list order is the one the run ends on. Called with fMutex held.
    void EndAt(size_t Index, const std::string& Error, const std::string& SystemReason) {
        const bool Rowed = !SystemReason.empty();
        if (Index < fErrorIndex) {
            fErrorIndex = Index;
            fError = Error;
            fErrorRowed = Rowed;
            fSystemReason = SystemReason;
        }
        fStopAt = std::min(fStopAt, Rowed ? Index + 1 : Index);
    }

    // Without a naming thread: waits for the file's turn and names it.
    void Finish(size_t Index, std::optional<std::vector<TPrepared>> Prepared) {
        std::unique_lock lock(fMutex);
        fTurn.wait(lock, [&] { return fNamed == Index; });
        lock.unlock();
        NameFile(Index, std::move(Prepared));
        lock.lock();
        ++fNamed;
        fTurn.notify_all();
    }

    // File Index's turn: names its outputs and reports their rows, unless the run ended
    // before it. Called without fMutex, by one thread at a time in list order.
    void NameFile(size_t Index, std::optional<std::vector<TPrepared>> Prepared) {
        if (Prepared && Index < StopAt()) {
            for (TPrepared& output : *Prepared) {
                const TNamed named = NameOutput(Index, output);
                if (named != TNamed::NoRow) fRowed[Index] = true;
                if (named != TNamed::Next) break;
            }
        }
        // An unnamed file not committed vanishes with Prepared.
    }

    size_t StopAt() {
        std::lock_guard lock(fMutex);
        return fStopAt;
    }

    // What naming one output came to: its row given and the file's next output may follow;
    // its row given and the run ends at this file (the system refused the output); no row,
    // the run ends at this file (committing it raised).
    enum class TNamed { Next, LastRow, NoRow };

    // Names one output of file Index and reports its row.
    TNamed NameOutput(size_t Index, TPrepared& Prepared) {
        FileOutcome& outcome = Prepared.Outcome;
        const auto nameTaken = [&] {
            const FileOutcome facts = outcome;
            outcome =
                MakeOutcome(TFileStatus::SkippedExists, outcome.FileName, outcome.OutputPath);
            Describe(outcome, facts).Milliseconds = facts.Milliseconds;
            outcome.Warnings.clear();  // about a file that was not kept
        };
        TNamed named = outcome.SystemReason.empty() ? TNamed::Next : TNamed::LastRow;
        if (Prepared.File && fSettings.DryRun) {
            // Nothing is named; a name this run would have given counts as taken.
            Prepared.File->Discard();
            if (!fDryRunNames.insert(outcome.OutputPath).second) nameTaken();
        } else if (Prepared.File) {
            try {
                if (Prepared.File->Commit(outcome.OutputPath) == TCommitResult::NameTaken)
                    nameTaken();
                else
                    outcome.OutputBytes = FileBytes(outcome.OutputPath);
            } catch (const EOutputWriteError& e) {
                // Flushing the data or naming the file met a full disk.
                SystemRefused(outcome, e);
                std::lock_guard lock(fMutex);
                EndAt(Index, outcome.Error, outcome.SystemReason);
                named = TNamed::LastRow;
            } catch (const std::exception& e) {
                std::lock_guard lock(fMutex);
                EndAt(Index, e.what(), {});
                return TNamed::NoRow;
            }
        }
        if (outcome.Status == TFileStatus::Saved) SayLeftOutOnce(outcome);
        fOutcomes.push_back(outcome);
        if (fCallbacks.OnRow) {
            std::lock_guard cbLock(fCallbackMutex);
            fCallbacks.OnRow(Index, outcome);
        }
        return named;
    }

    // The first saved file of a format that leaves out kinds of metadata its source had says
    // so for the run; later files of that format say it only for kinds not said yet.
    void SayLeftOutOnce(FileOutcome& Outcome) {
        std::string format = Outcome.OutputPath.extension().string();
        if (!format.empty()) format.erase(0, 1);
        std::transform(format.begin(), format.end(), format.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        uint8_t& said = fLeftOutSaid[format];
        const uint8_t news = uint8_t(Outcome.MetadataLeftOut & ~said);
        if (!news) return;
        said |= news;
        Outcome.RunNotices.push_back(format + " kann " + MetadataKindNames(news) +
                                     " nicht tragen: in diesem Lauf weggelassen (zuerst bei " +
                                     Outcome.FileName + ")");
    }

    const BatchSettings& fSettings;
    // The settings of each output of a file (SizeVariants).
    const std::vector<BatchSettings> fVariants;
    const BatchCallbacks& fCallbacks;
    std::map<std::string, uint8_t> fLeftOutSaid;
    std::set<std::filesystem::path> fDryRunNames;
    // Guards the fields below but fOutcomes and fRowed, which, like fLeftOutSaid and
    // fDryRunNames, only the thread that names the files uses.
    std::mutex fMutex;
    std::mutex fCallbackMutex;
    // A file was named; a file was handed in to be named (or a worker ended).
    std::condition_variable fTurn, fHandedIn;
    size_t fNext = 0;
    size_t fNamed = 0;
    size_t fStopAt;
    // How far the workers may run ahead of the naming, in files.
    const size_t fAhead;
    size_t fWorkersLeft;
    bool fInline = false;
    // Files prepared and waiting for their turn to be named (nullopt: the run ends there).
    std::map<size_t, std::optional<std::vector<TPrepared>>> fReady;
    bool fCancelled = false;
    size_t fErrorIndex = SIZE_MAX;
    bool fErrorRowed = false;
    std::string fError;
    std::string fSystemReason;
    std::vector<FileOutcome> fOutcomes;
    // The files that have at least one row.
    std::vector<bool> fRowed;
};

}  // namespace

bool BatchResult::AnyFailed() const {
    if (End == TBatchEnd::Failed || End == TBatchEnd::Stopped) return true;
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
        case TFileStatus::SkippedLarger:
            return "übersprungen, größer als das Original";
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
        case TFileStatus::SkippedLarger:
            return "skipped-larger";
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

std::filesystem::path RunOutputName(const BatchSettings& Settings, size_t Index,
                                    bool BmpCompressed, const std::string& Suffix,
                                    const TNameFields& Loaded) {
    const std::filesystem::path& source = Settings.Files[Index];
    const std::filesystem::path& folder = Settings.FileOutputFolders.empty()
                                              ? Settings.OutputFolder
                                              : Settings.FileOutputFolders[Index];
    if (Settings.NameTemplate.empty())
        return OutputName(folder, source, Settings.OutputFormatIndex, BmpCompressed, Suffix);
    TNameFields fields = Loaded;
    // As the naming rule splits it: the extension is everything from the last ".".
    fields.Name = source.filename().string();
    const size_t dot = fields.Name.rfind('.');
    std::string ext = OutputExtension(Settings.OutputFormatIndex, BmpCompressed);
    if (ext.empty() && dot != std::string::npos) ext = fields.Name.substr(dot);
    if (dot != std::string::npos) fields.Name.erase(dot);
    fields.Ext = ext.empty() ? ext : ext.substr(1);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(source, ec);
    fields.Parent = (ec ? source : absolute).parent_path().filename().string();
    fields.Number = Settings.FileNumbers.empty() ? int(Index) + 1 : Settings.FileNumbers[Index];
    return folder / ExpandNameTemplate(Settings.NameTemplate, fields, Suffix);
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
    return File.WriteWith(
        [&](TIEStream& Stream) { return IO.SaveToStream(Stream, FileType) && !IO.Aborting(); });
}

void SetStartParams(TIOParams& Params) {
    Params.SetDefaultParams();
    Params.JPEG_Quality = 90;
}

void SetLoadParams(TIOParams& Params, const BatchSettings& Settings) {
    SetStartParams(Params);
    ApplyFieldSettings(Params, Settings.LoadOptions);
    if (Settings.MaxMemory > 0) Params.MaxImageBytes = double(Settings.MaxMemory);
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

void ApplyEffects(TPictureProc& Proc, const BatchSettings& Settings) {
    if (Settings.Grey) Proc.ConvertToGray();
    if (Settings.Sepia) Proc.ConvertToSepia(20);
    if (Settings.Negative) Proc.Negative();
}

std::vector<BatchSettings> SizeVariants(const BatchSettings& Settings) {
    if (Settings.Sizes.empty()) return {Settings};
    std::vector<TOutputSize> sizes = Settings.Sizes;
    std::stable_sort(sizes.begin(), sizes.end(), [](const TOutputSize& a, const TOutputSize& b) {
        return int64_t(a.Width) * a.Height > int64_t(b.Width) * b.Height;
    });
    BatchSettings base = Settings;
    base.Sizes.clear();
    std::vector<BatchSettings> variants(sizes.size(), base);
    for (size_t k = 0; k < sizes.size(); ++k) {
        variants[k].TargetWidth = sizes[k].Width;
        variants[k].TargetHeight = sizes[k].Height;
        if (!sizes[k].NameTemplate.empty()) variants[k].NameTemplate = sizes[k].NameTemplate;
    }
    return variants;
}

std::optional<std::string> ValidateBatchSettings(const BatchSettings& Settings) {
    std::error_code ec;
    if (Settings.OutputFolder.empty()) return "no output folder given";
    if (!std::filesystem::is_directory(Settings.OutputFolder, ec))
        return "output folder does not exist: " + Settings.OutputFolder.string();
    if (Settings.OutputFormatIndex != -1 && !FindOutputFormat(Settings.OutputFormatIndex))
        return "output format index out of range: " + std::to_string(Settings.OutputFormatIndex);
    if (!Settings.ResampleAlways && (Settings.TargetWidth < 1 || Settings.TargetHeight < 1))
        return "width and height must be positive";
    if (Settings.ResampleFilter >= kResampleFilterCount) return "unknown resampling filter";
    if (Settings.MaxBytes < 0) return "the byte limit must be positive";
    if (Settings.MaxMemory < 0) return "the memory limit must be positive";
    if (!Settings.NameTemplate.empty())
        if (std::optional<std::string> error = CheckNameTemplate(Settings.NameTemplate))
            return error;
    if (std::optional<std::string> error = CheckOutputSizes(Settings.Sizes, Settings.NameTemplate))
        return error;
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
    const size_t jobs =
        std::min<size_t>(std::max(1, Settings.Jobs), std::max<size_t>(1, Settings.Files.size()));
    TScheduler scheduler(Settings, Callbacks, jobs);
    {
        std::jthread namer;
        try {
            namer = std::jthread([&] { scheduler.Name(); });
        } catch (const std::system_error&) {
            // No thread to be had: each worker names its files itself.
            scheduler.NameInline();
        }
        std::vector<std::jthread> workers;
        if (jobs > 1) {
            try {
                while (workers.size() < jobs) workers.emplace_back([&] { scheduler.Work(); });
            } catch (const std::system_error&) {
                // The workers there are do the run.
            }
        }
        // Workers that did not start are not waited for; without any, this thread is the one.
        scheduler.WorkersMissing(jobs - std::max<size_t>(1, workers.size()));
        if (workers.empty()) scheduler.Work();
    }
    return scheduler.Result();
}

}  // namespace tessaly
