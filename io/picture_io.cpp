/*
 * Moves pictures between files, streams or memory and one TIEBitmap, picking a format by
 * extension, by content or by the caller's number. Each public load resets the failure state and
 * resolves a type. It then goes either to a reader added at run time (ReadWithPlugin) or to
 * LoadWorker, which calls the codec table's reader, handles stream headers, DPI defaults and the
 * alpha mask, and ends with FinishWork. Saves follow the same pattern: SaveToFile writes through
 * WriteFileAtomically into a temporary sibling that is renamed over the target, while stream saves
 * write in place with an optional header. fAborting, fAbortReason and fWarnings describe only the
 * last operation, and fPageWriter lives from BeginPages through SavePage to EndPages.
 */
#include "io/picture_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "image/global_settings.h"
#include "io/codec_table.h"

namespace tessaly {

namespace {

// Process-wide: one installation serves every TPictureIO. AdjustDPI does nothing while it is null.
TIEResampleHook gResampleHook = nullptr;
// Reached only through IEResample; while it is null, every resize to a different size fails.
TIEResampleFilterHook gResampleFilterHook = nullptr;

// Why a file's format is not known: no codec table at all is a program's mistake.
std::string UnknownFormatReason() {
    // The table is checked at call time, so the same failure reads differently before and after
    // codecs are registered.
    return IECodecTable().empty() ? "no codecs registered (RegisterCodecs was not called)"
                                  : "unknown file format";
}

bool IsUrl(const std::filesystem::path& FileName) {
    const std::string S = FileName.string();
    auto Starts = [&](std::string_view P) {
        // A name shorter than the prefix is rejected before S is indexed past its end.
        if (S.size() < P.size()) return false;
        for (size_t i = 0; i < P.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(S[i])) != P[i]) return false;
        return true;
    };
    return Starts("http://") || Starts("https://") || Starts("ftp://");
}

// The 4-character stream header tag of a file type, empty when the type has none.
std::string_view StreamHeaderTag(int FileType) {
    // An unknown type yields an empty tag, so SaveStreamType then writes no header.
    const TIEFormatDescriptor* Format = IEFindCodec(FileType);
    return Format ? Format->StreamHeaderTag : std::string_view();
}

// Loaders replace a resolution below 2 by the default, except those whose format keeps it
// (and readers added at run time, which never get here).
bool UsesResolutionFallback(int FileType) {
    // An unknown type counts as using the fallback, so LoadWorker still replaces its DPI below 2.
    const TIEFormatDescriptor* Format = IEFindCodec(FileType);
    return !Format || !Format->KeepsLowResolution;
}

// The types the file and stream savers serve directly: every row of the codec table (a row
// without a writer then fails with its reason), and a PDF writer added at run time. Other
// types go through the registry's rows added at run time.
bool IsDirectSaveType(int T) { return IEFindCodec(T) != nullptr || T == ioPDFPlugin; }

// Copies a reader's transparency mask into the picture's alpha channel. A mask whose size
// differs from the picture's is a reader fault and is dropped rather than misapplied.
void MaskToAlpha(TIEBitmap& Bitmap, const TIEMask& Mask) {
    // Both width and height must match. An empty mask means the reader reported no transparency,
    // and the alpha channel is left as it is.
    if (Mask.IsEmpty() || Mask.fWidth != Bitmap.Width() || Mask.fHeight != Bitmap.Height()) return;
    Bitmap.GetAlphaChannel()->CopyFromTIEMask(&Mask);
}

// A new file beside Target, created exclusively with the usual permissions (0666 less the
// umask), so that a save can be written completely before it takes the target's name.
std::filesystem::path MakeTempBeside(const std::filesystem::path& Target) {
    // One generator per thread, seeded once from random_device, so saves on different threads draw
    // independent names.
    static thread_local std::mt19937_64 Rng{std::random_device{}()};
    const std::filesystem::path Dir = Target.parent_path();
    // Up to 100 names are tried. Only a collision (EEXIST) moves on to the next name; any other
    // open error ends the loop and throws.
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        char Name[32];
        // Twelve hex digits from the low 48 bits: 0xABC gives ".IMG000000000abc.tmp", a
        // dot-prefixed file in the target's directory.
        std::snprintf(Name, sizeof Name, ".IMG%012llx.tmp",
                      static_cast<unsigned long long>(Rng() & 0xFFFFFFFFFFFFull));
        // A bare file name has an empty parent, so the temporary goes in the current directory,
        // where the target would be.
        const std::filesystem::path P = Dir.empty() ? std::filesystem::path(Name) : Dir / Name;
        // O_EXCL makes creation fail if the name exists, so an existing file is never reused or
        // truncated.
        const int Fd = ::open(P.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (Fd >= 0) {
            ::close(Fd);
            // Only the path is returned; the descriptor is closed and WriteFileAtomically reopens
            // the path through TIEFileStream.
            return P;
        }
        if (errno != EEXIST) break;
    }
    // The message names the target rather than the temporary, since the target is what the caller
    // asked for.
    throw EIEFileOpenError("Cannot create file \"" + Target.string() + "\"");
}

}  // namespace

