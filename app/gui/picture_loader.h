// The window's access to the library's loaders: which files count as pictures, loading a
// file into a picture, and making a thumbnail.
#pragma once

#include <QImage>
#include <QString>

namespace tessaly {

class TIEBitmap;

// True when the extension of FileName belongs to a readable format of the registry (video
// files excluded).
bool IsPictureFileName(const QString& FileName);

// Loads Path into Bitmap as the batch run does: the format from the extension, else from the
// content. Returns false with Error set when the file cannot be read.
bool LoadPicture(const QString& Path, TIEBitmap& Bitmap, QString* Error);

// A thumbnail of Path that fits into Size x Size (smaller pictures keep their size), or a
// null image when the file cannot be read; always upright (turned by the orientation the file
// records), since showing is not converting. Safe to call from any thread.
QImage MakeThumbnail(const QString& Path, int Size);

}  // namespace tessaly

#include <cstdint>
#include <memory>

namespace tessaly {

// The working picture of the window with its I/O object: what ">>Weiter" loads and the
// preview copies.
class TWorkingPicture {
  public:
    TWorkingPicture();
    ~TWorkingPicture();
    TWorkingPicture(const TWorkingPicture&) = delete;
    TWorkingPicture& operator=(const TWorkingPicture&) = delete;

    // JPEG_Quality of its I/O parameters is 90 at start.
    TIEBitmap& Bitmap();
    // Loads Path (format from the extension, else from the content), with AutoOrient turned
    // upright by the orientation the file records, holding at most MaxMemory bytes (0: the
    // load limits' default). A file that cannot be read gives false with Error set, whether
    // the loader raised an error or returned false.
    bool Load(const QString& Path, bool AutoOrient, int64_t MaxMemory, QString* Error);

  private:
    struct TImpl;
    std::unique_ptr<TImpl> f;
};

}  // namespace tessaly
