// TPictureIO: loads pictures into, and saves them from, one TIEBitmap, choosing the format
// by extension, by content or as told, and reaching the codecs through the codec table.
//
// Failures: a load or save that cannot run (unknown format, no codec for it, bad data)
// returns false with Aborting() true and raises nothing; the reason, when a codec gave one,
// is in AbortReason(). A file that cannot be opened or created raises EIEFileOpenError.
// SaveToFile writes to a new file beside the target and gives it the target's name only when
// the writer succeeded (replacing an existing file at once), so a failed or interrupted save
// leaves neither a partial file nor a damaged older one.
//
// AsyncMode and WicFastLoading are kept as settings but have no effect: every operation runs
// on the caller's thread, and JPEG and PNG always go through their codecs.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/format_descriptor.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/registry.h"
#include "io/row_sink.h"
#include "io/stream.h"

namespace tessaly {

// Resampling used by AutoAdjustDPI. io cannot depend on proc, so the application installs
// it (the app layer calls IESetResampleHook with TPictureProc's resampler). Without a hook
// AutoAdjustDPI leaves the picture as loaded.
using TIEResampleHook = bool (*)(TIEBitmap& Bitmap, int NewWidth, int NewHeight);
void IESetResampleHook(TIEResampleHook Hook);

// Resampling with a chosen filter (a TResampleFilter value of proc/), for writers that store
// several sizes of one picture (ICO). Installed by the application like the hook above;
// codecs reach it through IEResample.
using TIEResampleFilterHook = bool (*)(TIEBitmap& Bitmap, int NewWidth, int NewHeight, int Filter);
void IESetResampleFilterHook(TIEResampleFilterHook Hook);
// Resizes Bitmap (its alpha channel too) through the installed hook. True at once when the
// size is already right; false when no hook is installed or the hook fails.
bool IEResample(TIEBitmap& Bitmap, int NewWidth, int NewHeight, int Filter);

class TPictureIO {
  public:
    // With its own empty picture.
    TPictureIO();
    // Bound to a picture that outlives this object.
    explicit TPictureIO(TIEBitmap& Bitmap);
    ~TPictureIO();
    TPictureIO(const TPictureIO&) = delete;
    TPictureIO& operator=(const TPictureIO&) = delete;

    TIEBitmap& IEBitmap() { return *fBitmap; }
    // Binds the layers of the picture view this object serves (null: none). The list must
    // outlive the binding; its layer 0 normally shows IEBitmap(). With layers bound, the PSD,
    // PDF and SVG writers store the layers, and PSD loads with PSD_LoadLayers fill them.
    void AttachLayers(TIELayerList* Layers) { fParams.SetAttachedLayers(Layers); }
    TIELayerList* AttachedLayers() const { return fParams.AttachedLayers(); }
    TIOParams& Params() { return fParams; }
    const TIOParams& Params() const { return fParams; }
    bool Aborting() const { return fAborting; }
    void SetAborting(bool Value) { fAborting = Value; }
    // Why the last operation failed ("" when unknown or it succeeded).
    const std::string& AbortReason() const { return fAbortReason; }
    // What the last load or save left out or changed while succeeding (IEWarn), one text per
    // warning; empty when there was nothing to say.
    const std::vector<std::string>& Warnings() const { return fWarnings; }
    // The size the last successful save stored: the picture's own, or the one its writer
    // reduced it to (see TProgressRec::SavedWidth).
    int SavedWidth() const { return fSavedWidth; }
    int SavedHeight() const { return fSavedHeight; }

    bool StreamHeaders = false;
    bool AutoAdjustDPI = false;
    bool AsyncMode = false;       // kept for completeness; operations always run at once
    bool WicFastLoading = false;  // no platform imaging component here: ignored
    TRGB Background{0, 0, 0};
    // Loads offer the decoded rows to this sink (io/row_sink.h) when the reader can; null:
    // every load fills the picture. Not owned.
    TIERowSink* RowSink = nullptr;
    // Loads put their readers' large temporary data here (io/load_scratch.h); null: each
    // load allocates its own. Not owned.
    TIELoadScratch* Scratch = nullptr;
    TIEProgressEvent OnProgress;
    TIENotifyEvent OnFinishWork;

