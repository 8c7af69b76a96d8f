#include "codecs/jpeg/jpeg_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/exif/exif_edit.h"
#include "codecs/exif/exif_read.h"
#include "codecs/exif/exif_write.h"
#include "codecs/jpeg/jpeg_colour.h"
#include "codecs/jpeg_core/jpeg_encode.h"
#include "codecs/jpeg_core/jpeg_glue.h"
#include "codecs/jpeg_core/jpeg_meta.h"
#include "codecs/tiff/exif_block.h"
#include "image/global_settings.h"

namespace tessaly {

namespace {

// Where the start-of-image marker may lie after the stream position (offsets 0 to 149).
constexpr size_t kSOISearch = 150;
// Rows of a band of component planes handed to a sink that takes them packed: two rows of
// blocks of a picture without subsampling.
constexpr int kPackedBandRows = 16;
// Decoded bytes a JPEG can plausibly produce per byte of file: a flat white 8192 x 8192
// picture with optimised tables comes to about 512; the margin leaves room for odder files.
constexpr int64_t kJpegMaxRatio = 2048;

// Memory the library may take for its own buffers (coefficients of progressive files):
// two bytes per coefficient of the largest picture allowed, plus some headroom.
long LibraryMemoryLimit(const TProgressRec& Progress) {
    int64_t limit = Progress.Limits.MaxPixels * 4 * 2 + (int64_t(64) << 20);
    return long(std::min<int64_t>(limit, int64_t(1) << 40));
}

// Fills the metadata fields of Params from the saved segments.
bool ReadSegments(j_decompress_ptr Cinfo, TIOParams& Params, TProgressRec& Progress,
                  const TJpegReadOptions& Options) {
    Params.JPEG_MarkerList.Clear();
    bool jfifSkipped = false;
    for (jpeg_saved_marker_ptr m = Cinfo->marker_list; m; m = m->next) {
        std::span<const uint8_t> data(m->data, m->data_length);
        // The JFIF header is recreated by the writer; any later APP0 segment is kept.
        if (!jfifSkipped && IsJFIFSegment(m->marker, data)) {
            jfifSkipped = true;
            continue;
        }
        if (!Progress.TakeMetadata(int64_t(m->data_length))) return false;
        Params.JPEG_MarkerList.AddMarker(m->marker, data);
    }

    std::vector<TIEMarker> segs;
    for (int i = 0; i < Params.JPEG_MarkerList.Count(); ++i)
        segs.push_back(Params.JPEG_MarkerList[i]);

    if (auto icc = JoinICCSegments(segs)) Params.InputICC.LoadFromBuffer(icc->data(), icc->size());

    if (!Options.ReadMetadata || !Params.GetMetaData) return true;
    bool iptc = false, exif = false, xmp = false;
    for (const TIEMarker& s : segs) {
        if (!iptc && s.MarkerType == kJpegAPP13) {
            std::vector<TIEIPTCInfo> items;
            if (ParseIPTCBlock(s.Data, items)) {
                Params.IPTC_Info.Items = std::move(items);
                Params.IPTC_Info.UserChanged = false;
                iptc = true;
            }
        } else if (!exif && IsExifSegment(s.MarkerType, s.Data)) {
            exif = true;
            // The EXIF fields and thumbnail; the segment itself stays in JPEG_MarkerList. The
            // resolution: when the JFIF segment gave none (1 x 1), the EXIF resolution stands
            // in, else the JFIF values stay.
            const int jfifX = Params.DpiX(), jfifY = Params.DpiY();
            ParseEXIFBlock(s.Data, Params, true);
            double xr, yr;
            int unit;
            if (ExifResolution(s.Data, xr, yr, unit) && jfifX == 1 && jfifY == 1) {
                double f = unit == 3 ? 2.54 : 1.0;
                Params.SetDpiX(int(std::min(xr * f, 1e6)));
                Params.SetDpiY(int(std::min(yr * f, 1e6)));
            } else {
                Params.SetDpiX(jfifX);
                Params.SetDpiY(jfifY);
            }
            // What the fields say now is what the segment says: the writer keeps the segment
            // while they stay so.
            if (Params.EXIF_HasEXIFData)
                Params.EXIF_LoadedFingerprint = EXIFFieldsFingerprint(Params);
        } else if (!xmp && IsXMPSegment(s.MarkerType, s.Data)) {
            if (auto text = XMPFromSegment(s.Data)) {
                Params.XMP_Info = std::move(*text);
                xmp = true;
            }
        }
    }
    return true;
}

void GreyToBGR(const uint8_t* Src, uint8_t* Dst, int Width) {
    for (int x = 0; x < Width; ++x, Dst += 3) Dst[0] = Dst[1] = Dst[2] = Src[x];
}

// One JPEG being read: the start marker found, the library's decompressor set up on the
// stream (after the tables of a TIFF page), the header and segments read into the parameters,
// the output colour space chosen, then the rows decoded into the picture or a row sink. Each
// step fails through IEFail and returns false.
class TJpegReader {
  public:
    TJpegReader(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                const TJpegReadOptions& Options)
        : fStream(Stream),
          fBitmap(Bitmap),
          fParams(Params),
          fProgress(Progress),
          fOptions(Options) {}
    ~TJpegReader() {
        if (fCreated) jpeg_destroy_decompress(&fInfo);
    }
    TJpegReader(const TJpegReader&) = delete;
    TJpegReader& operator=(const TJpegReader&) = delete;

