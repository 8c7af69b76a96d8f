#include "codecs/jpeg/jpeg_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/exif/exif_edit.h"
#include "codecs/exif/exif_read.h"
#include "codecs/exif/exif_write.h"
#include "codecs/jpeg_core/jpeg_encode.h"
#include "codecs/jpeg_core/jpeg_glue.h"
#include "codecs/jpeg_core/jpeg_meta.h"
#include "codecs/tiff/exif_block.h"
#include "image/global_settings.h"

namespace tessaly {

namespace {

// Where the start-of-image marker may lie after the stream position (offsets 0 to 149).
constexpr size_t kSOISearch = 150;
// Decoded bytes a JPEG can plausibly produce per byte of file: a flat white 8192 x 8192
// picture with optimised tables comes to about 512; the margin leaves room for odder files.
constexpr int64_t kJpegMaxRatio = 2048;

struct DecompressGuard {
    jpeg_decompress_struct* c;
    ~DecompressGuard() { jpeg_destroy_decompress(c); }
};

// Memory the library may take for its own buffers (coefficients of progressive files):
// two bytes per coefficient of the largest picture allowed, plus some headroom.
long LibraryMemoryLimit(const TProgressRec& Progress) {
    int64_t limit = Progress.Limits.MaxPixels * 4 * 2 + (int64_t(64) << 20);
    return long(std::min<int64_t>(limit, int64_t(1) << 40));
}

int ScaleDenominator(const TIOParams& Params, int FileW, int FileH) {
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

}  // namespace

bool IEReadJpeg(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                const TJpegReadOptions& Options) {
    Params.OriginalWidth = Params.OriginalHeight = 0;
    Params.JPEG_WarningTot = Params.JPEG_WarningCode = 0;

    // The start of the image may follow a little foreign data.
    std::vector<uint8_t> head(kSOISearch + 2);
    size_t got = Stream.Read(head.data(), head.size());
    size_t soi = kSOISearch;
    for (size_t i = 0; i < kSOISearch && i + 2 < got; ++i)
        if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) {
            soi = i;
            break;
        }
    if (soi == kSOISearch) return IEFail(Progress, "no JPEG start marker in the first 150 bytes");
    head.resize(got);
    head.erase(head.begin(), head.begin() + ptrdiff_t(soi));
    int64_t available = -1;
    try {
        available = Stream.Size() - Stream.Position() + int64_t(head.size());
    } catch (const EIEStreamError&) {
    }

    TJpegErrorMgr err;
    jpeg_decompress_struct cinfo{};
    cinfo.err = JpegInitError(err);
    if (!JpegCall(err, [&] { jpeg_create_decompress(&cinfo); }))
        return IEFail(Progress, "JPEG library: ", err.Message);
    DecompressGuard guard{&cinfo};
    cinfo.mem->max_memory_to_use = LibraryMemoryLimit(Progress);
    TJpegScanGuard scans;
    JpegSetScanGuard(&cinfo, scans);

    TJpegSourceMgr src;
    if (Options.TableStream) {
        // Tables first (TIFF JPEGTables), then the data in the same decompressor.
        std::vector<uint8_t> tables;
        uint8_t buf[4096];
        for (size_t n; (n = Options.TableStream->Read(buf, sizeof buf)) > 0;) {
            if (!Progress.TakeMetadata(int64_t(n))) return false;
            tables.insert(tables.end(), buf, buf + n);
        }
        src.Prefix = std::move(tables);
        src.Read = [](uint8_t*, size_t) -> size_t { return 0; };
        JpegSetSource(&cinfo, src);
        bool ok = JpegCall(err, [&] { jpeg_read_header(&cinfo, FALSE); });
        RethrowStreamError(err);
        if (!ok) return IEFail(Progress, "JPEG tables: ", err.Message);
        src.Eof = false;
        src.PrefixUsed = false;
        src.pub.bytes_in_buffer = 0;
        src.pub.next_input_byte = nullptr;
    }
    src.Prefix = std::move(head);
    src.PrefixUsed = false;
    src.Read = [&Stream](uint8_t* Buf, size_t Len) { return Stream.Read(Buf, Len); };
    JpegSetSource(&cinfo, src);

    bool ok = JpegCall(err, [&] {
        jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
        jpeg_read_header(&cinfo, TRUE);
    });
    RethrowStreamError(err);
    if (!ok) return IEFail(Progress, "JPEG header: ", err.Message);

