/*
 * Connects the window to the codec registry and loads files through a TPictureIO. EnsureCodecs
 * registers the codecs and resample hooks once, before any load or extension lookup.
 * IsPictureFileName checks a suffix against a set of lower-case extensions built from the
 * registry's readable rows. MakeThumbnail and TWorkingPicture::Load both go through LoadInto,
 * which turns a failed, aborted or empty load into false and an error text.
 */
#include "app/gui/picture_loader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <mutex>
#include <set>
#include <string>

#include "app/gui/bitmap_image.h"
#include "image/bitmap.h"

#include "app/batch/resample_hooks.h"
#include "codecs/codec_table.h"
#include "io/params.h"
#include "io/picture_io.h"
#include "io/registry.h"

namespace tessaly {

namespace {

// std::call_once runs registration exactly once, even when thumbnails are made on several threads
// at the same moment.
void EnsureCodecs() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterCodecs();
        InstallResampleHooks();
    });
}

// Lower-case extensions (no dot) of the readable registry rows, video formats left out.
const std::set<std::string>& ReadableExtensions() {
    // Built on first use only; initialising a static local is thread-safe in C++.
    static const std::set<std::string> extensions = [] {
        EnsureCodecs();
        std::set<std::string> out;
        for (const TIEFileFormatInfo& row : IEFileFormats()) {
            if (!row.Readable) continue;
            size_t start = 0;
            // Splits the ";"-separated list, with "<=" allowing one last pass for the final piece:
            // "jpg;JPEG" gives "jpg" and "jpeg", and a trailing ";" gives an empty piece that is
            // skipped.
            while (start <= row.Extensions.size()) {
                size_t end = row.Extensions.find(';', start);
                if (end == std::string::npos) end = row.Extensions.size();
                std::string ext = row.Extensions.substr(start, end - start);
                for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
                if (!ext.empty()) out.insert(ext);
                start = end + 1;
            }
        }
        return out;
    }();
    return extensions;
}

// Loads into Io's picture; false with Error when the loader raised or reported failure.
bool LoadInto(TPictureIO& Io, const QString& Path, QString* Error) {
    const QString name = QFileInfo(Path).fileName();
    try {
        const bool ok = Io.LoadFromFile(std::filesystem::path(Path.toStdString()), true);
        // A load that reports success still counts as failed when the loader aborted or left the
        // bitmap empty.
        if (ok && !Io.Aborting() && !Io.IEBitmap().IsEmpty()) return true;
        if (Error) {
            *Error = QCoreApplication::translate("tessaly::TWorkingPicture",
                                                 "Die Datei %1 kann nicht gelesen werden")
                         .arg(name);
            if (!Io.AbortReason().empty())
                *Error += QStringLiteral(": ") + QString::fromStdString(Io.AbortReason());
            *Error += QLatin1Char('.');
        }
    } catch (const std::exception& e) {
        // An exception's message replaces any text wholesale; with a null Error, false is the only
        // report.
        if (Error) *Error = QString::fromUtf8(e.what());
    }
    return false;
}

}  // namespace

bool IsPictureFileName(const QString& FileName) {
    const QString ext = QFileInfo(FileName).suffix().toLower();
    return !ext.isEmpty() && ReadableExtensions().count(ext.toStdString()) > 0;
}

QImage MakeThumbnail(const QString& Path, int Size) {
    EnsureCodecs();
    TIEBitmap bitmap;
    TPictureIO io(bitmap);
    // A JPEG decodes at the smallest scale that still covers the thumbnail.
    io.Params().JPEG_Scale = ioJPEG_AUTOCALC;
    io.Params().Width = Size;
    io.Params().Height = Size;
    io.Params().SetEnableAdjustOrientation(true);
    if (!LoadInto(io, Path, nullptr)) return {};
    QImage image = BitmapToQImage(bitmap, Size);
    // The decoded picture may still exceed Size, so it is scaled down keeping its aspect ratio:
    // 300x200 with Size 128 becomes about 128x85.
    if (image.width() > Size || image.height() > Size)
        image = image.scaled(Size, Size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Bitmap is declared before Io, so it is constructed first and Io is bound to a live bitmap.
struct TWorkingPicture::TImpl {
    TIEBitmap Bitmap;
    TPictureIO Io{Bitmap};
};

TWorkingPicture::TWorkingPicture() : f(std::make_unique<TImpl>()) {
    EnsureCodecs();
    f->Io.Params().JPEG_Quality = 90;
}

TWorkingPicture::~TWorkingPicture() = default;

TIEBitmap& TWorkingPicture::Bitmap() { return f->Bitmap; }

bool TWorkingPicture::Load(const QString& Path, bool AutoOrient, int64_t MaxMemory,
                           QString* Error) {
    // The same Io serves every load, so both parameters are set on each call; otherwise values
    // from the previous load would stay.
    f->Io.Params().SetEnableAdjustOrientation(AutoOrient);
    f->Io.Params().MaxImageBytes = double(MaxMemory);
    return LoadInto(f->Io, Path, Error);
}

}  // namespace tessaly