    bool Read();

  private:
    bool FindStart();
    bool CreateDecompressor();
    bool ReadTables();
    bool ReadHeader();
    bool ChooseOutput();
    bool CheckSize();
    int64_t DecoderBytes() const;
    bool StartDecoding();
    bool OfferPacked();
    bool ReadRows();
    bool ReadPackedRows();
    void ConvertRow(uint8_t* Line);
    void SettleColourProfile();
    bool Finish();
    bool JpegOk(bool Ok, const char* What) {
        RethrowStreamError(fErr);
        if (Ok) return true;
        // The library's complaint about a file that ended first is about the cut, not the
        // content: say where the file ends.
        if (fSrc.Eof)
            return IEFail(fProgress, What, "the file ends at byte ", fStream.Size(), " (",
                          fErr.Message, ")");
        return IEFail(fProgress, What, fErr.Message);
    }

    TIEStream& fStream;
    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    const TJpegReadOptions& fOptions;

    std::vector<uint8_t> fHead;  // the bytes from the start marker on, read to find it
    int64_t fAvailable = -1;     // bytes of data from the start marker on; -1 unknown
    TJpegErrorMgr fErr;
    jpeg_decompress_struct fInfo{};
    bool fCreated = false;
    TJpegScanGuard fScans;
    TJpegSourceMgr fSrc;