void IESetResampleHook(TIEResampleHook Hook) { gResampleHook = Hook; }

void IESetResampleFilterHook(TIEResampleFilterHook Hook) { gResampleFilterHook = Hook; }

bool IEResample(TIEBitmap& Bitmap, int NewWidth, int NewHeight, int Filter) {
    // An equal size succeeds without calling the hook. Otherwise the hook must be installed,
    // return true and really produce the requested size; a hook that reports success at another
    // size still fails.
    if (Bitmap.Width() == NewWidth && Bitmap.Height() == NewHeight) return true;
    return gResampleFilterHook && gResampleFilterHook(Bitmap, NewWidth, NewHeight, Filter) &&
           Bitmap.Width() == NewWidth && Bitmap.Height() == NewHeight;
}

// fOwnBitmap is declared before fBitmap and fParams, so it already exists when both are
// initialised from it.
TPictureIO::TPictureIO()
    : fOwnBitmap(std::make_unique<TIEBitmap>()),
      fBitmap(fOwnBitmap.get()),
      fParams(iepoPictureIO, fOwnBitmap.get()) {}

// fOwnBitmap stays null; the caller keeps ownership of Bitmap, which must outlive this object.
TPictureIO::TPictureIO(TIEBitmap& Bitmap) : fBitmap(&Bitmap), fParams(iepoPictureIO, &Bitmap) {}

TPictureIO::~TPictureIO() = default;

void TPictureIO::FinishWork() {
    // Either handler may be unset; an operation's last step reports 100 and then finish.
    if (OnProgress) OnProgress(this, 100);
    if (OnFinishWork) OnFinishWork(this);
}

void TPictureIO::Fail(std::string Reason) {
    fAborting = true;
    // Only the first reason is kept, so a later generic reason such as "the reader failed" does
    // not hide the codec's own.
    if (fAbortReason.empty()) fAbortReason = std::move(Reason);
}

bool TPictureIO::FailAndFinish(std::string Reason) {
    Fail(std::move(Reason));
    FinishWork();
    return false;
}

// A reader added at run time; fAborting and the parameters are set up by the caller.
bool TPictureIO::ReadWithPlugin(TIEStream& Stream, TIEPluginReadFunction Read) {
    // Starts with fAborting false so that a cancel raised during the read can be told apart from
    // the pre-set failure state.
    fAborting = false;
    TProgressRec Progress(fAborting, OnProgress, this);
    // MaxImageBytes bounds plugin reads just as it bounds the built-in readers.
    ApplyLoadOptions(Progress.Limits);
    const bool Ok = Read(Stream, *fBitmap, fParams, Progress, false);
    fWarnings = std::move(Progress.Warnings);
    // The plugin's reason is recorded even when it is empty.
    if (!Ok) Fail(Progress.AbortReason);
    // DPI correction runs only after a complete, uncancelled read.
    if (Ok && !fAborting) AdjustDPI();
    FinishWork();
    return Ok && !fAborting;
}

