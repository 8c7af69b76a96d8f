// tessaly-cli: the batch run, single conversions, file information and the format list
// from the command line. Exit status: 0 success, 1 a file failed, 2 usage error,
// 130 cancelled.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/batch/batch_plan.h"
#include "app/batch/batch_report.h"
#include "app/batch/batch_run.h"
#include "app/batch/file_pipeline.h"
#include "app/batch/output_file.h"
#include "app/batch/resample_hooks.h"
#include "app/cli/cli_options.h"
#include "app/cli/info.h"
#include "app/cli/progress_bar.h"
#include "app/version.h"
#include "codecs/codec_table.h"
#include "io/picture_io.h"
#include "io/registry.h"
#include "io/utf8.h"

namespace tessaly {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

std::atomic<bool> gInterrupted{false};

extern "C" void OnInterrupt(int) {
    gInterrupted.store(true);
    // A second Ctrl-C ends the process at once; unnamed output files vanish with it.
    ::signal(SIGINT, SIG_DFL);
}

void CatchInterrupt() {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
}

// Turns the named inputs into the run's files: lists read, folders expanded and mirrored,
// name clashes reported (and numbered or refused), the shard kept. Nothing when the run must
// not start (the message is printed; exit status 2).
std::optional<BatchSettings> PlanBatch(const TCliOptions& O) {
    BatchSettings settings = O.Batch;
    // Jobs 0: one per core.
    if (settings.Jobs < 1) settings.Jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::filesystem::path> inputs = settings.Files;
    for (const std::filesystem::path& list : O.FilesFrom) {
        std::string error;
        std::optional<std::vector<std::filesystem::path>> more =
            ReadFileList(list, O.NulSeparated, error);
        if (!more) {
            std::fprintf(stderr, "tessaly-cli: %s\n", error.c_str());
            return std::nullopt;
        }
        inputs.insert(inputs.end(), more->begin(), more->end());
    }
    const TBatchInputs expanded = ExpandInputs(inputs, O.Recursive, settings.OutputFolder);
    for (const std::filesystem::path& folder : expanded.FoldersNotExpanded)
        std::fprintf(stderr,
                     "tessaly-cli: %s is a folder; --recursive converts the pictures in it\n",
                     folder.string().c_str());
    settings.Files = expanded.Files;
    if (std::any_of(expanded.RelativeFolders.begin(), expanded.RelativeFolders.end(),
                    [](const std::filesystem::path& p) { return !p.empty(); })) {
        for (const std::filesystem::path& rel : expanded.RelativeFolders)
            settings.FileOutputFolders.push_back(rel.empty() ? settings.OutputFolder
                                                             : settings.OutputFolder / rel);
    }
    const std::vector<TNameClash> clashes = FindNameClashes(settings);
    for (const TNameClash& c : clashes) {
        const char* what = O.OnClash == TClashPolicy::Skip     ? "the later one is skipped"
                           : O.OnClash == TClashPolicy::Number ? "the later one is numbered"
                                                               : "nothing is written";
        // A name with the template's {w}, {h} or {date} still open is only a possible clash.
        const bool open = NameTemplateNeedsPicture(settings.NameTemplate);
        std::fprintf(stderr, "tessaly-cli: %s and %s %s both be saved as %s; %s\n",
                     settings.Files[c.First].string().c_str(),
                     settings.Files[c.Later].string().c_str(), open ? "may" : "would",
                     c.Output.string().c_str(), what);
    }
    if (!clashes.empty() && O.OnClash == TClashPolicy::Fail) return std::nullopt;
    if (!clashes.empty() && O.OnClash == TClashPolicy::Number) NumberNameClashes(settings);
    KeepShard(settings, expanded.ShardKeys, O.ShardIndex, O.ShardCount);
    if (expanded.Files.empty()) std::fprintf(stderr, "tessaly-cli: no pictures found\n");
    return settings;
}

// What a reader could not decode in a picture it kept, or a writer left out of a saved file,
// one line each on standard error; the row on standard output stays "ok", as scripts read it.
void PrintWarnings(const std::string& Name, const std::vector<std::string>& Warnings) {
    for (const std::string& w : Warnings)
        std::fprintf(stderr, "%s: Warnung: %s\n", Name.c_str(), w.c_str());
}

// Why a file failed, on standard error after its row ("a.jpg: no JPEG start marker ..."):
// the row itself stays as scripts read it.
void PrintReason(const std::string& Name, const std::string& Error) {
    if (!Error.empty()) std::fprintf(stderr, "%s: %s\n", Name.c_str(), Error.c_str());
}

// What the run says once (a format leaving out metadata its sources had), on standard error.
void PrintRunNotices(const std::vector<std::string>& Notices) {
    for (const std::string& n : Notices)
        std::fprintf(stderr, "tessaly-cli: Warnung: %s\n", n.c_str());
}

int RunBatchCommand(const TCliOptions& O) {
    if (!O.SavePreset.empty()) {
        TPreset preset{O.Batch, O.OnClash};
        if (std::optional<std::string> error = SavePreset(O.SavePreset, preset)) {
            std::fprintf(stderr, "tessaly-cli: --save-preset %s\n", error->c_str());
            return kExitUsage;
        }
        // Without an output folder batch only saves the preset.
        if (O.Batch.OutputFolder.empty()) return kExitOk;
    }
    const std::optional<BatchSettings> planned = PlanBatch(O);
    if (!planned) return kExitUsage;
    const BatchSettings& settings = *planned;
    std::unique_ptr<TBatchReport> report;
    if (!O.Report.empty()) {
        std::string error;
        report = TBatchReport::Create(O.Report, error);
        if (!report) {
            std::fprintf(stderr, "tessaly-cli: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    CatchInterrupt();
    TProgressBar bar(stderr, !O.Quiet);
    size_t shown = 0;
    std::string label;
    bool reportFailed = false;
    BatchCallbacks cb;
    cb.IsCancelled = [] { return gInterrupted.load(); };
    cb.OnFileStarted = [&](size_t Index, size_t Count) {
        shown = std::max(shown, Index + 1);
        label = settings.Files[Index].filename().string();
        bar.Show(shown, Count, label);
    };
    cb.OnRow = [&](size_t Index, const FileOutcome& Row) {
        bar.Clear();
        if (settings.DryRun && !Row.OutputPath.empty()) {
            // What the run would write: the output's name and its size after the size rule.
            std::printf("%s\t%s\t%s", Row.FileName.c_str(), Row.StatusText.c_str(),
                        Row.OutputPath.string().c_str());
            if (Row.OutputWidth > 0) std::printf("\t%dx%d", Row.OutputWidth, Row.OutputHeight);
            std::printf("\n");
        } else {
            std::printf("%s\t%s\n", Row.FileName.c_str(), Row.StatusText.c_str());
        }
        std::fflush(stdout);
        if (Row.Status == TFileStatus::LoadFailed || Row.Status == TFileStatus::SaveFailed)
            PrintReason(Row.FileName, Row.Error);
        PrintWarnings(Row.FileName, Row.Warnings);
        PrintRunNotices(Row.RunNotices);
        if (report && !report->Write(settings.Files[Index], Row) && !reportFailed) {
            reportFailed = true;
            std::fprintf(stderr, "tessaly-cli: writing the report %s failed\n",
                         O.Report.string().c_str());
        }
        bar.Show(shown, settings.Files.size(), label);
    };
    BatchResult r = RunBatch(settings, cb);
    bar.Clear();
    switch (r.End) {
        case TBatchEnd::Cancelled:
            std::fprintf(stderr, "Verarbeitung abgebrochen\n");
            return kExitCancelled;
        case TBatchEnd::Failed:
            std::fprintf(stderr, "%s: %s\n", r.ErrorFile.c_str(), r.ErrorMessage.c_str());
            return kExitFailed;
        case TBatchEnd::Stopped:
            // The row said which file; the last line says why the run ends there and what
            // was left.
            std::fprintf(stderr,
                         "Verarbeitung angehalten: %s konnte nicht gespeichert werden (%s); "
                         "%zu %s nicht versucht\n",
                         r.ErrorFile.c_str(), r.SystemReason.c_str(), r.NotTried,
                         r.NotTried == 1 ? "Datei" : "Dateien");
            return kExitFailed;
        case TBatchEnd::Completed:
            break;
    }
    return r.AnyFailed() || reportFailed ? kExitFailed : kExitOk;
}

// One file through the batch's per-file pipeline, saved under the name given.
int RunConvertCommand(const TCliOptions& O) {
    const std::string inName = O.In.filename().string();
    const std::string outName = O.Out.string();
    TFilePipeline pipeline;
    FileOutcome facts;
    try {
        if (!pipeline.Process(O.In, O.Batch, facts)) {
            std::fprintf(stderr, "%s\n", StatusText(TFileStatus::LoadFailed, inName).c_str());
            PrintReason(inName, facts.Error);
            return kExitFailed;
        }
        std::optional<TOutputFile> file;
        TFileStatus status = pipeline.Save(O.Out, false, facts, file);
        if (status == TFileStatus::Saved && file->Commit(O.Out) == TCommitResult::NameTaken)
            status = TFileStatus::SkippedExists;
        switch (status) {
            case TFileStatus::Saved:
                PrintWarnings(outName, facts.Warnings);
                if (facts.MetadataLeftOut)
                    std::fprintf(
                        stderr,
                        "%s: Warnung: %s nicht gespeichert: das Format kann es nicht tragen\n",
                        outName.c_str(), MetadataKindNames(facts.MetadataLeftOut).c_str());
                return kExitOk;
            case TFileStatus::SkippedExists:
                std::fprintf(stderr, "%s: %s\n", outName.c_str(), "file exists, not overwritten");
                return kExitFailed;
            default:
                std::fprintf(stderr, "%s\n", StatusText(TFileStatus::SaveFailed, outName).c_str());
                PrintReason(outName, facts.Error);
                return kExitFailed;
        }
    } catch (const EOutputWriteError& e) {
        std::fprintf(stderr, "%s: %s\n", StatusText(TFileStatus::SaveFailed, outName).c_str(),
                     e.Reason().c_str());
        PrintReason(outName, e.what());
        return kExitFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", inName.c_str(), e.what());
        return kExitFailed;
    }
}

// Each file loaded through the per-file pipeline, as the batch loads it; info offers no
// size rule, effect or output option, so the picture stays as loaded.
int RunInfoCommand(const TCliOptions& O) {
    int status = kExitOk;
    TFilePipeline pipeline;
    for (const std::filesystem::path& f : O.Files) {
        FileOutcome facts;
        const std::string name = f.filename().string();
        if (!pipeline.Process(f, O.Batch, facts)) {
            std::fprintf(stderr, "%s\n", StatusText(TFileStatus::LoadFailed, name).c_str());
            PrintReason(name, facts.Error);
            status = kExitFailed;
            continue;
        }
        std::printf("%s\n", IEUtf8Escaped(f.string()).c_str());
        for (const auto& [field, value] : InfoFields(pipeline.Picture(), pipeline.IO().Params()))
            std::printf("%s=%s\n", field.c_str(), value.c_str());
        std::fflush(stdout);
        PrintWarnings(name, facts.Warnings);
    }
    return status;
}

int RunFormatsCommand() {
    std::printf("Type\tName\tExtensions\tRead\tWrite\n");
    for (const std::string& row : FormatRows()) std::printf("%s\n", row.c_str());
    return kExitOk;
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) {
    using namespace tessaly;
    std::vector<std::string> args(argv + 1, argv + argc);
    RegisterCodecs();
    InstallResampleHooks();
    TCliParse p = ParseCommandLine(args);
    if (!p.Options) {
        std::fprintf(stderr, "tessaly-cli: %s\n", p.Error.c_str());
        return kExitUsage;
    }
    const TCliOptions& o = *p.Options;
    switch (o.Command) {
        case TCliCommand::Help:
            std::fputs(HelpText(o.HelpTopic).c_str(), stdout);
            return kExitOk;
        case TCliCommand::Version:
            std::printf("tessaly-cli %s\n", TESSALY_VERSION);
            return kExitOk;
        case TCliCommand::Batch:
            return RunBatchCommand(o);
        case TCliCommand::Convert:
            return RunConvertCommand(o);
        case TCliCommand::Info:
            return RunInfoCommand(o);
        case TCliCommand::Formats:
            return RunFormatsCommand();
    }
    return kExitUsage;
}