    bool fCMS = false;
    TIERowSink* fSink = nullptr;
    bool fStreamed = false;
    // The sink takes the component planes (raw_data_out) and converts them itself; each
    // plane's rows are fPlaneStride bytes apart in a band.
    bool fPacked = false;
    size_t fPlaneStride = 0;
    TIEPixelFormat fFormat = ie24RGB;
    // Rows that need work after decoding go through fRow; the others land in place.
    bool fDirect = false;
    std::vector<uint8_t> fRow;
    TIECMSProfiles fProfiles;
    TIEConvertColorFunction fConvert = nullptr;
    int fWidth = 0, fHeight = 0;
    int fMaxRows = 0;
    int fRows = 0;
    bool fEofBeforeRows = false;
};

// The start of the image may follow a little foreign data.
bool TJpegReader::FindStart() {
    fHead.resize(kSOISearch + 2);
    const size_t Got = fStream.Read(fHead.data(), fHead.size());
    size_t Soi = kSOISearch;
    for (size_t i = 0; i < kSOISearch && i + 2 < Got; ++i)
        if (fHead[i] == 0xFF && fHead[i + 1] == 0xD8 && fHead[i + 2] == 0xFF) {
            Soi = i;
            break;
        }
    if (Soi == kSOISearch) return IEFail(fProgress, "no JPEG start marker in the first 150 bytes");
    fHead.resize(Got);
    fHead.erase(fHead.begin(), fHead.begin() + ptrdiff_t(Soi));
    try {
        fAvailable = fStream.Size() - fStream.Position() + int64_t(fHead.size());
    } catch (const EIEStreamError&) {
    }
    return true;
}

bool TJpegReader::CreateDecompressor() {
    fInfo.err = JpegInitError(fErr);
    if (!JpegCall(fErr, [&] { jpeg_create_decompress(&fInfo); }))
        return IEFail(fProgress, "JPEG library: ", fErr.Message);
    fCreated = true;
    fInfo.mem->max_memory_to_use = LibraryMemoryLimit(fProgress);
    JpegSetScanGuard(&fInfo, fScans);
    return true;
}

// Tables first (TIFF JPEGTables), then the data in the same decompressor.
bool TJpegReader::ReadTables() {
    if (!fOptions.TableStream) return true;
    std::vector<uint8_t> Tables;
    uint8_t Buf[4096];
    for (size_t n; (n = fOptions.TableStream->Read(Buf, sizeof Buf)) > 0;) {
        if (!fProgress.TakeMetadata(int64_t(n))) return false;
        Tables.insert(Tables.end(), Buf, Buf + n);
    }
    fSrc.Prefix = std::move(Tables);
    fSrc.Read = [](uint8_t*, size_t) -> size_t { return 0; };
    JpegSetSource(&fInfo, fSrc);
    const bool Ok = JpegCall(fErr, [&] { jpeg_read_header(&fInfo, FALSE); });
    if (!JpegOk(Ok, "JPEG tables: ")) return false;
    fSrc.Eof = false;
    fSrc.PrefixUsed = false;
    fSrc.pub.bytes_in_buffer = 0;
    fSrc.pub.next_input_byte = nullptr;
    return true;
}

// The header with its comment and application segments, and the resolution of the JFIF
// density (1 x 1 without a JFIF segment) before the segments may replace it.
bool TJpegReader::ReadHeader() {
    fSrc.Prefix = std::move(fHead);
    fSrc.PrefixUsed = false;
    fSrc.Read = [this](uint8_t* Buf, size_t Len) { return fStream.Read(Buf, Len); };
    JpegSetSource(&fInfo, fSrc);
    const bool Ok = JpegCall(fErr, [&] {
        jpeg_save_markers(&fInfo, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m) jpeg_save_markers(&fInfo, JPEG_APP0 + m, 0xFFFF);
        jpeg_read_header(&fInfo, TRUE);
    });
    if (!JpegOk(Ok, "JPEG header: ")) return false;

    int dx = fInfo.X_density, dy = fInfo.Y_density;
    if (fInfo.density_unit == 2) {
        dx = int(dx * 2.54);
        dy = int(dy * 2.54);
    }
    fParams.SetDpiX(dx);
    fParams.SetDpiY(dy);
    return ReadSegments(&fInfo, fParams, fProgress, fOptions);
}

// The parameters the header gives, the colour space the rows are decoded to and the scale.
bool TJpegReader::ChooseOutput() {
    TIOParams& Params = fParams;
    fCMS = !Params.InputICC.IsEmpty() && IEGlobalSettings().EnableCMS && fOptions.ApplyCMS;
    Params.ImageCount = 1;
    Params.BitsPerSample = 8;
    Params.FreeColorMap();
    switch (fInfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            Params.JPEG_ColorSpace = ioJPEG_GRAYLEV;
            Params.SamplesPerPixel = 1;
            fInfo.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_RGB:
            Params.JPEG_ColorSpace = ioJPEG_RGB;
            Params.SamplesPerPixel = 3;
            fInfo.out_color_space = JCS_EXT_BGR;  // the picture's own order
            break;
        case JCS_YCbCr:
            Params.JPEG_ColorSpace = ioJPEG_YCbCr;
            Params.SamplesPerPixel = 3;
            fInfo.out_color_space = fOptions.KeepYCbCr ? JCS_YCbCr : JCS_EXT_BGR;
            break;
        case JCS_CMYK:
            Params.JPEG_ColorSpace = ioJPEG_CMYK;
            Params.SamplesPerPixel = 4;
            fInfo.out_color_space = JCS_CMYK;
            break;
        case JCS_YCCK:
            Params.JPEG_ColorSpace = ioJPEG_YCbCrK;
            Params.SamplesPerPixel = 4;
            fInfo.out_color_space = JCS_CMYK;
            break;
        default:
            return IEFail(fProgress, "unsupported JPEG colour space ", int(fInfo.jpeg_color_space),
                          " with ", fInfo.num_components, " components");
    }
    fInfo.dct_method = DctMethod(Params.JPEG_DCTMethod);
    Params.JPEG_Progressive = jpeg_has_multiple_scans(&fInfo);
    Params.OriginalWidth = int(fInfo.image_width);
    Params.OriginalHeight = int(fInfo.image_height);
    fSink = fOptions.HeaderOnly || fOptions.MaxRows >= 0 || fOptions.TableStream ? nullptr
                                                                                 : fOptions.RowSink;
    if (fSink) fSink->Header(Params.OriginalWidth, Params.OriginalHeight, Params);
    const int Denom = IEJpegScaleDenominator(Params, Params.OriginalWidth, Params.OriginalHeight);
    fInfo.scale_num = 1;
    fInfo.scale_denom = unsigned(Denom);
    Params.JPEG_Scale_Used = Denom;
    return true;
}

// What libjpeg holds besides the rows: a progressive (or multi-scan) file keeps the DCT
// coefficients of every block of every component, 128 bytes a block, from the first scan to
// the last; a baseline file a few rows of blocks.
int64_t TJpegReader::DecoderBytes() const {
    if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&fInfo))) return 0;
    int64_t Bytes = 0;
    for (int c = 0; c < fInfo.num_components; ++c) {
        const jpeg_component_info& C = fInfo.comp_info[c];
        Bytes += int64_t(C.width_in_blocks) * int64_t(C.height_in_blocks) * 128;
    }
    return Bytes;
}

