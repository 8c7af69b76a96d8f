#include "io/picture_io.h"

namespace tessaly {

namespace {
TIEResampleHook gResampleHook = nullptr;
}

void IESetResampleHook(TIEResampleHook Hook) { gResampleHook = Hook; }

TPictureIO::TPictureIO()
    : fOwnBitmap(std::make_unique<TIEBitmap>()),
      fBitmap(fOwnBitmap.get()),
      fParams(iepoPictureIO, fOwnBitmap.get()) {}

TPictureIO::TPictureIO(TIEBitmap& Bitmap) : fBitmap(&Bitmap), fParams(iepoPictureIO, &Bitmap) {}

TPictureIO::~TPictureIO() = default;

void TPictureIO::FinishWork() {
    if (OnProgress) OnProgress(this, 100);
    if (OnFinishWork) OnFinishWork(this);
}

bool TPictureIO::LoadFromFile(const std::filesystem::path& FileName, bool bCheckUnknown) {
    (void)FileName;
    (void)bCheckUnknown;
    fAborting = true;
    return false;
}
bool TPictureIO::LoadFromFile(const std::filesystem::path& FileName, int FileType) {
    return LoadType(FileName, FileType);
}
bool TPictureIO::LoadFromFileAuto(const std::filesystem::path& FileName) {
    return LoadType(FileName, 0);
}
bool TPictureIO::LoadFromFileFormat(const std::filesystem::path& FileName, int FileType) {
    return LoadType(FileName, FileType);
}
bool TPictureIO::LoadFromStream(TIEStream& Stream, int FileType) {
    return LoadStreamType(Stream, FileType);
}
bool TPictureIO::ParamsFromFile(const std::filesystem::path& FileName, int FileType) {
    return LoadType(FileName, FileType);
}
bool TPictureIO::ParamsFromStream(TIEStream& Stream, int FileType) {
    return LoadStreamType(Stream, FileType);
}
bool TPictureIO::SaveToFile(const std::filesystem::path& FileName, int ImageFormat) {
    return SaveType(FileName, ImageFormat);
}
bool TPictureIO::SaveToStream(TIEStream& Stream, int FileType) {
    return SaveStreamType(Stream, FileType);
}
bool TPictureIO::LoadType(const std::filesystem::path&, int) {
    fAborting = true;
    return false;
}
bool TPictureIO::LoadStreamType(TIEStream&, int) {
    fAborting = true;
    return false;
}
bool TPictureIO::SaveType(const std::filesystem::path&, int) {
    fAborting = true;
    return false;
}
bool TPictureIO::SaveStreamType(TIEStream&, int) {
    fAborting = true;
    return false;
}
bool TPictureIO::LoadWorker(TIEStream&, int, bool) { return false; }
bool TPictureIO::SaveWorker(TIEStream&, int) { return false; }

}  // namespace tessaly
