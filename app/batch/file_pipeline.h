// The one path every file takes, whether the batch, `tessaly-cli convert` or the window's
// preview handles it: reset the output options to the start values and set the load
// options, load (turned upright when asked; rows streamed through the size rule where the
// reader can), apply the explicit output options and the metadata choice, the size rule,
// the effects and the save layout, then save into an unnamed output file. The front ends
// differ only in the settings they give and in what they do with the result.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/batch/batch_run.h"
#include "app/batch/file_dates.h"

namespace tessaly {

class TOutputFile;

// One picture with its I/O object, processor and row sink, kept from file to file (one per
// worker).
class TFilePipeline {
  public:
    TFilePipeline();
    ~TFilePipeline();
    TFilePipeline(const TFilePipeline&) = delete;
    TFilePipeline& operator=(const TFilePipeline&) = delete;

    // Loads Source and makes it what the save will write. False when it cannot be loaded:
    // Facts.Error then says why. Facts gets the source's bytes and sizes, the output's size,
    // whether the rows were streamed and the reader's warnings (a damaged file whose decoded
    // rows were kept). Errors raised while resizing or applying an effect
    // pass to the caller.
    // Sizes, when two or more: the settings of every size the source is written at, the
    // largest first, Settings being the first and the others differing from it only in the
    // size rule's target box and the name template. The load then serves them all where it
    // can (ProcessAgain); Sizes must stay valid until the last ProcessAgain.
    bool Process(const std::filesystem::path& Source, const BatchSettings& Settings,
                 FileOutcome& Facts, std::span<const BatchSettings> Sizes = {});

    // After a Process with Sizes: whether the other sizes can be made without loading the
    // source again. Not when the load failed, nor in fast mode when the sizes would be
    // decoded at different scales (then each is processed on its own).
    bool CanProcessAgain() const;
    // After a Process with Sizes for which CanProcessAgain: makes the picture what a Process
    // of the same source with Sizes[K] alone would make, from the rows resampled to every
    // size while they were decoded or from the picture kept whole. The same Facts as Process
    // gives. False (Facts.Error says why) when there is nothing to make it from.
    bool ProcessAgain(size_t K, FileOutcome& Facts);

    // Saves the processed picture for the name Output into an unnamed file in Output's
    // folder (made first when MakeFolder), which File then holds; Commit gives it its name.
    // The file type is FileType, or when 0 the one Output's extension names.
    // SkippedExists when a file of that name exists; SaveFailed (Facts.Error says why) when
    // a folder has the name, no writer serves its extension, the folder cannot be made or
    // the writer fails; nothing is left on disk then. SkippedLarger when the output would be
    // larger than the source and the settings say to skip it. Saved: Facts.Warnings gets
    // what the writer left out, after the reader's warnings, Facts.OutputBytes the size.
    // Stream errors raise.
    TFileStatus Save(const std::filesystem::path& Output, bool MakeFolder, FileOutcome& Facts,
                     std::optional<TOutputFile>& File, int FileType = 0);

    // When the picture last processed was taken (its EXIF date), if its file says.
    const std::optional<TFileTime>& DateTaken() const;

    // The processed picture and the parameters the save uses.
    const TIEBitmap& Picture() const;
    TPictureIO& IO();

  private:
    struct TImpl;
    std::unique_ptr<TImpl> f;
};

// The window's preview: the first of Settings.Files through the pipeline up to the save,
// into Picture, so the preview shows the pixels the run will write. False with Error set
// when there is no file or it cannot be loaded. Errors raised while resizing or applying an
// effect pass to the caller.
bool PreviewFirstFile(const BatchSettings& Settings, TIEBitmap& Picture, std::string& Error);

}  // namespace tessaly