// Whatever path the rows take, the decoder's own buffers must fit; the picture itself is
// counted when the path is known (StartDecoding).
bool TJpegReader::CheckSize() {
    if (!IECheckLoadBudget(fProgress, {fInfo.image_width, fInfo.image_height, 0, DecoderBytes()}))
        return false;
    return fAvailable < 0 ||
           IECheckDataRatio(fProgress,
                            int64_t(fInfo.image_width) * fInfo.image_height * fInfo.num_components,
                            fAvailable, kJpegMaxRatio);
}

// The decoder started, and the picture (or the sink) ready for its rows.
bool TJpegReader::StartDecoding() {
    // The output size first: a sink that takes the rows may take them packed, which the
    // decoder must know before it starts.
    bool Ok = JpegCall(fErr, [&] { jpeg_calc_output_dimensions(&fInfo); });
    if (!JpegOk(Ok, "JPEG decoding: ")) return false;
    fWidth = int(fInfo.output_width), fHeight = int(fInfo.output_height);
    fParams.Width = fWidth;
    fParams.Height = fHeight;

    const J_COLOR_SPACE Out = fInfo.out_color_space;
    fFormat = ie24RGB;
    if (fOptions.NativePixelFormat && Out == JCS_GRAYSCALE) fFormat = ie8g;
    if (fOptions.NativePixelFormat && Out == JCS_CMYK) fFormat = ieCMYK;
    fMaxRows = fOptions.MaxRows < 0 ? fHeight : std::min(fHeight, fOptions.MaxRows);
    // A sink that takes the rows leaves the picture alone until every row is in.
    fStreamed = fSink && fSink->Begin(fWidth, fHeight, fFormat, fParams);
    fPacked = fStreamed && OfferPacked();
    fInfo.raw_data_out = fPacked ? TRUE : FALSE;
    Ok = JpegCall(fErr, [&] { jpeg_start_decompress(&fInfo); });
    if (!JpegOk(Ok, "JPEG decoding: ")) return false;
    // Held whole: the picture beside the decoder's own buffers.
    if (!fStreamed &&
        !IECheckLoadBudget(fProgress, {fWidth, fHeight, IEPictureBits(fFormat), DecoderBytes()}))
        return false;
    if (!fStreamed && !fBitmap.Allocate(fWidth, fHeight, fFormat))
        return IEFail(fProgress, "cannot allocate a picture of ", fWidth, " x ", fHeight);

    fDirect = (Out == JCS_GRAYSCALE && fFormat == ie8g) || (Out == JCS_CMYK && fFormat == ieCMYK) ||
              ((Out == JCS_EXT_BGR || Out == JCS_YCbCr) && !fCMS);
    fRow.resize(size_t(fWidth) * size_t(fInfo.output_components));
    fProfiles = fParams.CMSProfiles();
    fConvert = IEGlobalSettings().ConvertColorFunction;
    fEofBeforeRows = fSrc.Eof;  // progressive files are read whole at the start
    return true;
}