    // Load by the extension first; with bCheckUnknown, by content when that fails.
    bool LoadFromFile(const std::filesystem::path& FileName, bool bCheckUnknown);
    // Load as the given type; 0 detects by content.
    bool LoadFromFile(const std::filesystem::path& FileName, int FileType);
    // Detect by content, falling back to the extension, then load.
    bool LoadFromFileAuto(const std::filesystem::path& FileName);
    // False with Aborting for type 0, else as LoadFromFile with the type.
    bool LoadFromFileFormat(const std::filesystem::path& FileName, int FileType);
    // Load from the stream's position; type 0 detects by content (position restored).
    bool LoadFromStream(TIEStream& Stream, int FileType);
    // False with Aborting for type 0, else as LoadFromStream with the type.
    bool LoadFromStreamFormat(TIEStream& Stream, int FileType);
    // Load from bytes in memory; type 0 detects by content.
    bool LoadFromBuffer(std::span<const uint8_t> Buffer, int FileType = 0);
    // Parameters only (no pixels); same choice of format as the loads.
    bool ParamsFromFile(const std::filesystem::path& FileName, int FileType = 0);
    bool ParamsFromStream(TIEStream& Stream, int FileType = 0);
    bool ParamsFromBuffer(std::span<const uint8_t> Buffer, int FileType = 0);
    // As ParamsFromFile/ParamsFromStream, but false with Aborting for type 0.
    bool ParamsFromFileFormat(const std::filesystem::path& FileName, int FileType);
    bool ParamsFromStreamFormat(TIEStream& Stream, int FileType);

    // Save; ImageFormat <= 0 chooses by the file name's extension (save table). Returns
    // true when written. On failure nothing is left at FileName that this call created.
    bool SaveToFile(const std::filesystem::path& FileName, int ImageFormat = 0);
    // Save at the stream's position; type 0 takes Params().FileType, and 0 there JPEG.
    bool SaveToStream(TIEStream& Stream, int FileType = 0);

    // While set, loads are of one file's pages in order (page 0, 1, 2, ...), and readers may
    // keep what they need to go on with the next page (an animation's canvas); clearing it
    // drops what they kept. Set it only for the pages of one file.
    void SetPagesInOrder(bool Value) {
        fPagesInOrder = Value;
        if (!Value) fReaderState.reset();
    }

    // Several pages into one file of a type whose descriptor has WritePages: BeginPages at
    // the stream's position for PageCount pages, SavePage for each (the picture and
    // parameters as they are at that call), EndPages once. Each returns false with Aborting
    // and the reason when it fails (the file is then not usable); Warnings() holds what the
    // call's page left out. BeginPages fails for a type that cannot hold several pages.
    bool BeginPages(TIEStream& Stream, int FileType, int PageCount);
    bool SavePage();
    bool EndPages();

