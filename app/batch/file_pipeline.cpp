#include "app/batch/file_pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>

#include "app/batch/batch_stream.h"
#include "app/batch/byte_limit.h"
#include "app/batch/colour_choice.h"
#include "app/batch/output_file.h"
#include "app/batch/size_rule.h"
#include "image/bitmap.h"
#include "image/icc.h"
#include "image/layers.h"
#include "io/codec_table.h"
#include "io/format_descriptor.h"
#include "io/params.h"
#include "io/picture_io.h"
#include "io/stream.h"
#include "proc/picture_proc.h"
#include "proc/resample.h"
#include "proc/sharpen.h"

namespace tessaly {

namespace {

enum class TEntryKind { None, Folder, Other };

TEntryKind EntryAt(const std::filesystem::path& Name) {
    struct stat st;
    if (::lstat(Name.c_str(), &st) != 0) return TEntryKind::None;
    return S_ISDIR(st.st_mode) ? TEntryKind::Folder : TEntryKind::Other;
}

int64_t FileBytes(const std::filesystem::path& Name) {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(Name, ec);
    return ec ? -1 : int64_t(n);
}

int64_t OpenFileBytes(int Fd) {
    struct stat st;
    return ::fstat(Fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

// Copies the bytes of Source into the unnamed File. Stream errors raise.
void CopyFileInto(const std::filesystem::path& Source, TOutputFile& File) {
    TIEFileStream from(Source, fmOpenRead);
    File.WriteWith([&](TIEStream& To) {
        To.CopyFrom(from, -1);
        return true;
    });
}

// Adds the texts not there yet.
void AddWarnings(std::vector<std::string>& Warnings, const std::vector<std::string>& More) {
    for (const std::string& w : More)
        if (std::find(Warnings.begin(), Warnings.end(), w) == Warnings.end()) Warnings.push_back(w);
}

// Whether the output gets every page of the source, and how many pages it leaves out.
struct TPagePlan {
    bool AllPages = false;
    int LeftOut = 0;
    bool Named = false;  // one page was asked for
};

// A load option that names a page ("ImageIndex", "TIFF_ImageIndex", ...) asks for that page.
bool NamesPage(const BatchSettings& Settings) {
    return std::any_of(Settings.LoadOptions.begin(), Settings.LoadOptions.end(),
                       [](const TFieldSetting& s) { return s.Field.ends_with("ImageIndex"); });
}

// Every page goes into a format that holds several, unless one page was asked for; the
// pages left out are counted unless the settings keep to the first page on purpose.
TPagePlan PlanPages(const BatchSettings& Settings, int PageCount,
                    const TIEFormatDescriptor* Output) {
    TPagePlan plan;
    if (PageCount <= 1 || !Settings.AllPages) return plan;
    plan.Named = NamesPage(Settings);
    if (Output && Output->WritePages && !plan.Named)
        plan.AllPages = true;
    else
        plan.LeftOut = PageCount - 1;
    return plan;
}

std::string FormatName(const TIEFormatDescriptor* Output) {
    if (!Output) return "Das Format";
    std::string_view ext = Output->SuitableExtension;
    std::string name(ext);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::string PagesLeftOutWarning(const TPagePlan& Plan, int PageCount,
                                const TIEFormatDescriptor* Output) {
    return std::to_string(Plan.LeftOut) + " von " + std::to_string(PageCount) +
           " Seiten weggelassen: " +
           (Plan.Named ? std::string("nur die gewählte gespeichert")
                       : FormatName(Output) + " speichert nur eine davon");
}

std::string PageUnreadableWarning(int Page, int PageCount, const std::string& Why) {
    return "Seite " + std::to_string(Page + 1) + " von " + std::to_string(PageCount) +
           " nicht lesbar (" + (Why.empty() ? std::string("unbekannter Grund") : Why) +
           "): " + std::to_string(Page) + " Seiten gespeichert";
}

}  // namespace

struct TFilePipeline::TImpl {
    // The picture is shown as the one layer of the view the writers see (PSD, PDF, SVG).
    TImpl() : IO(Picture), Proc(&Picture) {
        Layers.AddBound(Picture);
        IO.AttachLayers(&Layers);
        IO.Scratch = &Scratch;
    }

    // A picture decoded whole at a reduced JPEG scale, brought to the planned size in
    // register with the full picture. A size that cannot be allocated leaves the picture.
    void ResampleReduced(const BatchSettings& Settings) {
        TIEBitmap result;
        if (!ResampleBitmap(Picture, result, Sink.PlannedWidth(), Sink.PlannedHeight(),
                            Settings.ResampleFilter, Sink.ReducedOptions(IO.Params())))
            return;
        result.SwitchTo(Picture);
        Picture.Changed();
    }

    // Every file starts from the same output options, so nothing read from an earlier file
    // (colour space, depth, compression, progressive flag) reaches this one. False when the
    // file cannot be loaded (Error says why). Native loads in the file's own pixel format
    // where the reader has one (CMYK as CMYK).
    bool Load(const std::filesystem::path& Source, const BatchSettings& Settings, bool UseSink,
              std::string& Error, bool Native = false) {
        Picture.Clear();
        TIOParams& params = IO.Params();
        SetLoadParams(params, Settings);
        if (Native) params.NativePixelFormat = true;
        if (Page >= 0) params.SetImageIndex(Page);
        IO.AutoAdjustDPI = Settings.AutoAdjustDPI;
        IO.RowSink = UseSink ? &Sink : nullptr;
        Error.clear();
        bool loaded = false;
        try {
            loaded = IO.LoadFromFile(Source, true) && !IO.Aborting();
            if (!loaded) Error = IO.AbortReason();
        } catch (const std::exception& e) {
            loaded = false;
            Error = e.what();
        } catch (...) {
            loaded = false;
        }
        IO.RowSink = nullptr;
        if (loaded && !Picture.IsEmpty()) return true;
        std::error_code dirError;
        if (Error.empty())
            Error = std::filesystem::is_directory(Source, dirError) ? "is a folder"
                                                                    : "not a readable picture";
        return false;
    }

    // Writes the picture coded at the highest quality that keeps it within MaxBytes into
    // File. False when it does not fit or the writer fails (Facts.Error says why).
    bool SaveWithinLimit(TOutputFile& File, int FileType, FileOutcome& Facts) {
        const TByteLimitResult r = EncodeWithinLimit(IO, FileType, Choice.MaxBytes);
        Facts.Quality = r.Quality;
        if (r.Bytes.empty()) {
            Facts.Error = r.Error.empty() ? ByteLimitFailure(r, Choice.MaxBytes) : r.Error;
            return false;
        }
        return File.WriteWith([&](TIEStream& Stream) {
            Stream.WriteBuffer(r.Bytes.data(), r.Bytes.size());
            return true;
        });
    }

    // Whether the source file itself can stand for the output: it has the output's format,
    // and the picture is the one stored in it (not resized, given an effect or turned, its
    // metadata kept).
    bool SourceCopyable(int FileType) {
        if (Changed || IO.Params().FileType != FileType || !Choice.MetadataKept) return false;
        if (!Choice.AutoOrient) return true;
        // Turned upright on load? The orientation the file records says.
        TPictureIO probe;
        try {
            if (!probe.ParamsFromFile(Choice.Source, FileType) || probe.Aborting()) return false;
        } catch (const std::exception&) {
            return false;
        }
        return probe.Params().EXIF_Orientation() <= 1 && probe.Params().TIFF_Orientation() <= 1;
    }

    // The modification time the output gets, when it keeps its source's.
    std::optional<TFileTime> KeptTime() const {
        if (Choice.KeepDates == TKeepDates::No) return std::nullopt;
        if (Choice.KeepDates == TKeepDates::Exif && DateTaken) return DateTaken;
        return ModificationTime(Choice.Source);
    }

    // After the load of a file written at several sizes: keeps what ProcessAgain makes the
    // other sizes from. Every size resampled from the rows; else, outside fast mode, the
    // picture as loaded (fast mode decodes each size at its own scale).
    void KeepForSizes(const BatchSettings& Settings, const FileOutcome& Facts) {
        if (Sink.AllSizes()) {
            while (Sized.size() < Sizes.size()) Sized.push_back(std::make_unique<TIEBitmap>());
            bool taken = true;
            for (size_t k = 1; k < Sizes.size(); ++k) taken = Sink.TakeSize(k, *Sized[k]) && taken;
            if (!taken) return;
            SizedProfile = Picture.ColorProfile();
            Again = TAgain::Streamed;
        } else if (!Sink.Used() && !Settings.Fast) {
            Loaded.Assign(Picture);
            Again = TAgain::Kept;
        } else {
            return;
        }
        LoadedParams.Assign(IO.Params());
        LoadedFacts = Facts;
    }

    // Sets what the save of Source with FileSettings does beyond coding the picture.
    void Start(const std::filesystem::path& Source, const BatchSettings& FileSettings);
    // Loads page Page of the source (the load options' page when negative), then sizes it,
    // applies the effects and the save options; see TFilePipeline::Process.
    bool ProcessPage(const std::filesystem::path& Source, const BatchSettings& Settings,
                     FileOutcome& Facts);
    // The steps after the load: the save options, the colour choice, the size rule (unless
    // the rows were Streamed or the picture Scaled on load), sharpening and the effects.
    bool FinishPage(const BatchSettings& Settings, FileOutcome& Facts, bool Streamed,
                    bool Scaled);
    // Writes every page of the source into Stream as FileType, the processed first page
    // first; a later page that cannot be loaded ends the file with the pages before it and
    // a warning. False when the writer fails (Facts.Error says why).
    bool SavePages(TIEStream& Stream, int FileType, FileOutcome& Facts);

    TIEBitmap Picture;
    // The built-in sRGB profile the colour choice converts to, kept with its transform.
    TIEICC Srgb;
    std::optional<TFileTime> DateTaken;
    // What the save does beyond coding the picture, from the settings of the last Process.
    struct {
        std::filesystem::path Source;
        int64_t MaxBytes = 0;  // the largest output file in bytes (0: no limit)
        TKeepDates KeepDates = TKeepDates::No;
        TIfLarger IfLarger = TIfLarger::Write;
        bool DryRun = false;
        bool MetadataKept = true;
        bool AutoOrient = false;
    } Choice;
    // The picture is no longer the one loaded: resized, converted to sRGB or given an effect.
    bool Changed = false;
    // The settings of the last Process and its source's pages as its first load found them.
    const BatchSettings* Settings = nullptr;
    int PageCount = 1;
    // The page loading now; -1: the one the load options name.
    int Page = -1;
    // The sizes of the last Process (none when it had one), and what ProcessAgain makes
    // them from: nothing, every size resampled from the rows as they were decoded (Sized,
    // the first size's unused), or the picture kept whole as loaded (Loaded). Either way the
    // parameters and facts of the load.
    std::span<const BatchSettings> Sizes;
    enum class TAgain { Nothing, Streamed, Kept } Again = TAgain::Nothing;
    std::vector<std::unique_ptr<TIEBitmap>> Sized;
    TIEICC SizedProfile;  // the colour profile the loaded picture had
    TIEBitmap Loaded;
    TIOParams LoadedParams;
    FileOutcome LoadedFacts;
    TIELayerList Layers;
    TPictureIO IO;
    TPictureProc Proc;
    TBatchRowSink Sink;
    // The readers' large temporary data, kept from file to file of this worker.
    TIELoadScratch Scratch;
};

bool TFilePipeline::TImpl::SavePages(TIEStream& Stream, int FileType, FileOutcome& Facts) {
    const auto fail = [&] {
        Facts.Error = IO.AbortReason().empty() ? "the writer failed" : IO.AbortReason();
        return false;
    };
    const auto gather = [&] { AddWarnings(Facts.Warnings, IO.Warnings()); };
    if (!IO.BeginPages(Stream, FileType, PageCount) || !IO.SavePage()) return fail();
    gather();
    // Each further page goes through the same steps as the first, one page in memory at a
    // time; the facts of the row stay those of the first page. The reader may keep what it
    // needs for the next page (an animation's canvas) until the last page is done. The file
    // counts as changed when any page is.
    bool anyChanged = Changed;
    IO.SetPagesInOrder(true);
    struct TInOrderEnd {
        TPictureIO& IO;
        ~TInOrderEnd() { IO.SetPagesInOrder(false); }
    } inOrderEnd{IO};
    for (int page = 1; page < PageCount; ++page) {
        FileOutcome pageFacts;
        Page = page;
        const bool loaded = ProcessPage(Choice.Source, *Settings, pageFacts);
        Page = -1;
        AddWarnings(Facts.Warnings, pageFacts.Warnings);
        if (!loaded) {
            Facts.Warnings.push_back(PageUnreadableWarning(page, PageCount, pageFacts.Error));
            break;
        }
        anyChanged = anyChanged || Changed;
        FitMetadataToPicture(IO.Params(), Picture.Width(), Picture.Height(), Changed);
        if (!IO.SavePage()) return fail();
        gather();
    }
    Changed = anyChanged;
    if (!IO.EndPages()) return fail();
    gather();
    return true;
}

TFilePipeline::TFilePipeline() : f(std::make_unique<TImpl>()) {}
TFilePipeline::~TFilePipeline() = default;

const TIEBitmap& TFilePipeline::Picture() const { return f->Picture; }
TPictureIO& TFilePipeline::IO() { return f->IO; }
const std::optional<TFileTime>& TFilePipeline::DateTaken() const { return f->DateTaken; }

void TFilePipeline::TImpl::Start(const std::filesystem::path& Source,
                                 const BatchSettings& FileSettings) {
    Choice = {Source,
              FileSettings.MaxBytes,
              FileSettings.KeepDates,
              FileSettings.IfLarger,
              FileSettings.DryRun,
              FileSettings.Metadata == TMetadataChoice::Keep,
              FileSettings.AutoOrient};
    DateTaken.reset();
    Settings = &FileSettings;
    Page = -1;
}

bool TFilePipeline::Process(const std::filesystem::path& Source, const BatchSettings& Settings,
                            FileOutcome& Facts, std::span<const BatchSettings> Sizes) {
    Facts.SourceBytes = FileBytes(Source);
    f->Start(Source, Settings);
    f->PageCount = 1;
    f->Sizes = Sizes.size() > 1 ? Sizes : std::span<const BatchSettings>();
    f->Again = TImpl::TAgain::Nothing;
    f->Loaded.Clear();
    if (!f->ProcessPage(Source, Settings, Facts)) return false;
    f->PageCount = std::max(1, f->IO.Params().ImageCount);
    return true;
}

bool TFilePipeline::CanProcessAgain() const { return f->Again != TImpl::TAgain::Nothing; }

bool TFilePipeline::ProcessAgain(size_t K, FileOutcome& Facts) {
    const bool streamed = f->Again == TImpl::TAgain::Streamed;
    if (f->Again == TImpl::TAgain::Nothing || K >= f->Sizes.size() ||
        (streamed && f->Sized[K]->IsEmpty())) {
        Facts.Error = "no picture kept from an earlier load";
        return false;
    }
    const BatchSettings& settings = f->Sizes[K];
    f->Start(f->Choice.Source, settings);
    if (streamed) {
        // The picture keeps its own parameters, as the load left them.
        f->Sized[K]->SwitchTo(f->Picture);
        f->Picture.ColorProfile() = f->SizedProfile;
    } else {
        f->Picture.Assign(f->Loaded);
    }
    f->IO.Params().Assign(f->LoadedParams);
    Facts.SourceBytes = f->LoadedFacts.SourceBytes;
    Facts.SourceWidth = f->LoadedFacts.SourceWidth;
    Facts.SourceHeight = f->LoadedFacts.SourceHeight;
    Facts.Warnings = f->LoadedFacts.Warnings;
    Facts.Streamed = streamed;
    return f->FinishPage(settings, Facts, streamed, false);
}

bool TFilePipeline::TImpl::ProcessPage(const std::filesystem::path& Source,
                                       const BatchSettings& Settings, FileOutcome& Facts) {
    TIEBitmap& picture = Picture;
    TIOParams& params = IO.Params();
    TBatchRowSink& sink = Sink;

    // Readers that stream their rows hand them to the resampler as they decode. Not for
    // pictures evened out on load: the size rule applies to the picture as the load leaves
    // it. Pictures turned upright on load are left whole by the sink itself (batch_stream.h).
    // Several sizes: the rows go to one resampler per size where they stream.
    const bool several = !Sizes.empty() && Page < 0;
    sink.Prepare(Settings, several ? Sizes : std::span<const BatchSettings>());
    const bool useSink = (Settings.StreamRows || Settings.Fast) && !Settings.AutoAdjustDPI;
    // What a reader says while still loading (a file cut short) goes into the row, also
    // when the load then fails.
    const bool loaded = Load(Source, Settings, useSink, Facts.Error);
    AddWarnings(Facts.Warnings, IO.Warnings());
    if (!loaded) return false;
    if (sink.Used() && Settings.AutoOrient && !sink.ExifAtBegin() && params.EXIF_HasEXIFData) {
        // EXIF data found behind the rows may have turned a picture already resampled: the
        // whole picture is loaded, turned, and then sized.
        sink.Prepare(Settings);
        if (!Load(Source, Settings, false, Facts.Error)) return false;
    }
    if (CmykToConvert(picture, params, Settings.Colour)) {
        // Decoded to RGB without a profile: loaded again whole as CMYK, to be converted
        // through its profile, then sized.
        sink.Prepare(Settings);
        if (!Load(Source, Settings, false, Facts.Error, true)) return false;
    }
    // What the reader says of a picture it kept although the file was damaged (rows that
    // could not be decoded) goes with the file's row, before what the writer will add; a
    // second load says it again.
    AddWarnings(Facts.Warnings, IO.Warnings());
    // Loaded through the sink: already resized. Decoded whole at a reduced JPEG scale (fast
    // mode): brought to the size chosen from the file's own size.
    const bool streamed = sink.Used();
    Facts.Streamed = streamed;
    const bool scaled =
        !streamed && sink.Planned() && params.FileType == ioJPEG && params.JPEG_Scale_Used > 1;
    Facts.SourceWidth = streamed || scaled ? sink.FileWidth() : picture.Width();
    Facts.SourceHeight = streamed || scaled ? sink.FileHeight() : picture.Height();
    if (several) KeepForSizes(Settings, Facts);
    return FinishPage(Settings, Facts, streamed, scaled);
}

bool TFilePipeline::TImpl::FinishPage(const BatchSettings& Settings, FileOutcome& Facts,
                                      bool Streamed, bool Scaled) {
    TIEBitmap& picture = Picture;
    TIOParams& params = IO.Params();
    const bool streamed = Streamed, scaled = Scaled;
    // Read before the metadata choice may drop the EXIF data; a file's date is its first
    // page's.
    if (Page < 0) DateTaken = ParseExifDate(params.EXIF_DateTimeOriginal);
    ApplyFieldSettings(params, Settings.SaveOptions);
    ApplyMetadataChoice(params, Settings.Metadata);

    // A CMYK picture becomes sRGB before it is sized; an RGB one after (fewer pixels).
    bool recoloured = picture.PixelFormat() == ieCMYK &&
                      ApplyColourChoice(picture, params, Settings.Colour, Srgb);
    const int loadedWidth = picture.Width(), loadedHeight = picture.Height();
    if (scaled)
        ResampleReduced(Settings);
    else if (!streamed)
        ApplySizeRule(Proc, Settings);
    const bool resized =
        streamed || scaled || picture.Width() != loadedWidth || picture.Height() != loadedHeight;
    if (!recoloured) recoloured = ApplyColourChoice(picture, params, Settings.Colour, Srgb);
    if (resized && Settings.Sharpen > 0) {
        // Reduced by the ratio of the areas, which a picture turned on load does not change.
        const double factor =
            std::sqrt(double(Facts.SourceWidth) * double(Facts.SourceHeight) /
                      (double(picture.Width()) * double(picture.Height())));
        if (factor > 1) Proc.UnsharpMask(UnsharpMaskForReduction(factor, Settings.Sharpen));
    }
    ApplyEffects(Proc, Settings);
    Changed = resized || recoloured || Settings.Grey || Settings.Sepia || Settings.Negative;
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
    Facts.OutputWidth = picture.Width();
    Facts.OutputHeight = picture.Height();
    return true;
}

TFileStatus TFilePipeline::Save(const std::filesystem::path& Output, bool MakeFolder,
                                FileOutcome& Facts, std::optional<TOutputFile>& File,
                                int FileType) {
    File.reset();
    switch (EntryAt(Output)) {
        case TEntryKind::Other:
            return TFileStatus::SkippedExists;
        case TEntryKind::Folder:
            Facts.Error = "a folder has the output's name";
            return TFileStatus::SaveFailed;
        case TEntryKind::None:
            break;
    }
    const int fileType = FileType > 0 ? FileType : SaveFileTypeOf(Output);
    if (fileType <= 0) {  // no writer serves this extension: nothing is created
        Facts.Error = "no writer for this output format";
        return TFileStatus::SaveFailed;
    }
    std::filesystem::path folder =
        Output.has_parent_path() ? Output.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    if (f->Choice.DryRun) {
        // Nothing is made: the unnamed file goes into the nearest folder there is.
        while (!std::filesystem::is_directory(folder, ec) && folder.has_parent_path() &&
               folder.parent_path() != folder)
            folder = folder.parent_path();
    } else if (MakeFolder) {
        // A mirrored sub-folder: made on first use; a file in its place fails the save.
        std::filesystem::create_directories(folder, ec);
        if (!std::filesystem::is_directory(folder, ec)) {
            Facts.Error = "cannot create the folder " + folder.string() +
                          (ec ? ": " + ec.message() : std::string());
            return TFileStatus::SaveFailed;
        }
    }
    TOutputFile file(folder);
    FitMetadataToPicture(f->IO.Params(), f->Picture.Width(), f->Picture.Height(), f->Changed);
    const TIEFormatDescriptor* descriptor = IEFindCodec(fileType);
    const uint8_t held = MetadataKindsHeld(f->IO.Params());
    const TPagePlan plan =
        f->Settings ? PlanPages(*f->Settings, f->PageCount, descriptor) : TPagePlan();
    // On failure the unnamed file goes with `file`.
    if (plan.AllPages) {
        TIEFileStream stream(file.WritePath(), fmOpenReadWrite);
        if (!f->SavePages(stream, fileType, Facts)) return TFileStatus::SaveFailed;
        stream.Close();
        // The pages are coded once with the options as they are: searching a quality would
        // load and code every page again for each step. A file over the limit fails.
        const int64_t bytes = OpenFileBytes(file.Fd());
        if (f->Choice.MaxBytes > 0 && bytes > f->Choice.MaxBytes) {
            Facts.Error = "needs " + ByteSizeText(bytes) + " for " + std::to_string(f->PageCount) +
                          " pages, limit " + ByteSizeText(f->Choice.MaxBytes);
            return TFileStatus::SaveFailed;
        }
    } else {
        if (f->Choice.MaxBytes > 0) {
            if (!f->SaveWithinLimit(file, fileType, Facts)) return TFileStatus::SaveFailed;
        } else if (!SaveToOutputFile(f->IO, file, fileType)) {
            Facts.Error = f->IO.AbortReason().empty() ? "the writer failed" : f->IO.AbortReason();
            return TFileStatus::SaveFailed;
        }
        // A writer that had to reduce the picture (an icon of at most 256 x 256) says what it
        // saved.
        Facts.OutputWidth = f->IO.SavedWidth();
        Facts.OutputHeight = f->IO.SavedHeight();
        AddWarnings(Facts.Warnings, f->IO.Warnings());
        if (plan.LeftOut > 0)
            Facts.Warnings.push_back(PagesLeftOutWarning(plan, f->PageCount, descriptor));
    }
    Facts.MetadataLeftOut = uint8_t(held & ~(descriptor ? descriptor->Metadata : 0));
    Facts.OutputBytes = OpenFileBytes(file.Fd());
    if (f->Choice.IfLarger != TIfLarger::Write && Facts.SourceBytes >= 0 &&
        Facts.OutputBytes > Facts.SourceBytes) {
        if (f->Choice.IfLarger == TIfLarger::Skip) {
            Facts.Warnings.clear();  // about a file that is not kept
            return TFileStatus::SkippedLarger;
        }
        // The source stands for the output only if the output holds all it holds.
        if ((f->PageCount <= 1 || plan.AllPages) && f->SourceCopyable(fileType)) {
            TOutputFile copy(folder);
            CopyFileInto(f->Choice.Source, copy);
            file = std::move(copy);
            Facts.Copied = true;
            Facts.Warnings.clear();
            Facts.MetadataLeftOut = 0;
            Facts.OutputBytes = OpenFileBytes(file.Fd());
        }
    }
    if (std::optional<TFileTime> time = f->KeptTime()) SetModificationTime(file.Fd(), *time);
    File.emplace(std::move(file));
    return TFileStatus::Saved;
}

bool PreviewFirstFile(const BatchSettings& Settings, TIEBitmap& Picture, std::string& Error) {
    if (Settings.Files.empty()) {
        Error = "no file";
        return false;
    }
    TFilePipeline pipeline;
    FileOutcome facts;
    if (!pipeline.Process(Settings.Files.front(), Settings, facts)) {
        Error = facts.Error;
        return false;
    }
    Picture.Assign(pipeline.Picture());
    return true;
}

}  // namespace tessaly
