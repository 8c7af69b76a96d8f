// Writing JPEG XL files: the picture's pixels coded by libjxl, or a JPEG recompressed without
// loss (jxl_recompress.h), with the metadata boxes beside the codestream.
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <cstring>
#include <optional>
#include <vector>

#include "codecs/jxl/jxl_codec.h"
#include "codecs/jxl/jxl_format.h"
#include "codecs/jxl/jxl_options.h"
#include "codecs/jxl/jxl_recompress.h"
#include "codecs/tiff/exif_block.h"
#include "image/pixel_convert.h"

namespace tessaly {

namespace {

// The picture's pixels interleaved as libjxl takes them.
struct TPixels {
    // Height rows of Width × channels × sample bytes, packed with no padding between rows.
    TJxlLayout Layout;
    std::vector<uint8_t> Bytes;
};

// Grey only for ie8g and ie16g, and 16 bits only for ie16g and ie48RGB. Any other format is coded
// as 8-bit RGB, which matches the ie24RGB copy Interleave makes. Alpha follows HasAlphaChannel
// whatever the format.
TJxlLayout ChooseWriteLayout(const TIEBitmap& Bitmap) {
    TJxlLayout L;
    const TIEPixelFormat F = Bitmap.PixelFormat();
    L.Grey = F == ie8g || F == ie16g;
    L.Bits16 = F == ie16g || F == ie48RGB;
    L.Alpha = Bitmap.HasAlphaChannel();
    return L;
}

// Interleaves the picture's rows (converted to ie24RGB first unless it is grey or 48-bit RGB)
// and its alpha channel, scaled to 16 bits beside 16-bit samples.
bool Interleave(const TIEBitmap& Bitmap, TPixels& Out, TProgressRec& Progress) {
    Out.Layout = ChooseWriteLayout(Bitmap);
    const TJxlLayout& L = Out.Layout;
    TIEBitmap Copy;
    const TIEBitmap* Src = &Bitmap;
    const TIEPixelFormat F = Bitmap.PixelFormat();
    // Other formats (1-bit, palette and so on) become an ie24RGB copy that lives in Copy while the
    // rows are read.
    if (F != ie8g && F != ie16g && F != ie48RGB && F != ie24RGB) {
        if (!IECopyAsRGB24(Bitmap, Copy)) return IEFail(Progress, "JPEG XL: no memory for a copy");
        Src = &Copy;
    }
    const TIEBitmap* Alpha = L.Alpha ? Bitmap.GetAlphaChannelOpt() : nullptr;
    const int Width = Bitmap.Width(), Height = Bitmap.Height();
    const size_t Sample = L.Bits16 ? 2 : 1;
    const size_t Stride = size_t(Width) * size_t(L.Channels()) * Sample;
    // IESafeMul gives nothing on overflow, so a byte count that does not fit fails here instead of
    // resizing to a wrapped size.
    const auto Total = IESafeMul(int64_t(Stride), Height);
    if (!Total) return IEFail(Progress, "JPEG XL: picture too large");
    Out.Bytes.resize(size_t(*Total));
    for (int y = 0; y < Height; ++y) {
        const uint8_t* s = Src->GetScanLine(y);
        const uint8_t* a = Alpha ? Alpha->GetScanLine(y) : nullptr;
        uint8_t* d = Out.Bytes.data() + size_t(y) * Stride;
        if (L.Bits16) {
            const int Colour = L.Grey ? 1 : 3;
            for (int x = 0; x < Width; ++x) {
                // 16-bit samples are copied as the source row holds them: 2 bytes per grey pixel,
                // 6 per ie48RGB pixel.
                std::memcpy(d, s + size_t(x) * Colour * 2, size_t(Colour) * 2);
                d += Colour * 2;
                if (a) {
                    *d++ = a[x];  // 8-bit alpha as 16 bits: a * 257, little-endian
                    *d++ = a[x];
                }
            }
        } else if (L.Grey) {
            for (int x = 0; x < Width; ++x) {
                *d++ = s[x];
                if (a) *d++ = a[x];
            }
        } else {
            // The ie24RGB rows are read as TRGB and written out field by field as r, g, b,
            // whatever order TRGB keeps them in memory.
            const auto* p = reinterpret_cast<const TRGB*>(s);
            for (int x = 0; x < Width; ++x) {
                *d++ = p[x].r;
                *d++ = p[x].g;
                *d++ = p[x].b;
                if (a) *d++ = a[x];
            }
        }
    }
    return true;
}

// One libjxl encoder session. Start comes first. Then either SetPictureInfo, AddMetadata and
// AddPixels in that order, or AddJPEG alone. Finish comes last. Failures are reported through the
// progress record passed in.
class TJxlWriter {
  public:
    TJxlWriter(TIOParams& Params, TProgressRec& Progress) : fParams(Params), fProgress(Progress) {}