// A writer added at run time; the picture is already in a pixel format it takes.
bool TPictureIO::WriteWithPlugin(TIEStream& Stream, TIEPluginWriteFunction Write) {
    // fAborting is not reset here; both callers set it false just before calling.
    TProgressRec Progress(fAborting, OnProgress, this);
    const bool Ok = Write(Stream, *fBitmap, fParams, Progress);
    fWarnings = std::move(Progress.Warnings);
    // Plugin saves record the picture's own size; Progress.SavedWidth is not consulted here.
    fSavedWidth = fBitmap->Width();
    fSavedHeight = fBitmap->Height();
    // A cancel during a write that returned true also fails, with a generic reason when the plugin
    // gave none.
    if (!Ok || fAborting)
        Fail(Progress.AbortReason.empty() ? "the writer failed" : Progress.AbortReason);
    FinishWork();
    return Ok && !fAborting;
}

// ---- Loading

bool TPictureIO::LoadFromFile(const std::filesystem::path& FileName, bool bCheckUnknown) {
    // Starts as failed so that each early return reports Aborting; only the typed load that
    // actually reads clears it.
    fAborting = true;
    fAbortReason.clear();
    fWarnings.clear();
    if (IsUrl(FileName)) {
        // No URL loader: such a name fails like a file of unknown format.
        return FailAndFinish("cannot load URLs");
    }
    const int ExtType =
        IEExtractExtension(FileName) == ".avi" ? int(ioAVI) : IEExtToFileFormat(FileName);
    bool Result = false;
    // A failed typed load has already called FinishWork and set a reason.
    if (ExtType != 0) Result = LoadFromFile(FileName, ExtType);
    int Detected = 0;
    if (bCheckUnknown && !Result && !FileName.empty()) {
        // The extension lied (or was unknown): the content decides.
        Detected = IEFindFileFormat(FileName, 0);
        // Re-reading as the same type would repeat the failure, so that is skipped and the first
        // reason stays.
        if (Detected != 0 && Detected != ExtType) {
            // The first attempt's reason and warnings are dropped, so the report describes the
            // content-detected attempt.
            fAbortReason.clear();
            fWarnings.clear();
            Result = LoadFromFile(FileName, Detected);
        }
    }
    // Example: "x.png" holding JPEG data fails as PNG, is detected as JPEG and loads. If detection
    // finds nothing, the PNG reader's reason remains.
    if (!Result) {
        fAborting = true;
        if (fAbortReason.empty()) fAbortReason = UnknownFormatReason();
        // Each typed load runs FinishWork itself; it is called here only when no typed load was
        // tried, so that handlers still hear of the failure.
        if (ExtType == 0 && Detected == 0) FinishWork();
    }
    return Result;
}

bool TPictureIO::LoadFromFile(const std::filesystem::path& FileName, int FileType) {
    fAborting = true;
    // An empty name finishes without recording a reason in this overload.
    if (FileName.empty()) {
        FinishWork();
        return false;
    }
    if (IsUrl(FileName)) return FailAndFinish("cannot load URLs");
    // Detection uses mode 0, the same as the content fallback in the other overload.
    if (FileType == 0) FileType = IEFindFileFormat(FileName, 0);
    if (FileType == 0) return FailAndFinish(UnknownFormatReason());
    TIEFileFormatInfo Info;
    if (!IEFileFormatGetInfo(FileType, Info)) {
        // Video files and other types without a row: no loader here.
        return FailAndFinish("no reader for file type " + std::to_string(FileType));
    }
    // A row added at run time: its reader gets default parameters with the name and type already
    // set, whereas LoadType stores the name only after reading.
    if (!Info.InternalFormat) {
        // A reader added at run time.
        fParams.SetDefaultParams();
        if (!Info.ReadFunction)
            return FailAndFinish("no reader for file type " + std::to_string(FileType));
        // The file is opened before the reader runs, so a file that cannot be opened raises from
        // here.
        TIEFileStream Stream(FileName, fmOpenRead);
        fParams.FileName = FileName.string();
        fParams.FileType = FileType;
        return ReadWithPlugin(Stream, Info.ReadFunction);
    }
    return LoadType(FileName, FileType);
}

