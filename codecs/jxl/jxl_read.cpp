// Reading JPEG XL files: libjxl decodes from memory, event by event (header, colour, metadata
// boxes, frames), into the picture's rows through the pixel callback.
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/encode.h>  // JxlColorEncodingSetToSRGB
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/jxl/jxl_codec.h"
#include "codecs/jxl/jxl_format.h"
#include "codecs/exif/exif_read.h"
#include "codecs/tiff/exif_block.h"

namespace tessaly {

namespace {

// Bytes libjxl itself holds per pixel of the frame it decodes (its planes are 32-bit, with
// the decoder's working copies on top): measured at 15 to 24 on 8192 x 8192 pictures.
constexpr int64_t kDecoderBytesPerPixel = 20;
// Up to this much decoder memory (about 50 million pixels) a picture may come from any file;
// beyond it, its decoded bytes must be plausible for the file's size (kJxlMaxRatio).
constexpr int64_t kFreeDecoderBytes = int64_t(1) << 30;
// Decoded bytes per byte of file: lossy photos come to 10 to 50, lossless screenshots to a few
// hundred; only flat pictures (one colour in 8 KB for 8192 x 8192) go far beyond.
constexpr int64_t kJxlMaxRatio = 4096;

// What the pixel callback writes into: the picture's rows (and alpha channel) in the layout
// chosen from the header.
struct TRowTarget {
    TIEBitmap* Bitmap = nullptr;
    TIEBitmap* Alpha = nullptr;
    TJxlLayout Layout;
};

// Called by libjxl, possibly from several threads at once for disjoint runs of pixels.
void StoreRun(void* Opaque, size_t X, size_t Y, size_t Count, const void* Pixels) {
    const TRowTarget& T = *static_cast<const TRowTarget*>(Opaque);
    uint8_t* Row = T.Bitmap->GetScanLine(int(Y));
    uint8_t* AlphaRow = T.Alpha ? T.Alpha->GetScanLine(int(Y)) + X : nullptr;
    const int Channels = T.Layout.Channels();
    if (T.Layout.Bits16) {
        // Grey or RGB words without alpha, in the picture's own (little-endian) order.
        std::memcpy(Row + X * size_t(Channels) * 2, Pixels, Count * size_t(Channels) * 2);
        return;
    }
    const auto* S = static_cast<const uint8_t*>(Pixels);
    if (T.Layout.Grey) {
        uint8_t* D = Row + X;
        for (size_t i = 0; i < Count; ++i, S += Channels) {
            D[i] = S[0];
            if (AlphaRow) AlphaRow[i] = S[1];
        }
        return;
    }
    TRGB* D = reinterpret_cast<TRGB*>(Row) + X;
    for (size_t i = 0; i < Count; ++i, S += Channels) {
        D[i] = TRGB{S[2], S[1], S[0]};
        if (AlphaRow) AlphaRow[i] = S[3];
    }
}

// The whole file: libjxl decodes from memory, and a JPEG XL file is compressed, so holding it
// is cheap.
bool ReadWhole(TIEStream& Stream, const TIEReadExtra& Extra, TProgressRec& Progress,
               std::vector<uint8_t>& Data) {
    const int64_t Left = Stream.Size() - Stream.Position();
    const int64_t Bytes = Extra.DataSize >= 0 ? std::min(Extra.DataSize, Left) : Left;
    if (Bytes <= 0) return IEFail(Progress, "JPEG XL: no data");
    Data.resize(size_t(Bytes));
    if (!Stream.ReadExact(Data.data(), Data.size()))
        return IEFail(Progress, "JPEG XL: the file cannot be read whole");
    return true;
}

class TJxlReader {
  public:
    TJxlReader(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               const TIEReadExtra& Extra)
        : fBitmap(Bitmap), fParams(Params), fProgress(Progress), fExtra(Extra) {}

    bool Run(const std::vector<uint8_t>& Data);

  private:
    bool Start(const std::vector<uint8_t>& Data);
    bool OnBasicInfo(int64_t FileBytes);
    bool OnColour();
    bool OnBox();
    bool OnMoreBox();
    void EndBox();
    bool OnFrame();
    bool OnImageBuffer();
    bool Finish();

    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    const TIEReadExtra& fExtra;

