/*
 * Encodes a picture as a JPEG stream through the JPEG library. It picks the input and output
 * colour spaces from JPEG_ColorSpace and converts the picture to ie24RGB in a copy unless it can
 * be used as it is. It then sets the compression parameters, writes the given marker segments, and
 * feeds the rows one at a time. Each library call runs inside JpegCall, and any stream error is
 * rethrown before the library's own failure is reported through IEFail.
 */
#include "codecs/jpeg_core/jpeg_encode.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "codecs/jpeg_core/jpeg_glue.h"
#include "image/global_settings.h"

namespace tessaly {

namespace {

// Destroys the compress struct on every return once jpeg_create_compress has succeeded, early
// failures included.
struct CompressGuard {
    jpeg_compress_struct* c;
    ~CompressGuard() { jpeg_destroy_compress(c); }
};

}  // namespace

bool IEEncodeJpegStream(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                        std::span<const TIEMarker> Segments, TProgressRec& Progress) {
    if (Bitmap.IsEmpty() || Bitmap.Width() <= 0 || Bitmap.Height() <= 0)
        return IEFail(Progress, "empty picture");

    // By default, 3-component BGR rows are encoded as YCbCr. RGB and grey output still take
    // 3-component rows, while CMYK and YCCK output take 4-component CMYK rows.
    J_COLOR_SPACE inSpace = JCS_EXT_BGR, jpegSpace = JCS_YCbCr;
    int components = 3;
    switch (Params.JPEG_ColorSpace) {
        case ioJPEG_RGB:
            jpegSpace = JCS_RGB;
            break;
        case ioJPEG_GRAYLEV:
            jpegSpace = JCS_GRAYSCALE;
            break;
        case ioJPEG_CMYK:
            inSpace = JCS_CMYK, jpegSpace = JCS_CMYK, components = 4;
            break;
        case ioJPEG_YCbCrK:
            inSpace = JCS_CMYK, jpegSpace = JCS_YCCK, components = 4;
            break;
        default:
            break;
    }

    // The rows come from the picture itself when it is ie24RGB (or ieCMYK for CMYK output);
    // any other format is converted in a copy.
    TIEBitmap* source = &Bitmap;
    std::unique_ptr<TIEBitmap> copy;
    // An ieCMYK picture with 4-component output feeds its own rows, skipping both the conversion
    // and the alpha merge.
    const bool cmykDirect = components == 4 && Bitmap.PixelFormat() == ieCMYK;
    if (Bitmap.PixelFormat() != ie24RGB && !cmykDirect) {
        copy = std::make_unique<TIEBitmap>();
        copy->AssignImage(Bitmap);
        copy->SetPixelFormat(ie24RGB);
        if (copy->PixelFormat() != ie24RGB) return IEFail(Progress, "cannot convert the picture");
        source = copy.get();
    }
    TIEBitmap* alpha =
        Bitmap.HasAlphaChannel() && !cmykDirect ? Bitmap.GetAlphaChannelOpt() : nullptr;
    // The alpha channel is used only when it has the same size as the source and is 8-bit grey;
    // otherwise it is silently ignored.
    if (alpha && (alpha->Width() != source->Width() || alpha->Height() != source->Height() ||
                  alpha->PixelFormat() != ie8g))
        alpha = nullptr;
    const int w = source->Width(), h = source->Height();

    TJpegErrorMgr err;
    jpeg_compress_struct cinfo{};
    cinfo.err = JpegInitError(err);
    // A library error makes JpegCall return false and leaves its text in err.Message.
    if (!JpegCall(err, [&] { jpeg_create_compress(&cinfo); }))
        return IEFail(Progress, "JPEG library: ", err.Message);
    CompressGuard guard{&cinfo};
    TJpegDestMgr dst;
    dst.Write = [&Stream](const uint8_t* Buf, size_t Len) { Stream.WriteBuffer(Buf, Len); };
    JpegSetDest(&cinfo, dst);

    // A DPI of 0 or less falls back to the global default, and the 16-bit density fields are
    // clamped to 1..65535.
    const int dpiX = Params.DpiX() > 0 ? Params.DpiX() : IEGlobalSettings().DefaultDPIX;
    const int dpiY = Params.DpiY() > 0 ? Params.DpiY() : IEGlobalSettings().DefaultDPIY;
    const int quality = std::clamp(Params.JPEG_Quality, 1, 100);
    bool ok = JpegCall(err, [&] {
        cinfo.image_width = JDIMENSION(w);
        cinfo.image_height = JDIMENSION(h);
        cinfo.input_components = components;
        cinfo.in_color_space = inSpace;
        jpeg_set_defaults(&cinfo);
        jpeg_set_colorspace(&cinfo, jpegSpace);
        cinfo.density_unit = 1;
        cinfo.X_density = UINT16(std::clamp(dpiX, 1, 65535));
        cinfo.Y_density = UINT16(std::clamp(dpiY, 1, 65535));
        cinfo.dct_method = DctMethod(Params.JPEG_DCTMethod);
        cinfo.optimize_coding = Params.JPEG_OptimalHuffman ? TRUE : FALSE;
        cinfo.smoothing_factor = std::clamp(Params.JPEG_Smooth, 0, 100);
        jpeg_set_quality(&cinfo, quality, TRUE);
        // Set after jpeg_set_colorspace, which assigns its own sampling factors. Luma factors of
        // 2x2 halve chroma in both directions (a 640x480 picture gets 320x240 chroma), MEDIUM
        // (2x1) halves it only across, and NONE keeps full chroma.
        if (jpegSpace == JCS_YCbCr) {
            int hs = 2, vs = 2;
            if (Params.JPEG_CromaSubsampling == ioJPEG_MEDIUM) vs = 1;
            if (Params.JPEG_CromaSubsampling == ioJPEG_NONE) hs = vs = 1;
            cinfo.comp_info[0].h_samp_factor = hs;
            cinfo.comp_info[0].v_samp_factor = vs;
            for (int c = 1; c < 3; ++c)
                cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
        }
        if (jpegSpace == JCS_CMYK) cinfo.write_Adobe_marker = TRUE;
        if (Params.JPEG_Progressive) jpeg_simple_progression(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
    });
    RethrowStreamError(err);
    if (!ok) return IEFail(Progress, "JPEG encoding: ", err.Message);

    // Markers may only be written after jpeg_start_compress and before the first scanline.
    for (const TIEMarker& s : Segments) {
        ok = JpegCall(err, [&] {
            jpeg_write_marker(&cinfo, s.MarkerType, s.Data.data(), unsigned(s.Data.size()));
        });
        RethrowStreamError(err);
        if (!ok) return IEFail(Progress, "JPEG segment: ", err.Message);
    }

    // The rgb buffer holds a row with alpha merged in; the cmyk buffer holds a converted row and
    // stays empty when no conversion is needed.
    std::vector<uint8_t> rgb(size_t(w) * 3), cmyk(components == 4 ? size_t(w) * 4 : 0);
    TIECMSProfiles profiles = Params.CMSProfiles();
    TIEConvertColorFunction convert = IEGlobalSettings().ConvertColorFunction;
    Progress.Begin(h);
    for (int y = 0; y < h && !Progress.Aborting; ++y) {
        uint8_t* line = source->GetScanLine(y);
        if (alpha) {
            // Blends the row over white, so transparent pixels become white.
            TIEBitmap::MergeAlphaRow(line, alpha->GetScanLine(y), rgb.data(), w,
                                     TRGB{255, 255, 255});
            line = rgb.data();
        }
        if (components == 4 && !cmykDirect) {
            // BGR is turned into CMYK by the global colour function, using the parameters' colour
            // profiles.
            convert(line, iecmsBGR, cmyk.data(), iecmsCMYK, w, &profiles);
            line = cmyk.data();
        }
        JSAMPROW rowp = line;
        ok = JpegCall(err, [&] { jpeg_write_scanlines(&cinfo, &rowp, 1); });
        RethrowStreamError(err);
        if (!ok) return IEFail(Progress, "JPEG encoding at row ", y, ": ", err.Message);
        Progress.Step();
    }
    // After an abort, jpeg_finish_compress is never called; the guard still destroys the struct.
    if (Progress.Aborting) return false;
    ok = JpegCall(err, [&] { jpeg_finish_compress(&cinfo); });
    RethrowStreamError(err);
    if (!ok) return IEFail(Progress, "JPEG encoding: ", err.Message);
    return true;
}

}  // namespace tessaly