    // Per-format entry points (as far as the format can be read or written).
#define IE_LOAD_ENTRIES(Name, Type)                                  \
    bool LoadFromFile##Name(const std::filesystem::path& FileName) { \
        return LoadType(FileName, Type);                             \
    }                                                                \
    bool LoadFromStream##Name(TIEStream& Stream) { return LoadStreamType(Stream, Type); }
#define IE_SAVE_ENTRIES(Name, Type)                                \
    bool SaveToFile##Name(const std::filesystem::path& FileName) { \
        return SaveType(FileName, Type);                           \
    }                                                              \
    bool SaveToStream##Name(TIEStream& Stream) { return SaveStreamType(Stream, Type); }
    IE_LOAD_ENTRIES(TIFF, 1)
    IE_LOAD_ENTRIES(GIF, 2)
    IE_LOAD_ENTRIES(Jpeg, 3)
    IE_LOAD_ENTRIES(PCX, 4)
    IE_LOAD_ENTRIES(BMP, 5)
    IE_LOAD_ENTRIES(ICO, 6)
    IE_LOAD_ENTRIES(CUR, 7)
    IE_LOAD_ENTRIES(PNG, 8)
    IE_LOAD_ENTRIES(TGA, 11)
    IE_LOAD_ENTRIES(PXM, 12)
    IE_LOAD_ENTRIES(JP2, 13)
    IE_LOAD_ENTRIES(J2K, 14)
    IE_LOAD_ENTRIES(WBMP, 16)
    IE_LOAD_ENTRIES(DCX, 19)
    IE_LOAD_ENTRIES(RAW, 20)
    IE_LOAD_ENTRIES(PSD, 24)
    IE_LOAD_ENTRIES(DICOM, 28)
    IE_LOAD_ENTRIES(HDP, 29)
    IE_SAVE_ENTRIES(TIFF, 1)
    IE_SAVE_ENTRIES(GIF, 2)
    IE_SAVE_ENTRIES(Jpeg, 3)
    IE_SAVE_ENTRIES(PCX, 4)
    IE_SAVE_ENTRIES(BMP, 5)
    IE_SAVE_ENTRIES(ICO, 6)
    IE_SAVE_ENTRIES(PNG, 8)
    IE_SAVE_ENTRIES(TGA, 11)
    IE_SAVE_ENTRIES(PXM, 12)
    IE_SAVE_ENTRIES(JP2, 13)
    IE_SAVE_ENTRIES(J2K, 14)
    IE_SAVE_ENTRIES(WBMP, 16)
    IE_SAVE_ENTRIES(PS, 17)
    IE_SAVE_ENTRIES(PDF, 18)
    IE_SAVE_ENTRIES(DCX, 19)
    IE_SAVE_ENTRIES(PSD, 24)
    IE_SAVE_ENTRIES(DICOM, 28)
    IE_SAVE_ENTRIES(HDP, 29)
    IE_SAVE_ENTRIES(SVG, 31)
#undef IE_LOAD_ENTRIES
#undef IE_SAVE_ENTRIES

    // The generic per-format workers behind the entry points above.
    bool LoadType(const std::filesystem::path& FileName, int FileType);
    bool LoadStreamType(TIEStream& Stream, int FileType);
    bool SaveType(const std::filesystem::path& FileName, int FileType);
    bool SaveStreamType(TIEStream& Stream, int FileType);

  private:
    bool LoadWorker(TIEStream& Stream, int FileType, bool Preview, bool FromFile);
    bool SaveWorker(TIEStream& Stream, int FileType);
    bool ReadWithPlugin(TIEStream& Stream, TIEPluginReadFunction Read);
    bool WriteWithPlugin(TIEStream& Stream, TIEPluginWriteFunction Write);
    bool WriteFileAtomically(const std::filesystem::path& FileName, int FileType,
                             const std::function<bool(TIEStream&)>& Write);
    void AdjustDPI();
    // The load options of the parameters that bound a load (MaxImageBytes) into Limits.
    void ApplyLoadOptions(TIELoadLimits& Limits) const;
    // Sets Aborting and records Reason unless a reason is already there (the first cause).
    void Fail(std::string Reason);
    // Calls the progress handler with 100 and then OnFinishWork.
    void FinishWork();
    // Fail, then FinishWork; returns false, so that each early exit of a load is one line.
    bool FailAndFinish(std::string Reason);
    // Runs one step of a multi-page save with a fresh progress record.
    bool PageStep(const std::function<bool(TProgressRec&)>& Step);
    std::unique_ptr<TIEPageWriter> fPageWriter;
    bool fPagesInOrder = false;
    std::unique_ptr<TIEReaderState> fReaderState;
    std::unique_ptr<TIEBitmap> fOwnBitmap;
    TIEBitmap* fBitmap;
    TIOParams fParams;
    bool fAborting = false;
    std::string fAbortReason;
    std::vector<std::string> fWarnings;
    int fSavedWidth = 0, fSavedHeight = 0;
};

}  // namespace tessaly