    // Resolution from the JFIF density (1 x 1 without a JFIF segment).
    int dx = cinfo.X_density, dy = cinfo.Y_density;
    if (cinfo.density_unit == 2) {
        dx = int(dx * 2.54);
        dy = int(dy * 2.54);
    }
    Params.SetDpiX(dx);
    Params.SetDpiY(dy);

    if (!ReadSegments(&cinfo, Params, Progress, Options)) return false;

    bool cms = !Params.InputICC.IsEmpty() && IEGlobalSettings().EnableCMS && Options.ApplyCMS;

    Params.ImageCount = 1;
    Params.BitsPerSample = 8;
    Params.FreeColorMap();
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            Params.JPEG_ColorSpace = ioJPEG_GRAYLEV;
            Params.SamplesPerPixel = 1;
            cinfo.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_RGB:
            Params.JPEG_ColorSpace = ioJPEG_RGB;
            Params.SamplesPerPixel = 3;
            cinfo.out_color_space = JCS_EXT_BGR;  // the picture's own order
            break;
        case JCS_YCbCr:
            Params.JPEG_ColorSpace = ioJPEG_YCbCr;
            Params.SamplesPerPixel = 3;
            cinfo.out_color_space = Options.KeepYCbCr ? JCS_YCbCr : JCS_EXT_BGR;
            break;
        case JCS_CMYK:
            Params.JPEG_ColorSpace = ioJPEG_CMYK;
            Params.SamplesPerPixel = 4;
            cinfo.out_color_space = JCS_CMYK;
            break;
        case JCS_YCCK:
            Params.JPEG_ColorSpace = ioJPEG_YCbCrK;
            Params.SamplesPerPixel = 4;
            cinfo.out_color_space = JCS_CMYK;
            break;
        default:
            return IEFail(Progress, "unsupported JPEG colour space ", int(cinfo.jpeg_color_space),
                          " with ", cinfo.num_components, " components");
    }
    cinfo.dct_method = DctMethod(Params.JPEG_DCTMethod);
    Params.JPEG_Progressive = jpeg_has_multiple_scans(&cinfo);
    Params.OriginalWidth = int(cinfo.image_width);
    Params.OriginalHeight = int(cinfo.image_height);
    TIERowSink* sink = Options.HeaderOnly || Options.MaxRows >= 0 || Options.TableStream
                           ? nullptr
                           : Options.RowSink;
    if (sink) sink->Header(Params.OriginalWidth, Params.OriginalHeight, Params);
    int denom = ScaleDenominator(Params, Params.OriginalWidth, Params.OriginalHeight);
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(denom);
    Params.JPEG_Scale_Used = denom;

    if (Options.HeaderOnly) {
        Params.Width = Params.OriginalWidth;
        Params.Height = Params.OriginalHeight;
        return true;
    }

    if (!IECheckImageSize(Progress, cinfo.image_width, cinfo.image_height)) return false;
    if (available >= 0 &&
        !IECheckDataRatio(Progress,
                          int64_t(cinfo.image_width) * cinfo.image_height * cinfo.num_components,
                          available, kJpegMaxRatio))
        return false;

    ok = JpegCall(err, [&] { jpeg_start_decompress(&cinfo); });
    RethrowStreamError(err);
    if (!ok) return IEFail(Progress, "JPEG decoding: ", err.Message);
    const int w = int(cinfo.output_width), h = int(cinfo.output_height);
    Params.Width = w;
    Params.Height = h;

    const J_COLOR_SPACE out = cinfo.out_color_space;
    TIEPixelFormat pf = ie24RGB;
    if (Options.NativePixelFormat && out == JCS_GRAYSCALE) pf = ie8g;
    if (Options.NativePixelFormat && out == JCS_CMYK) pf = ieCMYK;
    // A sink that takes the rows leaves the picture alone until every row is in.
    const bool streamed = sink && sink->Begin(w, h, pf, Params);
    if (!streamed && !Bitmap.Allocate(w, h, pf))
        return IEFail(Progress, "cannot allocate a picture of ", w, " x ", h);

    // Rows that need work after decoding go through a buffer; the others land in place.
    const bool direct = (out == JCS_GRAYSCALE && pf == ie8g) || (out == JCS_CMYK && pf == ieCMYK) ||
                        ((out == JCS_EXT_BGR || out == JCS_YCbCr) && !cms);
    std::vector<uint8_t> row(size_t(w) * size_t(cinfo.output_components));
    TIECMSProfiles profiles = Params.CMSProfiles();
    TIEConvertColorFunction convert = IEGlobalSettings().ConvertColorFunction;