bool TPictureIO::LoadFromFileAuto(const std::filesystem::path& FileName) {
    fAborting = true;
    fAbortReason.clear();
    fWarnings.clear();
    // Mode 2 of IEFindFileFormat, as ParamsFromFile uses.
    const int Type = IEFindFileFormat(FileName, 2);
    // Unlike UnknownFormatReason, this message does not single out an empty codec table.
    if (Type == 0) return FailAndFinish("unknown file format");
    return LoadFromFile(FileName, Type);
}

bool TPictureIO::LoadFromFileFormat(const std::filesystem::path& FileName, int FileType) {
    fAbortReason.clear();
    fWarnings.clear();
    // Type 0 is refused, without FinishWork, instead of being detected as LoadFromFile would.
    if (FileType == 0) {
        fAborting = true;
        return false;
    }
    return LoadFromFile(FileName, FileType);
}

bool TPictureIO::LoadType(const std::filesystem::path& FileName, int FileType) {
    fAborting = true;
    // The file is opened before the codec lookup in LoadWorker, so a missing file raises even for
    // a type with no reader.
    TIEFileStream File(FileName, fmOpenRead);
    bool Result;
    // Codecs flagged BufferedRead read through a 65536-byte buffer that exists only inside this
    // branch.
    if (const TIEFormatDescriptor* Format = IEFindCodec(FileType); Format && Format->BufferedRead) {
        TIEBufferedReadStream Buffered(File, 65536);
        Result = LoadWorker(Buffered, FileType, false, true);
    } else {
        Result = LoadWorker(File, FileType, false, true);
    }
    // Stored after LoadWorker, which clears the name, so file loads keep the path and stream loads
    // do not.
    fParams.FileName = FileName.string();
    return Result;
}

bool TPictureIO::LoadFromStream(TIEStream& Stream, int FileType) {
    fAborting = true;
    fAbortReason.clear();
    fWarnings.clear();
    // Detection leaves the stream at its start, so the reader sees the data from the beginning.
    if (FileType == 0) FileType = IEFindStreamFormat(Stream);
    TIEFileFormatInfo Info;
    if (FileType == 0 || !IEFileFormatGetInfo(FileType, Info)) {
        // Returns without FinishWork, so progress handlers do not hear of this failure.
        Fail(UnknownFormatReason());
        return false;
    }
    if (!Info.InternalFormat) {
        // Plugin stream reads get no file name and type 0 in the parameters.
        fParams.SetDefaultParams();
        fParams.FileName.clear();
        fParams.FileType = 0;
        if (!Info.ReadFunction)
            return FailAndFinish("no reader for file type " + std::to_string(FileType));
        return ReadWithPlugin(Stream, Info.ReadFunction);
    }
    return LoadStreamType(Stream, FileType);
}

bool TPictureIO::LoadFromStreamFormat(TIEStream& Stream, int FileType) {
    fAbortReason.clear();
    fWarnings.clear();
    if (FileType == 0) {
        fAborting = true;
        return false;
    }
    return LoadFromStream(Stream, FileType);
}

bool TPictureIO::LoadFromBuffer(std::span<const uint8_t> Buffer, int FileType) {
    // Buffer loads follow the stream rules, including the stream-header handling when
    // StreamHeaders is on.
    TIEMemoryStream Stream(Buffer);
    return LoadFromStream(Stream, FileType);
}

bool TPictureIO::ParamsFromBuffer(std::span<const uint8_t> Buffer, int FileType) {
    TIEMemoryStream Stream(Buffer);
    return ParamsFromStream(Stream, FileType);
}

bool TPictureIO::ParamsFromFileFormat(const std::filesystem::path& FileName, int FileType) {
    fAbortReason.clear();
    fWarnings.clear();
    if (FileType == 0) {
        fAborting = true;
        return false;
    }
    return ParamsFromFile(FileName, FileType);
}

bool TPictureIO::ParamsFromStreamFormat(TIEStream& Stream, int FileType) {
    fAbortReason.clear();
    fWarnings.clear();
    if (FileType == 0) {
        fAborting = true;
        return false;
    }
    return ParamsFromStream(Stream, FileType);
}