    JxlDecoderPtr fDecoder;
    JxlThreadParallelRunnerPtr fRunner;
    JxlBasicInfo fInfo{};
    TJxlLayout fLayout;
    TRowTarget fTarget;
    // Frames seen (shown frames, as composed); the one asked for is decoded, the others skipped.
    int64_t fFrames = 0;
    bool fDecoded = false;
    // Whether libjxl was told that no more data follows (once it had used up the file).
    bool fInputClosed = false;
    // The metadata box being read ("Exif" or "xml "), its bytes so far.
    std::string fBoxType;
    std::vector<uint8_t> fBox;
    std::vector<uint8_t> fExif;
    std::vector<uint8_t> fXmp;
};

bool TJxlReader::Start(const std::vector<uint8_t>& Data) {
    // Checked here, so that libjxl does not report it on the standard error.
    const JxlSignature Signature = JxlSignatureCheck(Data.data(), Data.size());
    if (Signature != JXL_SIG_CODESTREAM && Signature != JXL_SIG_CONTAINER)
        return IEFail(fProgress, "JPEG XL: no JPEG XL signature");
    fDecoder = JxlDecoderMake(nullptr);
    if (!fDecoder) return IEFail(fProgress, "JPEG XL: no memory for the decoder");
    JxlDecoder* D = fDecoder.get();
    int Events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME;
    if (!fExtra.Preview) Events |= JXL_DEC_FULL_IMAGE;
    if (fParams.GetMetaData) Events |= JXL_DEC_BOX;
    if (JxlDecoderSubscribeEvents(D, Events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(D, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(D, JXL_TRUE) != JXL_DEC_SUCCESS ||
        (fParams.GetMetaData && JxlDecoderSetDecompressBoxes(D, JXL_TRUE) != JXL_DEC_SUCCESS))
        return IEFail(fProgress, "JPEG XL: the decoder cannot be set up");
    if (!fExtra.Preview) {
        fRunner = JxlThreadParallelRunnerMake(nullptr, size_t(JxlThreads()));
        if (fRunner && JxlDecoderSetParallelRunner(D, JxlThreadParallelRunner, fRunner.get()) !=
                           JXL_DEC_SUCCESS)
            return IEFail(fProgress, "JPEG XL: the decoder's threads cannot be set up");
    }
    if (JxlDecoderSetInput(D, Data.data(), Data.size()) != JXL_DEC_SUCCESS)
        return IEFail(fProgress, "JPEG XL: the decoder takes no input");
    return true;
}

bool TJxlReader::Run(const std::vector<uint8_t>& Data) {
    if (!Start(Data)) return false;
    JxlDecoder* D = fDecoder.get();
    for (;;) {
        const JxlDecoderStatus Status = JxlDecoderProcessInput(D);
        if (Status != JXL_DEC_BOX_NEED_MORE_OUTPUT) EndBox();
        switch (Status) {
            case JXL_DEC_ERROR:
                if (fInputClosed)
                    return IEFail(fProgress, "JPEG XL: the data ends early (", Data.size(),
                                  " bytes)");
                if (fFrames > 0)
                    return IEFail(fProgress, "JPEG XL: the data cannot be decoded (frame ",
                                  fFrames - 1, ")");
                return IEFail(fProgress, "JPEG XL: the data cannot be decoded");
            case JXL_DEC_NEED_MORE_INPUT:
                // Everything was given: told so, libjxl finishes what it can or fails, and a
                // failure then means the data stops short of what it declares.
                if (fInputClosed)
                    return IEFail(fProgress, "JPEG XL: the data ends early (", Data.size(),
                                  " bytes)");
                JxlDecoderCloseInput(D);
                fInputClosed = true;
                break;
            case JXL_DEC_BASIC_INFO:
                if (!OnBasicInfo(int64_t(Data.size()))) return false;
                break;
            case JXL_DEC_COLOR_ENCODING:
                if (!OnColour()) return false;
                break;
            case JXL_DEC_BOX:
                if (!OnBox()) return false;
                break;
            case JXL_DEC_BOX_NEED_MORE_OUTPUT:
                if (!OnMoreBox()) return false;
                break;
            case JXL_DEC_FRAME:
                if (!OnFrame()) return false;
                if (fExtra.Preview && !fInfo.have_animation) return Finish();
                break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
                if (!OnImageBuffer()) return false;
                break;
            case JXL_DEC_FULL_IMAGE:
                fDecoded = true;
                fProgress.Step();
                // A still picture ends here; an animation is walked on to count its frames.
                if (!fInfo.have_animation) return Finish();
                break;
            case JXL_DEC_SUCCESS:
                return Finish();
            default:
                return IEFail(fProgress, "JPEG XL: unexpected decoder event ", int(Status));
        }
        if (fProgress.Aborting) return false;
    }
}

bool TJxlReader::OnBasicInfo(int64_t FileBytes) {
    if (JxlDecoderGetBasicInfo(fDecoder.get(), &fInfo) != JXL_DEC_SUCCESS)
        return IEFail(fProgress, "JPEG XL: the header cannot be read");
    const int64_t Width = fInfo.xsize, Height = fInfo.ysize;
    if (!IECheckImageSize(fProgress, Width, Height)) return false;
    fLayout = ChooseReadLayout(fInfo, fParams.NativePixelFormat);
    const int64_t Pixels = Width * Height;  // bounded by IECheckImageSize
    if (Pixels * kDecoderBytesPerPixel > kFreeDecoderBytes &&
        !IECheckDataRatio(fProgress, Pixels * (fInfo.num_color_channels + (fInfo.alpha_bits > 0)),
                          FileBytes, kJxlMaxRatio))
        return false;
    // Orientations 5 to 8 swap the sides; the picture is stored as coded and turned later.
    fParams.Width = fParams.OriginalWidth = int(Width);
    fParams.Height = fParams.OriginalHeight = int(Height);
    fParams.BitsPerSample = fLayout.Bits16 ? 16 : 8;
    fParams.SamplesPerPixel = fLayout.Grey ? 1 : 3;
    fParams.ImageCount = 1;
    fParams.SetEXIF_Orientation(int(fInfo.orientation));
    const int Index = fParams.ImageIndex();
    if (Index < 0 || (!fInfo.have_animation && Index > 0))
        return IEFail(fProgress, "JPEG XL: frame ", Index, " asked for, the file has 1");
    if (Index > 0) {
        // Skipped frames give no events; they count all the same.
        JxlDecoderSkipFrames(fDecoder.get(), size_t(Index));
        fFrames = Index;
    }
    return true;
}

bool TJxlReader::OnColour() {
    JxlDecoder* D = fDecoder.get();
    JxlColorEncoding Encoding;
    const bool Described =
        JxlDecoderGetColorAsEncodedProfile(D, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                           &Encoding) == JXL_DEC_SUCCESS;
    if (Described && IsPlainSRGB(Encoding)) return true;  // the default: no profile needed
    if (!fInfo.uses_original_profile && !Described) {
        // Coded in the format's own colour space from a profile libjxl cannot convert to
        // without a colour engine: the pixels come as sRGB, which then describes them.
        JxlColorEncoding SRGB;
        JxlColorEncodingSetToSRGB(&SRGB, fLayout.Grey ? JXL_TRUE : JXL_FALSE);
        if (JxlDecoderSetPreferredColorProfile(D, &SRGB) != JXL_DEC_SUCCESS)
            return IEFail(fProgress, "JPEG XL: the colour space cannot be chosen");
        return true;
    }
    size_t Size = 0;
    if (JxlDecoderGetICCProfileSize(D, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &Size) !=
            JXL_DEC_SUCCESS ||
        Size == 0)
        return true;
    if (!fParams.GetMetaData || !fProgress.TakeMetadata(int64_t(Size))) return !fProgress.Aborting;
    std::vector<uint8_t> Profile(Size);
    if (JxlDecoderGetColorAsICCProfile(D, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                       Profile.data(), Size) == JXL_DEC_SUCCESS)
        fParams.InputICC.LoadFromBuffer(Profile.data(), Profile.size());
    return true;
}

bool TJxlReader::OnBox() {
    JxlBoxType Type;
    if (JxlDecoderGetBoxType(fDecoder.get(), Type, JXL_TRUE) != JXL_DEC_SUCCESS) return true;
    const std::string Name(Type, 4);
    // The first Exif and the first XML box; others are passed over.
    if ((Name != "Exif" || !fExif.empty()) && (Name != "xml " || !fXmp.empty())) return true;
    fBoxType = Name;
    fBox.assign(4096, 0);
    if (!fProgress.TakeMetadata(int64_t(fBox.size()))) return false;
    if (JxlDecoderSetBoxBuffer(fDecoder.get(), fBox.data(), fBox.size()) != JXL_DEC_SUCCESS)
        return IEFail(fProgress, "JPEG XL: a metadata box cannot be read");
    return true;
}

// The box is larger than its buffer: the buffer doubles (counted against the metadata budget)
// and libjxl goes on writing after what it wrote. The buffer always runs to fBox's end.
bool TJxlReader::OnMoreBox() {
    if (fBoxType.empty()) return IEFail(fProgress, "JPEG XL: box data without a box");
    const size_t Written = fBox.size() - JxlDecoderReleaseBoxBuffer(fDecoder.get());
    const size_t Grow = fBox.size();
    if (!fProgress.TakeMetadata(int64_t(Grow))) return false;
    fBox.resize(fBox.size() + Grow);
    if (JxlDecoderSetBoxBuffer(fDecoder.get(), fBox.data() + Written, fBox.size() - Written) !=
        JXL_DEC_SUCCESS)
        return IEFail(fProgress, "JPEG XL: a metadata box cannot be read");
    return true;
}

// Takes the box being read, if any, once libjxl has moved past it.
void TJxlReader::EndBox() {
    if (fBoxType.empty()) return;
    fBox.resize(fBox.size() - JxlDecoderReleaseBoxBuffer(fDecoder.get()));
    (fBoxType == "Exif" ? fExif : fXmp) = std::move(fBox);
    fBox.clear();
    fBoxType.clear();
}

bool TJxlReader::OnFrame() {
    ++fFrames;
    if (fFrames > fProgress.Limits.MaxFrames)
        return IEFail(fProgress, "JPEG XL: more than ", fProgress.Limits.MaxFrames, " frames");
    return true;
}

bool TJxlReader::OnImageBuffer() {
    // Frames after the one decoded are only counted: passed over before their pixels.
    if (fDecoded) {
        if (JxlDecoderSkipCurrentFrame(fDecoder.get()) != JXL_DEC_SUCCESS)
            return IEFail(fProgress, "JPEG XL: frame ", fFrames - 1, " cannot be passed over");
        return true;
    }
    const int Width = int(fInfo.xsize), Height = int(fInfo.ysize);
    const TIEPixelFormat Format =
        fLayout.Bits16 ? (fLayout.Grey ? ie16g : ie48RGB) : (fLayout.Grey ? ie8g : ie24RGB);
    if (!fBitmap.Allocate(Width, Height, Format))
        return IEFail(fProgress, "JPEG XL: no memory for ", Width, " x ", Height, " pixels");
    fTarget.Bitmap = &fBitmap;
    fTarget.Alpha = fLayout.Alpha ? fBitmap.GetAlphaChannel() : nullptr;
    if (fLayout.Alpha && !fTarget.Alpha)
        return IEFail(fProgress, "JPEG XL: no memory for the alpha channel");
    fTarget.Layout = fLayout;
    const JxlPixelFormat PixelFormat = fLayout.PixelFormat();
    if (JxlDecoderSetImageOutCallback(fDecoder.get(), &PixelFormat, StoreRun, &fTarget) !=
        JXL_DEC_SUCCESS)
        return IEFail(fProgress, "JPEG XL: the decoder does not take the pixel layout");
    fProgress.Begin(1);
    return true;
}

bool TJxlReader::Finish() {
    EndBox();
    const int Index = fParams.ImageIndex();
    if (fInfo.have_animation) fParams.ImageCount = int(std::min<int64_t>(fFrames, INT32_MAX));
    if (Index > 0 && (fFrames <= Index || (!fExtra.Preview && !fDecoded)))
        return IEFail(fProgress, "JPEG XL: frame ", Index, " asked for, the file has fewer");
    if (!fExtra.Preview && !fDecoded) return IEFail(fProgress, "JPEG XL: no frame decoded");
    if (!fExif.empty()) {
        const std::span<const uint8_t> Tiff = ExifFromBox(fExif);
        if (!Tiff.empty()) ParseEXIFChunk(Tiff, fParams);
    }
    if (!fXmp.empty()) fParams.XMP_Info.assign(fXmp.begin(), fXmp.end());
    // The codestream's orientation rules over an Exif one (viewers follow the codestream).
    fParams.SetEXIF_Orientation(int(fInfo.orientation));
    if (fExtra.Preview) return true;
    if (!fParams.InputICC.IsEmpty()) fBitmap.ColorProfile().Assign(fParams.InputICC);
    if (fParams.EnableAdjustOrientation())
        return IEApplyLoadOrientation(fBitmap, fParams, int(fInfo.orientation), fProgress);
    return true;
}

}  // namespace

bool IEReadJXL(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra) {
    std::vector<uint8_t> Data;
    if (!ReadWhole(Stream, Extra, Progress, Data)) return false;
    TJxlReader Reader(Bitmap, Params, Progress, Extra);
    return Reader.Run(Data);
}

}  // namespace tessaly