    const int maxRows = Options.MaxRows < 0 ? h : std::min(h, Options.MaxRows);
    const bool eofBeforeRows = src.Eof;  // progressive files are read whole at the start
    Progress.Begin(h);
    int rows = 0;
    // Rows that land in place are asked for as many at a time as the library produces in
    // one step (two for vertically subsampled colour), which saves it a copy of each row.
    const int batch = direct ? std::clamp(cinfo.rec_outbuf_height, 1, 8) : 1;
    JSAMPROW targets[8];
    while (rows < maxRows && !Progress.Aborting) {
        int want = std::min(batch, maxRows - rows);
        uint8_t* line = nullptr;
        size_t stride = 0;
        if (streamed) {
            int room = 0;
            line = sink->Rows(rows, room, stride);
            want = std::min(want, room);
        } else {
            line = Bitmap.GetScanLine(rows);
        }
        for (int i = 0; i < want; ++i)
            targets[i] = !direct    ? row.data()
                         : streamed ? line + size_t(i) * stride
                                    : Bitmap.GetScanLine(rows + i);
        JDIMENSION got = 0;
        ok = JpegCall(err, [&] { got = jpeg_read_scanlines(&cinfo, targets, JDIMENSION(want)); });
        RethrowStreamError(err);
        if (!ok || got == 0) {
            IEFail(Progress, "JPEG data at row ", rows, " of ", h, ": ",
                   ok ? "no data" : err.Message);
            break;
        }
        if (out == JCS_GRAYSCALE && pf != ie8g) {
            GreyToBGR(row.data(), line, w);
        } else if (out == JCS_EXT_BGR && cms) {
            convert(row.data(), iecmsBGR, line, iecmsBGR, w, &profiles);
        } else if (out == JCS_CMYK && pf != ieCMYK) {
            if (Options.InvertCMYK)
                for (uint8_t& v : row) v = uint8_t(255 - v);
            convert(row.data(), iecmsCMYK, line, iecmsBGR, w, &profiles);
        } else if (out == JCS_CMYK && Options.InvertCMYK) {
            for (size_t i = 0; i < row.size(); ++i) line[i] = uint8_t(255 - line[i]);
        }
        for (JDIMENSION i = 0; i < got; ++i) Progress.Step();
        rows += int(got);
        if (streamed) sink->Written(rows);
        // A file that ends in the middle: the rows decoded so far stay, the rest would be
        // the library's grey filler.
        if (src.Eof && !eofBeforeRows) break;
    }

    if (cms) {
        Params.InputICC.FreeTransform();
        if (Params.InputICC.fApplied) {
            for (int i = Params.JPEG_MarkerList.Count() - 1; i >= 0; --i)
                if (Params.JPEG_MarkerList[i].MarkerType == kJpegAPP2)
                    Params.JPEG_MarkerList.DeleteMarker(i);
        }
    }
    if (!Params.InputICC.IsEmpty() && !Params.InputICC.fApplied)
        Bitmap.ColorProfile().Assign(Params.InputICC);

    const bool complete = rows == h && !src.Eof && !Progress.Aborting;
    if (complete) {
        ok = JpegCall(err, [&] { jpeg_finish_decompress(&cinfo); });
        RethrowStreamError(err);
        if (!ok) IEFail(Progress, "JPEG end: ", err.Message);
    }
    Params.JPEG_WarningTot = err.WarningTot;
    Params.JPEG_WarningCode = err.WarningCode;

    // Leave the stream just after the data the library consumed.
    if (!src.Eof && src.pub.bytes_in_buffer > 0) {
        try {
            Stream.Seek(-int64_t(src.pub.bytes_in_buffer), soCurrent);
        } catch (const EIEStreamError&) {
        }
    }

    if (Progress.Aborting) return false;
    if (src.Eof) return IEFail(Progress, "JPEG data ends early (", rows, " of ", h, " rows read)");
    if (rows < maxRows) return IEFail(Progress, "JPEG: ", rows, " of ", h, " rows read");
    if (streamed && !sink->Finish(Bitmap))
        return IEFail(Progress, "cannot allocate the picture made of ", w, " x ", h, " rows");
    return true;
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
        if (exif >= 0 && EXIFFieldsMatchLoaded(Params)) {
            // The loaded segment still says what the fields say, so it goes out as it came,
            // maker notes and tags the fields do not cover included. Only the orientation is
            // patched in (a picture turned upright on load records 1, and a viewer would
            // otherwise turn it again).
            if (list[exif].Data.size() > 6)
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