    bool Start(const TJxlOptions& Options);
    bool SetPictureInfo(const TIEBitmap& Bitmap, const TJxlLayout& Layout, bool Lossless);
    bool AddMetadata();
    bool AddPixels(const TPixels& Pixels, const TJxlOptions& Options);
    bool AddJPEG(const std::vector<uint8_t>& Jpeg);
    bool Finish(TIEStream& Stream);

  private:
    bool AddBox(const char* Type, const std::vector<uint8_t>& Contents);

    TIOParams& fParams;
    TProgressRec& fProgress;
    JxlEncoderPtr fEncoder;
    JxlThreadParallelRunnerPtr fRunner;
    // Created by and attached to fEncoder, so it has no separate owner; it is null until Start
    // succeeds.
    JxlEncoderFrameSettings* fSettings = nullptr;
};

bool TJxlWriter::Start(const TJxlOptions& Options) {
    fEncoder = JxlEncoderMake(nullptr);
    if (!fEncoder) return IEFail(fProgress, "JPEG XL: no memory for the encoder");
    // A null runner is tolerated: the encoder is then left without a parallel runner.
    fRunner = JxlThreadParallelRunnerMake(nullptr, size_t(JxlThreads()));
    if (fRunner && JxlEncoderSetParallelRunner(fEncoder.get(), JxlThreadParallelRunner,
                                               fRunner.get()) != JXL_ENC_SUCCESS)
        return IEFail(fProgress, "JPEG XL: the encoder's threads cannot be set up");
    fSettings = JxlEncoderFrameSettingsCreate(fEncoder.get(), nullptr);
    // The effort is passed on unchecked; a value libjxl rejects makes Start fail.
    if (!fSettings || JxlEncoderFrameSettingsSetOption(fSettings, JXL_ENC_FRAME_SETTING_EFFORT,
                                                       Options.Effort) != JXL_ENC_SUCCESS)
        return IEFail(fProgress, "JPEG XL: effort ", Options.Effort, " not accepted");
    return true;
}

// libjxl needs the basic info before the colour encoding and before any frame, so this runs before
// AddPixels.
bool TJxlWriter::SetPictureInfo(const TIEBitmap& Bitmap, const TJxlLayout& Layout, bool Lossless) {
    JxlBasicInfo Info;
    JxlEncoderInitBasicInfo(&Info);
    Info.xsize = uint32_t(Bitmap.Width());
    Info.ysize = uint32_t(Bitmap.Height());
    Info.bits_per_sample = Layout.Bits16 ? 16 : 8;
    Info.num_color_channels = Layout.Grey ? 1 : 3;
    Info.num_extra_channels = Layout.Alpha ? 1 : 0;
    // Alpha takes the colour samples' width, as Interleave writes it.
    Info.alpha_bits = Layout.Alpha ? Info.bits_per_sample : 0;
    // Lossless coding keeps the samples in their own colour space; lossy coding works in the
    // format's perceptual one.
    Info.uses_original_profile = Lossless ? JXL_TRUE : JXL_FALSE;
    const int Orientation = fParams.EXIF_Orientation();
    // The EXIF values 1 to 8 map one to one onto JxlOrientation. Any other value keeps the
    // identity set by JxlEncoderInitBasicInfo.
    if (Orientation >= 1 && Orientation <= 8) Info.orientation = JxlOrientation(Orientation);
    if (JxlEncoderSetBasicInfo(fEncoder.get(), &Info) != JXL_ENC_SUCCESS)
        return IEFail(fProgress, "JPEG XL: libjxl does not take a picture of ", Info.xsize, " x ",
                      Info.ysize);

    // A profile that libjxl recognises as sRGB (or another space it can name) is stored as
    // that name, not as profile bytes. One of another colour space than the samples' (a grey
    // profile beside colour samples, left so by a loader that widened grey to RGB) is not
    // offered at all: libjxl refuses it, but only after taking it in part, and the file would
    // then carry a generated copy of sRGB as a profile instead of sRGB's name.
    const TIEICC& Icc = fParams.InputICC;
    // A profile that is empty, marked applied or not valid is skipped, and the picture is labelled
    // sRGB below.
    if (!Icc.IsEmpty() && !Icc.fApplied && Icc.IsValid()) {
        if (Icc.CheckTransform(Layout.Grey ? iecmsGray8 : iecmsRGB) &&
            JxlEncoderSetICCProfile(fEncoder.get(), Icc.Raw().data(), Icc.Raw().size()) ==
                JXL_ENC_SUCCESS)
            return true;
        IEWarn(fProgress, "ICC-Profil weggelassen: JPEG XL nimmt es für dieses Bild nicht an");
    }
    JxlColorEncoding SRGB;
    // The second argument makes this grey sRGB for one-channel layouts.
    JxlColorEncodingSetToSRGB(&SRGB, Layout.Grey ? JXL_TRUE : JXL_FALSE);
    if (JxlEncoderSetColorEncoding(fEncoder.get(), &SRGB) != JXL_ENC_SUCCESS)
        return IEFail(fProgress, "JPEG XL: the colour space cannot be set");
    return true;
}

bool TJxlWriter::AddBox(const char* Type, const std::vector<uint8_t>& Contents) {
    JxlBoxType Box;
    // Type must supply 4 characters, hence "xml " with its trailing space. JXL_FALSE stores the
    // box uncompressed.
    std::memcpy(Box, Type, 4);
    if (JxlEncoderAddBox(fEncoder.get(), Box, Contents.data(), Contents.size(), JXL_FALSE) !=
        JXL_ENC_SUCCESS)
        return IEFail(fProgress, "JPEG XL: the ", Type, " box cannot be added");
    return true;
}

// The EXIF fields and XMP packet as boxes before the codestream.
bool TJxlWriter::AddMetadata() {
    std::vector<uint8_t> Exif;
    if (fParams.EXIF_HasEXIFData) {
        Exif = BuildEXIFBlock(fParams, false);
        // An EXIF block that cannot be built only costs a warning, and the file is written without
        // it.
        if (Exif.empty())
            IEWarn(fProgress, "EXIF-Daten weggelassen: sie ließen sich nicht schreiben");
    }
    // With no boxes, JxlEncoderUseBoxes is never called and the output stays a bare codestream.
    if (Exif.empty() && fParams.XMP_Info.empty()) return true;
    if (JxlEncoderUseBoxes(fEncoder.get()) != JXL_ENC_SUCCESS)
        return IEFail(fProgress, "JPEG XL: the container cannot be used");
    if (!Exif.empty() && !AddBox("Exif", ExifToBox(Exif))) return false;
    if (!fParams.XMP_Info.empty() &&
        !AddBox("xml ", std::vector<uint8_t>(fParams.XMP_Info.begin(), fParams.XMP_Info.end())))
        return false;
    // No further box follows; the frame is added after this.
    JxlEncoderCloseBoxes(fEncoder.get());
    return true;
}

bool TJxlWriter::AddPixels(const TPixels& Pixels, const TJxlOptions& Options) {
    if (Options.Lossless) {
        if (JxlEncoderSetFrameLossless(fSettings, JXL_TRUE) != JXL_ENC_SUCCESS)
            return IEFail(fProgress, "JPEG XL: lossless coding not accepted");
    } else if (JxlEncoderSetFrameDistance(fSettings, Options.Distance) != JXL_ENC_SUCCESS) {
        return IEFail(fProgress, "JPEG XL: distance ", Options.Distance, " not accepted");
    }
    // The format comes from the same layout the bytes were interleaved with, so its size matches
    // Width × Height × channels × sample bytes.
    const JxlPixelFormat Format = Pixels.Layout.PixelFormat();
    if (JxlEncoderAddImageFrame(fSettings, &Format, Pixels.Bytes.data(), Pixels.Bytes.size()) !=
        JXL_ENC_SUCCESS)
        return IEFail(fProgress, "JPEG XL: the picture cannot be coded (libjxl error ",
                      int(JxlEncoderGetError(fEncoder.get())), ")");
    // The one frame is the last input; without this, Finish's JxlEncoderProcessOutput would not
    // end with JXL_ENC_SUCCESS.
    JxlEncoderCloseInput(fEncoder.get());
    return true;
}

bool TJxlWriter::AddJPEG(const std::vector<uint8_t>& Jpeg) {
    // These failures return false without IEFail, so the caller falls back to coding pixels. The
    // stored JPEG metadata is what lets the file be rebuilt as the JPEG. No basic info is set,
    // because libjxl takes it from the JPEG.
    if (JxlEncoderStoreJPEGMetadata(fEncoder.get(), JXL_TRUE) != JXL_ENC_SUCCESS ||
        JxlEncoderAddJPEGFrame(fSettings, Jpeg.data(), Jpeg.size()) != JXL_ENC_SUCCESS)
        return false;
    JxlEncoderCloseInput(fEncoder.get());
    return true;
}

bool TJxlWriter::Finish(TIEStream& Stream) {
    // The buffer starts at 64 KiB and doubles each time libjxl asks for more: 64, 128, 256 KiB and
    // so on.
    std::vector<uint8_t> Out(64 * 1024);
    uint8_t* Next = Out.data();
    size_t Left = Out.size();
    for (;;) {
        const JxlEncoderStatus Status = JxlEncoderProcessOutput(fEncoder.get(), &Next, &Left);
        if (Status == JXL_ENC_SUCCESS) break;
        if (Status != JXL_ENC_NEED_MORE_OUTPUT)
            return IEFail(fProgress, "JPEG XL: encoding failed (libjxl error ",
                          int(JxlEncoderGetError(fEncoder.get())), ")");
        // The offset is taken before resize, because resize may move the data and leave Next
        // dangling.
        const size_t Used = size_t(Next - Out.data());
        Out.resize(Out.size() * 2);
        Next = Out.data() + Used;
        Left = Out.size() - Used;
    }
    // Only the bytes libjxl produced are written, not the unused tail of the buffer.
    Stream.WriteBuffer(Out.data(), size_t(Next - Out.data()));
    return true;
}

// A JPEG recompressed without loss; false (nothing failed, nothing written) when libjxl
// cannot take it or would not give it back byte for byte.
bool WriteRecompressed(TIEStream& Stream, const std::vector<uint8_t>& Jpeg,
                       const TJxlOptions& Options, TIOParams& Params) {
    bool Aborting = false;
    TProgressRec Quiet(Aborting);  // a refusal here means: code the pixels instead
    TJxlWriter Writer(Params, Quiet);
    // The file is built in memory so that JxlRebuildsJpeg can check it before anything reaches
    // Stream; on false, Stream is untouched.
    TIEMemoryStream Memory;
    if (!Writer.Start(Options) || !Writer.AddJPEG(Jpeg) || !Writer.Finish(Memory) ||
        !JxlRebuildsJpeg(Memory.Bytes(), Jpeg))
        return false;
    Stream.WriteBuffer(Memory.Bytes().data(), Memory.Bytes().size());
    return true;
}

}  // namespace

// An empty picture fails at once. Otherwise recompression of the source JPEG is tried when the
// options ask for it, and the pixels are coded when it is refused. Progress counts a single step.
bool IEWriteJXL(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    if (Bitmap.Width() < 1 || Bitmap.Height() < 1)
        return IEFail(Progress, "JPEG XL: empty picture");
    const TJxlOptions Options = JxlOptionsOf(Params);
    Progress.Begin(1);
    if (Options.RecompressJPEG) {
        std::string Why;
        // On nullopt with an empty Why, the picture did not come from a JPEG, so the pixels are
        // coded without a warning.
        if (std::optional<std::vector<uint8_t>> Jpeg = JpegSourceOf(Bitmap, Params, Why)) {
            if (WriteRecompressed(Stream, *Jpeg, Options, Params)) {
                Progress.Step();
                return true;
            }
            // The source JPEG was found but libjxl refused it or failed the round trip; this Why
            // names that in the warning below.
            Why = "libjxl nimmt die JPEG-Datei nicht an oder gäbe sie nicht genau zurück";
        }
        if (!Why.empty())
            IEWarn(Progress, "JPEG als Pixel neu codiert, nicht verlustfrei übernommen: ", Why);
    }
    TPixels Pixels;
    if (!Interleave(Bitmap, Pixels, Progress)) return false;
    // A new session on the caller's progress record, so failures from here on are reported to the
    // caller.
    TJxlWriter Writer(Params, Progress);
    if (!Writer.Start(Options) || !Writer.SetPictureInfo(Bitmap, Pixels.Layout, Options.Lossless) ||
        !Writer.AddMetadata() || !Writer.AddPixels(Pixels, Options) || !Writer.Finish(Stream))
        return false;
    Progress.Step();
    return true;
}

}  // namespace tessaly