// Colour pictures without subsampling, decoded at full scale to BGR without a profile to
// apply, may go to the sink as their three component planes: the library then leaves out
// its colour conversion, and the sink makes the same pixels (jpeg_colour.h) on the thread
// that resamples them. A band holds kPackedBandRows rows of each plane, whole rows of blocks.
bool TJpegReader::OfferPacked() {
    if (fInfo.jpeg_color_space != JCS_YCbCr || fInfo.out_color_space != JCS_EXT_BGR || fCMS ||
        fInfo.num_components != 3 || fInfo.scale_num != fInfo.scale_denom || fMaxRows != fHeight ||
        fFormat != ie24RGB)
        return false;
    for (int c = 0; c < 3; ++c)
        if (fInfo.comp_info[c].h_samp_factor != 1 || fInfo.comp_info[c].v_samp_factor != 1)
            return false;
    // The library writes whole blocks, so a plane's rows are as wide as its blocks.
    fPlaneStride = size_t(fInfo.comp_info[0].width_in_blocks) * DCTSIZE;
    const size_t plane = fPlaneStride * kPackedBandRows;
    TIEPackedRows Packed;
    Packed.BandRows = kPackedBandRows;
    Packed.BandBytes = 3 * plane;
    Packed.Unpack = [stride = fPlaneStride, plane, width = fWidth](
                        const uint8_t* Band, int First, int Count, uint8_t* Out, size_t Stride) {
        for (int r = First; r < First + Count; ++r, Out += Stride) {
            const uint8_t* y = Band + size_t(r) * stride;
            JpegYCbCrToBGR(y, y + plane, y + 2 * plane, Out, width);
        }
    };
    return fSink->TakePacked(Packed);
}

// A row decoded into fRow, converted into Line: grey widened, colour managed, CMYK inverted
// or converted.
void TJpegReader::ConvertRow(uint8_t* Line) {
    const J_COLOR_SPACE Out = fInfo.out_color_space;
    if (Out == JCS_GRAYSCALE && fFormat != ie8g) {
        GreyToBGR(fRow.data(), Line, fWidth);
    } else if (Out == JCS_EXT_BGR && fCMS) {
        fConvert(fRow.data(), iecmsBGR, Line, iecmsBGR, fWidth, &fProfiles);
    } else if (Out == JCS_CMYK && fFormat != ieCMYK) {
        if (fOptions.InvertCMYK)
            for (uint8_t& v : fRow) v = uint8_t(255 - v);
        fConvert(fRow.data(), iecmsCMYK, Line, iecmsBGR, fWidth, &fProfiles);
    } else if (Out == JCS_CMYK && fOptions.InvertCMYK) {
        for (size_t i = 0; i < fRow.size(); ++i) Line[i] = uint8_t(255 - Line[i]);
    }
}

bool TJpegReader::ReadRows() {
    fProgress.Begin(fHeight);
    if (fPacked) return ReadPackedRows();
    // Rows that land in place are asked for as many at a time as the library produces in
    // one step (two for vertically subsampled colour), which saves it a copy of each row.
    const int Batch = fDirect ? std::clamp(fInfo.rec_outbuf_height, 1, 8) : 1;
    JSAMPROW Targets[8];
    while (fRows < fMaxRows && !fProgress.Aborting) {
        int Want = std::min(Batch, fMaxRows - fRows);
        uint8_t* Line = nullptr;
        size_t Stride = 0;
        if (fStreamed) {
            int Room = 0;
            Line = fSink->Rows(fRows, Room, Stride);
            Want = std::min(Want, Room);
        } else {
            Line = fBitmap.GetScanLine(fRows);
        }
        for (int i = 0; i < Want; ++i)
            Targets[i] = !fDirect    ? fRow.data()
                         : fStreamed ? Line + size_t(i) * Stride
                                     : fBitmap.GetScanLine(fRows + i);
        JDIMENSION Got = 0;
        const bool Ok =
            JpegCall(fErr, [&] { Got = jpeg_read_scanlines(&fInfo, Targets, JDIMENSION(Want)); });
        RethrowStreamError(fErr);
        if (!Ok || Got == 0) {
            IEFail(fProgress, "JPEG data at row ", fRows, " of ", fHeight, ": ",
                   Ok ? "no data" : fErr.Message);
            break;
        }
        ConvertRow(Line);
        for (JDIMENSION i = 0; i < Got; ++i) fProgress.Step();
        fRows += int(Got);
        if (fStreamed) fSink->Written(fRows);
        // A file that ends in the middle: the rows decoded so far stay, the rest would be
        // the library's grey filler.
        if (fSrc.Eof && !fEofBeforeRows) break;
    }
    return true;
}