bool TPictureIO::LoadStreamType(TIEStream& Stream, int FileType) {
    fAborting = true;
    // FromFile false enables the stream-header handling in LoadWorker.
    return LoadWorker(Stream, FileType, false, false);
}

bool TPictureIO::ParamsFromFile(const std::filesystem::path& FileName, int FileType) {
    fAborting = true;
    fAbortReason.clear();
    fWarnings.clear();
    // An empty name or a URL fails with no reason and no FinishWork.
    if (FileName.empty() || IsUrl(FileName)) return false;
    if (FileType == 0) FileType = IEFindFileFormat(FileName, 2);
    if (FileType == 0) {
        Fail(UnknownFormatReason());
        return false;
    }
    TIEFileStream File(FileName, fmOpenRead);
    // Preview true: the reader fills in parameters only, and LoadWorker withholds the sink,
    // scratch and state and skips the alpha mask and DPI adjustment.
    const bool Result = LoadWorker(File, FileType, true, true);
    fParams.FileName = FileName.string();
    return Result;
}

bool TPictureIO::ParamsFromStream(TIEStream& Stream, int FileType) {
    fAborting = true;
    fAbortReason.clear();
    fWarnings.clear();
    if (FileType == 0) FileType = IEFindStreamFormat(Stream);
    if (FileType == 0) {
        Fail(UnknownFormatReason());
        return false;
    }
    return LoadWorker(Stream, FileType, true, false);
}

bool TPictureIO::LoadWorker(TIEStream& Stream, int FileType, bool Preview, bool FromFile) {
    // Resets everything again so that entry points such as LoadFromFileTIFF, which reach LoadType
    // directly, start clean.
    fAborting = false;
    fAbortReason.clear();
    fWarnings.clear();
    TProgressRec Progress(fAborting, OnProgress, this);
    ApplyLoadOptions(Progress.Limits);

    const TIECodecEntry* Codec = IEFindCodec(FileType);
    // Both an unknown type and a row without a reader end here; the message distinguishes an empty
    // table.
    if (!Codec || !Codec->Read)
        return FailAndFinish(
            IECodecTable().empty()
                ? std::string("no codecs registered (RegisterCodecs was not called)")
                : "no reader for file type " + std::to_string(FileType));

    fParams.ResetInfo(0);
    // The previous load's alpha channel is removed before the reader runs, so it cannot carry
    // over.
    fBitmap->RemoveAlphaChannel(false);

    // Stream loads of JPEG and PCX skip a stream header when one is there; TIFF stream loads
    // require one when StreamHeaders is on. File loads never use headers.
    int64_t DataEnd = -1;
    if (!FromFile) {
        const bool Required = Codec->HeaderRequired;
        if (const std::string_view Tag = Codec->StreamHeaderTag;
            !Tag.empty() && (!Required || StreamHeaders)) {
            const int64_t HeaderPos = Stream.Position();
            uint32_t Length = 0;
            if (IEReadStreamHeader(Stream, Tag, Length)) {
                // Example: a header at position 100 with Length 5000 ends the data at 100 +
                // IEStreamHeaderSize + 5000.
                DataEnd = HeaderPos + int64_t(IEStreamHeaderSize) + int64_t(Length);
            } else if (Required) {
                // A required header that is missing fails before anything is read.
                return FailAndFinish("stream header \"" + std::string(Tag) + "\" missing");
            }
        }
    }

    TIEReadExtra Extra;
    Extra.Preview = Preview;
    Extra.Background = Background;
    if (!Preview) Extra.RowSink = RowSink;
    if (!Preview) Extra.Scratch = Scratch;
    // Reader state is shared only while pages load in order; SetPagesInOrder(false) drops it.
    if (!Preview && fPagesInOrder) Extra.State = &fReaderState;
    // Bytes left until the header's end, clamped at 0, so the reader knows where its data stops.
    if (DataEnd >= 0) Extra.DataSize = std::max<int64_t>(DataEnd - Stream.Position(), 0);
    bool Ok;
    try {
        Ok = Codec->Read(Stream, *fBitmap, fParams, Progress, Extra);
        fWarnings = std::move(Progress.Warnings);
    } catch (const EIEReadError&) {
        // The data ended before the reader was done: truncated (or misnamed) input, a
        // failure of the file's content rather than of the stream, so it fails like other
        // bad data and content detection can still try another format.
        Ok = IEFail(Progress, "unexpected end of data");
    }
    // A false result without a cancel gets a generic reason. A cancel raised while the reader
    // returned true turns the result into failure on the next line.
    if (!Ok && !fAborting) IEFail(Progress, "the reader failed");
    Ok = Ok && !fAborting;
    if (!Ok) Fail(Progress.AbortReason);
    // After a header, the stream moves to the header's end whatever the reader consumed, on
    // failure too, so the next item in the stream can be read.
    if (DataEnd >= 0) Stream.Seek(DataEnd, soBeginning);

    // Runs even on failure or preview, so the parameters always carry a usable DPI: 0 becomes the
    // global default.
    if (UsesResolutionFallback(FileType)) {
        const TIEGlobalSettings& G = IEGlobalSettings();
        if (fParams.DpiX() < 2) fParams.SetDpiX(G.DefaultDPIX);
        if (fParams.DpiY() < 2) fParams.SetDpiY(G.DefaultDPIY);
    }
    if (Ok && !Preview) {
        // The mask and the DPI adjustment apply only to full loads that succeeded.
        if (Extra.AlphaMask) MaskToAlpha(*fBitmap, *Extra.AlphaMask);
        AdjustDPI();
    }
    // Cleared here; LoadType and ParamsFromFile set the name again afterwards.
    fParams.FileName.clear();
    fParams.FileType = FileType;
    FinishWork();
    return Ok;
}