// The component planes band by band, a row of blocks (DCTSIZE rows) per library call. The
// library writes each block's rows into a buffer of one row of blocks that stays in cache,
// and the rows are then copied into the band in order: written straight into the band, which
// is out of cache by the time the sink hands it out again, its scattered stores cost more than
// the colour conversion they replace.
bool TJpegReader::ReadPackedRows() {
    JSAMPROW Planes[3][DCTSIZE];
    JSAMPARRAY Image[3] = {Planes[0], Planes[1], Planes[2]};
    std::vector<uint8_t> Blocks(3 * DCTSIZE * fPlaneStride);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < DCTSIZE; ++i)
            Planes[c][i] = Blocks.data() + size_t(c * DCTSIZE + i) * fPlaneStride;
    while (fRows < fHeight && !fProgress.Aborting) {
        int Count = 0;
        size_t Stride = 0;
        uint8_t* Band = fSink->Rows(fRows, Count, Stride);
        for (int Done = 0; Done < Count; Done += DCTSIZE) {
            JDIMENSION Got = 0;
            const bool Ok =
                JpegCall(fErr, [&] { Got = jpeg_read_raw_data(&fInfo, Image, DCTSIZE); });
            RethrowStreamError(fErr);
            if (!Ok || Got == 0) {
                IEFail(fProgress, "JPEG data at row ", fRows + Done, " of ", fHeight, ": ",
                       Ok ? "no data" : fErr.Message);
                return true;
            }
            // A file that ends in the middle: counted as the row-by-row read counts it, which
            // stops after the first row of the row of blocks whose data ran out.
            if (fSrc.Eof && !fEofBeforeRows) {
                for (int i = 0; i <= Done; ++i) fProgress.Step();
                fRows += Done + 1;
                return true;
            }
            const int Rows = std::min(DCTSIZE, Count - Done);
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < Rows; ++i)
                    std::memcpy(
                        Band + (size_t(c) * kPackedBandRows + size_t(Done + i)) * fPlaneStride,
                        Planes[c][i], size_t(fWidth));
        }
        for (int i = 0; i < Count; ++i) fProgress.Step();
        fRows += Count;
        fSink->Written(fRows);
    }
    return true;
}

// A profile applied to the pixels is dropped with its segments; one not applied goes with
// the picture.
void TJpegReader::SettleColourProfile() {
    if (fCMS) {
        fParams.InputICC.FreeTransform();
        if (fParams.InputICC.fApplied) {
            for (int i = fParams.JPEG_MarkerList.Count() - 1; i >= 0; --i)
                if (fParams.JPEG_MarkerList[i].MarkerType == kJpegAPP2)
                    fParams.JPEG_MarkerList.DeleteMarker(i);
        }
    }
    if (!fParams.InputICC.IsEmpty() && !fParams.InputICC.fApplied)
        fBitmap.ColorProfile().Assign(fParams.InputICC);
}

// The end of the data read when every row was, the warnings kept, the stream left just
// after the data the library consumed, and the outcome.
bool TJpegReader::Finish() {
    const bool Complete = fRows == fHeight && !fSrc.Eof && !fProgress.Aborting;
    if (Complete) {
        const bool Ok = JpegCall(fErr, [&] { jpeg_finish_decompress(&fInfo); });
        RethrowStreamError(fErr);
        if (!Ok) IEFail(fProgress, "JPEG end: ", fErr.Message);
    }
    fParams.JPEG_WarningTot = fErr.WarningTot;
    fParams.JPEG_WarningCode = fErr.WarningCode;
    if (!fSrc.Eof && fSrc.pub.bytes_in_buffer > 0) {
        try {
            fStream.Seek(-int64_t(fSrc.pub.bytes_in_buffer), soCurrent);
        } catch (const EIEStreamError&) {
        }
    }

    if (fProgress.Aborting) return false;
    if (fSrc.Eof)
        return IEFail(fProgress, "JPEG data ends early (", fRows, " of ", fHeight, " rows read)");
    if (fRows < fMaxRows) return IEFail(fProgress, "JPEG: ", fRows, " of ", fHeight, " rows read");
    // Damaged coded data: the library decodes on (grey or garbage where the damage is), and the
    // picture is kept with the library's words.
    if (fErr.DamageTot > 0)
        IEWarn(fProgress, "JPEG: ", fErr.DamageMessage,
               fErr.DamageTot > 1 ? detail::IEJoin(" (", fErr.DamageTot, " such warnings)") : "",
               "; parts of the picture may be damaged");
    if (fStreamed && !fSink->Finish(fBitmap))
        return IEFail(fProgress, "cannot allocate the picture made of ", fWidth, " x ", fHeight,
                      " rows");
    return true;
}