void TPictureIO::ApplyLoadOptions(TIELoadLimits& Limits) const {
    // Beyond 2^62 every load fits: the bound only keeps the conversion defined.
    const double Max = fParams.MaxImageBytes;
    // Example: 1e9 gives a limit of 1000000000. Values below 1, 0 included, leave Limits as it
    // was.
    if (Max >= 1) Limits.MaxImageBytes = Max < 4.6e18 ? int64_t(Max) : int64_t(1) << 62;
}

void TPictureIO::AdjustDPI() {
    if (!AutoAdjustDPI) return;
    const int Dx = fParams.DpiX(), Dy = fParams.DpiY();
    // Nothing to do for square pixels, a missing DPI, an empty picture or no hook.
    if (Dx <= 0 || Dy <= 0 || Dx == Dy || fBitmap->IsEmpty() || !gResampleHook) return;
    const int W = fBitmap->Width(), H = fBitmap->Height();
    // The shorter side is rescaled. Example: 300x200 at 300x150 DPI gives NewH =
    // round(200*300/150) = 400, and DpiY becomes 300.
    if (W > H) {
        const double NewH = std::round(double(H) * Dx / Dy);
        // The bounds keep the int conversion defined. DPI changes only when the hook succeeds, so
        // a failed resample leaves both picture and DPI as loaded.
        if (NewH >= 1 && NewH <= 1e9 && gResampleHook(*fBitmap, W, int(NewH))) fParams.SetDpiY(Dx);
    } else {
        const double NewW = std::round(double(W) * Dy / Dx);
        if (NewW >= 1 && NewW <= 1e9 && gResampleHook(*fBitmap, int(NewW), H)) fParams.SetDpiX(Dy);
    }
}

// ---- Saving

bool TPictureIO::SaveToFile(const std::filesystem::path& FileName, int ImageFormat) {
    fAbortReason.clear();
    fWarnings.clear();
    if (FileName.empty()) return false;
    // ImageFormat 0 or below picks the type from the extension through the save table.
    const bool ByExtension = ImageFormat <= 0;
    int Type = ByExtension ? IEFileFormatForSave(FileName) : ImageFormat;
    // Codec-table types and the PDF plugin type go to SaveType, which fails without creating a
    // file when the row has no writer.
    if (IsDirectSaveType(Type)) return SaveType(FileName, Type);

    // Other types: the registry row decides (by extension when none was given, which also
    // serves extensions that only the registry lists, such as XIF and PIX).
    TIEFileFormatInfo Info;
    const bool Found = ByExtension ? IEFileFormatGetInfoByExt(IEExtractExtension(FileName), Info)
                                   : IEFileFormatGetInfo(Type, Info);
    // A registry row naming an internal, writable type that is served directly is saved through
    // the codec as well.
    if (Found && Info.InternalFormat && Info.Writable && IsDirectSaveType(Info.FileType))
        return SaveType(FileName, Info.FileType);
    if (!Found || !Info.WriteFunction) {
        Fail("no writer for \"" + FileName.filename().string() + "\"");
        return false;
    }
    // A writer added at run time: it takes ie24RGB or ie1g pictures.
    fAborting = false;
    // The conversion changes the caller's picture itself, so it stays converted after the save.
    if (fBitmap->PixelFormat() != ie24RGB && fBitmap->PixelFormat() != ie1g)
        fBitmap->SetPixelFormat(ie24RGB);
    return WriteFileAtomically(FileName, Info.FileType, [&](TIEStream& Stream) {
        return WriteWithPlugin(Stream, Info.WriteFunction);
    });
}

bool TPictureIO::SaveType(const std::filesystem::path& FileName, int FileType) {
    const TIECodecEntry* Codec = IEFindCodec(FileType);
    if (!Codec || !Codec->Write) {
        // Nothing is created for a format without a writer.
        Fail("no writer for file type " + std::to_string(FileType));
        return false;
    }
    // SaveWorker, and with it FinishWork, runs before the rename, so handlers fire while the
    // target still holds its old content.
    return WriteFileAtomically(FileName, FileType,
                               [&](TIEStream& Stream) { return SaveWorker(Stream, FileType); });
}

bool TPictureIO::WriteFileAtomically(const std::filesystem::path& FileName, int FileType,
                                     const std::function<bool(TIEStream&)>& Write) {
    // The data goes to a new file beside the target, which takes the target's name only when
    // everything was written; a failed save leaves neither a partial file nor a damaged one.
    const std::filesystem::path Temp = MakeTempBeside(FileName);
    bool Ok = false;
    try {
        // Opens the empty file that MakeTempBeside created.
        TIEFileStream Stream(Temp, fmOpenReadWrite);
        Ok = Write(Stream);
        // The stream is closed before the rename, still inside the try, so an exception from
        // closing also removes the temporary.
        if (Ok) Stream.Close();
    } catch (...) {
        // Any exception, from the writer or the stream, removes the temporary and is rethrown
        // unchanged.
        std::error_code Ec;
        std::filesystem::remove(Temp, Ec);
        throw;
    }
    std::error_code Ec;
    if (Ok) {
        // On POSIX the rename replaces an existing target in one step, so readers see either the
        // old file or the new one.
        std::filesystem::rename(Temp, FileName, Ec);
        if (Ec) {
            // If renaming fails, the complete temporary is removed and the failure raises like a
            // file that could not be created.
            std::filesystem::remove(Temp, Ec);
            throw EIEFileOpenError("Cannot create file \"" + FileName.string() + "\"");
        }
        fParams.FileName = FileName.string();
        fParams.FileType = FileType;
        return true;
    }
    // A failed write removes the temporary; the error code is ignored.
    std::filesystem::remove(Temp, Ec);
    fAborting = true;
    return false;
}

bool TPictureIO::SaveToStream(TIEStream& Stream, int FileType) {
    fAbortReason.clear();
    fWarnings.clear();
    // Falls back to the last loaded or saved type, then JPEG: after loading a PNG, SaveToStream(S)
    // writes PNG.
    if (FileType == 0) FileType = fParams.FileType;
    if (FileType == 0) FileType = ioJPEG;
    if (IsDirectSaveType(FileType)) return SaveStreamType(Stream, FileType);
    TIEFileFormatInfo Info;
    if (!IEFileFormatGetInfo(FileType, Info) || !Info.WriteFunction) {
        Fail("no writer for file type " + std::to_string(FileType));
        return false;
    }
    fAborting = false;
    if (fBitmap->PixelFormat() != ie24RGB && fBitmap->PixelFormat() != ie1g)
        fBitmap->SetPixelFormat(ie24RGB);
    // Plugin stream saves never get a stream header.
    return WriteWithPlugin(Stream, Info.WriteFunction);
}