bool TJpegReader::Read() {
    fParams.OriginalWidth = fParams.OriginalHeight = 0;
    fParams.JPEG_WarningTot = fParams.JPEG_WarningCode = 0;
    if (!FindStart() || !CreateDecompressor() || !ReadTables() || !ReadHeader() || !ChooseOutput())
        return false;
    if (fOptions.HeaderOnly) {
        fParams.Width = fParams.OriginalWidth;
        fParams.Height = fParams.OriginalHeight;
        return true;
    }
    if (!CheckSize() || !StartDecoding()) return false;
    ReadRows();
    SettleColourProfile();
    return Finish();
}

}  // namespace

int IEJpegScaleDenominator(const TIOParams& Params, int FileW, int FileH) {
    switch (Params.JPEG_Scale) {
        case ioJPEG_HALF:
            return 2;
        case ioJPEG_QUARTER:
            return 4;
        case ioJPEG_EIGHTH:
            return 8;
        case ioJPEG_AUTOCALC:
            if (Params.Width < 1 || Params.Height < 1) return 1;
            for (int d : {8, 4, 2})
                if (FileW / d >= Params.Width && FileH / d >= Params.Height) return d;
            return 1;
        default:
            return 1;
    }
}

bool IEReadJpeg(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                const TJpegReadOptions& Options) {
    return TJpegReader(Stream, Bitmap, Params, Progress, Options).Read();
}

bool IEJpegReadEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                     TProgressRec& Progress, TIEReadExtra& Extra) {
    TJpegReadOptions options;
    options.HeaderOnly = Extra.Preview;
    options.NativePixelFormat = Params.NativePixelFormat;
    options.RowSink = Extra.RowSink;
    if (!IEReadJpeg(Stream, Bitmap, Params, Progress, options)) return false;
    // The metadata were reset before the load, so EXIF data here are this file's own.
    if (!Extra.Preview && Params.JPEG_EnableAdjustOrientation && Params.EXIF_HasEXIFData)
        return IEApplyLoadOrientation(Bitmap, Params, Params.EXIF_Orientation(), Progress);
    return true;
}

// --- writing ------------------------------------------------------------------------------

namespace {

// Puts an EXIF segment built from the EXIF fields in place of the segment at Index (or at the
// end when Index is -1). A block too large for one segment loses its thumbnail first, and is
// left out (the old segment too, as it no longer says what the fields say) when still too
// large; either is reported as a warning.
void PutBuiltEXIFSegment(TIEMarkerList& List, int Index, TIOParams& Params,
                         TProgressRec& Progress) {
    // The EXIF resolution fields follow DpiX and DpiY, which are per inch (and which the JFIF
    // header of this file states too): written with a unit of centimetres they would claim
    // 2.54 times the resolution. So the built segment states them per inch.
    const int unit = Params.EXIF_ResolutionUnit;
    if (unit == 3) Params.EXIF_ResolutionUnit = 2;
    std::vector<uint8_t> block = BuildEXIFBlock(Params, true);
    const size_t full = block.size();
    if (full > kJpegMaxMarkerData && Params.EXIF_Bitmap && !Params.EXIF_Bitmap->IsEmpty()) {
        TIEBitmapHolder thumb = std::move(Params.EXIF_Bitmap);
        block = BuildEXIFBlock(Params, true);
        Params.EXIF_Bitmap = std::move(thumb);
        if (!block.empty() && block.size() <= kJpegMaxMarkerData)
            IEWarn(Progress, "EXIF-Vorschaubild weggelassen: die EXIF-Daten mit ihm (", full,
                   " Bytes) passen nicht in ein JPEG-Segment (höchstens ", kJpegMaxMarkerData,
                   " Bytes)");
    }
    Params.EXIF_ResolutionUnit = unit;
    if (block.empty() || block.size() > kJpegMaxMarkerData) {
        if (Index >= 0) List.DeleteMarker(Index);
        if (!block.empty())
            IEWarn(Progress, "EXIF-Daten weggelassen: ", block.size(),
                   " Bytes passen nicht in ein JPEG-Segment (höchstens ", kJpegMaxMarkerData,
                   " Bytes)");
        else
            IEWarn(Progress, "EXIF-Daten weggelassen: sie ließen sich nicht schreiben");
        return;
    }
    if (Index >= 0)
        List[Index].Data = std::move(block);
    else
        List.AddMarker(kJpegAPP1, block);
}

// Updates the metadata segments of the marker list from the parameters before a save.
void PrepareSegments(TIOParams& Params, TProgressRec& Progress) {
    TIEMarkerList& list = Params.JPEG_MarkerList;
    int exif = -1;
    for (int i = 0; i < list.Count() && exif < 0; ++i)
        if (IsExifSegment(list[i].MarkerType, list[i].Data)) exif = i;
    if (Params.EXIF_HasEXIFData) {
        // The loaded segment still says what the fields say, so it goes out as it came,
        // maker notes and tags the fields do not cover included. Only the orientation and the
        // pixel dimensions are patched in (a picture turned upright on load records 1, and a
        // viewer would otherwise turn it again; a resized picture states its new size); a
        // segment that cannot take the size is built anew.
        bool keep = exif >= 0 && EXIFFieldsMatchLoaded(Params) && list[exif].Data.size() > 6;
        if (keep && Params.EXIF_ExifImageWidth > 0 && Params.EXIF_ExifImageHeight > 0)
            keep = SetEXIFBlockPixelSize(std::span<uint8_t>(list[exif].Data).subspan(6),
                                         Params.EXIF_ExifImageWidth, Params.EXIF_ExifImageHeight);
        if (keep) {
            SetEXIFBlockOrientation(std::span<uint8_t>(list[exif].Data).subspan(6),
                                    Params.EXIF_Orientation());
        } else {
            // Fields changed since the load, or set without a loaded segment: a new segment.
            PutBuiltEXIFSegment(list, exif, Params, Progress);
        }
    }
    int app13 = list.IndexOf(kJpegAPP13);
    if (app13 >= 0) {
        std::vector<uint8_t> data = list[app13].Data;
        PatchPhotoshopResolution(data, Params.DpiX(), Params.DpiY());
        list[app13].Data = std::move(data);
    }
    TIEIPTCInfoList& iptc = Params.IPTC_Info;
    if (iptc.UserChanged || (!iptc.Items.empty() && list.Count() == 0)) {
        if (IPTCIsEmpty(iptc.Items)) {
            if (app13 >= 0) list.DeleteMarker(app13);
        } else {
            std::vector<uint8_t> block = BuildIPTCBlock(iptc.Items, true);
            if (block.size() <= TIEMarkerList::MaxDataLength) {
                if (app13 >= 0)
                    list[app13].Data = std::move(block);
                else
                    list.AddMarker(kJpegAPP13, block);
            }
        }
    }
    for (int i = 0; i < list.Count(); ++i)
        if (IsXMPSegment(list[i].MarkerType, list[i].Data)) {
            list.DeleteMarker(i);
            break;
        }
    if (!Params.XMP_Info.empty()) {
        std::vector<uint8_t> seg = XMPToSegment(Params.XMP_Info);
        if (seg.size() <= TIEMarkerList::MaxDataLength) list.AddMarker(kJpegAPP1, seg);
    }
}

// The segments to write after the library's own header, in writing order.
std::vector<TIEMarker> SegmentsToWrite(TIOParams& Params) {
    std::vector<TIEMarker> segs;
    for (int i = 0; i < Params.JPEG_MarkerList.Count(); ++i)
        segs.push_back(Params.JPEG_MarkerList[i]);
    // A profile that the pixels do not carry yet goes into the APP2 segments, unless the
    // segments already hold exactly this profile (then they stay as they were, byte for byte).
    const TIEICC& icc = Params.InputICC;
    if (!icc.IsEmpty() && !icc.fApplied && icc.IsValid()) {
        auto current = JoinICCSegments(segs);
        if (!current || *current != icc.Raw()) {
            std::erase_if(segs, [](const TIEMarker& s) { return s.MarkerType == kJpegAPP2; });
            for (TIEMarker& s : SplitICCProfile(icc.Raw())) segs.push_back(std::move(s));
        }
    }
    SortSegmentsForWriting(segs);
    std::erase_if(segs, [](const TIEMarker& s) {
        return s.MarkerType == kJpegAPP14 || s.Data.size() > kJpegMaxMarkerData;
    });
    return segs;
}

}  // namespace

bool IEWriteJpeg(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    if (Bitmap.IsEmpty() || Bitmap.Width() <= 0 || Bitmap.Height() <= 0)
        return IEFail(Progress, "empty picture");
    PrepareSegments(Params, Progress);
    return IEEncodeJpegStream(Stream, Bitmap, Params, SegmentsToWrite(Params), Progress);
}

bool IEJpegWriteEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                      TProgressRec& Progress) {
    return IEWriteJpeg(Stream, Bitmap, Params, Progress);
}

}  // namespace tessaly