bool TPictureIO::SaveStreamType(TIEStream& Stream, int FileType) {
    const TIECodecEntry* Codec = IEFindCodec(FileType);
    if (!Codec || !Codec->Write) {
        Fail("no writer for file type " + std::to_string(FileType));
        return false;
    }
    // The data is wrapped only when StreamHeaders is on and the type defines a tag.
    const std::string_view Tag = StreamHeaders ? StreamHeaderTag(FileType) : std::string_view();
    // The returned position is what IEEndStreamHeader later completes.
    const int64_t HeaderPos = Tag.empty() ? -1 : IEBeginStreamHeader(Stream);
    const bool Ok = SaveWorker(Stream, FileType);
    // On failure the header is left unfinished.
    if (Ok && !Tag.empty()) IEEndStreamHeader(Stream, HeaderPos, Tag);
    return Ok;
}

bool TPictureIO::SaveWorker(TIEStream& Stream, int FileType) {
    fAborting = false;
    fAbortReason.clear();
    fWarnings.clear();
    TProgressRec Progress(fAborting, OnProgress, this);
    const TIECodecEntry* Codec = IEFindCodec(FileType);
    // The codec is looked up again, so a missing writer here simply gives a false result.
    bool Ok = Codec && Codec->Write && Codec->Write(Stream, *fBitmap, fParams, Progress);
    fWarnings = std::move(Progress.Warnings);
    // A writer that shrank the picture reports the stored size through Progress; zero in either
    // dimension means the picture's own size.
    const bool Reduced = Progress.SavedWidth > 0 && Progress.SavedHeight > 0;
    fSavedWidth = Reduced ? Progress.SavedWidth : fBitmap->Width();
    fSavedHeight = Reduced ? Progress.SavedHeight : fBitmap->Height();
    if (!Ok && !fAborting) IEFail(Progress, "the writer failed");
    Ok = Ok && !fAborting;
    if (!Ok) Fail(Progress.AbortReason);
    FinishWork();
    return Ok;
}

bool TPictureIO::PageStep(const std::function<bool(TProgressRec&)>& Step) {
    fAborting = false;
    fAbortReason.clear();
    fWarnings.clear();
    TProgressRec Progress(fAborting, OnProgress, this);
    bool Ok = Step(Progress);
    fWarnings = std::move(Progress.Warnings);
    if (!Ok && !fAborting) IEFail(Progress, "the writer failed");
    Ok = Ok && !fAborting;
    if (!Ok) {
        Fail(Progress.AbortReason);
        // A failed step drops the page writer, so a later SavePage or EndPages fails with "no
        // multi-page save was begun".
        fPageWriter.reset();
    }
    FinishWork();
    return Ok;
}

bool TPictureIO::BeginPages(TIEStream& Stream, int FileType, int PageCount) {
    // A new BeginPages discards any unfinished page writer first.
    fPageWriter.reset();
    const TIECodecEntry* Codec = IEFindCodec(FileType);
    return PageStep([&](TProgressRec& Progress) {
        if (!Codec || !Codec->WritePages)
            return IEFail(Progress, "file type ", FileType, " holds one picture only");
        fPageWriter = Codec->WritePages(Stream, PageCount);
        // A null writer from the codec counts as failure.
        return fPageWriter != nullptr || IEFail(Progress, "the writer could not start");
    });
}

bool TPictureIO::SavePage() {
    return PageStep([&](TProgressRec& Progress) {
        if (!fPageWriter) return IEFail(Progress, "no multi-page save was begun");
        // Each call writes the picture and parameters as they are at that moment.
        return fPageWriter->Add(*fBitmap, fParams, Progress);
    });
}

bool TPictureIO::EndPages() {
    const bool Ok = PageStep([&](TProgressRec& Progress) {
        if (!fPageWriter) return IEFail(Progress, "no multi-page save was begun");
        return fPageWriter->Finish(fParams, Progress);
    });
    // The writer is reset after Finish whatever its result, so the next multi-page save must start
    // with BeginPages.
    fPageWriter.reset();
    return Ok;
}

}  // namespace tessaly
